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
    Said(std::string one = {}, std::string many = {}, std::string gender = {})
        : one(std::move(one)), many(std::move(many)), gender(std::move(gender)) {}
    std::string one;   // for exactly one
    std::string many;  // for every other amount
    std::string gender;  // the feature of a `NounGender` whose number words go before it; empty: `cardinalBeforeNoun`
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
    bool beforeTwoDays = true;                 // also before two days of one month ("vom 1. bis 3. Mai")
};

struct EuropeanLanguage {
    Fst cardinal;            // digits (grouped or not, and 0) to words, as a number is said alone
    // Numbers as written (grouped or not) to the plain digits the number words read. Where it is given, the
    // classification grammar drops the grouping marks and the readers above need only read plain digits;
    // empty: the readers read the digits as written.
    Fst writtenNumbers;
    Fst cardinalBeforeNoun;  // as it is said before a noun of the money and measure units
    std::string oneBeforeNoun;  // the word for 1 before such a noun
    std::string thousandsSeparator;  // written between digit groups, besides a space
    std::vector<std::string> digitWords;  // zero to nine
    std::string minus;
    std::string plus;  // said for a "+" before a number; empty: the sign is left as it is
    std::string decimalWord;  // said for the decimal mark
    std::string decimalMark = ",";
    std::vector<std::string> moreDecimalMarks;  // also read as the decimal mark ("'" in Spain's handwriting: 3'5)
    bool groupedFractions = false;              // digits after the mark in groups of three (3,141 592)
    bool fractionAsNumber = false;  // 3,14 said "three comma fourteen" rather than digit by digit
    bool pointDecimals = false;     // amounts of money may also write their cents after a point ($1.50)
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
    Pairs minuteNames;                    // minutes said by a name, not a number ("30": "media")
    bool hourWithClockWordAlone = true;   // "14 Uhr" is a time; where false, "14 h" is a measure (catorce horas)
    Said secondWords;                     // seconds after the minutes: for one (with its number), for more; empty: none
    std::string secondsJoin = " ";        // between the minutes and the seconds
    std::vector<std::pair<std::string, std::pair<Said, Said>>> currencies;  // sign, major and minor words
    std::string minorJoin = " ";  // between the major and the minor amount
    std::vector<std::pair<std::string, Said>> units;
    std::string per;  // said for the slash between two units ("pro"); empty: no units per units
    std::vector<NounGender> nounGenders;  // numbers before these nouns agree with them
    std::vector<DayCase> dayCases;        // dates after these words say their day so
    std::vector<std::string> yearLeads;   // after these words four digits are a year ("Jahr", "seit")
    std::string scriptDigits;  // the script's own ten digits, 0 to 9, read like the Latin ones
    CharKinds kinds;
    std::optional<Fst> post;
    // Dates: the day's words may also stand without the month's "de" ("1 enero"); a month may stand with its
    // year alone ("Juli 2013"); months may be abbreviated ("Okt.", "janv."), each with its full name.
    bool monthWithYear = false;
    Pairs monthAbbreviations;
    bool dayMonthWithDots = false;  // "24.7." is the 24th of July
    // Times: a dot between hours and minutes, when a clock word follows ("14.30 Uhr"); spaces around "h"
    // ("14 h 30").
    bool dotTimesWithClockWord = false;
    bool spacedH = false;
    // The forms below are read only where a language asks for them.
    // Signs: a minus also written as U+2212 or an en dash ("−3,5"); "±" said so ("plus minus"; empty: not read).
    bool typographicMinus = false;
    std::string plusMinus;
    // Decimals written with a point where the language writes a comma ("3.14": drei Punkt eins vier), the point
    // said so; empty: none. Three digits after the point stay a group of thousands.
    std::string pointWord;
    // Times: 24:00; words that follow minutes only ("14:30 h", where "14 h" is a measure); a time zone after a
    // time, spelled letter by letter ("MEZ": M E Z), with its offset ("UTC+1": U T C plus eins).
    bool hour24 = false;
    std::vector<std::string> clockWordsAfterMinutes;
    bool timeZones = false;
    // Dates: month and year in digits ("01/2020"), the year first with slashes or without padding ("2020/1/5"),
    // day and month with a slash and no year ("14/07"), month abbreviations in capitals and without their dot
    // ("OKT", "Okt"), and a day, an abbreviated month and a year joined by hyphens ("15-mar-2021").
    bool moreDateForms = false;
    // The month before the day, as American usage writes it ("marzo 15, 2021"): said day first.
    bool monthBeforeDay = false;
    // Two days before one month ("1.–3. Mai", "vom 1. bis 3. Mai"): the written join and the word said for it.
    Pairs dayRangeJoins;
    // Ranges also of decimals and of times ("1,5-2,5", "9–17 Uhr").
    bool widerRanges = false;
    // Words before a range that ask for their own word between its numbers, each with that word ("entre 20-30": entre
    // veinte y treinta).
    Pairs rangeLeads;
    // Abbreviated weekdays said in full before a date ("Mo.": Montag).
    Pairs weekdays;
    // Words after which hours and minutes with a point between them are a time ("a las 14.30"). An amount with
    // a point before a unit or a currency stays an amount there ("um 2.50 Euro", "a las 2.50 euros").
    std::vector<std::string> dotTimeLeads;
    // Cents after a point in an amount of money, where the language writes a comma ("3.99 €"); three digits
    // after the point stay a group of thousands.
    bool pointCents = false;
    // Currencies written as words after an amount with cents ("2,50 Euro": zwei Euro und fünfzig Cent), each with
    // the sign of `currencies` whose words it takes. Whole amounts before these words stay numbers before a noun.
    Pairs currencyWords;
    // Three numbers or more joined by points that are no date and no grouped number (versions, sections:
    // "1.2.3", "§ 3.1.2"), each said as a number with `pointWord` between them.
    bool dottedNumbers = false;
    // Words after which numbers joined by points are a version or a section, also where they would read as a date
    // or an address ("Firmware 10.4.12", "Abschnitt 2.3.1.4"), each with what is said for it ("§": Paragraf).
    Pairs dottedNumberLeads;
    // Words before a code whose digits are said one by one, its hyphens dropped ("ISBN 978-3-16-148410-0").
    std::vector<std::string> codeLeads;
    // A day and a month with dots ("Heute ist der 3.10.") take the full stop that ends the text with them: the date
    // reader marks them, and `post` (`europeanStopAtEnd`) writes the stop where the mark ends the text.
    bool dayMonthStop = false;
    // Amounts of money below zero ("-20 €", "−3,50 €"), said with `minus` before the amount.
    bool negativeAmounts = false;
    // Dates with a year of two digits after a day and a month in digits ("05.06.24", "03/06/24").
    bool shortYearDates = false;
    // "05/25": a month led by a zero and a year of two digits that is no month, as cards and inspections write them.
    bool zeroMonthShortYears = false;
    // A day with its ending and no month after a word of `dayCases` ("am 13.", "der 13. ist frei"): said as that word asks
    // ("am dreizehnten"), and with the full stop that ends the text as `dayMonthStop` keeps it.
    bool dayAlone = false;
    // Two numbers with a colon between them that are no time (a score "3:1", a scale "1:100", "16:9"), said with
    // this word between them ("drei zu eins"); empty: not read.
    std::string ratioWord;
    // Signs between numbers said as words ("3 + 4 = 7": drei plus vier gleich sieben, "5 x 5 m": fünf mal fünf Meter),
    // and signs before a number ("~50": circa fünfzig, "≥ 18"); empty: the signs are left as they are.
    Pairs signsBetweenNumbers;
    Pairs signsBeforeNumbers;
    // Signs said between numbers only in an equation, a chain with one of the "=" of `signsBetweenNumbers` in it ("9 - 4 = 5":
    // nueve menos cuatro igual a cinco; alone "9 - 4" is a range or a score); empty: no equations are read. In an
    // equation a letter is a term ("x = 5"), and so is a number or a letter with one of `powers` after it ("a²": a al
    // cuadrado).
    Pairs equationSigns;
    Pairs powers;
    // In an equation a colon divides only between numbers (after a letter it ends a clause: "Es gilt a : 12 - 5 = 7"), and
    // letters written together before a power are each said ("mc²": m c hoch zwei).
    bool colonsAndLetterRuns = false;
    // An amount of money or a measure per a unit or a word after a slash, said with `per` ("15 €/Monat": fünfzehn Euro pro
    // Monat, "2 €/kg": zwei Euro pro Kilogramm).
    bool perWord = false;
    // Where it is given, a number and a dash before such an amount per a unit are a range, said with this word between
    // them ("10–15 Std./Woche": zehn bis fünfzehn Stunden pro Woche).
    std::string perRangeWord;
    // The classes that begin with words of their own (a version's or a code's word, the article before a time) carry their
    // weight before their tokens rather than after them: they then part at once from the plain words that share their
    // letters, instead of each of their words' letters being a state of those words too, which makes the grammar smaller.
    // The totals stay; only between readings that weigh exactly the same may the one chosen differ.
    bool weightFirstAfterWords = false;
    // The language's own classes, beside the shared ones, and the readers of the blocks they write.
    std::vector<TokenClass> extraClasses;
    std::vector<Fst> extraReaders;
};

LanguageGrammars buildEuropean(const EuropeanLanguage& language);

// The post grammar of `dayMonthStop`: the date's mark becomes a full stop at the end of the text, nothing elsewhere.
Fst europeanStopAtEnd();

// Digits written together (up to `plainDigits`) or in groups of three after a first group of one to three,
// up to `groups` groups, with any one of `separators` between them; written out without the separators.
Fst europeanGroupedDigits(int plainDigits, int groups, const std::vector<std::string>& separators);
// Digits grouped by commas in three groups or more, any number of them ("7,215,000", "2,500,000,000"), as English
// writes them: no decimal has two commas.
Fst europeanCommaGroupedDigits();
// The digits a decimal's whole part is written with: the text's digits through `writtenNumbers`, but for groups of
// commas where the decimal mark is a comma.
Fst europeanDecimalWholeDigits(const EuropeanLanguage& language);
// The digits a class copies for a number that `reader` says: the text's digits through `writtenNumbers`.
Fst europeanWrittenDigits(const EuropeanLanguage& language, const Fst& reader);
// The digits after a decimal mark, said: one by one, or as a number up to three digits (`fractionAsNumber`).
Fst europeanFractionalDigits(const EuropeanLanguage& language);
// Reads a decimal whose mark is said as the classifier wrote it (`mark`: "Punkt", "coma"), with a scale word
// after it where one is written (`quantity`: "millones").
Fst europeanMarkedDecimalReader(const EuropeanLanguage& language);

// "1 kg = 1,49 €", "890 € + 60 €": a quantity and its price with the sign of equality, and amounts of money added, the
// signs said with the words `signsBetweenNumbers` gives them.
TokenClass europeanAmountsWithASignClass(const EuropeanLanguage& language);
// "Strg + C", "Ctrl+Alt+Suppr": keys pressed together, the plus said as `plus`; `keys` are the language's names of keys
// beside the English ones (Strg: Strg, Entf: Entf), each as said.
TokenClass europeanKeyCombinationClass(const std::string& plus, const Pairs& keys);
// "H₂O", "CO₂", "CO₂-Ausstoß": a chemical formula with subscript digits, its letters and counts said one by one (H zwei O),
// and a word after its hyphen: the inside of a `tokens` block.
Fst europeanFormulaClass(const std::vector<std::string>& digitWords, const CharKinds& kinds);
// "4711-0815": a code of two groups of digits joined by a hyphen, the second led by a zero, said digit by digit.
TokenClass europeanCodeWithAZeroClass(const std::vector<std::string>& digitWords);

// A time of the clock ("14:30", "10h15", "9 Uhr"), or two with a dash between them, said with `word` ("10–18 Uhr": zehn bis
// achtzehn Uhr; the first may be an hour alone): whole `tokens` blocks.
Fst europeanTimeOrRangeOfTimes(const EuropeanLanguage& language, const std::string& word);

// A time zone after a time, spelled, with its offset (" UTC+1": zone "U T C plus eins"); nothing where the
// language reads no zones.
Fst europeanTimeZone(const EuropeanLanguage& language);

// Amounts of ten digits or more written together before their currency, unit or noun ("3456789012 Euro", "2345678901
// euros", "$ 2345678901"): a number, where such a run alone is a code said digit by digit. The nouns are those of
// `counted` (the forms a count of millions takes), each gender's number said as the language's agreement reader says it
// where that gender's words read it.
std::vector<TokenClass> europeanLongAmountClasses(const EuropeanLanguage& language, const std::vector<NounGender>& counted);

// Words said in full only before an amount of money in one of the currencies of `signs` ("KM 950 €": Kaltmiete neunhundertfünfzig
// Euro, where "100 KM" stays as written), a colon between them or not.
TokenClass europeanWordsBeforeMoneyClass(const EuropeanLanguage& language, const Pairs& words, const std::vector<std::string>& signs);
// Words said in full only before a month and its year in digits ("EZ 05/2018": Erstzulassung Mai zweitausendachtzehn, where "EZ"
// alone is a single room), a colon between them or not.
TokenClass europeanWordsBeforeMonthAndYearClass(const EuropeanLanguage& language, const Pairs& words);

// Exponents in superscript digits from ⁻⁹⁹ to ⁹⁹ ("²", "¹⁰", "⁻³"), each with what `said` makes of its value: the
// `powers` of a language that reads every exponent.
Pairs europeanSuperscriptPowers(const std::function<std::string(int)>& said);
// A number of up to three digits with one of `powers` after it, outside an equation ("10⁶", "7²"), and with a factor and
// a sign of multiplication before it ("1,5 × 10⁶"); a letter or letters with a power ("x³", "mc²").
std::vector<TokenClass> europeanPowerClasses(const EuropeanLanguage& language);

// A class over several tokens whose weight comes first: classes that end alike (a noun after a number or an
// ordinal) then end in the same states of the classification grammar, which keeps it small.
inline TokenClass europeanWeightFirst(const std::string& name, const Fst& fst, float weight) {
    return {name, Fst::epsilon().weighted(weight) + fst, 0.0f, true};
}

// ---------------------------------------------------------------- classes a language may add
// Written forms that each language says with its own words in the same shape. Each returns a class (the
// inside of a `tokens` block) and its reader.

// E-mail and web addresses, spelled: letters one by one, digits as digit words, the signs by their names;
// parts the language says as words (com, gmail) are said so. File paths and names ("/home/ana/docs", "informe_2024.pdf")
// are addresses too: their words are said as words, their digits and a name's ending one by one.
struct ElectronicWords {
    std::string at, dot, dash, underscore, slash, colon, plus;
    std::vector<std::string> digitWords;  // zero to nine
    Pairs words;                          // a whole part between signs, as said ("gmail" -> "g mail")
    // The signs of a query, a fragment and a path ("?q=a&b=c#top", "/~user", "%20"); where they are empty,
    // addresses with them are not read.
    std::string question{}, equals{}, ampersand{}, hash{}, percent{}, tilde{};
    // The comma inside a query's value ("?q=52.52,13.40"); where it is empty, values with a comma are not read.
    std::string comma{};
    // The backslash of a path of Windows ("C:\Users\ana\informe.docx", "\\servidor\datos"), its folders apart by it; where
    // it is empty, such paths are not read as addresses.
    std::string backslash{};
};
Fst europeanElectronicClass(const ElectronicWords& words);
Fst europeanElectronicReader(const ElectronicWords& words);

// Handles and hashtags ("@mueller", "#Wahl2021") at the start of a word: the sign said (`at`, `hashtag`), the name's
// letters as written, its digits one by one (in a hashtag as `number` says them), "_" and "." by their names; "#"
// before a number is `numberSign` ("#1": Nummer eins).
Fst europeanHandleClass(const ElectronicWords& words, const std::string& hashtag, const std::string& numberSign, const Fst& number);

// Decades written with an English "s": with an apostrophe anywhere ("90's", "1990’s"), without one after one of
// `leads` ("les 90s"; alone "90s" is ninety seconds), each said as `before` and the number (`number` of its digits).
std::vector<TokenClass> europeanDecadeClasses(const std::vector<std::string>& leads, const std::string& before, const Fst& number);

// Fractions: 3/4, 2 1/2, ½.
struct FractionWords {
    Fst numerator;     // digits to the count of parts ("1" -> "ein")
    Fst partOne;       // denominator digits to the part after a numerator of 1 ("3" -> "drittel")
    Fst partMany;      // denominator digits to the part after other numerators ("3" -> "drittel")
    Fst whole;         // the whole number of a mixed fraction
    std::string wholeJoin;  // between the whole number and the fraction (" und ")
    Fst wholeBeforeHalf;    // the whole number before a half, and what is said for the half after it
    std::string half;       // ("zweieinhalb": "einhalb", "dos y medio": " y medio")
    Fst over;          // numerator and denominator digits no part is said for: "5 sobre 32" (reads "5/32")
};
Fst europeanFractionClass();
Fst europeanFractionReader(const FractionWords& words);

// Telephone numbers: with a country code (+49 30 1234567), an area code in parentheses or led by 0
// (030 1234567, (030) 1234567) or in three hyphenated groups (555-123-4567); each group said by `group`.
struct TelephoneWords {
    std::string plus;
    Fst group;  // one group of digits to words
    std::string extension{};  // said before an extension's digits; empty: numbers have none
};
// `extension`, where given, reads an extension after the number and writes its `extension` field ("ext. 12").
Fst europeanTelephoneClass(const Fst& extension = Fst());
// Five groups of two digits, the first led by 0, with spaces, dots or hyphens between: 01 23 45 67 89.
Fst europeanPairedTelephoneClass();
Fst europeanTelephoneReader(const TelephoneWords& words);

// Two numbers with a dash between them, a range: "10-20" is said with `word` between them ("zehn bis
// zwanzig"); the second may carry a unit or a currency ("10-20 km"). Numbers that `yearDigits` accepts
// (written digits) are said as years.
TokenClass europeanRangeClass(const EuropeanLanguage& language, const std::string& word, const Fst& yearDigits);
// Two times with a point between hours and minutes in a range, the second followed by a clock word ("8.00-16.00
// Uhr", "9.30 bis 12.00 Uhr"): both are times, said with `word` between them. Besides a dash the range may be
// written with one of `writtenWords` ("bis"), which is said as `word` too.
TokenClass europeanDottedTimeRangeClass(const EuropeanLanguage& language, const std::string& word,
                                        const std::vector<std::string>& writtenWords);

// Durations written as a time: hours, minutes and seconds after a word that asks for a duration ("in 2:05:37": zwei Stunden
// fünf Minuten und siebenunddreißig Sekunden; alone such a time is one of the clock), and hours or minutes before the unit
// they count, the unit said once ("1:05:12 Stunden", "3:45 Std.", "4:30 Minuten"). After hours, minutes and seconds an "h"
// is that unit too ("2:05:37 h"), while after hours and minutes it marks a time of the clock ("14:30 h").
struct DurationWords {
    std::function<std::string(int)> count;  // a number from 1 to 99 before a unit ("eine", "zwei")
    Said hour, minute, second;              // the units' words for one and for more
    std::string join;                       // before the last part (" und ")
    std::vector<std::string> leads;         // words after which hours of one digit, minutes and seconds are a duration
    std::vector<std::string> hourUnits;     // written after hours and minutes ("Stunden")
    std::vector<std::string> minuteUnits;   // written after minutes and seconds ("Minuten")
    // Where it is given, seconds of two digits with their decimals to their words with the unit ("12,45": zwölf Komma vier
    // fünf Sekunden), read after minutes before a minute's unit ("30:12,45 Minuten").
    Fst fractionalSeconds;
};
std::vector<TokenClass> europeanDurationClasses(const DurationWords& words);

// Abbreviations said in full ("z.B." -> "zum Beispiel"); each also capitalised.
Fst europeanWhitelistClass(const Pairs& abbreviations);

}  // namespace tp::grammar
