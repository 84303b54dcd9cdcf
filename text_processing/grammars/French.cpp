// French: numbers with hyphens between tens and units ("vingt-deux"), "et un" and "et onze", "quatre-vingts"
// and "deux cents" with their plural only at the end of a number, "mille" without "un".
#include <cstring>
#include <string>
#include <vector>

#include "Common.hpp"
#include "European.hpp"
#include "Languages.hpp"

namespace tp::grammar {

namespace {

const char* const kFrenchLow[] = {"zéro",     "un",     "deux",     "trois",    "quatre",   "cinq",     "six",
                            "sept",     "huit",   "neuf",     "dix",      "onze",     "douze",    "treize",
                            "quatorze", "quinze", "seize",    "dix-sept", "dix-huit", "dix-neuf"};
const char* const kFrenchTens[] = {"", "", "vingt", "trente", "quarante", "cinquante", "soixante"};

// Below a hundred; `final` writes the plural of "quatre-vingts" at the end of a number, and `feminine` the
// "une" of a number before a feminine noun (vingt et une voitures).
std::string frenchBelow100(int n, bool final, bool feminine = false) {
    std::string w;
    if (n < 20) {
        w = kFrenchLow[n];
    } else if (n < 70) {
        int u = n % 10;
        std::string t = kFrenchTens[n / 10];
        w = u == 0 ? t : u == 1 ? t + " et un" : t + "-" + kFrenchLow[u];
    } else if (n < 80) {
        w = n == 71 ? "soixante et onze" : std::string("soixante-") + kFrenchLow[n - 60];
    } else if (n == 80) {
        w = final ? "quatre-vingts" : "quatre-vingt";
    } else {
        w = std::string("quatre-vingt-") + kFrenchLow[n - 80];
    }
    bool endsInOne = w == "un" || w.ends_with(" un") || w.ends_with("-un");
    return feminine && endsInOne ? w + "e" : w;
}

Chunk frenchChunkOf(bool final, bool feminine = false) {
    Chunk c;
    c.hundreds = [final](int h, bool restZero) {
        if (h == 1) return std::string("cent");
        return std::string(kFrenchLow[h]) + (restZero && final ? " cents" : " cent");
    };
    c.rest = [final, feminine](int r) { return frenchBelow100(r, final, feminine); };
    return c;
}

NumberSpec frenchSpec(bool feminine = false) {
    NumberSpec s;
    s.widths = {3, 3, 3, 3};
    s.group = [feminine](int p, bool leading) {
        if (p == 0) return chunk(frenchChunkOf(true, feminine), leading);
        if (p == 1) {
            std::string one = leading ? "1" : "001";
            return Fst::cross(one, "mille") |
                   ((digit().plus().minus(Fst::accept(one))) * chunk(frenchChunkOf(false), leading) + Fst::insert(" mille"));
        }
        return withScale(chunk(frenchChunkOf(true), leading), leading, 3, p == 2 ? "un million" : "un milliard",
                         p == 2 ? "millions" : "milliards");
    };
    return s;
}

std::string frenchWords(int n) {
    if (n < 100) return frenchBelow100(n, true);
    std::string out = n / 100 == 1 ? "cent" : std::string(kFrenchLow[n / 100]) + (n % 100 ? " cent" : " cents");
    return n % 100 ? out + " " + frenchBelow100(n % 100, true) : out;
}

std::string frenchOrdinal(int n) {
    if (n == 1) return "premier";
    std::string w = frenchWords(n);
    if (w.size() >= 4 && w.compare(w.size() - 4, 4, "cinq") == 0) return w + "uième";
    if (w.size() >= 4 && w.compare(w.size() - 4, 4, "neuf") == 0) return w.substr(0, w.size() - 1) + "vième";
    if (!w.empty() && w.back() == 'e') w.pop_back();
    auto endsWith = [&](const char* tail) { return w.size() >= std::strlen(tail) && w.compare(w.size() - std::strlen(tail), std::string::npos, tail) == 0; };
    if (endsWith("vingts") || endsWith("cents")) w.pop_back();  // quatre-vingtième, deux centième
    return w + "ième";
}

Fst frenchNumber(const NumberSpec& s) {
    return (number(s, "", kPlainGroups) | number(s, " ") | number(s, "\u00A0") | number(s, "\u202F") | number(s, ".") |
            Fst::cross("0", "zéro"))
        .optimize();
}

// Lower-case words after a number that are nouns, by gender. A noun is feminine by a feminine ending (-tion,
// -sion, -té, -ure, -ette, -ance, -ence, -ée, -ie, -ise, -elle, -esse, -ière, -aison, -ade, -ude, -aine and
// their plurals) but for the common masculine nouns of these endings, or by being one of the common feminine
// nouns of other endings (fois, heure, minute, couleur ...); every other noun is masculine.
struct FrenchNouns {
    Fst feminine;
    Fst masculine;
};

FrenchNouns frenchNouns(const CharKinds& kinds) {
    Fst letter = letterOf(kinds);
    Fst noun = (lowerLetter() | chars::oneOf("àâçéèêëîïôûùüÿœæ")) + letter.star();
    Fst notNouns = Fst::anyOf({"de", "des", "du", "et", "ou", "à", "au", "aux", "en", "pour", "par", "sur", "sous",
                               "dans", "avec", "sans", "que", "qui", "est", "sont", "a", "ont", "les", "le", "la", "un",
                               "une", "plus", "moins", "ne", "pas", "se", "ce", "il", "elle", "on", "nous", "vous", "ils",
                               "elles", "je", "tu", "mais", "donc", "car", "ni", "si", "comme", "entre", "vers", "chez",
                               "après", "avant", "depuis", "pendant", "contre", "selon", "sauf", "dès", "environ", "y"});
    std::vector<std::string> endings;
    for (const char* e : {"tion", "sion", "xion", "té", "ure", "ette", "ance", "ence", "ée", "ie", "ise", "elle", "esse",
                          "ière", "aison", "ade", "ude", "aine"}) {
        endings.emplace_back(e);
        endings.push_back(std::string(e) + "s");
    }
    std::vector<std::string> notFeminine, feminineWords;
    for (const char* w : {"été", "côté", "comité", "pâté", "traité", "musée", "lycée", "trophée", "génie", "incendie",
                          "parapluie", "silence", "stade", "grade", "domaine", "capitaine", "sosie"}) {
        notFeminine.emplace_back(w);
        notFeminine.push_back(std::string(w) + "s");
    }
    for (const char* w : {"fois", "heure", "minute", "seconde", "semaine", "année", "personne", "femme", "fille",
                          "mère", "sœur", "chose", "ville", "maison", "page", "image", "plage", "porte", "table",
                          "chambre", "pomme", "lettre", "langue", "place", "classe", "ligne", "règle", "salle", "tasse",
                          "bouteille", "boîte", "carte", "chaise", "rue", "route", "école", "église", "île", "clé",
                          "main", "nuit", "mer", "fin", "part", "dent", "forêt", "loi", "voix", "croix", "eau", "peau",
                          "vie", "tête", "fête", "guerre", "terre", "pierre", "histoire", "victoire", "étoile", "voiture",
                          "chanson", "leçon", "façon", "boisson", "équipe", "course", "banque", "marque", "robe",
                          "chemise", "chaussure", "tonne", "livre", "calorie", "entreprise", "usine", "photo",
                          "fleur", "couleur", "peur", "chaleur", "valeur", "odeur", "douleur", "erreur", "hauteur",
                          "largeur", "longueur", "profondeur", "vapeur", "saveur", "sueur"}) {
        feminineWords.emplace_back(w);
        std::string one = w;
        if (!one.ends_with("s") && !one.ends_with("x")) feminineWords.push_back(one + (one.ends_with("eau") ? "x" : "s"));
    }
    Fst nouns = noun.minus(notNouns);
    Fst feminine = ((nouns * (letter.star() + Fst::anyOf(endings))).minus(Fst::anyOf(notFeminine)) | Fst::anyOf(feminineWords))
                       .optimize();
    return {feminine, nouns.minus(feminine).optimize()};
}

}  // namespace

LanguageGrammars buildFrench() {
    EuropeanLanguage l;
    NumberSpec s = frenchSpec();
    l.cardinal = frenchNumber(s);
    l.cardinalBeforeNoun = l.cardinal;
    l.oneBeforeNoun = "un";
    l.thousandsSeparator = ".";
    l.digitWords = {"zéro", "un", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf"};
    l.minus = "moins";
    l.decimalWord = "virgule";
    l.fractionAsNumber = true;
    l.ordinals = {{"1er", "premier"}, {"1re", "première"}, {"1ère", "première"}, {"2nd", "second"}, {"2nde", "seconde"}};
    for (int n = 2; n <= 100; ++n) {
        for (const char* mark : {"e", "ème", "eme"}) l.ordinals.emplace_back(std::to_string(n) + mark, frenchOrdinal(n));
    }
    l.months = {"janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre", "octobre",
                "novembre", "décembre"};
    l.dayWords = [](int d) { return d == 1 ? std::string("premier") : frenchWords(d); };
    l.dayEndings = {"er"};
    l.year = digit().repeat(4, 4) * l.cardinal;
    // "1 voiture", "21 voitures": une voiture, vingt et une voitures.
    FrenchNouns nouns = frenchNouns(l.kinds);
    l.nounGenders = {{"feminine", nouns.feminine, frenchNumber(frenchSpec(true))}, {"masculine", nouns.masculine, l.cardinal}};
    l.hourWords = [](int h) {
        if (h == 1) return std::string("une heure");
        if (h == 21) return std::string("vingt et une heures");
        return frenchWords(h) + (h == 0 ? " heure" : " heures");
    };
    l.clockWords = {"h"};
    l.currencies = {{"€", {{"euro", "euros"}, {"centime", "centimes"}}},
                    {"$", {{"dollar", "dollars"}, {"cent", "cents"}}},
                    {"EUR", {{"euro", "euros"}, {"centime", "centimes"}}}};
    l.minorJoin = " et ";
    l.units = {{"km", {"kilomètre", "kilomètres"}},   {"m", {"mètre", "mètres"}},
               {"cm", {"centimètre", "centimètres"}}, {"mm", {"millimètre", "millimètres"}},
               {"kg", {"kilogramme", "kilogrammes"}}, {"g", {"gramme", "grammes"}},
               {"l", {"litre", "litres"}},           {"ml", {"millilitre", "millilitres"}},
               {"%", {"pour cent", "pour cent"}},    {"°C", {"degré Celsius", "degrés Celsius"}},
               {"km/h", {"kilomètre par heure", "kilomètres par heure"}}};
    return buildEuropean(l);
}

}  // namespace tp::grammar
