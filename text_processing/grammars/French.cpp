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

// Below a hundred; `final` writes the plural of "quatre-vingts" at the end of a number.
std::string frenchBelow100(int n, bool final) {
    if (n < 20) return kFrenchLow[n];
    if (n < 70) {
        int u = n % 10;
        std::string t = kFrenchTens[n / 10];
        if (u == 0) return t;
        return u == 1 ? t + " et un" : t + "-" + kFrenchLow[u];
    }
    if (n < 80) return n == 71 ? "soixante et onze" : std::string("soixante-") + kFrenchLow[n - 60];
    if (n == 80) return final ? "quatre-vingts" : "quatre-vingt";
    return std::string("quatre-vingt-") + kFrenchLow[n - 80];
}

Chunk frenchChunkOf(bool final) {
    Chunk c;
    c.hundreds = [final](int h, bool restZero) {
        if (h == 1) return std::string("cent");
        return std::string(kFrenchLow[h]) + (restZero && final ? " cents" : " cent");
    };
    c.rest = [final](int r) { return frenchBelow100(r, final); };
    return c;
}

NumberSpec frenchSpec() {
    NumberSpec s;
    s.widths = {3, 3, 3, 3};
    s.group = [](int p, bool leading) {
        if (p == 0) return chunk(frenchChunkOf(true), leading);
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

}  // namespace

LanguageGrammars buildFrench() {
    EuropeanLanguage l;
    NumberSpec s = frenchSpec();
    l.cardinal = (number(s, "", kPlainGroups) | number(s, " ") | number(s, "\u00A0") | number(s, "\u202F") | number(s, ".") |
                  Fst::cross("0", "zéro"))
                     .optimize();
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
