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

// How a number ends: alone ("uno"), before a masculine noun or a scale word ("un", "veintiún"), or before a
// feminine noun ("una", "veintiuna", "doscientas").
enum class SpanishForm { alone, apocope, feminine };

// Below a hundred.
std::string spanishBelow100(int n, SpanishForm form) {
    std::string w;
    if (n < 30) {
        w = kSpanishLow[n];
    } else {
        w = std::string(kSpanishTens[n / 10]) + (n % 10 ? std::string(" y ") + kSpanishLow[n % 10] : "");
    }
    if (form != SpanishForm::alone && w.size() >= 3 && w.compare(w.size() - 3, 3, "uno") == 0) {
        if (form == SpanishForm::feminine) return w.substr(0, w.size() - 1) + "a";
        if (w == "veintiuno") return "veintiún";
        return w.substr(0, w.size() - 1);
    }
    return w;
}

// `hundreds` says the hundreds feminine ("doscientas") or not.
Chunk spanishChunkOf(SpanishForm form, bool feminineHundreds = false) {
    Chunk c;
    c.hundreds = [feminineHundreds](int h, bool restZero) {
        if (h == 1) return std::string(restZero ? "cien" : "ciento");
        std::string w = kHundreds[h];
        return feminineHundreds ? w.substr(0, w.size() - 2) + "as" : w;
    };
    c.rest = [form](int r) { return spanishBelow100(r, form); };
    return c;
}

// Up to 999 999 999 999: "mil millones" for the thousands of millions. Before a feminine noun the hundreds of
// the units and of the thousands agree with it ("doscientas mil personas"); millions are masculine nouns.
NumberSpec spanishSpec(SpanishForm form) {
    NumberSpec s;
    s.widths = {3, 3, 3};
    s.group = [form](int p, bool leading) {
        bool feminine = form == SpanishForm::feminine;
        if (p == 0) return chunk(spanishChunkOf(form, feminine), leading);
        if (p == 1) return Fst::cross(leading ? "1" : "001", "mil") |
                           ((digit().plus().minus(Fst::accept(leading ? "1" : "001"))) *
                                chunk(spanishChunkOf(SpanishForm::apocope, feminine), leading) +
                            Fst::insert(" mil"));
        return withScale(chunk(spanishChunkOf(SpanishForm::apocope), leading), leading, 3, "un millón", "millones");
    };
    return s;
}

Fst spanishNumber(SpanishForm form) {
    return (number(spanishSpec(form), "", kPlainGroups) | number(spanishSpec(form), ".") | Fst::cross("0", "cero")).optimize();
}

// A whole number of millions takes "de" before its noun: "un millón de personas", "dos millones de euros".
Fst spanishWithDe(const Fst& numberWords) {
    Fst millions = (digits() + Fst::accept("000000")) | (digits() + Fst::accept(".000.000"));
    Fst millionsDigits = (numberWords.inputSide() * millions).optimize();
    return ((numberWords.inputSide().minus(millionsDigits) * numberWords) | ((millionsDigits * numberWords) + Fst::insert(" de")))
        .optimize();
}

// Lower-case words after a number that are nouns, by gender. A noun is feminine by its ending (-a, -ión,
// -dad, -tad, -tud, -umbre and their plurals) but for the common masculine nouns in -a, or by being one of
// the common feminine nouns of other endings; every other noun is masculine.
struct SpanishNouns {
    Fst feminine;
    Fst masculine;
};

SpanishNouns spanishNouns(const CharKinds& kinds) {
    Fst letter = letterOf(kinds);
    Fst noun = (lowerLetter() | chars::oneOf("áéíóúñü")) + letter.star();
    Fst notNouns = Fst::anyOf({"de", "del", "y", "e", "o", "u", "a", "al", "en", "con", "por", "para", "que", "es",
                               "son", "era", "eran", "fue", "fueron", "más", "menos", "se", "lo", "la", "las", "los",
                               "el", "un", "una", "mi", "tu", "su", "sus", "ni", "pero", "como", "sin", "sobre",
                               "entre", "hasta", "desde", "hacia", "según", "durante", "muy", "ya", "no", "sí",
                               "también", "ha", "han", "hay", "está", "están", "cuando", "donde", "si"});
    Fst endings = Fst::anyOf({"a", "as", "ión", "iones", "dad", "dades", "tad", "tades", "tud", "tudes", "umbre", "umbres"});
    std::vector<std::string> masculineA;
    for (const char* w : {"día", "mapa", "problema", "sistema", "programa", "tema", "idioma", "clima", "planeta",
                          "poema", "drama", "esquema", "dilema", "sofá", "papá", "mediodía", "fantasma", "pijama",
                          "lema", "síntoma", "diploma", "telegrama", "crucigrama", "panorama", "aroma", "tranvía",
                          "cometa", "teorema", "gorila"}) {
        masculineA.emplace_back(w);
        masculineA.emplace_back(std::string(w) + "s");
    }
    std::vector<std::string> feminineWords;
    for (const char* w : {"mano", "foto", "moto", "noche", "clase", "calle", "parte", "muerte", "suerte", "fuente",
                          "llave", "nave", "nube", "carne", "mente", "frase", "torre", "base", "flor", "mujer", "ley",
                          "red", "pared", "piel", "señal", "imagen", "tarde", "madre", "fase", "especie", "serie",
                          "superficie", "catedral", "tos", "miel", "sal", "leche", "sangre", "gente", "nariz", "raíz",
                          "cruz", "luz", "voz", "vez", "paz", "crisis", "tesis", "hipótesis", "síntesis"}) {
        std::string one = w;
        feminineWords.push_back(one);
        char last = one.back();
        if (one.ends_with("z")) {
            feminineWords.push_back(one.substr(0, one.size() - 1) + "ces");
        } else if (!one.ends_with("is")) {
            feminineWords.push_back(one + (last == 'a' || last == 'e' || last == 'o' ? "s" : "es"));
        }
    }
    Fst nouns = noun.minus(notNouns);
    Fst feminine = ((nouns * (letter.star() + endings)).minus(Fst::anyOf(masculineA)) | Fst::anyOf(feminineWords)).optimize();
    return {feminine, nouns.minus(feminine).optimize()};
}

}  // namespace

LanguageGrammars buildSpanish() {
    EuropeanLanguage l;
    l.cardinal = spanishNumber(SpanishForm::alone);
    l.cardinalBeforeNoun = spanishWithDe(spanishNumber(SpanishForm::apocope));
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
    l.dayWords = [](int d) { return spanishBelow100(d, SpanishForm::alone); };
    l.dayEndings = {"º"};
    l.dayMonthJoin = " de ";
    l.beforeYear = " de ";
    l.year = digit().repeat(4, 4) * l.cardinal;
    l.hourWords = [](int h) { return h == 1 ? std::string("una") : spanishBelow100(h, SpanishForm::alone); };
    // "1 perro", "21 años", "200 personas": un perro, veintiún años, doscientas personas.
    SpanishNouns nouns = spanishNouns(l.kinds);
    l.nounGenders = {{"feminine", nouns.feminine, spanishWithDe(spanishNumber(SpanishForm::feminine))},
                     {"masculine", nouns.masculine, l.cardinalBeforeNoun}};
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
