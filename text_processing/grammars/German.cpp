// German: numbers written as one word up to the thousands (dreiundzwanzig, einhundert, zweitausendeins),
// with "eins" at the end of a number and "ein"/"eine" before the scale words, which stand apart.
#include <initializer_list>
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

// Abbreviations said in full.
Pairs germanAbbreviations() {
    return {{"z.B.", "zum Beispiel"},      {"z. B.", "zum Beispiel"},    {"usw.", "und so weiter"},
            {"bzw.", "beziehungsweise"},   {"d.h.", "das heißt"},       {"d. h.", "das heißt"},
            {"u.a.", "unter anderem"},     {"u. a.", "unter anderem"},  {"ca.", "circa"},
            {"etc.", "et cetera"},         {"evtl.", "eventuell"},      {"ggf.", "gegebenenfalls"},
            {"inkl.", "inklusive"},        {"bzgl.", "bezüglich"},      {"vgl.", "vergleiche"},
            {"z.T.", "zum Teil"},          {"z. T.", "zum Teil"},       {"u.U.", "unter Umständen"},
            {"u. U.", "unter Umständen"},  {"v.a.", "vor allem"},       {"v. a.", "vor allem"},
            {"o.Ä.", "oder Ähnliches"},    {"o. Ä.", "oder Ähnliches"}, {"s.o.", "siehe oben"},
            {"s.u.", "siehe unten"},       {"sog.", "sogenannte"},      {"Nr.", "Nummer"},
            {"Tel.", "Telefon"},           {"Str.", "Straße"},          {"Dr.", "Doktor"},
            {"Prof.", "Professor"},        {"Hr.", "Herr"},             {"Hrn.", "Herrn"},
            {"Fr.", "Frau"},               {"St.", "Sankt"},            {"Jh.", "Jahrhundert"},
            {"Jhd.", "Jahrhundert"},       {"Mio.", "Millionen"},       {"Mrd.", "Milliarden"},
            {"Tsd.", "tausend"},           {"Abs.", "Absatz"},          {"Abb.", "Abbildung"},
            {"Kap.", "Kapitel"},           {"gem.", "gemäß"},           {"geb.", "geboren"},
            {"gest.", "gestorben"},        {"max.", "maximal"},         {"mind.", "mindestens"},
            {"zzgl.", "zuzüglich"},        {"MwSt.", "Mehrwertsteuer"}, {"bspw.", "beispielsweise"},
            {"insb.", "insbesondere"},     {"i.d.R.", "in der Regel"},  {"i. d. R.", "in der Regel"},
            {"u.v.m.", "und vieles mehr"}, {"usf.", "und so fort"},     {"Hbf.", "Hauptbahnhof"},
            {"Anm.", "Anmerkung"},         {"v. Chr.", "vor Christus"}, {"n. Chr.", "nach Christus"},
            {"v.Chr.", "vor Christus"},    {"n.Chr.", "nach Christus"}, {"GmbH", "G m b H"},
            {"Co.", "Co"},                 {"Dipl.-Ing.", "Diplomingenieur"}, {"§", "Paragraf"},
            {"&", "und"},                  {"24/7", "vierundzwanzig sieben"}, {"Bd.", "Band"},
            {"Aufl.", "Auflage"},          {"ff.", "folgende"},         {"Tab.", "Tabelle"},
            {"Ziff.", "Ziffer"},           {"Kl.", "Klasse"},           {"ü. NN", "über Normalnull"},
            {"Jahrh.", "Jahrhundert"},
            {"§§", "Paragrafen"},          {"exkl.", "exklusive"},       {"Frl.", "Fräulein"},
            {"a.D.", "außer Dienst"},      {"a. D.", "außer Dienst"},   {"i.A.", "im Auftrag"},
            {"i. A.", "im Auftrag"},       {"i.V.", "in Vertretung"},   {"i. V.", "in Vertretung"},
            {"o.g.", "oben genannt"},      {"o. g.", "oben genannt"},   {"u.Ä.", "und Ähnliches"},
            {"u. Ä.", "und Ähnliches"},    {"u.ä.", "und Ähnliches"},   {"u. ä.", "und Ähnliches"},
            {"o.ä.", "oder Ähnliches"},    {"o. ä.", "oder Ähnliches"}, {"z.Zt.", "zurzeit"},
            {"z. Zt.", "zurzeit"},         {"z.Z.", "zurzeit"},         {"z. Z.", "zurzeit"},
            {"a.M.", "am Main"},           {"a. M.", "am Main"},
            // Running text of prices, files and the days of the week (with their point, and without but "Do" and "So", which are
            // words too: they are read beside another day).
            {"mtl.", "monatlich"},         {"jährl.", "jährlich"},      {"wöchentl.", "wöchentlich"},
            {"tägl.", "täglich"},          {"Az.", "Aktenzeichen"},     {"Mo.", "Montag"},
            {"Di.", "Dienstag"},           {"Mi.", "Mittwoch"},         {"Do.", "Donnerstag"},
            {"Sa.", "Samstag"},            {"So.", "Sonntag"},          {"Mo", "Montag"},
            {"Di", "Dienstag"},            {"Mi", "Mittwoch"},          {"Fr", "Freitag"},
            {"Sa", "Samstag"},
            // Timetables, price lists, addresses and ads: stations, directions, firms, reduced prices, the parts of a flat and
            // the three genders of a job advertisement.
            {"Abf.", "Abfahrt"},           {"Ank.", "Ankunft"},         {"tgl.", "täglich"},
            {"Ri.", "Richtung"},           {"Hbf", "Hauptbahnhof"},     {"Bhf.", "Bahnhof"},
            {"Bf.", "Bahnhof"},            {"Fa.", "Firma"},            {"erm.", "ermäßigt"},
            {"Hausnr.", "Hausnummer"},     {"Artikel-Nr.", "Artikelnummer"}, {"Art.-Nr.", "Artikelnummer"},
            {"Best.-Nr.", "Bestellnummer"}, {"Tel.-Nr.", "Telefonnummer"}, {"Kd.-Nr.", "Kundennummer"},
            {"Whg.", "Wohnung"},           {"Zi.", "Zimmer"},           {"Hs.", "Haus"},
            {"Stg.", "Stiege"},          {"z. Hd.", "zu Händen"},
            {"z.Hd.", "zu Händen"},        {"c/o", "care of"},          {"Bj.", "Baujahr"},
            {"Blk.", "Balkon"},            {"VB", "Verhandlungsbasis"}, {"VHB", "Verhandlungsbasis"},
            {"NK", "Nebenkosten"},         {"m/w/d", "männlich, weiblich, divers"}, {"w/m/d", "weiblich, männlich, divers"},
            {"m/w/x", "männlich, weiblich, divers"}, {"d/m/w", "divers, männlich, weiblich"}, {"m/w", "männlich oder weiblich"},
            {"w/m", "weiblich oder männlich"}, {"brutto/Monat", "brutto pro Monat"}, {"netto/Monat", "netto pro Monat"},
            {"brutto/Jahr", "brutto pro Jahr"}, {"netto/Jahr", "netto pro Jahr"}, {"DZ", "Doppelzimmer"},
            {"EZ", "Einzelzimmer"},        {"EZ-Zuschlag", "Einzelzimmerzuschlag"}, {"EBK", "Einbauküche"},
            {"ZKB", "Zimmer, Küche, Bad"}, {"DG", "Dachgeschoss"},    {"p. a.", "pro Jahr"},       {"p.a.", "pro Jahr"},
            // The energy classes of appliances.
            {"A+++", "A plus plus plus"},  {"A++", "A plus plus"}};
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

// Every number of up to fifteen digits to its words.
Fst germanNumber() {
    NumberSpec s = germanSpec();
    return ((number(s, "") * germanGlue()) | Fst::cross("0", "null")).optimize();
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

// Decades in digits ("80", "1980", "2010") to their words: achtziger, neunzehnhundertachtziger.
Pairs germanDecades() {
    Pairs decades;
    for (int d = 10; d <= 90; d += 10) decades.emplace_back(std::to_string(d), germanChunk(d, true) + "er");
    for (int c = 11; c <= 19; ++c) {
        for (int d = 0; d <= 90; d += 10) {
            decades.emplace_back(std::to_string(c * 100 + d), germanChunk(c, true) + "hundert" + (d ? germanChunk(d, true) : "") + "er");
        }
    }
    for (int d = 0; d <= 90; d += 10) decades.emplace_back(std::to_string(2000 + d), "zweitausend" + (d ? germanChunk(d, true) : "") + "er");
    return decades;
}

// Nouns are written with a capital. Which take "eine" is told by the endings that make a noun feminine and
// by the feminine nouns most often counted (time, money, measures); every other noun takes "ein". The
// case is not known: "1 Hund" is read "ein Hund", the nominative, also where the accusative "einen" stands.
struct GermanNouns {
    Fst feminine;
    Fst other;
};

GermanNouns germanNouns(const CharKinds&) {
    // The letters of German words: a noun with any other letter is read as no noun, which keeps the machines that
    // tell the genders apart small (each of their states has an arc per letter).
    Fst letter = asciiLetter() | chars::oneOf("äöüßÄÖÜéè");
    Fst noun = (upperLetter() | chars::oneOf("ÄÖÜ")) + letter.star();
    // Feminine endings, and the feminine nouns that end compounds (Jahreszeit, Hauptstadt, Autobahn).
    Fst endings = Fst::anyOf({"ung", "heit", "keit", "schaft", "ion", "tät", "ei", "ik", "ur", "enz", "anz", "e", "zeit",
                              "stadt", "nacht", "frau", "bahn", "straße", "welt", "kraft", "fahrt", "liga", "klasse",
                              "runde", "stufe", "etappe", "auflage", "erin", "ndin", "ntin", "egin", "arin", "ztin",
                              "istin", "öchin"});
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
                                    "Nuss", "Burg", "Zeitung", "Mark", "Tonne", "Kalorie", "Sekunde", "Liga", "Firma",
                                    "Pizza", "Kamera", "Villa", "Aula", "Oma", "Mama"});
    // Words written with a capital at the start of a sentence that are no nouns ("Ich habe 3. Dann ...").
    Fst pronouns = Fst::anyOf({"Sie", "Ihr", "Ihre", "Ihnen", "Ihrer", "Ich", "Du", "Er", "Es", "Wir", "Man", "Der",
                               "Die", "Das", "Den", "Dem", "Des", "Ein", "Eine", "Einen", "Einem", "Einer", "Dann",
                               "Aber", "Und", "Oder", "Doch", "Also", "Auch", "Noch", "So", "Da", "Wenn", "Als", "Wie",
                               "Was", "Wer", "Wo", "Warum", "Heute", "Jetzt", "Nun", "Hier", "Dort", "Danach",
                               "Deshalb", "Trotzdem", "Mein", "Meine", "Dein", "Sein", "Seine", "Unser", "Kein",
                               "Keine", "Nach", "Vor", "Bei", "Mit", "Im", "Am", "In", "Auf", "An", "Zu", "Zum", "Zur",
                               "Um", "Für", "Von", "Vom", "Aus", "Bis", "Seit", "Ohne", "Gegen", "Durch", "Dieser",
                               "Diese", "Dieses", "Jeder", "Jede", "Alle", "Nicht", "Nein", "Ja", "Bitte", "Danke"});
    Fst feminine = ((noun * (letter.star() + endings)).minus(notFeminine) | feminineWords).optimize();
    Fst other = noun.minus(feminine | pronouns);
    // Abbreviated nouns are said in full: "im 19. Jh." is im neunzehnten Jahrhundert.
    // The units of shops, recipes and time too: "mit 1 Pck." is mit einem Päckchen, "1/2 kg" ein halbes Kilogramm, "in der 89.
    // Min." in der neunundachtzigsten Minute.
    Fst feminineShort = Fst::stringMap({{"Aufl.", "Auflage"}, {"Kl.", "Klasse"}, {"Fl.", "Flasche"}, {"Ds.", "Dose"}, {"Pkg.", "Packung"},
                                        {"Msp.", "Messerspitze"}, {"Std.", "Stunde"}, {"Min.", "Minute"}, {"h", "Stunde"}, {"t", "Tonne"}});
    // The spoons of recipes too: "1 TL" is ein Teelöffel, "1/2 EL" ein halber Esslöffel.
    // The storeys of a house too: "im 2. OG" is im zweiten Obergeschoss.
    Fst otherShort = Fst::stringMap({{"Jh.", "Jahrhundert"}, {"Jhd.", "Jahrhundert"}, {"Jhs.", "Jahrhunderts"},
                                     {"Bd.", "Band"}, {"Kap.", "Kapitel"}, {"Abs.", "Absatz"}, {"TL", "Teelöffel"},
                                     {"EL", "Esslöffel"}, {"OG", "Obergeschoss"}, {"UG", "Untergeschoss"}, {"DG", "Dachgeschoss"},
                                     {"kg", "Kilogramm"}, {"g", "Gramm"}, {"l", "Liter"}, {"ml", "Milliliter"}, {"m", "Meter"},
                                     {"cm", "Zentimeter"}, {"km", "Kilometer"}, {"Pck.", "Päckchen"}, {"Btl.", "Beutel"},
                                     {"Stk.", "Stück"}, {"Stck.", "Stück"}});
    // A short form written as a noun is ("OG") said in full only.
    return {(feminine | feminineShort).optimize(), (other.minus(otherShort.inputSide()) | otherShort).optimize()};
}

// The names of the signs in e-mail and web addresses.
ElectronicWords germanElectronicWords(const EuropeanLanguage& l) {
    ElectronicWords e{"at", "punkt", "bindestrich", "unterstrich", "slash", "doppelpunkt", "plus", l.digitWords, {}};
    e.question = "fragezeichen";
    e.equals = "gleich";
    e.ampersand = "und";
    e.hash = "raute";
    e.percent = "prozent";
    e.tilde = "tilde";
    e.comma = "komma";
    return e;
}

Fst germanTokenOf(const Fst& inner) { return Fst::insert("tokens { ") + inner + Fst::insert("} "); }
Fst germanNameToken(const Fst& word) { return germanTokenOf(field("name", word)); }

// An ordinal written in digits with the ending of its case ("er", "e", "en", "es", "em"), which the
// verbaliser puts after the ordinal's stem.
Fst germanOrdinalBlock(const Fst& digitsAndEnding) {
    return block("ordinal", digitsAndEnding + preserveOrder());
}

Fst germanOrdinalDigits() { return nonZeroDigit() + digit().repeat(0, 5); }

std::string germanRoman(int n) {
    static const std::pair<int, const char*> table[] = {{100, "C"}, {90, "XC"}, {50, "L"}, {40, "XL"}, {10, "X"},
                                                        {9, "IX"},  {5, "V"},   {4, "IV"}, {1, "I"}};
    std::string out;
    for (auto [v, r] : table) {
        while (n >= v) {
            out += r;
            n -= v;
        }
    }
    return out;
}

// Roman numerals of two letters or more, below 100, to their digits (a single letter with a dot is mostly an
// initial).
Fst germanRomanNumerals(bool withSingleLetters) {
    Pairs numerals;
    for (int n = 1; n < 100; ++n) {
        if (withSingleLetters || germanRoman(n).size() > 1) numerals.emplace_back(germanRoman(n), std::to_string(n));
    }
    return Fst::stringMap(numerals);
}

// "3." before a noun: "3. Platz" is "dritter Platz", "3. Klasse" "dritte Klasse"; after an article or a
// preposition with one the ending follows it ("der 3. Platz": dritte, "am 3. Tag": dritten, "in der 3.
// Klasse": dritten, the dative of a feminine noun). "3." before anything else stays a number and a full stop.
std::vector<TokenClass> germanClasses(const EuropeanLanguage& l, const GermanNouns& nouns) {
    std::vector<TokenClass> out;
    Fst space = Fst::remove(" ");
    // The feature holds the noun's gender before the ending ("f" feminine, "o" other), so that each class ends
    // in the same noun words as the others, which the grammar then holds once.
    // The ordinal in digits or in Roman numerals: "II. Weltkrieg", "im XX. Jahrhundert".
    Fst ordinalNumber = germanOrdinalDigits() | germanRomanNumerals(false);
    auto ordinal = [&](const std::string& feature) {
        return germanTokenOf(germanOrdinalBlock(field("integer", ordinalNumber) + Fst::remove(".") +
                                                fixedField("morphosyntactic_features", feature)));
    };
    Fst feminine = germanNameToken(nouns.feminine);
    Fst other = germanNameToken(nouns.other);
    // Neuter nouns most often counted take "-es" without an article: "20. Jh." is zwanzigstes Jahrhundert, "3. Mal"
    // drittes Mal (with an article they end as the others do: das dritte Mal, im dritten Jahrhundert).
    Fst neuterWritten = Fst::anyOf({"Jahrhundert", "Jahrtausend", "Jahrzehnt", "Jahr", "Mal", "Kapitel", "Buch", "Spiel",
                                    "Tor", "Haus", "Kind", "Semester", "Quartal", "Treffen", "Rennen", "Album", "Lied", "Land",
                                    "Programm", "Gebot", "Gesetz", "Level", "Zimmer", "Stockwerk", "Obergeschoss",
                                    "Geschoss", "Heft", "Konzert", "Festival", "Turnier", "Pfund", "Kilo", "Dutzend", "Glas",
                                    "Stück", "Jh.", "Jhd.", "Kap.", "OG", "UG", "DG", "kg", "g", "Pck.", "Stk.", "Stck."});
    Fst neuter = germanNameToken(neuterWritten * nouns.other);
    Fst notNeuter = germanNameToken(copyText().minus(neuterWritten) * nouns.other);
    Fst bare = (ordinal("fe") + space + feminine) | (ordinal("oer") + space + notNeuter) | (ordinal("oes") + space + neuter);
    out.push_back(europeanWeightFirst("ordinal before a noun", bare, 1.92f));
    // "1.-3. Platz": erster bis dritter Platz. Dearer than two days before a month (2.9), which "1.-3. Mai" is.
    Fst to = ((Fst::remove(" ").ques() + (Fst::remove("-") | Fst::remove("–")) + Fst::remove(" ").ques()) | Fst::remove(" bis ")) +
             germanNameToken(Fst::insert("bis"));
    // Before a neuter noun counted without an article both end in -es: "1.-3. Kapitel" is erstes bis drittes Kapitel.
    Fst ordinalRange = (ordinal("fe") + to + ordinal("fe") + space + feminine) | (ordinal("oer") + to + ordinal("oer") + space + notNeuter) |
                       (ordinal("oes") + to + ordinal("oes") + space + neuter);
    out.push_back(europeanWeightFirst("range of ordinals before a noun", ordinalRange, 3.5f));
    Fst weak = Fst::anyOf({"die", "Die", "das", "Das", "eine", "Eine", "jede", "jedes", "diese", "dieses", "Diese", "Dieses"});
    Fst dative = Fst::anyOf({"den", "Den", "dem", "des", "Des", "am", "Am", "im", "Im", "vom", "Vom", "zum", "Zum", "zur",
                             "Zur", "beim", "Beim", "einen", "einem", "einer", "eines", "jeden", "jedem", "jeder"});
    auto afterArticle = [&](const std::function<Fst(const std::string&)>& ordinalOf) {
        return (germanNameToken(weak) + space + ((ordinalOf("fe") + space + feminine) | (ordinalOf("oe") + space + other))) |
               (germanNameToken(dative) + space + ((ordinalOf("fen") + space + feminine) | (ordinalOf("oen") + space + other))) |
               (germanNameToken(Fst::anyOf({"der", "Der"})) + space + ((ordinalOf("fen") + space + feminine) | (ordinalOf("oe") + space + other)));
    };
    out.push_back(europeanWeightFirst("ordinal after an article", afterArticle(ordinal), 2.9f));
    // "der 1.-3. Platz": der erste bis dritte Platz. Dearer than two days of a month after such a word (3.95), lighter
    // than the word and the range alone (1.1 + 3.5).
    auto ordinals = [&](const std::string& feature) { return ordinal(feature) + to + ordinal(feature); };
    out.push_back(europeanWeightFirst("range of ordinals after an article", afterArticle(ordinals), 4.5f));
    // One after a preposition that asks for the dative: "mit 1 Hund" is mit einem Hund, "aus 1 Flasche" aus einer.
    Fst dativePrepositions = Fst::anyOf({"mit", "Mit", "von", "Von", "zu", "Zu", "aus", "Aus", "bei", "Bei", "nach", "Nach",
                                         "seit", "Seit", "außer", "gegenüber", "in", "In", "an", "auf", "unter", "vor", "hinter"});
    auto one = [&](const std::string& feature) {
        return germanTokenOf(block("cardinal", field("integer", Fst::accept("1")) + fixedField("morphosyntactic_features", feature) +
                                                   preserveOrder()));
    };
    Fst dativeOne = germanNameToken(dativePrepositions) + space +
                    ((one("dative feminine") + space + feminine) | (one("dative other") + space + other));
    out.push_back(europeanWeightFirst("one in the dative", dativeOne, 2.9f));
    // And before a unit: "mit 1 Pck. Vanillezucker" is mit einem Päckchen, "in 1 m Höhe" in einem Meter. Lighter than the word
    // and the measure (1.1 + 0.92).
    Pairs feminineUnits, otherUnits;
    for (const auto& [key, said] : l.units) (said.gender == "feminine" ? feminineUnits : otherUnits).emplace_back(key, said.one);
    Fst gap = Fst::remove(" ").ques();
    Fst dativeUnit = germanNameToken(dativePrepositions) + space +
                     ((one("dative feminine") + gap + germanNameToken(Fst::stringMap(feminineUnits))) |
                      (one("dative other") + gap + germanNameToken(Fst::stringMap(otherUnits))));
    out.push_back({"one in the dative before a unit", dativeUnit.optimize(), 1.95f, true});
    // "S." before a number is the page: "S. 12" is Seite zwölf (alone it is mostly an initial); "Art. 5" is Artikel
    // fünf (alone "Art." ends a sentence about a kind).
    // So are the other labels of a law or a book before their number ("Abs. 1 GG": Absatz eins, never ein before GG).
    Fst labels = Fst::stringMap({{"S.", "Seite"}, {"Art.", "Artikel"}, {"Abs.", "Absatz"}, {"Ziff.", "Ziffer"}, {"Nr.", "Nummer"},
                                 {"§", "Paragraf"}, {"Kap.", "Kapitel"}, {"Bd.", "Band"}, {"Tab.", "Tabelle"}, {"Abb.", "Abbildung"}});
    Fst page = germanNameToken(labels) + Fst::remove(" ").ques() +
               germanTokenOf(block("cardinal", field("integer", europeanWrittenDigits(l, l.cardinal))));
    // Lighter than the label and a number before a noun (0.89 + 1.9 - 1.1): "Abs. 1 GG".
    out.push_back({"page", page, 1.65f, true});
    // Several pages or paragraphs: "S. 5-7" is Seiten fünf bis sieben (it kept its hyphen), "§§ 3-5" Paragrafen drei bis
    // fünf. Lighter than the word and a range (0.89 + 2.85) and than a page, the hyphen and a number.
    Fst number = germanTokenOf(block("cardinal", field("integer", europeanWrittenDigits(l, l.cardinal))));
    Fst dash = Fst::remove(" ").ques() + (Fst::remove("-") | Fst::remove("–")) + Fst::remove(" ").ques() + germanNameToken(Fst::insert("bis"));
    Fst pages = germanNameToken(Fst::cross("S.", "Seiten") | Fst::cross("§§", "Paragrafen") | Fst::cross("Art.", "Artikel")) +
                Fst::remove(" ").ques() + number + dash + number;
    out.push_back({"pages", pages, 2.9f, true});
    // Rulers are said with "der" and their ordinal ("Ludwig XIV." is Ludwig der vierzehnte, "Elisabeth II." die
    // zweite); chapters and parts with the number ("Kapitel IV": Kapitel vier).
    Fst rulers = Fst::anyOf({"Ludwig", "Heinrich", "Friedrich", "Wilhelm", "Karl", "Otto", "Konrad", "Johannes", "Paul",
                             "Benedikt", "Pius", "Leo", "Gregor", "Innozenz", "Georg", "Eduard", "Richard", "Philipp",
                             "Franz", "Joseph", "Rudolf", "Maximilian", "Ferdinand", "Leopold", "Albrecht", "August",
                             "Ramses", "Napoleon", "Alexander", "Peter", "Iwan", "Gustav", "Clemens", "Bonifatius"});
    Fst queens = Fst::anyOf({"Elisabeth", "Katharina", "Maria", "Victoria", "Christina", "Margarete"});
    Fst regnalNumber = germanRomanNumerals(true) + Fst::remove(".").ques();
    auto regnal = [&](const Fst& names, const std::string& article) {
        return germanNameToken(names) + space + germanNameToken(Fst::insert(article)) +
               germanTokenOf(germanOrdinalBlock(field("integer", regnalNumber) + fixedField("morphosyntactic_features", "e")));
    };
    out.push_back({"roman after a ruler", regnal(rulers, "der") | regnal(queens, "die"), 1.5f, true});
    Fst sections = Fst::anyOf({"Kapitel", "Teil", "Band", "Akt", "Buch", "Abschnitt", "Artikel", "Stufe", "Phase", "Szene"});
    out.push_back({"roman after a section word",
                   germanNameToken(sections) + space + germanTokenOf(block("cardinal", field("integer", germanRomanNumerals(true)))), 1.5f, true});
    // Ordinals with their ending written out: 3te, 3ter, 20sten.
    Fst ending = Fst::anyOf({"e", "er", "en", "es", "em"});
    Fst written = field("integer", germanOrdinalDigits()) + (Fst::remove("t") | Fst::remove("st") | Fst::remove(".t") | Fst::remove(".")) +
                  field("morphosyntactic_features", ending);
    out.push_back({"ordinal with its ending", germanOrdinalBlock(written), 0.95f});
    // A four-digit number from 1100 to 1999 alone is a year: 1999 is neunzehnhundertneunundneunzig. Before a
    // noun or a unit it is a number again (the agreement and measure classes read it).
    Fst years = Fst::accept("1") + chars::oneOf("123456789") + digit().repeat(2, 2);
    out.push_back({"year", block("date", field("year", years * l.year) + preserveOrder()), 0.99f});
    // 80er, 1980er: the decade, achtziger.
    Fst decades = ((nonZeroDigit() + Fst::accept("0")) | (Fst::accept("1") + digit() + digit() + Fst::accept("0")) |
                   (Fst::accept("20") + digit() + Fst::accept("0")));
    // "1990er-Jahre": the hyphen before the noun goes with the decade (neunzehnhundertneunziger Jahre).
    out.push_back({"decade", block("ordinal", field("decade", decades) + Fst::remove("er") + Fst::remove("-").ques() + preserveOrder()), 0.95f});
    // "90's", "die 90s", as English writes them: die neunziger ("90s" alone is ninety seconds). Lighter than the number
    // and the apostrophe's pieces (1.0 + 1.1 + 1.1), and than the article and a measure of seconds (1.1 + 0.92).
    Fst apostrophe = Fst::remove("'s") | Fst::remove("’s");
    out.push_back({"decade with an apostrophe", block("ordinal", field("decade", decades) + apostrophe + preserveOrder()), 0.95f});
    // After "den" the decade is a noun in the dative: "in den 80s" is in den achtzigern.
    Pairs dativeDecades;
    for (const auto& [written, said] : germanDecades()) dativeDecades.emplace_back(written, said + "n");
    out.push_back({"decade after its article",
                   (germanNameToken(Fst::anyOf({"die", "Die", "der"})) + space +
                    germanTokenOf(block("ordinal", field("decade", decades) + (apostrophe | Fst::remove("s")) + preserveOrder()))) |
                       (germanNameToken(Fst::anyOf({"den", "Den"})) + space +
                        germanNameToken((decades * Fst::stringMap(dativeDecades)) + (apostrophe | Fst::remove("s")))),
                   1.9f, true});
    // Amounts of a scale: "3 Mio. €" is drei Millionen Euro, "1 Mrd. $" eine Milliarde Dollar.
    Fst wholeDigits = europeanWrittenDigits(l, l.cardinal);
    Fst quantity = field("quantity", Fst::stringMap({{"Mio.", "million"}, {"Mio", "million"}, {"Million", "million"}, {"Millionen", "million"},
                                                     {"Mrd.", "milliarde"}, {"Mrd", "milliarde"}, {"Milliarde", "milliarde"},
                                                     {"Milliarden", "milliarde"}}));
    Fst amount = (field("integer_part", wholeDigits) | (field("integer_part", wholeDigits) + Fst::remove(",") + field("fractional_part", digits()))) +
                 space + quantity;
    Fst scaled;
    for (const auto& [sign, words] : l.currencies) {
        Fst currency = fixedField("currency_maj", words.first.many);
        scaled = scaled | (Fst::remove(sign) + Fst::remove(" ").ques() + amount + currency) | (amount + Fst::remove(" ").ques() + Fst::remove(sign) + currency);
    }
    out.push_back({"money with a scale", block("money", scaled.optimize() + preserveOrder()), 0.88f});
    // "5,- Euro", "1,– Franken": a whole amount with a dash for its cents before the currency's name.
    Pairs currencyNames;
    for (const auto& [word, sign] : l.currencyWords) currencyNames.emplace_back(word, word);
    Fst dashCents = Fst::remove(",-") | Fst::remove(",\u2013");
    out.push_back({"money with a dash for its cents",
                   block("money", field("integer_part", wholeDigits) + dashCents + Fst::remove(" ") + field("currency_maj", Fst::stringMap(currencyNames))),
                   0.88f});
    // A number of a scale without a currency: "1 Mio. Einwohner" is eine Million Einwohner.
    Fst shortScale = field("quantity", Fst::stringMap({{"Mio.", "million"}, {"Mio", "million"}, {"Mrd.", "milliarde"}, {"Mrd", "milliarde"}}));
    Fst counted = (field("integer_part", wholeDigits) | (field("integer_part", wholeDigits) + Fst::remove(",") + field("fractional_part", digits()))) +
                  space + shortScale;
    out.push_back({"number of a scale", block("decimal", counted + preserveOrder()), 0.88f});
    // And a unit after it, said for many: "150 Mio. km" is einhundertfünfzig Millionen Kilometer. Lighter than the number of
    // the scale and the unit as written (0.88 + 1.1).
    Pairs manyUnits;
    for (const auto& [key, said] : l.units) {
        if (key.find('/') == std::string::npos && key != "%" && key != "‰" && key != "°") manyUnits.emplace_back(key, said.many);
    }
    out.push_back({"unit after a number of a scale",
                   germanTokenOf(block("decimal", counted + preserveOrder())) + space + germanNameToken(Fst::stringMap(manyUnits)), 1.9f, true});
    ElectronicWords e = germanElectronicWords(l);
    e.words = {{"gmail", "g mail"}, {"googlemail", "google mail"}, {"hotmail", "hotmail"}, {"yahoo", "yahoo"},
               {"outlook", "outlook"}, {"web", "web"}, {"online", "online"}, {"mail", "mail"}, {"google", "google"},
               {"icloud", "i cloud"}, {"youtube", "youtube"}, {"facebook", "facebook"}, {"wikipedia", "wikipedia"},
               {"amazon", "amazon"}, {"github", "github"}, {"shop", "shop"}, {"news", "news"}, {"blog", "blog"}};
    out.push_back({"electronic", europeanElectronicClass(e), 0.9f});
    // "@mueller", "#Wahl2021": lighter than the sign and the word (1.1 + 1.1).
    out.push_back({"handle", europeanHandleClass(e, "Hashtag", "Nummer", l.cardinal), 0.9f});
    out.push_back({"fraction", europeanFractionClass(), 0.97f});
    out.push_back({"telephone", europeanTelephoneClass(), 0.9f});
    out.push_back({"whitelist", europeanWhitelistClass(germanAbbreviations()), 0.89f});
    // Streets abbreviated in their name: "Hauptstr. 5" is Hauptstraße fünf, "Lindenstr." Lindenstraße.
    Fst streetLetter = asciiLetter() | chars::oneOf("äöüßÄÖÜ");
    Fst street = (upperLetter() | chars::oneOf("ÄÖÜ")) + streetLetter.plus() + Fst::cross("str.", "straße");
    out.push_back({"street", field("name", street.optimize()), 0.89f});
    // "1/2 Stunde", "½ Liter": eine halbe Stunde, ein halber Liter, ein halbes Jahr.
    Fst half = Fst::remove("1/2") | Fst::remove("½");
    Fst halves = (germanNameToken(half + Fst::insert("eine halbe")) + space + feminine) |
                 (germanNameToken(half + Fst::insert("ein halber")) + space + notNeuter) |
                 (germanNameToken(half + Fst::insert("ein halbes")) + space + neuter);
    // After an article the half takes its ending: "eine 1/2 Stunde" is eine halbe Stunde, "einen 1/2 Tag" einen halben.
    auto article = [&](std::initializer_list<const char*> words, const std::string& said) {
        Pairs forms;
        for (const char* w : words) {
            std::string upper = w;
            upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
            forms.insert(forms.end(), {{w, w}, {upper, upper}});
        }
        return germanNameToken(Fst::stringMap(forms)) + space + germanNameToken(half + Fst::insert(said)) + space;
    };
    halves = halves | (article({"eine", "die", "das", "diese", "dieses", "jede", "jedes"}, "halbe") + (feminine | other)) |
             (article({"ein", "kein", "jeder"}, "halber") + notNeuter) | (article({"ein", "kein"}, "halbes") + neuter) |
             (article({"einen", "einer", "einem", "den", "dem", "am", "im", "zum", "zur", "vom", "beim"}, "halben") + (feminine | other)) |
             (article({"der"}, "halben") + feminine) | (article({"der"}, "halbe") + other);
    // After a preposition that asks for the dative the half takes one's dative: "mit 1/2 Liter" is mit einem halben Liter.
    std::initializer_list<const char*> dativeLeads = {"mit", "von", "zu", "aus", "bei", "nach", "seit"};
    halves = halves | (article(dativeLeads, "einer halben") + feminine) | (article(dativeLeads, "einem halben") + other);
    out.push_back(europeanWeightFirst("half before a noun", halves, 1.9f));
    return out;
}

// A round hundred or thousand is said without its "ein" before an ending: der hundertste, ein tausendstel, ein Hunderter.
Fst germanWithoutOne() {
    return (Fst::remove("ein") + (Fst::accept("hundert") | Fst::accept("tausend")) + copyText()) |
           copyText().minus(Fst::accept("ein") + (Fst::accept("hundert") | Fst::accept("tausend")) + copyText());
}

// Two numbers with `join` between them, the first larger than the second ("12 - 5", "3-1"), each to its words by
// `number`: the first longer than the second (up to `firstDigits` digits against up to three), or both of one or two
// digits, the first digit where they differ larger in the first. The words of each number are written as it is read,
// so the pair costs the grammar little more than its words.
Fst germanFallingPair(const Fst& number, const std::string& join, const std::string& said, int firstDigits) {
    auto numberOf = [](int length) { return length == 1 ? digit() : nonZeroDigit() + digit().repeat(length - 1, length - 1); };
    Fst out;
    for (int a = 2; a <= firstDigits; ++a) {
        for (int b = 1; b < a && b <= 3; ++b) out = out | (numberOf(a) + Fst::accept(join) + numberOf(b));
    }
    std::vector<std::string> sameLength;
    for (int n = 1; n < 100; ++n) {
        for (int m = (n < 10 ? 0 : 10); m < n; ++m) sameLength.push_back(std::to_string(n) + join + std::to_string(m));
    }
    out = out | Fst::anyOf(sameLength);
    return (out.optimize() * (number + Fst::cross(join, " " + said + " ") + number)).optimize();
}

// The same number of up to two digits twice with `join` between them ("2-2"), each to its words.
Fst germanEqualPair(const Fst& number, const std::string& join, const std::string& said) {
    Pairs pairs;
    for (int n = 0; n < 100; ++n) pairs.emplace_back(std::to_string(n) + join + std::to_string(n), std::to_string(n) + join + std::to_string(n));
    return (Fst::stringMap(pairs) * (number + Fst::cross(join, " " + said + " ") + number)).optimize();
}

// Signs between numbers, sums and codes: readings that the shared classes leave wrong or unread.
std::vector<TokenClass> germanNumbersInContext(const EuropeanLanguage& l) {
    std::vector<TokenClass> out;
    Fst gap = Fst::remove(" ").ques();
    Fst written = europeanWrittenDigits(l, l.cardinal);
    Fst spelled = spellDigits(l.digitWords, " ");
    auto cardinal = [&](const Fst& digitsWritten) { return germanTokenOf(block("cardinal", field("integer", digitsWritten))); };
    // "Art.-Nr. 45-7789": a code of groups joined by hyphens after the short form of the word that names it, its digits one
    // by one and its groups apart, as after the word in full (a single group stays a number: "Best.-Nr. 4711"). Lighter than
    // the word and a range (0.89 + 2.85).
    Fst codeWords = Fst::stringMap({{"Artikel-Nr.", "Artikelnummer"}, {"Art.-Nr.", "Artikelnummer"}, {"Best.-Nr.", "Bestellnummer"},
                                    {"Bestell-Nr.", "Bestellnummer"}, {"Kd.-Nr.", "Kundennummer"}, {"Kunden-Nr.", "Kundennummer"},
                                    {"Rechnungs-Nr.", "Rechnungsnummer"}, {"Auftrags-Nr.", "Auftragsnummer"}});
    Fst codeRun = digits() * spelled;
    Fst shortCode = codeRun + (Fst::cross("-", " ") + codeRun).plus();
    out.push_back({"code after its short word",
                   germanNameToken(codeWords) + (gap + germanNameToken(Fst::accept(":"))).ques() + Fst::remove(" ") + germanNameToken(shortCode.optimize()),
                   1.85f, true});
    // Sums and equations: "9 - 4 = 5", "12 - 5 + 3", "x = 5 - 2", "n = 1.500", "y = 2x + 3". Their operands are numbers
    // and decimals with their sign (written together or grouped by points), single letters and a number before a letter
    // ("2x": zwei x). A minus is the sign of a difference where another sign between numbers makes them a sum (alone
    // "10-20" is a range), and letters are unknowns where an equals sign makes them an equation; other sums are the shared
    // class's, which also reads measures. Lighter than a number, the dash and the signs between the others (1.0 + 1.1 +
    // 2.8), than a range and the rest (2.85 + 1.1 + 1.0) and than the letters and signs as words.
    Fst whole = europeanGroupedDigits(3 * kPlainGroups, 5, {"."}) * europeanWrittenDigits(l, l.cardinal).inputSide();
    Fst negative = wordStart() + (Fst::remove("-") | Fst::remove("\u2212")) + fixedField("negative", "true");
    Fst operand = germanTokenOf(block("cardinal", negative.ques() + field("integer", whole))) |
                  germanTokenOf(block("decimal", negative.ques() + field("integer_part", whole) + Fst::remove(",") + field("fractional_part", digits()))) |
                  germanNameToken(asciiLetter()) | (cardinal(whole) + germanNameToken(lowerLetter()));
    Fst minus = germanNameToken(Fst::cross("-", "minus") | Fst::cross("\u2212", "minus") | Fst::cross("\u2013", "minus"));
    Fst other = germanNameToken(Fst::stringMap(l.signsBetweenNumbers));
    Fst sum = operand + (gap + (minus | other) + gap + operand).plus();
    auto holding = [](const std::string& tagged) { return copyText() + Fst::accept(tagged) + copyText(); };
    std::vector<std::string> otherSigns;
    for (const auto& [sign, word] : l.signsBetweenNumbers) otherSigns.push_back("name: \"" + word + "\" ");
    Fst withMinus = holding("name: \"minus\" ") * (copyText() + Fst::anyOf(otherSigns) + copyText());
    Fst withLetter = (copyText() + Fst::accept("name: \"") + asciiLetter() + Fst::accept("\" ") + copyText()) * holding("name: \"gleich\" ");
    out.push_back({"sum with a minus or an equation with letters", (sum.optimize() * (withMinus | withLetter).optimize()).optimize(), 2.7f, true});
    // "15 - 6", "Endstand 2-2": a pair that falls (or stays) is no range. With spaces around the dash it is a difference, a
    // pair written together a score ("3-1": drei zu eins). Lighter than a range (2.85), dearer than a range before a unit or
    // a clock word ("22-6 Uhr").
    Fst pairs = germanFallingPair(l.cardinal, " - ", "minus", 3) | germanFallingPair(l.cardinal, "-", "zu", 3) |
                germanEqualPair(l.cardinal, "-", "zu");
    out.push_back({"falling pair", field("name", pairs.optimize()), 2.8f});
    // "2023-03": a year and its month (the seasons 2010-11 and 2011-12 stay ranges), said month first by a reader of
    // their own.
    Pairs months;
    for (int m = 1; m <= 12; ++m) months.emplace_back(std::string(m < 10 ? "0" : "") + std::to_string(m), l.months[static_cast<size_t>(m - 1)]);
    Fst seasons = Fst::anyOf({"2009-10", "2010-11", "2011-12", "1909-10", "1910-11", "1911-12"});
    Fst yearMonth = ((Fst::accept("1") + chars::oneOf("89")) | Fst::accept("20")) + digit().repeat(2, 2) + Fst::accept("-") + Fst::anyOf({"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12"});
    Fst yearAndMonth = yearMonth.minus(seasons) *
                       (field("year", digit().repeat(4, 4) * l.year) + Fst::remove("-") + field("month", Fst::stringMap(months)));
    out.push_back({"year and month", block("date", yearAndMonth.optimize()), 0.9f});
    // "120/80", "Az. 123/21", "(EU) 2016/679": a numerator longer than a denominator from 17 is no fraction but two numbers,
    // said with "Strich" (a time signature such as 12/8 stays a fraction), and so is a code of capitals after them
    // ("2009/125/EG"). Lighter than a fraction (0.97), dearer than a season (2023/24) or a month and its year (3/2023).
    Fst fromSeventeen = (Fst::accept("1") + chars::oneOf("789")) | (chars::oneOf("23456789") + digit()) | (nonZeroDigit() + digit().repeat(2, 2));
    Fst improper = (nonZeroDigit() + digit().repeat(2, 3) + Fst::accept("/") + fromSeventeen).minus(digit().repeat(3, 3) + Fst::accept("/") + digit().repeat(3, 3));
    Fst strich = germanNameToken(Fst::cross("/", "Strich"));
    Fst slashed = (improper.optimize() * (cardinal(digits()) + strich + cardinal(digits()))) + (strich + germanNameToken(upperLetter().repeat(2, 4))).ques();
    out.push_back({"two numbers with a slash", slashed.optimize(), 0.93f, true});
    // "14:00:00 Uhr", "09:00:15", "9:00:00": a full hour with its seconds.
    Pairs hours, secondsSaid;
    for (int h = 0; h <= 24; ++h) {
        if (h < 10) hours.emplace_back(std::to_string(h), l.hourWords(h));
        hours.emplace_back(std::string(h < 10 ? "0" : "") + std::to_string(h), l.hourWords(h));
    }
    for (int n = 1; n < 60; ++n) {
        secondsSaid.emplace_back(std::string(n < 10 ? "0" : "") + std::to_string(n), n == 1 ? " und eine Sekunde" : " und " + germanChunk(n, true) + " Sekunden");
    }
    Fst clockWord = Fst::remove(" ").ques() + Fst::remove("Uhr");
    Fst fullHourSeconds = Fst::remove(":00:") + (Fst::remove("00") | Fst::stringMap(secondsSaid));
    out.push_back({"full hour with seconds", field("name", Fst::stringMap(hours) + fullHourSeconds + clockWord.ques()), 0.9f});
    // "in 2:05:37", "Siegerzeit: 4:12:09", "nach 1:05:12 Stunden", "4:30 Minuten": durations (zwei Stunden fünf Minuten und
    // siebenunddreißig Sekunden).
    DurationWords duration;
    duration.count = [](int n) { return n == 1 ? std::string("eine") : germanChunk(n, true); };
    duration.hour = {"Stunde", "Stunden"};
    duration.minute = {"Minute", "Minuten"};
    duration.second = {"Sekunde", "Sekunden"};
    duration.join = " und ";
    duration.leads = {"in", "In", "nach", "mit", "Zeit", "Bestzeit", "Siegerzeit", "Endzeit", "Laufzeit", "Fahrzeit", "Gesamtzeit",
                      "Rekordzeit", "Dauer", "Spieldauer", "lief", "brauchte", "benötigte"};
    duration.hourUnits = {"Stunden", "Std.", "Std"};
    duration.minuteUnits = {"Minuten", "Min.", "min"};
    // "30:12,45 Minuten", "1:44,3 min": the times of a race, seconds with their hundredths (dreißig Minuten und zwölf Komma vier
    // fünf Sekunden).
    Pairs wholeSeconds;
    for (int n = 0; n < 60; ++n) wholeSeconds.emplace_back(std::string(n < 10 ? "0" : "") + std::to_string(n), n == 0 ? "null" : germanChunk(n, true));
    duration.fractionalSeconds = Fst::stringMap(wholeSeconds) + Fst::cross(",", " Komma ") + (digit().repeat(1, 3) * spellDigits(l.digitWords, " ")) +
                                 Fst::insert(" Sekunden");
    for (TokenClass& c : europeanDurationClasses(duration)) out.push_back(std::move(c));
    // "'89": a year of two digits after an apostrophe. Lighter than the apostrophe and the number (1.1 + 1.0).
    Fst twoDigits = ((nonZeroDigit() + digit()) * l.cardinal) | ((Fst::accept("0") + digit()) * spelled);
    out.push_back({"year after an apostrophe", field("name", (Fst::remove("'") | Fst::remove("\u2019")) + twoDigits.optimize()), 1.0f});
    // "3er BMW", "die 68er Bewegung": a number with "er", said as its word with "er" (dreier, achtundsechziger); round
    // tens are decades, read apart.
    Fst withoutOne = germanWithoutOne();
    Fst tens = (nonZeroDigit() + Fst::accept("0")) | (Fst::accept("1") + digit() + digit() + Fst::accept("0")) | (Fst::accept("20") + digit() + Fst::accept("0"));
    Fst withEr = ((nonZeroDigit() + digit().repeat(0, 2)).minus(tens) * l.cardinal * withoutOne) + Fst::accept("er") + Fst::remove("-").ques();
    out.push_back({"number with er", field("name", withEr.optimize()), 0.95f});
    // "Kap. 5.2", "Abschnitt 3.12": after a word of a section two numbers joined by a point are a section, not a date
    // ("5.2." is the fifth of February alone). A last part of three digits is a group of thousands ("Nr. 1.234").
    // Lighter than the word and a date (0.89 + 0.9).
    Fst part = (nonZeroDigit() + digit().repeat(0, 2)) | Fst::accept("0");
    Fst section = germanNameToken(Fst::stringMap(l.dottedNumberLeads)) + gap + cardinal(part) + germanNameToken(Fst::cross(".", "Punkt")) +
                  cardinal((nonZeroDigit() + digit().ques()) | Fst::accept("0")) + germanNameToken(Fst::accept(".")).ques();
    out.push_back({"section of two numbers after its word", section, 1.7f, true});
    // Postal codes, digit by digit: "Hauptstr. 5a, 10115 Berlin" after a house number and a comma, "PLZ 01067", "die
    // Postleitzahl ist 50667".
    Fst code = germanNameToken(digit().repeat(5, 5) * spelled);
    Fst town = germanNameToken((upperLetter() | chars::oneOf("ÄÖÜ")) + (asciiLetter() | chars::oneOf("äöüßÄÖÜ")).plus());
    Fst house = cardinal(nonZeroDigit() + digit().repeat(0, 3)) + germanNameToken(lowerLetter()).ques();
    // After a range of house numbers too: "Hauptstr. 10–12, 80331 München".
    Fst houses = house + (gap + (Fst::remove("-") | Fst::remove("–")) + gap + germanNameToken(Fst::insert("bis")) + house).ques();
    out.push_back({"postal code after a house number",
                   houses + germanNameToken(Fst::accept(",")) + Fst::remove(" ") + code + Fst::remove(" ") + town, 4.0f, true});
    // "80331 München ist die Adresse", "37073 Göttingen": five digits before the name of a town, known by the name or by the
    // ending most town names have, are its postal code (five digits before another noun are a number: "10000 Menschen").
    // Lighter than the number and the name (1.0 + 1.1).
    Fst townLetter = asciiLetter() | chars::oneOf("äöüßÄÖÜ");
    Fst townEndings = Fst::anyOf({"burg", "berg", "dorf", "furt", "hausen", "heim", "ingen", "stadt", "feld", "bach", "hafen", "haven",
                                  "leben", "rode", "stedt", "kirchen", "brück", "brücken", "münster", "hagen", "born", "beck", "weiler"});
    Fst towns = Fst::anyOf({"Berlin", "München", "Köln", "Stuttgart", "Leipzig", "Dortmund", "Bremen", "Dresden", "Hannover",
                            "Bochum", "Wuppertal", "Bonn", "Karlsruhe", "Wiesbaden", "Aachen", "Braunschweig", "Kiel", "Chemnitz",
                            "Halle", "Krefeld", "Mainz", "Rostock", "Kassel", "Potsdam", "Hamm", "Neuss", "Regensburg", "Würzburg",
                            "Fürth", "Ulm", "Heilbronn", "Pforzheim", "Koblenz", "Erlangen", "Jena", "Remscheid", "Trier", "Moers",
                            "Siegen", "Cottbus", "Kaiserslautern", "Gütersloh", "Witten", "Schwerin", "Gera", "Iserlohn", "Zwickau",
                            "Düren", "Ratingen", "Konstanz", "Marl", "Worms", "Velbert", "Minden", "Dessau", "Viersen", "Rheine",
                            "Gladbeck", "Detmold", "Bayreuth", "Landshut", "Lüdenscheid", "Bocholt", "Celle", "Kempten", "Fulda",
                            "Aalen", "Herford", "Kerpen", "Weimar", "Plauen", "Neuwied", "Dormagen", "Passau", "Rosenheim", "Speyer",
                            "Görlitz", "Stralsund", "Greifswald", "Wismar", "Bautzen", "Freising", "Weiden", "Hof", "Coburg", "Emden",
                            "Goslar", "Lingen", "Wetzlar", "Gießen", "Leverkusen", "Osnabrück", "Saarbrücken", "Lübeck", "Mülheim",
                            "Paderborn", "Solingen", "Herne", "Bottrop", "Salzgitter", "Hildesheim", "Neubrandenburg", "Frankfurt"});
    Fst townName = (upperLetter() | chars::oneOf("ÄÖÜ")) + townLetter.plus();
    // A part of the town may follow its name with a hyphen ("Berlin-Mitte"), and "D-" for Germany may lead the code.
    Fst knownTown = germanNameToken((towns | (townName * (townLetter.plus() + townEndings))) + (Fst::accept("-") + townName).ques());
    Fst country = germanNameToken(Fst::cross("D-", "D ").ques() + (digit().repeat(5, 5) * spelled));
    out.push_back({"postal code before a town", country + Fst::remove(" ") + knownTown, 1.95f, true});
    Fst postLead = germanNameToken(Fst::anyOf({"PLZ", "Postleitzahl"})) +
                   ((Fst::remove(" ") + germanNameToken(Fst::anyOf({"ist", "lautet"}))) | (gap + germanNameToken(Fst::accept(":")))).ques();
    out.push_back({"postal code after its word", postLead + Fst::remove(" ") + code, 2.0f, true});
    Fst apart = Fst::insert(" ");
    // Account numbers: "DE89 3704 0044 0532 0130 00", its letters and digits one by one.
    Fst said = upperLetter() | (digit() * spelled);
    Fst four = said + (apart + said).repeat(3, 3);
    Fst checked = upperLetter() + apart + upperLetter() + apart + (digit().repeat(2, 2) * spelled);
    Fst spaced = (Fst::accept(" ") + four).repeat(3, 3) + (Fst::accept(" ") + four).star() + (Fst::accept(" ") + said + (apart + said).repeat(0, 2)).ques();
    Fst iban = checked + (spaced | ((apart + said).repeat(12, 12) + (apart + said).star()));
    out.push_back({"account number", field("name", iban.optimize()), 1.0f});
    // "Rechnung Nr. 2024-0815": a code with a hyphen after the number's word, digit by digit. A group of four digits or more
    // makes it a code ("Nr. 3-5" stays a range of numbers). Lighter than the word and a range (0.89 + 2.85), and than the
    // word and a year with its month (0.89 + 0.9): "Nr. 2024-05" is a code.
    Fst groups = (digits() * spelled) + (Fst::cross("-", " ") + (digits() * spelled)).plus();
    Fst withLongGroup = (digits() + (Fst::accept("-") + digits()).plus()) * (copyText() + digit().repeat(4, 4) + copyText());
    out.push_back({"code after the number's word",
                   germanNameToken(Fst::cross("Nr.", "Nummer")) + gap + germanNameToken((withLongGroup * groups).optimize()), 1.75f, true});
    // "0x80070005": a number in hexadecimal, its digits one by one.
    Fst hexDigit = (digit() * spelled) | chars::oneOf("ABCDEF") | chars::mapEach("abcdef", "ABCDEF");
    out.push_back({"hexadecimal number", field("name", Fst::cross("0x", "null x ") + hexDigit + (apart + hexDigit).repeat(0, 15)), 1.0f});
    // "01805 / 12 34 56", "089 / 1234 5678": an area code and a slash, digit by digit, the slash not said; then groups of two
    // digits as numbers (zwölf vierunddreißig), longer ones digit by digit.
    Fst pairOfDigits = ((nonZeroDigit() + digit()) * l.cardinal) | ((Fst::accept("0") + digit()) * spelled);
    Fst phoneGroup = pairOfDigits | (digit().repeat(3, 8) * spelled);
    out.push_back({"area code before a slash",
                   field("name", ((Fst::accept("0") + digit().repeat(2, 4)) * spelled) + Fst::cross(" / ", " ") + phoneGroup + (Fst::accept(" ") + phoneGroup).star()),
                   1.5f});
    // Runs of ten digits or more are codes, said digit by digit ("12345678901"), unless round ("3000000000").
    Fst longRun = (nonZeroDigit() + digit().repeat(9, 14)).minus(copyText() + Fst::accept("000"));
    out.push_back({"long run of digits", field("name", longRun * spelled), 1.29f});
    // Days of the week side by side: "Di, Do 9-12 Uhr", "Sa/So", "Mi und Do" (Dienstag, Donnerstag; Samstag und Sonntag).
    Pairs weekdayForms;
    for (const auto& [written, name] : l.weekdays) weekdayForms.insert(weekdayForms.end(), {{written, name}, {written.substr(0, written.size() - 1), name}});
    Fst weekday = germanNameToken(Fst::stringMap(weekdayForms));
    Fst besides = (germanNameToken(Fst::accept(",")) + Fst::remove(" ")) | (Fst::remove(" ") + germanNameToken(Fst::accept("und")) + Fst::remove(" ")) |
                  (gap + Fst::remove("/") + gap + germanNameToken(Fst::insert("und")));
    // Lighter than the two days as words (1.1 + 1.1 + 1.1).
    out.push_back({"days of the week side by side", weekday + (besides + weekday).plus(), 3.0f, true});
    // "Az. 5 U 12/23": a file number, its number and year after a slash said with "Strich" (zwölf Strich dreiundzwanzig).
    Fst fileLead = germanNameToken(Fst::cross("Az.", "Aktenzeichen") | Fst::accept("Aktenzeichen")) + (gap + germanNameToken(Fst::accept(":"))).ques();
    Fst registerLetters = germanNameToken(upperLetter() + lowerLetter().repeat(0, 2) + upperLetter().ques());
    out.push_back({"file number",
                   fileLead + Fst::remove(" ") + cardinal(nonZeroDigit() + digit().repeat(0, 2)) + Fst::remove(" ") + registerLetters + Fst::remove(" ") +
                       cardinal(nonZeroDigit() + digit().repeat(0, 5)) + strich + cardinal(digit().repeat(2, 2)),
                   3.5f, true});
    // "2 EL Öl": the spoons of recipes after a number other than one, which the words before a noun read ("1 EL", "mit 1 TL").
    Fst notOne = written * written.outputSide().minus(Fst::accept("1"));
    out.push_back({"spoons after a number",
                   cardinal(notOne.optimize()) + Fst::remove(" ") + germanNameToken(Fst::stringMap({{"EL", "Esslöffel"}, {"TL", "Teelöffel"}})), 1.9f, true});
    // "C:\Programme\App": a path of Windows, its signs said.
    Fst pathWord = ((asciiLetter() | chars::oneOf("äöüßÄÖÜ")).plus() | (digits() * spelled)) + (Fst::insert(" ") + (digits() * spelled)).ques();
    Fst segment = pathWord + ((Fst::cross("_", " Unterstrich ") | Fst::cross(".", " Punkt ") | Fst::accept("-")) + pathWord).star();
    out.push_back({"path of Windows", field("name", upperLetter() + Fst::cross(":\\", " Doppelpunkt Backslash ") + segment +
                                                        (Fst::cross("\\", " Backslash ") + segment).star() + Fst::cross("\\", " Backslash").ques()),
                   1.0f});
    // "Gr. 38", "Gl. 3", "App. 12": a size, a platform and an apartment before their number ("Gr. Burgstraße" is the Große
    // Burgstraße, "App." at the end of a file's name its ending). Lighter than the abbreviation as a word and the number (1.1 +
    // 1.0).
    Fst beforeNumber = Fst::stringMap({{"Gr.", "Größe"}, {"Gl.", "Gleis"}, {"App.", "Apartment"}});
    out.push_back({"abbreviation before a number", germanNameToken(beforeNumber) + gap + cardinal(written), 2.0f, true});
    // "Gr. S bis XXL": a size in letters. Lighter than the abbreviation and the letters as words (1.1 + 1.1).
    out.push_back({"size in letters", germanNameToken(Fst::cross("Gr.", "Größe")) + Fst::remove(" ") +
                                          germanNameToken(Fst::anyOf({"XXS", "XS", "S", "M", "L", "XL", "XXL", "XXXL", "3XL", "4XL"})),
                   2.0f, true});
    // "Flug LH 1234": a flight's number after its airline's code is a number, no year (while "EM 1996" is one). Lighter than the
    // word, the code and a year (1.1 + 1.1 + 0.99).
    Fst airline = (upperLetter() + (upperLetter() | digit())) | (digit() + upperLetter());
    out.push_back({"flight number", germanNameToken(Fst::anyOf({"Flug", "Flugnummer", "Flight"})) + Fst::remove(" ") + germanNameToken(airline) +
                                        Fst::remove(" ") + cardinal(nonZeroDigit() + digit().repeat(0, 3)),
                   3.1f, true});
    // "2 x täglich", "3 x pro Woche": so many times (zweimal); "5 x 5 m" stays a product. Lighter than the number, the letter
    // and the word (1.0 + 1.1 + 1.1).
    Pairs timesWithSpace;
    for (int n = 1; n < 100; ++n) {
        for (const char* sign : {" x", " ×", " mal"}) timesWithSpace.emplace_back(std::to_string(n) + sign, germanChunk(n, false) + "mal");
    }
    Fst often = Fst::anyOf({"täglich", "tägl.", "wöchentlich", "monatlich", "jährlich", "pro", "je", "am", "im", "in", "die", "hintereinander"});
    out.push_back({"so many times", germanNameToken(Fst::stringMap(timesWithSpace)) + Fst::remove(" ") + germanNameToken(often), 2.1f, true});
    // "pro Std.", "je kg": a unit after "pro" or "je", as for one (pro Stunde); a letter that is also a name ("pro A") stays.
    // Lighter than the two words (1.1 + 1.1).
    Pairs perUnit;
    for (const auto& [key, said] : l.units) {
        if (key.find('/') == std::string::npos && key != "%" && key != "‰" && key != "°" && key != "A" && key != "V" && key != "W") {
            perUnit.emplace_back(key, said.one);
        }
    }
    out.push_back({"unit after pro", germanNameToken(Fst::anyOf({"pro", "je"})) + Fst::remove(" ") + germanNameToken(Fst::stringMap(perUnit)),
                   2.0f, true});
    // "Fr. 10–18 Uhr": before hours from one time to another "Fr." is Friday (before an amount alone it is the franc, before
    // a name Frau). Lighter than the francs, the dash and the time (0.9 + 1.1 + 0.91).
    out.push_back({"Friday before its hours", germanNameToken(Fst::cross("Fr.", "Freitag")) + Fst::remove(" ") + europeanTimeOrRangeOfTimes(l, "bis"),
                   2.8f, true});
    // "1,859 €", "1,5 €": an amount with one digit or more than two after the comma, a decimal before the currency's name.
    Fst sign;
    for (const auto& [signWritten, words] : l.currencies) sign = sign | Fst::cross(signWritten, words.first.many);
    Fst decimal = germanTokenOf(block("decimal", field("integer_part", written) + Fst::remove(",") + field("fractional_part", digit() | digit().repeat(3, 4))));
    out.push_back({"amount with a decimal", decimal + gap + germanNameToken(sign.optimize()), 1.9f, true});
    return out;
}

std::vector<Fst> germanReaders(const EuropeanLanguage& l) {
    Fst withoutOne = germanWithoutOne();
    Fst stem = germanOrdinalDigits() * l.cardinal * withoutOne * germanOrdinalize();
    Fst ending = Fst::anyOf({"e", "er", "en", "es", "em"});
    Fst feature = ((Fst::remove("f") | Fst::remove("o")).ques() + ending).optimize();
    Fst ordinal = readBlock("ordinal", readField("integer", stem) + readField("morphosyntactic_features", feature) + readPreserveOrder());
    Fst decade = readBlock("ordinal", readField("decade", Fst::stringMap(germanDecades())) + readPreserveOrder());
    Fst digitsOfCardinal = l.cardinal.inputSide().optimize();
    Fst part = (digitsOfCardinal.minus(Fst::anyOf({"1", "2"})) * l.cardinal * withoutOne * germanOrdinalize()) + Fst::insert("el");
    Fst wholeBeforeHalf = l.cardinal * ((copyText() + Fst::cross("eins", "ein")) | copyText().minus(copyText() + Fst::accept("eins")));
    FractionWords fractions;
    fractions.numerator = Fst::cross("1", "ein") | (digitsOfCardinal.minus(Fst::accept("1")) * l.cardinal);
    fractions.partOne = Fst::cross("2", "halb") | part;
    fractions.partMany = Fst::cross("2", "halbe") | part;
    fractions.whole = l.cardinal;
    fractions.wholeJoin = " und ";
    fractions.wholeBeforeHalf = wholeBeforeHalf.optimize();
    fractions.half = "einhalb";
    ElectronicWords e = germanElectronicWords(l);
    Fst fractionDigits = spellDigits(l.digitWords, " ");
    Fst notOne = digitsOfCardinal.minus(Fst::accept("1")) * l.cardinal;
    Fst scale = (readField("integer_part", Fst::cross("1", "eine")) + Fst::insert(" ") +
                 readField("quantity", Fst::cross("million", "Million") | Fst::cross("milliarde", "Milliarde"))) |
                ((readField("integer_part", notOne) | (readField("integer_part", l.cardinal) + Fst::insert(" Komma ") +
                                                       readField("fractional_part", fractionDigits))) +
                 Fst::insert(" ") + readField("quantity", Fst::cross("million", "Millionen") | Fst::cross("milliarde", "Milliarden")));
    Fst scaled = readBlock("money", scale + Fst::insert(" ") + readField("currency_maj") + readPreserveOrder()) |
                 readBlock("decimal", scale + readPreserveOrder());
    Fst dativeOne = readBlock("cardinal", readField("integer", Fst::cross("1", "")) +
                                              ((readField("morphosyntactic_features", Fst::cross("dative feminine", "einer"))) |
                                               (readField("morphosyntactic_features", Fst::cross("dative other", "einem")))) +
                                              readPreserveOrder());
    // A year and its month written year first ("2023-03"), said month first: its fields come in every order.
    Fst monthAndYear = readBlock("date", readField("month") + Fst::insert(" ") + readField("year"));
    return {ordinal, decade, scaled, dativeOne, europeanFractionReader(fractions), europeanElectronicReader(e),
            europeanTelephoneReader({"plus", spellDigits(l.digitWords, " ")}), monthAndYear};
}

}  // namespace

LanguageGrammars buildGerman() {
    EuropeanLanguage l;
    l.cardinal = germanNumber();
    // Up to nine digits together, or groups of three after dots, spaces (1 234 567, as standards write long
    // numbers) or, as in Switzerland, apostrophes (1'234'567).
    // Also grouped by commas, as English writes long numbers (7,215,000).
    l.writtenNumbers = europeanGroupedDigits(3 * kPlainGroups, 5, {".", " ", "\u00A0", "\u202F", "'", "\u2019"}) | europeanCommaGroupedDigits();
    l.cardinalBeforeNoun = l.cardinal;
    l.oneBeforeNoun = "ein";
    l.thousandsSeparator = ".";
    l.digitWords = {"null", "eins", "zwei", "drei", "vier", "fünf", "sechs", "sieben", "acht", "neun"};
    l.minus = "minus";
    l.plus = "plus";
    l.typographicMinus = true;
    l.plusMinus = "plus minus";
    // "3.14", as English and programs write it, is said with "Punkt".
    l.pointWord = "Punkt";
    l.secondWords = {"eine Sekunde", "Sekunden"};
    l.secondsJoin = " und ";
    l.decimalWord = "Komma";
    l.months = {"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober",
                "November", "Dezember"};
    l.dayWords = [](int d) { return germanOrdinal(d); };
    // After a preposition with the article (am, vom, zum) the day is dative, after "der" it follows the
    // article: "am dritten Oktober", "der dritte Oktober".
    // After "ab" and "seit" without an article it is dative with the strong ending ("ab erstem Januar"), after
    // "bis" accusative ("bis dritten Mai").
    l.dayCases = {{{"am", "Am", "vom", "Vom", "zum", "Zum", "im", "Im", "beim", "Beim", "dem", "den", "Den"},
                   [](int d) { return germanOrdinalStem(d) + "en"; }},
                  {{"der", "Der"}, [](int d) { return germanOrdinalStem(d) + "e"; }},
                  {{"ab", "Ab", "seit", "Seit"}, [](int d) { return germanOrdinalStem(d) + "em"; }, false},
                  {{"bis", "Bis", "spätestens", "Spätestens"}, [](int d) { return germanOrdinalStem(d) + "en"; }, false}};
    l.weekdays = {{"Mo.", "Montag"},  {"Di.", "Dienstag"}, {"Mi.", "Mittwoch"}, {"Do.", "Donnerstag"},
                  {"Fr.", "Freitag"}, {"Sa.", "Samstag"},  {"So.", "Sonntag"}};
    l.dayRangeJoins = {{"bis", "bis"}, {"–", "bis"}, {"-", "bis"}, {"und", "und"}, {"/", "und"}};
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
    // "14:30 h" is a time; "14 h" alone stays fourteen hours.
    l.clockWordsAfterMinutes = {"h"};
    l.hour24 = true;
    l.timeZones = true;
    l.dotTimesWithClockWord = true;
    // "um 13.45": after these words hours and minutes with a point are a time.
    l.dotTimeLeads = {"um", "Um", "gegen", "Gegen", "ab", "Ab", "bis"};
    l.monthWithYear = true;
    l.dayMonthWithDots = true;
    // "Heute ist der 3.10." keeps its full stop.
    l.dayMonthStop = true;
    l.dayAlone = true;
    l.post = europeanStopAtEnd();
    l.moreDateForms = true;
    l.shortYearDates = true;
    l.zeroMonthShortYears = true;
    l.colonsAndLetterRuns = true;
    // "Version 1.2.3", "§ 3.1.2": eins Punkt zwei Punkt drei.
    l.dottedNumbers = true;
    // "Firmware 10.4.12" is no date and "Abschnitt 2.3.1.4" no address: zehn Punkt vier Punkt zwölf.
    for (const char* w : {"Version", "Firmware", "Update", "Release", "Build", "Patch", "Software", "Softwareversion",
                          "Kernel", "Android", "iOS", "v", "V", "Abschnitt", "Kapitel", "Absatz", "Ziffer", "Nummer",
                          "Paragraf", "Paragraph", "Artikel", "Anhang", "Tabelle", "Abbildung", "Punkt", "Randnummer", "USB", "HDMI",
                          "Bluetooth", "PCIe", "WLAN", "Wi-Fi", "DisplayPort", "Thunderbolt"}) {
        l.dottedNumberLeads.emplace_back(w, w);
    }
    l.dottedNumberLeads.insert(l.dottedNumberLeads.end(), {{"§", "Paragraf"}, {"Nr.", "Nummer"}, {"Art.", "Artikel"}, {"Abs.", "Absatz"},
                                                           {"Kap.", "Kapitel"}, {"Abb.", "Abbildung"}, {"Tab.", "Tabelle"}});
    // "-20 €", "Kontostand: -150,00 €": minus zwanzig Euro.
    l.negativeAmounts = true;
    // "ISBN 978-3-16-148410-0": its digits one by one.
    // Order, customer and parcel numbers too ("Bestellnummer: 2023-12345").
    l.codeLeads = {"ISBN", "ISBN-10", "ISBN-13", "ISSN", "EAN", "GTIN", "Bestellnummer", "Auftragsnummer", "Kundennummer",
                   "Rechnungsnummer", "Sendungsnummer", "Vorgangsnummer", "Referenznummer", "Artikelnummer"};
    // "Das Spiel endete 3:1", "Maßstab 1:100": drei zu eins.
    l.ratioWord = "zu";
    // "15 €/Monat": fünfzehn Euro pro Monat.
    l.perWord = true;
    l.perRangeWord = "bis";
    // "3 + 4 = 7": drei plus vier gleich sieben, "5 x 5 m": fünf mal fünf Meter, "~50": circa fünfzig.
    l.signsBetweenNumbers = {{"+", "plus"},        {"=", "gleich"},         {"x", "mal"},          {"×", "mal"},
                             {"÷", "geteilt durch"}, {"<", "kleiner als"},  {">", "größer als"},   {"≤", "kleiner gleich"},
                             {"≥", "größer gleich"}, {"≈", "ungefähr"},     {"≠", "ungleich"},     {"^", "hoch"}};
    l.signsBeforeNumbers = {{"~", "circa"},       {"≈", "ungefähr"},           {"<", "kleiner als"}, {">", "größer als"},
                            {"≤", "kleiner gleich"}, {"≥", "größer gleich"}};
    // "36 : 6 = 6", "7² = 49": in an equation the colon divides, and powers are said ("a² + b² = c²").
    l.equationSigns = {{"-", "minus"}, {"\u2212", "minus"}, {"–", "minus"}, {":", "geteilt durch"}, {"*", "mal"}, {"·", "mal"}};
    l.powers = europeanSuperscriptPowers([](int n) {
        int value = n < 0 ? -n : n;
        return std::string(n < 0 ? "hoch minus " : "hoch ") + (value == 0 ? std::string("null") : germanChunk(value, true));
    });
    l.widerRanges = true;
    // With the Austrian names of January and February (Jänner, Feber), said as written.
    l.monthAbbreviations = {{"Jan.", "Januar"},    {"Feb.", "Februar"},    {"Febr.", "Februar"},  {"Mär.", "März"},
                            {"Mrz.", "März"},      {"Apr.", "April"},      {"Jun.", "Juni"},      {"Jul.", "Juli"},
                            {"Aug.", "August"},    {"Sep.", "September"},  {"Sept.", "September"}, {"Okt.", "Oktober"},
                            {"Nov.", "November"},  {"Dez.", "Dezember"},   {"Jänner", "Jänner"},  {"Jän.", "Jänner"},
                            {"Feber", "Feber"}};
    // Months written in lower case ("17. märz 2021", "3. okt. 2020") or in capitals with their umlaut ("MÄRZ") are the
    // months too, said with their capital.
    {
        auto recased = [](std::string s, bool upper) {
            for (char& c : s) {
                if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
            // Ä and ä are C3 84 and C3 A4.
            for (size_t i = 0; i + 1 < s.size(); ++i) {
                if (s[i] == '\xC3' && s[i + 1] == (upper ? '\xA4' : '\x84')) s[i + 1] = upper ? '\x84' : '\xA4';
            }
            return s;
        };
        Pairs written = l.monthAbbreviations;
        for (const std::string& month : l.months) written.emplace_back(month, month);
        for (const auto& [form, said] : written) {
            for (bool upper : {false, true}) {
                std::string other = recased(form, upper);
                // Capitals without an umlaut are read already.
                if (upper && other.find("\xC3\x84") == std::string::npos) continue;
                if (other != form) l.monthAbbreviations.emplace_back(other, said);
            }
        }
    }
    l.currencies = {{"€", {{"Euro", "Euro"}, {"Cent", "Cent"}}},
                    {"EUR", {{"Euro", "Euro"}, {"Cent", "Cent"}}},
                    {"$", {{"Dollar", "Dollar"}, {"Cent", "Cent"}}},
                    {"USD", {{"Dollar", "Dollar"}, {"Cent", "Cent"}}},
                    {"US$", {{"US-Dollar", "US-Dollar"}, {"Cent", "Cent"}}},
                    {"£", {{"Pfund", "Pfund"}, {"Penny", "Pence"}}},
                    {"¥", {{"Yen", "Yen"}, {"Sen", "Sen"}}},
                    {"CHF", {{"Franken", "Franken"}, {"Rappen", "Rappen"}}},
                    // The francs as Switzerland writes them ("Fr. 15.50", "15 Fr."), and more codes.
                    {"Fr.", {{"Franken", "Franken"}, {"Rappen", "Rappen"}}},
                    {"SFr.", {{"Franken", "Franken"}, {"Rappen", "Rappen"}}},
                    {"sFr.", {{"Franken", "Franken"}, {"Rappen", "Rappen"}}},
                    {"GBP", {{"Pfund", "Pfund"}, {"Penny", "Pence"}}},
                    {"JPY", {{"Yen", "Yen"}, {"Sen", "Sen"}}},
                    {"CNY", {{"Yuan", "Yuan"}, {"Fen", "Fen"}}},
                    // The currencies of the neighbours to the east and north, and more signs.
                    {"zł", {{"Złoty", "Złoty"}, {"Grosz", "Groszy"}}},
                    {"PLN", {{"Złoty", "Złoty"}, {"Grosz", "Groszy"}}},
                    {"Kč", {{"tschechische Krone", "tschechische Kronen", "feminine"}, {"Heller", "Heller"}}},
                    {"CZK", {{"tschechische Krone", "tschechische Kronen", "feminine"}, {"Heller", "Heller"}}},
                    {"Ft", {{"Forint", "Forint"}, {"Fillér", "Fillér"}}},
                    {"HUF", {{"Forint", "Forint"}, {"Fillér", "Fillér"}}},
                    {"kr", {{"Krone", "Kronen", "feminine"}, {"Öre", "Öre"}}},
                    {"SEK", {{"schwedische Krone", "schwedische Kronen", "feminine"}, {"Öre", "Öre"}}},
                    {"NOK", {{"norwegische Krone", "norwegische Kronen", "feminine"}, {"Øre", "Øre"}}},
                    {"DKK", {{"dänische Krone", "dänische Kronen", "feminine"}, {"Øre", "Øre"}}},
                    {"₽", {{"Rubel", "Rubel"}, {"Kopeke", "Kopeken", "feminine"}}},
                    {"RUB", {{"Rubel", "Rubel"}, {"Kopeke", "Kopeken", "feminine"}}},
                    {"₺", {{"türkische Lira", "türkische Lira", "feminine"}, {"Kuruş", "Kuruş"}}},
                    {"TRY", {{"türkische Lira", "türkische Lira", "feminine"}, {"Kuruş", "Kuruş"}}},
                    {"₹", {{"indische Rupie", "indische Rupien", "feminine"}, {"Paisa", "Paise"}}},
                    {"INR", {{"indische Rupie", "indische Rupien", "feminine"}, {"Paisa", "Paise"}}}};
    // Codes are also written in lower case ("15 eur", "usd 20").
    for (const char* code : {"EUR", "USD", "CHF", "GBP", "JPY"}) {
        for (const auto& [sign, words] : std::vector<std::pair<std::string, std::pair<Said, Said>>>(l.currencies)) {
            if (sign != code) continue;
            std::string lower = sign;
            for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
            l.currencies.emplace_back(lower, words);
        }
    }
    // "3.99 €", "um 2.50 Euro": cents after a point, and the currency written as a word after cents.
    l.pointCents = true;
    l.currencyWords = {{"Euro", "€"}, {"Dollar", "$"}, {"Franken", "CHF"}, {"Pfund", "£"}, {"Yen", "¥"}};
    l.per = "pro";
    l.minorJoin = " und ";
    // Units that are feminine nouns take "eine": "1 h" is "eine Stunde".
    const std::string f = "feminine";
    l.units = {{"km", {"Kilometer", "Kilometer"}},     {"m", {"Meter", "Meter"}},
               {"cm", {"Zentimeter", "Zentimeter"}},   {"mm", {"Millimeter", "Millimeter"}},
               {"µm", {"Mikrometer", "Mikrometer"}},   {"nm", {"Nanometer", "Nanometer"}},
               {"kg", {"Kilogramm", "Kilogramm"}},     {"g", {"Gramm", "Gramm"}},
               {"mg", {"Milligramm", "Milligramm"}},   {"t", {"Tonne", "Tonnen", f}},
               {"l", {"Liter", "Liter"}},             {"ml", {"Milliliter", "Milliliter"}},
               {"cl", {"Zentiliter", "Zentiliter"}},   {"dl", {"Deziliter", "Deziliter"}},
               {"hl", {"Hektoliter", "Hektoliter"}},   {"%", {"Prozent", "Prozent"}},
               {"‰", {"Promille", "Promille"}},        {"°C", {"Grad Celsius", "Grad Celsius"}},
               {"°F", {"Grad Fahrenheit", "Grad Fahrenheit"}}, {"°", {"Grad", "Grad"}},
               {"km/h", {"Kilometer pro Stunde", "Kilometer pro Stunde"}},
               {"m/s", {"Meter pro Sekunde", "Meter pro Sekunde"}},
               {"h", {"Stunde", "Stunden", f}},        {"Std.", {"Stunde", "Stunden", f}},
               {"min", {"Minute", "Minuten", f}},      {"Min.", {"Minute", "Minuten", f}},
               {"s", {"Sekunde", "Sekunden", f}},      {"Sek.", {"Sekunde", "Sekunden", f}},
               {"ms", {"Millisekunde", "Millisekunden", f}},
               {"m²", {"Quadratmeter", "Quadratmeter"}}, {"qm", {"Quadratmeter", "Quadratmeter"}},
               {"km²", {"Quadratkilometer", "Quadratkilometer"}}, {"cm²", {"Quadratzentimeter", "Quadratzentimeter"}},
               {"m³", {"Kubikmeter", "Kubikmeter"}},   {"ha", {"Hektar", "Hektar"}},
               {"W", {"Watt", "Watt"}},               {"kW", {"Kilowatt", "Kilowatt"}},
               {"MW", {"Megawatt", "Megawatt"}},       {"kWh", {"Kilowattstunde", "Kilowattstunden", f}},
               {"V", {"Volt", "Volt"}},               {"Hz", {"Hertz", "Hertz"}},
               {"kHz", {"Kilohertz", "Kilohertz"}},    {"MHz", {"Megahertz", "Megahertz"}},
               {"GHz", {"Gigahertz", "Gigahertz"}},    {"KB", {"Kilobyte", "Kilobyte"}},
               {"MB", {"Megabyte", "Megabyte"}},       {"GB", {"Gigabyte", "Gigabyte"}},
               {"TB", {"Terabyte", "Terabyte"}},       {"kcal", {"Kilokalorie", "Kilokalorien", f}},
               {"dB", {"Dezibel", "Dezibel"}},         {"PS", {"PS", "PS"}},
               {"mph", {"Meile pro Stunde", "Meilen pro Stunde", f}},
               {"mAh", {"Milliamperestunde", "Milliamperestunden", f}}, {"Ah", {"Amperestunde", "Amperestunden", f}},
               {"A", {"Ampere", "Ampere"}},            {"mA", {"Milliampere", "Milliampere"}},
               {"kV", {"Kilovolt", "Kilovolt"}},       {"mV", {"Millivolt", "Millivolt"}},
               {"hPa", {"Hektopascal", "Hektopascal"}}, {"Pa", {"Pascal", "Pascal"}},
               {"bar", {"Bar", "Bar"}},                {"Nm", {"Newtonmeter", "Newtonmeter"}},
               {"kJ", {"Kilojoule", "Kilojoule"}},     {"µg", {"Mikrogramm", "Mikrogramm"}},
               {"Mbit/s", {"Megabit pro Sekunde", "Megabit pro Sekunde"}}, {"MBit/s", {"Megabit pro Sekunde", "Megabit pro Sekunde"}},
               {"U/min", {"Umdrehung pro Minute", "Umdrehungen pro Minute", f}},
               // Units of other systems and as they are also written: "5 ft", "12″" (a screen's inches), "º" and a space before
               // the scale's letter for the degree ("5 º C"), "Wo." for weeks, and Cent and Rappen after their amount.
               {"mm²", {"Quadratmillimeter", "Quadratmillimeter"}}, {"ft", {"Fuß", "Fuß"}},
               {"mi", {"Meile", "Meilen", f}},        {"oz", {"Unze", "Unzen", f}},
               {"lb", {"Pfund", "Pfund"}},             {"lbs", {"Pfund", "Pfund"}},
               {"gal", {"Gallone", "Gallonen", f}},    {"µs", {"Mikrosekunde", "Mikrosekunden", f}},
               {"ns", {"Nanosekunde", "Nanosekunden", f}}, {"″", {"Zoll", "Zoll"}},
               {"º", {"Grad", "Grad"}},                {"ºC", {"Grad Celsius", "Grad Celsius"}},
               {"° C", {"Grad Celsius", "Grad Celsius"}}, {"º C", {"Grad Celsius", "Grad Celsius"}},
               {"° F", {"Grad Fahrenheit", "Grad Fahrenheit"}}, {"Wo.", {"Woche", "Wochen", f}},
               {"ct", {"Cent", "Cent"}},               {"Ct.", {"Cent", "Cent"}},
               {"Rp.", {"Rappen", "Rappen"}},
               // Data rates, solar power, years, points of a table, pieces and the measures of recipes.
               {"Gbit/s", {"Gigabit pro Sekunde", "Gigabit pro Sekunde"}}, {"GBit/s", {"Gigabit pro Sekunde", "Gigabit pro Sekunde"}},
               {"kbit/s", {"Kilobit pro Sekunde", "Kilobit pro Sekunde"}}, {"kBit/s", {"Kilobit pro Sekunde", "Kilobit pro Sekunde"}},
               {"kWp", {"Kilowatt Peak", "Kilowatt Peak"}}, {"J.", {"Jahr", "Jahre"}},
               {"Pkt.", {"Punkt", "Punkte"}},          {"Stk.", {"Stück", "Stück"}},
               {"Msp.", {"Messerspitze", "Messerspitzen", f}}, {"Pck.", {"Päckchen", "Päckchen"}},
               // Bottles, tins, bags and packets of a shop, and months of a contract.
               {"Fl.", {"Flasche", "Flaschen", f}},   {"Ds.", {"Dose", "Dosen", f}},
               {"Btl.", {"Beutel", "Beutel"}},         {"Pkg.", {"Packung", "Packungen", f}},
               {"Stck.", {"Stück", "Stück"}},          {"Mon.", {"Monat", "Monate"}},
               {"Zi.", {"Zimmer", "Zimmer"}},
               // Pictures, volumes and accelerations.
               {"MP", {"Megapixel", "Megapixel"}},     {"Mpx", {"Megapixel", "Megapixel"}},
               {"cm³", {"Kubikzentimeter", "Kubikzentimeter"}}, {"s²", {"Quadratsekunde", "Quadratsekunden", f}}};
    for (TokenClass& c : germanClasses(l, nouns)) l.extraClasses.push_back(std::move(c));
    // "1990-2000" is a range of years, "10-20" of numbers.
    l.extraClasses.push_back(europeanRangeClass(l, "bis", Fst::accept("1") + chars::oneOf("123456789") + digit().repeat(2, 2)));
    // "Mo.-Fr.", "Mo-Fr", "Mo. bis Fr.": Montag bis Freitag. "Mo-Fr" is lighter so than the one word it also is.
    Pairs weekdays;
    for (const auto& [written, said] : l.weekdays) weekdays.insert(weekdays.end(), {{written, said}, {written.substr(0, written.size() - 1), said}});
    Fst weekday = germanNameToken(Fst::stringMap(weekdays));
    Fst to = (Fst::remove(" ").ques() + (Fst::remove("-") | Fst::remove("–")) + Fst::remove(" ").ques()) | Fst::remove(" bis ");
    l.extraClasses.push_back({"range of weekdays", weekday + to + germanNameToken(Fst::insert("bis")) + weekday, 1.0f, true});
    // "2x pro Woche", "3× täglich": zweimal, dreimal (it was "zwei x"). Lighter than the number and the letter.
    Pairs times;
    for (int n = 1; n < 100; ++n) {
        for (const char* sign : {"x", "×", "-mal", "mal"}) times.emplace_back(std::to_string(n) + sign, germanChunk(n, false) + "mal");
    }
    l.extraClasses.push_back({"times", field("name", Fst::stringMap(times)), 1.0f});
    // "8.00-16.00 Uhr", "9.30 bis 12.00 Uhr": acht Uhr bis sechzehn Uhr.
    l.extraClasses.push_back(europeanDottedTimeRangeClass(l, "bis", {"bis"}));
    for (TokenClass& c : germanNumbersInContext(l)) l.extraClasses.push_back(std::move(c));
    // "3456789012 Euro": an amount of ten digits or more before its currency, unit or noun is a number. A word in capitals
    // after such a run is a name ("Sendung 123456789012 DHL"), no noun that counts.
    Fst capitals = (upperLetter() | chars::oneOf("ÄÖÜ")).plus();
    std::vector<NounGender> counted;
    for (const NounGender& g : l.nounGenders) counted.push_back({g.feature, (anyByte().star().minus(capitals) * g.nouns).optimize(), g.number});
    for (TokenClass& c : europeanLongAmountClasses(l, counted)) l.extraClasses.push_back(std::move(c));
    // "1 kg = 1,49 €", "Strg + C", "H₂O", "4711-0815".
    l.extraClasses.push_back(europeanAmountsWithASignClass(l));
    l.extraClasses.push_back(europeanKeyCombinationClass("plus", {{"Strg", "Strg"}, {"Entf", "Entf"}, {"Einfg", "Einfg"}, {"Umschalt", "Umschalt"},
                                                                 {"Pos1", "Pos eins"}, {"Druck", "Druck"}}));
    l.extraClasses.push_back({"formula", europeanFormulaClass(l.digitWords, l.kinds), 1.0f});
    l.extraClasses.push_back(europeanCodeWithAZeroClass(l.digitWords));
    // "10⁶", "1,5 × 10⁶": zehn hoch sechs.
    for (TokenClass& c : europeanPowerClasses(l)) l.extraClasses.push_back(std::move(c));
    // The rents of a flat's ad before their amount ("KM 950 €", "WM: 1.150 €"), and the first registration of a car before its
    // month ("EZ 05/2018"; alone "EZ" is a single room, "WM" a world cup).
    l.extraClasses.push_back(europeanWordsBeforeMoneyClass(l, {{"KM", "Kaltmiete"}, {"WM", "Warmmiete"}}, {"€", "EUR"}));
    l.extraClasses.push_back(europeanWordsBeforeMonthAndYearClass(l, {{"EZ", "Erstzulassung"}}));
    l.extraReaders = germanReaders(l);
    return buildEuropean(l);
}

}  // namespace tp::grammar
