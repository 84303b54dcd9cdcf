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

// The thousands group: "mil", "dos mil", "veintiún mil" (or "veintiuna mil" before a feminine noun's hundreds).
Fst spanishThousands(bool leading, bool feminine) {
    std::string one = leading ? "1" : "001";
    return Fst::cross(one, "mil") |
           ((digit().plus().minus(Fst::accept(one))) * chunk(spanishChunkOf(SpanishForm::apocope, feminine), leading) +
            Fst::insert(" mil"));
}

// Six digits said before "millones" or "billones": "mil", "dos mil quinientos", "ciento un".
Fst spanishSix(bool leading) {
    Chunk c = spanishChunkOf(SpanishForm::apocope);
    if (leading) return (chunk(c, true) | (spanishThousands(true, false) + ((Fst::insert(" ") + chunk(c, false)) | Fst::remove("000")))).optimize();
    return ((Fst::remove("000") + chunk(c, false)) |
            (spanishThousands(false, false) + ((Fst::insert(" ") + chunk(c, false)) | Fst::remove("000"))))
        .optimize();
}

// Units and thousands in groups of three, then millions and billions in groups of six (the long scale):
// "mil millones" for a thousand millions, "un billón" for a million millions. Before a feminine noun the
// hundreds of the units and of the thousands agree with it ("doscientas mil personas"); millions are
// masculine nouns.
NumberSpec spanishSpec(SpanishForm form) {
    NumberSpec s;
    s.widths = {3, 3, 6, 6};
    s.group = [form](int p, bool leading) {
        bool feminine = form == SpanishForm::feminine;
        if (p == 0) return chunk(spanishChunkOf(form, feminine), leading);
        if (p == 1) return spanishThousands(leading, feminine);
        return withScale(spanishSix(leading), leading, 6, p == 2 ? "un millón" : "un billón", p == 2 ? "millones" : "billones");
    };
    return s;
}

// Every number of up to eighteen digits to its words.
Fst spanishNumber(SpanishForm form) { return (number(spanishSpec(form), "") | Fst::cross("0", "cero")).optimize(); }

// A whole number of millions takes "de" before its noun: "un millón de personas", "dos millones de euros".
Fst spanishWithDe(const Fst& numberWords) {
    Fst scale = copyText() + Fst::anyOf({"millón", "millones", "billón", "billones"});
    return (numberWords * ((scale + Fst::insert(" de")) | copyText().minus(scale))).optimize();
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

// Ordinals: "primero", "vigésimo primero", "centésimo vigésimo tercero"; feminine in -a ("vigésima
// primera"); before a masculine noun "primero" and "tercero" lose their -o ("tercer piso").
enum class SpanishOrdinalForm { masculine, feminine, apocope };

std::string spanishOrdinal(int n, SpanishOrdinalForm form) {
    static const char* const units[] = {"", "primero", "segundo", "tercero", "cuarto", "quinto", "sexto", "séptimo", "octavo", "noveno"};
    static const char* const teens[] = {"décimo", "undécimo", "duodécimo", "decimotercero", "decimocuarto", "decimoquinto",
                                        "decimosexto", "decimoséptimo", "decimoctavo", "decimonoveno"};
    static const char* const tens[] = {"", "", "vigésimo", "trigésimo", "cuadragésimo", "quincuagésimo", "sexagésimo",
                                       "septuagésimo", "octogésimo", "nonagésimo"};
    static const char* const hundreds[] = {"", "centésimo", "ducentésimo", "tricentésimo", "cuadringentésimo", "quingentésimo",
                                           "sexcentésimo", "septingentésimo", "octingentésimo", "noningentésimo"};
    std::vector<std::string> words;
    if (n == 1000) words.emplace_back("milésimo");
    if (n / 100 % 10) words.emplace_back(hundreds[n / 100 % 10]);
    int r = n % 100;
    if (r >= 10 && r < 20) {
        words.emplace_back(teens[r - 10]);
    } else {
        if (r / 10) words.emplace_back(tens[r / 10]);
        if (r % 10) words.emplace_back(units[r % 10]);
    }
    std::string out;
    for (std::string w : words) {
        if (form == SpanishOrdinalForm::feminine) w.back() = 'a';
        out += (out.empty() ? "" : " ") + w;
    }
    if (form == SpanishOrdinalForm::apocope && (out.ends_with("primero") || out.ends_with("tercero"))) out.pop_back();
    return out;
}

Fst spanishTokenOf(const Fst& inner) { return Fst::insert("tokens { ") + inner + Fst::insert("} "); }
Fst spanishNameToken(const Fst& word) { return spanishTokenOf(field("name", word)); }

Fst spanishOrdinalDigits() { return (nonZeroDigit() + digit().repeat(0, 2)) | Fst::accept("1000"); }

Fst spanishOrdinalBlock(const Fst& digitsWritten, const std::string& form) {
    return block("ordinal", field("integer", digitsWritten) + fixedField("morphosyntactic_features", form) + preserveOrder());
}

// The words of a US state, as Spanish writes them.
Pairs spanishStates() {
    return {{"AL", "Alabama"},        {"AK", "Alaska"},          {"AZ", "Arizona"},          {"AR", "Arkansas"},
            {"CA", "California"},     {"CO", "Colorado"},        {"CT", "Connecticut"},      {"DE", "Delaware"},
            {"FL", "Florida"},        {"GA", "Georgia"},         {"HI", "Hawái"},            {"ID", "Idaho"},
            {"IL", "Illinois"},       {"IN", "Indiana"},         {"IA", "Iowa"},             {"KS", "Kansas"},
            {"KY", "Kentucky"},       {"LA", "Luisiana"},        {"ME", "Maine"},            {"MD", "Maryland"},
            {"MA", "Massachusetts"},  {"MI", "Míchigan"},        {"MN", "Minnesota"},        {"MS", "Misisipi"},
            {"MO", "Misuri"},         {"MT", "Montana"},         {"NE", "Nebraska"},         {"NV", "Nevada"},
            {"NH", "Nuevo Hampshire"}, {"NJ", "Nueva Jersey"},   {"NM", "Nuevo México"},     {"NY", "Nueva York"},
            {"NC", "Carolina del Norte"}, {"ND", "Dakota del Norte"}, {"OH", "Ohio"},        {"OK", "Oklahoma"},
            {"OR", "Oregón"},         {"PA", "Pensilvania"},     {"RI", "Rhode Island"},     {"SC", "Carolina del Sur"},
            {"SD", "Dakota del Sur"}, {"TN", "Tennessee"},       {"TX", "Texas"},            {"UT", "Utah"},
            {"VT", "Vermont"},        {"VA", "Virginia"},        {"WA", "Washington"},       {"WV", "Virginia Occidental"},
            {"WI", "Wisconsin"},      {"WY", "Wyoming"}};
}

Pairs spanishWebWords() {
    return {{"gmail", "g mail"}, {"hotmail", "hotmail"}, {"yahoo", "yahoo"}, {"outlook", "outlook"}, {"google", "google"},
            {"correo", "correo"}, {"mail", "mail"}, {"web", "web"}, {"info", "info"}, {"icloud", "i cloud"},
            {"youtube", "youtube"}, {"facebook", "facebook"}, {"wikipedia", "wikipedia"}, {"amazon", "amazon"},
            {"github", "github"}, {"tienda", "tienda"}, {"noticias", "noticias"}, {"blog", "blog"}};
}

Pairs spanishAbbreviations() {
    return {{"Sr.", "señor"},          {"Sra.", "señora"},        {"Srta.", "señorita"},     {"Sres.", "señores"},
            {"Dr.", "doctor"},         {"Dra.", "doctora"},       {"Dres.", "doctores"},     {"Ud.", "usted"},
            {"Uds.", "ustedes"},       {"Vd.", "usted"},          {"Vds.", "ustedes"},       {"D.", "don"},
            {"Dña.", "doña"},          {"Prof.", "profesor"},     {"Profa.", "profesora"},   {"Lic.", "licenciado"},
            {"Ing.", "ingeniero"},     {"Arq.", "arquitecto"},    {"Sto.", "santo"},         {"Sta.", "santa"},
            {"Mons.", "monseñor"},     {"Gral.", "general"},      {"etc.", "etcétera"},      {"p. ej.", "por ejemplo"},
            {"p.ej.", "por ejemplo"},  {"aprox.", "aproximadamente"}, {"Av.", "avenida"},    {"Avda.", "avenida"},
            {"C/", "calle"},           {"c/", "calle"},           {"Pza.", "plaza"},         {"Plza.", "plaza"},
            {"Pº", "paseo"},           {"Ctra.", "carretera"},    {"Urb.", "urbanización"},  {"Col.", "colonia"},
            {"Bº", "barrio"},          {"Edif.", "edificio"},     {"Dpto.", "departamento"}, {"dpto.", "departamento"},
            {"depto.", "departamento"}, {"izq.", "izquierda"},    {"izqda.", "izquierda"},   {"dcha.", "derecha"},
            {"nº", "número"},          {"n.º", "número"},         {"Nº", "número"},          {"N.º", "número"},
            {"núm.", "número"},        {"pág.", "página"},        {"págs.", "páginas"},      {"tel.", "teléfono"},
            {"Tel.", "teléfono"},      {"art.", "artículo"},      {"cap.", "capítulo"},      {"vol.", "volumen"},
            {"ed.", "edición"},        {"cía.", "compañía"},      {"Cía.", "compañía"},      {"hnos.", "hermanos"},
            {"Hnos.", "hermanos"},     {"admón.", "administración"}, {"EE. UU.", "Estados Unidos"},
            {"EE.UU.", "Estados Unidos"}, {"EEUU", "Estados Unidos"}, {"S.A.", "sociedad anónima"},
            {"S. A.", "sociedad anónima"}, {"S.L.", "sociedad limitada"}, {"a. C.", "antes de Cristo"},
            {"a.C.", "antes de Cristo"}, {"d. C.", "después de Cristo"}, {"d.C.", "después de Cristo"},
            {"vs.", "contra"},         {"Sr", "señor"},           {"Sra", "señora"},         {"Dr", "doctor"},
            {"Dra", "doctora"},         {"&", "y"},                {"24/7", "veinticuatro siete"}, {"CP", "código postal"},
            {"C.P.", "código postal"}};
}

std::string spanishRoman(int n) {
    static const std::pair<int, const char*> table[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"},
                                                        {90, "XC"},  {50, "L"},   {40, "XL"},  {10, "X"},   {9, "IX"},
                                                        {5, "V"},    {4, "IV"},   {1, "I"}};
    std::string out;
    for (auto [v, r] : table) {
        while (n >= v) {
            out += r;
            n -= v;
        }
    }
    return out;
}

// Classes of their own: ordinals, times of the day with a.m. and p.m., decimals with a point or a scale,
// amounts of a scale, addresses, Roman numerals, and the classes every language of this shape says alike.
std::vector<TokenClass> spanishClasses(const EuropeanLanguage& l, const SpanishNouns& nouns) {
    std::vector<TokenClass> out;
    Fst space = Fst::remove(" ");
    Fst d = spanishOrdinalDigits();
    // 1º, 1.º, 1°, 2ª, 1er, 1.er, 3ros; "1º" before a masculine noun is "primer" ("1º piso": primer piso).
    // Also the endings of the words written after the digits (1ro, 2do, 4to, 7mo, 8vo, 9no; 2da), as Latin
    // America writes them.
    Fst masc = Fst::remove("º") | Fst::remove(".º") | Fst::remove("°") | Fst::remove(".°") | Fst::remove("o") |
               Fst::remove("ro") | Fst::remove("do") | Fst::remove("to") | Fst::remove("mo") | Fst::remove("vo") | Fst::remove("no");
    Fst fem = Fst::remove("ª") | Fst::remove(".ª") | Fst::remove("a") | Fst::remove("ra") | Fst::remove("da") | Fst::remove("ta") |
              Fst::remove("ma") | Fst::remove("va") | Fst::remove("na");
    Fst shortened = Fst::remove("er") | Fst::remove(".er");
    Fst ordinals = spanishOrdinalBlock(d + masc, "masculine") | spanishOrdinalBlock(d + fem, "feminine") |
                   spanishOrdinalBlock((Fst::accept("1") | Fst::accept("3")) + shortened, "apocope") |
                   spanishOrdinalBlock(d + (Fst::remove("os") | Fst::remove(".os") | Fst::remove("ros") | Fst::remove(".ros") |
                                            Fst::remove("dos")), "plural") |
                   spanishOrdinalBlock(d + (Fst::remove("as") | Fst::remove(".as")), "feminine plural");
    out.push_back({"ordinal", ordinals, 0.95f});
    Fst apocopeBefore = spanishTokenOf(spanishOrdinalBlock((Fst::accept("1") | Fst::accept("3")) + masc, "apocope")) + space +
                        spanishNameToken(nouns.masculine);
    out.push_back(europeanWeightFirst("ordinal before a noun", apocopeBefore, 1.9f));

    // Times with a.m. and p.m.: "2:30 p.m." is "dos y media de la tarde".
    Pairs hours, minutes;
    for (int h = 1; h <= 12; ++h) hours.emplace_back(std::to_string(h), h == 1 ? "una" : spanishBelow100(h, SpanishForm::alone));
    for (int h = 1; h <= 9; ++h) hours.emplace_back("0" + std::to_string(h), h == 1 ? "una" : spanishBelow100(h, SpanishForm::alone));
    for (int m = 1; m <= 59; ++m) {
        std::string w = m == 15 ? "cuarto" : m == 30 ? "media" : spanishBelow100(m, SpanishForm::alone);
        minutes.emplace_back((m < 10 ? "0" : "") + std::to_string(m), w);
    }
    Fst am, pm;
    for (const char* a : {"a.m.", "a. m.", "am", "AM", "A.M."}) am = am | Fst::remove(a);
    for (const char* p : {"p.m.", "p. m.", "pm", "PM", "P.M."}) pm = pm | Fst::remove(p);
    Fst meridiem;
    for (int h = 1; h <= 12; ++h) {
        std::string morning = h == 12 ? "de la noche" : h < 6 ? "de la madrugada" : "de la mañana";
        std::string evening = h == 12 ? "del mediodía" : h < 8 ? "de la tarde" : "de la noche";
        Fst written = (Fst::accept(std::to_string(h)) | (h < 10 ? Fst::accept("0" + std::to_string(h)) : Fst())) * Fst::stringMap(hours);
        Fst clock = field("hours", written) + ((Fst::remove(":") + field("minutes", Fst::stringMap(minutes))) | Fst::remove(":00")).ques() +
                    Fst::remove(" ").ques();
        meridiem = meridiem | (clock + am + fixedField("suffix", morning)) | (clock + pm + fixedField("suffix", evening));
    }
    out.push_back({"time of day", block("time", meridiem.optimize()), 0.9f});

    // Decimals with a point (3.14, not a group of three) and decimals or amounts with a scale word
    // ("2,5 millones", "€2 millones": dos millones de euros).
    Fst wholeDigits = europeanWrittenDigits(l, l.cardinal);
    Fst pointFraction = digits().minus(digit().repeat(3, 3));
    Fst negative = wordStart() + Fst::remove("-") + fixedField("negative", "true");
    Fst scale = Fst::anyOf({"mil", "millón", "millones", "mil millones", "billón", "billones"});
    Fst pointDecimal = field("integer_part", wholeDigits) + fixedField("mark", "punto") + Fst::remove(".") +
                       field("fractional_part", pointFraction);
    Fst commaDecimal = field("integer_part", wholeDigits) + fixedField("mark", "coma") + Fst::remove(",") + field("fractional_part", digits());
    Fst quantity = space + field("quantity", scale);
    out.push_back({"decimal with a point or a scale",
                   block("decimal", negative.ques() + ((pointDecimal + quantity.ques()) | (commaDecimal + quantity)) + preserveOrder()), 0.94f});
    Fst scaled;
    for (const auto& [sign, words] : l.currencies) {
        Fst currency = fixedField("currency_maj", words.first.many);
        Fst number = (field("integer_part", wholeDigits) | (field("integer_part", wholeDigits) + Fst::remove(",") + field("fractional_part", digits()))) + quantity;
        scaled = scaled | (Fst::remove(sign) + Fst::remove(" ").ques() + number + currency) |
                 (number + Fst::remove(" ").ques() + Fst::remove(sign) + currency);
    }
    out.push_back({"money with a scale", block("money", scaled.optimize() + preserveOrder()), 0.88f});

    // Addresses: "123 Main St." (the street type said whole), "Austin, TX 78701" (the state said whole, the ZIP
    // code digit by digit), "C.P. 28014", ", 28014 Madrid".
    Pairs types;
    for (auto [key, word] : std::initializer_list<std::pair<const char*, const char*>>{
             {"St", "Street"}, {"Ave", "Avenue"}, {"Rd", "Road"}, {"Blvd", "Boulevard"}, {"Ln", "Lane"}, {"Dr", "Drive"},
             {"Ct", "Court"}, {"Pl", "Place"}, {"Pkwy", "Parkway"}, {"Hwy", "Highway"}, {"Sq", "Square"}, {"Ter", "Terrace"}}) {
        types.emplace_back(key, word);
        types.emplace_back(std::string(key) + ".", word);
    }
    Fst capitalised = upperLetter() + letterOf(l.kinds).plus();
    Fst house = spanishTokenOf(block("cardinal", field("integer", nonZeroDigit() + digit().repeat(0, 4))));
    Fst streetName = spanishNameToken(capitalised) + (space + spanishNameToken(capitalised)).repeat(0, 2);
    out.push_back({"street address", house + space + streetName + space + spanishNameToken(Fst::stringMap(types)), 2.5f, true});
    Fst zip = spanishTokenOf(block("telephone", field("number_part", digit().repeat(5, 5) + (Fst::cross("-", " ") + digit().repeat(4, 4)).ques()) + preserveOrder()));
    Fst state = spanishNameToken(Fst::stringMap(spanishStates()));
    Fst comma = spanishNameToken(Fst::accept(","));
    out.push_back({"state and ZIP code", state + space + zip, 1.9f, true});
    out.push_back({"city and state", spanishNameToken(capitalised) + comma + space + state, 3.0f, true});
    out.push_back({"city, state and ZIP code", spanishNameToken(capitalised) + comma + space + state + space + zip, 3.02f, true});
    Fst postal = spanishTokenOf(block("telephone", field("number_part", digit().repeat(5, 5)) + preserveOrder()));
    // Dearer than the postal code's abbreviation alone and a number (0.89 + 1.0).
    out.push_back({"postal code", spanishNameToken(Fst::cross("C.P.", "código postal") | Fst::cross("CP", "código postal")) +
                                      Fst::remove(" ").ques() + postal, 1.85f, true});
    out.push_back({"postal code and town", comma + space + postal + space + spanishNameToken(capitalised), 2.5f, true});

    // Roman numerals: centuries are said as numbers ("siglo XXI": veintiuno), kings and popes as ordinals up
    // to ten and as numbers above ("Felipe VI": sexto, "Alfonso XIII": trece), chapters and volumes as numbers.
    Pairs numerals, low;
    for (int n = 1; n < 100; ++n) numerals.emplace_back(spanishRoman(n), std::to_string(n));
    for (int n = 1; n <= 10; ++n) low.emplace_back(spanishRoman(n), std::to_string(n));
    Fst cardinal = spanishTokenOf(block("cardinal", field("integer", Fst::stringMap(numerals))));
    Fst section = Fst::anyOf({"siglo", "siglos", "Siglo", "capítulo", "Capítulo", "tomo", "Tomo", "volumen", "Volumen",
                              "parte", "Parte", "libro", "Libro", "acto", "Acto", "título", "Título", "fase", "Fase"});
    out.push_back({"roman after a section word", spanishNameToken(section) + space + cardinal, 1.5f, true});
    Fst kings = Fst::anyOf({"Felipe", "Carlos", "Alfonso", "Fernando", "Enrique", "Pedro", "Juan", "Pablo", "Benedicto",
                            "Pío", "León", "Luis", "Jaime", "Sancho", "Ramiro", "Guillermo", "Jorge", "Eduardo", "Ricardo",
                            "Gregorio", "Clemente", "Inocencio", "Urbano", "Bonifacio", "Alejandro", "Napoleón", "Federico",
                            "Enrique", "Iván", "Pedro", "Nicolás", "Gustavo", "Cristián", "Ramsés", "Tutmosis"});
    Fst queens = Fst::anyOf({"Isabel", "María", "Juana", "Catalina", "Victoria", "Ana", "Cristina"});
    Pairs high;
    for (int n = 11; n < 40; ++n) high.emplace_back(spanishRoman(n), std::to_string(n));
    Fst regnal = (spanishNameToken(kings) + space + spanishTokenOf(spanishOrdinalBlock(Fst::stringMap(low), "masculine"))) |
                 (spanishNameToken(queens) + space + spanishTokenOf(spanishOrdinalBlock(Fst::stringMap(low), "feminine"))) |
                 (spanishNameToken(kings | queens) + space + spanishTokenOf(block("cardinal", field("integer", Fst::stringMap(high)))));
    out.push_back({"roman after a ruler", regnal, 1.5f, true});

    ElectronicWords e{"arroba", "punto", "guion", "guion bajo", "barra", "dos puntos", "más", l.digitWords, spanishWebWords()};
    out.push_back({"electronic", europeanElectronicClass(e), 0.9f});
    out.push_back({"fraction", europeanFractionClass(), 0.97f});
    out.push_back({"telephone", europeanTelephoneClass(), 0.9f});
    out.push_back({"whitelist", europeanWhitelistClass(spanishAbbreviations()), 0.89f});
    return out;
}

std::vector<Fst> spanishReaders(const EuropeanLanguage& l) {
    // The masculine words, built from the hundreds and the rest below a hundred; every word of an ordinal ends
    // in -o, which the feminine makes -a.
    Chunk c;
    c.hundreds = [](int h, bool) { return spanishOrdinal(h * 100, SpanishOrdinalForm::masculine); };
    c.rest = [](int r) { return spanishOrdinal(r, SpanishOrdinalForm::masculine); };
    Fst masculine = (chunk(c, true) | Fst::cross("1000", "milésimo")).optimize();
    Fst notSpace = anyByte().minus(Fst::accept(" "));
    Fst wordToFeminine = notSpace.star() + Fst::cross("o", "a");
    Fst feminine = masculine * (wordToFeminine + (Fst::accept(" ") + wordToFeminine).star());
    Fst shortened = copyText() + (Fst::accept("primer") | Fst::accept("tercer")) + Fst::remove("o");
    Fst apocope = masculine * (shortened | copyText().minus(copyText() + Fst::anyOf({"primero", "tercero"})));
    auto form = [](const Fst& words, const std::string& feature) {
        return readField("integer", words) + readField("morphosyntactic_features", Fst::remove(feature));
    };
    Fst s = Fst::insert("s");
    Fst ordinal = readBlock("ordinal", (form(masculine, "masculine") | form(feminine, "feminine") | form(apocope, "apocope") |
                                        form(masculine + s, "plural") | form(feminine + s, "feminine plural")) +
                                           readPreserveOrder());
    Fst negative = readField("negative", Fst::cross("true", l.minus + " ")).ques();
    Fst fractionDigits = europeanFractionalDigits(l);
    Fst markFirst = readBlock("decimal", negative + readField("integer_part", l.cardinal) + Fst::insert(" ") + readField("mark") +
                                             Fst::insert(" ") + readField("fractional_part", fractionDigits) +
                                             (Fst::insert(" ") + readField("quantity")).ques() + readPreserveOrder());
    Fst plainWhole = spanishNumber(SpanishForm::apocope);
    Fst scaled = readBlock("money", readField("integer_part", plainWhole) +
                                        (Fst::insert(" coma ") + readField("fractional_part", fractionDigits)).ques() + Fst::insert(" ") +
                                        readField("quantity") + Fst::insert(" de ") + readField("currency_maj") + readPreserveOrder());
    Fst sixteenths;
    Pairs parts = {{"2", "medio"}, {"3", "tercio"}, {"4", "cuarto"}, {"5", "quinto"}, {"6", "sexto"}, {"7", "séptimo"},
                   {"8", "octavo"}, {"9", "noveno"}, {"10", "décimo"}, {"100", "centésimo"}, {"1000", "milésimo"}};
    for (int dd = 11; dd <= 20; ++dd) {
        std::string w = spanishBelow100(dd, SpanishForm::alone);
        if (w == "dieciséis") w = "dieciseis";
        parts.emplace_back(std::to_string(dd), (w.back() == 'e' && dd != 20 ? w : w) + "avo");
    }
    for (int t = 3; t <= 9; ++t) {
        std::string w = kSpanishTens[t];
        parts.emplace_back(std::to_string(t * 10), w.substr(0, w.size() - 1) + "avo");
    }
    Pairs plurals;
    for (const auto& [dg, w] : parts) plurals.emplace_back(dg, w + "s");
    FractionWords fractions;
    fractions.numerator = Fst::cross("1", "un") | (digits().minus(Fst::accept("1")) * spanishNumber(SpanishForm::apocope));
    fractions.partOne = Fst::stringMap(parts);
    fractions.partMany = Fst::stringMap(plurals);
    fractions.whole = l.cardinal;
    fractions.wholeJoin = " y ";
    fractions.wholeBeforeHalf = l.cardinal;
    fractions.half = " y medio";
    Fst covered = Fst::stringMap(parts).inputSide();
    Fst denominators = (nonZeroDigit() + digit().repeat(0, 3)).minus(covered | Fst::accept("1"));
    fractions.over = readField("numerator", l.cardinal) + Fst::insert(" sobre ") + readField("denominator", denominators * l.cardinal);
    ElectronicWords e{"arroba", "punto", "guion", "guion bajo", "barra", "dos puntos", "más", l.digitWords, {}};
    return {ordinal, markFirst, scaled, europeanFractionReader(fractions), europeanElectronicReader(e),
            europeanTelephoneReader({"más", spellDigits(l.digitWords, " ")})};
}

}  // namespace

LanguageGrammars buildSpanish() {
    EuropeanLanguage l;
    l.cardinal = spanishNumber(SpanishForm::alone);
    // Up to twelve digits together, or groups of three after dots or spaces: 1.000.000, 1 000 000.
    l.writtenNumbers = europeanGroupedDigits(12, 6, {".", " ", "\u00A0", "\u202F"});
    l.cardinalBeforeNoun = spanishWithDe(spanishNumber(SpanishForm::apocope));
    l.oneBeforeNoun = "un";
    l.thousandsSeparator = ".";
    l.digitWords = {"cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"};
    l.minus = "menos";
    l.plus = "más";
    l.secondWords = {"un segundo", "segundos"};
    l.secondsJoin = " y ";
    l.decimalWord = "coma";
    l.fractionAsNumber = true;
    l.pointDecimals = true;
    l.months = {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre", "octubre",
                "noviembre", "diciembre"};
    // The first day of the month is "primero": "1 de enero" is "primero de enero".
    l.dayWords = [](int d) { return d == 1 ? std::string("primero") : spanishBelow100(d, SpanishForm::alone); };
    l.monthWithYear = true;
    l.monthAbbreviations = {{"ene.", "enero"}, {"feb.", "febrero"}, {"mar.", "marzo"}, {"abr.", "abril"}, {"jun.", "junio"},
                            {"jul.", "julio"}, {"ago.", "agosto"}, {"sep.", "septiembre"}, {"sept.", "septiembre"},
                            {"oct.", "octubre"}, {"nov.", "noviembre"}, {"dic.", "diciembre"}};
    l.dayEndings = {"º", ".º", "°", "ro"};
    l.dayMonthJoin = " de ";
    l.beforeYear = " de ";
    l.year = digit().repeat(4, 4) * l.cardinal;
    // Hours are feminine (la una, las veintiuna).
    l.hourWords = [](int h) { return spanishBelow100(h, SpanishForm::feminine); };
    l.minuteNames = {{"15", "cuarto"}, {"30", "media"}};
    // "1 perro", "21 años", "200 personas": un perro, veintiún años, doscientas personas.
    SpanishNouns nouns = spanishNouns(l.kinds);
    l.nounGenders = {{"feminine", nouns.feminine, spanishWithDe(spanishNumber(SpanishForm::feminine))},
                     {"masculine", nouns.masculine, l.cardinalBeforeNoun}};
    l.minuteJoin = " y ";
    l.exactHour = "en punto";
    l.clockWords = {"h"};
    l.hourWithClockWordAlone = false;
    l.currencies = {{"€", {{"euro", "euros"}, {"céntimo", "céntimos"}}},
                    {"$", {{"dólar", "dólares"}, {"centavo", "centavos"}}},
                    {"US$", {{"dólar", "dólares"}, {"centavo", "centavos"}}},
                    {"USD", {{"dólar", "dólares"}, {"centavo", "centavos"}}},
                    {"EUR", {{"euro", "euros"}, {"céntimo", "céntimos"}}},
                    {"£", {{"libra", "libras"}, {"penique", "peniques"}}},
                    {"¥", {{"yen", "yenes"}, {"sen", "sen"}}},
                    {"MXN", {{"peso", "pesos"}, {"centavo", "centavos"}}}};
    l.per = "por";
    l.minorJoin = " con ";
    // Units that are feminine nouns take "una", "veintiuna", "doscientas": "1 h" is "una hora".
    const std::string f = "feminine";
    l.units = {{"km", {"kilómetro", "kilómetros"}},   {"m", {"metro", "metros"}},
               {"cm", {"centímetro", "centímetros"}}, {"mm", {"milímetro", "milímetros"}},
               {"µm", {"micrómetro", "micrómetros"}}, {"nm", {"nanómetro", "nanómetros"}},
               {"kg", {"kilogramo", "kilogramos"}},   {"g", {"gramo", "gramos"}},
               {"mg", {"miligramo", "miligramos"}},   {"t", {"tonelada", "toneladas", f}},
               {"l", {"litro", "litros"}},           {"L", {"litro", "litros"}},
               {"ml", {"mililitro", "mililitros"}},   {"cl", {"centilitro", "centilitros"}},
               {"%", {"por ciento", "por ciento"}},  {"°C", {"grado Celsius", "grados Celsius"}},
               {"°F", {"grado Fahrenheit", "grados Fahrenheit"}}, {"°", {"grado", "grados"}},
               {"km/h", {"kilómetro por hora", "kilómetros por hora"}}, {"m/s", {"metro por segundo", "metros por segundo"}},
               {"mph", {"milla por hora", "millas por hora", f}},
               {"h", {"hora", "horas", f}},          {"min", {"minuto", "minutos"}},
               {"s", {"segundo", "segundos"}},       {"seg", {"segundo", "segundos"}},
               {"ms", {"milisegundo", "milisegundos"}},
               {"m²", {"metro cuadrado", "metros cuadrados"}}, {"km²", {"kilómetro cuadrado", "kilómetros cuadrados"}},
               {"cm²", {"centímetro cuadrado", "centímetros cuadrados"}}, {"m³", {"metro cúbico", "metros cúbicos"}},
               {"cm³", {"centímetro cúbico", "centímetros cúbicos"}}, {"ha", {"hectárea", "hectáreas", f}},
               {"mi", {"milla", "millas", f}},       {"ft", {"pie", "pies"}},
               {"in", {"pulgada", "pulgadas", f}},   {"lb", {"libra", "libras", f}},
               {"oz", {"onza", "onzas", f}},         {"W", {"vatio", "vatios"}},
               {"kW", {"kilovatio", "kilovatios"}},  {"MW", {"megavatio", "megavatios"}},
               {"kWh", {"kilovatio hora", "kilovatios hora"}}, {"V", {"voltio", "voltios"}},
               {"Hz", {"hercio", "hercios"}},        {"kHz", {"kilohercio", "kilohercios"}},
               {"MHz", {"megahercio", "megahercios"}}, {"GHz", {"gigahercio", "gigahercios"}},
               {"KB", {"kilobyte", "kilobytes"}},    {"MB", {"megabyte", "megabytes"}},
               {"GB", {"gigabyte", "gigabytes"}},    {"TB", {"terabyte", "terabytes"}},
               {"kcal", {"kilocaloría", "kilocalorías", f}}, {"cal", {"caloría", "calorías", f}},
               {"dB", {"decibelio", "decibelios"}}};
    for (TokenClass& c : spanishClasses(l, nouns)) l.extraClasses.push_back(std::move(c));
    l.extraClasses.push_back(europeanRangeClass(l, "a", Fst()));
    l.extraReaders = spanishReaders(l);
    return buildEuropean(l);
}

}  // namespace tp::grammar
