// English: numbers, ordinals, decimals, fractions, money, measures, dates, times, telephone numbers,
// e-mail and web addresses, abbreviations, letter-and-digit codes and roman numerals in names. The words
// are plain American style: lower case, no hyphens, "and" after "hundred" in the last group of a cardinal.
#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Common.hpp"
#include "Languages.hpp"
#include "tn/en/ReadingContext.hpp"

namespace tp::grammar {

namespace {

const char* const kOnes[] = {"zero",    "one",     "two",       "three",    "four",     "five",    "six",
                             "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
                             "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen"};
const char* const kTens[] = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
const char* const kScales[] = {"", "thousand", "million", "billion", "trillion", "quadrillion", "quintillion"};
const std::vector<std::string> kDigitWords = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};

std::string below100(long long n) {
    if (n < 20) return kOnes[n];
    return std::string(kTens[n / 10]) + (n % 10 ? std::string(" ") + kOnes[n % 10] : "");
}

// A group below 2000 without "and"; the empty text for 0.
std::string englishChunk(long long n) {
    std::string out;
    if (n >= 100) out = std::string(kOnes[n / 100]) + " hundred";
    long long r = n % 100;
    if (r) out += (out.empty() ? "" : " ") + below100(r);
    return out;
}

// Plain numbers, as words without "and".
std::string words(long long n) {
    if (n == 0) return "zero";
    std::string out;
    long long scale = 1000000000000000000LL;
    for (int p = 6; p >= 1; --p, scale /= 1000) {
        if (n >= scale) {
            out += (out.empty() ? "" : " ") + englishChunk(n / scale) + " " + kScales[p];
            n %= scale;
        }
    }
    if (n) out += (out.empty() ? "" : " ") + englishChunk(n);
    return out;
}

std::string ordinalOfWord(const std::string& w) {
    static const Pairs irregular = {{"one", "first"},   {"two", "second"}, {"three", "third"}, {"five", "fifth"},
                                    {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"}};
    for (const auto& [c, o] : irregular) {
        if (w == c) return o;
    }
    if (w.size() > 1 && w.back() == 'y') return w.substr(0, w.size() - 1) + "ieth";
    return w + "th";
}

// The words of n with the last one made ordinal.
std::string ordinalWords(long long n) {
    std::string c = words(n);
    size_t sp = c.rfind(' ');
    return sp == std::string::npos ? ordinalOfWord(c) : c.substr(0, sp + 1) + ordinalOfWord(c.substr(sp + 1));
}

std::string year(long long y) {
    if (y < 100) return words(y);
    long long b = y % 100;
    if (y < 1000) {
        if (b == 0) return words(y / 100) + " hundred";
        return words(y / 100) + (b > 9 ? " " + words(b) : " oh " + words(b));
    }
    if (b != 0 && y >= 2000 && y <= 2099 && b <= 9) return "two thousand " + words(b);
    if (b != 0) return words(y / 100) + (b > 9 ? " " + words(b) : " oh " + words(b));
    if (y % 1000 != 0) return words(y / 100) + " hundred";
    return words(y / 1000) + " thousand";
}

NumberSpec spec(bool withAnd, bool moneyAnd = false) {
    NumberSpec s;
    s.widths = {3, 3, 3, 3, 3, 3, 3};
    s.group = [withAnd, moneyAnd](int p, bool leading) {
        Chunk c;
        c.hundreds = [](int h, bool) { return std::string(kOnes[h]) + " hundred"; };
        c.rest = [](int r) { return below100(r); };
        if (p > 0) return chunk(c, leading) + Fst::insert(std::string(" ") + kScales[p]);
        if (withAnd) c.link = " and ";
        if (moneyAnd) c.restAlone = "and ";
        return chunk(c, leading);
    };
    return s;
}

// Every digit string, with or without grouping commas, read as a whole number (0 only as itself), up to
// `groups` groups of three.
Fst numberOf(const NumberSpec& s, int groups) {
    Fst plain = number(s, "", std::min(groups, kPlainGroups));
    Fst grouped = number(s, ",", groups);
    Fst withComma = anyByte().star() + Fst::accept(",") + anyByte().star();
    return (plain | (withComma.inputSide() * grouped) | Fst::cross("0", "zero")).optimize();
}

// The last word of a cardinal made ordinal: "twenty one" gives "twenty first".
Fst ordinalizeLast() {
    Pairs last;
    for (long long n = 0; n < 20; ++n) last.emplace_back(kOnes[n], ordinalOfWord(kOnes[n]));
    for (int t = 2; t < 10; ++t) last.emplace_back(kTens[t], ordinalOfWord(kTens[t]));
    for (const char* w : {"hundred", "thousand", "million", "billion", "trillion", "quadrillion", "quintillion"})
        last.emplace_back(w, std::string(w) + "th");
    return (copyText() + Fst::accept(" ")).ques() + Fst::stringMap(last);
}

// Numbers inside other classes (amounts, measures, decimals, ordinals) go up to 999,999,999: every digit
// of a text keeps each group count alive until the number ends, so fewer groups keep matching quick.
constexpr int kInnerGroups = 3;

struct Parts {
    Fst cardinalFull;  // up to 999 quintillion with grouping commas, for the cardinal class
    Fst cardinalAnd;   // 1,234 gives one thousand two hundred and thirty four
    Fst cardinal;      // without "and"
    Fst moneyAmount;   // one thousand and five
    Fst spelled;       // digit by digit
    Fst ordinalize;
};

// The digit strings a number reader takes, copied. The classification grammar writes numbers as they are
// written and the verbalisation grammar says them: every class that starts with a digit then copies the
// same bytes, and a text's digits do not make each class write the words of every reading it might be.
Fst digitsOf(const Fst& reader) { return reader.inputSide().optimize(); }

// ---------------------------------------------------------------- classes

// No sign, no comma: five digits or more, or a leading zero, are said digit by digit.
Fst longPlain() { return (digit().repeat(5, 5) + digit().star()) | (Fst::accept("0") + digits()); }
Fst upToFour() { return nonZeroDigit() + digit().repeat(0, 3); }
Fst withComma() { return (anyByte().star() + Fst::accept(",") + anyByte().star()).inputSide(); }

// Grouped numbers beyond the largest scale word (more than seven groups): no words say them, so their
// digits are spelled, as plain runs of five digits or more are.
Fst beyondScales() {
    Fst group = Fst::accept(",") + digit().repeat(3, 3);
    return digit().repeat(1, 3) + group.repeat(7, 7) + group.star();
}
Fst spelledWithoutCommas(const Parts& p) { return (digit() | Fst::remove(",")).star() * p.spelled; }

Fst cardinalClass(const Parts& p) {
    Fst positive = upToFour() | (withComma() * digitsOf(p.cardinalFull)) | Fst::accept("0") | longPlain() | beyondScales();
    Fst negative = wordStart() + Fst::remove("-") + fixedField("negative", "true") +
                   field("integer", digitsOf(p.cardinalFull) | beyondScales());
    return block("cardinal", field("integer", positive) | negative);
}

Fst cardinalReader(const Parts& p) {
    Fst huge = beyondScales() * spelledWithoutCommas(p);
    Fst positive = (upToFour() * p.cardinalAnd) | (withComma() * p.cardinalFull) | Fst::cross("0", "zero") |
                   (longPlain() * p.spelled) | huge;
    return readBlock("cardinal", (readField("negative", Fst::cross("true", "minus ")) + readField("integer", p.cardinalFull | huge)) |
                                     readField("integer", positive));
}

Fst ordinalClass(const Parts& p) {
    Fst d = digit();
    Fst notOne = Fst::byteRange('0', '9').minus(Fst::accept("1"));
    Fst any = (digit() | Fst::accept(",")).star();
    Fst head = (any + notOne).ques();
    Fst suffixed = (head + Fst::accept("1") + Fst::remove("st")) | (head + Fst::accept("2") + Fst::remove("nd")) |
                   (head + Fst::accept("3") + Fst::remove("rd")) |
                   ((any + (chars::oneOf("0456789") | (Fst::accept("1") + d))) + Fst::remove("th"));
    return block("ordinal", field("integer", suffixed * digitsOf(p.cardinal)));
}

Fst ordinalReader(const Parts& p) { return readBlock("ordinal", readField("integer", p.cardinal * p.ordinalize)); }

Fst decimalBody(const Parts& p) {
    return field("integer_part", digitsOf(p.cardinal)).ques() + Fst::remove(".") + field("fractional_part", digits());
}

Fst decimalClass(const Parts& p) {
    Fst scale = Fst::remove(" ").ques() + Fst::anyOf({"thousand", "million", "billion", "trillion"});
    Fst letter = Fst::remove(" ") + chars::oneOf("KMBGT");
    Fst body = decimalBody(p) + field("quantity", scale | letter).ques();
    Fst negative = wordStart() + Fst::remove("-") + fixedField("negative", "true");
    return block("decimal", negative.ques() + body);
}

// The body of a decimal block: the whole part said by `whole`, the digits after the point one by one.
Fst decimalBodyReader(const Parts& p, const Fst& whole) {
    return readField("negative", Fst::cross("true", "minus ")).ques() +
           ((readField("integer_part", whole) + (Fst::insert(" point ") + readField("fractional_part", p.spelled)).ques()) |
            (Fst::insert("point ") + readField("fractional_part", p.spelled)));
}

Fst decimalReader(const Parts& p) {
    return readBlock("decimal", decimalBodyReader(p, p.cardinal) + (Fst::insert(" ") + readField("quantity")).ques());
}

Fst fractionClass() {
    Fst small = nonZeroDigit() + digit().repeat(0, 3);  // 1 to 9999
    Fst slash = Fst::remove(" ").ques() + Fst::remove("/") + Fst::remove(" ").ques();
    Fst simple = field("numerator", small) + slash + field("denominator", small.minus(Fst::accept("1")));
    Fst whole = field("integer_part", nonZeroDigit() + digit().star()) + Fst::remove(" ");
    return block("fraction", whole.ques() + simple);
}

Fst fractionReader(const Parts& p) {
    Fst small = nonZeroDigit() + digit().repeat(0, 3);
    Fst sp = Fst::insert(" ");
    Fst general = (small.minus(Fst::anyOf({"1", "2", "3", "4"}))) * p.cardinal * p.ordinalize;
    Fst singular = readField("numerator", Fst::cross("1", "one")) + sp +
                   readField("denominator", Fst::stringMap({{"2", "half"}, {"3", "third"}, {"4", "quarter"}}) | general);
    Fst plural = readField("numerator", small.minus(Fst::accept("1")) * p.cardinal) + sp +
                 readField("denominator", Fst::stringMap({{"2", "halves"}, {"3", "thirds"}, {"4", "quarters"}}) |
                                              (general + Fst::insert("s")));
    Fst half = readField("numerator", Fst::cross("1", "a")) + sp + readField("denominator", Fst::cross("2", "half"));
    Fst whole = readField("integer_part", p.cardinal) + Fst::insert(" and ");
    // Two and a half, not two and one half.
    return readBlock("fraction", singular | plural | (whole + (half | (singular | plural).weighted(0.01f))));
}

struct Currency {
    const char* sign;
    const char* one;
    const char* many;
    const char* minorOne;
    const char* minorMany;
};

const Currency kCurrencies[] = {
    {"US$", "us dollar", "us dollars", "cent", "cents"}, {"$", "dollar", "dollars", "cent", "cents"},
    {"€", "euro", "euros", "cent", "cents"},             {"£", "pound", "pounds", "penny", "pence"},
    {"¥", "yen", "yen", "sen", "sen"},                   {"₩", "won", "won", "jeon", "jeon"},
    {"₹", "rupee", "rupees", "paisa", "paise"},
};

// Money: the amount is copied as written and said by the verbaliser, the currency's words written after it
// (in the order they are said) along the path of the sign that was read first.
Fst moneyClass(const Parts& p) {
    Fst amountDigits = digitsOf(p.moneyAmount);
    Fst intOne = field("integer_part", Fst::accept("1"));
    Fst intMany = field("integer_part", amountDigits.minus(Fst::accept("1")));
    Fst intManyBeforeMinor = field("integer_part", amountDigits.minus(Fst::anyOf({"0", "1"})));
    // Minor units in two digits: .05 is five cents, .5 fifty; .00 says nothing.
    Fst twoDigits = digit() + digit();
    Fst fracOne = Fst::remove(".") + field("fractional_part", Fst::accept("01"));
    Fst fracMany = Fst::remove(".") + field("fractional_part", twoDigits.minus(Fst::anyOf({"00", "01"})) |
                                                                   (nonZeroDigit() + Fst::insert("0")));
    Fst zeroCents = Fst::remove(".00").ques();
    Fst rate = (Fst::remove(" ").ques() + Fst::remove("/") + Fst::remove(" ").ques() +
                field("units", Fst::stringMap({{"hr", "hour"}, {"h", "hour"}, {"d", "day"}, {"day", "day"}, {"wk", "week"},
                                               {"mo", "month"}, {"yr", "year"}, {"min", "minute"}, {"sec", "second"}})))
                   .ques();
    Fst scale = Fst::remove(" ").ques() + (Fst::anyOf({"thousand", "million", "billion", "trillion"}) |
                                           Fst::stringMap({{"k", "thousand"}, {"K", "thousand"}, {"m", "million"},
                                                           {"M", "million"}, {"b", "billion"}, {"B", "billion"},
                                                           {"t", "trillion"}, {"T", "trillion"}, {"bn", "billion"},
                                                           {"BN", "billion"}, {"mn", "million"}, {"MN", "million"}}));
    Fst longFraction = field("integer_part", amountDigits).ques() + Fst::remove(".") +
                       field("fractional_part", digit().repeat(3, 3) + digit().star());
    Fst scaled = field("integer_part", digitsOf(p.cardinal)) + (Fst::remove(".") + field("fractional_part", digits())).ques() +
                 field("quantity", scale);
    Fst zero = field("integer_part", Fst::accept("0")) + Fst::remove(".00").ques();
    Fst onlyMinor = Fst::remove("0").ques();
    Fst out;
    for (const Currency& c : kCurrencies) {
        Fst maj1 = fixedField("currency_maj", c.one);
        Fst majN = fixedField("currency_maj", c.many);
        Fst min1 = fixedField("currency_min", c.minorOne);
        Fst minN = fixedField("currency_min", c.minorMany);
        Fst amounts = (intOne + maj1 + ((fracOne + min1) | (fracMany + minN) | zeroCents) + rate) |
                      (intManyBeforeMinor + majN + ((fracOne + min1) | (fracMany + minN)) + rate) |
                      (intMany + majN + zeroCents + rate) | (zero + majN) | (onlyMinor + fracOne + min1 + rate) |
                      (onlyMinor + fracMany + minN + rate) | ((longFraction | scaled) + majN);
        out = out | (Fst::remove(c.sign) + Fst::remove(" ").ques() + amounts);
    }
    return block("money", out);
}

Fst moneyReader(const Parts& p) {
    Fst sp = Fst::insert(" ");
    Fst perUnit = (Fst::insert(" per ") + readField("units")).ques();
    Pairs centsWords;
    for (int c = 1; c < 100; ++c) centsWords.emplace_back((c < 10 ? "0" : "") + std::to_string(c), below100(c));
    Fst minor = readField("fractional_part", Fst::stringMap(centsWords)) + sp + readField("currency_min");
    Fst amount = readField("integer_part", p.moneyAmount);
    Fst point = Fst::insert("point ") + readField("fractional_part", p.spelled);
    Fst major = readField("currency_maj");
    Fst withMinor = amount + sp + major + (sp + minor).ques() + perUnit;
    Fst onlyMinor = minor + perUnit;
    Fst decimal = (amount + sp).ques() + point + sp + major;
    Fst scaled = readField("integer_part", p.cardinal) + sp + (point + sp).ques() + readField("quantity") + sp + major;
    return readBlock("money", withMinor | onlyMinor | decimal | scaled);
}

struct Unit {
    const char* key;
    const char* one;
    const char* many;
};

const Unit kUnits[] = {
    {"mm", "millimeter", "millimeters"}, {"cm", "centimeter", "centimeters"}, {"m", "meter", "meters"},
    {"km", "kilometer", "kilometers"},   {"in", "inch", "inches"},            {"ft", "foot", "feet"},
    {"yd", "yard", "yards"},             {"mi", "mile", "miles"},             {"mg", "milligram", "milligrams"},
    {"g", "gram", "grams"},              {"kg", "kilogram", "kilograms"},     {"lb", "pound", "pounds"},
    {"lbs", "pound", "pounds"},          {"oz", "ounce", "ounces"},           {"ml", "milliliter", "milliliters"},
    {"l", "liter", "liters"},            {"L", "liter", "liters"},            {"gal", "gallon", "gallons"},
    {"km/h", "kilometer per hour", "kilometers per hour"}, {"kmh", "kilometer per hour", "kilometers per hour"},
    {"kph", "kilometer per hour", "kilometers per hour"},  {"mph", "mile per hour", "miles per hour"},
    {"m/s", "meter per second", "meters per second"},      {"mbps", "megabit per second", "megabits per second"},
    {"Mbps", "megabit per second", "megabits per second"}, {"gbps", "gigabit per second", "gigabits per second"},
    {"Gbps", "gigabit per second", "gigabits per second"}, {"kbps", "kilobit per second", "kilobits per second"},
    {"s", "second", "seconds"},          {"sec", "second", "seconds"},        {"min", "minute", "minutes"},
    {"h", "hour", "hours"},              {"hr", "hour", "hours"},             {"hrs", "hour", "hours"},
    {"°C", "degree Celsius", "degrees Celsius"}, {"°F", "degree Fahrenheit", "degrees Fahrenheit"},
    {"°K", "kelvin", "kelvin"},          {"K", "kelvin", "kelvin"},           {"KB", "kilobyte", "kilobytes"},
    {"MB", "megabyte", "megabytes"},     {"GB", "gigabyte", "gigabytes"},     {"TB", "terabyte", "terabytes"},
    {"sq ft", "square foot", "square feet"}, {"sq m", "square meter", "square meters"},
    {"sq km", "square kilometer", "square kilometers"}, {"m²", "square meter", "square meters"},
    {"km²", "square kilometer", "square kilometers"},   {"cm²", "square centimeter", "square centimeters"},
    {"ft²", "square foot", "square feet"},  {"mm³", "cubic millimeter", "cubic millimeters"},
    {"cm³", "cubic centimeter", "cubic centimeters"}, {"m³", "cubic meter", "cubic meters"},
    {"km³", "cubic kilometer", "cubic kilometers"},   {"Hz", "hertz", "hertz"}, {"kHz", "kilohertz", "kilohertz"},
    {"MHz", "megahertz", "megahertz"},   {"GHz", "gigahertz", "gigahertz"},   {"psi", "p s i", "p s i"},
    {"atm", "atmosphere", "atmospheres"}, {"%", "percent", "percent"},        {"°", "degree", "degrees"},
};

Fst measureClass(const Parts& p) {
    // A one-letter unit needs a space before it (5 m, not 5m); "in" only written on (5in), since "5 in a
    // row" is no length.
    Pairs oneSpaced, manySpaced, oneTight, manyTight;
    for (const Unit& u : kUnits) {
        std::string key = u.key;
        bool single = key.size() == 1 && key != "%";
        if (key != "in" && key != "K") {
            oneSpaced.emplace_back(" " + key, u.one);
            manySpaced.emplace_back(" " + key, u.many);
        }
        if (!single) {
            oneTight.emplace_back(key, u.one);
            manyTight.emplace_back(key, u.many);
        }
    }
    Pairs perOne;
    for (const Unit& u : kUnits) {
        if (std::string(u.key) != "%" && std::string(u.key).find('/') == std::string::npos) perOne.emplace_back(u.key, u.one);
    }
    Fst per = (Fst::cross("/", " per ") + Fst::stringMap(perOne)).ques();
    Fst unitOne = (Fst::stringMap(oneSpaced) | Fst::stringMap(oneTight)) + per;
    Fst unitMany = (Fst::stringMap(manySpaced) | Fst::stringMap(manyTight)) + per;
    Fst negative = (wordStart() + Fst::remove("-") + fixedField("negative", "true")).ques();
    // One number path for whole and decimal amounts alike: a decimal block whose fractional part is
    // optional, so that the digits of a text are read once, whatever follows them.
    Fst one = field("integer_part", Fst::accept("1"));
    Fst many = field("integer_part", digitsOf(p.cardinalAnd).minus(Fst::accept("1")));
    Fst fraction = Fst::remove(".") + field("fractional_part", digits());
    Fst body = (block("decimal", negative + one) + field("units", unitOne)) |
               (block("decimal", negative + ((many + fraction.ques()) | (one + fraction) | fraction)) + field("units", unitMany));
    return block("measure", body);
}

Fst measureReader(const Parts& p) {
    return readBlock("measure", readBlock("decimal", decimalBodyReader(p, p.cardinalAnd)) + Fst::insert(" ") + readField("units"));
}

const char* const kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                               "july",    "august",   "september", "october", "november", "december"};

Fst monthName() {
    Pairs pairs;
    for (int m = 0; m < 12; ++m) {
        std::string full = kMonths[m];
        pairs.emplace_back(full, full);
        std::string abbreviation = full.substr(0, 3);
        if (abbreviation != full) {
            pairs.emplace_back(abbreviation, full);
            pairs.emplace_back(abbreviation + ".", full);
        }
    }
    pairs.emplace_back("sept", "september");
    pairs.emplace_back("sept.", "september");
    return caseMap(pairs);
}

Fst dayOrdinal() {
    Pairs pairs;
    for (int d = 1; d <= 31; ++d) {
        std::string w = ordinalWords(d);
        std::string n = std::to_string(d);
        pairs.emplace_back(n, w);
        if (d < 10) pairs.emplace_back("0" + n, w);
        for (const char* suffix : {"st", "nd", "rd", "th"}) pairs.emplace_back(n + suffix, w);
    }
    return Fst::stringMap(pairs);
}

// Years 1 to 2999 as they are said: nineteen eighty four, two thousand five, nineteen hundred.
Fst yearFst() {
    Pairs small;
    for (int y = 1; y < 1000; ++y) small.emplace_back(std::to_string(y), year(y));
    Pairs heads, tails;
    for (int h = 10; h <= 29; ++h) heads.emplace_back(std::to_string(h), words(h));
    for (int b = 1; b <= 99; ++b) tails.emplace_back((b < 10 ? "0" : "") + std::to_string(b), b > 9 ? " " + words(b) : " oh " + words(b));
    Fst head = Fst::stringMap(heads);
    Fst tail = Fst::stringMap(tails);
    Pairs early2000s;
    for (int d = 1; d <= 9; ++d) early2000s.emplace_back("200" + std::to_string(d), "two thousand " + words(d));
    Fst twenties = Fst::accept("20").inputSide() * Fst::cross("20", "twenty");
    Fst lateTail = (tail.inputSide().minus(Fst::accept("0") + digit())) * tail;
    Fst fourDigits = ((head.inputSide().minus(Fst::accept("20")) * head) + tail) | (twenties + lateTail) |
                     Fst::stringMap(early2000s) |
                     ((head.inputSide().minus(Fst::anyOf({"10", "20"})) * head) + Fst::cross("00", " hundred")) |
                     Fst::stringMap({{"1000", "one thousand"}, {"2000", "two thousand"}});
    return (Fst::stringMap(small) | fourDigits).optimize();
}

// Four digits that are read as a year standing alone: 1000 to 2099 but for whole hundreds.
Fst bareYearDigits() {
    return ((Fst::accept("1") + digit().repeat(3, 3)) | (Fst::accept("20") + digit().repeat(2, 2)))
        .minus(digit() + digit() + Fst::accept("00"));
}

Fst dateClass() {
    Fst month = field("month", monthName());
    Fst day = field("day", dayOrdinal());
    Fst years = yearFst();
    Fst fourDigitYear = (digit().repeat(4, 4) * years).optimize();
    Fst yearAfterComma = Fst::remove(",") + Fst::remove(" ").plus() + field("year", Fst::insert(", ") + fourDigitYear);
    Fst yearAfterSpace = Fst::remove(" ").plus() + field("year", fourDigitYear);
    Fst optionalYear = (yearAfterComma | yearAfterSpace).ques();
    Fst monthFirst = month + Fst::remove(" ").plus() + day + optionalYear + preserveOrder();
    Fst dash = Fst::remove("-");
    // "may" and "march" in small letters after a number are verbs as often as months ("Ages 18-25 may
    // apply"): they are months there only before a year.
    Fst homographs = Fst::anyOf({"may", "march"});
    Fst unambiguousMonth = field("month", monthName().inputSide().minus(homographs) * monthName());
    Fst daySeparator = Fst::remove(" ").plus() | dash;
    Fst dayFirstYear = daySeparator + field("year", fourDigitYear);
    Fst dayFirst = day + daySeparator + ((unambiguousMonth + dayFirstYear.ques()) | (month + dayFirstYear)) + preserveOrder();

    // Numeric dates with one separator used twice; the year has two or four digits.
    Pairs twoDigitYears;
    for (int y = 0; y < 100; ++y) {
        std::string n = (y < 10 ? "0" : "") + std::to_string(y);
        twoDigitYears.emplace_back(n, y < 10 ? "zero " + kDigitWords[static_cast<size_t>(y)] : words(y));
    }
    Fst numericYear = fourDigitYear | Fst::stringMap(twoDigitYears);
    Pairs monthNumbers;
    Pairs dayNumbers;
    Pairs lateDays;
    for (int m = 1; m <= 12; ++m) {
        monthNumbers.emplace_back(std::to_string(m), kMonths[m - 1]);
        if (m < 10) monthNumbers.emplace_back("0" + std::to_string(m), kMonths[m - 1]);
    }
    for (int d = 1; d <= 31; ++d) {
        dayNumbers.emplace_back(std::to_string(d), ordinalWords(d));
        if (d < 10) dayNumbers.emplace_back("0" + std::to_string(d), ordinalWords(d));
        if (d >= 13) lateDays.emplace_back(std::to_string(d), ordinalWords(d));
    }
    Fst numericMonth = field("month", Fst::stringMap(monthNumbers));
    Fst numericDay = field("day", Fst::stringMap(dayNumbers));
    Fst lateDay = field("day", Fst::stringMap(lateDays));
    Fst numeric;
    for (const char* sep : {"/", "-", "."}) {
        Fst s = Fst::remove(sep);
        numeric = numeric | (numericMonth + s + numericDay + s + field("year", numericYear) + preserveOrder()) |
                  (lateDay + s + numericMonth + s + field("year", numericYear) + preserveOrder());
        // Year first: 2020-01-05 is said month, day, year (the verbaliser takes the fields in that order).
        numeric = numeric | (field("year", fourDigitYear) + s + numericMonth + s + numericDay);
    }

    // Decades: 1980s, '80s, 80s.
    Pairs decades;
    auto plural = [](const std::string& spoken) {
        size_t sp = spoken.rfind(' ');
        std::string last = sp == std::string::npos ? spoken : spoken.substr(sp + 1);
        std::string head = sp == std::string::npos ? "" : spoken.substr(0, sp + 1);
        if (last == "ten") return head + "tens";
        if (last == "hundred" || last == "thousand") return head + last + "s";
        if (last.size() > 1 && last.back() == 'y') return head + last.substr(0, last.size() - 1) + "ies";
        return std::string();
    };
    for (int y = 1000; y <= 2990; y += 10) {
        std::string p = plural(year(y));
        if (!p.empty()) decades.emplace_back(std::to_string(y) + "s", p);
    }
    for (int t = 10; t <= 90; t += 10) {
        std::string p = plural(words(t));
        decades.emplace_back(std::to_string(t) + "s", p);
        decades.emplace_back("'" + std::to_string(t) + "s", p);
    }
    Fst decade = field("year", Fst::stringMap(decades));

    // Years with an era, and bare years from 1000 to 2099 that are not whole hundreds.
    Pairs eras = {{"BC", "BC"}, {"B.C.", "BC"}, {"bc", "BC"}, {"b.c.", "BC"}, {"AD", "AD"}, {"A.D.", "AD"},
                  {"ad", "AD"}, {"a.d.", "AD"}, {"BCE", "BCE"}, {"CE", "CE"}};
    Fst era = field("year", years + Fst::cross(" ", " ") + Fst::stringMap(eras));
    Fst bareDigits = bareYearDigits();
    Fst bareYear = field("year", bareDigits * years);
    // Year ranges: 1990-1995 and 2020-21 are said from one year to the other.
    Pairs shortYears;
    for (int y = 10; y <= 99; ++y) shortYears.emplace_back(std::to_string(y), words(y));
    Fst yearRange = field("year", (bareDigits * years) + Fst::cross("-", " to ") + ((bareDigits * years) | Fst::stringMap(shortYears)));
    return block("date", monthFirst | dayFirst | numeric | decade | era | bareYear | yearRange);
}

Fst dateReader() {
    Fst sp = Fst::insert(" ");
    Fst monthFirst = readField("month") + sp + readField("day") + (sp + readField("year")).ques() + readPreserveOrder().ques();
    Fst dayFirst = Fst::insert("the ") + readField("day") + Fst::insert(" of ") + readField("month") +
                   (sp + readField("year")).ques() + readPreserveOrder();
    return readBlock("date", monthFirst | dayFirst | readField("year"));
}

Fst timeClass() {
    Pairs hours;
    Pairs minutes;
    for (int h = 0; h <= 23; ++h) {
        hours.emplace_back(std::to_string(h), words(h));
        if (h < 10) hours.emplace_back("0" + std::to_string(h), words(h));
    }
    for (int m = 1; m <= 59; ++m) {
        std::string two = (m < 10 ? "0" : "") + std::to_string(m);
        minutes.emplace_back(two, m < 10 ? "oh " + words(m) : words(m));
    }
    Fst hour = Fst::stringMap(hours);
    Fst minute = Fst::remove(":") + field("minutes", Fst::stringMap(minutes));
    Fst noMinutes = Fst::remove(":00");
    Pairs meridiem;
    for (const char* am : {"am", "a.m.", "a.m", "AM", "A.M.", "A.M"}) meridiem.emplace_back(am, "AM");
    for (const char* pm : {"pm", "p.m.", "p.m", "PM", "P.M.", "P.M"}) meridiem.emplace_back(pm, "PM");
    Fst suffix = Fst::remove(" ").ques() + field("suffix", Fst::stringMap(meridiem));
    Pairs zones;
    for (const char* z : {"EST", "PST", "CST", "MST", "GMT", "UTC", "EDT", "PDT", "CDT", "MDT", "BST", "CET", "CEST", "IST", "JST"}) {
        std::string lower = z;
        for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
        zones.emplace_back(z, z);
        zones.emplace_back(lower, z);
    }
    Fst zone = Fst::remove(" ").ques() + field("zone", Fst::stringMap(zones));
    Fst hoursField = field("hours", hour);
    Fst clock = hoursField + (minute | noMinutes) + suffix.ques() + zone.ques() + preserveOrder();
    Fst bare = hoursField + (Fst::remove(".") + field("minutes", Fst::stringMap(minutes))).ques() + suffix + zone.ques() +
               preserveOrder();
    // Three parts: hours, minutes and seconds, each with its unit.
    Pairs h3, m3;
    for (int h = 0; h <= 23; ++h) {
        std::string w = words(h) + (h == 1 ? " hour" : " hours");
        h3.emplace_back(std::to_string(h), w);
        if (h < 10) h3.emplace_back("0" + std::to_string(h), w);
    }
    Pairs s3;
    for (int m = 0; m <= 59; ++m) {
        std::string two = (m < 10 ? "0" : "") + std::to_string(m);
        m3.emplace_back(two, words(m) + (m == 1 ? " minute" : " minutes"));
        s3.emplace_back(two, words(m) + (m == 1 ? " second" : " seconds"));
    }
    Fst full = field("hours", Fst::stringMap(h3)) + Fst::remove(":") + field("minutes", Fst::stringMap(m3)) +
               Fst::remove(":") + field("seconds", Fst::stringMap(s3)) + suffix.ques() + zone.ques() + preserveOrder();
    return block("time", clock | bare | full);
}

Fst timeReader() {
    Fst sp = Fst::insert(" ");
    Fst suffix = sp + readField("suffix");
    Fst zone = (sp + readField("zone")).ques();
    Fst twoPart = readField("hours") + ((sp + readField("minutes") + suffix.ques()) | suffix | Fst::insert(" o'clock")) + zone;
    Fst threePart = readField("hours") + sp + readField("minutes") + Fst::insert(" and ") + readField("seconds") +
                    suffix.ques() + zone;
    return readBlock("time", (twoPart | threePart) + readPreserveOrder());
}

Fst telephoneClass(const Parts& p) {
    Fst d3 = digit().repeat(3, 3) * p.spelled;
    Fst d4 = digit().repeat(4, 4) * p.spelled;
    Fst comma = Fst::insert(", ");
    Fst sep = Fst::remove("-") | Fst::remove(".") | Fst::remove(" ");
    Fst area = (Fst::remove("(") + d3 + Fst::remove(")") + Fst::remove(" ").ques()) | (d3 + sep);
    Fst local = d3 + comma + sep + d4;
    Fst tenDigits = area + comma + local;
    Fst country = field("country_code", Fst::cross("+", "plus ") + (digit().repeat(1, 3) * p.spelled)) +
                  (Fst::remove(" ") | Fst::remove("-") | Fst::remove("."));
    Fst tollFree = Fst::cross("1", "one") + Fst::remove("-") + comma + d3 + comma + Fst::remove("-") + d3 + comma +
                   Fst::remove("-") + d4;
    Fst number = field("number_part", tenDigits | tollFree | local);
    return block("telephone", (country + field("number_part", tenDigits)) | number);
}

Fst telephoneReader() {
    return readBlock("telephone", (readField("country_code") + Fst::insert(", ")).ques() + readField("number_part"));
}

Fst electronicClass() {
    Fst sp = Fst::insert(" ");
    Fst letters = lowerCased().plus();
    Pairs symbolWords = {{"-", "dash"}, {"_", "underscore"}, {"+", "plus"}, {"~", "tilde"}, {"&", "ampersand"}};
    Fst oneOther = Fst::stringMap(symbolWords) | (digit() * spellDigits(kDigitWords, " "));
    Fst others = oneOther + (sp + oneOther).star();
    Fst label = (letters + (sp + others + sp + letters).star() + (sp + others).ques()) |
                (others + (sp + letters + sp + others).star() + (sp + letters).ques());
    Fst dot = Fst::cross(".", " dot ");
    Pairs tlds;
    for (const char* g : {"com", "org", "net", "edu", "gov", "mil", "int", "info", "biz", "io"}) tlds.emplace_back(g, g);
    for (const char* c : {"de", "fr", "it", "uk", "us", "ca", "au", "jp", "cn", "ru", "es", "nl", "se", "no", "fi", "dk",
                          "pl", "br", "in", "mx", "kr", "ch", "at", "be", "pt", "gr", "ie", "cz", "hu", "ro", "tr", "za",
                          "nz", "sg", "hk", "eu", "co", "ai", "tv", "me"}) {
        std::string upper = c;
        for (char& ch : upper) ch = static_cast<char>(ch - 'a' + 'A');
        tlds.emplace_back(c, std::string(c) == "co" ? "co" : upper);
    }
    Fst host = label + (dot + label).star() + dot + Fst::stringMap(tlds);
    Pairs extensions;
    for (const char* e : {"html", "htm", "xml", "css", "json", "php", "asp", "sql", "pdf"}) {
        std::string upper = e;
        for (char& ch : upper) ch = static_cast<char>(ch - 'a' + 'A');
        extensions.emplace_back(e, upper);
    }
    Fst piece = label;
    Fst pathSep = Fst::cross("/", " slash ") | dot;
    // A known extension at the end of the path is said in capitals (index dot HTML).
    Fst ending = dot + Fst::stringMap(extensions);
    Fst path = (Fst::cross("/", " slash ") + (piece + (pathSep + piece).weighted(0.01f).star() + ending.ques()).ques() +
                Fst::cross("/", " slash").ques())
                   .ques();
    Fst protocol = field("protocol", Fst::stringMap({{"https://", "HTTPS colon slash slash"}, {"http://", "HTTP colon slash slash"},
                                                      {"ftp://", "FTP colon slash slash"}}));
    Fst www = Fst::cross("www.", "WWW dot ") | Fst::cross("WWW.", "WWW dot ");
    Fst url = (protocol.ques() + field("domain", www + host + path)) |
              (protocol + field("domain", host + path)).weighted(0.01f) | field("domain", host + path).weighted(0.01f);
    Fst localPart = label + (dot + label).star();
    Fst email = field("username", localPart) + Fst::remove("@") + field("domain", host);
    // An address of four numbers is read digit by digit, group by group (192.168.0.1), not as decimals.
    Fst octet = digit().repeat(1, 3) * spellDigits(kDigitWords, " ");
    Fst ipv4 = field("domain", octet + (dot + octet).repeat(3, 3));
    return block("electronic", url | email | ipv4);
}

Fst electronicReader() {
    Fst email = readField("username") + Fst::insert(" at ") + readField("domain");
    Fst url = (readField("protocol") + Fst::insert(" ")).ques() + readField("domain");
    return readBlock("electronic", email | url);
}

Fst whitelistClass() {
    Pairs pairs = {{"Dr.", "doctor"},          {"Dr", "doctor"},          {"Mrs.", "misses"},    {"Mrs", "misses"},
                   {"Mr.", "mister"},          {"Mr", "mister"},          {"Ms.", "miss"},       {"Ms", "miss"},
                   {"St.", "saint"},           {"Prof.", "professor"},    {"Jr.", "junior"},     {"Sr.", "senior"},
                   {"Gen.", "general"},        {"Gov.", "governor"},      {"Sgt.", "sergeant"},  {"Capt.", "captain"},
                   {"Lt.", "lieutenant"},      {"Rev.", "reverend"},      {"e.g.", "for example"}, {"i.e.", "that is"},
                   {"etc.", "et cetera"},      {"vs.", "versus"},         {"vs", "versus"},      {"approx.", "approximately"},
                   {"Ave.", "avenue"},         {"Blvd.", "boulevard"},    {"Dept.", "department"}, {"Inc.", "incorporated"},
                   {"Corp.", "corporation"},   {"Ltd.", "limited"},       {"Co.", "company"},    {"tv", "TV"},
                   {"ssn", "SSN"},             {"401(k)", "four oh one k"}, {"lbs.", "pounds"},  {"oz.", "ounces"},
                   {"ft.", "feet"},            {"24/7", "twenty four seven"}};
    Fst initials = upperLetter() + (Fst::remove(".") + upperLetter()).plus() + Fst::remove(".").ques();
    return field("name", Fst::stringMap(pairs) | initials);
}

// ---------------------------------------------------------------- classes over several tokens
// These write whole `tokens` blocks: they read a number together with a word beside it, which decides how
// the number is said.

Fst tokenOf(const Fst& inner) { return Fst::insert("tokens { ") + inner + Fst::insert("} "); }
Fst nameToken(const Fst& word) { return tokenOf(field("name", word)); }

template <typename List>
Fst wordsOf(const List& list) {
    std::vector<std::string> words;
    for (std::string_view w : list) words.emplace_back(w);
    return Fst::anyOf(words);
}

// Four digits that would be a year are a count before a noun or a unit ("1234 apples", "1250 grams"), and a
// year after a year word ("in 1984 elections were held"), as the rules in code decide
// (tn/en/ReadingContext.hpp). A noun is a lower-case word that is no function word.
std::vector<TokenClass> yearContextClasses() {
    namespace context = tp::tn::en::context;
    Fst space = Fst::remove(" ");
    Fst count = tokenOf(block("cardinal", field("integer", bareYearDigits())));
    Fst noun = (lowerLetter() + asciiLetter().star()).minus(wordsOf(context::kFunctionWords));
    Fst unit = wordsOf(context::kUnitWords);
    Fst yearWord;
    for (std::string_view w : context::kYearWords) yearWord = yearWord | anyCase(std::string(w));
    Fst year = tokenOf(block("date", field("year", bareYearDigits() * yearFst())));
    return {
        {"count before a noun", count + space + nameToken(noun), 1.95f, true},
        {"count before a unit", count + space + nameToken(unit), 1.8f, true},
        {"year after a year word", nameToken(yearWord) + space + year, 1.85f, true},
    };
}

// A street address: a house number, an optional direction, one to three words of the street's name and an
// abbreviated street type, which is said whole ("42 Main St." is forty two Main Street, not Main saint).
Fst addressClass(const Parts& p) {
    Pairs types;
    for (auto [key, word] : std::initializer_list<std::pair<const char*, const char*>>{
             {"St", "Street"}, {"Ave", "Avenue"}, {"Rd", "Road"}, {"Blvd", "Boulevard"}, {"Ln", "Lane"},
             {"Ct", "Court"}, {"Pl", "Place"}, {"Ter", "Terrace"}, {"Cir", "Circle"}, {"Pkwy", "Parkway"},
             {"Hwy", "Highway"}, {"Expy", "Expressway"}, {"Sq", "Square"}, {"Trl", "Trail"}, {"Dr", "Drive"}}) {
        types.emplace_back(key, word);
        types.emplace_back(std::string(key) + ".", word);
    }
    Fst space = Fst::remove(" ");
    Fst house = tokenOf(block("cardinal", field("integer", nonZeroDigit() + digit().repeat(0, 4))));
    Fst direction = nameToken(Fst::stringMap({{"N", "North"}, {"S", "South"}, {"E", "East"}, {"W", "West"},
                                              {"NE", "Northeast"}, {"NW", "Northwest"}, {"SE", "Southeast"},
                                              {"SW", "Southwest"}}));
    Fst nameWord = nameToken(upperLetter() + lowerLetter().plus()) | tokenOf(ordinalClass(p));
    Fst name = nameWord + (space + nameWord).repeat(0, 2);
    return house + space + (direction + space).ques() + name + space + nameToken(caseMap(types));
}

// "No. 5" and "#5" are number five; "No." alone stays a word.
Fst numberAbbreviationClass() {
    Fst n = nonZeroDigit() + digit().repeat(0, 3);
    return Fst::insert("tokens { name: \"number\" } tokens { cardinal { integer: \"") +
           ((Fst::remove("No.") + Fst::remove(" ").plus()) | Fst::remove("#")) + n + Fst::insert("\" } } ");
}

std::string roman(int n) {
    static const std::pair<int, const char*> table[] = {{100, "C"}, {90, "XC"}, {50, "L"}, {40, "XL"}, {10, "X"},
                                                        {9, "IX"},  {5, "V"},   {4, "IV"}, {1, "I"}};
    std::string out;
    for (auto [v, s] : table) {
        while (n >= v) {
            out += s;
            n -= v;
        }
    }
    return out;
}

// Roman numerals after a sectioning word (Chapter IV, World War II), after a ruler's name (Henry VIII: the
// eighth) or after any other name (Apollo XI: eleven). The words are those of the rules in code
// (tn/en/ReadingContext.hpp). After other names only numerals of two letters or more below forty are read,
// as names carry them; single letters and larger ones are mostly abbreviations there (Size XL, Washington DC).
Fst romanClass() {
    namespace context = tp::tn::en::context;
    Pairs numerals;
    for (int n = 1; n < 400; ++n) numerals.emplace_back(roman(n), std::to_string(n));
    Pairs nameNumerals;
    for (int n = 2; n < 40; ++n) {
        if (roman(n).size() > 1) nameNumerals.emplace_back(roman(n), std::to_string(n));
    }
    Fst section;
    for (std::string_view w : context::kSectionWords) section = section | anyCase(std::string(w));
    Fst ruler = wordsOf(context::kRulerNames);
    Fst functionWord;
    for (std::string_view w : context::kFunctionWords) functionWord = functionWord | anyCase(std::string(w));
    Fst otherName = (upperLetter() + lowerLetter().plus()).minus(ruler | section | functionWord);
    auto number = [](const char* kind, const Pairs& table) {
        return Fst::insert(std::string("tokens { ") + kind + " { integer: \"") + Fst::stringMap(table) + Fst::insert("\" } } ");
    };
    Fst space = Fst::remove(" ");
    Fst afterSection = nameToken(section) + space + number("cardinal", numerals);
    Fst afterRuler = Fst::insert("tokens { name: \"") + ruler + Fst::insert(" the\" } ") + space + number("ordinal", numerals);
    Fst afterName = nameToken(otherName) + space + number("cardinal", nameNumerals);
    return afterSection | afterRuler | afterName;
}

// Codes of letters and digits (B52, R2D2, A380, MP3): letter runs as written, digit runs read as numbers
// when short or round, otherwise digit by digit.
Fst serialClass(const Parts& p) {
    Fst letters = asciiLetter().plus();
    Fst shortRun = (nonZeroDigit() + digit().ques()) * p.cardinal;
    Fst round = (nonZeroDigit() + Fst::accept("0").plus()) * p.cardinal;
    Fst other = (digit().repeat(3, 3) + digit().star()).minus(nonZeroDigit() + Fst::accept("0").plus()) * p.spelled;
    Fst zeroLed = (Fst::accept("0") + digit().star()) * p.spelled;
    Fst run = shortRun | round | other | zeroLed;
    Fst sp = Fst::insert(" ");
    Fst code = (letters + sp + run + (sp + letters + sp + run).star() + (sp + letters).ques()) |
               (run + sp + letters + (sp + run + sp + letters).star() + (sp + run).ques());
    return field("name", code);
}

Fst postProcess() {
    Fst rewrite;
    for (const char* w : {"eight", "eleven"}) {
        rewrite = rewrite | Fst::cross(std::string(" a ") + w, std::string(" an ") + w) |
                  Fst::cross(std::string(" A ") + w, std::string(" An ") + w);
    }
    Fst start;
    for (const char* w : {"eight", "eleven"}) {
        start = start | Fst::cross(std::string("a ") + w, std::string("an ") + w) |
                Fst::cross(std::string("A ") + w, std::string("An ") + w);
    }
    return (start.weighted(-1).ques() + (anyByte() | rewrite.weighted(-1)).star()).optimize();
}

}  // namespace

LanguageGrammars buildEnglish() {
    Parts p;
    p.cardinalFull = numberOf(spec(true), 7);
    p.cardinalAnd = numberOf(spec(true), kInnerGroups);
    p.cardinal = numberOf(spec(false), kInnerGroups);
    p.moneyAmount = numberOf(spec(true, true), kInnerGroups);
    p.spelled = spellDigits(kDigitWords, " ");
    p.ordinalize = ordinalizeLast();

    std::vector<TokenClass> classes = {
        {"cardinal", cardinalClass(p), 1.0f},
        {"ordinal", ordinalClass(p), 0.95f},
        {"decimal", decimalClass(p), 0.95f},
        {"fraction", fractionClass(), 0.97f},
        {"money", moneyClass(p), 0.9f},
        {"measure", measureClass(p), 0.92f},
        {"date", dateClass(), 0.93f},
        {"time", timeClass(), 0.91f},
        {"telephone", telephoneClass(p), 0.9f},
        {"electronic", electronicClass(), 0.9f},
        {"whitelist", whitelistClass(), 0.89f},
        {"number sign", numberAbbreviationClass(), 1.6f, true},
        {"roman", romanClass(), 1.5f, true},
        {"serial", serialClass(p), 1.05f},
        {"address", addressClass(p), 2.5f, true},
    };
    for (TokenClass& c : yearContextClasses()) classes.push_back(std::move(c));
    LanguageGrammars g;
    g.classify = classifier(classes, {}, false);
    g.verbalize = verbalizer({cardinalReader(p), ordinalReader(p), decimalReader(p), fractionReader(p), moneyReader(p),
                              measureReader(p), dateReader(), timeReader(), telephoneReader(), electronicReader()});
    g.post = postProcess();
    return g;
}

}  // namespace tp::grammar
