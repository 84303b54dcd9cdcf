// German: numbers written as one word up to the thousands (dreiundzwanzig, einhundert, zweitausendeins),
// with "eins" at the end of a number and "ein"/"eine" before the scale words, which stand apart.
#include <string>
#include <vector>

#include "Common.hpp"
#include "European.hpp"
#include "Languages.hpp"

namespace tp::grammar {

namespace {

const char* const kGermanOnes[] = {"null",     "eins",     "zwei",     "drei",     "vier",      "fünf",     "sechs",
                             "sieben",   "acht",     "neun",     "zehn",     "elf",       "zwölf",    "dreizehn",
                             "vierzehn", "fünfzehn", "sechzehn", "siebzehn", "achtzehn",  "neunzehn"};
const char* const kGermanTens[] = {"", "", "zwanzig", "dreißig", "vierzig", "fünfzig", "sechzig", "siebzig", "achtzig", "neunzig"};

// A group below 1000, written as one word; `final` says "eins" for a last 1, otherwise "ein".
std::string germanChunk(long long n, bool final) {  // NOLINT: the word form of one group
    std::string out;
    if (n >= 100) out = std::string(n / 100 == 1 ? "ein" : kGermanOnes[n / 100]) + "hundert";
    long long r = n % 100;
    if (r == 0) return out;
    std::string rest;
    if (r == 1) {
        rest = final ? "eins" : "ein";
    } else if (r < 20) {
        rest = kGermanOnes[r];
    } else {
        long long u = r % 10;
        rest = u == 0 ? kGermanTens[r / 10] : std::string(u == 1 ? "ein" : kGermanOnes[u]) + "und" + kGermanTens[r / 10];
    }
    return out + rest;
}

}  // namespace

namespace {

// The groups of a German number are written together up to the thousands ("zweitausendvierhundert"); the
// words of a million and above stand apart ("zwei millionen vierhunderttausend"). The groups are joined
// with a mark that becomes nothing after "tausend" and a space after the larger scale words.
constexpr const char* kGermanJoin = "_";

Fst germanGlue() {
    Fst plain = anyByte().minus(Fst::accept(kGermanJoin));
    Fst afterThousand = Fst::accept("d") + Fst::remove(kGermanJoin);
    Fst afterScale = plain.minus(Fst::accept("d")) + Fst::cross(kGermanJoin, " ");
    return (plain | afterThousand | afterScale).star().optimize();
}

NumberSpec germanSpec() {
    NumberSpec s;
    s.widths = {3, 3, 3, 3, 3};
    s.joiner = kGermanJoin;
    s.group = [](int p, bool leading) {
        static const char* const one[] = {"", "tausend", "eine million", "eine milliarde", "eine billion"};
        static const char* const many[] = {"", "tausend", "millionen", "milliarden", "billionen"};
        Chunk c;
        c.hundreds = [](int h, bool) { return std::string(h == 1 ? "ein" : kGermanOnes[h]) + "hundert"; };
        c.rest = [p](int r) { return germanChunk(r, p == 0); };
        c.link = "";
        if (p == 0) return chunk(c, leading);
        if (p == 1) return chunk(c, leading) + Fst::insert("tausend");
        return withScale(chunk(c, leading), leading, 3, one[p], many[p]);
    };
    return s;
}

// Every number of digits, grouped by dots or not, to its words.
Fst germanNumber() {
    NumberSpec s = germanSpec();
    return ((number(s, "", kPlainGroups) | number(s, ".")) * germanGlue() | Fst::cross("0", "null")).optimize();
}

// The last word of a number made the stem of its ordinal, to which the case ending is added: "dritt"
// (dritter, dritten), "einundzwanzigst", "hunderterst".
Fst germanOrdinalize() {
    Pairs last = {{"eins", "erst"}, {"drei", "dritt"}, {"sieben", "siebt"}, {"acht", "acht"}};
    for (const char* w : {"zwei", "vier", "fünf", "sechs", "neun", "zehn", "elf", "zwölf"}) last.emplace_back(w, std::string(w) + "t");
    for (const char* w : {"zig", "ßig", "hundert", "tausend"}) last.emplace_back(w, std::string(w) + "st");
    for (const char* w : {"million", "millionen", "milliarde", "milliarden", "billion", "billionen"}) {
        std::string stem = w;
        stem = stem.substr(0, stem.find("ion") != std::string::npos ? stem.find("ion") + 3 : stem.find("iard") + 4);
        last.emplace_back(w, stem + "st");
    }
    return (copyText() + Fst::stringMap(last)).optimize();
}

// The ordinal's stem, to which the case ending is added: "dritt" (dritter, dritten), "zwanzigst".
std::string germanOrdinalStem(int n) {
    static const Pairs irregular = {{"eins", "erst"}, {"drei", "dritt"}, {"sieben", "siebt"}, {"acht", "acht"}};
    std::string w = germanChunk(n, true);
    for (const auto& [c, o] : irregular) {
        if (w == c) return o;
    }
    return w + (n < 20 ? "t" : "st");
}

// Without an article, as a date stands alone: "dritter Oktober".
std::string germanOrdinal(int n) { return germanOrdinalStem(n) + "er"; }

// Nouns are written with a capital. Which take "eine" is told by the endings that make a noun feminine and
// by the feminine nouns most often counted (time, money, measures); every other noun takes "ein". The
// case is not known: "1 Hund" is read "ein Hund", the nominative, also where the accusative "einen" stands.
struct GermanNouns {
    Fst feminine;
    Fst other;
};

GermanNouns germanNouns(const CharKinds& kinds) {
    Fst letter = letterOf(kinds);
    Fst noun = (upperLetter() | chars::oneOf("ÄÖÜ")) + letter.star();
    Fst endings = Fst::anyOf({"ung", "heit", "keit", "schaft", "ion", "tät", "ei", "ik", "ur", "enz", "anz", "e"});
    // Nouns in -e that are not feminine, and words with a capital that are no nouns after a number.
    Fst notFeminine = Fst::anyOf({"Junge", "Name", "Käse", "Kunde", "Löwe", "Affe", "Hase", "Gedanke", "Glaube",
                                  "Buchstabe", "Friede", "Wille", "Same", "Auge", "Ende", "Erbe", "Interesse",
                                  "Gebäude", "Gebirge", "Getreide", "Gemüse", "Finale", "Image", "Kaffee", "Tee",
                                  "Klee", "Schnee", "See", "Experte", "Kollege", "Franzose", "Riese", "Bote",
                                  "Neffe", "Pate", "Rabe", "Knabe", "Sklave", "Genosse", "Laie", "Abitur", "Futur",
                                  "Purpur", "Papagei", "Brei", "Schrei", "Ei", "Blei", "Tanz", "Schwanz", "Glanz",
                                  "Kranz", "Stadion", "Skorpion", "Katholik", "Plastik"});
    Fst feminineWords = Fst::anyOf({"Frau", "Nacht", "Hand", "Stadt", "Zeit", "Uhr", "Tür", "Welt", "Kuh", "Maus",
                                    "Wand", "Bank", "Wurst", "Milch", "Post", "Zahl", "Art", "Fahrt", "Kraft", "Luft",
                                    "Macht", "Wahl", "Antwort", "Arbeit", "Tochter", "Mutter", "Schwester", "Gans",
                                    "Nuss", "Burg", "Zeitung", "Mark", "Tonne", "Kalorie", "Sekunde"});
    Fst pronouns = Fst::anyOf({"Sie", "Ihr", "Ihre", "Ihnen", "Ihrer"});
    Fst feminine = ((noun * (letter.star() + endings)).minus(notFeminine) | feminineWords).optimize();
    return {feminine, noun.minus(feminine | pronouns).optimize()};
}

}  // namespace

LanguageGrammars buildGerman() {
    EuropeanLanguage l;
    l.cardinal = germanNumber();
    l.cardinalBeforeNoun = l.cardinal;
    l.oneBeforeNoun = "ein";
    l.thousandsSeparator = ".";
    l.digitWords = {"null", "eins", "zwei", "drei", "vier", "fünf", "sechs", "sieben", "acht", "neun"};
    l.minus = "minus";
    l.decimalWord = "Komma";
    l.months = {"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober",
                "November", "Dezember"};
    l.dayWords = [](int d) { return germanOrdinal(d); };
    // After a preposition with the article (am, vom, zum) the day is dative, after "der" it follows the
    // article: "am dritten Oktober", "der dritte Oktober".
    l.dayCases = {{{"am", "Am", "vom", "Vom", "zum", "Zum", "im", "Im", "beim", "Beim", "dem", "den", "Den"},
                   [](int d) { return germanOrdinalStem(d) + "en"; }},
                  {{"der", "Der"}, [](int d) { return germanOrdinalStem(d) + "e"; }}};
    l.dayEndings = {"."};
    // Years from 1100 to 1999 in hundreds: neunzehnhundertvierundachtzig.
    Pairs centuries, rests;
    for (int c = 11; c <= 19; ++c) centuries.emplace_back(std::to_string(c), germanChunk(c, true) + "hundert");
    for (int r = 1; r <= 99; ++r) rests.emplace_back((r < 10 ? "0" : "") + std::to_string(r), germanChunk(r, true));
    Fst hundreds = Fst::stringMap(centuries) + (Fst::stringMap(rests) | Fst::remove("00"));
    l.year = (hundreds | ((digit().repeat(4, 4).minus(Fst::accept("1") + digit().repeat(3, 3))) * l.cardinal) |
              ((Fst::accept("10") + digit().repeat(2, 2)) * l.cardinal))
                 .optimize();
    // "im Jahr 1999", "seit 1999", "bis 1999": a year, neunzehnhundertneunundneunzig.
    l.yearLeads = {"Jahr", "Jahre", "Jahres", "seit", "Seit", "bis", "Bis", "anno", "Anno"};
    GermanNouns nouns = germanNouns(l.kinds);
    // Four digits before a noun are a number again ("bis 1500 Meter"), whatever its gender.
    Fst fourDigits = digit().repeat(4, 4) * l.cardinal;
    l.nounGenders = {{"feminine", nouns.feminine, Fst::cross("1", "eine") | fourDigits},
                     {"other", nouns.other, Fst::cross("1", "ein") | fourDigits}};
    l.hourWords = [](int h) { return (h == 0 ? std::string("null") : h == 1 ? std::string("ein") : germanChunk(h, true)) + " Uhr"; };
    l.clockWords = {"Uhr"};
    l.currencies = {{"€", {{"Euro", "Euro"}, {"Cent", "Cent"}}},
                    {"EUR", {{"Euro", "Euro"}, {"Cent", "Cent"}}},
                    {"$", {{"Dollar", "Dollar"}, {"Cent", "Cent"}}},
                    {"£", {{"Pfund", "Pfund"}, {"Penny", "Pence"}}},
                    {"CHF", {{"Franken", "Franken"}, {"Rappen", "Rappen"}}}};
    l.minorJoin = " und ";
    l.units = {{"km", {"Kilometer", "Kilometer"}},   {"m", {"Meter", "Meter"}},
               {"cm", {"Zentimeter", "Zentimeter"}}, {"mm", {"Millimeter", "Millimeter"}},
               {"kg", {"Kilogramm", "Kilogramm"}},   {"g", {"Gramm", "Gramm"}},
               {"l", {"Liter", "Liter"}},           {"ml", {"Milliliter", "Milliliter"}},
               {"%", {"Prozent", "Prozent"}},       {"°C", {"Grad Celsius", "Grad Celsius"}},
               {"km/h", {"Kilometer pro Stunde", "Kilometer pro Stunde"}}};
    return buildEuropean(l);
}

}  // namespace tp::grammar
