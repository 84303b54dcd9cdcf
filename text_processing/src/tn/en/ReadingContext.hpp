#pragma once
// Words that decide how an English number is read from the words around it. The rules in code and the
// English grammar program both read these lists, so the two paths say the same thing.
//
// - After a sectioning word a roman numeral is a cardinal (Chapter IV, World War II); after a ruler's name
//   it is an ordinal (Henry VIII); after any other name it is a cardinal (Apollo XI, Rocky IV).
// - A four-digit number from 1000 to 2099 is a year unless a noun or a unit follows it: "in 1984 we moved"
//   and "It was 1984." are years, "1234 apples" and "1250 grams" are numbers. A noun is told from the word
//   after the number: a lower-case word that is not one of the function words below. After one of the year
//   words ("in 1984 elections were held") the number is a year whatever follows, unless a unit does.
#include <string_view>

namespace tp::tn::en::context {

// Compared in lower case.
inline constexpr std::string_view kSectionWords[] = {
    "part", "class", "chapter", "article", "section", "paragraph", "volume", "vol.", "book", "act", "scene",
    "phase", "appendix", "war", "type", "stage", "level", "episode", "grade", "title", "amendment"};

// Compared as written (a name starts with a capital).
inline constexpr std::string_view kRulerNames[] = {
    "Henry",    "Louis",      "Charles",   "Elizabeth",  "George",    "Edward",   "William",   "James",
    "John",     "Richard",    "Pius",      "Benedict",   "Gregory",   "Leo",      "Innocent",  "Clement",
    "Philip",   "Frederick",  "Peter",     "Alexander",  "Nicholas",  "Paul",     "Ramesses",  "Napoleon",
    "Catherine", "Mary",      "Anne",      "Victor",     "Ferdinand", "Alfonso",  "Gustav",    "Olaf",
    "Harald",   "Constantine", "Ptolemy",  "Francis",    "Urban",     "Sixtus",   "Boniface",  "Ivan",
    "Casimir",  "Sigismund",  "Wilhelm",   "Ludwig",     "Otto",      "Rudolf",   "Stephen",   "Edmund",
    "Malcolm",  "David",      "Robert",    "Juan",       "Carlos",    "Felipe",   "Pedro",     "Manuel",
    "Umberto",  "Christian",  "Haakon",    "Magnus",     "Eric",      "Erik",     "Karl",      "Amenhotep",
    "Thutmose", "Cleopatra",  "Antiochus", "Darius",     "Xerxes",    "Cyrus",    "Justinian", "Theodosius",
    "Leopold",  "Maximilian", "Baldwin",   "Hadrian",    "Sergius",   "Celestine", "Adrian",   "Julius"};

// Lower case; the number before them is a year.
inline constexpr std::string_view kYearWords[] = {"in", "since", "until", "till", "during", "circa", "year"};

// Lower-case words after a number that do not make it a count of something: verbs, articles, pronouns,
// conjunctions, prepositions and adverbs that follow a year in running text.
inline constexpr std::string_view kFunctionWords[] = {
    "a",      "an",     "the",    "and",    "or",     "but",    "nor",     "so",      "yet",    "if",
    "is",     "was",    "were",   "are",    "be",     "been",   "being",   "has",     "had",    "have",
    "will",   "would",  "could",  "should", "can",    "may",    "might",   "must",    "shall",  "did",
    "does",   "do",     "to",     "in",     "on",     "at",     "by",      "for",     "from",   "with",
    "of",     "as",     "than",   "when",   "while",  "where",  "after",   "before",  "since",  "until",
    "till",   "through", "during", "into",  "onto",   "about",  "against", "between", "under",  "over",
    "around", "across", "within", "without", "upon",  "this",   "that",    "these",   "those",  "it",
    "its",    "he",     "she",    "they",   "we",     "i",      "you",     "his",     "her",    "their",
    "our",    "my",     "your",   "there",  "here",   "who",    "which",   "what",    "also",   "then",
    "only",   "just",   "still",  "already", "not",   "never",  "ever",    "again",   "saw",    "brought",
    "marked", "began",  "ended",  "became", "came",   "went",   "changed", "followed", "onwards", "onward",
    "ad",     "bc",     "bce",    "ce",     "vs",     "versus", "etc"};

// Lower-case words of units and currencies: after them the number is an amount even after a year word
// ("in 1250 grams of water").
inline constexpr std::string_view kUnitWords[] = {
    "gram",       "grams",       "kilogram",   "kilograms",   "milligram",  "milligrams", "pound",
    "pounds",     "ounce",       "ounces",     "ton",         "tons",       "tonne",      "tonnes",
    "meter",      "meters",      "metre",      "metres",      "kilometer",  "kilometers", "kilometre",
    "kilometres", "centimeter",  "centimeters", "millimeter", "millimeters", "mile",      "miles",
    "foot",       "feet",        "inch",       "inches",      "yard",       "yards",      "liter",
    "liters",     "litre",       "litres",     "milliliter",  "milliliters", "gallon",    "gallons",
    "second",     "seconds",     "minute",     "minutes",     "hour",       "hours",      "day",
    "days",       "week",        "weeks",      "month",       "months",     "year",       "years",
    "dollar",     "dollars",     "euro",       "euros",       "cent",       "cents",      "yen",
    "percent",    "degrees",     "calories",   "watts",       "volts",      "bytes",      "kilobytes",
    "megabytes",  "gigabytes",   "pixels",     "units",       "people",     "times"};

// The states' postal codes (as written, upper case) and names, as addresses say them.
struct StateName {
    std::string_view code;
    std::string_view name;
};
inline constexpr StateName kStates[] = {
    {"AL", "Alabama"},       {"AK", "Alaska"},        {"AZ", "Arizona"},        {"AR", "Arkansas"},
    {"CA", "California"},    {"CO", "Colorado"},      {"CT", "Connecticut"},    {"DE", "Delaware"},
    {"FL", "Florida"},       {"GA", "Georgia"},       {"HI", "Hawaii"},         {"ID", "Idaho"},
    {"IL", "Illinois"},      {"IN", "Indiana"},       {"IA", "Iowa"},           {"KS", "Kansas"},
    {"KY", "Kentucky"},      {"LA", "Louisiana"},     {"ME", "Maine"},          {"MD", "Maryland"},
    {"MA", "Massachusetts"}, {"MI", "Michigan"},      {"MN", "Minnesota"},      {"MS", "Mississippi"},
    {"MO", "Missouri"},      {"MT", "Montana"},       {"NE", "Nebraska"},       {"NV", "Nevada"},
    {"NH", "New Hampshire"}, {"NJ", "New Jersey"},    {"NM", "New Mexico"},     {"NY", "New York"},
    {"NC", "North Carolina"}, {"ND", "North Dakota"}, {"OH", "Ohio"},           {"OK", "Oklahoma"},
    {"OR", "Oregon"},        {"PA", "Pennsylvania"},  {"RI", "Rhode Island"},   {"SC", "South Carolina"},
    {"SD", "South Dakota"},  {"TN", "Tennessee"},     {"TX", "Texas"},          {"UT", "Utah"},
    {"VT", "Vermont"},       {"VA", "Virginia"},      {"WA", "Washington"},     {"WV", "West Virginia"},
    {"WI", "Wisconsin"},     {"WY", "Wyoming"}};

}  // namespace tp::tn::en::context
