// English: numbers, ordinals, decimals, fractions, money, measures, dates, times, telephone numbers,
// e-mail and web addresses, abbreviations, letter-and-digit codes and roman numerals in names. The words
// are plain American style: lower case, no hyphens, "and" after "hundred" in the last group of a cardinal.
#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <span>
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

// One whole token block, and a token of a word as written or rewritten.
Fst tokenOf(const Fst& inner) { return Fst::insert("tokens { ") + inner + Fst::insert("} "); }
Fst nameToken(const Fst& word) { return tokenOf(field("name", word)); }

// ---------------------------------------------------------------- classes

// No sign, no comma: five digits or more, or a leading zero, are said digit by digit.
Fst longPlain() { return (digit().repeat(5, 5) + digit().star()) | (Fst::accept("0") + digits()); }
Fst upToFour() { return nonZeroDigit() + digit().repeat(0, 3); }
Fst withComma() { return (anyByte().star() + Fst::accept(",") + anyByte().star()).inputSide(); }

// Whole numbers as a range, an expression or a count takes them: no sign, no leading zero, grouped with
// commas or up to four digits (longer runs are codes and stay digit by digit).
Fst englishPlainNumberDigits(const Parts& p);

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
    // 3rd's, the 5th's: the possessive after the ending (it was a word of its own, three rd's).
    Fst possessive = field("possessive", Fst::accept("'s") | Fst::accept("\u2019s"));
    return block("ordinal", field("integer", suffixed * digitsOf(p.cardinal)) + possessive.ques());
}

Fst ordinalReader(const Parts& p) {
    return readBlock("ordinal", readField("integer", p.cardinal * p.ordinalize) + readField("possessive").ques());
}

Fst decimalBody(const Parts& p) {
    return field("integer_part", digitsOf(p.cardinal)).ques() + Fst::remove(".") + field("fractional_part", digits());
}

Fst decimalClass(const Parts& p) {
    Fst scale = Fst::remove(" ").ques() + Fst::anyOf({"thousand", "million", "billion", "trillion"});
    Fst letter = Fst::remove(" ") + chars::oneOf("KMBGT");
    // 1.2M people, 250M users, $3.4bn: a scale's letter written on the number is its word; a single digit before
    // one is a name (3M, 5G).
    Fst glued = Fst::stringMap({{"M", "million"}, {"B", "billion"}, {"bn", "billion"}, {"mn", "million"}, {"tn", "trillion"}});
    Fst whole = field("integer_part", (nonZeroDigit() + digit().repeat(1, 2)) * digitsOf(p.cardinal));
    Fst body = (decimalBody(p) + field("quantity", scale | letter | glued).ques()) | (whole + field("quantity", glued));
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

// Two numbers apart by a slash, the first longer than the second, which is ten or more.
Fst englishQuotientShape() {
    Fst two = nonZeroDigit() + digit();
    Fst three = two + digit();
    Fst slash = Fst::accept(" ").ques() + Fst::accept("/") + Fst::accept(" ").ques();
    return (((three | (three + digit())) + slash + two) | ((three + digit()) + slash + three)).optimize();
}

Fst fractionClass() {
    Fst small = nonZeroDigit() + digit().repeat(0, 3);  // 1 to 9999
    Fst slash = Fst::remove(" ").ques() + Fst::remove("/") + Fst::remove(" ").ques();
    // A numerator longer than a denominator of ten or more is no fraction a reader says as one (140/90): the
    // class of such a quotient says it with "over".
    Fst simple = (small + Fst::accept(" ").ques() + Fst::accept("/") + Fst::accept(" ").ques() + small).minus(englishQuotientShape()) *
                 (field("numerator", small) + slash + field("denominator", small.minus(Fst::accept("1"))));
    Fst whole = field("integer_part", nonZeroDigit() + digit().star());
    // ½, ¾, 2½: the fractions written as one character.
    Pairs vulgar = {{"\u00bd", "1/2"}, {"\u2153", "1/3"}, {"\u2154", "2/3"}, {"\u00bc", "1/4"}, {"\u00be", "3/4"},
                    {"\u2155", "1/5"}, {"\u2159", "1/6"}, {"\u215b", "1/8"}, {"\u215c", "3/8"}, {"\u215d", "5/8"},
                    {"\u215e", "7/8"}};
    Fst glyph = Fst::stringMap(vulgar) * (field("numerator", small) + Fst::remove("/") + field("denominator", small));
    // 1 ⅓ cups: the whole number apart from its fraction's character, one number still.
    return block("fraction", ((whole + Fst::remove(" ")).ques() + simple) | ((whole + Fst::remove(" ").ques()).ques() + glyph));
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

// Currency codes and abbreviations of the currencies above, written before the amount (USD 50, Rs. 500).
// Each reads the amount along its sign's path, which keeps the classifier from holding a copy of the
// amounts for every code. After the amount (50 USD) a code is read as its unit, among the measures.
struct EnglishCurrencyCode {
    const char* sign;  // of kCurrencies
    std::vector<std::string> codes;
};
const EnglishCurrencyCode kEnglishCurrencyCodes[] = {
    {"US$", {"USD"}}, {"\u20ac", {"EUR"}}, {"\u00a3", {"GBP"}}, {"\u00a5", {"JPY"}}, {"\u20b9", {"INR", "Rs.", "Rs"}},
};

// More currencies, written by a sign or a code before the amount (C$25, CHF 40, R$ 50) and by a sign or a
// code after it (40 zł, 500 ₽, 300 SEK). Their words are written ahead of the amount's fields (the verbaliser
// takes a block's fields in any order), so that every one of them shares the one path of the amounts that
// follows instead of holding a copy of it.
struct NamedCurrency {
    std::vector<std::string> before;  // signs and codes before the amount
    std::vector<std::string> after;   // signs and codes after it
    const char* one;
    const char* many;
    const char* minorOne;
    const char* minorMany;
};
const NamedCurrency kNamedCurrencies[] = {
    {{"C$", "CA$", "Can$", "CAD"}, {"CAD"}, "canadian dollar", "canadian dollars", "cent", "cents"},
    {{"A$", "AU$", "AUD"}, {"AUD"}, "australian dollar", "australian dollars", "cent", "cents"},
    {{"NZ$", "NZD"}, {"NZD"}, "new zealand dollar", "new zealand dollars", "cent", "cents"},
    {{"HK$", "HKD"}, {"HKD"}, "hong kong dollar", "hong kong dollars", "cent", "cents"},
    {{"S$", "SGD"}, {"SGD"}, "singapore dollar", "singapore dollars", "cent", "cents"},
    {{"NT$", "TWD"}, {"TWD"}, "new taiwan dollar", "new taiwan dollars", "cent", "cents"},
    {{"Mex$", "MX$", "MXN"}, {"MXN"}, "mexican peso", "mexican pesos", "centavo", "centavos"},
    {{"R$", "BRL"}, {"BRL"}, "real", "reais", "centavo", "centavos"},
    {{"CHF", "SFr.", "Fr."}, {"CHF"}, "swiss franc", "swiss francs", "centime", "centimes"},
    {{"SEK"}, {"SEK"}, "swedish krona", "swedish kronor", "ore", "ore"},
    {{"NOK"}, {"NOK"}, "norwegian krone", "norwegian kroner", "ore", "ore"},
    {{"DKK"}, {"DKK"}, "danish krone", "danish kroner", "ore", "ore"},
    {{"\u20bd", "RUB"}, {"\u20bd", "RUB"}, "ruble", "rubles", "kopeck", "kopecks"},
    {{"\u20ba", "TRY"}, {"\u20ba"}, "lira", "lira", "kurus", "kurus"},
    {{"\u20b1", "PHP"}, {"\u20b1"}, "peso", "pesos", "centavo", "centavos"},
    {{"\u0e3f", "THB"}, {"\u0e3f", "THB"}, "baht", "baht", "satang", "satang"},
    {{"\u20ab", "VND"}, {"\u20ab", "VND"}, "dong", "dong", "xu", "xu"},
    {{"z\u0142", "PLN"}, {"z\u0142", "PLN"}, "zloty", "zlotys", "grosz", "groszy"},
    {{"\u20aa", "ILS"}, {"\u20aa", "ILS"}, "shekel", "shekels", "agora", "agorot"},
    {{"\u20a6", "NGN"}, {"\u20a6", "NGN"}, "naira", "naira", "kobo", "kobo"},
    {{"\u20b4", "UAH"}, {"\u20b4", "UAH"}, "hryvnia", "hryvnias", "kopiyka", "kopiyky"},
    {{"CNY", "RMB"}, {"CNY", "RMB"}, "yuan", "yuan", "fen", "fen"},
    {{"KRW"}, {"KRW"}, "won", "won", "jeon", "jeon"},
    {{"ZAR"}, {"ZAR"}, "rand", "rand", "cent", "cents"},
    {{"Rp", "IDR"}, {"IDR"}, "rupiah", "rupiah", "sen", "sen"},
    {{"RM", "MYR"}, {"MYR"}, "ringgit", "ringgit", "sen", "sen"},
    {{"\u20bf", "BTC"}, {"\u20bf", "BTC"}, "bitcoin", "bitcoins", "satoshi", "satoshis"},
};

// Money: the amount is copied as written and said by the verbaliser, the currency's words written after it
// (in the order they are said) along the path of the sign that was read first.
Fst moneyClass(const Parts& p, bool allCurrencies = true) {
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
                                               {"mo", "month"}, {"yr", "year"}, {"min", "minute"}, {"sec", "second"},
                                               {"hour", "hour"}, {"week", "week"}, {"month", "month"}, {"year", "year"},
                                               {"night", "night"}, {"person", "person"}, {"lb", "pound"}, {"lbs", "pound"},
                                               {"kg", "kilogram"}, {"g", "gram"}, {"oz", "ounce"}, {"gal", "gallon"},
                                               {"l", "liter"}, {"L", "liter"}, {"sq ft", "square foot"}, {"ft", "foot"},
                                               {"mi", "mile"}, {"km", "kilometer"}, {"share", "share"}, {"unit", "unit"},
                                               {"head", "head"}, {"item", "item"}, {"piece", "piece"}, {"dozen", "dozen"}})))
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
    auto amountsOf = [&](const Currency& c) {
        Fst maj1 = fixedField("currency_maj", c.one);
        Fst majN = fixedField("currency_maj", c.many);
        Fst min1 = fixedField("currency_min", c.minorOne);
        Fst minN = fixedField("currency_min", c.minorMany);
        Fst amounts = (intOne + maj1 + ((fracOne + min1) | (fracMany + minN) | zeroCents) + rate) |
                      (intManyBeforeMinor + majN + ((fracOne + min1) | (fracMany + minN)) + rate) |
                      (intMany + majN + zeroCents + rate) | (zero + majN) | (onlyMinor + fracOne + min1 + rate) |
                      (onlyMinor + fracMany + minN + rate) | ((longFraction | scaled) + majN + rate);
        return amounts;
    };
    for (const Currency& c : kCurrencies) {
        Fst before = Fst::remove(c.sign) + Fst::remove(" ").ques();
        for (const EnglishCurrencyCode& code : kEnglishCurrencyCodes) {
            if (std::string(code.sign) != c.sign) continue;
            for (const std::string& k : code.codes) before = before | Fst::remove(k + " ");
        }
        out = out | (before + amountsOf(c));
    }
    // The currencies named ahead of the amount: one path of amounts after the words of every one of them.
    auto namedFirst = [&](const char* one, const char* many, const char* minorOne, const char* minorMany) {
        Fst maj1 = fixedField("currency_maj", one);
        Fst majN = fixedField("currency_maj", many);
        Fst min1 = fixedField("currency_min", minorOne);
        Fst minN = fixedField("currency_min", minorMany);
        return (maj1 + intOne + ((fracOne + min1) | (fracMany + minN) | zeroCents) + rate) |
               (majN + ((intManyBeforeMinor + ((fracOne + min1) | (fracMany + minN))) | (intMany + zeroCents)) + rate) |
               (majN + zero) | (onlyMinor + ((fracOne + min1) | (fracMany + minN)) + rate) | (majN + (longFraction | scaled) + rate);
    };
    if (allCurrencies) {
        for (const NamedCurrency& c : kNamedCurrencies) {
            Fst signs;
            for (const std::string& k : c.before) signs = signs | Fst::remove(k);
            out = out | (signs + Fst::remove(" ").ques() + namedFirst(c.one, c.many, c.minorOne, c.minorMany));
        }
    }
    // 10€, 5 £, 2.50€: the signs that text also writes after the amount (not the dollar's). The amount's fields come
    // first and the currency's words after the sign, so that the amounts are not copied for every sign.
    struct After {
        Fst amount;
        int major, minor;  // 0 none, 1 one, 2 many
    };
    const After afterForms[] = {{intOne + zeroCents, 1, 0},       {intMany + zeroCents, 2, 0},         {intOne + fracOne, 1, 1},
                                {intOne + fracMany, 1, 2},        {intManyBeforeMinor + fracOne, 2, 1}, {intManyBeforeMinor + fracMany, 2, 2},
                                {onlyMinor + fracOne, 0, 1},      {onlyMinor + fracMany, 0, 2},        {longFraction | scaled, 2, 0}};
    for (const After& f : afterForms) {
        Fst signs;
        for (const Currency& c : kCurrencies) {
            // The dollar too (50$), but not US$, which text writes only before.
            if (std::string(c.sign) == "US$") continue;
            Fst named = Fst::remove(" ").ques() + Fst::remove(c.sign);
            if (f.major) named = named + fixedField("currency_maj", f.major == 1 ? c.one : c.many);
            if (f.minor) named = named + fixedField("currency_min", f.minor == 1 ? c.minorOne : c.minorMany);
            signs = signs | named;
        }
        for (const NamedCurrency& c : allCurrencies ? std::span<const NamedCurrency>(kNamedCurrencies) : std::span<const NamedCurrency>()) {
            Fst written;
            for (const std::string& k : c.after) written = written | Fst::remove(k);
            Fst named = Fst::remove(" ").ques() + written;
            if (f.major) named = named + fixedField("currency_maj", f.major == 1 ? c.one : c.many);
            if (f.minor) named = named + fixedField("currency_min", f.minor == 1 ? c.minorOne : c.minorMany);
            signs = signs | named;
        }
        // A little dearer than the sign before an amount: between two numbers (45¥500) the sign goes with the second.
        out = out | (f.amount + signs.optimize()).weighted(0.05f);
    }
    // 10¢, 1¢: cents alone.
    Fst cents = (field("fractional_part", Fst::cross("1", "01")) + fixedField("currency_min", "cent")) |
                (field("fractional_part", (nonZeroDigit() + digit()) | (Fst::insert("0") + nonZeroDigit().minus(Fst::accept("1")))) +
                 fixedField("currency_min", "cents"));
    out = out | (cents + Fst::remove(" ").ques() + Fst::remove("\u00a2"));
    return block("money", out);
}

// An amount owed or lost (-$500, −€20.50, $-1,200, USD -40): minus before the amount, whether the minus
// stands before the sign or between the sign and the digits.
Fst englishNegativeMoneyClass(const Parts& p) {
    Fst money = tokenOf(moneyClass(p));
    Fst minus = Fst::remove("-") | Fst::remove("\u2212");
    Fst signs;
    for (const Currency& c : kCurrencies) signs = signs | Fst::accept(c.sign) | Fst::accept(std::string(c.sign) + " ");
    for (const EnglishCurrencyCode& code : kEnglishCurrencyCodes) {
        for (const std::string& k : code.codes) signs = signs | Fst::accept(k + " ");
    }
    Fst signThenMinus = (signs.optimize() + minus + anyByte().star()) * money;
    return (nameToken(wordStart() + (Fst::cross("-", "minus") | Fst::cross("\u2212", "minus"))) + money) |
           (nameToken(Fst::insert("minus")) + signThenMinus);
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
    Fst decimal = (amount + sp).ques() + point + sp + major + perUnit;
    Fst scaled = readField("integer_part", p.cardinal) + sp + (point + sp).ques() + readField("quantity") + sp + major + perUnit;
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
    {"\u00b5m", "micrometer", "micrometers"}, {"\u03bcm", "micrometer", "micrometers"}, {"nm", "nanometer", "nanometers"},
    {"\u00b5g", "microgram", "micrograms"}, {"\u03bcg", "microgram", "micrograms"}, {"mcg", "microgram", "micrograms"},
    {"kgs", "kilogram", "kilograms"},    {"mL", "milliliter", "milliliters"}, {"dL", "deciliter", "deciliters"},
    {"dl", "deciliter", "deciliters"},   {"cl", "centiliter", "centiliters"}, {"cc", "cubic centimeter", "cubic centimeters"},
    {"fl oz", "fluid ounce", "fluid ounces"}, {"qt", "quart", "quarts"},     {"tbsp", "tablespoon", "tablespoons"},
    {"tsp", "teaspoon", "teaspoons"},    {"ha", "hectare", "hectares"},       {"ac", "acre", "acres"},
    {"sq in", "square inch", "square inches"}, {"sq mi", "square mile", "square miles"},
    {"sq. ft", "square foot", "square feet"}, {"sq. m", "square meter", "square meters"},
    {"sq. km", "square kilometer", "square kilometers"}, {"sq. mi", "square mile", "square miles"},
    {"sq. in", "square inch", "square inches"},
    {"mi\u00b2", "square mile", "square miles"}, {"in\u00b2", "square inch", "square inches"},
    {"mm\u00b2", "square millimeter", "square millimeters"}, {"ft\u00b3", "cubic foot", "cubic feet"},
    {"W", "watt", "watts"},              {"kW", "kilowatt", "kilowatts"},     {"MW", "megawatt", "megawatts"},
    {"GW", "gigawatt", "gigawatts"},     {"kWh", "kilowatt hour", "kilowatt hours"}, {"MWh", "megawatt hour", "megawatt hours"},
    {"V", "volt", "volts"},              {"mV", "millivolt", "millivolts"},   {"kV", "kilovolt", "kilovolts"},
    {"mA", "milliamp", "milliamps"},     {"mAh", "milliamp hour", "milliamp hours"}, {"\u03a9", "ohm", "ohms"},
    {"k\u03a9", "kilohm", "kilohms"},   {"dB", "decibel", "decibels"},       {"cal", "calorie", "calories"},
    {"kcal", "kilocalorie", "kilocalories"}, {"kJ", "kilojoule", "kilojoules"}, {"ms", "millisecond", "milliseconds"},
    {"\u00b5s", "microsecond", "microseconds"}, {"\u03bcs", "microsecond", "microseconds"}, {"ns", "nanosecond", "nanoseconds"},
    {"yr", "year", "years"},             {"yrs", "year", "years"},            {"wk", "week", "weeks"},
    {"wks", "week", "weeks"},            {"mins", "minute", "minutes"},       {"secs", "second", "seconds"},
    {"Pa", "pascal", "pascals"},         {"kPa", "kilopascal", "kilopascals"}, {"MPa", "megapascal", "megapascals"},
    {"hPa", "hectopascal", "hectopascals"}, {"mmHg", "millimeter of mercury", "millimeters of mercury"},
    {"rpm", "revolution per minute", "revolutions per minute"}, {"fps", "frame per second", "frames per second"},
    {"bps", "bit per second", "bits per second"}, {"Tbps", "terabit per second", "terabits per second"},
    {"PB", "petabyte", "petabytes"},     {"kB", "kilobyte", "kilobytes"},     {"px", "pixel", "pixels"},
    {"\u2103", "degree Celsius", "degrees Celsius"}, {"\u2109", "degree Fahrenheit", "degrees Fahrenheit"},
    // Currency codes after an amount (50 USD): one path with the units, not a copy of the money amounts.
    {"USD", "us dollar", "us dollars"},  {"EUR", "euro", "euros"},           {"GBP", "pound", "pounds"},
    {"JPY", "yen", "yen"},               {"INR", "rupee", "rupees"},
    {"mpg", "mile per gallon", "miles per gallon"},
    // Units as text also writes them: in capitals, capitalised or in small letters, with a full stop, a power
    // written as a digit (m2), or spelled otherwise.
    {"KG", "kilogram", "kilograms"},     {"Kg", "kilogram", "kilograms"},     {"KGS", "kilogram", "kilograms"},
    {"Kgs", "kilogram", "kilograms"},    {"KM", "kilometer", "kilometers"},   {"Km", "kilometer", "kilometers"},
    {"kms", "kilometer", "kilometers"},  {"KMS", "kilometer", "kilometers"},  {"CM", "centimeter", "centimeters"},
    {"Cm", "centimeter", "centimeters"}, {"cms", "centimeter", "centimeters"}, {"MM", "millimeter", "millimeters"},
    {"ML", "milliliter", "milliliters"}, {"Ml", "milliliter", "milliliters"}, {"LBS", "pound", "pounds"},
    {"Lbs", "pound", "pounds"},          {"LB", "pound", "pounds"},           {"Lb", "pound", "pounds"},
    {"OZ", "ounce", "ounces"},           {"Oz", "ounce", "ounces"},           {"ozs", "ounce", "ounces"},
    {"MPH", "mile per hour", "miles per hour"}, {"Mph", "mile per hour", "miles per hour"},
    {"KPH", "kilometer per hour", "kilometers per hour"}, {"KMH", "kilometer per hour", "kilometers per hour"},
    {"kmph", "kilometer per hour", "kilometers per hour"}, {"km/hr", "kilometer per hour", "kilometers per hour"},
    {"Km/h", "kilometer per hour", "kilometers per hour"}, {"KM/H", "kilometer per hour", "kilometers per hour"},
    {"GHZ", "gigahertz", "gigahertz"},   {"Ghz", "gigahertz", "gigahertz"},   {"ghz", "gigahertz", "gigahertz"},
    {"MHZ", "megahertz", "megahertz"},   {"Mhz", "megahertz", "megahertz"},   {"mhz", "megahertz", "megahertz"},
    {"KHZ", "kilohertz", "kilohertz"},   {"khz", "kilohertz", "kilohertz"},   {"HZ", "hertz", "hertz"},
    {"hz", "hertz", "hertz"},            {"KW", "kilowatt", "kilowatts"},     {"Kw", "kilowatt", "kilowatts"},
    {"kw", "kilowatt", "kilowatts"},     {"KWH", "kilowatt hour", "kilowatt hours"}, {"kwh", "kilowatt hour", "kilowatt hours"},
    {"Kwh", "kilowatt hour", "kilowatt hours"}, {"gb", "gigabyte", "gigabytes"}, {"tb", "terabyte", "terabytes"},
    {"Gb", "gigabit", "gigabits"},       {"Mb", "megabit", "megabits"},       {"Kb", "kilobit", "kilobits"},
    {"FT", "foot", "feet"},              {"YD", "yard", "yards"},             {"CC", "cubic centimeter", "cubic centimeters"},
    {"kn", "knot", "knots"},             {"kt", "knot", "knots"},
    {"kts", "knot", "knots"},            {"mm Hg", "millimeter of mercury", "millimeters of mercury"},
    {"N·m", "newton meter", "newton meters"}, {"Nm", "newton meter", "newton meters"}, {"N", "newton", "newtons"},
    {"J", "joule", "joules"},            {"µL", "microliter", "microliters"}, {"μL", "microliter", "microliters"},
    {"uL", "microliter", "microliters"}, {"m2", "square meter", "square meters"}, {"km2", "square kilometer", "square kilometers"},
    {"cm2", "square centimeter", "square centimeters"}, {"mm2", "square millimeter", "square millimeters"},
    {"ft2", "square foot", "square feet"}, {"m3", "cubic meter", "cubic meters"}, {"cm3", "cubic centimeter", "cubic centimeters"},
    {"ft3", "cubic foot", "cubic feet"}, {"sqft", "square foot", "square feet"}, {"sq.ft.", "square foot", "square feet"},
    {"sq. ft.", "square foot", "square feet"}, {"cu ft", "cubic foot", "cubic feet"}, {"cu. ft.", "cubic foot", "cubic feet"},
    {"cu in", "cubic inch", "cubic inches"}, {"cu. in.", "cubic inch", "cubic inches"}, {"fl. oz.", "fluid ounce", "fluid ounces"},
    {"fl oz.", "fluid ounce", "fluid ounces"}, {"doz", "dozen", "dozen"}, {"lm", "lumen", "lumens"}, {"lx", "lux", "lux"},
    {"mol", "mole", "moles"},            {"mmol", "millimole", "millimoles"}, {"ppm", "part per million", "parts per million"},
    {"ppb", "part per billion", "parts per billion"}, {"dpi", "dot per inch", "dots per inch"},
    // More units of science, trade and the kitchen, and the common ones as text also writes them: capitalised,
    // in capitals, in plural, the degree written with the ordinal sign or apart from its letter, powers after ^.
    {"ps", "picosecond", "picoseconds"}, {"kN", "kilonewton", "kilonewtons"}, {"dm", "decimeter", "decimeters"},
    {"ly", "light year", "light years"}, {"AU", "astronomical unit", "astronomical units"},
    {"eV", "electron volt", "electron volts"}, {"keV", "kiloelectron volt", "kiloelectron volts"},
    {"MeV", "megaelectron volt", "megaelectron volts"}, {"GeV", "gigaelectron volt", "gigaelectron volts"},
    {"Sv", "sievert", "sieverts"}, {"mSv", "millisievert", "millisieverts"}, {"\u00b5Sv", "microsievert", "microsieverts"},
    {"\u00b5F", "microfarad", "microfarads"}, {"\u03bcF", "microfarad", "microfarads"}, {"nF", "nanofarad", "nanofarads"},
    {"pF", "picofarad", "picofarads"}, {"mH", "millihenry", "millihenries"}, {"bpm", "beat per minute", "beats per minute"},
    {"IU", "international unit", "international units"}, {"ct", "carat", "carats"}, {"mbar", "millibar", "millibars"},
    {"GPa", "gigapascal", "gigapascals"}, {"sq yd", "square yard", "square yards"}, {"sqm", "square meter", "square meters"},
    {"cu m", "cubic meter", "cubic meters"}, {"in\u00b3", "cubic inch", "cubic inches"}, {"gpm", "gallon per minute", "gallons per minute"},
    {"cfm", "cubic foot per minute", "cubic feet per minute"}, {"kVA", "kilovolt ampere", "kilovolt amperes"},
    {"kva", "kilovolt ampere", "kilovolt amperes"}, {"KV", "kilovolt", "kilovolts"}, {"hp", "horsepower", "horsepower"},
    {"HP", "horsepower", "horsepower"}, {"bhp", "brake horsepower", "brake horsepower"}, {"RPM", "revolution per minute", "revolutions per minute"},
    {"Rpm", "revolution per minute", "revolutions per minute"}, {"PSI", "p s i", "p s i"}, {"MG", "milligram", "milligrams"},
    {"Min", "minute", "minutes"}, {"MIN", "minute", "minutes"}, {"MINS", "minute", "minutes"}, {"Mins", "minute", "minutes"},
    {"Hr", "hour", "hours"}, {"Hrs", "hour", "hours"}, {"HR", "hour", "hours"}, {"HRS", "hour", "hours"},
    {"Sec", "second", "seconds"}, {"Secs", "second", "seconds"}, {"SEC", "second", "seconds"}, {"SECS", "second", "seconds"},
    {"Ft", "foot", "feet"}, {"yds", "yard", "yards"}, {"Yds", "yard", "yards"}, {"YDS", "yard", "yards"},
    {"Gal", "gallon", "gallons"}, {"GAL", "gallon", "gallons"}, {"gals", "gallon", "gallons"}, {"QT", "quart", "quarts"},
    {"Qt", "quart", "quarts"}, {"qts", "quart", "quarts"}, {"Tbsp", "tablespoon", "tablespoons"}, {"TBSP", "tablespoon", "tablespoons"},
    {"tbs", "tablespoon", "tablespoons"}, {"Tsp", "teaspoon", "teaspoons"}, {"TSP", "teaspoon", "teaspoons"},
    {"ltr", "liter", "liters"}, {"Ltr", "liter", "liters"}, {"LTR", "liter", "liters"}, {"ltrs", "liter", "liters"},
    {"gm", "gram", "grams"}, {"gms", "gram", "grams"}, {"GM", "gram", "grams"}, {"kb", "kilobyte", "kilobytes"},
    {"MBPS", "megabit per second", "megabits per second"}, {"KBps", "kilobyte per second", "kilobytes per second"},
    {"\u00baC", "degree Celsius", "degrees Celsius"}, {"\u00baF", "degree Fahrenheit", "degrees Fahrenheit"},
    {"\u00b0 C", "degree Celsius", "degrees Celsius"}, {"\u00b0 F", "degree Fahrenheit", "degrees Fahrenheit"},
    {"\u00b0c", "degree Celsius", "degrees Celsius"}, {"\u00b0f", "degree Fahrenheit", "degrees Fahrenheit"},
    {"deg C", "degree Celsius", "degrees Celsius"}, {"deg F", "degree Fahrenheit", "degrees Fahrenheit"},
    {"degC", "degree Celsius", "degrees Celsius"}, {"degF", "degree Fahrenheit", "degrees Fahrenheit"},
    {"m^2", "square meter", "square meters"}, {"ft^2", "square foot", "square feet"}, {"km^2", "square kilometer", "square kilometers"},
    {"m^3", "cubic meter", "cubic meters"}, {"cm^3", "cubic centimeter", "cubic centimeters"},
    {"L/100km", "liter per hundred kilometers", "liters per hundred kilometers"},
    {"l/100km", "liter per hundred kilometers", "liters per hundred kilometers"},
    {"L/100 km", "liter per hundred kilometers", "liters per hundred kilometers"},
    {"\u2030", "per mille", "per mille"},
    // The signs and abbreviations still left after a number: the double and single prime of inches and feet
    // (12″, 6′), the ordinal sign written for the degree (5 º), per ten thousand, months (3 mos), nautical miles,
    // barrels and pieces.
    {"\u2033", "inch", "inches"}, {"\u2032", "foot", "feet"}, {"\u00ba", "degree", "degrees"},
    {"\u2031", "per ten thousand", "per ten thousand"}, {"mo", "month", "months"}, {"mos", "month", "months"},
    {"nmi", "nautical mile", "nautical miles"}, {"bbl", "barrel", "barrels"}, {"pcs", "piece", "pieces"},
    {"mth", "month", "months"}, {"mths", "month", "months"}, {"pct", "percent", "percent"}, {"bp", "basis point", "basis points"},
    {"\u338f", "kilogram", "kilograms"}, {"\u339e", "kilometer", "kilometers"}, {"\u339d", "centimeter", "centimeters"},
    {"\u339c", "millimeter", "millimeters"}, {"\u338e", "milligram", "milligrams"}, {"\u3396", "milliliter", "milliliters"},
    {"\u33a1", "square meter", "square meters"},
    // Plurals and squares that text abbreviates too: teaspoons, square yards, points of an index or a score, and
    // billions and trillions after a plain number (1.4bn people).
    {"lb-ft", "pound foot", "pound feet"}, {"lb ft", "pound foot", "pound feet"}, {"ft-lb", "foot pound", "foot pounds"},
    {"ft-lbs", "foot pound", "foot pounds"}, {"ft lbs", "foot pound", "foot pounds"},
    {"tsps", "teaspoon", "teaspoons"}, {"Tsps", "teaspoon", "teaspoons"}, {"tbsps", "tablespoon", "tablespoons"},
    {"Tbsps", "tablespoon", "tablespoons"}, {"sq yds", "square yard", "square yards"}, {"sq. yds", "square yard", "square yards"},
    {"sq. yd", "square yard", "square yards"}, {"yd\u00b2", "square yard", "square yards"},
    {"pts", "point", "points"}, {"bn", "billion", "billion"}, {"tn", "trillion", "trillion"}, {"trn", "trillion", "trillion"},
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
    // m/s², per second squared; m/s2 as text without superscripts writes it.
    // Only after seconds: g/cm³ is grams per cubic centimeter, not per centimeter cubed.
    Fst power = Fst::cross("\u00b2", " squared") | Fst::cross("\u00b3", " cubed") | Fst::cross("2", " squared");
    Fst per = (Fst::cross("/", " per ") + (Fst::stringMap(perOne) | (Fst::cross("s", "second") + power))).ques();
    Fst unitOne = (Fst::stringMap(oneSpaced) | Fst::stringMap(oneTight)) + per;
    Fst unitMany = (Fst::stringMap(manySpaced) | Fst::stringMap(manyTight)) + per;
    Fst negative = (wordStart() + Fst::remove("-") + fixedField("negative", "true")).ques();
    // One number path for whole and decimal amounts alike: a decimal block whose fractional part is
    // optional, so that the digits of a text are read once, whatever follows them.
    Fst one = field("integer_part", Fst::accept("1"));
    Fst many = field("integer_part", digitsOf(p.cardinalAnd).minus(Fst::accept("1")));
    Fst fraction = Fst::remove(".") + field("fractional_part", digits());
    // 1/2 cup is one half cup, 2 1/2 kg two and a half kilograms.
    Fst small = nonZeroDigit() + digit().repeat(0, 2);
    Fst over = Fst::remove("/") + field("denominator", small.minus(Fst::accept("1")));
    Fst properFraction = block("fraction", field("numerator", small) + over) + field("units", unitOne);
    Fst mixedFraction = block("fraction", field("integer_part", upToFour()) + Fst::remove(" ") + field("numerator", small) + over) +
                        field("units", unitMany);
    Fst body = (block("decimal", negative + one) + field("units", unitOne)) |
               (block("decimal", negative + ((many + fraction.ques()) | (one + fraction) | fraction)) + field("units", unitMany)) |
               properFraction | mixedFraction;
    return block("measure", body);
}

Fst measureReader(const Parts& p) {
    Fst amount = readBlock("decimal", decimalBodyReader(p, p.cardinalAnd)) | fractionReader(p);
    return readBlock("measure", amount + Fst::insert(" ") + readField("units"));
}

// 5 lbs. of sugar: the full stop after an abbreviated unit belongs to it when the sentence goes on with a
// word in small letters; before anything else it is left to end the sentence (It weighs 2 lbs.).
Fst englishMeasureBeforeWordClass(const Parts& p) {
    Pairs abbreviated;
    for (const char* u : {"lbs", "lb", "oz", "ft", "yds", "yd", "mi", "sq ft", "gal", "qt", "tbsp", "tsp", "hrs", "hr",
                          "min", "mins", "sec", "secs", "wk", "wks", "yr", "yrs"})
        abbreviated.emplace_back(std::string(" ") + u + ".", std::string(" ") + u);
    Fst dotted = Fst::stringMap(abbreviated);
    // The measure's own text with its unit's full stop taken out.
    Fst measureText = (digit() | Fst::accept(",") | Fst::accept(".")).plus() + dotted;
    return tokenOf(measureText * measureClass(p)) + Fst::remove(" ") + nameToken(lowerLetter().plus());
}

Fst timeClass();

// at 3 p.m. on Monday: the full stop of a.m. or p.m. belongs to it before a word in small letters.
Fst englishTimeBeforeWordClass() {
    Fst dotted = anyByte().star() + Fst::accept("m") + Fst::remove(".");
    return tokenOf(dotted * timeClass()) + Fst::remove(" ") + nameToken(lowerLetter().plus());
}

// 5'10", 6' 2": feet and inches, each with its unit.
Fst englishFeetAndInches() {
    auto amount = [](const char* one, const char* many) {
        Fst value = nonZeroDigit() + digit().ques();
        return (block("decimal", field("integer_part", Fst::accept("1"))) + fixedField("units", one)) |
               (block("decimal", field("integer_part", value.minus(Fst::accept("1")) | Fst::accept("0"))) + fixedField("units", many));
    };
    Fst feet = tokenOf(block("measure", amount("foot", "feet")));
    Fst inches = tokenOf(block("measure", amount("inch", "inches")));
    // 6 ft 2 in: the units written as abbreviations, "in" safe here after the feet.
    Fst feetWord = Fst::remove(" ft") + Fst::remove(".").ques();
    Fst inchWord = Fst::remove(" in");  // a full stop after it ends the sentence as often as the unit
    // 5′10″ with the prime signs.
    return (feet + (Fst::remove("'") | Fst::remove("\u2032")) + Fst::remove(" ").ques() + inches + (Fst::remove("\"") | Fst::remove("\u2033"))) |
           (feet + feetWord + Fst::remove(" ") + inches + inchWord);
}

// 45°30′, 40°26′46″N: an angle or a latitude in degrees, minutes and seconds of arc (the primes after degrees are
// no feet and inches), with the quarter it lies in.
Fst englishAngle() {
    auto amount = [](const char* one, const char* many, bool decimals) {
        Fst value = (nonZeroDigit() + digit().repeat(0, 2)) | Fst::accept("0");
        Fst fraction = decimals ? (Fst::remove(".") + field("fractional_part", digits())).ques() : Fst::epsilon();
        Fst whole = block("decimal", field("integer_part", Fst::accept("1"))) + fixedField("units", one);
        Fst other = block("decimal", field("integer_part", value.minus(Fst::accept("1"))) + fraction) + fixedField("units", many);
        return tokenOf(block("measure", whole | other));
    };
    Fst space = Fst::remove(" ").ques();
    Fst degrees = amount("degree", "degrees", true) + Fst::remove("\u00b0");
    Fst minutes = amount("minute", "minutes", true) + (Fst::remove("\u2032") | Fst::remove("'"));
    Fst seconds = amount("second", "seconds", true) + (Fst::remove("\u2033") | Fst::remove("\""));
    Fst quarter = nameToken(Fst::stringMap({{"N", "north"}, {"S", "south"}, {"E", "east"}, {"W", "west"}}));
    return degrees + space + minutes + (space + seconds).ques() + (space + quarter).ques();
}

// 5x, 10x faster: so many times.
Fst englishTimesClass(const Parts& p) {
    return tokenOf(block("cardinal", field("integer", englishPlainNumberDigits(p)))) + Fst::remove("x") +
           Fst::insert("tokens { name: \"times\" } ");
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

// The written ending of a day's ordinal by its last digit (th for 11 to 13 too).
const char* const kEnglishOrdinalSuffix[] = {"th", "st", "nd", "rd", "th", "th", "th", "th", "th", "th"};

Fst dayOrdinal() {
    Pairs pairs;
    for (int d = 1; d <= 31; ++d) {
        std::string w = ordinalWords(d);
        std::string n = std::to_string(d);
        pairs.emplace_back(n, w);
        if (d < 10) pairs.emplace_back("0" + n, w);
        for (const char* suffix : {"st", "nd", "rd", "th"}) pairs.emplace_back(n + suffix, w);
        // May 3rd's: the day with its possessive (its ending was a word of its own, third rd's).
        const std::string written = n + kEnglishOrdinalSuffix[d / 10 == 1 ? 0 : d % 10];
        for (const char* possessive : {"'s", "\u2019s"}) pairs.emplace_back(written + possessive, w + possessive);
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

// Year ranges: 1990-1995 and 2020-21 are said from one year to the other, joined by `connector`.
// Year ranges: 1990-1995, 2020-21, 2008-09, 1999-00 and with a slash 2023/24 are said from one year to the
// other, joined by `connector`.
Fst englishYearRange(const std::string& connector) {
    Fst years = yearFst();
    Pairs shortYears;
    for (int y = 10; y <= 99; ++y) shortYears.emplace_back(std::to_string(y), words(y));
    for (int y = 1; y <= 9; ++y) shortYears.emplace_back("0" + std::to_string(y), "oh " + words(y));
    // Whole hundreds are years here too (1900-1950 is nineteen hundred to nineteen fifty).
    Fst rangeDigits = (Fst::accept("1") + digit().repeat(3, 3)) | (Fst::accept("20") + digit().repeat(2, 2));
    Fst dash = Fst::cross("-", connector) | Fst::cross("\u2013", connector) | Fst::cross("/", connector);
    // 1999-00: the turn of the century said as the year it is.
    Fst turn = (Fst::accept("1999") * years) + Fst::cross("-", connector) + Fst::cross("00", "two thousand");
    return field("year", ((rangeDigits * years) + dash + ((rangeDigits * years) | Fst::stringMap(shortYears))) | turn);
}

// Decades as written and said: 1980s, '80s, 80s, the 90's.
Fst englishDecadeNames() {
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
    // The 90's, the 1960's: the same decades with an apostrophe before the s.
    const size_t plainDecades = decades.size();
    for (size_t i = 0; i < plainDecades; ++i) {
        std::string key = decades[i].first;
        decades.emplace_back(key.substr(0, key.size() - 1) + "'s", decades[i].second);
    }
    return Fst::stringMap(decades);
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

    Fst decadeNames = englishDecadeNames();
    // 1970s-1980s, the 1970s-80s, '60s-'70s: decades from one to the other.
    Fst decadeDash = Fst::cross("-", " to ") | Fst::cross("\u2013", " to ") | Fst::cross("\u2014", " to ");
    Fst decade = field("year", decadeNames + (decadeDash + decadeNames).ques());

    // Years with an era, and bare years from 1000 to 2099 that are not whole hundreds.
    Pairs eras = {{"BC", "BC"}, {"B.C.", "BC"}, {"bc", "BC"}, {"b.c.", "BC"}, {"AD", "AD"}, {"A.D.", "AD"},
                  {"ad", "AD"}, {"a.d.", "AD"}, {"BCE", "BCE"}, {"CE", "CE"}};
    Fst era = field("year", years + Fst::cross(" ", " ") + Fst::stringMap(eras));
    Fst bareDigits = bareYearDigits();
    Fst bareYear = field("year", bareDigits * years);
    // Jan 2020, December 2019: a month and a year.
    Fst monthYear = month + Fst::remove(" ").plus() + field("year", fourDigitYear) + preserveOrder();
    return block("date", monthFirst | dayFirst | numeric | decade | era | bareYear | englishYearRange(" to ") | monthYear);
}

Fst dateReader() {
    Fst sp = Fst::insert(" ");
    Fst monthFirst = readField("month") + sp + readField("day") + (sp + readField("year")).ques() + readPreserveOrder().ques();
    Fst dayFirst = Fst::insert("the ") + readField("day") + Fst::insert(" of ") + readField("month") +
                   (sp + readField("year")).ques() + readPreserveOrder();
    Fst monthYear = readField("month") + sp + readField("year") + readPreserveOrder();
    return readBlock("date", monthFirst | dayFirst | readField("year") | monthYear);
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
    // The full stop of a.m. and p.m. is left to end the sentence (at 3 p.m.), but before a zone; the class
    // of a time before a word takes it inside a sentence (at 3 p.m. on Monday).
    Pairs meridiem, dotted;
    for (const char* am : {"am", "a.m", "AM", "A.M"}) meridiem.emplace_back(am, "AM");
    for (const char* pm : {"pm", "p.m", "PM", "P.M"}) meridiem.emplace_back(pm, "PM");
    for (const char* am : {"a.m.", "A.M."}) dotted.emplace_back(am, "AM");
    for (const char* pm : {"p.m.", "P.M."}) dotted.emplace_back(pm, "PM");
    Fst suffix = Fst::remove(" ").ques() + field("suffix", Fst::stringMap(meridiem));
    Fst dottedSuffix = Fst::remove(" ").ques() + field("suffix", Fst::stringMap(dotted));
    Pairs zones;
    for (const char* z : {"EST", "PST", "CST", "MST", "GMT", "UTC", "EDT", "PDT", "CDT", "MDT", "BST", "CET", "CEST", "IST", "JST"}) {
        std::string lower = z;
        for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
        zones.emplace_back(z, z);
        zones.emplace_back(lower, z);
    }
    // Zones of other places, in capitals only (ART and WAT are words in small letters), and the words of the
    // American zones.
    for (const char* z : {"ET", "PT", "CT", "MT", "AKST", "AKDT", "HST", "HDT", "AST", "ADT", "NST", "NDT", "AEST", "AEDT", "ACST",
                          "ACDT", "AWST", "NZST", "NZDT", "WET", "WEST", "EET", "EEST", "MSK", "SGT", "HKT", "KST", "PHT",
                          "ICT", "WIB", "SAST", "CAT", "EAT", "WAT", "BRT", "ART", "CLT", "PKT", "GST", "AoE", "Z"}) {
        zones.emplace_back(z, z);
    }
    for (const char* z : {"Eastern", "Pacific", "Central", "Mountain", "Atlantic", "Eastern Time", "Pacific Time", "Central Time",
                          "Mountain Time", "Eastern Standard Time", "Pacific Standard Time", "Central Standard Time",
                          "Mountain Standard Time", "Eastern Daylight Time", "Pacific Daylight Time"}) {
        zones.emplace_back(z, z);
    }
    // UTC+5:30, GMT-5, UTC−03:00: a zone with its offset.
    Pairs offsetHours, offsetMinutes;
    for (int h = 0; h <= 14; ++h) {
        offsetHours.emplace_back(std::to_string(h), words(h));
        if (h < 10) offsetHours.emplace_back("0" + std::to_string(h), words(h));
    }
    for (int m : {15, 30, 45}) offsetMinutes.emplace_back(":" + std::to_string(m), " " + words(m));
    Fst offset = Fst::stringMap({{"+", " plus "}, {"-", " minus "}, {"\u2212", " minus "}}) + Fst::stringMap(offsetHours) +
                 (Fst::stringMap(offsetMinutes) | Fst::remove(":00")).ques();
    Fst zone = Fst::remove(" ").ques() + field("zone", Fst::stringMap(zones) | (Fst::anyOf({"UTC", "GMT"}) + offset));
    Fst ending = (suffix.ques() + zone.ques()) | (dottedSuffix + zone);
    Fst hoursField = field("hours", hour);
    // 12 noon, 12:00 midnight: twelve noon.
    Fst noon = field("hours", Fst::accept("12") * hour) + noMinutes.ques() + Fst::remove(" ") +
               field("suffix", Fst::accept("noon") | Fst::accept("midnight")) + preserveOrder();
    // 17:00 is seventeen hundred: an hour past noon on the hour is said as the twenty-four-hour clock says it.
    Pairs afternoon;
    for (int h = 13; h <= 23; ++h) afternoon.emplace_back(std::to_string(h), words(h));
    Fst afternoonHour = Fst::stringMap(afternoon);
    Fst clock = ((hoursField + minute) | (field("hours", afternoonHour) + noMinutes + fixedField("minutes", "hundred")) |
                 (field("hours", hour.inputSide().minus(afternoonHour.inputSide()) * hour) + noMinutes)) +
                ending + preserveOrder();
    Fst bare = hoursField + (Fst::remove(".") + field("minutes", Fst::stringMap(minutes))).ques() +
               ((suffix + zone.ques()) | (dottedSuffix + zone)) + preserveOrder();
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
               Fst::remove(":") + field("seconds", Fst::stringMap(s3)) + ending + preserveOrder();
    // 3:15:30 pm: a time of the clock with its seconds (three fifteen and thirty seconds PM).
    Fst fullClock = hoursField + minute + Fst::remove(":") + field("seconds", Fst::stringMap(s3)) +
                    ((suffix + zone.ques()) | (dottedSuffix + zone)) + preserveOrder();
    // 0700 hours, 1430 hrs: the twenty-four-hour clock as said in the services (oh seven hundred hours).
    Pairs militaryHours, militaryMinutes;
    for (int h = 0; h <= 23; ++h) militaryHours.emplace_back((h < 10 ? "0" : "") + std::to_string(h), h < 10 ? (h == 0 ? "zero" : "oh " + words(h)) : words(h));
    for (int m = 1; m <= 59; ++m) militaryMinutes.emplace_back((m < 10 ? "0" : "") + std::to_string(m), m < 10 ? "oh " + words(m) : words(m));
    // 0900 UTC, 1430Z, 0800h, 20:00 hrs: the same with a zone, the hours glued on, or a colon before the minutes.
    Fst servicesHour = field("hours", Fst::stringMap(militaryHours));
    Fst servicesMinutes = (Fst::remove("00") + fixedField("minutes", "hundred")) | field("minutes", Fst::stringMap(militaryMinutes));
    Fst hoursWord = field("suffix", Fst::cross("hours", "hours") | Fst::cross("hrs", "hours") | Fst::cross("h", "hours"));
    Fst military = servicesHour + servicesMinutes +
                   ((Fst::remove(" ").ques() + hoursWord) | zone) + preserveOrder();
    Fst militaryColon = servicesHour + Fst::remove(":") + servicesMinutes + Fst::remove(" ").ques() + hoursWord + preserveOrder();
    return block("time", clock | bare | full | fullClock | noon | military | militaryColon);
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
    // Numbers of other countries (+44 20 7946 0958, +49 30 1234567): groups of digits as written, each said
    // digit by digit with a pause between; the shape of the North American plan is read above.
    Fst groupSep = Fst::remove(" ") | Fst::remove("-");
    Fst groupDigits = digit().repeat(2, 8);
    Fst firstGroup = digit().repeat(1, 8);  // +33 1 23 45 67 89
    Fst groupsIn = firstGroup + ((Fst::accept(" ") | Fst::accept("-")) + groupDigits).repeat(1, 4);
    Fst groupsSaid = (firstGroup * p.spelled) + ((groupSep + comma) + (groupDigits * p.spelled)).repeat(1, 4);
    Fst northAmerican = tenDigits.inputSide().optimize();
    Fst groups = field("number_part", groupsIn.minus(northAmerican).optimize() * groupsSaid);
    // 123-45-6789: a number of three, two and four digits is an identity number, said digit by digit.
    Fst identity = field("number_part", d3 + Fst::remove("-") + comma + (digit().repeat(2, 2) * p.spelled) +
                                            Fst::remove("-") + comma + d4);
    return block("telephone", (country + (field("number_part", tenDigits) | groups)) | number | identity);
}

Fst telephoneReader() {
    return readBlock("telephone", (readField("country_code") + Fst::insert(", ")).ques() + readField("number_part"));
}

// Whether a run of small letters can be said as a word: an optional onset, vowel groups with at most four
// consonants between them, and an ending that English words have (john, smith, example, mail; not abc,
// xkcd, html, www, which are spelled). Words of one or two letters are spelled but for a few.
Fst englishSayable() {
    Fst vowel = chars::oneOf("aeiouy");
    Fst consonant = lowerLetter().minus(vowel);
    Fst onset = Fst::epsilon() | consonant |
                Fst::anyOf({"bl", "br", "ch", "cl", "cr", "dr", "dw", "fl", "fr", "gl", "gr", "gn", "kl", "kn", "kr", "ph",
                            "pl", "pr", "ps", "qu", "sc", "sh", "sk", "sl", "sm", "sn", "sp", "st", "sw", "th", "tr", "tw",
                            "wh", "wr", "zh", "chr", "sch", "scr", "shr", "spl", "spr", "squ", "str", "thr"});
    Fst coda = Fst::epsilon() | consonant |
               Fst::anyOf({"bs", "ch", "ck", "ct", "ds", "ff", "ft", "gh", "gs", "hn", "ks", "ld", "lf", "lk", "ll", "lm",
                           "ln", "lp", "ls", "lt", "mb", "mp", "ms", "nc", "nd", "ng", "nk", "nn", "ns", "nt", "ph", "ps",
                           "pt", "rb", "rc", "rd", "rf", "rg", "rk", "rl", "rm", "rn", "rp", "rr", "rs", "rt", "sh", "sk",
                           "sp", "ss", "st", "th", "ts", "tt", "wk", "wl", "wn", "ws", "xt", "zz", "cks", "ght", "lds",
                           "lls", "lts", "nch", "nds", "ngs", "nks", "nth", "nts", "rch", "rds", "rks", "rld", "rms",
                           "rns", "rst", "rth", "rts", "sts", "tch", "ths", "pp", "bb", "dd", "gg", "mm"});
    Fst vowels = vowel.repeat(1, 3);
    // A plural's s after any ending (talks, helps, camps).
    Fst sayable = onset + vowels + (consonant.repeat(1, 4) + vowels).star() + coda + Fst::accept("s").ques();
    Fst longEnough = lowerLetter().repeat(3, 3) + lowerLetter().star();
    Fst shortWords = Fst::anyOf({"co", "go", "me", "my", "we", "hi", "to", "do", "so", "up", "on", "in", "at", "it",
                                 "is", "be", "by", "of", "or", "an", "as", "no", "a"});
    return ((sayable * longEnough) | shortWords).optimize();
}

// A run of letters in an address, in small letters: a word when it can be said as one, otherwise spelled
// letter by letter, or its first letters spelled and the rest said (gmail: g mail; jsmith: j smith).
Fst englishAddressLetters() {
    Fst spell = lowerLetter().weighted(0.01f);
    Fst sp = Fst::insert(" ");
    // Pieces that the shape of their letters reads wrongly: initialisms that look like words (api, aws), names
    // made of words (noreply, nytimes), and words whose ending the shapes miss (docs).
    const Pairs known = {
        {"aws", "a w s"},         {"mit", "m i t"},         {"nyu", "n y u"},
        {"usa", "u s a"},     {"ucla", "u c l a"},      {"ups", "u p s"},         {"faq", "f a q"},         {"faqs", "f a qs"},
        {"ceo", "c e o"},     {"irs", "i r s"},         {"cia", "c i a"},         {"aol", "a o l"},         {"nyc", "n y c"},
        {"noreply", "no reply"}, {"donotreply", "do not reply"}, {"nytimes", "n y times"}, {"openai", "open a i"},
        {"linkedin", "linked in"}, {"stackoverflow", "stack overflow"}, {"wordpress", "word press"}, {"paypal", "pay pal"},
        {"dropbox", "drop box"}, {"mailchimp", "mail chimp"}, {"bitbucket", "bit bucket"}, {"hubspot", "hub spot"},
        {"salesforce", "sales force"}, {"docs", "docs"},   {"apps", "apps"},         {"maps", "maps"},         {"labs", "labs"},
        {"specs", "specs"},   {"stats", "stats"},       {"pics", "pics"},         {"tips", "tips"},         {"ops", "ops"}};
    Fst reading = ((spell + sp).star() + englishSayable()) | (spell + (sp + spell).star()) | Fst::stringMap(known).weighted(-0.1f);
    return lowerCased().plus() * reading;
}

Fst electronicClass() {
    Fst sp = Fst::insert(" ");
    Fst letters = englishAddressLetters();
    Pairs symbolWords = {{"-", "dash"}, {"_", "underscore"}, {"+", "plus"}, {"~", "tilde"}, {"&", "ampersand"}};
    Fst oneOther = Fst::stringMap(symbolWords) | (digit() * spellDigits(kDigitWords, " "));
    Fst others = oneOther + (sp + oneOther).star();
    Fst label = (letters + (sp + others + sp + letters).star() + (sp + others).ques()) |
                (others + (sp + letters + sp + others).star() + (sp + letters).ques());
    Fst dot = Fst::cross(".", " dot ");
    // Generic domains that are said as words; the others, and the country codes, letter by letter.
    Pairs tlds;
    for (const char* g : {"com", "org", "net", "gov", "mil", "int", "info", "biz", "co", "app", "dev", "shop", "online", "site",
                          "tech", "store", "blog", "me"}) {
        tlds.emplace_back(g, g);
    }
    auto spelled = [](const std::string& code) {
        std::string out;
        for (char c : code) out += (out.empty() ? "" : " ") + std::string(1, c);
        return out;
    };
    for (const char* c : {"edu", "io", "ai", "tv", "de", "fr", "it", "uk", "us", "ca", "au", "jp", "cn", "ru", "es", "nl", "se",
                          "no", "fi", "dk", "pl", "br", "in", "mx", "kr", "ch", "at", "be", "pt", "gr", "ie", "cz", "hu", "ro",
                          "tr", "za", "nz", "sg", "hk", "eu", "ly", "gg", "cc", "ws", "tw", "th", "ph", "il", "vn", "ar", "cl",
                          "pe", "ve", "ua", "sk", "si", "hr", "rs", "bg", "lt", "lv", "ee", "lu", "ae", "sa", "eg", "ng", "ke",
                          "pk", "bd", "lk", "np", "ir", "qa", "kw", "ma", "gh", "tz", "ug", "kz", "ge", "uy", "ec", "cr", "pa"}) {
        tlds.emplace_back(c, spelled(c));
    }
    Pairs casedTlds;
    for (const auto& [code, said] : tlds) {
        std::string upper = code;
        for (char& ch : upper) ch = static_cast<char>(ch - 'a' + 'A');
        casedTlds.emplace_back(code, said);
        casedTlds.emplace_back(upper, said);
    }
    // A country's two letters after a generic part (example.com.tw, uni.edu.pk, firma.co.th): every country has
    // such a part, listed or not, and said letter by letter.
    Fst generic = Fst::stringMap({{"com", "com"}, {"co", "co"}, {"org", "org"}, {"net", "net"}, {"gov", "gov"}, {"edu", "e d u"},
                                  {"ac", "a c"}, {"or", "o r"}, {"ne", "n e"}, {"go", "go"}, {"mil", "mil"}, {"gob", "gob"}});
    Fst country = lowerLetter() + Fst::insert(" ") + lowerLetter();
    Fst host = label + (dot + label).star() + dot + (Fst::stringMap(casedTlds) | (generic + dot + country));
    // Paths, queries and ports: every mark said by name.
    Fst pathMark = Fst::cross("/", " slash ") | dot | Fst::cross("?", " question mark ") | Fst::cross("=", " equals ") |
                   Fst::cross("#", " hash ") | Fst::cross("%", " percent ") |
                   Fst::cross(":", " colon ");
    Fst path = (Fst::cross("/", " slash ") + (label + (pathMark + label).star()).ques() + Fst::cross("/", " slash").ques()).ques();
    Fst port = (Fst::cross(":", " colon ") + (digits() * spellDigits(kDigitWords, " "))).ques();
    Fst protocol = field("protocol", Fst::stringMap({{"https://", "h t t p s colon slash slash"},
                                                      {"http://", "h t t p colon slash slash"},
                                                      {"ftp://", "f t p colon slash slash"}}));
    Fst url = (protocol.ques() + field("domain", host + port + path)) | (protocol + field("domain", label + port + path));
    Fst localPart = label + (dot + label).star();
    Fst email = field("username", localPart) + Fst::remove("@") + field("domain", host);
    // Files with a known kind: report.pdf is report dot p d f.
    Pairs kinds;
    for (const char* e : {"pdf", "doc", "docx", "txt", "jpg", "jpeg", "png", "gif", "svg", "mp3", "mp4", "wav", "zip", "exe",
                          "csv", "xls", "xlsx", "ppt", "pptx", "html", "htm", "json", "xml", "py", "cpp", "js", "md", "log"}) {
        kinds.emplace_back(e, e);
    }
    Fst file = field("domain", label + dot + (Fst::stringMap(kinds).inputSide() * label));
    // An address of four numbers is read digit by digit, group by group (192.168.0.1), not as decimals.
    Fst octet = digit().repeat(1, 3) * spellDigits(kDigitWords, " ");
    Fst ipv4 = field("domain", octet + (dot + octet).repeat(3, 3) + port + path);
    return block("electronic", url | email | (protocol.ques() + ipv4) | file);
}

// File paths: /etc/hosts, ~/.bashrc, ./configure, ../config/app.json, src/main.cpp (a relative path without a
// leading mark ends in a file's kind), C:\Users\me\report.docx (a folder's name may hold spaces). Built from its
// pieces: as the verbaliser says it (`spoken`: each name as the parts of an address are, the marks by their
// names), or as the classifier reads it (the same shapes, copied).
Fst englishFilePathOf(bool spoken) {
    auto said = [&](const std::string& in, const std::string& out) { return spoken ? Fst::cross(in, out) : Fst::accept(in); };
    Fst sp = spoken ? Fst::insert(" ") : Fst::epsilon();
    Fst letters = spoken ? englishAddressLetters() : asciiLetter().plus();
    Fst number = spoken ? digit().plus() * spellDigits(kDigitWords, " ") : digit().plus();
    // Letters and digits take turns, so that neither run is cut in two.
    Fst word = (letters + (sp + number + sp + letters).star() + (sp + number).ques()) |
               (number + (sp + letters + sp + number).star() + (sp + letters).ques());
    Fst mark = said(".", " dot ") | said("-", " dash ") | said("_", " underscore ");
    // A name may begin with a dot (.bashrc) but ends with a letter or a digit: a full stop after the path ends
    // the sentence.
    Fst name = (((said(".", "dot ") + word) | word) + (mark + word).star()).optimize();
    Fst slash = said("/", " slash ");
    Fst names = name + (slash + name).star();
    Fst closing = said("/", " slash").ques();
    Fst absolute = said("/", "slash ") + name + (slash + name).plus() + closing;
    Fst home = said("~/", "tilde slash ") + names + closing;
    Fst dotted = (said("./", "dot slash ") | said("../", "dot dot slash ")) + names + closing;
    Fst kind = said(".", " dot ") + (lowerLetter().repeat(1, 5) * letters);
    Fst relative = (asciiLetter() + anyByte().star()) * (name + (slash + name).plus() + kind).optimize();
    // Windows: the drive, then names apart by backslashes; a name of words with single spaces between them.
    Fst spaced = name + (Fst::accept(" ") + name).star();
    Fst backslash = said("\\", " backslash ");
    Fst drive = (upperLetter() | (lowerLetter() * (spoken ? upperCased() : lowerLetter()))) + said(":\\", " colon backslash ");
    Fst windows = drive + (spaced + backslash).star() + name;
    // file:///etc/hosts, file:///C:/Users/me/notes.txt: a file's address, its path after the scheme's two slashes.
    Fst driveSlash = (upperLetter() | (lowerLetter() * (spoken ? upperCased() : lowerLetter()))) + said(":/", " colon slash ");
    Fst fileScheme = said("file://", "file colon slash slash ") + (absolute | (said("/", "slash ") + driveSlash + names + closing));
    return (absolute | home | dotted | relative | windows | fileScheme).optimize();
}

// The classifier copies a path as written (a path field of an address block) and the verbaliser says it: a word
// of running text, which any path may begin with, then costs the classifier one copying state beside its own,
// not a reading of its letters.
Fst englishFilePath() { return block("electronic", field("path", wordStart() + englishFilePathOf(false))); }

Fst electronicReader() {
    Fst email = readField("username") + Fst::insert(" at ") + readField("domain");
    Fst url = (readField("protocol") + Fst::insert(" ")).ques() + readField("domain");
    return readBlock("electronic", email | url | readField("path", englishFilePathOf(true)));
}

Fst whitelistClass() {
    Pairs pairs = {{"Dr.", "doctor"},          {"Dr", "doctor"},          {"Mrs.", "misses"},    {"Mrs", "misses"},
                   {"Mr.", "mister"},          {"Mr", "mister"},          {"Ms.", "miss"},       {"Ms", "miss"},
                   {"St.", "street"},          {"Prof.", "professor"},    {"Jr.", "junior"},     {"Sr.", "senior"},
                   {"Gen.", "general"},        {"Gov.", "governor"},      {"Sgt.", "sergeant"},  {"Capt.", "captain"},
                   {"Lt.", "lieutenant"},      {"Rev.", "reverend"},      {"e.g.", "for example"}, {"i.e.", "that is"},
                   {"etc.", "et cetera"},      {"vs.", "versus"},         {"vs", "versus"},      {"approx.", "approximately"},
                   {"Ave.", "avenue"},         {"Blvd.", "boulevard"},    {"Dept.", "department"}, {"Inc.", "incorporated"},
                   {"Corp.", "corporation"},   {"Ltd.", "limited"},       {"Co.", "company"},    {"tv", "TV"},
                   {"ssn", "SSN"},             {"401(k)", "four oh one k"},
                   {"24/7", "twenty four seven"}, {"Mt.", "mount"}, {"Ft.", "fort"},
                   // Connectors and references: R&D, with and without, pages.
                   {"&", "and"},               {"w/", "with"},            {"w/o", "without"}, {"p.", "page"},
                   {"pp.", "pages"},           {"Fig.", "figure"},        {"fig.", "figure"}, {"Figs.", "figures"},
                   {"Eq.", "equation"},        {"eq.", "equation"},       {"Sec.", "section"}, {"Ch.", "chapter"},
                   // Signs said as written: sections, paragraphs, the marks of ownership, care of, number.
                   {"\u00a7", "section"},      {"\u00a7\u00a7", "sections"}, {"\u00b6", "paragraph"}, {"\u00a9", "copyright"},
                   {"\u00ae", "registered"},   {"\u2122", "trademark"},  {"\u2120", "service mark"}, {"\u2105", "care of"},
                   {"\u2116", "number"},       {"+/-", "plus or minus"}, {"\u00b0C", "degrees Celsius"},
                   {"\u00b0F", "degrees Fahrenheit"}, {".NET", "dot net"}, {"9/11", "nine eleven"}, {"50/50", "fifty fifty"},
                   {"20/20", "twenty twenty"}, {"50-50", "fifty fifty"}, {"80/20", "eighty twenty"}, {"70/30", "seventy thirty"},
                   {"60/40", "sixty forty"}, {"90/10", "ninety ten"}, {"49ers", "forty niners"}, {"76ers", "seventy sixers"},
                   {"Vol.", "volume"}, {"vol.", "volume"}, {"Vols.", "volumes"}, {"&&", "and"}, {"||", "or"},
                   {"c/o", "care of"}, {"C/O", "care of"}, {"km/h", "kilometers per hour"}, {"m/m", "month on month"},
                   {"y/y", "year on year"}, {"q/q", "quarter on quarter"},
                   // A sign standing alone between words: 2 @ $5, ¶¶ 4, ℃.
                   {"@", "at"},               {"24x7", "twenty four seven"}, {"IPv4", "I P v four"}, {"IPv6", "I P v six"},
                   {"x86-64", "x eighty six sixty four"}, {"x86_64", "x eighty six sixty four"},               {"\u00b6\u00b6", "paragraphs"},
                   {"\u2103", "degrees Celsius"}, {"\u2109", "degrees Fahrenheit"}, {"\u2030", "per mille"},
                   // The abbreviations of price lists, ads, addresses and timetables that stand for one word wherever
                   // they are written with their full stop.
                   {"incl.", "including"},     {"Incl.", "including"},    {"excl.", "excluding"}, {"Excl.", "excluding"},
                   {"Approx.", "approximately"}, {"avail.", "available"}, {"Avail.", "available"}, {"immed.", "immediately"},
                   {"util.", "utilities"},     {"utils.", "utilities"},   {"pkg.", "package"},    {"Pkg.", "package"},
                   {"pkgs.", "packages"},      {"qty.", "quantity"},      {"Qty.", "quantity"},   {"wt.", "weight"},
                   {"Wt.", "weight"},          {"avg.", "average"},       {"Avg.", "average"},    {"misc.", "miscellaneous"},
                   {"Misc.", "miscellaneous"}, {"ea.", "each"},           {"max.", "maximum"},    {"Max.", "maximum"},
                   {"Intl.", "international"}, {"Natl.", "national"},     {"Assn.", "association"}, {"Assoc.", "association"},
                   {"Univ.", "university"},    {"Govt.", "government"},   {"govt.", "government"}, {"Mgmt.", "management"},
                   {"Mgr.", "manager"},        {"Asst.", "assistant"},    {"dept.", "department"}, {"Bldg.", "building"},
                   {"bldg.", "building"},      {"Ctr.", "center"},        {"Hosp.", "hospital"},  {"Mtn.", "mountain"},
                   {"Sta.", "station"},        {"Jct.", "junction"},      {"Hts.", "heights"},    {"Twp.", "township"},
                   {"Rte.", "route"},          {"Hwy.", "highway"},       {"Pkwy.", "parkway"},   {"Rd.", "road"},
                   {"Ln.", "lane"},            {"Apt.", "apartment"},     {"apt.", "apartment"},  {"Rm.", "room"},
                   {"Dep.", "departure"},      {"dep.", "departure"},     {"Arr.", "arrival"},    {"arr.", "arrival"},
                   {"exc.", "except"},         {"Tel.", "telephone"},     {"tel.", "telephone"},  {"Mob.", "mobile"},
                   {"Temp.", "temperature"},   {"Batt.", "battery"},      {"appt.", "appointment"}, {"Appt.", "appointment"},
                   {"Nos.", "numbers"},
                   // Weekdays with their full stop; Sun. only after a word of time (the Sun. ends sentences too).
                   {"Mon.", "Monday"}, {"Tue.", "Tuesday"}, {"Tues.", "Tuesday"}, {"Wed.", "Wednesday"}, {"Thu.", "Thursday"},
                   {"Thur.", "Thursday"}, {"Thurs.", "Thursday"}, {"Fri.", "Friday"}, {"Sat.", "Saturday"}};
    // Notes with their accidentals (C#, F♯, B♭: C sharp, F sharp, B flat).
    for (char note = 'A'; note <= 'G'; ++note) {
        const std::string n(1, note);
        pairs.emplace_back(n + "#", n + " sharp");
        pairs.emplace_back(n + "\u266f", n + " sharp");
        pairs.emplace_back(n + "\u266d", n + " flat");
    }
    // 10/10, 5/5: a score out of as many.
    for (int k = 2; k <= 100; ++k) pairs.emplace_back(std::to_string(k) + "/" + std::to_string(k), words(k) + " out of " + words(k));
    Fst initials = upperLetter() + (Fst::remove(".") + upperLetter()).plus() + Fst::remove(".").ques();
    return field("name", Fst::stringMap(pairs) | initials);
}

// ---------------------------------------------------------------- classes over several tokens
// These write whole `tokens` blocks: they read a number together with a word beside it, which decides how
// the number is said.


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
        // The band's 1985 album, the 2025 fiscal year, their 2019 tour: between a determiner or a possessive and a
        // noun, a year of the last two centuries names the noun's year (the word, the count and the noun: 1.1 + 1.95).
        {"year between a determiner and a noun",
         nameToken(Fst::anyOf({"the", "The", "his", "her", "its", "their", "our", "my", "your", "this", "that", "His", "Her", "Its",
                               "Their", "Our", "My", "Your", "This", "That"}) |
                   (upperLetter() + asciiLetter().star() + (Fst::accept("'s") | Fst::accept("\u2019s"))) |
                   (lowerLetter().plus() + (Fst::accept("'s") | Fst::accept("\u2019s")))) +
             space + tokenOf(block("date", field("year", ((Fst::accept("19") | Fst::accept("20")) + digit().repeat(2, 2)) * yearFst()))) +
             space + nameToken(noun),
         3.0f, true},
    };
}

// A house number as addresses say it, the year reading with "zero" for "oh": 123 is one twenty three, 105
// one zero five, 1600 sixteen hundred, 2005 two thousand five; five digits are said one by one.
Fst englishHouseNumber() {
    Pairs small;
    for (int n = 1; n < 1000; ++n) {
        std::string w = year(n);
        size_t at = w.find(" oh ");
        if (at != std::string::npos) w.replace(at, 4, " zero ");
        small.emplace_back(std::to_string(n), w);
    }
    Pairs heads, tails;
    for (int h = 10; h <= 99; ++h) heads.emplace_back(std::to_string(h), words(h));
    for (int b = 1; b <= 99; ++b) tails.emplace_back((b < 10 ? "0" : "") + std::to_string(b), b > 9 ? " " + words(b) : " zero " + words(b));
    Pairs thousands, early2000s;
    for (int t = 1; t <= 9; ++t) thousands.emplace_back(std::to_string(t) + "000", words(t) + " thousand");
    for (int d = 1; d <= 9; ++d) early2000s.emplace_back("200" + std::to_string(d), "two thousand " + words(d));
    Fst head = Fst::stringMap(heads);
    Fst pairs = (((head.inputSide().minus(Fst::accept("20"))) * head) + Fst::stringMap(tails)) |
                (Fst::cross("20", "twenty") + (Fst::stringMap(tails).inputSide().minus(Fst::accept("0") + digit()) * Fst::stringMap(tails)));
    Fst hundreds = (digit().repeat(4, 4).minus(digit() + Fst::accept("000"))) * (head + Fst::cross("00", " hundred"));
    Fst four = pairs | hundreds | Fst::stringMap(thousands) | Fst::stringMap(early2000s);
    Fst five = (nonZeroDigit() + digit().repeat(4, 4)) * spellDigits(kDigitWords, " ");
    return (Fst::stringMap(small) | four | five).optimize();
}

// The state codes a place ends with, said as the state's name before a ZIP code (IL 62704).
Fst englishStateNames() {
    Pairs pairs;
    for (const auto& [code, name] : tp::tn::en::context::kStates) pairs.emplace_back(std::string(code), std::string(name));
    return Fst::stringMap(pairs);
}

// A ZIP code, digit by digit, the four digits of ZIP+4 after "dash" (62704-1234).
Fst englishZipToken(const Parts& p, bool plusFour) {
    Fst five = digit().repeat(5, 5) * p.spelled;
    Fst four = Fst::cross("-", " dash ") + (digit().repeat(4, 4) * p.spelled);
    return tokenOf(block("telephone", field("number_part", five + (plusFour ? four : four.ques()))));
}

// A street address: a house number, an optional direction, one to three words of the street's name and a
// street type, written out or abbreviated (which is said whole: "42 Main St." is forty two Main Street, not
// Main saint), and optionally an apartment, suite or unit. Cities, states and ZIP codes after it are read
// by the class of a state and its ZIP code below.
Fst addressClass(const Parts& p) {
    Pairs types;
    for (auto [key, word] : std::initializer_list<std::pair<const char*, const char*>>{
             {"St", "Street"}, {"Ave", "Avenue"}, {"Rd", "Road"}, {"Blvd", "Boulevard"}, {"Ln", "Lane"},
             {"Ct", "Court"}, {"Pl", "Place"}, {"Ter", "Terrace"}, {"Cir", "Circle"}, {"Pkwy", "Parkway"},
             {"Hwy", "Highway"}, {"Expy", "Expressway"}, {"Sq", "Square"}, {"Trl", "Trail"}, {"Dr", "Drive"},
             {"Fwy", "Freeway"}, {"Aly", "Alley"}, {"Plz", "Plaza"}, {"Cres", "Crescent"}}) {
        std::string lower = key;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const std::string& form : {std::string(key), lower}) {
            types.emplace_back(form, word);
            types.emplace_back(form + ".", word);
        }
        types.emplace_back(word, word);
    }
    types.emplace_back("Way", "Way");
    types.emplace_back("Av.", "Avenue");
    Fst space = Fst::remove(" ");
    Fst house = tokenOf(block("address", field("house", nonZeroDigit() + digit().repeat(0, 4))));
    Pairs directions = {{"N", "North"}, {"S", "South"}, {"E", "East"}, {"W", "West"}, {"NE", "Northeast"},
                        {"NW", "Northwest"}, {"SE", "Southeast"}, {"SW", "Southwest"}};
    Pairs dotted;
    for (const auto& [key, word] : directions) {
        dotted.emplace_back(key, word);
        dotted.emplace_back(key + ".", word);
    }
    Fst direction = nameToken(Fst::stringMap(dotted));
    Fst nameWord = nameToken(upperLetter() + lowerLetter().plus()) | tokenOf(ordinalClass(p));
    Fst name = nameWord + (space + nameWord).repeat(0, 2);
    Fst street = house + space + (direction + space).ques() + name + space + nameToken(caseMap(types)) +
                 (space + direction).ques();
    // Apt 4B, Suite 200, Unit 5, #12: the kind said in full, the number as a number, a letter as written.
    Pairs units = {{"Apt", "apartment"}, {"Apt.", "apartment"}, {"Apartment", "apartment"}, {"Suite", "suite"},
                   {"Ste", "suite"},     {"Ste.", "suite"},     {"Unit", "unit"},           {"Rm", "room"},
                   {"Rm.", "room"},      {"Room", "room"},      {"Fl", "floor"},            {"Fl.", "floor"},
                   {"Floor", "floor"}};
    Fst unitNumber = tokenOf(block("cardinal", field("integer", upToFour()))) + nameToken(upperLetter()).ques();
    Fst unitKind = (nameToken(caseMap(units)) + space) | (Fst::remove("#") + Fst::insert("tokens { name: \"number\" } "));
    Fst comma = Fst::remove(",") + Fst::insert("tokens { name: \",\" } ");
    Fst unit = comma.ques() + space + unitKind + (unitNumber | nameToken(upperLetter()));
    return street + unit.ques();
}

// 310 W. Broadway: a house number, the direction and a street's name that is its type too (W. was watts).
Fst englishHouseDirectionClass() {
    Fst house = tokenOf(block("address", field("house", nonZeroDigit() + digit().repeat(0, 4))));
    Pairs directions = {{"N.", "North"}, {"S.", "South"}, {"E.", "East"}, {"W.", "West"}, {"N", "North"}, {"S", "South"}, {"E", "East"},
                        {"W", "West"}, {"NE", "Northeast"}, {"NW", "Northwest"}, {"SE", "Southeast"}, {"SW", "Southwest"}};
    return house + Fst::remove(" ") + nameToken(Fst::stringMap(directions)) + Fst::remove(" ") + nameToken(upperLetter() + lowerLetter().plus());
}

// A state code and a ZIP code (IL 62704, NY 10001-1234): the state's name and the code digit by digit.
Fst englishStateZipClass(const Parts& p) {
    return nameToken(englishStateNames()) + Fst::remove(" ") + englishZipToken(p, false);
}

// "No. 5" and "#5" are number five; "No." alone stays a word. Longer numbers (#12345) are codes, said
// digit by digit.
Fst serialClass(const Parts& p);

// Digits in groups joined by hyphens (978-3-16-148410-0), each group said digit by digit, the hyphens as pauses.
Fst englishDigitGroups(const Parts& p) {
    Fst group = digit().repeat(1, 8) * p.spelled;
    return group + (Fst::cross("-", " ") + group).plus();
}

Fst numberAbbreviationClass(const Parts& p) {
    Fst n = nonZeroDigit() + digit().repeat(0, 3);
    Fst sign = (Fst::remove("No.") + Fst::remove(" ").star()) | (Fst::remove("#") + Fst::remove(" ").ques());
    Fst code = (digit().repeat(5, 5) + digit().star()) | (Fst::accept("0") + digits());
    // #A-123, #A12345, #12-3456: codes after the sign are codes.
    return Fst::insert("tokens { name: \"number\" } ") + sign +
           ((Fst::insert("tokens { cardinal { integer: \"") + n + Fst::insert("\" } } ")) | nameToken(code * p.spelled) |
            tokenOf(serialClass(p)) | nameToken(englishDigitGroups(p)));
}

// P/N 123-456, Part No. 12-345-67, ISBN 978-3-16-148410-0, SKU: AB-1234: after the words that name a code, the
// code is read as one (a number of digits alone digit by digit, hyphens as pauses), the words in full.
Fst englishCodeWordClass(const Parts& p) {
    Pairs names = {{"P/N", "part number"},       {"S/N", "serial number"},   {"Part No.", "part number"},
                   {"Serial No.", "serial number"}, {"Model No.", "model number"}, {"Item No.", "item number"},
                   {"Order No.", "order number"},  {"Invoice No.", "invoice number"}, {"Case No.", "case number"},
                   {"Lot No.", "lot number"},      {"Ref.", "reference"},      {"SKU", "SKU"},
                   {"ISBN", "ISBN"},               {"ISSN", "ISSN"},           {"UPC", "UPC"},
                   {"EAN", "EAN"},                 {"SN", "SN"},               {"Serial #", "serial number"},
                   {"Part #", "part number"},      {"Item #", "item number"}};
    Fst colon = nameToken(Fst::accept(":")).ques();
    Fst digitsOnly = nameToken((digit().repeat(1, 8) * p.spelled) | englishDigitGroups(p));
    return nameToken(Fst::stringMap(names)) + colon + Fst::remove(" ") + (digitsOnly | tokenOf(serialClass(p)));
}

// ---------------------------------------------------------------- ranges, arithmetic and connectors
// These join tokens that their own classes read: each token keeps its class's weight, and the mark between
// them, said as a word, costs less than the punctuation token it replaces (1.1), so the joined reading wins
// over the same tokens with the mark left as written, and nothing else changes between the two.

// A token made heavier at its end, as the frame weighs its tokens: up to there its path is the same as
// that of the class that writes the same tags, and the two are matched against a text as one.
Fst englishHeavier(const Fst& token, float weight) { return token + Fst::epsilon().weighted(weight); }

constexpr float kEnglishConnectorWeight = 0.9f;  // "-" read "to" between two quantities
constexpr float kEnglishOperatorWeight = 0.85f;   // an operator inside an expression with a relation

Fst englishWordToken(const std::string& word, float weight) {
    return englishHeavier(Fst::insert("tokens { name: \"" + word + "\" } "), weight);
}

Fst englishPlainNumberDigits(const Parts& p) {
    return upToFour() | (withComma() * digitsOf(p.cardinalFull)) | Fst::accept("0");
}
Fst englishPlainNumber(const Parts& p) { return englishPlainNumberDigits(p); }

Fst englishNumberToken(const Parts& p, float weight = 1.0f) {
    return englishHeavier(tokenOf(block("cardinal", field("integer", englishPlainNumber(p)))), weight);
}

Fst englishDecimalToken(const Parts& p, float weight = 0.95f) {
    return englishHeavier(tokenOf(block("decimal", decimalBody(p))), weight);
}

// 10K, 250k, 1.5K: so many thousand (a 10K run, 100K views). One digit and K stays a name (4K, 5K).
Fst englishThousandsClass(const Parts& p) {
    Fst whole = field("integer_part", (nonZeroDigit() + digit().repeat(1, 2)) * digitsOf(p.cardinal));
    return tokenOf(block("decimal", (whole | decimalBody(p)) + (Fst::remove("K") | Fst::remove("k")) + fixedField("quantity", "thousand")));
}

// 5-10, 5 – 10, 1st-3rd, 5-10 km, 10-20%, $5-$10, $5-10, 9am-5pm, Jan 5-10: the hyphen or en dash between
// two quantities is said "to".
std::vector<TokenClass> englishRangeClasses(const Parts& p) {
    Fst gap = Fst::remove(" ").ques();
    Fst dash = ((gap + (Fst::remove("-") | Fst::remove("\u2013")) + gap) | Fst::remove("\u2014")) +
               englishWordToken("to", kEnglishConnectorWeight);
    Fst number = englishNumberToken(p) | englishDecimalToken(p);
    Fst ordinal = englishHeavier(tokenOf(ordinalClass(p)), 0.95f);
    Fst money = englishHeavier(tokenOf(moneyClass(p, false)), 0.9f);
    Fst measure = englishHeavier(tokenOf(measureClass(p)), 0.92f);
    Fst time = englishHeavier(tokenOf(timeClass()), 0.91f);
    // 10 a.m.-2 p.m.: the full stop of the first time's a.m. is its own.
    Fst timeWithStop = englishHeavier(tokenOf((anyByte().star() + Fst::accept("m") + Fst::remove(".")) * timeClass()), 0.91f);
    // $5-10: one sign for both ends, said after the second (five to ten dollars).
    Fst sharedSign;
    for (const Currency& c : kCurrencies) {
        Fst amount = tokenOf(block("money", field("integer_part", englishPlainNumber(p)) + fixedField("currency_maj", c.many)));
        sharedSign = sharedSign | (Fst::remove(c.sign) + englishNumberToken(p) + dash + englishHeavier(amount, 0.9f));
    }
    // Jan 5-10: the second day alone after the first date.
    Fst firstDay = englishHeavier(tokenOf(block("date", field("month", monthName()) + Fst::remove(" ").plus() + field("day", dayOrdinal()) +
                                             preserveOrder())), 0.93f);
    Fst secondDay = englishHeavier(nameToken(dayOrdinal()), 1.0f);
    Fst ranges = (number + dash + (number | measure)) | (measure + dash + measure) | (ordinal + dash + ordinal) |
                 (money + dash + money) | ((time | timeWithStop) + dash + time) |
                 ((time | timeWithStop) + dash + timeWithStop + Fst::remove(" ") + englishHeavier(nameToken(lowerLetter().plus()), 1.0f)) | sharedSign | (firstDay + dash + secondDay);
    // between 1939-1945, between 5-10 km: "between" takes "and", not "to". Its word is a little lighter
    // than a plain word, so the whole wins over "between" and the range apart.
    Fst andWord = ((gap + (Fst::remove("-") | Fst::remove("\u2013")) + gap) | Fst::remove("\u2014")) +
                  englishWordToken("and", kEnglishConnectorWeight);
    Fst between = englishHeavier(nameToken(Fst::accept("between") | Fst::accept("Between")), 1.0f) + Fst::remove(" ") +
                  ((number + andWord + (number | measure)) | (measure + andWord + measure) |
                   englishHeavier(tokenOf(block("date", englishYearRange(" and "))), 0.93f));
    // Three numbers or more joined by hyphens (1-2-3) are no range: the hyphens stay, each a little lighter
    // than the punctuation it is, so that the whole chain wins over the two ways of reading one range in it.
    Fst hyphen = Fst::remove("-") + englishWordToken("-", 0.95f);
    Fst chain = englishNumberToken(p) + (hyphen + englishNumberToken(p)).repeat(2, 2) + (hyphen + englishNumberToken(p)).star();
    // 9AM-5PM, 3-4 pm, noon-1pm, 10 am - noon: a range of times is one reading, lighter than the same letters
    // and digits as a code (9AM-5PM was nine AM five PM); an hour alone before a time of the day is an hour.
    Fst plainDash = ((gap + (Fst::remove("-") | Fst::remove("\u2013")) + gap) | Fst::remove("\u2014")) +
                    Fst::insert("tokens { name: \"to\" } ");
    Fst clockTime = tokenOf(timeClass());
    Fst clockWithStop = tokenOf((anyByte().star() + Fst::accept("m") + Fst::remove(".")) * timeClass());
    Fst ofTheDay = tokenOf((anyByte().star() + chars::oneOf("mM") + Fst::accept(".").ques()) * timeClass());
    Fst noonWord = nameToken(Fst::accept("noon") | Fst::accept("midnight"));
    Fst hourAlone = tokenOf(block("cardinal", field("integer", (nonZeroDigit() | Fst::accept("10") | Fst::accept("11") | Fst::accept("12")))));
    // The full stop of a second end's p.m. before a word in small letters is its own (10 a.m. - 2 p.m. daily).
    Fst ending = clockTime | noonWord | ofTheDay | (clockWithStop + Fst::remove(" ") + nameToken(lowerLetter().plus()));
    Fst timeRange = ((clockTime | clockWithStop) + plainDash + (clockTime | noonWord)) | (noonWord + plainDash + ofTheDay) |
                    (hourAlone + plainDash + ofTheDay) | ((clockTime | clockWithStop | noonWord | hourAlone) + plainDash + ending);
    // 1 PM ET / 10 AM PT: one moment in two zones, the slash a pause between them.
    Fst twoZones = clockTime + Fst::remove(" / ") + nameToken(Fst::insert(",")) + clockTime;
    return {{"range", ranges.optimize(), 0.0f, true},
            {"one time in two zones", twoZones.optimize(), 1.0f, true},
            {"range of times", timeRange.optimize(), 1.0f, true},
            {"range after between", between.optimize(), 0.0f, true},
            {"hyphenated numbers", chain.optimize(), 0.0f, true}};
}

Pairs englishOperatorWords() {
    return {{"+", "plus"},      {"-", "minus"},       {"\u2212", "minus"}, {"\u00d7", "times"}, {"*", "times"},
            {"x", "times"},     {"/", "divided by"},  {"\u00f7", "divided by"}, {"^", "to the power of"},
            {"\u00b7", "times"}, {"\u22c5", "times"}, {"\u00b1", "plus or minus"}, {"\u2213", "minus or plus"},
            {"\u222a", "union"}, {"\u2229", "intersection"}};
}

Pairs englishRelationWords() {
    return {{"=", "equals"},
            {"\u2260", "is not equal to"},
            {"<", "is less than"},
            {">", "is greater than"},
            {"\u2264", "is less than or equal to"},
            {"\u2265", "is greater than or equal to"},
            {"\u2248", "is approximately equal to"},
            {"\u2266", "is less than or equal to"},
            {"\u2267", "is greater than or equal to"},
            {"\u2261", "is congruent to"},
            {"\u2245", "is congruent to"},
            {"\u223c", "is similar to"},
            {"\u221d", "is proportional to"},
            {"\u226a", "is much less than"},
            {"\u226b", "is much greater than"},
            {"\u2208", "is an element of"},
            {"\u2209", "is not an element of"},
            {"\u2282", "is a subset of"},
            {"\u2286", "is a subset of or equal to"},
            {"\u2283", "is a superset of"},
            {"\u2287", "is a superset of or equal to"},
            {"\u22a5", "is perpendicular to"},
            {"\u2225", "is parallel to"},
            {"\u2192", "to"},
            {"\u21d2", "implies"},
            {"\u21d4", "if and only if"},
            // As text without the signs writes them.
            {">=", "is greater than or equal to"},
            {"<=", "is less than or equal to"},
            {"!=", "is not equal to"}};
}

// The signs of mathematics said anywhere, in words (the relations above, the operators of sets and logic,
// the big operators and the roots), and the Greek letters by their names.
Pairs englishMathSigns() {
    Pairs out = englishRelationWords();
    out.erase(out.begin(), out.begin() + 4);  // =, ≠, <, >: below, or between numbers only
    Pairs more = {{"+", "plus"},
                  {"=", "equals"},
                  {"\u00d7", "times"},
                  {"\u00f7", "divided by"},
                  {"\u00b1", "plus or minus"},
                  {"\u2213", "minus or plus"},
                  {"\u2212", "minus"},
                  {"\u2260", "is not equal to"},
                  {"\u22c5", "times"},
                  {"\u221a", "the square root of"},
                  {"\u221b", "the cube root of"},
                  {"\u221c", "the fourth root of"},
                  {"\u222a", "union"},
                  {"\u2229", "intersection"},
                  {"\u2200", "for all"},
                  {"\u2203", "there exists"},
                  {"\u2204", "there does not exist"},
                  {"\u2211", "the sum of"},
                  {"\u220f", "the product of"},
                  {"\u222b", "the integral of"},
                  {"\u221e", "infinity"},
                  {"\u2205", "the empty set"},
                  {"\u2227", "and"},
                  {"\u2228", "or"},
                  {"\u00ac", "not"},
                  {"\u2234", "therefore"},
                  {"\u2235", "because"},
                  {"\u2220", "angle"},
                  {"\u2206", "delta"},
                  {"\u2207", "nabla"},
                  {"\u2202", "partial"},
                  {"\u2295", "circled plus"},
                  {"\u2297", "circled times"},
                  {"\u2218", "composed with"},
                  {"\u2243", "is asymptotically equal to"},
                  {"\u2223", "divides"},
                  {"\u2224", "does not divide"},
                  {"\u2216", "minus"},
                  {"\u220b", "contains"},
                  {"\u220c", "does not contain"},
                  {"\u2284", "is not a subset of"},
                  {"\u2285", "is not a superset of"},
                  {"\u228a", "is a proper subset of"},
                  {"\u228b", "is a proper superset of"},
                  {"\u2272", "is less than or approximately equal to"},
                  {"\u2273", "is greater than or approximately equal to"},
                  {"\u227a", "precedes"},
                  {"\u227b", "succeeds"},
                  {"\u2254", "is defined as"},
                  {"\u225c", "is defined as"},
                  {"\u225d", "is defined as"},
                  {"\u2a7d", "is less than or equal to"},
                  {"\u2a7e", "is greater than or equal to"},
                  {"\u226e", "is not less than"},
                  {"\u226f", "is not greater than"},
                  {"\u2270", "is not less than or equal to"},
                  {"\u2271", "is not greater than or equal to"},
                  {"\u2249", "is not approximately equal to"},
                  {"\u2262", "is not congruent to"},
                  {"\u2226", "is not parallel to"},
                  {"\u2115", "the natural numbers"},
                  {"\u2124", "the integers"},
                  {"\u211a", "the rational numbers"},
                  {"\u211d", "the real numbers"},
                  {"\u2102", "the complex numbers"},
                  {"\u222c", "the double integral of"},
                  {"\u222d", "the triple integral of"},
                  {"\u222e", "the contour integral of"},
                  {"\u22ef", "dot dot dot"},
                  {"\u2217", "times"},
                  {"\u2215", "divided by"},
                  {"\u2a2f", "cross"},
                  {"\u21a6", "maps to"},
                  {"\u2194", "if and only if"},
                  {"\u21d0", "is implied by"},
                  {"\u22bb", "xor"},
                  {"\u22a2", "proves"},
                  {"\u22a8", "models"},
                  {"\u25b3", "triangle"},
                  {"\u221f", "right angle"},
                  {"\u2135", "aleph"}};
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

const Pairs kEnglishGreekLetters = {
    {"\u03b1", "alpha"}, {"\u03b2", "beta"},   {"\u03b3", "gamma"},   {"\u03b4", "delta"},  {"\u03b5", "epsilon"},
    {"\u03b6", "zeta"},  {"\u03b7", "eta"},    {"\u03b8", "theta"},   {"\u03bb", "lambda"}, {"\u03bc", "mu"},
    {"\u03bd", "nu"},    {"\u03be", "xi"},     {"\u03c0", "pi"},      {"\u03c1", "rho"},    {"\u03c3", "sigma"},
    {"\u03c4", "tau"},   {"\u03c6", "phi"},    {"\u03c7", "chi"},     {"\u03c8", "psi"},    {"\u03c9", "omega"},
    {"\u0393", "gamma"}, {"\u0394", "delta"},  {"\u0398", "theta"},   {"\u039b", "lambda"}, {"\u03a0", "pi"},
    {"\u03a3", "sigma"}, {"\u03a6", "phi"},    {"\u03a8", "psi"},     {"\u03a9", "omega"}};

// The signs above are punctuation to the frame, so that a sign glued to a letter (∀x, ¬p) is a token of its own.
const char* const kEnglishMathPunctuation =
    "\u2200\u2203\u2204\u2208\u2209\u2282\u2283\u2286\u2287\u222a\u2229\u2211\u220f\u222b\u221e\u221a\u221b\u221c"
    "\u2192\u21d2\u21d4\u2261\u2245\u223c\u221d\u226a\u226b\u2227\u2228\u00ac\u2220\u2234\u2235\u00b1\u2213"
    "\u2264\u2265\u2266\u2267\u2260\u2248\u00b7\u22c5\u00d7\u00f7\u2212\u2205\u22a5\u2225\u2206\u2207\u2202"
    "\u2295\u2297\u2218\u2243\u2223\u2224\u2216\u220b\u220c\u2284\u2285\u228a\u228b\u2272\u2273\u227a\u227b"
    "\u2254\u225c\u225d\u2a7d\u2a7e\u226e\u226f\u2270\u2271\u2249\u2262\u2226\u2115\u2124\u211a\u211d\u2102"
    "\u222c\u222d\u222e\u22ef\u2217\u2215\u2a2f\u21a6\u2194\u21d0\u22bb\u22a2\u22a8\u25b3\u221f\u2135"
    // The marks of ownership glued to a name (Acme®, Acme™) are tokens of their own too.
    "\u00ae\u2122\u2120";

// 2 + 3 = 5, 10 - 4 = 6, 6/3 = 2, x = -5, 2x + 1 = 7, 2^3 = 8: an expression with a relation reads every
// mark between its terms as an operator, the hyphen as minus and the slash as divided by. Its terms and
// marks cost 0.3 each: lighter than any other reading of the same span, which has at least one token of
// 0.89 or more for every three of them (a fraction or a range joins at most three into one).
// Without a relation, the marks that are always operators (+, =, ×, ÷, ±) are said by themselves, and *,
// ^, < and > between two numbers.
constexpr float kEnglishExpressionPart = 0.3f;

std::vector<TokenClass> englishArithmeticClasses(const Parts& p) {
    Fst gap = Fst::remove(" ").ques();
    auto marks = [&](const Pairs& table, float weight) {
        Fst out;
        for (const auto& [mark, word] : table) out = out | (Fst::remove(mark) + englishWordToken(word, weight));
        return gap + out + gap;
    };
    const float part = kEnglishExpressionPart;
    Fst number = englishNumberToken(p, part) | englishDecimalToken(p, part);
    Fst negative = englishHeavier(tokenOf(block("cardinal", Fst::remove("-") + fixedField("negative", "true") +
                                                 field("integer", englishPlainNumber(p)))), part);
    Fst variable = englishHeavier(nameToken(asciiLetter() | Fst::stringMap(kEnglishGreekLetters)), part);
    // 2x: a number and the letter it multiplies, one term.
    Fst multiple = englishNumberToken(p, part) + nameToken(asciiLetter());
    // 10⁶, 10⁻³, x⁴: a power written in superscript digits other than a lone square or cube, said "to the power of".
    Pairs superscripts = {{"\u2070", "0"}, {"\u00b9", "1"}, {"\u00b2", "2"}, {"\u00b3", "3"}, {"\u2074", "4"},
                          {"\u2075", "5"}, {"\u2076", "6"}, {"\u2077", "7"}, {"\u2078", "8"}, {"\u2079", "9"}};
    Fst superDigits = Fst::stringMap(superscripts).plus();
    Fst superNumber = superDigits * (nonZeroDigit() + digit().repeat(0, 2)) * p.cardinal;
    Fst exponent = (Fst::cross("\u207b", "minus ") + superNumber) |
                   ((superDigits.inputSide().minus(Fst::accept("\u00b2") | Fst::accept("\u00b3"))) * superNumber);
    Fst toPower = Fst::insert("tokens { name: \"to the power of ") + exponent + Fst::insert("\" } ");
    // x², 2^3: powers, squares and cubes by name.
    Fst power = ((Fst::remove("^2") | Fst::remove("\u00b2")) + englishWordToken("squared", part)) |
                ((Fst::remove("^3") | Fst::remove("\u00b3")) + englishWordToken("cubed", part)) | englishHeavier(toPower, part);
    // A minus sign before the first term only at the start of a word: 5-3=2 is a subtraction, not 5 and -3=2.
    // 1/2 + 1/3 = 5/6, 2 1/2 + 1: a proper fraction of a small denominator (with its whole number) is a
    // fraction in an expression, other slashes (6/3 = 2) divide.
    Fst fraction = englishHeavier(tokenOf(((digits() + Fst::accept(" ")).ques() + properFractions(12)) * fractionClass()), part);
    // mc²: two letters multiplied under a power, each letter said.
    Fst product = englishHeavier(nameToken(lowerLetter() + Fst::insert(" ") + lowerLetter()), part) + power;
    Fst first = (number | (wordStart() + negative) | variable | multiple | fraction) + power.ques();
    Fst term = ((number | negative | variable | multiple | fraction) + power.ques()) | product;
    Fst op = marks(englishOperatorWords(), part);
    Fst relation = marks(englishRelationWords(), part);
    Fst tail = (op + term).star();
    // 2 < x < 5: relations may follow one another.
    Fst equation = first + tail + (relation + term + tail).plus();
    // = 2x + 1: the right side of an equation whose left side is no term (f(x) = 2x + 1).
    Fst rightSide = relation + term + (op + term).plus();

    Pairs always = englishMathSigns();
    Pairs betweenNumbers = {{"*", "times"}, {"^", "to the power of"}, {"<", "is less than"}, {">", "is greater than"},
                            {"\u00b7", "times"}};
    // A chain, so that 3*4*5 is one reading rather than two of equal weight.
    Fst binary = englishNumberToken(p) + (marks(betweenNumbers, kEnglishConnectorWeight) + englishNumberToken(p)).plus();
    // A square or cube after a number or a letter (5², x^2): one token, as a code of the same characters.
    Fst squared = (englishNumberToken(p, 0.0f) | nameToken(asciiLetter()) | nameToken(lowerLetter() + Fst::insert(" ") + lowerLetter())) +
                  (((Fst::remove("^2") | Fst::remove("\u00b2")) + englishWordToken("squared", 0.0f)) |
                   ((Fst::remove("^3") | Fst::remove("\u00b3")) + englishWordToken("cubed", 0.0f)) | toPower);
    return {
        {"equation", equation.optimize(), 0.0f, true},
        {"right side", rightSide.optimize(), 0.0f, true},
        {"operator", field("name", Fst::stringMap(always)), kEnglishConnectorWeight},
        {"binary operation", binary.optimize(), 0.0f, true},
        {"square", squared.optimize(), 1.0f, true},
    };
}

// 3:2, 16:9, 1:100: a ratio, said "to" (the minutes of a time have two digits). Three tokens as such.
Fst englishRatioClass(const Parts& p) {
    Fst second = tokenOf(block("cardinal", field("integer", englishPlainNumber(p).minus(digit().repeat(2, 2)))));
    return tokenOf(block("cardinal", field("integer", englishPlainNumber(p)))) + Fst::remove(":") +
           Fst::insert("tokens { name: \"to\" } ") + second;
}

// 2x4, 1920x1080, 10 x 20 cm: sizes, each "x" said "by". One token, lighter than a code such as B52.
Fst englishDimensionClass(const Parts& p) {
    Fst gap = Fst::remove(" ").ques();
    Fst number = tokenOf(block("cardinal", field("integer", englishPlainNumber(p))));
    Fst by = gap + Fst::remove("x") + gap + Fst::insert("tokens { name: \"by\" } ");
    // 10 x 8 x 4 in.: after dimensions "in" is the inch, with its full stop.
    Fst inches = tokenOf(block("measure", block("decimal", field("integer_part", englishPlainNumber(p))) + fixedField("units", "inches"))) +
                 Fst::remove(" in") + Fst::remove(".").ques();
    Fst last = number | tokenOf(measureClass(p)) | inches;
    return number + (by + number).star() + by + last;
}

// ~50, ~10 km: about so much.
Fst englishApproximatelyClass(const Parts& p) {
    Fst amount = englishNumberToken(p) | englishDecimalToken(p) | englishHeavier(tokenOf(measureClass(p)), 0.92f);
    return Fst::remove("~") + englishWordToken("approximately", 1.0f) + amount;
}

// ext. 123, ext 45: a telephone extension, its digits one by one.
Fst englishExtensionClass(const Parts& p) {
    Fst word = Fst::remove("ext.") | Fst::remove("ext") | Fst::remove("Ext.") | Fst::remove("Ext");
    return word + Fst::remove(" ").ques() + Fst::insert("tokens { name: \"extension\" } ") +
           nameToken(digit().repeat(1, 5) * p.spelled);
}

// PO Box 123, P.O. Box 45: the letters spelled, the number as a house number.
Fst englishPostBoxClass() {
    Fst po = Fst::cross("PO", "P O") | Fst::cross("P.O.", "P O") | Fst::cross("P. O.", "P O");
    return nameToken(po + Fst::accept(" Box")) + Fst::remove(" ") +
           tokenOf(block("address", field("house", nonZeroDigit() + digit().repeat(0, 4))));
}

std::string roman(int n);

// Markup tags said by their names, the angle brackets not said (they are no comparison): <div> div, <br/> b r,
// </p> slash p.
Fst englishMarkupTagClass() {
    Fst name = englishAddressLetters() + (Fst::insert(" ") + (digit() * spellDigits(kDigitWords, " "))).ques();
    Fst gap = Fst::remove(" ").ques();
    Fst open = Fst::remove("<") + name + (gap + Fst::remove("/")).ques() + Fst::remove(">");
    Fst close = Fst::remove("</") + Fst::insert("slash ") + name + Fst::remove(">");
    return field("name", open | close);
}

// Weekdays abbreviated in timetables, opening hours and ads: in a range (Mon–Fri, Tue-Thu), in a list (Mon, Wed &
// Fri) and before a time (Sat 10am–2pm) they are days, said whole. Alone they are left as written, since Sun, Sat
// and Wed are words too.
std::vector<TokenClass> englishWeekdayClasses(const Parts& p) {
    Pairs days;
    const std::pair<const char*, const char*> table[] = {
        {"Mon", "Monday"},   {"Tue", "Tuesday"},  {"Tues", "Tuesday"}, {"Wed", "Wednesday"}, {"Thu", "Thursday"},
        {"Thur", "Thursday"}, {"Thurs", "Thursday"}, {"Fri", "Friday"}, {"Sat", "Saturday"},  {"Sun", "Sunday"}};
    for (const auto& [key, word] : table) {
        std::string upper = key;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const std::string& form : {std::string(key), upper}) {
            days.emplace_back(form, word);
            days.emplace_back(form + ".", word);
        }
    }
    // A full stop after the last day of a range or a list may end the sentence: it is left to do so.
    Pairs plainDays;
    for (const auto& [key, word] : days) {
        if (key.back() != '.') plainDays.emplace_back(key, word);
    }
    Fst day = nameToken(Fst::stringMap(days));
    Fst lastDay = nameToken(Fst::stringMap(plainDays));
    Fst gap = Fst::remove(" ").ques();
    Fst dash = gap + (Fst::remove("-") | Fst::remove("\u2013") | Fst::remove("\u2014")) + gap + englishWordToken("to", 0.0f);
    Fst comma = Fst::remove(",") + nameToken(Fst::insert(","));
    Fst joiner = (comma + Fst::remove(" ")) | (Fst::remove(" ") + (Fst::remove("&") | Fst::remove("and")) + Fst::remove(" ") + nameToken(Fst::insert("and"))) |
                 (Fst::remove("/") + nameToken(Fst::insert("and")));
    Fst range = day + dash + lastDay;
    Fst list = (day + joiner).plus() + lastDay;
    // A time after the day, or a range of hours (Sat 10-2, Sun 12:00-5pm). Each class is lighter than a word, as
    // "Mon-Fri" and "Mon–Fri" are words to the frame, and a day before a time lighter than the word and the time.
    Fst hour = tokenOf(timeClass()) | englishNumberToken(p, 0.0f);
    // 8 a.m.–6 p.m.: the full stop of the first time's a.m. is its own.
    Fst hourWithStop = tokenOf((anyByte().star() + Fst::accept("m") + Fst::remove(".")) * timeClass());
    Fst hours = (hour + (dash + hour).ques()) | (hourWithStop + dash + hour);
    // Sat., Oct. 12th, Mon 5 May: a day before a date.
    Fst date = tokenOf(dateClass());
    Fst timeWord = Fst::anyOf({"on", "On", "by", "until", "till", "from", "every", "next", "last", "this", "through", "before", "after",
                               "closed", "Closed", "open", "Open"});
    return {
        {"Sunday after a word of time", nameToken(timeWord) + Fst::remove(" ") + nameToken(Fst::cross("Sun.", "Sunday") | Fst::cross("Sun", "Sunday")),
         1.9f, true},
        {"range of weekdays", range.optimize(), 1.0f, true},
        {"list of weekdays", list.optimize(), 1.0f, true},
        {"weekday before a time", (((day + dash + day) | list | day) + Fst::remove(" ") + hours).optimize(), 1.0f, true},
        {"weekday before a date", (day + (Fst::remove(",") + nameToken(Fst::insert(","))).ques() + Fst::remove(" ") + date).optimize(), 1.0f, true},
    };
}

// Abbreviations that stand for one word only before a number, an amount or a measure (Ste. 200, Fl. 3, min. 2,
// reg. $49.99, est. 5,000, Est. 1850), or, for min., before a word of a price list (min. order); elsewhere they
// are names, states or the units they also abbreviate (5 min.).
std::vector<TokenClass> englishAbbreviationBeforeNumberClasses(const Parts& p) {
    Fst space = Fst::remove(" ");
    Pairs beforeNumber = {{"Ste.", "suite"},     {"Fl.", "floor"},     {"Plat.", "platform"}, {"min.", "minimum"},
                          {"Min.", "minimum"},   {"reg.", "regular"},  {"Reg.", "regular"},   {"est.", "estimated"},
                          {"Est.", "estimated"}, {"orig.", "original"}, {"Orig.", "original"}, {"pop.", "population"},
                          {"Pop.", "population"}, {"ht.", "height"},   {"Ht.", "height"},     {"dia.", "diameter"}};
    Fst amount = englishNumberToken(p, 0.0f) | englishDecimalToken(p, 0.0f) | tokenOf(moneyClass(p, false)) | tokenOf(measureClass(p)) |
                 (englishNumberToken(p, 0.0f) + nameToken(upperLetter()));
    Fst year = tokenOf(block("date", field("year", ((Fst::accept("1") + digit().repeat(3, 3)) | (Fst::accept("20") + digit().repeat(2, 2))) * yearFst())));
    Fst priceWord = Fst::anyOf({"order", "purchase", "spend", "stay", "age", "charge", "fee", "deposit", "quantity", "payment", "bid"});
    return {
        {"abbreviation before a number", nameToken(Fst::stringMap(beforeNumber)) + space + amount, 2.0f, true},
        {"established in a year", nameToken(Fst::cross("Est.", "established") | Fst::cross("est.", "established")) + space + year, 1.9f, true},
        {"minimum before a word", nameToken(Fst::cross("min.", "minimum") | Fst::cross("Min.", "minimum")) + space + nameToken(priceWord), 1.5f, true},
    };
}

// A number and its scale word (150 million, 2.5 billion), as the decimal class reads them.
Fst englishScaledNumber(const Parts& p) {
    Fst scale = Fst::remove(" ") + Fst::anyOf({"thousand", "million", "billion", "trillion"});
    return block("decimal", ((field("integer_part", digitsOf(p.cardinal)) + (Fst::remove(".") + field("fractional_part", digits())).ques()) +
                             field("quantity", scale)));
}

// Signs glued to the word or number after them where no expression is around: <5 ms is less than five
// milliseconds, >10 GB more than ten gigabytes; x2 speed is times two; 3/$10 is three for ten dollars; days/wk is
// days per week; 120k mi. is a hundred and twenty thousand miles.
std::vector<TokenClass> englishGluedSignClasses(const Parts& p) {
    Fst space = Fst::remove(" ");
    Fst amount = englishNumberToken(p, 0.0f) | englishDecimalToken(p, 0.0f) | tokenOf(moneyClass(p, false)) | tokenOf(measureClass(p));
    Fst comparison = Fst::cross("<", "less than") | Fst::cross(">", "more than");
    Fst perWord = Fst::stringMap({{"wk", "week"}, {"week", "week"}, {"mo", "month"}, {"month", "month"}, {"yr", "year"},
                                  {"year", "year"}, {"hr", "hour"}, {"hour", "hour"}, {"day", "day"}, {"night", "night"},
                                  {"person", "person"}, {"pp", "person"}, {"pc", "piece"}, {"ea", "each"}});
    Fst thousands = tokenOf(block("decimal", field("integer_part", (nonZeroDigit() + digit().repeat(0, 2)) * digitsOf(p.cardinal)) +
                                                 (Fst::remove("K") | Fst::remove("k")) + fixedField("quantity", "thousand")));
    Fst distance = Fst::stringMap({{" mi.", "miles"}, {" mi", "miles"}, {" km", "kilometers"}, {" kms", "kilometers"}});
    Pairs scaledUnits;
    for (const Unit& u : kUnits) {
        const std::string key = u.key;
        if (key.size() > 1 && key.find('/') == std::string::npos && key.find(' ') == std::string::npos && key != "in")
            scaledUnits.emplace_back(key, u.many);
    }
    Pairs hyphenedUnits;
    for (const char* key : {"yr", "yd", "ft", "lb", "oz", "mi", "km", "min", "hr", "sec", "mm", "cm", "m", "kg", "g", "mg", "ml",
                            "L", "gal", "qt", "mph", "wk", "mo", "in", "W", "V", "GB", "TB", "MB"}) {
        for (const Unit& u : kUnits) {
            if (std::string(u.key) == key) hyphenedUnits.emplace_back(key, u.one);
        }
    }
    return {
        {"comparison before an amount", wordStart() + nameToken(comparison) + amount, 1.5f, true},
        // Before a word (x2 speed); before a sign it is a term of an expression (x2 + y2).
        {"times before a number", wordStart() + Fst::remove("x") + nameToken(Fst::insert("times")) +
                                      tokenOf(block("cardinal", field("integer", nonZeroDigit() + digit().ques()))) + space +
                                      nameToken(lowerLetter().plus()), 1.0f, true},
        {"so many for an amount", englishNumberToken(p, 0.0f) + Fst::remove("/") + nameToken(Fst::insert("for")) + tokenOf(moneyClass(p, false)), 1.8f, true},
        {"per after a word", (nameToken(lowerLetter().plus()) | englishTimesClass(p)) + Fst::remove("/") + nameToken(Fst::insert("per")) + nameToken(perWord), 1.5f, true},
        {"thousands of a distance", thousands + nameToken(distance), 1.5f, true},
        // A card ending in 4821: the last digits of a card or an account, one by one.
        {"digits a card ends in", nameToken(Fst::anyOf({"ending", "ends", "Ending"})) + space + nameToken(Fst::accept("in")) + space +
                                      nameToken(digit().repeat(2, 6) * p.spelled), 1.9f, true},
        // Score: 7/10, rated 4/5: a score out of a round maximum after the word that makes it one.
        {"score out of after its word",
         nameToken(Fst::anyOf({"score", "Score", "scored", "Scored", "rating", "Rating", "rated", "Rated", "grade", "Grade"})) +
             (Fst::remove(":") + nameToken(Fst::insert(":"))).ques() + space + englishNumberToken(p, 0.0f) + Fst::remove("/") +
             nameToken(Fst::insert("out of")) + tokenOf(block("cardinal", field("integer", Fst::anyOf({"4", "5", "10", "20", "100"})))),
         2.0f, true},
        // Your code is 739 204, meeting ID 845 2231 9087: a code in groups apart by spaces after the word that names
        // it, every group digit by digit (the groups were read as quantities).
        {"code in groups after its word",
         nameToken(Fst::anyOf({"code", "Code", "ID", "PIN", "pin", "number", "reference", "account", "confirmation", "ticket", "booking",
                               "tracking", "passcode", "password", "serial"})) +
             (space + nameToken(Fst::anyOf({"is", "was"}))).ques() + (Fst::remove(":") + nameToken(Fst::insert(":"))).ques() + space +
             nameToken(digit().repeat(2, 6) * p.spelled) + (space + nameToken(digit().repeat(2, 6) * p.spelled)).plus(),
         2.0f, true},
        // 9.58s, 12V, 60W: seconds written on a decimal, volts and watts on a number (the number and the letter apart:
        // 0.95 + 1.1).
        {"seconds written on a decimal", englishDecimalToken(p, 0.0f) + Fst::remove("s") + nameToken(Fst::insert("seconds")), 1.9f, true},
        // A 2.0L engine: liters written on a decimal.
        {"liters written on a decimal", englishDecimalToken(p, 0.0f) + Fst::remove("L") + nameToken(Fst::insert("liter")), 1.9f, true},
        // 150 million km: a unit after a number and its scale word.
        {"unit after a scale word", tokenOf(englishScaledNumber(p)) + space + nameToken(Fst::stringMap(scaledUnits)), 1.9f, true},
        // Rain of 2-3 in.: a range of inches, the full stop the unit's.
        {"range of inches", englishNumberToken(p, 0.0f) + (Fst::remove("-") | Fst::remove("\u2013")) + nameToken(Fst::insert("to")) +
                                englishNumberToken(p, 0.0f) + Fst::remove(" in.") + nameToken(Fst::insert("inches")), 1.9f, true},
        // Lighter than the same digits and letter as a code (1.05).
        {"volts and watts written on", (tokenOf(block("cardinal", field("integer", Fst::accept("1")))) +
                                        nameToken(Fst::stringMap({{"V", "volt"}, {"W", "watt"}}))) |
                                           ((englishPlainNumberDigits(p).minus(Fst::accept("1")) * englishNumberToken(p, 0.0f)) +
                                            nameToken(Fst::stringMap({{"V", "volts"}, {"W", "watts"}}))),
         1.0f, true},
        // 40.7128° N: degrees of latitude or longitude with their quarter.
        {"degrees and their quarter", tokenOf((anyByte().star() + Fst::accept("\u00b0")) * measureClass(p)) + space.ques() +
                                          nameToken(Fst::stringMap({{"N", "north"}, {"S", "south"}, {"E", "east"}, {"W", "west"}})), 1.9f, true},
        // A 30-yr loan, the 40-yd dash, a 5-lb bag: a number and its unit joined by a hyphen before a noun describe
        // it, the unit said in the singular.
        {"measure joined before a noun", (englishNumberToken(p, 0.0f) | englishDecimalToken(p, 0.0f)) + Fst::remove("-") +
                                             nameToken(Fst::stringMap(hyphenedUnits)) + space + nameToken(lowerLetter().plus()), 1.9f, true},
    };
}

// St. before a name is a saint (St. Mary's, St. Louis); elsewhere, after a street's name before a comma or at the
// end, it is the street (on Main St.).
Fst englishSaintClass() {
    Fst name = upperLetter() + lowerLetter().plus() + (Fst::accept("'s") | Fst::accept("\u2019s")).ques();
    return nameToken(Fst::cross("St.", "saint") | Fst::cross("St", "saint")) + Fst::remove(" ") + nameToken(name);
}

std::vector<TokenClass> englishReviewClasses(const Parts& p) {
    Fst space = Fst::remove(" ");
    std::vector<TokenClass> out;
    // πr², ωt: a Greek letter before letters with a power after them (the whole is one word to the frame, 1.1).
    Fst power = (Fst::remove("\u00b2") + nameToken(Fst::insert("squared"))) | (Fst::remove("\u00b3") + nameToken(Fst::insert("cubed")));
    out.push_back({"Greek letter before letters and a power",
                   nameToken(Fst::stringMap(kEnglishGreekLetters)) + nameToken(asciiLetter().plus()) + power, 1.05f, true});
    // Page xiv: the small Roman numerals that number a book's front pages, after the word for a page (the word
    // and the numeral apart: 1.1 + 1.1, or 0.89 + 1.1 for p.).
    Pairs small;
    for (int n = 1; n < 100; ++n) {
        std::string r = roman(n);
        for (char& c : r) c = static_cast<char>(c - 'A' + 'a');
        small.emplace_back(r, std::to_string(n));
    }
    Fst pageWord = Fst::anyOf({"page", "Page", "pages", "Pages"}) | Fst::cross("p.", "page") | Fst::cross("pp.", "pages");
    out.push_back({"small Roman page number", nameToken(pageWord) + space +
                                                  tokenOf(block("cardinal", field("integer", Fst::stringMap(small)))), 1.5f, true});
    // 2h 30m, 1h30m: hours and minutes (each number and its letter apart cost 2.1 at least).
    auto amount = [&](const char* one, const char* many) {
        Fst value = (nonZeroDigit() + digit().ques()) | Fst::accept("0");
        return tokenOf(block("measure", (block("decimal", field("integer_part", Fst::accept("1"))) + fixedField("units", one)) |
                                            (block("decimal", field("integer_part", value.minus(Fst::accept("1")))) + fixedField("units", many))));
    };
    out.push_back({"hours and minutes", amount("hour", "hours") + Fst::remove("h") + space.ques() + amount("minute", "minutes") +
                                            Fst::remove("m"), 1.8f, true});
    // BP 120/80, 120/80 mmHg: blood pressure, the two numbers said with "over" (the word and the fraction apart:
    // 1.1 + 0.97).
    Fst pressure = englishNumberToken(p, 0.0f) + Fst::remove("/") + nameToken(Fst::insert("over")) + englishNumberToken(p, 0.0f);
    out.push_back({"blood pressure", (nameToken(Fst::anyOf({"BP", "B.P."})) + space + pressure) |
                                         (pressure + space + nameToken(Fst::cross("mmHg", "millimeters of mercury"))), 2.0f, true});
    // A 1:50 scale: a ratio of two-digit second before "scale" or "ratio" (a time and the word: 0.91 + 1.1).
    out.push_back({"ratio before scale", englishNumberToken(p, 0.0f) + Fst::remove(":") + nameToken(Fst::insert("to")) +
                                             englishNumberToken(p, 0.0f) + space + nameToken(Fst::anyOf({"scale", "ratio"})), 1.95f, true});
    // On 4/20, on 12/25: a month and a day after "on" when the day cannot be a month (a fraction reads the
    // others; the word and the fraction apart: 1.1 + 0.97).
    Pairs months, days;
    for (int m = 1; m <= 12; ++m) months.emplace_back(std::to_string(m), kMonths[m - 1]);
    for (int d = 13; d <= 31; ++d) days.emplace_back(std::to_string(d), ordinalWords(d));
    // 11/02, 02/14: a leading zero in either part makes a month and a day, never a fraction (the numbers apart and
    // the slash: 1.0 + 1.1 + 1.0).
    Pairs paddedMonths, paddedDays;
    for (int m = 1; m <= 12; ++m) {
        paddedMonths.emplace_back(std::to_string(m), kMonths[m - 1]);
        if (m < 10) paddedMonths.emplace_back("0" + std::to_string(m), kMonths[m - 1]);
    }
    for (int d = 1; d <= 31; ++d) {
        paddedDays.emplace_back(std::to_string(d), ordinalWords(d));
        if (d < 10) paddedDays.emplace_back("0" + std::to_string(d), ordinalWords(d));
    }
    Fst zeroLed = (Fst::accept("0") + anyByte().star()) | (anyByte().star() + Fst::accept("/0") + anyByte().star());
    out.push_back({"month and day with a leading zero",
                   wordStart() + tokenOf(zeroLed * block("date", field("month", Fst::stringMap(paddedMonths)) + Fst::remove("/") +
                                                                 field("day", Fst::stringMap(paddedDays)) + preserveOrder())), 1.5f, true});
    out.push_back({"month and day after on", nameToken(Fst::anyOf({"on", "On", "for", "by", "until", "since", "from", "before", "after", "through",
                                                                   "till", "thru", "expire", "expires", "due", "Due", "ends", "starts",
                                                                   "begins", "opens", "closes", "valid", "effective", "dated"})) + space +
                                                 tokenOf(block("date", field("month", Fst::stringMap(months)) + Fst::remove("/") +
                                                                           field("day", Fst::stringMap(days)) + preserveOrder())), 2.0f, true});
    // f/2.8: a lens's aperture (the letter, the slash and the number apart: 1.1 + 1.1 + 0.95).
    out.push_back({"aperture", nameToken(wordStart() + Fst::cross("f/", "f")) + (englishNumberToken(p, 0.0f) | englishDecimalToken(p, 0.0f)), 2.0f, true});
    // 2 cm x 3 cm: measures by measures (a measure, the letter and a measure: 0.92 + 1.1 + 0.92).
    Fst by = (Fst::remove(" x ") | Fst::remove(" \u00d7 ") | Fst::remove(" X ")) + nameToken(Fst::insert("by"));
    Fst measureToken = tokenOf(measureClass(p));
    out.push_back({"measure by measure", (measureToken + by).repeat(1, 2) + measureToken, 2.5f, true});
    // A $20 bill, a 45° angle, a 2 L bottle: a measure or an amount between "a" and a noun describes the noun,
    // its unit said in the singular (the three apart: 1.1 + 0.9 + 1.1; with the measure before a word 1.1 + 2.0).
    Pairs singular;
    for (const Unit& u : kUnits) singular.emplace_back(u.many, u.one);
    for (const Currency& c : kCurrencies) singular.emplace_back(c.many, c.one);
    auto singularIn = [&](const std::string& name) {
        Fst any = anyByte().star();
        Fst tag = Fst::accept(name + ": \"");
        Fst before = any.minus(any + tag + any);
        return before + tag + Fst::stringMap(singular) + Fst::accept("\"") + before;
    };
    // The noun: a word in small letters that is no word of grammar (5 V and 3 A, a 5 kg or 10 kg bag).
    Fst noun = lowerLetter().plus().minus(Fst::anyOf({"and", "or", "of", "to", "in", "at", "for", "with", "from", "on", "per", "is",
                                                      "are", "was", "were", "be", "by", "as", "than", "the", "a", "an", "each",
                                                      "max", "min", "nor", "but", "into", "over", "under", "via", "plus", "minus"}));
    Fst measure = tokenOf(measureClass(p) * singularIn("units"));
    Fst money = tokenOf(moneyClass(p, false) * singularIn("currency_maj"));
    out.push_back({"measure or amount before a noun", nameToken(Fst::anyOf({"a", "A", "an", "An"})) + space + (measure | money) + space +
                                                          nameToken(noun), 3.0f, true});
    // 2.5 in.: inches before a full stop, which ends the sentence as well (the number, the word and the stop apart:
    // 1.0 + 1.1 + 1.1). "in" without the stop is a word.
    Fst inchAmount = (block("decimal", field("integer_part", Fst::accept("1"))) + fixedField("units", "inch")) |
                     (block("decimal", ((field("integer_part", digitsOf(p.cardinalAnd).minus(Fst::accept("1"))) +
                                         (Fst::remove(".") + field("fractional_part", digits())).ques()) |
                                        (field("integer_part", Fst::accept("1")) + Fst::remove(".") + field("fractional_part", digits())))) +
                      fixedField("units", "inches"));
    out.push_back({"inches before a full stop", tokenOf(block("measure", inchAmount)) + Fst::remove(" in") + nameToken(Fst::accept(".")), 2.5f, true});
    // GPA 3.8/4.0: a score out of a round maximum (the decimals and the slash apart: 0.95 + 1.1 + 0.95).
    Fst roundDecimal = englishHeavier(tokenOf(block("decimal", field("integer_part", nonZeroDigit() + digit().ques()) + Fst::remove(".") +
                                                                  field("fractional_part", Fst::accept("0")))), 0.0f);
    // Rated 4.5/5: a decimal score out of a whole maximum of a rating (it was four, a full stop and five out of five).
    Fst wholeMaximum = tokenOf(block("cardinal", field("integer", Fst::anyOf({"4", "5", "10", "20", "100"}))));
    out.push_back({"score out of a maximum", englishDecimalToken(p, 0.0f) + Fst::remove("/") + nameToken(Fst::insert("out of")) +
                                                 (roundDecimal | wholeMaximum), 2.5f, true});
    // Rev. $3.2bn: before an amount the abbreviation is revenue, not a reverend (the title and the amount: 0.89 + 0.9).
    out.push_back({"revenue", nameToken(Fst::cross("Rev.", "revenue") | Fst::cross("rev.", "revenue")) + space + tokenOf(moneyClass(p, false)), 1.75f, true});
    // 50 bps hike: basis points before the moves of a rate, in the singular there (the measure in bits per second and
    // the word: 0.92 + 1.1; after "a", below a measure before a noun: 1.1 + 1.85 against 3.0).
    Fst rateMove = Fst::anyOf({"hike", "hikes", "cut", "cuts", "increase", "increases", "rise", "rises", "reduction", "move", "moves",
                               "drop", "jump", "spread", "premium", "discount"});
    out.push_back({"basis points", englishNumberToken(p, 0.0f) + Fst::remove(" bps") + nameToken(Fst::insert("basis point")) + space + nameToken(rateMove), 1.85f, true});
    // Rates raised by 25 bps: a rate moves by basis points (the word and the measure in bits per second: 1.1 + 0.92).
    out.push_back({"basis points of a move", nameToken(Fst::accept("by")) + space + englishNumberToken(p, 0.0f) + Fst::remove(" bps") +
                                                 nameToken(Fst::insert("basis points")), 1.95f, true});
    // The 400m hurdles: a race's distance glued to its m, said in the singular before the race (the number with
    // its m and the word: about 2.1).
    Fst race = Fst::anyOf({"hurdles", "dash", "sprint", "freestyle", "relay", "butterfly", "backstroke", "breaststroke", "medley", "race",
                           "final", "finals", "steeplechase", "run", "swim"});
    out.push_back({"race's distance", englishNumberToken(p, 0.0f) + Fst::remove("m") + nameToken(Fst::insert("meter")) + space + nameToken(race), 1.95f, true});
    // He ran the 100m in 9.58 seconds: the distances races are run over, after "the" (the word and the number with
    // its m: 1.1 + 1.05).
    Fst distances = Fst::anyOf({"60", "100", "110", "200", "400", "800", "1500", "3000", "5000", "10000"});
    out.push_back({"race after the", nameToken(Fst::anyOf({"the", "The"})) + space +
                                         tokenOf(block("cardinal", field("integer", distances * digitsOf(p.cardinal)))) + Fst::remove("m") +
                                         nameToken(Fst::insert("meters")), 2.0f, true});
    // A 12 V battery, a 5 W charger: volts, watts and hertz before a noun name what it is, in the singular (the
    // measure and the noun: 0.92 + 1.1).
    Fst electrical = (digit() | Fst::accept(".") | Fst::accept(",")).plus() + Fst::accept(" ").ques() +
                     Fst::anyOf({"V", "kV", "mV", "W", "kW", "mAh", "Hz", "kHz", "MHz", "GHz"});
    out.push_back({"electrical measure before a noun", tokenOf(electrical * measureClass(p) * singularIn("units")) + space +
                                                           nameToken(noun), 1.95f, true});
    // Call 911: the emergency number digit by digit (the word and the number apart: 1.1 + 1.0).
    out.push_back({"emergency number", nameToken(Fst::anyOf({"call", "Call", "dial", "Dial"})) + space +
                                           nameToken(Fst::cross("911", "nine one one")), 2.0f, true});
    return out;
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
// (tn/en/ReadingContext.hpp). After other names only numerals of two letters or more are read, as names carry
// them; single letters are mostly initials there (Size L, Washington DC).
Fst romanClass() {
    namespace context = tp::tn::en::context;
    Pairs numerals;
    for (int n = 1; n < 400; ++n) numerals.emplace_back(roman(n), std::to_string(n));
    // Forty and above after a name (Super Bowl LVIII, Apollo XLV) only in three letters or more: two are sizes and
    // initials there (XL, LX, XC, CD), and CLI and CIV are initials of their own.
    Pairs nameNumerals;
    for (int n = 2; n < 400; ++n) {
        const std::string r = roman(n);
        if (r.size() > (n < 40 ? 1u : 2u) && r != "CLI" && r != "CIV") nameNumerals.emplace_back(r, std::to_string(n));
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
    // Codes in parts joined by hyphens (COVID-19, F-16, AB-123-CD): the hyphens are pauses, said as
    // spaces. Their letters are capitals, so that words with a hyphen before a number (mid-1990s) stay.
    Fst capitals = upperLetter().plus();
    Fst capitalCode = (anyByte().minus(lowerLetter())).star() * code;
    Fst part = capitals | run | capitalCode;
    Fst parts = part + (Fst::cross("-", " ") + part).plus();
    Fst hasDigit = anyByte().star() + digit() + anyByte().star();
    Fst hasCapital = anyByte().star() + upperLetter() + anyByte().star();
    Fst hyphenated = (hasDigit * hasCapital) * parts;
    // MiG-29, SARS-CoV-2: a name with a capital inside it before a hyphen and a number (a capitalised word
    // before one stays a word: Covid-19).
    Fst named = upperLetter() + lowerLetter().star() + upperLetter() + asciiLetter().star();
    Fst namedParts = (named | capitals) + (Fst::cross("-", " ") + (named | capitals)).star() + Fst::cross("-", " ") + run;
    // USB-C, Type-C, LTE-A: a name and one capital after its hyphen.
    Fst oneLetter = (capitals | (upperLetter() + asciiLetter().plus())) + Fst::cross("-", " ") + upperLetter();
    // I/O, A/C, TCP/IP, PS/2: capitals on both sides of a slash.
    Fst slashed = capitals + Fst::cross("/", " ") + (capitals | shortRun);
    // MP3s, PS4s, F-16s: so many codes, the number said in the plural.
    Pairs plural;
    for (long long n = 1; n < 20; ++n) plural.emplace_back(kOnes[n], n == 6 ? "sixes" : std::string(kOnes[n]) + "s");
    for (int t = 2; t < 10; ++t) plural.emplace_back(kTens[t], std::string(kTens[t]).substr(0, std::string(kTens[t]).size() - 1) + "ies");
    Fst pluralLast = (copyText() + Fst::accept(" ")).ques() + Fst::stringMap(plural);
    Fst plurals = capitals + (Fst::cross("-", " ") | sp) + (shortRun * pluralLast) + Fst::remove("s");
    // H.264, H.265: a letter, a point and the digits of a standard.
    Fst standard = upperLetter() + Fst::cross(".", " ") + (digit().repeat(3, 3) * p.spelled);
    return field("name", code | hyphenated | namedParts | oneLetter | slashed | plurals | standard);
}

// 802.11ac, 802.11n: the wireless standards, eight oh two dot eleven and their letters (ac was acres).
Fst englishWirelessStandard() {
    Fst sp = Fst::insert(" ");
    return field("name", Fst::cross("802.11", "eight oh two dot eleven") +
                             ((sp + Fst::accept("a") + sp + chars::oneOf("cdhxy")) | (sp + chars::oneOf("abgnp"))).ques());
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
    // Typographic quotes are letters to the classifier, so a number inside them comes out spaced from them
    // (“5” as “ five ”): the space after an opening quote and before a closing one goes.
    for (const char* open : {"\u201c", "\u2018", "\u00ab"}) rewrite = rewrite | Fst::cross(std::string(open) + " ", open);
    for (const char* close : {"\u201d", "\u2019", "\u00bb"}) rewrite = rewrite | Fst::cross(std::string(" ") + close, close);
    return (start.weighted(-1).ques() + (anyByte() | rewrite.weighted(-1)).star()).optimize();
}

}  // namespace

LanguageGrammars buildEnglish() {
    Parts p;
    p.cardinalFull = numberOf(spec(true), 7);
    p.cardinalAnd = numberOf(spec(true), kInnerGroups);
    p.cardinal = numberOf(spec(false), kInnerGroups);
    p.moneyAmount = numberOf(spec(true, true), 5);
    p.spelled = spellDigits(kDigitWords, " ");
    p.ordinalize = ordinalizeLast();

    std::vector<TokenClass> classes = {
        {"cardinal", cardinalClass(p), 1.0f},
        {"ordinal", ordinalClass(p), 0.95f},
        {"decimal", decimalClass(p), 0.95f},
        {"fraction", fractionClass(), 0.97f},
        {"money", moneyClass(p), 0.9f},
        // Lighter than the minus kept as a mark beside the amount (1.1 + 0.9).
        {"money below zero", englishNegativeMoneyClass(p), 1.95f, true},
        {"measure", measureClass(p), 0.92f},
        {"date", dateClass(), 0.93f},
        {"time", timeClass(), 0.91f},
        {"telephone", telephoneClass(p), 0.9f},
        {"electronic", electronicClass(), 0.9f},
        {"whitelist", whitelistClass(), 0.89f},
        {"number sign", numberAbbreviationClass(p), 1.6f, true},
        {"roman", romanClass(), 1.5f, true},
        {"serial", serialClass(p), 1.05f},
        {"wireless standard", englishWirelessStandard(), 0.8f},
        {"address", addressClass(p), 2.5f, true},
        {"house number, direction and name", englishHouseDirectionClass(), 2.5f, true},
        {"state and ZIP code", englishStateZipClass(p), 1.9f, true},
        {"ZIP+4", englishZipToken(p, true), 0.9f, true},
    };
    for (TokenClass& c : yearContextClasses()) classes.push_back(std::move(c));
    for (TokenClass& c : englishRangeClasses(p)) classes.push_back(std::move(c));
    for (TokenClass& c : englishArithmeticClasses(p)) classes.push_back(std::move(c));
    classes.push_back({"dimensions", englishDimensionClass(p), 1.0f, true});
    classes.push_back({"feet and inches", englishFeetAndInches(), 1.8f, true});
    // Lighter than the degrees and the minutes as feet apart (0.92 + 0.92), and than the degrees and the feet and
    // inches (0.92 + 1.8).
    classes.push_back({"angle", englishAngle(), 1.8f, true});
    // Two tokens as one, lighter than the measure, the full stop and the word apart (0.92 + 1.1 + 1.1).
    classes.push_back({"measure before a word", englishMeasureBeforeWordClass(p), 2.0f, true});
    classes.push_back({"time before a word", englishTimeBeforeWordClass(), 2.0f, true});
    classes.push_back({"times", englishTimesClass(p), 1.0f, true});
    classes.push_back({"thousands", englishThousandsClass(p), 1.0f, true});
    classes.push_back({"ratio", englishRatioClass(p), 2.9f, true});
    classes.push_back({"approximately", englishApproximatelyClass(p), 0.0f, true});
    // 19th-century: an ordinal joined to a word (three tokens as one, lighter than 19 and "th-century").
    classes.push_back({"ordinal before a hyphen", tokenOf(ordinalClass(p)) + nameToken(Fst::accept("-")) +
                                                      nameToken(lowerLetter().plus()), 2.0f, true});
    // 1990s-era: a decade joined to a word (the decade, the hyphen and the word as one, lighter than 1990 and
    // "s-era").
    classes.push_back({"decade before a hyphen", tokenOf(block("date", field("year", englishDecadeNames()))) + nameToken(Fst::accept("-")) +
                                                     nameToken(lowerLetter().plus()), 1.9f, true});
    // FY2024, FY2023-24, FY 24: a fiscal year (lighter than the same letters and digits as a code, 1.05); c. 1850,
    // ca. 1850: about that year.
    Fst fiscalYear = (digit().repeat(4, 4) * yearFst()) | (digit().repeat(2, 2) * yearFst());
    classes.push_back({"fiscal year", nameToken(Fst::accept("FY")) + Fst::remove(" ").ques() +
                                          tokenOf(block("date", field("year", fiscalYear) | englishYearRange(" to "))), 1.0f, true});
    classes.push_back({"about a year", nameToken(Fst::cross("c.", "circa") | Fst::cross("ca.", "circa") | Fst::accept("circa")) + Fst::remove(" ") +
                                           tokenOf(block("date", field("year", ((Fst::accept("1") + digit().repeat(3, 3)) | (Fst::accept("20") + digit().repeat(2, 2))) * yearFst()) |
                                                                 englishYearRange(" to "))), 1.9f, true});
    classes.push_back({"extension", englishExtensionClass(p), 1.5f, true});
    // A word that names a code and the code: lighter than the word and any reading of the code apart (1.1 + 1.0).
    classes.push_back({"code after its name", englishCodeWordClass(p), 2.0f, true});
    // @user: at and the name (the sign and the word apart: 1.1 + 1.1).
    classes.push_back({"name after an at sign", nameToken(Fst::cross("@", "at")) + nameToken(asciiLetter() + (asciiLetter() | digit() | Fst::accept("_")).star()), 2.0f, true});
    classes.push_back({"post office box", englishPostBoxClass(), 1.5f, true});
    // As an address (0.9): lighter than its names and marks apart.
    classes.push_back({"file path", englishFilePath(), 0.9f});
    // Lighter than the brackets and the name apart (1.1 + 1.1 + 1.1), and than a comparison the closing bracket
    // would begin with what follows (<b>5: the bracket 1.1 and b > 5 at 0.9).
    classes.push_back({"markup tag", englishMarkupTagClass(), 0.5f});
    for (TokenClass& c : englishReviewClasses(p)) classes.push_back(std::move(c));
    for (TokenClass& c : englishWeekdayClasses(p)) classes.push_back(std::move(c));
    for (TokenClass& c : englishAbbreviationBeforeNumberClasses(p)) classes.push_back(std::move(c));
    for (TokenClass& c : englishGluedSignClasses(p)) classes.push_back(std::move(c));
    classes.push_back({"saint before a name", englishSaintClass(), 1.9f, true});
    // 140/90: one hundred forty over ninety, as tall a fraction as a reader says with "over".
    Fst quotientNumber = tokenOf(block("cardinal", field("integer", digits())));
    Fst quotientSlash = Fst::remove(" ").ques() + Fst::remove("/") + Fst::remove(" ").ques() + nameToken(Fst::insert("over"));
    classes.push_back({"quotient", englishQuotientShape().inputSide() * (quotientNumber + quotientSlash + quotientNumber), 0.97f, true});
    // # of items: the sign read as the word it stands for (a sign glued to a word stays: #hashtag).
    classes.push_back({"number sign before of", nameToken(Fst::cross("#", "number")) + Fst::remove(" ") + nameToken(Fst::accept("of")), 1.5f, true});
    LanguageGrammars g;
    // A Greek letter alone by its name (π: pi), and before letters (Δx: delta x).
    classes.push_back({"Greek letter", field("name", Fst::stringMap(kEnglishGreekLetters)), 0.89f});
    classes.push_back({"Greek letter before letters",
                       nameToken(Fst::stringMap(kEnglishGreekLetters) | Fst::cross("\u2206", "delta")) + nameToken(asciiLetter().plus()), 1.05f, true});
    CharKinds kinds;
    kinds.extraPunctuation = kEnglishMathPunctuation;
    g.classify = classifier(classes, kinds, false);
    g.verbalize = verbalizer({cardinalReader(p), ordinalReader(p), decimalReader(p), fractionReader(p), moneyReader(p),
                              measureReader(p), dateReader(), timeReader(), telephoneReader(), electronicReader(),
                              readBlock("address", readField("house", englishHouseNumber()))});
    g.post = postProcess();
    return g;
}

}  // namespace tp::grammar
