// Spanish: numbers with "uno" at the end of a number and "un" before "mil", "millón" and nouns, "cien"
// for a round hundred and "ciento" before more.
#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <tuple>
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

SpanishNouns spanishNouns(const CharKinds&) {
    // The letters of Spanish words: a noun with any other letter is read as no noun, which keeps the machine that
    // tells the genders apart small (each of its states has an arc per letter).
    Fst letter = lowerLetter() | chars::oneOf("áéíóúñü");
    Fst noun = (lowerLetter() | chars::oneOf("áéíóúñü")) + letter.star();
    Fst notNouns = Fst::anyOf({"de", "del", "y", "e", "o", "u", "a", "al", "en", "con", "por", "para", "que", "es",
                               "son", "era", "eran", "fue", "fueron", "más", "menos", "se", "lo", "la", "las", "los",
                               "el", "un", "una", "mi", "tu", "su", "sus", "ni", "pero", "como", "sin", "sobre",
                               "entre", "hasta", "desde", "hacia", "según", "durante", "muy", "ya", "no", "sí",
                               "también", "ha", "han", "hay", "está", "están", "cuando", "donde", "si",
                               // Verbs that follow a number as its subject ("el error 404 indica", "el vuelo 714 sale").
                               "indica", "indican", "significa", "sale", "salen", "llega", "llegan", "cuesta", "cuestan",
                               "vale", "valen", "pesa", "pesan", "mide", "miden", "tiene", "tienen", "hace", "hacen",
                               "dice", "dicen", "puede", "pueden", "debe", "deben", "será", "sería", "había", "habrá",
                               "suma", "suman", "marca", "marcan", "alcanza", "alcanzan", "supera", "superan", "representa",
                               "representan", "equivale", "equivalen", "corresponde", "corresponden", "aparece", "aparecen",
                               "queda", "quedan", "sigue", "siguen", "funciona", "funcionan", "contiene", "contienen",
                               "incluye", "incluyen", "permite", "permiten", "ofrece", "ofrecen", "llegó", "salió", "costó",
                               "cerró", "abrió", "subió", "bajó", "ganó", "perdió", "fueron", "estaba", "estaban",
                               // Verbs in -a, which would be taken for feminine nouns ("el puerto 443 usa HTTPS").
                               "usa", "utiliza", "ocupa", "acepta", "necesita", "presenta", "registra", "opera", "trabaja", "juega",
                               "lleva", "dura", "tarda", "empieza", "comienza", "termina", "cambia", "entra", "cierra", "importa",
                               "aumenta", "conecta", "soporta", "genera", "calcula", "cotiza", "equipa", "integra", "arranca",
                               "acumula", "implica", "indicaba", "estará", "va", "da"});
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
    // Words ending in -ó are verbs in the past ("llegó", "atendió"), and a letter alone is no noun ("2 x 3 huevos": the
    // sign).
    // Words in -rá and -rán are verbs in the future ("el sub-21 jugará").
    Fst nouns = noun.minus(notNouns).minus(letter.star() + Fst::anyOf({"ó", "rá", "rán"})).minus(letter);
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

// The digits of an ordinal, 1 to 9999, the thousands also grouped by a point ("1.500.º"); written out plain.
Fst spanishOrdinalDigits() {
    return ((nonZeroDigit() + digit().repeat(0, 3)) | (nonZeroDigit() + Fst::remove(".") + digit().repeat(3, 3))).optimize();
}

// The digits of an ordinal whose word ends in "primero" or "tercero", which lose their -o before a masculine noun
// ("21.º aniversario": vigésimo primer aniversario; "11.º" is undécimo).
Fst spanishApocopeOrdinalDigits() {
    Fst endsInOneOrThree = (digit().star() + chars::oneOf("13")).minus(digit().star() + Fst::accept("11"));
    return (spanishOrdinalDigits() * endsInOneOrThree).optimize();
}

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

using Currencies = std::vector<std::pair<std::string, std::pair<Said, Said>>>;

// Codes are also written in lower case ("15 usd", "eur 15"), but for those that are also words or names ("ves": you see;
// "php", "top", "sos", "ron", "kgs": kilograms).
void spanishLowerCaseCodes(Currencies& currencies) {
    const std::set<std::string> words = {"ves", "try", "cup", "php", "all", "bam", "gel", "kgs", "mad", "mop", "ron", "sos", "top", "ved", "pte"};
    for (size_t i = 0, n = currencies.size(); i < n; ++i) {
        std::string code = currencies[i].first;
        bool letters = code.size() == 3;
        for (char& c : code) {
            letters = letters && c >= 'A' && c <= 'Z';
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (letters && !words.count(code)) currencies.emplace_back(code, currencies[i].second);
    }
}

// The other currencies of the world by their code, and the signs written for them ("kr", "Fr.", "HK$", "zł"); their
// hundredths are céntimos, a dollar's centavos. They are read by a class of their own, which writes the code and leaves
// the words to its reader: written by the classes of money, whose every form writes the words, they would make the
// grammar half as large again.
Fst twoDigitsOtherThanOne() { return (digit() + digit()).minus(Fst::anyOf({"00", "01"})); }

Currencies spanishWorldCurrencies() {
    const std::string f = "feminine";
    auto cents = [](const std::string& one, const std::string& many, const std::string& gender = {}) {
        bool dollars = one.starts_with("dólar") || one.starts_with("nuevo dólar");
        return std::pair<Said, Said>{{one, many, gender}, dollars ? Said{"centavo", "centavos"} : Said{"céntimo", "céntimos"}};
    };
    auto pesos = [](const std::string& one, const std::string& many, const std::string& gender = {}) {
        return std::pair<Said, Said>{{one, many, gender}, {"centavo", "centavos"}};
    };
    const std::vector<std::pair<std::vector<std::string>, std::pair<Said, Said>>> world = {
        {{"AED"}, cents("dírham emiratí", "dírhams emiratíes")},   {{"AFN"}, cents("afgani", "afganis")},
        {{"ALL"}, cents("lek", "leks")},                            {{"AMD"}, cents("dram", "drams")},
        {{"ANG"}, cents("florín antillano", "florines antillanos")}, {{"AOA"}, cents("kuanza", "kuanzas")},
        {{"AWG"}, cents("florín arubeño", "florines arubeños")},   {{"AZN", "₼"}, cents("manat azerí", "manats azeríes")},
        {{"BAM"}, cents("marco convertible", "marcos convertibles")}, {{"BBD"}, cents("dólar de Barbados", "dólares de Barbados")},
        {{"BDT", "৳"}, cents("taka", "takas")},                     {{"BGN"}, cents("lev búlgaro", "levs búlgaros")},
        {{"BHD"}, cents("dinar bareiní", "dinares bareiníes")},    {{"BIF"}, cents("franco burundés", "francos burundeses")},
        {{"BMD"}, cents("dólar bermudeño", "dólares bermudeños")}, {{"BND"}, cents("dólar de Brunéi", "dólares de Brunéi")},
        {{"BSD"}, cents("dólar bahameño", "dólares bahameños")},   {{"BTN"}, cents("ngultrum", "ngultrums")},
        {{"BWP"}, cents("pula", "pulas", f)},                       {{"BYN"}, cents("rublo bielorruso", "rublos bielorrusos")},
        {{"BZD", "BZ$"}, cents("dólar beliceño", "dólares beliceños")}, {{"CDF"}, cents("franco congoleño", "francos congoleños")},
        {{"CUC"}, cents("peso convertible", "pesos convertibles")}, {{"CVE"}, cents("escudo caboverdiano", "escudos caboverdianos")},
        {{"CZK", "Kč"}, cents("corona checa", "coronas checas", f)}, {{"DJF"}, cents("franco yibutiano", "francos yibutianos")},
        {{"DZD"}, cents("dinar argelino", "dinares argelinos")},   {{"EGP"}, cents("libra egipcia", "libras egipcias", f)},
        {{"ERN"}, cents("nakfa", "nakfas", f)},                     {{"ETB"}, cents("bir etíope", "bires etíopes")},
        {{"FJD"}, cents("dólar fiyiano", "dólares fiyianos")},     {{"FKP"}, cents("libra malvinense", "libras malvinenses", f)},
        {{"GEL", "₾"}, cents("lari", "laris")},                     {{"GHS"}, cents("cedi", "cedis")},
        {{"GIP"}, cents("libra gibraltareña", "libras gibraltareñas", f)}, {{"GMD"}, cents("dalasi", "dalasis")},
        {{"GNF"}, cents("franco guineano", "francos guineanos")},  {{"GYD"}, cents("dólar guyanés", "dólares guyaneses")},
        {{"HKD", "HK$"}, cents("dólar de Hong Kong", "dólares de Hong Kong")}, {{"HRK"}, cents("kuna", "kunas", f)},
        {{"HTG"}, cents("gurde", "gurdes")},                        {{"HUF", "Ft"}, cents("forinto", "forintos")},
        {{"IDR"}, cents("rupia indonesia", "rupias indonesias", f)}, {{"ILS", "₪"}, cents("nuevo séquel", "nuevos séqueles")},
        {{"IQD"}, cents("dinar iraquí", "dinares iraquíes")},      {{"IRR"}, cents("rial iraní", "riales iraníes")},
        {{"ISK"}, cents("corona islandesa", "coronas islandesas", f)}, {{"JMD", "J$"}, cents("dólar jamaicano", "dólares jamaicanos")},
        {{"JOD"}, cents("dinar jordano", "dinares jordanos")},     {{"KES"}, cents("chelín keniano", "chelines kenianos")},
        {{"KGS"}, cents("som kirguís", "soms kirguises")},          {{"KHR"}, cents("riel", "rieles")},
        {{"KMF"}, cents("franco comorense", "francos comorenses")}, {{"KPW"}, cents("won norcoreano", "wones norcoreanos")},
        {{"KWD"}, cents("dinar kuwaití", "dinares kuwaitíes")},    {{"KYD"}, cents("dólar de las Islas Caimán", "dólares de las Islas Caimán")},
        {{"KZT", "₸"}, cents("tengue", "tengues")},                 {{"LAK", "₭"}, cents("kip", "kips")},
        {{"LBP"}, cents("libra libanesa", "libras libanesas", f)}, {{"LKR"}, cents("rupia de Sri Lanka", "rupias de Sri Lanka", f)},
        {{"LRD"}, cents("dólar liberiano", "dólares liberianos")}, {{"LSL"}, cents("loti", "malotis")},
        {{"LYD"}, cents("dinar libio", "dinares libios")},         {{"MAD"}, cents("dírham marroquí", "dírhams marroquíes")},
        {{"MDL"}, cents("leu moldavo", "lei moldavos")},           {{"MGA"}, cents("ariary", "ariaris")},
        {{"MKD"}, cents("denar macedonio", "denares macedonios")}, {{"MMK"}, cents("kyat", "kyats")},
        {{"MNT", "₮"}, cents("tugrik", "tugriks")},                 {{"MOP"}, cents("pataca", "patacas", f)},
        {{"MRU"}, cents("uguiya", "uguiyas", f)},                   {{"MUR"}, cents("rupia mauriciana", "rupias mauricianas", f)},
        {{"MVR"}, cents("rufiyaa", "rufiyaas", f)},                 {{"MWK"}, cents("kwacha malauí", "kwachas malauíes")},
        {{"MYR"}, cents("ringgit", "ringgits")},                    {{"MZN"}, cents("metical", "meticales")},
        {{"NAD"}, cents("dólar namibio", "dólares namibios")},     {{"NGN", "₦"}, cents("naira", "nairas", f)},
        {{"NPR"}, cents("rupia nepalí", "rupias nepalíes", f)},    {{"NZD", "NZ$"}, cents("dólar neozelandés", "dólares neozelandeses")},
        {{"OMR"}, cents("rial omaní", "riales omaníes")},          {{"PGK"}, cents("kina", "kinas", f)},
        {{"PKR"}, cents("rupia pakistaní", "rupias pakistaníes", f)}, {{"PLN", "zł", "Zł", "ZŁ"}, cents("esloti", "eslotis")},
        {{"QAR"}, cents("rial catarí", "riales cataríes")},        {{"RON"}, cents("leu rumano", "lei rumanos")},
        {{"RSD"}, cents("dinar serbio", "dinares serbios")},       {{"RWF"}, cents("franco ruandés", "francos ruandeses")},
        {{"SAR"}, cents("rial saudí", "riales saudíes")},          {{"SBD"}, cents("dólar de las Islas Salomón", "dólares de las Islas Salomón")},
        {{"SCR"}, cents("rupia seychellense", "rupias seychellenses", f)}, {{"SDG"}, cents("libra sudanesa", "libras sudanesas", f)},
        {{"SGD", "S$"}, cents("dólar de Singapur", "dólares de Singapur")}, {{"SHP"}, cents("libra de Santa Elena", "libras de Santa Elena", f)},
        {{"SLE", "SLL"}, cents("leone", "leones")},                 {{"SOS"}, cents("chelín somalí", "chelines somalíes")},
        {{"SRD"}, cents("dólar surinamés", "dólares surinameses")}, {{"SSP"}, cents("libra sursudanesa", "libras sursudanesas", f)},
        {{"STN"}, cents("dobra", "dobras", f)},                     {{"SVC"}, cents("colón salvadoreño", "colones salvadoreños")},
        {{"SYP"}, cents("libra siria", "libras sirias", f)},       {{"SZL"}, cents("lilangeni", "emalangeni")},
        {{"THB", "฿"}, cents("bat", "bats")},                       {{"TJS"}, cents("somoni", "somonis")},
        {{"TMT"}, cents("manat turkmeno", "manats turkmenos")},    {{"TND"}, cents("dinar tunecino", "dinares tunecinos")},
        {{"TOP"}, cents("paanga", "paangas")},                      {{"TTD", "TT$"}, cents("dólar de Trinidad y Tobago", "dólares de Trinidad y Tobago")},
        {{"TWD", "NT$"}, cents("nuevo dólar taiwanés", "nuevos dólares taiwaneses")}, {{"TZS"}, cents("chelín tanzano", "chelines tanzanos")},
        {{"UAH", "₴"}, cents("grivna", "grivnas", f)},              {{"UGX"}, cents("chelín ugandés", "chelines ugandeses")},
        {{"UZS"}, cents("som uzbeko", "soms uzbekos")},             {{"VND", "₫"}, cents("dong", "dongs")},
        {{"VUV"}, cents("vatu", "vatus")},                          {{"WST"}, cents("tala", "talas")},
        {{"XAF", "XOF"}, cents("franco CFA", "francos CFA")},       {{"XCD", "EC$"}, cents("dólar del Caribe Oriental", "dólares del Caribe Oriental")},
        {{"XPF"}, cents("franco CFP", "francos CFP")},              {{"YER"}, cents("rial yemení", "riales yemeníes")},
        {{"ZAR"}, cents("rand", "rands")},                          {{"ZMW"}, cents("kwacha zambiano", "kwachas zambianos")},
        {{"ZWL"}, cents("dólar zimbabuense", "dólares zimbabuenses")},
        // Signs of the currencies above.
        {{"kr", "kr.", "Kr", "Kr."}, cents("corona", "coronas", f)},  {{"Fr.", "SFr.", "fr."}, cents("franco", "francos")},
        {{"A$", "AU$"}, cents("dólar australiano", "dólares australianos")}, {{"CA$", "Can$"}, cents("dólar canadiense", "dólares canadienses")},
        {{"Rs", "Rs."}, cents("rupia", "rupias", f)},               {{"BTC", "₿"}, {{"bitcoin", "bitcoins"}, {}}},
        {{"Kz"}, cents("kuanza", "kuanzas")},                       {{"Rp"}, cents("rupia indonesia", "rupias indonesias", f)},
        {{"RM"}, cents("ringgit", "ringgits")},                     {{"лв", "лв."}, cents("lev búlgaro", "levs búlgaros")},
        {{"ден"}, cents("denar macedonio", "denares macedonios")}, {{"Ks"}, cents("kyat", "kyats")},
        {{"₵", "GH₵"}, cents("cedi", "cedis")},                     {{"₨"}, cents("rupia", "rupias", f)},
        {{"N$"}, cents("dólar namibio", "dólares namibios")},      {{"Bds$"}, cents("dólar de Barbados", "dólares de Barbados")},
        {{"G$", "GY$"}, cents("dólar guyanés", "dólares guyaneses")}, {{"FJ$"}, cents("dólar fiyiano", "dólares fiyianos")},
        {{"SI$"}, cents("dólar de las Islas Salomón", "dólares de las Islas Salomón")}, {{"L$"}, cents("dólar liberiano", "dólares liberianos")},
        // Dollars and pesos by the signs of their countries, in either case; the real's sign in small letters; the lempira's
        // and the quetzal's letters, the bolívar's signs and Venezuela's older codes.
        {{"u$s", "U$D", "u$d", "U$", "us$", "Us$", "USD$", "usd$"}, cents("dólar", "dólares")},
        {{"CLP$", "clp$", "Ch$"}, pesos("peso chileno", "pesos chilenos")},
        {{"COL$", "Col$", "col$", "COP$", "cop$"}, pesos("peso colombiano", "pesos colombianos")},
        {{"AR$", "ar$", "ARS$", "ars$"}, pesos("peso argentino", "pesos argentinos")},
        {{"Mex$", "MEX$", "mx$", "Mx$", "MXN$", "mxn$"}, pesos("peso", "pesos")},
        {{"$U", "UY$", "$UY", "uy$"}, pesos("peso uruguayo", "pesos uruguayos")},
        {{"rd$", "Rd$"}, pesos("peso dominicano", "pesos dominicanos")},
        {{"CUC$"}, pesos("peso convertible", "pesos convertibles")},
        {{"r$"}, pesos("real", "reales")},
        {{"Q", "Q."}, pesos("quetzal", "quetzales")},
        // The colón's sign as keyboards without "₡" write it, before the amount ("¢5.000").
        {{"¢"}, cents("colón", "colones")},
        {{"Lps", "Lps."}, pesos("lempira", "lempiras", f)},
        {{"Bs.F", "Bs.F.", "BsF", "Bs.S.", "BsS", "VEF", "VED", "VEB"}, cents("bolívar", "bolívares")},
        // The peseta by its signs and code (its sign "pts" in small letters is the points of a score).
        {{"Pts", "Pts.", "ptas", "ptas.", "Ptas", "Ptas.", "PTAS", "pta", "pta.", "Pta", "Pta.", "PTA", "₧"}, cents("peseta", "pesetas", f)},
        // The units of account of Chile ("UF 1.250": unidades de fomento), said as decimals, never with céntimos.
        {{"UF", "CLF"}, {{"unidad de fomento", "unidades de fomento", f}, {}}},
        // The currencies that the euro and others replaced, as old texts name them.
        {{"DEM"}, cents("marco alemán", "marcos alemanes")},      {{"FRF"}, cents("franco francés", "francos franceses")},
        {{"ITL"}, cents("lira italiana", "liras italianas", f)},  {{"PTE"}, pesos("escudo portugués", "escudos portugueses")},
        {{"NLG"}, cents("florín neerlandés", "florines neerlandeses")}, {{"BEF"}, cents("franco belga", "francos belgas")},
        {{"IEP"}, cents("libra irlandesa", "libras irlandesas", f)},
        {{"FIM"}, cents("marco finlandés", "marcos finlandeses")}, {{"GRD"}, cents("dracma", "dracmas", f)},
        {{"LUF"}, cents("franco luxemburgués", "francos luxemburgueses")}, {{"CYP"}, cents("libra chipriota", "libras chipriotas", f)},
        {{"MTL"}, cents("lira maltesa", "liras maltesas", f)},   {{"SKK"}, cents("corona eslovaca", "coronas eslovacas", f)},
        {{"EEK"}, cents("corona estonia", "coronas estonias", f)}, {{"LTL"}, cents("litas", "litas")},
        {{"BYR"}, cents("rublo bielorruso", "rublos bielorrusos")}, {{"MRO"}, cents("uguiya", "uguiyas", f)},
        {{"ZMK"}, cents("kwacha zambiano", "kwachas zambianos")},
        {{"GHC"}, cents("cedi", "cedis")},                          {{"ZWD"}, cents("dólar zimbabuense", "dólares zimbabuenses")},
    };
    Currencies out;
    for (const auto& [signs, words] : world) {
        for (const std::string& sign : signs) out.emplace_back(sign, words);
    }
    spanishLowerCaseCodes(out);
    return out;
}

// Signs of one or two letters that are read as a currency before an amount only ("Q 500": quetzales, "RM 25": ringgits).
bool spanishSignBeforeOnly(const std::string& sign) { return sign == "Q" || sign == "Q." || sign == "RM" || sign == "Rp" || sign == "¢"; }

// Money in the other currencies of the world: the amount and the code or sign as written ("150 PLN", "HK$ 8,500",
// "2,50 zł"), the gender of the currency's name first, for the reader to agree with it. A currency without hundredths
// (bitcoins) is read in whole amounts only.
Fst spanishWorldMoneyClass(const EuropeanLanguage& l, const Currencies& world) {
    Fst whole = ((l.writtenNumbers | europeanGroupedDigits(3, 5, {","})) * l.cardinalBeforeNoun.inputSide()).optimize();
    Fst twoDigits = digit() + digit();
    Fst cents = (Fst::remove(",") | Fst::remove(".")) + field("fractional_part", twoDigits.minus(Fst::accept("00")));
    Fst noCents = (Fst::remove(",00") | Fst::remove(".00") | Fst::remove(",-") | Fst::remove(",–")).ques();
    Fst withCents = (field("integer_part", whole * digits().minus(Fst::accept("0"))) + cents) | (field("integer_part", whole) + noCents) |
                    (Fst::remove("0") + cents);
    // A currency without hundredths may have decimals after a comma ("₿0,5", "UF 1.250,35").
    Fst withoutCents = (field("integer_part", whole) + noCents) |
                       (field("integer_part", europeanDecimalWholeDigits(l)) + Fst::remove(",") + field("fractional_part", digits()));
    Fst space = Fst::remove(" ").ques() | Fst::remove("\u00A0") | Fst::remove("\u202F");
    Fst out;
    for (const std::string gender : {"masculine", "feminine"}) {
        for (bool hundredths : {true, false}) {
            std::vector<std::string> codes, before;
            for (const auto& [code, words] : world) {
                if ((words.first.gender == "feminine") != (gender == "feminine") || words.second.one.empty() == hundredths) continue;
                (spanishSignBeforeOnly(code) ? before : codes).push_back(code);
            }
            Fst amount = hundredths ? withCents : withoutCents;
            Fst forms;
            if (!codes.empty()) {
                Fst code = field("currency_code", Fst::anyOf(codes));
                forms = (code + space + amount) | (amount + space + code);
            }
            if (!before.empty()) {
                // A letter or two that may be other things after a number ("1 RM", "Q1": a quarter) stand before it only,
                // and touch one digit from 1 to 4 never.
                Fst written = amount.inputSide();
                Fst glued = written.minus(chars::oneOf("1234") + anyByte().star()) | (written * (chars::oneOf("1234") + digit() + anyByte().star()));
                forms = forms | (field("currency_code", Fst::anyOf(before)) + ((Fst::remove(" ") + amount) | (glued.optimize() * amount)));
            }
            if (!forms.empty()) out = out | (fixedField("morphosyntactic_features", gender) + forms);
        }
    }
    return block("money", out.optimize());
}

// Says the money of `spanishWorldMoneyClass`: the number agreeing with the currency's name, its hundredths after "con".
Fst spanishWorldMoneyReader(const EuropeanLanguage& l, const Currencies& world, const Fst& feminineNumber) {
    Fst sp = Fst::insert(" ");
    Pairs cents;
    for (int c = 2; c < 100; ++c) cents.emplace_back((c < 10 ? "0" : "") + std::to_string(c), std::to_string(c));
    Fst centsSaid = Fst::cross("01", l.oneBeforeNoun) | (Fst::stringMap(cents) * l.cardinalBeforeNoun);
    Fst notOne = digits().minus(Fst::accept("1"));
    Fst out;
    for (const std::string gender : {"masculine", "feminine"}) {
        bool feminine = gender == "feminine";
        Fst one = Fst::cross("1", feminine ? "una" : "un");
        Fst many = notOne * (feminine ? feminineNumber : l.cardinalBeforeNoun);
        // The currencies of this gender by the word for their hundredths (none, céntimo, centavo).
        std::vector<std::pair<Said, Currencies>> byMinor;
        for (const auto& entry : world) {
            if ((entry.second.first.gender == "feminine") != feminine) continue;
            auto found = std::find_if(byMinor.begin(), byMinor.end(), [&](const auto& m) { return m.first.one == entry.second.second.one; });
            if (found == byMinor.end()) {
                byMinor.push_back({entry.second.second, {}});
                found = byMinor.end() - 1;
            }
            found->second.push_back(entry);
        }
        for (const auto& [minor, currencies] : byMinor) {
            Pairs ones, manys;
            std::vector<std::string> codes;
            for (const auto& [code, words] : currencies) {
                ones.emplace_back(code, words.first.one);
                manys.emplace_back(code, words.first.many);
                codes.push_back(code);
            }
            Fst major = (readField("integer_part", one) + sp + readField("currency_code", Fst::stringMap(ones))) |
                        (readField("integer_part", many) + sp + readField("currency_code", Fst::stringMap(manys)));
            Fst amount = major;
            if (!minor.one.empty()) {
                Fst hundredths = readField("fractional_part", (Fst::accept("01") * centsSaid) + Fst::insert(" " + minor.one)) |
                                 readField("fractional_part", (twoDigitsOtherThanOne() * centsSaid) + Fst::insert(" " + minor.many));
                amount = (major + Fst::insert(l.minorJoin) + hundredths).optimize() | major |
                         (readField("currency_code", Fst::anyOf(codes).deleted()) + hundredths);
            } else {
                // Decimals of a currency without hundredths: "cero coma cinco bitcoins".
                amount = amount | (readField("integer_part", l.cardinal) + Fst::insert(" " + l.decimalWord + " ") +
                                   readField("fractional_part", europeanFractionalDigits(l)) + sp + readField("currency_code", Fst::stringMap(manys)));
            }
            out = out | (readField("morphosyntactic_features", Fst::remove(gender)) + amount);
        }
    }
    return readBlock("money", out.optimize());
}

// The names of the signs in e-mail and web addresses.
ElectronicWords spanishElectronicWords(const EuropeanLanguage& l) {
    ElectronicWords e{"arroba", "punto", "guion", "guion bajo", "barra", "dos puntos", "más", l.digitWords, {}};
    e.question = "interrogación";
    e.equals = "igual";
    e.ampersand = "y";
    e.hash = "numeral";
    e.percent = "por ciento";
    e.tilde = "virgulilla";
    e.comma = "coma";
    e.backslash = "barra invertida";
    return e;
}

// Telephone numbers in the groupings of Spain and Latin America (91 234 56 78, 912 34 56 78, 55 1234 5678,
// 123-4567, 1-800-123-4567, (55) 12345678, (+34) 912 345 678, +34912345678), a number of nine digits after a
// word that makes it a telephone number ("Tel. 912 345 678", which alone is a number), and extensions ("ext. 12").
std::vector<TokenClass> spanishTelephoneClasses() {
    auto run = [](int n) { return digit().repeat(n, n); };
    Fst sp = Fst::accept(" ");
    Fst hyphen = Fst::cross("-", " ");
    Fst space = Fst::remove(" ");
    Fst mark = Fst::remove("ext.") | Fst::remove("ext") | Fst::remove("Ext.") | Fst::remove("Ext") | Fst::remove("extensión") |
               Fst::remove("Extensión");
    Fst extensionDigits = field("extension", nonZeroDigit() + digit().repeat(0, 5));
    Fst extension = space + mark + space.ques() + extensionDigits;
    Fst first = chars::oneOf("6789");
    // 612 345 678: the groups of three of a number of Spain are no grouped number (Spain groups thousands by points).
    Fst notZeros = run(3).minus(Fst::accept("000"));
    Fst spain = (first + digit() + sp + run(3) + sp + run(2) + sp + run(2)) | (first + run(2) + sp + run(2) + sp + run(2) + sp + run(2)) |
                (first + run(2) + sp + notZeros + sp + notZeros);
    Fst mexico = nonZeroDigit() + digit() + sp + run(4) + sp + run(4);
    // Local numbers of seven and eight digits: a first group ending in 0 is a round number of a range (100-1000),
    // and one of four led by 1 or 2 may be a year (1990-2000).
    Fst local = (nonZeroDigit() + digit() + nonZeroDigit() + hyphen + run(4)) | (chars::oneOf("3456789") + digit() + digit() + nonZeroDigit() + hyphen + run(4));
    Fst tollFree = Fst::accept("1") + hyphen + run(3) + hyphen + run(3) + hyphen + run(4);
    Fst area = Fst::remove("(") + digit().repeat(2, 3) + Fst::cross(")", " ") + space.ques() + digit().repeat(7, 8);
    Fst national = field("number_part", (spain | mexico | local | tollFree | area).optimize());
    // (+34) 912 345 678; +34912345678, whose country code of two digits is the likeliest split (every split is said alike).
    Fst groups = digit().repeat(1, 4) + (sp + digit().repeat(1, 4)).star();
    Fst bracketed = Fst::remove("(+") + field("country_code", digit().repeat(1, 3)) + Fst::remove(")") + space + field("number_part", groups.optimize());
    Fst glued = Fst::remove("+") + (field("country_code", run(2)) | field("country_code", run(1)).weighted(0.01f) |
                                    field("country_code", run(3)).weighted(0.02f)) + field("number_part", digit().repeat(8, 10));
    std::vector<TokenClass> out;
    out.push_back({"telephone", europeanTelephoneClass(extension), 0.9f});
    out.push_back({"telephone of Spain and Latin America", block("telephone", (national | bracketed | glued) + extension.ques() + preserveOrder()), 0.9f});
    out.push_back({"extension", block("telephone", mark + space.ques() + extensionDigits + preserveOrder()), 1.8f});
    Fst leads = Fst::stringMap({{"Tel.", "teléfono"}, {"tel.", "teléfono"}, {"Tel", "teléfono"}, {"tel", "teléfono"},
                                {"Tlf.", "teléfono"}, {"tlf.", "teléfono"}, {"Tfno.", "teléfono"}, {"tfno.", "teléfono"},
                                {"teléfono", "teléfono"}, {"Teléfono", "Teléfono"}, {"móvil", "móvil"}, {"Móvil", "Móvil"},
                                {"celular", "celular"}, {"Celular", "Celular"}, {"fax", "fax"}, {"Fax", "Fax"}});
    Fst nine = run(9) | (run(3) + sp + run(3) + sp + run(3)) | (run(3) + hyphen + run(3) + hyphen + run(3)) | spain | mexico | local;
    Fst led = spanishNameToken(leads) + spanishNameToken(Fst::accept(":")).ques() + space +
              spanishTokenOf(block("telephone", field("number_part", nine.optimize()) + extension.ques() + preserveOrder()));
    // Lighter than the word and a number (0.89 + 1.0).
    out.push_back(europeanWeightFirst("telephone after a telephone word", led, 1.85f));
    return out;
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
            {"§", "sección"},          {"§§", "secciones"},       {"Dª", "doña"},
            {"C.P.", "código postal"},
            // Titles and forms of address.
            {"Licda.", "licenciada"},  {"Lcdo.", "licenciado"},   {"Lcda.", "licenciada"},   {"Mtro.", "maestro"},
            {"Mtra.", "maestra"},      {"Pbro.", "presbítero"},   {"Excmo.", "excelentísimo"}, {"Excma.", "excelentísima"},
            {"Ilmo.", "ilustrísimo"},  {"Ilma.", "ilustrísima"},  {"Cnel.", "coronel"},      {"Tte.", "teniente"},
            {"Sgto.", "sargento"},     {"Cmdte.", "comandante"},  {"Vda.", "viuda"},         {"Hno.", "hermano"},
            {"Hna.", "hermana"},       {"Sras.", "señoras"},      {"Srtas.", "señoritas"},   {"Dras.", "doctoras"},
            {"Abg.", "abogado"},       {"Fdo.", "firmado"},       {"Atte.", "atentamente"},  {"S.M.", "su majestad"},
            {"Uds", "ustedes"},        {"Ud", "usted"},           {"Profs.", "profesores"},  {"Ma.", "María"},
            // Other abbreviations of running text and addresses.
            {"máx.", "máximo"},        {"mín.", "mínimo"},        {"Apdo.", "apartado"},     {"apdo.", "apartado"},
            {"Ltda.", "limitada"},     {"S.A. de C.V.", "sociedad anónima de capital variable"},
            {"S. A. de C. V.", "sociedad anónima de capital variable"},  {"Blvd.", "bulevar"},
            {"esq.", "esquina"},       {"Prov.", "provincia"},    {"Edo.", "estado"},       {"Mpio.", "municipio"},
            {"ej.", "ejemplo"},        {"Dir.", "dirección"},     {"Bco.", "banco"},        {"cta.", "cuenta"},
            {"Cta.", "cuenta"},        {"aprox", "aproximadamente"}, {"pp.", "páginas"},    {"sig.", "siguiente"},
            {"sigs.", "siguientes"},   {"Ntra. Sra.", "nuestra señora"}, {"Ntra.", "nuestra"}, {"tb.", "también"},
            {"q.e.p.d.", "que en paz descanse"}, {"Q.E.P.D.", "que en paz descanse"}, {"P.D.", "posdata"},
            {"ss.", "siguientes"},     {"Ref.", "referencia"},    {"ref.", "referencia"},    {"y/o", "y o"},
            {"L-V", "de lunes a viernes"}, {"L-S", "de lunes a sábado"}, {"L-D", "de lunes a domingo"},
            {"izda.", "izquierda"},    {"dcho.", "derecho"},      {"drcha.", "derecha"},     {"s/n", "sin número"},
            {"S/N", "sin número"},     {"C.C.", "centro comercial"},
            // References, addresses and the days of a timetable.
            {"párr.", "párrafo"},      {"párrs.", "párrafos"},    {"fig.", "figura"},        {"figs.", "figuras"},
            {"cf.", "compárese"},      {"cfr.", "compárese"},     {"ibíd.", "ibídem"},       {"c/u", "cada uno"},
            {"C/U", "cada uno"},       {"Pje.", "pasaje"},        {"Fracc.", "fraccionamiento"}, {"Pdte.", "presidente"},
            {"Pdta.", "presidenta"},
            {"Gob.", "gobierno"},      {"Univ.", "universidad"},  {"lun.", "lunes"},         {"mié.", "miércoles"},
            {"jue.", "jueves"},        {"vie.", "viernes"},       {"sáb.", "sábado"},        {"dom.", "domingo"}};
}

// Plurals abbreviated by doubling their letters, written with points, with a space between the words' points, or
// without points: "CC.OO.", "CC. OO.", "CCOO".
Pairs spanishDoubledAbbreviations() {
    Pairs out;
    for (auto [letters, said] : std::initializer_list<std::pair<const char*, const char*>>{
             {"CC OO", "Comisiones Obreras"},   {"FF AA", "Fuerzas Armadas"},       {"CC AA", "comunidades autónomas"},
             {"RR HH", "recursos humanos"},     {"JJ OO", "Juegos Olímpicos"},      {"AA PP", "administraciones públicas"},
             {"SS MM", "Sus Majestades"},       {"SS AA", "Sus Altezas"},           {"DD HH", "derechos humanos"},
             {"AA VV", "asociaciones de vecinos"}, {"VV AA", "varios autores"},     {"FF CC", "ferrocarriles"},
             {"OO PP", "obras públicas"},       {"RR PP", "relaciones públicas"},   {"AA EE", "Asuntos Exteriores"},
             {"CC SS", "ciencias sociales"},    {"FF SS", "fuerzas de seguridad"}}) {
        std::string first(letters, 2), second(letters + 3, 2);
        out.emplace_back(first + "." + second + ".", said);
        out.emplace_back(first + ". " + second + ".", said);
        out.emplace_back(first + second, said);
    }
    return out;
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

// A cardinal token, its digits as written (grouped or not) and said with the words of `feature` ("alone", "masculine",
// "feminine": the number genders of the grammar).
Fst spanishCardinalToken(const EuropeanLanguage& l, const std::string& feature) {
    return spanishTokenOf(block("cardinal", field("integer", europeanWrittenDigits(l, l.cardinal)) + fixedField("morphosyntactic_features", feature) +
                                                preserveOrder()));
}

// Slashes and dashes between numbers: a reference or a law's number ("Ley 39/2015": treinta y nueve barra dos mil quince),
// pairs that are no fraction ("50/50", "120/80": ciento veinte barra ochenta), two days of a month ("del 20-25 de mayo",
// "del 1/9 al 30/9"), a range after "entre" (said with "y"), and ranges before a noun that their numbers agree with
// ("1-2 cucharadas": una a dos cucharadas; "21-31 años": veintiuno a treinta y un años).
std::vector<TokenClass> spanishSlashAndRangeClasses(const EuropeanLanguage& l, const SpanishNouns& nouns) {
    std::vector<TokenClass> out;
    Fst space = Fst::remove(" ");
    Fst slash = Fst::remove("/");
    Fst dash = Fst::remove(" ").ques() + (Fst::remove("-") | Fst::remove("–")) + Fst::remove(" ").ques();
    Fst barra = spanishNameToken(Fst::insert("barra"));
    // Any digits: a number where they make one, else said one by one ("001": cero cero uno).
    Fst anyDigits = spanishTokenOf(block("cardinal", field("integer", europeanWrittenDigits(l, l.cardinal) | digit().repeat(1, 12))));
    std::vector<std::string> leads;
    for (const char* w : {"ley", "decreto", "decreto-ley", "orgánica", "orden", "sentencia", "resolución", "circular", "directiva",
                          "reglamento", "expediente", "expte.", "ref.", "referencia", "factura", "lote", "auto", "acuerdo",
                          "instrucción", "recurso", "causa", "pedido", "albarán", "contrato", "rd", "exp.", "página", "pág.", "nota",
                          "puntuación", "valoración", "calificación"}) {
        std::string lower = w;
        std::string upper = lower;
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
        leads.insert(leads.end(), {lower, upper});
    }
    leads.insert(leads.end(), {"RD", "RDL", "LO", "BOE"});
    Fst number = Fst::cross("nº", "número") | Fst::cross("n.º", "número") | Fst::cross("Nº", "número") | Fst::cross("N.º", "número") |
                 Fst::cross("núm.", "número") | Fst::cross("No.", "número");
    Fst lead = spanishNameToken(Fst::anyOf(leads)) + spanishNameToken(Fst::accept(":")).ques() + space + (spanishNameToken(number) + space.ques()).ques();
    // Lighter than the word and a fraction, a date, a telephone number or two numbers with the slash (1.1 + 0.9).
    out.push_back(europeanWeightFirst("reference with a slash after its word", lead + anyDigits + slash + barra + (anyDigits | spanishNameToken(upperLetter())), 1.9f));
    // Two numbers with a slash that are no fraction: both of two digits or more, the second from 20 (a score of 12/20 is
    // doce barra veinte), or the second 1 ("2/1"). Dearer than a date of such digits ("12/2020", "2021/22"), lighter
    // than a fraction (0.97).
    Fst plain = nonZeroDigit() + digit().star();
    Fst fromTwenty = (chars::oneOf("23456789") + digit()) | (nonZeroDigit() + digit().repeat(2, 5));
    Fst pair = (nonZeroDigit() + digit().repeat(1, 5)) + Fst::accept("/") + fromTwenty.minus(Fst::anyOf({"100", "1000"}));
    pair = pair | (plain + Fst::accept("/1")) | ((Fst::accept("0") + digit().repeat(1, 5)) + Fst::accept("/") + plain);
    Fst cardinalOf = spanishTokenOf(block("cardinal", field("integer", digit().repeat(1, 6))));
    // The second may be a measure ("120/80 mmHg").
    Pairs plainUnits, feminineUnitWords;
    std::vector<std::string> unitKeys;
    for (const auto& [key, said] : l.units) {
        if (said.gender.empty()) plainUnits.emplace_back(key, said.many);
        if (said.gender == "feminine") feminineUnitWords.emplace_back(key, said.many);
        if (said.gender.empty() || said.gender == "feminine") unitKeys.push_back(key);
    }
    Fst measureOf = spanishTokenOf(block("measure", block("cardinal", field("integer", digit().repeat(1, 6))) + Fst::remove(" ").ques() +
                                                      field("units", Fst::stringMap(plainUnits)))) |
                    spanishTokenOf(block("measure", block("cardinal", field("integer", digit().repeat(1, 6)) +
                                                                          fixedField("morphosyntactic_features", "feminine") + preserveOrder()) +
                                                      Fst::remove(" ").ques() + field("units", Fst::stringMap(feminineUnitWords))));
    Fst split = cardinalOf + slash + barra + cardinalOf;
    Fst splitWithUnit = cardinalOf + slash + barra + measureOf;
    Fst pairWithUnit = pair.optimize() + Fst::accept(" ").ques() + Fst::anyOf(unitKeys);
    out.push_back({"two numbers with a slash", (pair.optimize() * split) | (pairWithUnit * splitWithUnit), 0.95f, true});
    // "2/3.400", "1.200/1.500", "7,5/10": a number grouped by points or a decimal on either side of a slash makes no fraction
    // and no date: the slash is said "barra" too. As light as the pairs above.
    Fst grouped = nonZeroDigit() + digit().repeat(0, 2) + (Fst::accept(".") + digit().repeat(3, 3)).plus();
    Fst decimalWritten = digits() + Fst::accept(",") + digits();
    Fst plainSide = (nonZeroDigit() + digit().repeat(0, 5)) | Fst::accept("0");
    Fst unusual = grouped | decimalWritten;
    Fst unusualPair = ((unusual + Fst::accept("/") + (plainSide | unusual)) | (plainSide + Fst::accept("/") + unusual)).optimize();
    Fst writtenNumber = spanishTokenOf(block("cardinal", field("integer", europeanWrittenDigits(l, l.cardinal))));
    Fst decimalNumber = spanishTokenOf(block("decimal", field("integer_part", europeanDecimalWholeDigits(l)) + Fst::remove(",") +
                                                          field("fractional_part", digits())));
    Fst side = writtenNumber | decimalNumber;
    out.push_back({"numbers with a slash, one grouped or a decimal", unusualPair * (side + slash + barra + side), 0.95f, true});
    // "Son 2/3.400 unidades", "15/21 años": the number after the slash agrees with the noun after it, as a number before a
    // noun does. Lighter than the numbers with the slash and the noun (0.95 + 1.1); its weight comes first, so that the
    // noun's words end in the states of the number before a noun.
    Fst agreeing;
    for (const NounGender& g : l.nounGenders) {
        if (g.nouns.empty()) continue;
        Fst number = spanishTokenOf(block("cardinal", field("integer", europeanWrittenDigits(l, g.number)) +
                                                          fixedField("morphosyntactic_features", g.feature) + preserveOrder()));
        Fst numbers = (pair.optimize() | unusualPair) * (side + slash + barra + number);
        agreeing = agreeing | (numbers + space + spanishNameToken(g.nouns));
    }
    out.push_back(europeanWeightFirst("numbers with a slash before a noun", agreeing, 2.0f));
    // "4/5 estrellas", "2/3 personas": two small numbers before a noun of things counted whole are two numbers, no fraction (a
    // part of something takes "de", "2/3 de los votos", and measures of recipes and time are parted: "3/4 tazas"). Lighter than a
    // fraction and the noun (0.97 + 1.1), dearer than a day and a month with a slash after "del" or "el" and the noun (2.0 +
    // 1.1 - 1.1).
    Fst smallPair = (chars::oneOf("23456789") | (nonZeroDigit() + digit().repeat(1, 2))) + Fst::accept("/") + (nonZeroDigit() + digit().ques());
    const std::pair<std::string, std::vector<std::string>> countedWhole[] = {
        {"feminine", {"personas", "estrellas", "plazas", "habitaciones", "noches", "plantas", "unidades", "veces", "camas", "puertas"}},
        {"masculine", {"huéspedes", "adultos", "niños", "jugadores", "goles", "puntos", "votos", "pisos", "dormitorios", "baños", "asientos",
                       "alumnos", "hijos"}}};
    Fst beforePlural;
    for (const auto& [feature, words] : countedWhole) {
        for (const NounGender& g : l.nounGenders) {
            if (g.feature != feature) continue;
            Fst number = spanishTokenOf(block("cardinal", field("integer", europeanWrittenDigits(l, g.number)) +
                                                              fixedField("morphosyntactic_features", g.feature) + preserveOrder()));
            beforePlural = beforePlural | ((smallPair * (side + slash + barra + number)) + space + spanishNameToken(Fst::anyOf(words)));
        }
    }
    out.push_back(europeanWeightFirst("small numbers with a slash before a plural noun", beforePlural, 2.05f));
    // "1/2/3", "123/2024/A": three numbers or more with slashes that make no date, each said, the slashes "barra". Dearer than
    // a date (0.9), lighter than a date or a fraction, the slash and a number (0.9 + 1.1 + 1.0).
    Fst part = anyDigits | decimalNumber;
    out.push_back({"numbers joined by slashes", part + slash + barra + part + (slash + barra + (part | spanishNameToken(upperLetter()))).plus(), 2.0f, true});
    // "3.000/día", "3.400/unidad": a number per a span of time or a unit of things, the slash said "por". Lighter than the
    // number, the slash and the word (1.0 + 1.1 + 1.1).
    Fst perWhat = Fst::anyOf({"año", "mes", "día", "semana", "hora", "minuto", "segundo", "noche", "persona", "unidad", "habitante", "kilo", "metro"});
    out.push_back({"number per a span of time or a thing", writtenNumber + spanishNameToken(Fst::cross("/", "por")) + spanishNameToken(perWhat), 2.9f, true});
    // "20 / 4": a slash with a space on either side between two numbers divides them (veinte entre cuatro). Lighter than the
    // numbers and the slash (1.0 + 1.1 + 1.0).
    Fst written = spanishTokenOf(block("cardinal", field("integer", europeanWrittenDigits(l, l.cardinal))));
    out.push_back({"division with a spaced slash", written + Fst::remove(" / ") + spanishNameToken(Fst::insert("entre")) + written, 2.8f, true});

    // Two days of a month: "del 20-25 de mayo" (del veinte al veinticinco de mayo), "del 1/9 al 30/9" (del uno de
    // septiembre al treinta de septiembre).
    Pairs days, monthNumbers, months;
    for (int d = 1; d <= 31; ++d) {
        days.emplace_back(std::to_string(d), l.dayWords(d));
        if (d < 10) days.emplace_back("0" + std::to_string(d), l.dayWords(d));
    }
    for (int m = 1; m <= 12; ++m) {
        const std::string& name = l.months[static_cast<size_t>(m - 1)];
        monthNumbers.emplace_back(std::to_string(m), name);
        if (m < 10) monthNumbers.emplace_back("0" + std::to_string(m), name);
        months.emplace_back(name, name);
    }
    Fst day = field("day", Fst::stringMap(days));
    Fst year = Fst::remove(" de ") + field("year", digit().repeat(4, 4) * l.year);
    Fst dayAlone = spanishTokenOf(block("date", day + preserveOrder()));
    Fst dayOfMonth = spanishTokenOf(block("date", day + Fst::remove(" de ") + field("month", Fst::stringMap(months)) + year.ques() + preserveOrder()));
    Fst dayMonthDigits = spanishTokenOf(block("date", day + slash + field("month", Fst::stringMap(monthNumbers)) + preserveOrder()));
    Fst del = spanishNameToken(Fst::anyOf({"del", "Del"})) + space;
    Fst al = spanishNameToken(Fst::insert("al"));
    // Lighter than "del", a number, the dash and a date (1.1 + 1.0 + 1.1 + 0.9), or than "del", a fraction, "al" and a
    // date (1.1 + 0.97 + 1.1 + 0.9).
    out.push_back(europeanWeightFirst("two days of a month after del", del + dayAlone + dash + al + dayOfMonth, 3.5f));
    out.push_back(europeanWeightFirst("two dates in digits after del", del + dayMonthDigits + space + spanishNameToken(Fst::accept("al")) + space + dayMonthDigits, 3.5f));
    // "el partido del 3/4": del tres de abril. Lighter than "del" and a fraction (1.1 + 0.97).
    out.push_back(europeanWeightFirst("date in digits after del", del + dayMonthDigits, 2.0f));
    // "la cita es el 5/6 a las 18 h", "hasta el 14/2", "el lunes 5/6": after "el" or a weekday a day and a month (el cinco de
    // junio), lighter than the word and a fraction (1.1 + 0.97); but a fraction of something stays one ("el 1/3 de los votos"):
    // lighter than the article, a fraction and "de" (1.1 + 0.97 + 1.1) and than the date and "de" (2.0 + 1.1).
    Fst article = spanishNameToken(Fst::anyOf({"el", "El"})) + space;
    std::vector<std::string> weekdayNames;
    for (const char* w : {"lunes", "martes", "miércoles", "jueves", "viernes", "sábado", "domingo"}) {
        std::string capital = w;
        capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
        weekdayNames.insert(weekdayNames.end(), {w, capital});
    }
    out.push_back(europeanWeightFirst("date in digits after el or a weekday", (article | (spanishNameToken(Fst::anyOf(weekdayNames)) + space)) + dayMonthDigits, 2.0f));
    // (Two numbers that make no fraction, "el 50/50 de", stay two numbers with a slash.)
    Fst fractionOf = (anyByte().star().minus(pair.optimize()) * europeanFractionClass()).optimize();
    out.push_back(europeanWeightFirst("fraction of something after el", article + spanishTokenOf(fractionOf) + space + spanishNameToken(Fst::accept("de")), 3.05f));

    // "2/3 partes": dos terceras partes. Lighter than a fraction and the word (0.97 + 1.1).
    Pairs parts;
    const char* const partWords[] = {"", "", "", "tercera", "cuarta", "quinta", "sexta", "séptima", "octava", "novena", "décima"};
    for (int d = 3; d <= 10; ++d) {
        for (int n = 1; n < d; ++n) {
            std::string count = spanishBelow100(n, SpanishForm::feminine);
            if (n == 1) parts.emplace_back("1/" + std::to_string(d) + " parte", count + " " + partWords[d] + " parte");
            else parts.emplace_back(std::to_string(n) + "/" + std::to_string(d) + " partes", count + " " + partWords[d] + "s partes");
        }
    }
    out.push_back({"fraction of parts", spanishNameToken(Fst::stringMap(parts)), 2.0f, true});

    // "1/4\"": a fraction of an inch (un cuarto de pulgada, media pulgada); after a whole number the fraction follows the
    // inches ("1 1/2\"": una pulgada y media). Lighter than the fraction and the double quote (0.97 + 1.1).
    Pairs inchFractions, fractionAfterWhole, wholeInches;
    for (auto [d, part] : std::initializer_list<std::pair<int, const char*>>{{2, "medio"}, {4, "cuarto"}, {8, "octavo"}, {16, "dieciseisavo"},
                                                                            {32, "treintaidosavo"}}) {
        for (int n = 1; n < d; ++n) {
            std::string said = d == 2 ? "media" : (n == 1 ? std::string("un ") + part : spanishBelow100(n, SpanishForm::apocope) + " " + part + "s");
            std::string written = std::to_string(n) + "/" + std::to_string(d);
            inchFractions.emplace_back(written, d == 2 ? "media pulgada" : said + " de pulgada");
            fractionAfterWhole.emplace_back(written, said);
        }
    }
    for (int w = 1; w < 100; ++w) wholeInches.emplace_back(std::to_string(w), w == 1 ? "una pulgada y " : spanishBelow100(w, SpanishForm::feminine) + " pulgadas y ");
    Fst inchMark = Fst::remove("\"") | Fst::remove("″") | Fst::remove("”");
    Fst inches = (Fst::stringMap(inchFractions) | (Fst::stringMap(wholeInches) + Fst::remove(" ") + Fst::stringMap(fractionAfterWhole))) + inchMark;
    out.push_back({"fraction of an inch", spanishNameToken(inches.optimize()), 1.9f, true});

    // "se corrió en 2:01:09": after these words hours, minutes and seconds are a span of time (dos horas, un minuto y
    // nueve segundos), not a time of the day. Lighter than the word and a time (1.1 + 0.91).
    auto spanOf = [](int from, int to, bool padded, const std::string& one, const std::string& many, SpanishForm form) {
        Pairs out;
        for (int v = from; v <= to; ++v) {
            std::string said = v == 1 ? one : spanishBelow100(v, form) + " " + many;
            out.emplace_back((padded && v < 10 ? "0" : "") + std::to_string(v), said);
            if (!padded && v < 10) out.emplace_back("0" + std::to_string(v), said);
        }
        return Fst::stringMap(out);
    };
    Fst hours = spanOf(1, 23, false, "una hora", "horas", SpanishForm::feminine);
    Fst minutes = spanOf(1, 59, true, "un minuto", "minutos", SpanishForm::apocope);
    Fst seconds = spanOf(1, 59, true, "un segundo", "segundos", SpanishForm::apocope);
    Fst colon = Fst::remove(":");
    Fst noHours = Fst::remove("0") | Fst::remove("00");
    Fst span = (hours + colon + Fst::insert(", ") + minutes + colon + Fst::insert(" y ") + seconds) |
               (hours + colon + Fst::insert(" y ") + minutes + Fst::remove(":00")) |
               (hours + Fst::remove(":00") + colon + Fst::insert(" y ") + seconds) |
               (noHours + colon + minutes + colon + Fst::insert(" y ") + seconds);
    // The verbs of lasting lead it too ("tardó 2:05:18"): with three parts the numbers are no time of the day, and a length
    // of two parts after them is read below.
    Fst spanLeads = Fst::anyOf({"en", "de", "con", "tiempo", "marca", "crono", "récord", "tarda", "tardan", "tardó", "Tardó", "tardaron",
                                "tardará", "tardarán", "tardaba", "dura", "duran", "duró", "Duró", "duraron", "durará", "durarán", "duraba"});
    out.push_back(europeanWeightFirst("span of time after its word", spanishNameToken(spanLeads) + space + spanishNameToken(span.optimize()), 1.9f));
    // "la canción dura 3:45": after a verb of lasting two numbers with a colon are a length, of minutes and seconds or of
    // hours and minutes, said as the two numbers (tres cuarenta y cinco), not a time of the day. Lighter than the word and a
    // time (1.1 + 0.91).
    Pairs firstOfLength, secondOfLength;
    for (int v = 0; v <= 59; ++v) {
        firstOfLength.emplace_back(std::to_string(v), spanishBelow100(v, SpanishForm::alone));
        if (v < 10) firstOfLength.emplace_back("0" + std::to_string(v), spanishBelow100(v, SpanishForm::alone));
        secondOfLength.emplace_back((v < 10 ? "0" : "") + std::to_string(v), v < 10 ? "cero " + spanishBelow100(v, SpanishForm::alone) : spanishBelow100(v, SpanishForm::alone));
    }
    Fst length = Fst::stringMap(firstOfLength) + Fst::cross(":", " ") + Fst::stringMap(secondOfLength);
    out.push_back(europeanWeightFirst("length after a verb of lasting", spanishNameToken(Fst::anyOf({"dura", "duran", "duró", "duraron", "durará", "durarán", "duraba", "duración"})) +
                                                        space + spanishNameToken(length.optimize()), 1.9f));
    // "1h 05' 30\"", "3' 20\"": minutes and seconds written with their marks, hours before them with "h". Lighter than the
    // pieces (a measure, a number and a mark, a measure: 0.92 + 1.0 + 1.1 + 0.92).
    Fst minutesAny = spanOf(1, 59, false, "un minuto", "minutos", SpanishForm::apocope);
    Fst secondsAny = spanOf(1, 59, false, "un segundo", "segundos", SpanishForm::apocope);
    Fst hoursMarked = hours + Fst::remove("h") + Fst::remove(" ").ques() + Fst::insert(", ");
    Fst marked = hoursMarked.ques() + minutesAny + (Fst::remove("'") | Fst::remove("′") | Fst::remove("’")) + Fst::remove(" ").ques() +
                 Fst::insert(" y ") + secondsAny + (Fst::remove("\"") | Fst::remove("″") | Fst::remove("”") | Fst::remove("''") | Fst::remove("’’"));
    out.push_back({"minutes and seconds with their marks", spanishNameToken(marked.optimize()), 1.5f, true});
    // "un tiempo de 1:28.765": minutes, seconds and their tenths, hundredths or thousandths, a time of a race (un minuto,
    // veintiocho segundos y setecientas sesenta y cinco milésimas). Lighter than a time, the point and a number (0.91 +
    // 1.1 + 1.0).
    Fst feminineCount = spanishNumber(SpanishForm::feminine);
    auto ofASecond = [&](int width, const std::string& one, const std::string& many) {
        Fst value = digit().repeat(width, width).minus(Fst::accept(std::string(static_cast<size_t>(width), '0')));
        Fst leadingZeros = Fst::remove("0").star() + (nonZeroDigit() + digit().star());
        Fst said = (value * leadingZeros * feminineCount).optimize();
        return (Fst::accept(std::string(static_cast<size_t>(width - 1), '0') + "1") * Fst::cross(std::string(static_cast<size_t>(width - 1), '0') + "1", one)) |
               ((value.minus(Fst::accept(std::string(static_cast<size_t>(width - 1), '0') + "1")) * said) + Fst::insert(" " + many));
    };
    Fst fractionOfASecond = ofASecond(1, "una décima", "décimas") | ofASecond(2, "una centésima", "centésimas") | ofASecond(3, "una milésima", "milésimas");
    Fst lapSeconds = spanOf(1, 59, true, "un segundo", "segundos", SpanishForm::apocope);
    Fst lap = ((minutesAny + colon + Fst::insert(", ")) | Fst::remove("0:")) + lapSeconds + (Fst::remove(".") | Fst::remove(",")) + Fst::insert(" y ") +
              fractionOfASecond;
    out.push_back({"time of a race with fractions of a second", spanishNameToken(lap.optimize()), 1.5f, true});
    // "con 1:11 de ventaja": minutes and seconds before the word of a lead (un minuto y once segundos de ventaja). Lighter
    // than a time and the words (0.91 + 1.1 + 1.1).
    Fst minutesAlone = spanOf(1, 59, false, "un minuto", "minutos", SpanishForm::apocope);
    Fst ahead = (minutesAlone + colon + Fst::insert(" y ") + seconds) | (minutesAlone + Fst::remove(":00")) | (Fst::remove("0") + colon + seconds);
    out.push_back({"minutes and seconds of a lead", spanishNameToken(ahead.optimize()) + space + spanishNameToken(Fst::accept("de")) + space +
                                                        spanishNameToken(Fst::anyOf({"ventaja", "diferencia", "retraso", "adelanto", "desventaja", "margen"})),
                   3.0f, true});

    Fst entre = spanishNameToken(Fst::anyOf({"entre", "Entre"})) + space;

    // Ranges before a noun or a unit of a gender: the feminine numbers agree with it, and before a masculine noun the
    // second number loses its -o ("21-31 años"). One class, its endings shared: with a dash before a feminine unit
    // lighter than the range of a number and a measure (2.8 < 2.85); before a noun lighter than the range and the noun
    // (3.9 < 2.85 + 1.1); after "entre" lighter than "entre" and either (+ 1.05 < 1.1); after "de" or "entre" with "a",
    // "y" or "o" between the numbers lighter than those words and the numbers (+ 1.1: 5.0 < 1.1 + 1.0 + 1.1 + 1.9, and
    // 3.9 < 1.1 + 1.0 + 1.1 + 0.92 with a unit).
    Pairs feminineUnits;
    for (const auto& [key, said] : l.units) {
        if (said.gender == "feminine") feminineUnits.emplace_back(key, said.many);
    }
    Fst feminineUnit = spanishTokenOf(block("measure", block("cardinal", field("integer", europeanWrittenDigits(l, l.cardinal)) +
                                                                          fixedField("morphosyntactic_features", "feminine") + preserveOrder()) +
                                                         Fst::remove(" ").ques() + field("units", Fst::stringMap(feminineUnits))));
    Fst feminine = spanishCardinalToken(l, "feminine");
    Fst noun = Fst::epsilon().weighted(1.1f);
    Fst feminineEnd = (noun + feminine + space + spanishNameToken(nouns.feminine)) | feminineUnit;
    Fst masculineEnd = noun + spanishCardinalToken(l, "masculine") + space + spanishNameToken(nouns.masculine);
    auto join = [&](const std::string& word) { return dash + spanishNameToken(Fst::insert(word)); };
    Fst afterEntre = Fst::epsilon().weighted(1.05f) + entre;
    Fst words = Fst::epsilon().weighted(1.1f) + spanishNameToken(Fst::anyOf({"de", "De", "entre", "Entre"})) + space + feminine + space +
                spanishNameToken(Fst::anyOf({"a", "y", "o"})) + space;
    Fst feminineStart = (feminine + join("a")) | (afterEntre + feminine + join("y")) | words;
    Fst alone = spanishCardinalToken(l, "alone");
    Fst masculineStart = (alone + join("a")) | (afterEntre + alone + join("y"));
    out.push_back(europeanWeightFirst("range before a noun it agrees with", (feminineStart + feminineEnd) | (masculineStart + masculineEnd), 2.8f));

    // ">100 personas", "< 50 alumnas", "+200 votos": a sign before a number and its noun is "más de" or "menos de", the
    // number agreeing with the noun; "+" only touching the number ("45 € + 3 copas" is a sum). Lighter than the sign and
    // the number before a noun (1.1 + 1.9), the sign before a number and the noun (1.9 + 1.1), and the number with its
    // plus sign and the noun (1.0 + 1.1).
    Fst comparison = spanishNameToken(Fst::cross(">", "más de") | Fst::cross("<", "menos de")) + space.ques();
    Fst moreThan = comparison | spanishNameToken(Fst::cross("+", "más de"));
    Fst counted = (feminine + space + spanishNameToken(nouns.feminine)) | (spanishCardinalToken(l, "masculine") + space + spanishNameToken(nouns.masculine));
    out.push_back(europeanWeightFirst("more or fewer than a number of things", wordStart() + moreThan + counted, 2.05f));

    // "3 cucharadas de vinagre y 1 de azúcar": a one after "y" or a comma whose noun is left out agrees with the feminine noun
    // counted before it (y una de azúcar). Lighter than its pieces: the number and its noun (1.9) or a measure (0.92), "de",
    // each word (1.1), "y", the one (1.0) and "de".
    Fst anyWord = (lowerLetter() | chars::oneOf("áéíóúñü")).plus();
    Fst countedFeminine = (Fst::epsilon().weighted(0.8f) + feminine + space + spanishNameToken(nouns.feminine)) | feminineUnit;
    Fst de = space + spanishNameToken(Fst::accept("de")) + space;
    Fst what = (spanishNameToken(anyWord) + Fst::epsilon().weighted(1.1f)) + (space + spanishNameToken(anyWord) + Fst::epsilon().weighted(1.1f)).repeat(0, 2);
    Fst andThen = (space + spanishNameToken(Fst::anyOf({"y", "e"})) + space) | (spanishNameToken(Fst::accept(",")) + space);
    out.push_back(europeanWeightFirst("one of a feminine noun left out", countedFeminine + de + what + andThen + spanishNameToken(Fst::cross("1", "una")) + space +
                                                         spanishNameToken(Fst::accept("de")), 4.2f));
    return out;
}

// Codes and abbreviations around numbers: "Km 23" (kilómetro veintitrés), an address's number with a hyphen ("Calle 72
// # 10-34": número diez guion treinta y cuatro), an IBAN spelled, millions and thousands written as a letter after the
// number ("10M", "2,3M", "500K"), a unit after an article or "por" alone ("el kg": el kilogramo), and a word per a span
// of time after a slash ("brutos/año": brutos por año).
std::vector<TokenClass> spanishCodeClasses(const EuropeanLanguage& l) {
    std::vector<TokenClass> out;
    Fst space = Fst::remove(" ");
    Fst number = spanishTokenOf(block("cardinal", field("integer", europeanWrittenDigits(l, l.cardinal))));
    // Lighter than the word and the number (1.1 + 1.0).
    Fst kilometre = Fst::cross("Km", "kilómetro") | Fst::cross("km", "kilómetro") | Fst::cross("KM", "kilómetro") | Fst::cross("Km.", "kilómetro") |
                    Fst::cross("km.", "kilómetro") | Fst::cross("PK", "punto kilométrico") | Fst::cross("p.k.", "punto kilométrico");
    Fst decimal = spanishTokenOf(block("decimal", field("integer_part", europeanWrittenDigits(l, l.cardinal)) + Fst::remove(",") +
                                                     field("fractional_part", digits())));
    out.push_back(europeanWeightFirst("kilometre point", spanishNameToken(kilometre) + space + (number | decimal), 1.9f));
    // "150 millones de km": the unit after a scale and "de", said in full. Lighter than the three words (3 × 1.1).
    Pairs manyUnits;
    for (const auto& [key, said] : l.units) {
        if (key.size() > 1 && key != "%" && key != "‰" && key != "ha") manyUnits.emplace_back(key, said.many);
    }
    out.push_back(europeanWeightFirst("unit after a scale", spanishNameToken(Fst::anyOf({"mil", "millones", "millón", "billones", "billón"})) + space +
                                             spanishNameToken(Fst::accept("de")) + space + spanishNameToken(Fst::stringMap(manyUnits)), 3.0f));
    // "el 112": the number of the emergencies, said digit by digit. Lighter than the article and the number (1.1 + 1.0), and
    // than the article and the number before a word taken for a noun (1.1 + 1.9 - 1.1).
    out.push_back(europeanWeightFirst("emergency number", spanishNameToken(Fst::anyOf({"el", "El", "al", "Al", "del", "Del"})) + space +
                                           spanishNameToken(Fst::cross("112", "uno uno dos")), 1.85f));
    // "la temperatura es de 300 K", "10 N": kelvins and newtons, with a space before them ("500K" is thousands, "4K"
    // a picture's size). As light as a measure.
    Fst amountDigits = europeanWrittenDigits(l, l.cardinal);
    Fst kelvinOrNewton = block("measure", block("cardinal", field("integer", amountDigits * digits().minus(Fst::accept("1")))) + Fst::remove(" ") +
                                                   field("units", Fst::cross("K", "kelvin") | Fst::cross("N", "newtons")));
    out.push_back({"kelvins and newtons", kelvinOrNewton, 0.92f});
    // "será de 38º", "mínimas de -2º", "el horno a 200º": after these words "º" after a number of two or three digits, or
    // below zero, is the degree ("3º de ESO" is a school year). Lighter than the word and an ordinal (1.1 + 0.95).
    Fst temperature = (Fst::remove("-") + fixedField("negative", "true") + field("integer", nonZeroDigit() + digit().ques())) |
                      field("integer", nonZeroDigit() + digit().repeat(1, 2));
    Fst degrees = spanishTokenOf(block("measure", block("cardinal", temperature) + Fst::remove("º") + fixedField("units", "grados")));
    Fst degreeLeads = Fst::anyOf({"de", "a", "hasta", "los", "unos", "entre", "y", "con", "sobre", "máxima", "máximas", "mínima",
                                  "mínimas", "alcanzó", "alcanzará", "superó", "superará", "rozó", "rozará", "marcó", "registró",
                                  "temperatura", "temperaturas", "termómetro", "superan", "superaron", "alcanzan", "alcanzaron"});
    out.push_back(europeanWeightFirst("degrees with the ordinal mark", spanishNameToken(degreeLeads) + space + degrees, 2.0f));
    // "Av. 9 de Julio 1100": a street named by a date, with its number (not the date of a year 1100). Lighter than the
    // street's abbreviation and a date (0.89 + 0.9).
    Pairs streetLeads = {{"Av.", "avenida"},   {"Avda.", "avenida"}, {"Avenida", "Avenida"}, {"avenida", "avenida"}, {"Calle", "Calle"},
                         {"calle", "calle"},   {"C/", "calle"},      {"Plaza", "Plaza"},     {"Paseo", "Paseo"},     {"Bulevar", "Bulevar"},
                         {"Blvd.", "bulevar"}, {"Av", "avenida"}};
    // The date is a day and a month that the reader of dates says ("nueve de julio").
    Pairs days, capitalMonths;
    for (int d = 1; d <= 31; ++d) days.emplace_back(std::to_string(d), l.dayWords(d));
    for (const std::string& month : l.months) {
        std::string capital = month;
        capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
        capitalMonths.emplace_back(capital, month);
    }
    Fst dated = spanishTokenOf(block("date", field("day", Fst::stringMap(days)) + Fst::remove(" de ") + field("month", Fst::stringMap(capitalMonths)) +
                                                 preserveOrder()));
    Fst houseNumber = spanishTokenOf(block("cardinal", field("integer", nonZeroDigit() + digit().repeat(0, 4))));
    out.push_back(europeanWeightFirst("street named by a date", spanishNameToken(Fst::stringMap(streetLeads)) + space + dated + space + houseNumber, 1.75f));
    Fst sign = Fst::cross("#", "número") | Fst::cross("No.", "número") | Fst::cross("Nº", "número") | Fst::cross("N.º", "número") |
               Fst::cross("nº", "número") | Fst::cross("n.º", "número");
    Fst small = spanishTokenOf(block("cardinal", field("integer", nonZeroDigit() + digit().repeat(0, 3))));
    // Lighter than the sign, and a range (1.1 + 2.85) or two numbers and the hyphen.
    out.push_back({"address number with a hyphen", spanishNameToken(sign) + space.ques() + small + Fst::remove("-") +
                                                      spanishNameToken(Fst::insert("guion")) + small, 3.5f, true});
    // IBAN ES91 2100 0418 4502 0005 1332: letters and digits one by one.
    // Its characters are written as they stand and said by the reader of codes (spanishCodeReader).
    Fst spelled = spellDigits(l.digitWords, " ");
    Fst character = upperLetter() | digit();
    Fst code = upperLetter() + upperLetter() + digit().repeat(2, 2);
    Fst group = Fst::accept(" ") + character.repeat(2, 4);
    auto codeToken = [](const Fst& characters) { return spanishTokenOf(block("code", field("characters", characters.optimize()))); };
    out.push_back(europeanWeightFirst("IBAN", spanishNameToken(Fst::accept("IBAN")) + space + codeToken(code + group.plus()), 1.9f));
    // Without its word an IBAN is known by its shape: the country's letters and two digits, then three groups of four or
    // more ("ES91 2100 0418 4502 0005 1332"), or all of it together ("ES9121000418450200051332"). Lighter than its pieces.
    Fst fourGroup = Fst::accept(" ") + character.repeat(4, 4);
    Fst together = code + character.repeat(10, 30);
    out.push_back({"IBAN without its word", codeToken((code + fourGroup.repeat(3, 7) + group.ques()) | together), 1.9f, true});
    // "0x80070005": a number in hexadecimal, its digits one by one (cero equis ocho cero cero siete ...).
    Fst hexDigit = (digit() * spelled) | chars::oneOf("ABCDEF") | chars::mapEach("abcdef", "ABCDEF");
    out.push_back({"hexadecimal number", wordStart() + field("name", Fst::cross("0x", "cero equis ") + hexDigit + (Fst::insert(" ") + hexDigit).repeat(0, 15)), 1.0f});
    // Runs of ten digits or more are codes, said digit by digit ("número de serie 123456789012"), unless round
    // ("3000000000"). Lighter than the same digits as a number (1.0); an amount before its currency or unit, or a number
    // before its noun, stays a number ("1234567890 euros").
    Fst longRun = (nonZeroDigit() + digit().repeat(9, 14)).minus(copyText() + Fst::accept("000"));
    out.push_back({"long run of digits", field("name", longRun * spelled), 0.99f});
    // "10M de descargas", "2,3M", "500K seguidores" ("3M" is a company's name, "4K" a picture's size).
    // The numbers are cardinals said as before a masculine noun, by the reader of numbers that agree with one, and the letter
    // a word of its own: the classifier holds no number words.
    auto beforeMasculine = [&](const Fst& digitsWritten) {
        return spanishTokenOf(block("cardinal", field("integer", digitsWritten) + fixedField("morphosyntactic_features", "masculine") + preserveOrder()));
    };
    Fst millions = spanishNameToken(Fst::cross("1M", "un millón")) |
                   (beforeMasculine(digits().minus(Fst::anyOf({"1", "3"})) * l.cardinalBeforeNoun.inputSide()) + spanishNameToken(Fst::cross("M", "millones")));
    Fst decimalMillions = block("decimal", field("integer_part", europeanWrittenDigits(l, l.cardinal)) + fixedField("mark", "coma") + Fst::remove(",") +
                                               field("fractional_part", digits()) + Fst::remove("M") + fixedField("quantity", "millones") + preserveOrder());
    Fst thousands = beforeMasculine((nonZeroDigit() + digit().repeat(2, 2)) * l.cardinalBeforeNoun.inputSide()) +
                    spanishNameToken(Fst::cross("K", "mil") | Fst::cross("k", "mil"));
    out.push_back({"millions and thousands by a letter", millions | thousands, 0.9f, true});
    out.push_back({"decimal millions by a letter", spanishTokenOf(decimalMillions), 0.9f, true});
    // "3B de dólares", "2,5B de euros", "3M de dólares": thousands of millions ("B", as English writes billions) and
    // millions by a letter before "de" and a currency's name, where no flat ("el 3B") nor company ("3M") is meant. Lighter
    // than the number, the letter and the two words (1.0 + 1.1 + 1.1 + 1.1), and than millions by a letter and the words
    // (0.9 + 1.1 + 1.1).
    Fst billions = Fst::cross("B", "mil millones") | Fst::cross("bn", "mil millones");
    Fst decimalScaled = spanishTokenOf(block("decimal", field("integer_part", europeanDecimalWholeDigits(l)) + Fst::remove(",") +
                                                           field("fractional_part", digits())));
    Fst scaleAmount = spanishNameToken(Fst::cross("1B", "mil millones") | Fst::cross("1bn", "mil millones") | Fst::cross("1M", "un millón")) |
                      (beforeMasculine(copyText().minus(Fst::accept("1")) * europeanWrittenDigits(l, l.cardinalBeforeNoun)) +
                       spanishNameToken(billions | Fst::cross("M", "millones"))) |
                      (decimalScaled + spanishNameToken(Fst::cross("B", "mil millones") | Fst::cross("M", "millones")));
    Fst currencyNames = Fst::anyOf({"dólares", "euros", "pesos", "libras", "yenes", "yuanes", "reales", "soles", "rublos", "bolívares",
                                    "francos", "coronas", "rupias", "wones"});
    out.push_back({"thousands of millions by a letter before a currency", scaleAmount + space + spanishNameToken(Fst::accept("de")) + space +
                                                                     spanishNameToken(currencyNames), 3.0f, true});
    // "el 1T de 2024", "del 2S23", "el Q3": quarters and halves of a year (el primer trimestre, del segundo semestre de dos mil
    // veintitrés); alone only after an article. Lighter than the article, the number and the letter (1.1 + 1.0 + 1.1).
    Fst periods = Fst::stringMap({{"1T", "primer trimestre"}, {"2T", "segundo trimestre"}, {"3T", "tercer trimestre"}, {"4T", "cuarto trimestre"},
                                  {"Q1", "primer trimestre"}, {"Q2", "segundo trimestre"}, {"Q3", "tercer trimestre"}, {"Q4", "cuarto trimestre"},
                                  {"1S", "primer semestre"}, {"2S", "segundo semestre"}, {"1H", "primer semestre"}, {"2H", "segundo semestre"}});
    Fst periodYear = Fst::insert(" de ") + (((Fst::insert("20") + digit().repeat(2, 2)) | digit().repeat(4, 4)) * l.year);
    out.push_back(europeanWeightFirst("quarter or half of a year", spanishNameToken(Fst::anyOf({"el", "El", "del", "Del", "al", "Al"})) + space +
                                                    spanishNameToken(periods + periodYear.ques()), 2.5f));
    out.push_back({"quarter or half of a year with its year", field("name", periods + periodYear), 1.0f});
    // "Bogotá D.C.", "Washington D.C.": after a name the letters of a district, not "después de Cristo". Lighter than the
    // name and the abbreviation (1.1 + 0.89).
    out.push_back({"district after a name", spanishNameToken(upperLetter() + letterOf(l.kinds).plus()) + space + spanishNameToken(Fst::cross("D.C.", "D C")),
                   1.95f, true});
    // "N-II", "A-IV": a road numbered with a Roman numeral (N-dos), as "A-6" is A-seis. Lighter than the word (1.1).
    Pairs roadNumerals;
    for (int n = 1; n <= 12; ++n) roadNumerals.emplace_back(spanishRoman(n), spanishBelow100(n, SpanishForm::alone));
    out.push_back({"road numbered with a Roman numeral", field("name", Fst::anyOf({"N", "A", "E"}) + Fst::accept("-") + Fst::stringMap(roadNumerals)), 1.05f});
    // "1Z999AA10123456784", "LX123456789ES": codes of ten capitals and digits or more, two letters and four digits among
    // them, are said one by one. Lighter than their pieces (a number and a word at least).
    Fst codeCharacter = upperLetter() | digit();
    Fst anyCode = codeCharacter.star();
    Fst twoLetters = anyCode + upperLetter() + anyCode + upperLetter() + anyCode;
    Fst fourDigits = anyCode + digit() + anyCode + digit() + anyCode + digit() + anyCode + digit() + anyCode;
    out.push_back({"code of capitals and digits", codeToken(codeCharacter.repeat(10, 30) * twoLetters * fourDigits), 1.5f, true});
    // "--port", "--help": an option of a command, its hyphens said (guion guion port).
    Fst optionWord = lowerLetter().plus() + (Fst::cross("-", " guion ") + lowerLetter().plus()).star();
    out.push_back({"option of a command", wordStart() + field("name", Fst::cross("--", "guion guion ") + optionWord), 1.0f});
    // "πr²", "A = πr²": pi, a letter and its power (pi r al cuadrado), after a letter and the sign of equality.
    Fst power = l.powers.empty() ? Fst() : Fst::insert(" ") + Fst::stringMap(l.powers);
    Fst equalTo = asciiLetter() + Fst::remove(" ").ques() + Fst::cross("=", " igual a ") + Fst::remove(" ").ques();
    Fst pi = Fst::cross("π", "pi") + (Fst::insert(" ") + asciiLetter()).ques() + power.ques();
    out.push_back({"pi in a formula", field("name", pi), 1.0f});
    // Lighter than the letter, the sign and pi (1.1 + 1.1 + 1.0).
    out.push_back({"pi in a formula after its letter", field("name", equalTo + pi), 3.0f});
    // "3 € el kg": el kilogramo; "entre los km 150 y 160": los kilómetros. Lighter than the two words (1.1 + 1.1), and after a
    // plural article lighter than the article and a kilometre point (1.1 + 1.9 - 1.0).
    Pairs units, pluralUnits;
    for (const auto& [key, said] : l.units) {
        if (key == "kg" || key == "Kg" || key == "km" || key == "kWh" || key == "m²" || key == "m2" || key == "m³" || key == "ml" || key == "cm" ||
            key == "mm" || key == "mg" || key == "Km") {
            units.emplace_back(key, said.one);
            pluralUnits.emplace_back(key, said.many);
        }
    }
    out.push_back(europeanWeightFirst("unit after an article", spanishNameToken(Fst::anyOf({"el", "El", "por", "cada", "al"})) + space + spanishNameToken(Fst::stringMap(units)), 2.0f));
    out.push_back(europeanWeightFirst("unit after a plural article", spanishNameToken(Fst::anyOf({"los", "Los", "unos", "Unos"})) + space + spanishNameToken(Fst::stringMap(pluralUnits)), 1.95f));
    // "45.000 € brutos/año": brutos por año. Lighter than the two words and the slash (3 × 1.1).
    Fst word = (lowerLetter() | chars::oneOf("áéíóúñü")).plus();
    Fst time = Fst::anyOf({"año", "mes", "día", "semana", "hora", "noche", "persona", "unidad", "kilo"});
    out.push_back({"word per a span of time", spanishNameToken(word) + spanishNameToken(Fst::cross("/", "por")) + spanishNameToken(time), 3.0f, true});
    // "1 sobre de levadura": before "de" a "sobre" is a noun (un sobre), no preposition ("3 sobre 10"). As light as a number
    // before its noun and "de" (1.9 + 1.1).
    Fst masculine = spanishTokenOf(block("cardinal", field("integer", europeanWrittenDigits(l, l.cardinalBeforeNoun)) +
                                                         fixedField("morphosyntactic_features", "masculine") + preserveOrder()));
    out.push_back({"number before sobre and de", masculine + space + spanishNameToken(Fst::anyOf({"sobre", "sobres"})) + space + spanishNameToken(Fst::accept("de")),
                   3.0f, true});
    return out;
}

// Classes of their own: ordinals, times of the day with a.m. and p.m., decimals with a point or a scale,
// amounts of a scale, addresses, Roman numerals, and the classes every language of this shape says alike.
std::vector<TokenClass> spanishClasses(const EuropeanLanguage& l, const SpanishNouns& nouns, const Currencies& world) {
    std::vector<TokenClass> out;
    Fst space = Fst::remove(" ");
    Fst d = spanishOrdinalDigits();
    // 1º, 1.º, 1°, 2ª, 1er, 1.er, 3ros; "1º" before a masculine noun is "primer" ("1º piso": primer piso).
    // Also the endings of the words written after the digits (1ro, 2do, 4to, 7mo, 8vo, 9no; 2da), as Latin
    // America writes them.
    Fst masc = Fst::remove("º") | Fst::remove(".º") | Fst::remove("°") | Fst::remove(".°") | Fst::remove("o") |
               Fst::remove("ro") | Fst::remove("ero") | Fst::remove("do") | Fst::remove("to") | Fst::remove("mo") | Fst::remove("vo") | Fst::remove("no");
    Fst fem = Fst::remove("ª") | Fst::remove(".ª") | Fst::remove("a") | Fst::remove("ra") | Fst::remove("da") | Fst::remove("ta") |
              Fst::remove("ma") | Fst::remove("va") | Fst::remove("na");
    Fst shortened = Fst::remove("er") | Fst::remove(".er");
    Fst plural = Fst::remove("os") | Fst::remove(".os") | Fst::remove("ros") | Fst::remove(".ros") | Fst::remove("dos");
    Fst femininePlural = Fst::remove("as") | Fst::remove(".as");
    // The endings also in superscript letters, with or without the point before them: 2.ᵒ, 1.ᵉʳ, 3ʳᵒ, 2.ᵃ, 4.ᵒˢ.
    auto raised = [](std::initializer_list<const char*> endings) {
        Fst out;
        for (const char* e : endings) out = out | Fst::remove(e) | Fst::remove(std::string(".") + e);
        return out;
    };
    masc = masc | raised({"ᵒ", "ʳᵒ", "ᵉʳᵒ", "ᵈᵒ", "ᵗᵒ", "ᵐᵒ", "ᵛᵒ", "ⁿᵒ"});
    fem = fem | raised({"ᵃ", "ʳᵃ", "ᵈᵃ", "ᵗᵃ", "ᵐᵃ", "ᵛᵃ", "ⁿᵃ"});
    shortened = shortened | raised({"ᵉʳ"});
    plural = plural | raised({"ᵒˢ", "ʳᵒˢ", "ᵈᵒˢ"});
    femininePlural = femininePlural | raised({"ᵃˢ"});
    Fst ordinals = spanishOrdinalBlock(d + masc, "masculine") | spanishOrdinalBlock(d + fem, "feminine") |
                   spanishOrdinalBlock(spanishApocopeOrdinalDigits() + shortened, "apocope") |
                   spanishOrdinalBlock(d + plural, "plural") | spanishOrdinalBlock(d + femininePlural, "feminine plural");
    out.push_back({"ordinal", ordinals, 0.95f});
    Fst apocopeBefore = spanishTokenOf(spanishOrdinalBlock(spanishApocopeOrdinalDigits() + masc, "apocope")) + space +
                        spanishNameToken(nouns.masculine);
    out.push_back(europeanWeightFirst("ordinal before a noun", apocopeBefore, 1.9f));
    // The degree sign written for the ordinal mark before the nouns that ordinals count ("2° lugar": segundo lugar; it
    // read 'dos grados lugar'); before other words it stays the degree ("30° bajo cero"). Lighter than a measure and the
    // word (0.92 + 1.1).
    Fst degree = Fst::remove("°") | Fst::remove(".°");
    Fst counted = Fst::anyOf({"lugar", "puesto", "piso", "año", "curso", "día", "aniversario", "premio", "capítulo", "nivel",
                              "semestre", "trimestre", "siglo", "grado", "congreso", "festival", "encuentro", "torneo"});
    Fst countedFeminine = Fst::anyOf({"vez", "planta", "posición", "edición", "temporada", "fila", "etapa", "jornada",
                                      "división", "categoría", "ronda", "semana", "parte", "generación", "clase"});
    Fst notOneOrThree = (d * digit().plus().minus(spanishApocopeOrdinalDigits().outputSide())).optimize();
    Fst degreeOrdinal = (spanishTokenOf(spanishOrdinalBlock(notOneOrThree + degree, "masculine")) + space + spanishNameToken(counted)) |
                        (spanishTokenOf(spanishOrdinalBlock(d + degree, "feminine")) + space + spanishNameToken(countedFeminine));
    out.push_back({"ordinal with a degree sign before a noun", degreeOrdinal, 1.9f, true});

    // Times with a.m. and p.m.: "2:30 p.m." is "dos y media de la tarde".
    Pairs hours, minutes;
    for (int h = 1; h <= 12; ++h) hours.emplace_back(std::to_string(h), h == 1 ? "una" : spanishBelow100(h, SpanishForm::alone));
    for (int h = 1; h <= 9; ++h) hours.emplace_back("0" + std::to_string(h), h == 1 ? "una" : spanishBelow100(h, SpanishForm::alone));
    for (int m = 1; m <= 59; ++m) {
        std::string w = m == 15 ? "cuarto" : m == 30 ? "media" : spanishBelow100(m, SpanishForm::alone);
        minutes.emplace_back((m < 10 ? "0" : "") + std::to_string(m), w);
    }
    // a.m. and p.m. in every way they are written: a.m., a. m., a.m, am, A.M., A. M., AM.
    Fst am, pm;
    for (const char* const form : {".m.", ". m.", ".m", ". m", "m"}) {
        am = am | Fst::remove(std::string("a") + form);
        pm = pm | Fst::remove(std::string("p") + form);
        std::string upper = form;
        for (char& c : upper) c = c == 'm' ? 'M' : c;
        am = am | Fst::remove("A" + upper);
        pm = pm | Fst::remove("P" + upper);
    }
    Fst meridiem;
    for (int h = 1; h <= 12; ++h) {
        std::string morning = h == 12 ? "de la noche" : h < 6 ? "de la madrugada" : "de la mañana";
        std::string evening = h == 12 ? "del mediodía" : h < 8 ? "de la tarde" : "de la noche";
        Fst written = (Fst::accept(std::to_string(h)) | (h < 10 ? Fst::accept("0" + std::to_string(h)) : Fst())) * Fst::stringMap(hours);
        // Hours and minutes with a colon or, before a.m. and p.m., a point (10.30 a.m.).
        Fst withMinutes = (Fst::remove(":") | Fst::remove(".")) + field("minutes", Fst::stringMap(minutes));
        Fst onTheHour = Fst::remove(":00") | Fst::remove(".00");
        Fst clock = field("hours", written) + (withMinutes | onTheHour).ques() + Fst::remove(" ").ques();
        meridiem = meridiem | (clock + am + fixedField("suffix", morning)) | (clock + pm + fixedField("suffix", evening));
        // "12:00 m.": twelve noon, as some countries write it (a bare "12 m." stays metres).
        if (h == 12) meridiem = meridiem | (field("hours", written) + (withMinutes | onTheHour) + Fst::remove(" ").ques() + Fst::remove("m.") +
                                            fixedField("suffix", evening));
    }
    out.push_back({"time of day", block("time", meridiem.optimize() + europeanTimeZone(l).ques()), 0.9f});

    // Decimals with a point and a scale word (3.5 millones; those without one are the shared class's), decimals
    // with a comma and a scale ("2,5 millones"), and amounts with a scale ("€2 millones": dos millones de euros).
    Fst wholeDigits = europeanWrittenDigits(l, l.cardinal);
    Fst pointFraction = digits().minus(digit().repeat(3, 3));
    Fst negative = wordStart() + Fst::remove("-") + fixedField("negative", "true");
    Fst scale = Fst::anyOf({"mil", "millón", "millones", "mil millones", "billón", "billones"});
    Fst pointDecimal = field("integer_part", wholeDigits) + fixedField("mark", "punto") + Fst::remove(".") +
                       field("fractional_part", pointFraction);
    // A decimal comma follows no whole part grouped by commas: "2,500,000,000" is one number.
    Fst commaWhole = europeanDecimalWholeDigits(l);
    Fst commaDecimal = field("integer_part", commaWhole) + fixedField("mark", "coma") + Fst::remove(",") + field("fractional_part", digits());
    Fst quantity = space + field("quantity", scale);
    out.push_back({"decimal with a point or a scale",
                   block("decimal", negative.ques() + ((pointDecimal + quantity) | (commaDecimal + quantity)) + preserveOrder()), 0.94f});
    // "9,46 billones de km": the unit after the scale and "de", said in full. Lighter than the decimal and the two words
    // (0.94 + 1.1 + 1.1).
    Pairs unitsAfterScale;
    for (const auto& [key, said] : l.units) {
        if (key.size() > 1 && key != "%" && key != "‰" && key != "ha") unitsAfterScale.emplace_back(key, said.many);
    }
    out.push_back({"decimal with a scale before a unit",
                   spanishTokenOf(block("decimal", (pointDecimal | commaDecimal) + quantity + preserveOrder())) + space +
                       spanishNameToken(Fst::accept("de")) + space + spanishNameToken(Fst::stringMap(unitsAfterScale)),
                   3.0f, true});
    // "camarero/a", "alumnos/as", "profesor/a": both forms of the common nouns of people said, "o" between the singulars
    // and "y" between the plurals. Lighter than the word, the slash and the ending (3 × 1.1).
    Pairs forms;
    for (const char* stem : {"camarer", "alumn", "niñ", "ciudadan", "usuari", "emplead", "candidat", "interesad", "soci", "vecin",
                             "hij", "compañer", "abogad", "médic", "enfermer", "cociner", "diputad", "invitad", "licenciad",
                             "graduad", "técnic", "secretari", "encargad", "propietari", "inquilin", "afectad", "beneficiari",
                             "tod", "otr", "nosotr", "vosotr", "ell", "amig", "chic", "maestr", "el"}) {
        std::string st = stem;
        if (st == "el") {
            forms.emplace_back("los/as", "los y las");
            forms.emplace_back("los/las", "los y las");
            continue;
        }
        forms.emplace_back(st + "o/a", st + "o o " + st + "a");
        forms.emplace_back(st + "os/as", st + "os y " + st + "as");
    }
    for (const char* stem : {"profesor", "trabajador", "director", "doctor", "señor", "autor", "lector", "conductor", "jugador",
                             "investigador", "coordinador", "asesor", "tutor", "vendedor", "administrador"}) {
        std::string st = stem;
        forms.emplace_back(st + "/a", st + " o " + st + "a");
        forms.emplace_back(st + "es/as", st + "es y " + st + "as");
    }
    out.push_back(europeanWeightFirst("masculine and feminine with a slash", spanishTokenOf(field("name", caseMap(forms))), 1.05f));
    // Every currency the grammar reads by its sign or code, before the amount or after it, also after the scale and
    // "de" ("2,5 millones de USD"). The fraction comes after a comma, or after a point as America writes it ($1.5
    // millones).
    Fst amountOfScale = ((field("integer_part", commaWhole) + Fst::remove(",") + field("fractional_part", digits())) |
                         (field("integer_part", wholeDigits) + (Fst::remove(".") + fixedField("mark", "punto") + field("fractional_part", pointFraction)).ques()))
                            .optimize();
    Fst scaledNumber = amountOfScale + quantity;
    // "$3B", "US$ 500 MM", "USD 2,5B": thousands of millions written "B" (as English writes billions) or "bn", millions "M"
    // or "MM" (as Latin America writes them), after a currency's sign or code or before it. One "B" is "mil millones",
    // one "M" "un millón".
    Fst notOne = copyText().minus(Fst::accept("1"));
    Fst letterGap = Fst::remove(" ").ques();
    Fst thousandMillions = Fst::remove("B") | Fst::remove("bn");
    Fst millionLetters = Fst::remove("M") | Fst::remove("MM");
    Fst manyScaled = notOne * amountOfScale;
    Fst lettered = (field("integer_part", Fst::cross("1", "1000")) + letterGap + thousandMillions + fixedField("quantity", "millones")) |
                   (field("integer_part", Fst::accept("1")) + letterGap + millionLetters + fixedField("quantity", "millón")) |
                   (manyScaled + letterGap + ((thousandMillions + fixedField("quantity", "mil millones")) | (millionLetters + fixedField("quantity", "millones"))));
    scaledNumber = scaledNumber | lettered.optimize();
    Currencies currencies = l.currencies;
    currencies.insert(currencies.end(), world.begin(), world.end());
    // The sign is written as it stands and its reader says the currency's name: written here for every sign, before the amount
    // and after it, the names made the class thousands of states larger.
    std::vector<std::string> signs, codes;
    for (const auto& [sign, words] : currencies) {
        bool code = sign.size() == 3 && std::isalpha(static_cast<unsigned char>(sign[0]));
        (code ? codes : signs).push_back(sign);
    }
    Fst before = field("currency_sign", Fst::anyOf(signs) | Fst::anyOf(codes));
    Fst after = Fst::remove(" ").ques() + before;
    if (!codes.empty()) after = after | (Fst::remove(" de") + Fst::remove(" ").ques() + field("currency_sign", Fst::anyOf(codes)));
    // The currency's field before the amount's: the reader takes the fields in its own order.
    Fst scaled = (before + Fst::remove(" ").ques() + scaledNumber) | (scaledNumber + after);
    // "100 M€": millions written as a letter before the sign.
    Fst bareNumber = ((field("integer_part", commaWhole) + Fst::remove(",") + field("fractional_part", digits())) | field("integer_part", wholeDigits)).optimize();
    Fst millionSigns = (Fst::cross("M€", "currency_sign: \"€\" ")) | (Fst::cross("M$", "currency_sign: \"$\" "));
    Fst millionsBefore = (field("integer_part", Fst::accept("1")) + Fst::remove(" ").ques() + fixedField("quantity", "millón")) |
                         ((notOne * bareNumber) + Fst::remove(" ").ques() + fixedField("quantity", "millones"));
    scaled = scaled | (millionsBefore + millionSigns);
    out.push_back({"money with a scale", block("money", scaled.optimize()), 0.88f});
    out.push_back({"money in the other currencies", spanishWorldMoneyClass(l, world), 0.9f});
    // "5" between double quotes is a number quoted, not five inches. Lighter than the quote and the number with the inch
    // mark (1.1 + 0.92).
    Fst quote = spanishNameToken(Fst::accept("\""));
    Fst quoted = spanishTokenOf(block("cardinal", field("integer", europeanWrittenDigits(l, l.cardinal)))) |
                 spanishTokenOf(block("decimal", field("integer_part", europeanDecimalWholeDigits(l)) + Fst::remove(",") + field("fractional_part", digits())));
    out.push_back({"number between double quotes", quote + quoted + quote, 2.0f, true});
    // "45 € + gastos": a plus sign alone between words is "más". Lighter than the sign as punctuation (1.1).
    out.push_back({"plus sign alone", wordStart() + field("name", Fst::cross("+", "más")), 1.05f});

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
    out.push_back(europeanWeightFirst("postal code", spanishNameToken(Fst::cross("C.P.", "código postal") | Fst::cross("CP", "código postal")) +
                                      Fst::remove(" ").ques() + postal, 1.85f));
    out.push_back({"postal code and town", comma + space + postal + space + spanishNameToken(capitalised), 2.5f, true});

    // Roman numerals: centuries are said as numbers ("siglo XXI": veintiuno), kings and popes as ordinals up
    // to ten and as numbers above ("Felipe VI": sexto, "Alfonso XIII": trece), chapters and volumes as numbers.
    Pairs numerals, low;
    for (int n = 1; n < 100; ++n) {
        numerals.emplace_back(spanishRoman(n), std::to_string(n));
        // Also in small letters ("siglo xxi", "capítulo iv"), but for "l" alone, a letter far oftener than fifty, and "vi",
        // a verb ("en esa parte vi que").
        std::string small = spanishRoman(n);
        for (char& c : small) c = static_cast<char>(c - 'A' + 'a');
        if (small != "l" && small != "vi") numerals.emplace_back(small, std::to_string(n));
    }
    for (int n = 1; n <= 10; ++n) low.emplace_back(spanishRoman(n), std::to_string(n));
    Fst cardinal = spanishTokenOf(block("cardinal", field("integer", Fst::stringMap(numerals))));
    std::vector<std::string> sections;
    for (const char* w : {"siglo", "siglos", "capítulo", "capítulos", "tomo", "tomos", "volumen", "volúmenes", "parte", "libro",
                          "acto", "título", "fase", "sala", "canto", "lección", "tema", "unidad", "bloque", "anexo", "apéndice",
                          "escena", "grupo", "nivel", "distrito", "región", "salmo", "apartado", "sección", "artículo"}) {
        std::string lower = w;
        std::string upper = lower;
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
        sections.insert(sections.end(), {lower, upper});
    }
    Fst section = Fst::anyOf(sections);
    out.push_back(europeanWeightFirst("roman after a section word", spanishNameToken(section) + space + cardinal, 1.5f));
    // "los siglos XVIII y XIX", "del siglo XV al XVII", "siglos III-V": every numeral of the list after the word.
    Fst joined = (space + spanishNameToken(Fst::anyOf({"y", "e", "o", "u", "al", "a", "y el", "hasta el"})) + space) |
                 (spanishNameToken(Fst::accept(",")) + space) |
                 (Fst::remove(" ").ques() + spanishNameToken(Fst::cross("-", "a") | Fst::cross("–", "a")) + Fst::remove(" ").ques());
    // Lighter than the word and its numeral (1.5) and each further word and numeral (1.1 + 1.1), and than the word and
    // two numerals with a hyphen, which are one word (1.1 + 1.1).
    out.push_back(europeanWeightFirst("romans after a section word", spanishNameToken(section) + space + cardinal + (joined + cardinal).plus(), 2.1f));
    Fst kings = Fst::anyOf({"Felipe", "Carlos", "Alfonso", "Fernando", "Enrique", "Pedro", "Juan", "Pablo", "Benedicto",
                            "Pío", "León", "Luis", "Jaime", "Sancho", "Ramiro", "Guillermo", "Jorge", "Eduardo", "Ricardo",
                            "Gregorio", "Clemente", "Inocencio", "Urbano", "Bonifacio", "Alejandro", "Napoleón", "Federico",
                            "Iván", "Nicolás", "Gustavo", "Cristián", "Ramsés", "Tutmosis", "Mohamed", "Mohammed",
                            "Hassan", "Rainiero", "Alberto", "Harald", "Olav", "Haakon", "Leopoldo", "Balduino", "Francisco",
                            "José", "Maximiliano", "Rodolfo", "Sixto", "Julio", "Adriano", "Martín", "Calixto", "Paulo",
                            "Celestino", "Sergio", "Esteban", "Constantino", "Justiniano", "Teodosio", "Abderramán",
                            "Amenhotep", "Ptolomeo", "Darío", "Jerjes", "Ciro", "Herodes", "Otón", "Conrado", "Segismundo",
                            "Wenceslao", "Casimiro", "Ladislao", "Matías", "Manuel", "Sebastián", "Miguel", "Basilio",
                            "Alejo", "Andrónico", "Vittorio", "Humberto", "Víctor", "Carol", "Simeón", "Boris", "Pedro",
                            "Vaticano", "Letrán", "Nicea", "Constantinopla"});
    Fst queens = Fst::anyOf({"Isabel", "María", "Juana", "Catalina", "Victoria", "Ana", "Cristina", "Margarita", "Urraca",
                             "Leonor", "Cleopatra", "Berenguela", "Guillermina", "Blanca", "Teodora", "Irene", "Mariana"});
    Pairs high;
    for (int n = 11; n < 40; ++n) high.emplace_back(spanishRoman(n), std::to_string(n));
    Fst regnal = (spanishNameToken(kings) + space + spanishTokenOf(spanishOrdinalBlock(Fst::stringMap(low), "masculine"))) |
                 (spanishNameToken(queens) + space + spanishTokenOf(spanishOrdinalBlock(Fst::stringMap(low), "feminine"))) |
                 (spanishNameToken(kings | queens) + space + spanishTokenOf(block("cardinal", field("integer", Fst::stringMap(high)))));
    out.push_back(europeanWeightFirst("roman after a ruler", regnal, 1.5f));
    // "la II República", "el XX aniversario", "La XXV edición": between an article and a word a numeral is an ordinal
    // agreeing with the article ("el III Reich": el tercer Reich). Lighter than the three words (3 × 1.1).
    Pairs ordinalNumerals;
    for (int n = 1; n < 40; ++n) ordinalNumerals.emplace_back(spanishRoman(n), std::to_string(n));
    Fst word = (asciiLetter() | chars::oneOf("áéíóúñüÁÉÍÓÚÑÜ")).plus().minus(Fst::anyOf({"de", "del", "y", "e", "o", "u", "a", "al", "en", "con", "por", "para",
                                                          "que", "es", "son", "era", "fue", "se", "lo", "la", "las", "los", "el"}));
    Fst romanOrdinal = (spanishNameToken(Fst::anyOf({"el", "El", "del", "Del", "al", "Al"})) + space +
                        spanishTokenOf(spanishOrdinalBlock(Fst::stringMap(ordinalNumerals), "apocope"))) |
                       (spanishNameToken(Fst::anyOf({"la", "La"})) + space +
                        spanishTokenOf(spanishOrdinalBlock(Fst::stringMap(ordinalNumerals), "feminine")));
    out.push_back(europeanWeightFirst("roman ordinal between an article and a word", romanOrdinal + space + spanishNameToken(word), 3.0f));

    ElectronicWords e = spanishElectronicWords(l);
    e.words = spanishWebWords();
    out.push_back({"electronic", europeanElectronicClass(e), 0.9f});
    out.push_back({"handle", europeanHandleClass(e, "hashtag", "número", l.cardinal), 0.9f});
    out.push_back({"fraction", europeanFractionClass(), 0.97f});
    // "los 90s", "los 80's": los años noventa.
    for (TokenClass& c : europeanDecadeClasses({"los", "Los"}, "años", l.cardinal)) out.push_back(std::move(c));
    for (TokenClass& c : spanishTelephoneClasses()) out.push_back(std::move(c));
    // Titles and other abbreviations are also written in lower case ("la sra. García", "av. Juárez"), but for those
    // that are a word with a full stop after it ("col.": a cabbage at the end of a sentence).
    Pairs abbreviations = spanishAbbreviations();
    for (const auto& pair : spanishDoubledAbbreviations()) abbreviations.push_back(pair);
    std::set<std::string> given;
    for (const auto& [written, said] : abbreviations) given.insert(written);
    for (size_t i = 0, n = abbreviations.size(); i < n; ++i) {
        std::string lower = abbreviations[i].first;
        if (lower.size() < 3 || lower[0] < 'A' || lower[0] > 'Z' || lower.back() != '.' || lower.find_first_of(". ") != lower.size() - 1) continue;
        lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
        if (given.count(lower) || lower == "col." || lower == "ma.") continue;
        abbreviations.emplace_back(lower, abbreviations[i].second);
    }
    out.push_back(europeanWeightFirst("whitelist", spanishTokenOf(europeanWhitelistClass(abbreviations)), 0.89f));
    // Abbreviations that the word after them decides: "Cap. 5" is capítulo cinco, "Cap. Díaz" capitán Díaz;
    // "No. 5" is número cinco (a capital "No." alone is mostly the word); "s. XX" is siglo veinte; "p. 5" página cinco.
    Fst number = spanishTokenOf(block("cardinal", field("integer", europeanWrittenDigits(l, l.cardinal))));
    Fst name = spanishNameToken(upperLetter() + letterOf(l.kinds).plus());
    Fst led = (spanishNameToken(Fst::cross("Cap.", "capítulo") | Fst::cross("No.", "número") | Fst::cross("Nro.", "número") |
                                Fst::cross("nro.", "número") | Fst::cross("Núm.", "número") | Fst::cross("p.", "página") |
                                Fst::cross("P.", "página")) + space + number) |
              (spanishNameToken(Fst::cross("Cap.", "capitán")) + space + name) |
              (spanishNameToken(Fst::cross("s.", "siglo") | Fst::cross("S.", "siglo")) + space + cardinal) |
              // Parts of an address before their number ("Int. 5", "Of. 301", "Apto. 302", "Cra. 7", "Mz. 4") or, a stair,
              // its letter ("Esc. A"); alone they may be other words ("apto.": fit, "Esc.": the escape key).
              (spanishNameToken(caseMap({{"int.", "interior"}, {"of.", "oficina"}, {"apto.", "apartamento"}, {"apt.", "apartamento"},
                                          {"cra.", "carrera"}, {"cl.", "calle"}, {"dg.", "diagonal"}, {"tv.", "transversal"},
                                          {"mz.", "manzana"}, {"esc.", "escalera"}})) + space + number) |
              (spanishNameToken(caseMap({{"esc.", "escalera"}})) + space + spanishNameToken(upperLetter()));
    out.push_back(europeanWeightFirst("abbreviation before a number or a name", led, 1.85f));
    // A half before a noun agrees with it: "1/2 hora" is media hora, "1/2 kilo" medio kilo; after a whole number the
    // half follows the noun ("3 1/2 horas": tres horas y media).
    Fst half = Fst::remove("1/2") | Fst::remove("½");
    Fst afterWhole = (Fst::remove(" ") + half) | Fst::remove("½");
    Fst whole = (nonZeroDigit() + digit().repeat(0, 2)).minus(Fst::accept("1"));
    // "1 1/2 taza", "1 1/2 horas": one and a half of the measures of recipes and of time, in the singular (una taza y media,
    // una hora y media).
    Pairs feminineMeasures, masculineMeasures;
    for (auto [one, many, feminine] : std::initializer_list<std::tuple<const char*, const char*, bool>>{
             {"taza", "tazas", true},       {"hora", "horas", true},          {"cucharada", "cucharadas", true},
             {"cucharadita", "cucharaditas", true}, {"libra", "libras", true}, {"onza", "onzas", true},
             {"pulgada", "pulgadas", true}, {"semana", "semanas", true},      {"botella", "botellas", true},
             {"lata", "latas", true},       {"kilo", "kilos", false},         {"litro", "litros", false},
             {"vaso", "vasos", false},      {"año", "años", false},           {"mes", "meses", false},
             {"día", "días", false},        {"minuto", "minutos", false},     {"metro", "metros", false}}) {
        Pairs& measures = feminine ? feminineMeasures : masculineMeasures;
        measures.emplace_back(one, one);
        measures.emplace_back(many, one);
    }
    Fst oneAndAHalf = (spanishNameToken(Fst::cross("1", "una")) + afterWhole + space + spanishNameToken(Fst::stringMap(feminineMeasures)) +
                       spanishNameToken(Fst::insert("y media"))) |
                      (spanishNameToken(Fst::cross("1", "un")) + afterWhole + space + spanishNameToken(Fst::stringMap(masculineMeasures)) +
                       spanishNameToken(Fst::insert("y medio")));
    // "1 taza y 1/2": the half after "y" agrees with the noun too (una taza y media). Lighter than the number and its noun,
    // "y" and a fraction (1.9 + 1.1 + 0.97).
    // "½ cdta", "1/2 kg": before a unit's abbreviation the half agrees with the unit's name (media cucharadita, medio
    // kilogramo). Lighter than the half and the unit's abbreviation as a word (0.97 + 1.1).
    Fst halves;
    Fst notOneDigits = (nonZeroDigit() + digit().repeat(0, 2)).minus(Fst::accept("1"));
    for (const NounGender& g : l.nounGenders) {
        if (g.feature != "feminine" && g.feature != "masculine") continue;
        bool feminine = g.feature == "feminine";
        const std::string said = feminine ? "media" : "medio";
        Fst noun = space + spanishNameToken(g.nouns);
        Pairs units, manyUnits;
        for (const auto& [key, unit] : l.units) {
            bool plain = true;
            for (const char* sign : {"%", "‰", "°", "º", "\"", "″", "/"}) plain = plain && key.find(sign) == std::string::npos;
            if (plain && (unit.gender == "feminine") == feminine && unit.gender != "alone") {
                units.emplace_back(key, unit.one);
                manyUnits.emplace_back(key, unit.many);
            }
        }
        // "1 h y 1/2": after a measure, as after a noun (una hora y media). Lighter than the measure, "y" and a fraction
        // (0.92 + 1.1 + 0.97).
        Fst feature = feminine ? fixedField("morphosyntactic_features", "feminine") + preserveOrder() : Fst::epsilon();
        Fst unitGap = Fst::remove(" ").ques();
        Fst measure = spanishTokenOf(block("measure", block("cardinal", field("integer", Fst::accept("1")) + feature) + unitGap +
                                                          field("units", Fst::stringMap(units)))) |
                      spanishTokenOf(block("measure", block("cardinal", field("integer", notOneDigits) + feature) + unitGap +
                                                          field("units", Fst::stringMap(manyUnits))));
        // (A unit's abbreviation that looks like a noun, "cdta", is read as the unit: the half before a noun is a little
        // dearer. Its noun's words end in the states of the number before a noun.)
        Fst andAHalf = space + spanishNameToken(Fst::accept("y")) + space + spanishNameToken(half + Fst::insert(said));
        halves = halves | (Fst::epsilon().weighted(0.01f) + spanishNameToken(half + Fst::insert(said)) + space + spanishNameToken(g.nouns)) |
                 (spanishNameToken(whole * g.number) + afterWhole + noun + spanishNameToken(Fst::insert("y " + said))) |
                 (Fst::epsilon().weighted(1.9f) + spanishCardinalToken(l, g.feature) + noun + andAHalf) |
                 (Fst::epsilon().weighted(0.95f) + measure + andAHalf) |
                 (spanishNameToken(half + Fst::insert(said)) + Fst::remove(" ").ques() + spanishNameToken(Fst::stringMap(units)));
    }
    out.push_back(europeanWeightFirst("half before a noun", halves | oneAndAHalf, 1.9f));
    for (TokenClass& c : spanishSlashAndRangeClasses(l, nouns)) out.push_back(std::move(c));
    for (TokenClass& c : spanishCodeClasses(l)) out.push_back(std::move(c));
    return out;
}

std::vector<Fst> spanishReaders(const EuropeanLanguage& l, const Currencies& world) {
    // The masculine words, built from the hundreds and the rest below a hundred; every word of an ordinal ends
    // in -o, which the feminine makes -a.
    Chunk c;
    c.hundreds = [](int h, bool) { return spanishOrdinal(h * 100, SpanishOrdinalForm::masculine); };
    c.rest = [](int r) { return spanishOrdinal(r, SpanishOrdinalForm::masculine); };
    // The thousands: "milésimo", "dosmilésimo" (the number and the word written together), then the rest.
    Pairs thousands = {{"1", "milésimo"}};
    for (int t = 2; t <= 9; ++t) thousands.emplace_back(std::to_string(t), spanishBelow100(t, SpanishForm::alone) + "milésimo");
    Fst aboveThousand = Fst::stringMap(thousands) + (Fst::remove("000") | (Fst::insert(" ") + chunk(c, false)));
    Fst masculine = (chunk(c, true) | aboveThousand).optimize();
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
    Fst fractionDigits = europeanFractionalDigits(l);
    Fst plainWhole = spanishNumber(SpanishForm::apocope);
    // "mil" is no noun and takes no "de" before the currency ("$5 mil": cinco mil dólares).
    Fst mark = (Fst::insert(" ") + readField("mark") + Fst::insert(" ")) | Fst::insert(" coma ");
    Fst scale = (readField("quantity", valueText().minus(Fst::accept("mil"))) + Fst::insert(" de ")) |
                (readField("quantity", Fst::accept("mil")) + Fst::insert(" "));
    // A whole number before the scale is said as before a noun ("21 millones": veintiún), one with a fraction as alone
    // ("1,5 millones": uno coma cinco).
    Fst amount = readField("integer_part", plainWhole) |
                 (readField("integer_part", l.cardinal) + mark + readField("fractional_part", fractionDigits));
    // The currency of an amount with a scale is written by its sign.
    std::map<std::string, std::string> signNames;
    for (const Currencies* list : {&l.currencies, &world}) {
        for (const auto& [sign, words] : *list) {
            signNames.emplace(sign, words.first.many);
        }
    }
    Fst scaled = readBlock("money", amount + Fst::insert(" ") + scale +
                                        readField("currency_sign", Fst::stringMap(Pairs(signNames.begin(), signNames.end()))) + readPreserveOrder().ques());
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
    // The numbers of a fraction as the class of fractions writes them: up to four digits above and below the line, up to six
    // in a whole number before it.
    Fst upToFour = nonZeroDigit() + digit().repeat(0, 3);
    Fst upToSix = nonZeroDigit() + digit().repeat(0, 5);
    FractionWords fractions;
    fractions.numerator = Fst::cross("1", "un") | (upToFour.minus(Fst::accept("1")) * spanishNumber(SpanishForm::apocope));
    fractions.partOne = Fst::stringMap(parts);
    fractions.partMany = Fst::stringMap(plurals);
    fractions.whole = (upToSix * l.cardinal).optimize();
    fractions.wholeJoin = " y ";
    fractions.wholeBeforeHalf = fractions.whole;
    fractions.half = " y medio";
    Fst covered = Fst::stringMap(parts).inputSide();
    Fst denominators = upToFour.minus(covered | Fst::accept("1"));
    fractions.over = readField("numerator", upToFour * l.cardinal) + Fst::insert(" sobre ") + readField("denominator", denominators * l.cardinal);
    ElectronicWords e = spanishElectronicWords(l);
    // Codes of capitals and digits (an IBAN, a parcel's number): each character said apart, its groups apart by commas.
    Fst character = upperLetter() | (digit() * spellDigits(l.digitWords, " "));
    Fst code = readBlock("code", readField("characters", character + ((Fst::insert(" ") | Fst::cross(" ", ", ")) + character).star()));
    return {ordinal, scaled, code, spanishWorldMoneyReader(l, world, spanishWithDe(spanishNumber(SpanishForm::feminine))),
            europeanFractionReader(fractions), europeanElectronicReader(e),
            europeanTelephoneReader({"más", spellDigits(l.digitWords, " "), "extensión"})};
}

}  // namespace

LanguageGrammars buildSpanish() {
    EuropeanLanguage l;
    l.cardinal = spanishNumber(SpanishForm::alone);
    // Up to twelve digits together, or groups of three after dots or spaces: 1.000.000, 1 000 000.
    // Also grouped by commas, as English writes long numbers (7,215,000).
    l.writtenNumbers = europeanGroupedDigits(12, 6, {".", " ", "\u00A0", "\u202F"}) | europeanCommaGroupedDigits();
    l.cardinalBeforeNoun = spanishWithDe(spanishNumber(SpanishForm::apocope));
    l.oneBeforeNoun = "un";
    l.thousandsSeparator = ".";
    l.digitWords = {"cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"};
    l.minus = "menos";
    l.plus = "más";
    l.typographicMinus = true;
    l.plusMinus = "más menos";
    l.pointWord = "punto";
    l.secondWords = {"un segundo", "segundos"};
    l.secondsJoin = " y ";
    l.decimalWord = "coma";
    l.moreDecimalMarks = {"'", "\u2019"};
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
    l.dayEndings = {"º", ".º", "°", "ro", "ero", "ᵒ", ".ᵒ", "ʳᵒ", "ᵉʳ", ".ᵉʳ"};
    // "los días 17/18 de junio": diecisiete y dieciocho de junio.
    l.dayRangeJoins = {{"/", "y"}};
    l.moreDateForms = true;
    l.shortYearDates = true;
    // "versión 1.2.3", "artículo 4.2.1": uno punto dos punto tres.
    l.dottedNumbers = true;
    // "Firmware 10.4.12" is no date and "Sección 2.3.1.4" no address: diez punto cuatro punto doce.
    for (const char* w : {"versión", "firmware", "actualización", "release", "build", "parche", "kernel", "android",
                          "sección", "apartado", "capítulo", "artículo", "punto", "anexo", "tabla", "figura", "número"}) {
        std::string lower = w;
        l.dottedNumberLeads.emplace_back(lower, lower);
        std::string upper = lower;
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
        l.dottedNumberLeads.emplace_back(upper, upper);
    }
    l.dottedNumberLeads.insert(l.dottedNumberLeads.end(), {{"v", "v"}, {"V", "V"}, {"iOS", "iOS"}, {"§", "sección"},
                                                           {"art.", "artículo"}, {"Art.", "artículo"}, {"cap.", "capítulo"},
                                                           {"Cap.", "capítulo"}, {"No.", "número"}, {"Nro.", "número"}});
    // "-20 €", "Saldo: -150,00 €": menos veinte euros.
    l.negativeAmounts = true;
    // "ISBN 978-3-16-148410-0": its digits one by one.
    l.codeLeads = {"ISBN", "ISBN-10", "ISBN-13", "ISSN", "EAN", "GTIN"};
    // "ganó 3:1", "escala 1:100": tres a uno.
    l.ratioWord = "a";
    // "15 €/mes": quince euros por mes.
    l.perWord = true;
    // "3 + 4 = 7": tres más cuatro igual a siete, "5 x 5 m": cinco por cinco metros, "~50": aproximadamente cincuenta.
    l.signsBetweenNumbers = {{"+", "más"},               {"=", "igual a"},        {"x", "por"},             {"×", "por"},
                             {"÷", "entre"},             {"<", "menor que"},      {">", "mayor que"},       {"≤", "menor o igual que"},
                             {"≥", "mayor o igual que"}, {"≈", "aproximadamente"}, {"≠", "distinto de"}};
    // "9 - 4 = 5": nueve menos cuatro igual a cinco, "12 / 4 = 3": doce entre cuatro igual a tres.
    l.equationSigns = {{"-", "menos"}, {"\u2212", "menos"}, {"–", "menos"}, {"/", "entre"}, {":", "entre"}, {"*", "por"}, {"·", "por"}};
    l.powers = {{"²", "al cuadrado"}, {"³", "al cubo"}};
    l.signsBeforeNumbers = {{"~", "aproximadamente"},   {"≈", "aproximadamente"},   {"<", "menor que"}, {">", "mayor que"},
                            {"≤", "menor o igual que"}, {"≥", "mayor o igual que"}};
    l.monthBeforeDay = true;
    l.dayMonthJoin = " de ";
    l.beforeYear = " de ";
    l.year = digit().repeat(4, 4) * l.cardinal;
    // Hours are feminine (la una, las veintiuna).
    l.hourWords = [](int h) { return spanishBelow100(h, SpanishForm::feminine); };
    l.minuteNames = {{"15", "cuarto"}, {"30", "media"}};
    // "1 perro", "21 años", "200 personas": un perro, veintiún años, doscientas personas.
    SpanishNouns nouns = spanishNouns(l.kinds);
    // Numbers before "por ciento" are said as alone: "1 %" is uno por ciento, "21 %" veintiuno por ciento.
    l.nounGenders = {{"feminine", nouns.feminine, spanishWithDe(spanishNumber(SpanishForm::feminine))},
                     {"masculine", nouns.masculine, l.cardinalBeforeNoun},
                     {"alone", Fst(), l.cardinal}};
    l.minuteJoin = " y ";
    l.exactHour = "en punto";
    // After a time "h", "hrs", "hs" and "horas" say nothing more ("a las 14:30 horas": a las catorce y media);
    // after a bare hour they are a measure ("14 h": catorce horas).
    l.clockWords = {"h", "hrs", "hs", "horas"};
    l.hourWithClockWordAlone = false;
    l.dotTimesWithClockWord = true;
    l.dotTimeLeads = {"las", "Las", "la", "La"};
    l.hour24 = true;
    l.timeZones = true;
    l.widerRanges = true;
    // The currencies of the Spanish-speaking countries and of their neighbours, by sign and code, before or after
    // the amount; those whose name is feminine agree with it ("1 £": una libra, "200 £": doscientas libras).
    const std::string f = "feminine";
    const std::pair<Said, Said> euro{{"euro", "euros"}, {"céntimo", "céntimos"}}, dollar{{"dólar", "dólares"}, {"centavo", "centavos"}};
    const std::pair<Said, Said> pound{{"libra", "libras", f}, {"penique", "peniques"}};
    auto peso = [](const std::string& country) {
        return std::pair<Said, Said>{{"peso " + country, "pesos " + country + "s"}, {"centavo", "centavos"}};
    };
    auto of = [](const std::string& one, const std::string& many, const std::string& gender = {}) {
        return std::pair<Said, Said>{{one, many, gender}, {"céntimo", "céntimos"}};
    };
    l.currencies = {{"€", euro}, {"EUR", euro}, {"$", dollar}, {"US$", dollar}, {"USD", dollar}, {"U$S", dollar},
                    {"£", pound}, {"GBP", pound}, {"¥", {{"yen", "yenes"}, {"sen", "sen"}}}, {"JPY", {{"yen", "yenes"}, {"sen", "sen"}}},
                    {"MXN", {{"peso", "pesos"}, {"centavo", "centavos"}}}, {"MX$", {{"peso", "pesos"}, {"centavo", "centavos"}}},
                    {"ARS", peso("argentino")}, {"COP", peso("colombiano")}, {"CLP", peso("chileno")}, {"UYU", peso("uruguayo")},
                    {"CUP", peso("cubano")}, {"DOP", peso("dominicano")}, {"RD$", peso("dominicano")}, {"PHP", peso("filipino")},
                    {"₱", peso("filipino")}, {"PEN", of("sol", "soles")}, {"S/", of("sol", "soles")}, {"S/.", of("sol", "soles")},
                    {"BOB", {{"boliviano", "bolivianos"}, {"centavo", "centavos"}}}, {"VES", of("bolívar", "bolívares")},
                    // "Bs" is the boliviano's sign; Venezuela's bolívar writes "Bs.S" and "Bs.D".
                    {"Bs", {{"boliviano", "bolivianos"}, {"centavo", "centavos"}}}, {"Bs.", {{"boliviano", "bolivianos"}, {"centavo", "centavos"}}},
                    {"Bs.S", of("bolívar", "bolívares")}, {"Bs.D", of("bolívar", "bolívares")},
                    {"GTQ", {{"quetzal", "quetzales"}, {"centavo", "centavos"}}}, {"HNL", {{"lempira", "lempiras", f}, {"centavo", "centavos"}}},
                    {"NIO", {{"córdoba", "córdobas"}, {"centavo", "centavos"}}}, {"C$", {{"córdoba", "córdobas"}, {"centavo", "centavos"}}},
                    {"CRC", of("colón", "colones")}, {"₡", of("colón", "colones")}, {"PYG", of("guaraní", "guaraníes")},
                    {"₲", of("guaraní", "guaraníes")}, {"PAB", {{"balboa", "balboas"}, {"centésimo", "centésimos"}}},
                    {"B/.", {{"balboa", "balboas"}, {"centésimo", "centésimos"}}}, {"BRL", {{"real", "reales"}, {"centavo", "centavos"}}},
                    {"R$", {{"real", "reales"}, {"centavo", "centavos"}}}, {"CAD", {{"dólar canadiense", "dólares canadienses"}, {"centavo", "centavos"}}},
                    {"AUD", {{"dólar australiano", "dólares australianos"}, {"centavo", "centavos"}}}, {"CHF", of("franco suizo", "francos suizos")},
                    {"CNY", of("yuan", "yuanes")}, {"INR", {{"rupia", "rupias", f}, {"paisa", "paisas", f}}},
                    {"₹", {{"rupia", "rupias", f}, {"paisa", "paisas", f}}}, {"RUB", {{"rublo", "rublos"}, {"kopek", "kopeks"}}},
                    {"₽", {{"rublo", "rublos"}, {"kopek", "kopeks"}}}, {"KRW", of("won", "wones")}, {"₩", of("won", "wones")},
                    {"SEK", of("corona sueca", "coronas suecas", f)}, {"NOK", of("corona noruega", "coronas noruegas", f)},
                    {"DKK", of("corona danesa", "coronas danesas", f)}, {"TRY", of("lira turca", "liras turcas", f)},
                    {"₺", of("lira turca", "liras turcas", f)},
                    // Dollars as Mexico writes them ("15 dls").
                    {"dls", dollar}, {"dlls", dollar}, {"Dls", dollar}, {"Dlls", dollar}};
    spanishLowerCaseCodes(l.currencies);
    // "2,50 euros": the currency written as a word after cents.
    l.currencyWords = {{"euros", "€"}, {"euro", "€"}, {"dólares", "$"}, {"dólar", "$"}, {"libras", "£"},
                       {"soles", "PEN"}, {"reales", "BRL"}, {"pesos", "MXN"}, {"peso", "MXN"}};
    // "$15 MXN", "$500 ARS": the code after the amount tells which currency of the sign it is.
    for (const char* code : {"MXN", "USD", "ARS", "COP", "CLP", "UYU", "DOP", "CAD", "AUD"}) {
        std::string lower = code;
        for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
        l.currencyWords.insert(l.currencyWords.end(), {{code, code}, {lower, code}});
    }
    l.per = "por";
    l.minorJoin = " con ";
    // Units that are feminine nouns take "una", "veintiuna", "doscientas": "1 h" is "una hora".
    l.units = {{"km", {"kilómetro", "kilómetros"}},   {"m", {"metro", "metros"}},
               {"cm", {"centímetro", "centímetros"}}, {"mm", {"milímetro", "milímetros"}},
               {"µm", {"micrómetro", "micrómetros"}}, {"nm", {"nanómetro", "nanómetros"}},
               {"kg", {"kilogramo", "kilogramos"}},   {"g", {"gramo", "gramos"}},
               {"mg", {"miligramo", "miligramos"}},   {"t", {"tonelada", "toneladas", f}},
               {"l", {"litro", "litros"}},           {"L", {"litro", "litros"}},
               {"ml", {"mililitro", "mililitros"}},   {"cl", {"centilitro", "centilitros"}},
               {"%", {"por ciento", "por ciento", "alone"}},  {"‰", {"por mil", "por mil", "alone"}},
               {"°C", {"grado Celsius", "grados Celsius"}},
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
    // Units as they are also written: in capitals (Kg, KM), with the plural of the abbreviation (kms, hrs), with
    // digits for the powers (m2) and "º" for the degree sign, and the units of electricity, pressure, data rates,
    // engines and heights above the sea.
    const std::vector<std::pair<std::vector<std::string>, Said>> written = {
        {{"Kg", "KG", "kgs", "Kgs"}, {"kilogramo", "kilogramos"}},
        {{"Km", "KM", "kms", "Kms"}, {"kilómetro", "kilómetros"}},
        {{"mts", "mt", "Mts"}, {"metro", "metros"}},
        {{"gr", "grs"}, {"gramo", "gramos"}},
        {{"lt", "lts", "Lt", "Lts"}, {"litro", "litros"}},
        {{"hr", "hrs", "hs"}, {"hora", "horas", f}},
        {{"mins"}, {"minuto", "minutos"}},
        {{"segs"}, {"segundo", "segundos"}},
        {{"cc"}, {"centímetro cúbico", "centímetros cúbicos"}},
        {{"m2"}, {"metro cuadrado", "metros cuadrados"}},
        {{"m3"}, {"metro cúbico", "metros cúbicos"}},
        {{"km2"}, {"kilómetro cuadrado", "kilómetros cuadrados"}},
        {{"cm2"}, {"centímetro cuadrado", "centímetros cuadrados"}},
        {{"cm3"}, {"centímetro cúbico", "centímetros cúbicos"}},
        {{"mm²", "mm2"}, {"milímetro cuadrado", "milímetros cuadrados"}},
        {{"dm"}, {"decímetro", "decímetros"}},
        {{"dl", "dL"}, {"decilitro", "decilitros"}},
        {{"hl"}, {"hectolitro", "hectolitros"}},
        {{"mAh"}, {"miliamperio hora", "miliamperios hora"}},
        {{"mA"}, {"miliamperio", "miliamperios"}},
        {{"kV"}, {"kilovoltio", "kilovoltios"}},
        {{"Pa"}, {"pascal", "pascales"}},
        {{"hPa"}, {"hectopascal", "hectopascales"}},
        {{"bar"}, {"bar", "bares"}},
        {{"psi"}, {"libra por pulgada cuadrada", "libras por pulgada cuadrada", f}},
        {{"rpm"}, {"revolución por minuto", "revoluciones por minuto", f}},
        {{"CV"}, {"caballo de vapor", "caballos de vapor"}},
        {{"HP", "hp"}, {"caballo de fuerza", "caballos de fuerza"}},
        {{"µg", "mcg"}, {"microgramo", "microgramos"}},
        {{"kbps"}, {"kilobit por segundo", "kilobits por segundo"}},
        {{"Mbps"}, {"megabit por segundo", "megabits por segundo"}},
        {{"Gbps"}, {"gigabit por segundo", "gigabits por segundo"}},
        {{"ppm"}, {"parte por millón", "partes por millón", f}},
        {{"kn"}, {"nudo", "nudos"}},
        {{"yd"}, {"yarda", "yardas", f}},
        {{"gal"}, {"galón", "galones"}},
        {{"ºC", "º C", "° C"}, {"grado Celsius", "grados Celsius"}},
        {{"ºF", "º F", "° F"}, {"grado Fahrenheit", "grados Fahrenheit"}},
        {{"kph", "Km/h", "KM/H", "km/hr", "Km/hr"}, {"kilómetro por hora", "kilómetros por hora"}},
        {{"m.s.n.m.", "msnm"}, {"metro sobre el nivel del mar", "metros sobre el nivel del mar"}},
        {{"lbs"}, {"libra", "libras", f}},
        {{"µs"}, {"microsegundo", "microsegundos"}},
        {{"ns"}, {"nanosegundo", "nanosegundos"}},
        {{"″", "\""}, {"pulgada", "pulgadas", f}},
        // Abbreviations of recipes, shops, scores and energy, and the units of light, force, pictures and medicine.
        {{"pts", "ptos"}, {"punto", "puntos"}},
        {{"cda", "cdas", "cda.", "cdas."}, {"cucharada", "cucharadas", f}},
        {{"cdta", "cdtas", "cdta.", "cdtas.", "cdita", "cditas"}, {"cucharadita", "cucharaditas", f}},
        {{"uds", "uds.", "ud."}, {"unidad", "unidades", f}},
        {{"pza", "pzas", "pza.", "pzas.", "pzs"}, {"pieza", "piezas", f}},
        {{"Tn", "tn"}, {"tonelada", "toneladas", f}},
        {{"Tm", "tm", "TM"}, {"tonelada métrica", "toneladas métricas", f}},
        {{"Wh"}, {"vatio hora", "vatios hora"}},
        {{"MWh"}, {"megavatio hora", "megavatios hora"}},
        {{"GWh"}, {"gigavatio hora", "gigavatios hora"}},
        {{"TWh"}, {"teravatio hora", "teravatios hora"}},
        {{"GW"}, {"gigavatio", "gigavatios"}},
        {{"UI"}, {"unidad internacional", "unidades internacionales", f}},
        {{"fps"}, {"fotograma por segundo", "fotogramas por segundo"}},
        {{"MP", "Mpx"}, {"megapíxel", "megapíxeles"}},
        {{"px"}, {"píxel", "píxeles"}},
        {{"ppp", "dpi"}, {"punto por pulgada", "puntos por pulgada"}},
        {{"lpm"}, {"latido por minuto", "latidos por minuto"}},
        {{"bpm"}, {"pulsación por minuto", "pulsaciones por minuto", f}},
        {{"lm"}, {"lumen", "lúmenes"}},
        {{"lx"}, {"lux", "lux"}},
        {{"kJ"}, {"kilojulio", "kilojulios"}},
        {{"MJ"}, {"megajulio", "megajulios"}},
        {{"kN"}, {"kilonewton", "kilonewtons"}},
        {{"mmHg"}, {"milímetro de mercurio", "milímetros de mercurio"}},
        {{"mg/dl", "mg/dL"}, {"miligramo por decilitro", "miligramos por decilitro"}},
        {{"µl", "μl"}, {"microlitro", "microlitros"}},
        {{"Mb"}, {"megabit", "megabits"}},
        {{"Gb"}, {"gigabit", "gigabits"}},
        {{"hab", "hab.", "habs."}, {"habitación", "habitaciones", f}},
        // The rooms of flats as Argentina counts them, and the rebounds and assists of basketball.
        {{"amb", "amb.", "ambs."}, {"ambiente", "ambientes"}},
        {{"reb", "reb."}, {"rebote", "rebotes"}},
        {{"asist", "asist."}, {"asistencia", "asistencias", f}},
        // Units of pressure, electricity, data, radiation, chemistry and physics, the micro sign also written as the Greek
        // letter mu (μ), and the capital forms of litres.
        {{"mbar"}, {"milibar", "milibares"}},
        {{"kPa"}, {"kilopascal", "kilopascales"}},
        {{"MPa"}, {"megapascal", "megapascales"}},
        {{"GPa"}, {"gigapascal", "gigapascales"}},
        {{"atm"}, {"atmósfera", "atmósferas", f}},
        {{"µA", "μA"}, {"microamperio", "microamperios"}},
        {{"Ah"}, {"amperio hora", "amperios hora"}},
        {{"mV"}, {"milivoltio", "milivoltios"}},
        {{"µV", "μV"}, {"microvoltio", "microvoltios"}},
        {{"VA"}, {"voltamperio", "voltamperios"}},
        {{"kVA"}, {"kilovoltamperio", "kilovoltamperios"}},
        {{"kW·h", "kW.h"}, {"kilovatio hora", "kilovatios hora"}},
        {{"TW"}, {"teravatio", "teravatios"}},
        {{"pF"}, {"picofaradio", "picofaradios"}},
        {{"nF"}, {"nanofaradio", "nanofaradios"}},
        {{"µF", "μF"}, {"microfaradio", "microfaradios"}},
        {{"Ω"}, {"ohmio", "ohmios"}},
        {{"kΩ"}, {"kiloohmio", "kiloohmios"}},
        {{"MΩ"}, {"megaohmio", "megaohmios"}},
        {{"kB"}, {"kilobyte", "kilobytes"}},
        {{"PB"}, {"petabyte", "petabytes"}},
        {{"KiB"}, {"kibibyte", "kibibytes"}},
        {{"MiB"}, {"mebibyte", "mebibytes"}},
        {{"GiB"}, {"gibibyte", "gibibytes"}},
        {{"TiB"}, {"tebibyte", "tebibytes"}},
        {{"kb", "Kb", "kbit"}, {"kilobit", "kilobits"}},
        {{"Mbit"}, {"megabit", "megabits"}},
        {{"Gbit"}, {"gigabit", "gigabits"}},
        {{"bit"}, {"bit", "bits"}},
        {{"μm"}, {"micrómetro", "micrómetros"}},
        {{"μg"}, {"microgramo", "microgramos"}},
        {{"μs"}, {"microsegundo", "microsegundos"}},
        {{"ng"}, {"nanogramo", "nanogramos"}},
        {{"pg"}, {"picogramo", "picogramos"}},
        {{"mL"}, {"mililitro", "mililitros"}},
        {{"cL"}, {"centilitro", "centilitros"}},
        {{"µL", "μL"}, {"microlitro", "microlitros"}},
        {{"dm²", "dm2"}, {"decímetro cuadrado", "decímetros cuadrados"}},
        {{"dm³", "dm3"}, {"decímetro cúbico", "decímetros cúbicos"}},
        {{"mm³", "mm3"}, {"milímetro cúbico", "milímetros cúbicos"}},
        {{"hm"}, {"hectómetro", "hectómetros"}},
        {{"dam"}, {"decámetro", "decámetros"}},
        {{"nmi"}, {"milla náutica", "millas náuticas", f}},
        {{"pulg", "pulg."}, {"pulgada", "pulgadas", f}},
        {{"Ha"}, {"hectárea", "hectáreas", f}},
        {{"qq"}, {"quintal", "quintales"}},
        {{"kgf"}, {"kilogramo fuerza", "kilogramos fuerza"}},
        {{"Nm", "N·m", "N.m"}, {"newton metro", "newtons metro"}},
        {{"m/s²", "m/s2"}, {"metro por segundo al cuadrado", "metros por segundo al cuadrado"}},
        {{"°K", "ºK"}, {"kelvin", "kelvin"}},
        {{"mol"}, {"mol", "moles"}},
        {{"mmol"}, {"milimol", "milimoles"}},
        {{"mmol/L", "mmol/l"}, {"milimol por litro", "milimoles por litro"}},
        {{"mEq"}, {"miliequivalente", "miliequivalentes"}},
        {{"kDa"}, {"kilodalton", "kilodaltons"}},
        {{"Gy"}, {"gray", "grays"}},
        {{"mGy"}, {"miligray", "miligrays"}},
        {{"Sv"}, {"sievert", "sieverts"}},
        {{"mSv"}, {"milisievert", "milisieverts"}},
        {{"µSv", "μSv"}, {"microsievert", "microsieverts"}},
        {{"Bq"}, {"becquerel", "becquereles"}},
        {{"eV"}, {"electronvoltio", "electronvoltios"}},
        {{"keV"}, {"kiloelectronvoltio", "kiloelectronvoltios"}},
        {{"MeV"}, {"megaelectronvoltio", "megaelectronvoltios"}},
        {{"GeV"}, {"gigaelectronvoltio", "gigaelectronvoltios"}},
        {{"TeV"}, {"teraelectronvoltio", "teraelectronvoltios"}},
    };
    for (const auto& [keys, said] : written) {
        for (const std::string& key : keys) l.units.emplace_back(key, said);
    }
    const Currencies world = spanishWorldCurrencies();
    for (TokenClass& c : spanishClasses(l, nouns, world)) l.extraClasses.push_back(std::move(c));
    // "entre 20-30": entre veinte y treinta.
    l.rangeLeads = {{"entre", "y"}, {"Entre", "y"}};
    TokenClass range = europeanRangeClass(l, "a", Fst());
    l.extraClasses.push_back(range);
    // "L-V 9:00-18:00, S 10:00-14:00": a capital S or D alone before hours from one time to another is the day of a
    // timetable (sábado, domingo). Lighter than the letter and the range (1.1 + 2.85).
    Fst clock = nonZeroDigit().ques() + digit() + Fst::accept(":") + digit().repeat(2, 2);
    Fst dash = Fst::accept(" ").ques() + (Fst::accept("-") | Fst::accept("–")) + Fst::accept(" ").ques();
    Fst hoursOfADay = ((clock + dash + clock) * range.fst).optimize();
    l.extraClasses.push_back({"day of a timetable by its letter", spanishNameToken(Fst::cross("S", "sábado") | Fst::cross("D", "domingo")) + Fst::remove(" ") + hoursOfADay,
                              3.9f, true});
    // "de 9.00 a 14.00 h", "9.30-13.30 h": both are times.
    l.extraClasses.push_back(europeanDottedTimeRangeClass(l, "a", {"a"}));
    l.extraReaders = spanishReaders(l, world);
    // The shared classes that begin with words of their own carry their weight first, as the Spanish ones that do and those
    // that end in a noun: these end in the states of the number before a noun.
    l.weightFirstAfterWords = true;
    return buildEuropean(l);
}

}  // namespace tp::grammar
