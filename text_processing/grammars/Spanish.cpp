// Spanish: numbers with "uno" at the end of a number and "un" before "mil", "millón" and nouns, "cien"
// for a round hundred and "ciento" before more.
#include <string>
#include <vector>

#include "Common.hpp"
#include "Languages.hpp"
#include "European.hpp"

namespace tp::grammar {

namespace {

const char* const kSpanishLow[] = {"cero",       "uno",        "dos",         "tres",       "cuatro",     "cinco",
                            "seis",       "siete",      "ocho",        "nueve",      "diez",       "once",
                            "doce",       "trece",      "catorce",     "quince",     "dieciséis",  "diecisiete",
                            "dieciocho",  "diecinueve", "veinte",      "veintiuno",  "veintidós",  "veintitrés",
                            "veinticuatro", "veinticinco", "veintiséis", "veintisiete", "veintiocho", "veintinueve"};
const char* const kSpanishTens[] = {"", "", "", "treinta", "cuarenta", "cincuenta", "sesenta", "setenta", "ochenta", "noventa"};
const char* const kHundreds[] = {"",          "ciento",    "doscientos", "trescientos", "cuatrocientos",
                                 "quinientos", "seiscientos", "setecientos", "ochocientos", "novecientos"};

// Below a hundred; `apocope` says "un" and "veintiún" for a one that stands before a noun or a scale word.
std::string spanishBelow100(int n, bool apocope) {
    std::string w;
    if (n < 30) {
        w = kSpanishLow[n];
    } else {
        w = std::string(kSpanishTens[n / 10]) + (n % 10 ? std::string(" y ") + kSpanishLow[n % 10] : "");
    }
    if (apocope) {
        if (w == "uno") return "un";
        if (w.size() > 3 && w.compare(w.size() - 3, 3, "uno") == 0) {
            if (w == "veintiuno") return "veintiún";
            return w.substr(0, w.size() - 1);
        }
    }
    return w;
}

Chunk spanishChunkOf(bool apocope) {
    Chunk c;
    c.hundreds = [](int h, bool restZero) { return h == 1 && restZero ? std::string("cien") : std::string(kHundreds[h]); };
    c.rest = [apocope](int r) { return spanishBelow100(r, apocope); };
    return c;
}

// Up to 999 999 999 999: "mil millones" for the thousands of millions.
NumberSpec spanishSpec(bool apocope) {
    NumberSpec s;
    s.widths = {3, 3, 3};
    s.group = [apocope](int p, bool leading) {
        if (p == 0) return chunk(spanishChunkOf(apocope), leading);
        if (p == 1) return Fst::cross(leading ? "1" : "001", "mil") |
                           ((digit().plus().minus(Fst::accept(leading ? "1" : "001"))) * chunk(spanishChunkOf(true), leading) +
                            Fst::insert(" mil"));
        return withScale(chunk(spanishChunkOf(true), leading), leading, 3, "un millón", "millones");
    };
    return s;
}

}  // namespace

LanguageGrammars buildSpanish() {
    EuropeanLanguage l;
    l.cardinal = (number(spanishSpec(false), "", kPlainGroups) | number(spanishSpec(false), ".") | Fst::cross("0", "cero")).optimize();
    l.cardinalBeforeNoun = (number(spanishSpec(true), "", kPlainGroups) | number(spanishSpec(true), ".") | Fst::cross("0", "cero")).optimize();
    l.oneBeforeNoun = "un";
    l.thousandsSeparator = ".";
    l.digitWords = {"cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"};
    l.minus = "menos";
    l.decimalWord = "coma";
    l.fractionAsNumber = true;
    const char* masculine[] = {"primero", "segundo", "tercero", "cuarto", "quinto", "sexto", "séptimo", "octavo", "noveno", "décimo"};
    for (int n = 1; n <= 10; ++n) {
        std::string m = masculine[n - 1];
        std::string f = m.substr(0, m.size() - 1) + "a";
        for (const char* mark : {"º", ".º", "°", ".°"}) l.ordinals.emplace_back(std::to_string(n) + mark, m);
        for (const char* mark : {"ª", ".ª"}) l.ordinals.emplace_back(std::to_string(n) + mark, f);
    }
    l.ordinals.emplace_back("1er", "primer");
    l.ordinals.emplace_back("3er", "tercer");
    l.months = {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre", "octubre",
                "noviembre", "diciembre"};
    l.dayWords = [](int d) { return spanishBelow100(d, false); };
    l.dayEndings = {"º"};
    l.dayMonthJoin = " de ";
    l.beforeYear = " de ";
    l.year = digit().repeat(4, 4) * l.cardinal;
    l.hourWords = [](int h) { return h == 1 ? std::string("una") : spanishBelow100(h, false); };
    l.minuteJoin = " y ";
    l.exactHour = "en punto";
    l.clockWords = {"h"};
    l.currencies = {{"€", {{"euro", "euros"}, {"céntimo", "céntimos"}}},
                    {"$", {{"dólar", "dólares"}, {"centavo", "centavos"}}},
                    {"USD", {{"dólar", "dólares"}, {"centavo", "centavos"}}},
                    {"EUR", {{"euro", "euros"}, {"céntimo", "céntimos"}}}};
    l.minorJoin = " con ";
    l.units = {{"km", {"kilómetro", "kilómetros"}},   {"m", {"metro", "metros"}},
               {"cm", {"centímetro", "centímetros"}}, {"mm", {"milímetro", "milímetros"}},
               {"kg", {"kilogramo", "kilogramos"}},   {"g", {"gramo", "gramos"}},
               {"l", {"litro", "litros"}},           {"ml", {"mililitro", "mililitros"}},
               {"%", {"por ciento", "por ciento"}},  {"°C", {"grado Celsius", "grados Celsius"}},
               {"km/h", {"kilómetro por hora", "kilómetros por hora"}}, {"min", {"minuto", "minutos"}},
               {"s", {"segundo", "segundos"}}};
    return buildEuropean(l);
}

}  // namespace tp::grammar
