#pragma once
// The grammars of German, Spanish and French share their shape: numbers with a decimal comma and grouping
// dots or spaces, the amount before the unit or currency, day-month-year dates and 24-hour times. Each
// language fills in its words.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Common.hpp"
#include "Languages.hpp"

namespace tp::grammar {

struct Said {
    std::string one;   // for exactly one
    std::string many;  // for every other amount
};

// Nouns of one gender, and how a number before them is said: "1 Katze" is "eine Katze", "21 casas" are
// "veintiuna casas", "1 voiture" is "une voiture".
struct NounGender {
    std::string feature;  // the tag between the classifier and the verbaliser ("feminine")
    Fst nouns;            // the words of this gender that may follow a number
    Fst number;           // digits, as the classifier copies them, to the words said before such a noun
};

// A form of the day of the month that the word before a date asks for ("am 3. Oktober": dritten).
struct DayCase {
    std::vector<std::string> leads;            // the words before the date, as written
    std::function<std::string(int)> dayWords;  // the day in that form
};

struct EuropeanLanguage {
    Fst cardinal;            // digits (grouped or not, and 0) to words, as a number is said alone
    Fst cardinalBeforeNoun;  // as it is said before a noun of the money and measure units
    std::string oneBeforeNoun;  // the word for 1 before such a noun
    std::string thousandsSeparator;  // written between digit groups, besides a space
    std::vector<std::string> digitWords;  // zero to nine
    std::string minus;
    std::string decimalWord;  // said for the decimal mark
    std::string decimalMark = ",";
    bool fractionAsNumber = false;  // 3,14 said "three comma fourteen" rather than digit by digit
    Pairs ordinals;           // written ordinals (1er, 2º) and their words
    std::vector<std::string> months;  // month names as they are written in a sentence, January first
    std::function<std::string(int)> dayWords;  // a day of the month in a date
    std::vector<std::string> dayEndings;  // what may follow the day's digits in a written date (".", "º", "er")
    std::string dayMonthJoin = " ";  // said between the day and the month
    std::string beforeYear = " ";    // said between the month and the year
    Fst year;                         // four-digit years to words
    std::function<std::string(int)> hourWords;  // an hour of the clock with its word ("vierzehn Uhr")
    std::string minuteJoin = " ";    // between the hour and the minutes
    std::string exactHour;            // after an hour without minutes (may be empty)
    std::string afterMinutes;         // after the minutes (may be empty)
    std::vector<std::string> clockWords;  // written after a time and dropped ("Uhr", "h")
    std::vector<std::pair<std::string, std::pair<Said, Said>>> currencies;  // sign, major and minor words
    std::string minorJoin = " ";  // between the major and the minor amount
    std::vector<std::pair<std::string, Said>> units;
    std::vector<NounGender> nounGenders;  // numbers before these nouns agree with them
    std::vector<DayCase> dayCases;        // dates after these words say their day so
    std::vector<std::string> yearLeads;   // after these words four digits are a year ("Jahr", "seit")
    std::string scriptDigits;  // the script's own ten digits, 0 to 9, read like the Latin ones
    CharKinds kinds;
    std::optional<Fst> post;
    // The language's own classes, beside the shared ones, and the readers of the blocks they write.
    std::vector<TokenClass> extraClasses;
    std::vector<Fst> extraReaders;
};

LanguageGrammars buildEuropean(const EuropeanLanguage& language);

}  // namespace tp::grammar
