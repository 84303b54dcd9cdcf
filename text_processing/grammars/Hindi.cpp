// Hindi: numbers in Devanagari or Latin digits with the Indian grouping (हज़ार, लाख, करोड़), decimals, rupees
// and paise, dates and clock times; ordinals with the ending they are written with (5वीं: पाँचवीं), Roman
// numerals, fractions with बटा, arithmetic, telephone numbers and PIN codes digit by digit, e-mail and web
// addresses with the Latin letters by their Hindi names, abbreviations and units in full. The
// post-processing grammar closes up the space before a danda.
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "Common.hpp"
#include "ElectronicAddress.hpp"
#include "European.hpp"
#include "Languages.hpp"

namespace tp::grammar {

namespace {

const char* const kHindiWords[] = {
    "शून्य",  "एक",     "दो",      "तीन",     "चार",     "पाँच",    "छह",      "सात",     "आठ",      "नौ",
    "दस",    "ग्यारह",  "बारह",    "तेरह",     "चौदह",    "पंद्रह",    "सोलह",    "सत्रह",    "अठारह",   "उन्नीस",
    "बीस",   "इक्कीस",  "बाईस",    "तेईस",    "चौबीस",   "पच्चीस",   "छब्बीस",   "सत्ताईस",  "अट्ठाईस",  "उनतीस",
    "तीस",   "इकतीस",  "बत्तीस",   "तैंतीस",   "चौंतीस",   "पैंतीस",   "छत्तीस",   "सैंतीस",   "अड़तीस",   "उनतालीस",
    "चालीस", "इकतालीस", "बयालीस",  "तैंतालीस", "चवालीस",  "पैंतालीस", "छियालीस", "सैंतालीस", "अड़तालीस", "उनचास",
    "पचास",  "इक्यावन", "बावन",    "तिरेपन",   "चौवन",    "पचपन",    "छप्पन",    "सत्तावन",  "अट्ठावन",  "उनसठ",
    "साठ",   "इकसठ",   "बासठ",    "तिरेसठ",   "चौंसठ",    "पैंसठ",    "छियासठ",  "सड़सठ",    "अड़सठ",    "उनहत्तर",
    "सत्तर",  "इकहत्तर", "बहत्तर",   "तिहत्तर",  "चौहत्तर",  "पचहत्तर",  "छिहत्तर",  "सतहत्तर",  "अठहत्तर",  "उन्यासी",
    "अस्सी",  "इक्यासी", "बयासी",   "तिरासी",   "चौरासी",  "पचासी",   "छियासी",  "सत्तासी",  "अट्ठासी",  "नवासी",
    "नब्बे",   "इक्यानबे", "बानबे",    "तिरानबे",  "चौरानबे", "पंचानबे",  "छियानबे", "सत्तानबे", "अट्ठानबे", "निन्यानबे"};

const char* const kHindiDevanagariDigits = "०१२३४५६७८९";

std::string hindiWords(int n) {
    if (n < 100) return kHindiWords[n];
    std::string out = std::string(kHindiWords[n / 100]) + " सौ";
    return n % 100 ? out + " " + kHindiWords[n % 100] : out;
}

std::string hindiPadded(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// Groups from the right: hundreds (three digits), then thousands, lakhs (two digits each) and crores
// (up to three digits).
NumberSpec hindiSpec() {
    NumberSpec s;
    s.widths = {3, 2, 2, 3};
    s.group = [](int p, bool leading) {
        Chunk c;
        c.hundreds = [](int h, bool) { return std::string(kHindiWords[h]) + " सौ"; };
        c.rest = [](int r) { return std::string(kHindiWords[r]); };
        static const char* const scale[] = {"", " हज़ार", " लाख", " करोड़"};
        int width = p == 0 || p == 3 ? 3 : 2;
        return chunk(c, leading, width) + Fst::insert(scale[p]);
    };
    return s;
}

// One digit of either script, written as the Latin one: the classes copy Latin digits, so that their readers
// need to know only those.
Fst hindiDigitIn() { return digit() | chars::mapEach(kHindiDevanagariDigits, "0123456789"); }
Fst hindiDigitsIn(int min, int max) { return hindiDigitIn().repeat(min, max); }
Fst hindiNonZeroIn() { return nonZeroDigit() | chars::mapEach("१२३४५६७८९", "123456789"); }
// Only Devanagari digits (and the other characters given), written as Latin ones.
Fst hindiDevanagariOnly(const std::string& others) {
    return (chars::mapEach(kHindiDevanagariDigits, "0123456789") | chars::oneOf(others)).plus();
}

Fst hindiTokenOf(const Fst& inner) { return Fst::insert("tokens { ") + inner + Fst::insert("} "); }
Fst hindiNameToken(const Fst& word) { return hindiTokenOf(field("name", word)); }
// The same for a word from a list that a class begins with. Its tags are written with one space more than a
// plain word's, which the tagged-text reader takes alike: the class then parts from the plain word token at
// the word's first byte, instead of running beside it, arc for arc, through the whole list.
Fst hindiListedNameToken(const Fst& word) { return Fst::insert("tokens {  ") + field("name", word) + Fst::insert("} "); }

// The words a Hindi grammar reads its numbers with, built once in `buildHindi`.
struct HindiNumbers {
    Fst cardinal;  // Latin digits (grouped by the Indian rule or not, and 0) to words
    Fst number;    // the digits of a number in either script (grouped or not), written as Latin digits
    Fst spelled;   // Latin digits said one by one
    Fst year;      // four Latin digits as a year is said: 1947 in hundreds (उन्नीस सौ सैंतालीस)
};

const char* const kHindiMonths[] = {"जनवरी", "फ़रवरी", "मार्च", "अप्रैल", "मई", "जून", "जुलाई", "अगस्त", "सितंबर", "अक्टूबर", "नवंबर", "दिसंबर"};

// ---------------------------------------------------------------- ordinals

// 1 पहला, 2 दूसरा, 3 तीसरा, 4 चौथा and 6 छठा have forms of their own; every other number adds वाँ to its
// words. Each form in its masculine, feminine and oblique ending, as the written ending asks.
enum HindiForm { kHindiMasculine, kHindiFeminine, kHindiOblique };
const char* const kHindiFormNames[] = {"masculine", "feminine", "oblique"};

struct HindiIrregular {
    int n;
    const char* stem;                   // the ordinal without its ending vowel
    std::vector<const char*> endings;   // written endings after the digits, by form: ला, ली, ले
};

const HindiIrregular kHindiIrregular[] = {
    {1, "पहल", {"ला", "ली", "ले"}}, {2, "दूसर", {"रा", "री", "रे"}}, {3, "तीसर", {"रा", "री", "रे"}},
    {4, "चौथ", {"था", "थी", "थे"}}, {6, "छठ", {"ठा", "ठी", "ठे"}}};
const char* const kHindiIrregularVowels[] = {"ा", "ी", "े"};
// The regular endings as written (with chandrabindu or anusvara, or without the nasal) and as said.
const std::vector<std::vector<std::string>> kHindiRegularWritten = {{"वाँ", "वां", "वा"}, {"वीं", "वी"}, {"वें", "वे"}};
const char* const kHindiRegularSaid[] = {"वाँ", "वीं", "वें"};

// Digits to the ordinal's words in one form.
Fst hindiOrdinalWords(const HindiNumbers& n, HindiForm form) {
    Pairs special;
    std::vector<std::string> specialDigits;
    for (const HindiIrregular& i : kHindiIrregular) {
        special.emplace_back(std::to_string(i.n), std::string(i.stem) + kHindiIrregularVowels[form]);
        specialDigits.push_back(std::to_string(i.n));
    }
    // A round hundred, thousand, lakh or crore drops its एक: सौवाँ, हज़ारवाँ.
    Pairs round = {{"100", "सौ"}, {"1000", "हज़ार"}, {"100000", "लाख"}, {"10000000", "करोड़"}};
    for (const auto& [d, w] : round) specialDigits.push_back(d);
    Fst others = n.cardinal.inputSide().minus(Fst::anyOf(specialDigits)) * n.cardinal;
    return (Fst::stringMap(special) | ((Fst::stringMap(round) | others) + Fst::insert(kHindiRegularSaid[form]))).optimize();
}

// The classical ordinals that follow a ruler's name (एलिज़ाबेथ द्वितीय); from eleven on, the oblique Hindi ones
// (लुई चौदहवें).
Fst hindiRegnalWords(const HindiNumbers& n) {
    const char* const classical[] = {"प्रथम", "द्वितीय", "तृतीय", "चतुर्थ", "पंचम", "षष्ठ", "सप्तम", "अष्टम", "नवम", "दशम"};
    Pairs pairs;
    for (int i = 1; i <= 10; ++i) pairs.emplace_back(std::to_string(i), classical[i - 1]);
    Fst beyond = (nonZeroDigit() + digit().plus()).minus(Fst::accept("10")) * hindiOrdinalWords(n, kHindiOblique);
    return (Fst::stringMap(pairs) | beyond).optimize();
}

Fst hindiOrdinalBlock(const Fst& digitsCopied, const std::string& feature) {
    return block("ordinal", field("integer", digitsCopied) + fixedField("morphosyntactic_features", feature) + preserveOrder());
}

Fst hindiOrdinalClass() {
    // As many digits as the number words go to, without a leading zero (007th is no ordinal).
    Fst number = hindiNonZeroIn() + hindiDigitsIn(0, 9);
    Fst out;
    for (int form = 0; form < 3; ++form) {
        Fst written;
        for (const std::string& e : kHindiRegularWritten[static_cast<size_t>(form)]) written = written | Fst::remove(e);
        out = out | hindiOrdinalBlock(number + written, kHindiFormNames[form]);
        for (const HindiIrregular& i : kHindiIrregular) {
            Fst digitOf = Fst::accept(std::to_string(i.n)) | Fst::cross(std::string(kHindiDevanagariDigits).substr(static_cast<size_t>(3 * i.n), 3), std::to_string(i.n));
            out = out | hindiOrdinalBlock(digitOf + Fst::remove(i.endings[static_cast<size_t>(form)]), kHindiFormNames[form]);
        }
    }
    // 1st, 2nd, 21st, 5th: the masculine form.
    Fst english = nonZeroDigit() + digit().repeat(0, 9) + (Fst::remove("st") | Fst::remove("nd") | Fst::remove("rd") | Fst::remove("th"));
    return out | hindiOrdinalBlock(english, kHindiFormNames[kHindiMasculine]);
}

Fst hindiOrdinalReader(const HindiNumbers& n) {
    Fst out;
    for (int form = 0; form < 3; ++form) {
        out = out | (readField("integer", hindiOrdinalWords(n, static_cast<HindiForm>(form))) +
                     readField("morphosyntactic_features", Fst::remove(kHindiFormNames[form])));
    }
    out = out | (readField("integer", hindiRegnalWords(n)) + readField("morphosyntactic_features", Fst::remove("regnal")));
    return readBlock("ordinal", out + readPreserveOrder());
}

// ---------------------------------------------------------------- Roman numerals

// Roman numerals to Latin digits: each place read apart and written as one digit, leading zeros dropped.
// `full`: thousands, hundreds and tens by M, D, C, L and X; otherwise only I, V and X (up to 39), the
// numerals that are seldom anything else.
Fst hindiRomanDigits(bool full) {
    auto place = [](const char* one, const char* five, const char* ten) {
        std::string o = one, f = five, t = ten;
        Pairs p = {{"", "0"},       {o, "1"},     {o + o, "2"},     {o + o + o, "3"},     {o + f, "4"},
                   {f, "5"},        {f + o, "6"}, {f + o + o, "7"}, {f + o + o + o, "8"}, {o + t, "9"}};
        if (f.empty()) p.resize(4);
        return Fst::stringMap(p);
    };
    Fst units = place("I", "V", "X");
    Fst tens = full ? place("X", "L", "C") : place("X", "", "");
    Fst hundreds = full ? place("C", "D", "M") : Fst::insert("0");
    Fst thousands = full ? place("M", "", "") : Fst::insert("0");
    Fst stripped = Fst::remove("0").star() + nonZeroDigit() + digit().star();
    return ((thousands + hundreds + tens + units) * stripped).optimize();
}

// Words before which a Roman numeral is a ruler's number, and words after which it counts a part.
const std::vector<std::string> kHindiRulers = {
    "एलिज़ाबेथ", "एलिजाबेथ", "चार्ल्स", "जॉर्ज", "हेनरी", "लुई", "जेम्स", "एडवर्ड", "विलियम", "रिचर्ड", "जॉन", "पॉल",
    "बेनेडिक्ट", "पायस", "लियो", "ग्रेगरी", "फ़िलिप", "फिलिप", "निकोलस", "पीटर", "कैथरीन", "नेपोलियन", "अलेक्जेंडर",
    "अलेक्ज़ेंडर", "फ़्रांसिस", "मेरी", "विक्टर", "इमैनुएल", "फ्रेडरिक", "फ़्रेडरिक", "कार्ल", "गुस्ताव"};
const std::vector<std::string> kHindiPartWords = {"अध्याय", "भाग", "खंड", "खण्ड", "कक्षा", "पाठ", "अनुच्छेद", "चरण",
                                                   "संस्करण", "अनुसूची", "सत्र", "श्रेणी", "पद", "पुस्तक", "सर्ग"};

std::vector<TokenClass> hindiRomanClasses() {
    Fst small = hindiRomanDigits(false);
    Fst full = hindiRomanDigits(true);
    Fst severalLetters = Fst::byteRange('A', 'Z').repeat(2, 12);
    Fst alone = block("cardinal", field("integer", severalLetters * small));
    Fst single = Fst::anyOf({"I", "V", "X"}) * small;
    Fst afterWord = (severalLetters * full) | single;
    Fst space = Fst::remove(" ");
    Fst ruler = hindiListedNameToken(Fst::anyOf(kHindiRulers)) + space + hindiTokenOf(hindiOrdinalBlock(afterWord, "regnal"));
    Fst part = hindiListedNameToken(Fst::anyOf(kHindiPartWords)) + space + hindiTokenOf(block("cardinal", field("integer", afterWord)));
    // Two or more letters alone (IV, XII) beat the word (1.1); after a ruler's name or a part word the pair
    // beats the name and the numeral apart (1.1 + 1.0).
    return {{"roman numeral", alone, 1.0f}, {"ruler's number", ruler, 1.95f, true}, {"numbered part", part, 1.96f, true}};
}

// ---------------------------------------------------------------- fractions and arithmetic

Fst hindiNegative() { return wordStart() + Fst::remove("-") + fixedField("negative", "true"); }

Fst hindiFractionClass() {
    Fst small = hindiNonZeroIn() + hindiDigitsIn(0, 3);
    Fst slash = Fst::remove("/") | Fst::remove("\u2044");
    Fst simple = field("numerator", small) + slash + field("denominator", small);
    Pairs glyphs = {{"½", "1/2"}, {"⅓", "1/3"}, {"⅔", "2/3"}, {"¼", "1/4"}, {"¾", "3/4"}, {"⅕", "1/5"}, {"⅖", "2/5"},
                    {"⅗", "3/5"}, {"⅘", "4/5"}, {"⅙", "1/6"}, {"⅚", "5/6"}, {"⅛", "1/8"}, {"⅜", "3/8"}, {"⅝", "5/8"},
                    {"⅞", "7/8"}};
    Fst glyph;
    for (const auto& [g, value] : glyphs) {
        size_t cut = value.find('/');
        glyph = glyph | (Fst::remove(g) + fixedField("numerator", value.substr(0, cut)) + fixedField("denominator", value.substr(cut + 1)));
    }
    Fst whole = field("integer_part", hindiNonZeroIn() + hindiDigitsIn(0, 5));
    Fst mixed = (whole + Fst::remove(" ") + simple) | (whole + Fst::remove(" ").ques() + glyph);
    return block("fraction", hindiNegative().ques() + (simple | glyph | mixed) + preserveOrder());
}

// 3/4: तीन बटा चार; 2 1/2: दो सही एक बटा दो.
Fst hindiFractionReader(const HindiNumbers& n) {
    Fst negative = readField("negative", Fst::cross("true", "ऋण ")).ques();
    Fst whole = (readField("integer_part", n.cardinal) + Fst::insert(" सही ")).ques();
    return readBlock("fraction", negative + whole + readField("numerator", n.cardinal) + Fst::insert(" बटा ") +
                                     readField("denominator", n.cardinal) + readPreserveOrder());
}

// An expression of numbers and operators: + जमा, - घटा, × गुणा, ÷ भाग, = बराबर. Without an equals sign only
// +, × and ÷ make one (5-10 is a range, 3/4 a fraction).
TokenClass hindiArithmeticClass(const HindiNumbers& n) {
    (void)n;
    Fst integer = block("cardinal", hindiNegative().ques() + field("integer", hindiDigitIn().plus()));
    Fst decimal = block("decimal", hindiNegative().ques() + field("integer_part", hindiDigitIn().plus()) + Fst::remove(".") +
                                       field("fractional_part", hindiDigitIn().plus()));
    Fst operand = hindiTokenOf(integer | decimal);
    auto op = [](const std::vector<std::string>& signs, const std::string& word) {
        return Fst::remove(" ").ques() + Fst::anyOf(signs).deleted() + Fst::remove(" ").ques() + hindiNameToken(Fst::insert(word));
    };
    Fst strong = op({"+"}, "जमा") | op({"×", "*"}, "गुणा") | op({"÷"}, "भाग");
    Fst any = strong | op({"-", "−", "–"}, "घटा") | op({"/"}, "भाग") | op({"x"}, "गुणा");
    Fst equals = op({"="}, "बराबर");
    Fst sum = operand + (strong + operand).plus();
    Fst withEquals = operand + (any + operand).star() + equals + operand + (any + operand).star();
    // One weight for any length, below the numbers and signs apart (at least 1.0 + 1.1 + 1.0).
    return {"arithmetic", sum | withEquals, 2.5f, true};
}

// ---------------------------------------------------------------- telephone numbers and PIN codes

Fst hindiTelephoneClass() {
    auto run = [](int min, int max) { return hindiDigitsIn(min, max); };
    Fst sep = Fst::cross(" ", " ") | Fst::cross("-", " ");
    Fst groups = run(2, 5) + (sep + run(2, 5)).star();
    Fst international = Fst::remove("+") + field("country_code", run(1, 3)) + (Fst::remove(" ") | Fst::remove("-")).ques() +
                        field("number_part", ((Fst::remove("(") + run(1, 4) + Fst::cross(")", " ") + Fst::remove(" ").ques() + groups) |
                                              run(6, 12) | groups)
                                                 .optimize());
    Fst zero = Fst::accept("0") | Fst::cross("०", "0");
    Fst area = zero + run(2, 4);
    Fst mobileStart = chars::mapEach("६७८९", "6789") | Fst::anyOf({"6", "7", "8", "9"});
    Fst mobile = (mobileStart + run(4, 4) + sep + run(5, 5)) |
                 ((mobileStart + run(9, 9)) * (digit().repeat(5, 5) + digit().repeat(5, 5).minus(Fst::accept("00000"))));
    Fst tollFree = (Fst::accept("1800") | Fst::accept("1860")) + sep + run(2, 4) + sep + run(3, 4);
    Fst national = (area + sep + run(6, 8)) | (area + sep + run(3, 4) + sep + run(4, 4)) |
                   (Fst::remove("(") + area + Fst::cross(")", " ") + Fst::remove(" ").ques() + run(3, 8) + (sep + run(3, 4)).ques()) |
                   (zero + mobile) | mobile | tollFree;
    return block("telephone", (international | field("number_part", national.optimize())) + preserveOrder());
}

Fst hindiTelephoneReader(const HindiNumbers& n) {
    Fst groups = n.spelled + (Fst::accept(" ") + n.spelled).star();
    Fst country = readField("country_code", Fst::insert("प्लस ") + n.spelled) + Fst::insert(" ");
    return readBlock("telephone", country.ques() + readField("number_part", groups) + readPreserveOrder());
}

// Indian PIN codes (six digits, the first 1 to 8) after the words that name them or a hyphen after a place,
// and house numbers of a letter and a number (A-45); said digit by digit, the letter by its name.
std::vector<TokenClass> hindiAddressClasses(const Pairs& letterNames) {
    Fst pinCode = hindiTokenOf(block("telephone", field("number_part", (chars::mapEach("१२३४५६७८", "12345678") | Fst::byteRange('1', '8')) +
                                                                         hindiDigitsIn(5, 5)) +
                                                      preserveOrder()));
    Fst space = Fst::remove(" ");
    Fst names = hindiListedNameToken(Fst::anyOf({"पिन", "पिनकोड", "पिन-कोड"}) | Fst::cross("PIN", "पिन") | Fst::cross("Pin", "पिन")) +
                (space + hindiNameToken(Fst::anyOf({"कोड", "नंबर"}) | Fst::cross("Code", "कोड") | Fst::cross("code", "कोड") |
                                        Fst::cross("नं.", "नंबर")))
                    .ques();
    Fst mark = (Fst::remove(" ").ques() + (Fst::remove(":") | Fst::remove("-") | Fst::remove("–"))).ques() + space.ques();
    Fst named = names + mark + pinCode;
    Fst afterPlace = (Fst::remove("-") | Fst::remove("–")) + space.ques() + pinCode;
    Fst letter = Fst::stringMap([&] {
        Pairs upper;
        for (const auto& [l, w] : letterNames) {
            if (l[0] >= 'A' && l[0] <= 'Z') upper.emplace_back(l, w);
        }
        return upper;
    }());
    Fst house = hindiNameToken(letter) + Fst::remove("-") + hindiTokenOf(block("cardinal", field("integer", hindiNonZeroIn() + hindiDigitsIn(0, 3))));
    Fst placeWords = Fst::anyOf({"सेक्टर", "ब्लॉक", "गली", "फेज़", "फ़ेज़", "फेज", "प्लॉट", "मकान", "फ़्लैट", "फ्लैट", "वार्ड", "कमरा", "सेक्टर"});
    Fst numbered = hindiListedNameToken(placeWords) + Fst::remove("-") + hindiTokenOf(block("cardinal", field("integer", hindiDigitIn().plus())));
    // Each beats its pieces apart: a name and a number (2.1), a hyphen and a number (2.1), a letter, a hyphen
    // and a number (3.2).
    return {{"PIN code after its name", named, 1.9f, true},
            {"PIN code after a place", afterPlace, 1.9f, true},
            {"house number", house, 1.9f, true},
            {"numbered place", numbered, 1.91f, true}};
}

// ---------------------------------------------------------------- e-mail and web addresses

Pairs hindiLetterNames() {
    const char* const names[] = {"ए", "बी", "सी", "डी", "ई", "एफ़", "जी", "एच", "आई", "जे", "के", "एल", "एम",
                                 "एन", "ओ", "पी", "क्यू", "आर", "एस", "टी", "यू", "वी", "डब्ल्यू", "एक्स", "वाई", "ज़ेड"};
    Pairs out;
    for (int i = 0; i < 26; ++i) {
        out.emplace_back(std::string(1, static_cast<char>('a' + i)), names[i]);
        out.emplace_back(std::string(1, static_cast<char>('A' + i)), names[i]);
    }
    return out;
}

// Parts of addresses said as words; every other run of letters and digits is spelled.
const Pairs kHindiElectronicWords = {
    {"gmail", "जीमेल"},   {"yahoo", "याहू"},     {"hotmail", "हॉटमेल"},     {"outlook", "आउटलुक"}, {"rediffmail", "रेडिफ़मेल"},
    {"google", "गूगल"},   {"facebook", "फ़ेसबुक"}, {"youtube", "यूट्यूब"},     {"twitter", "ट्विटर"}, {"wikipedia", "विकिपीडिया"},
    {"india", "इंडिया"},  {"mail", "मेल"},       {"com", "कॉम"},           {"net", "नेट"},       {"in", "इन"},
    {"info", "इन्फ़ो"},    {"news", "न्यूज़"},      {"help", "हेल्प"},         {"support", "सपोर्ट"}, {"contact", "कॉन्टैक्ट"},
    {"home", "होम"}};

Fst hindiElectronicReader(const Pairs& letterNames) {
    ElectronicAddressSpeech speech;
    speech.words = kHindiElectronicWords;
    for (const auto& [l, name] : letterNames) {
        if (l[0] >= 'a' && l[0] <= 'z') speech.letters.emplace_back(l, name);
    }
    speech.digits.assign(std::begin(kHindiWords), std::begin(kHindiWords) + 10);
    speech.signs = {{".", "डॉट"}, {"-", "डैश"}, {"_", "अंडरस्कोर"}, {"/", "स्लैश"}, {"+", "प्लस"}, {":", "कोलन"}};
    speech.at = "एट";
    speech.joiner = " ";
    return electronicAddressReader(speech);
}

// ---------------------------------------------------------------- abbreviations

Fst hindiWhitelistClass() {
    Pairs pairs = {
        {"डॉ.", "डॉक्टर"},   {"डॉ", "डॉक्टर"},       {"प्रो.", "प्रोफ़ेसर"},  {"कु.", "कुमारी"},       {"स्व.", "स्वर्गीय"},
        {"पं.", "पंडित"},    {"श्री.", "श्री"},         {"नं.", "नंबर"},       {"पृ.", "पृष्ठ"},          {"ई.पू.", "ईसा पूर्व"},
        {"उ.प्र.", "उत्तर प्रदेश"}, {"म.प्र.", "मध्य प्रदेश"}, {"हि.प्र.", "हिमाचल प्रदेश"}, {"आं.प्र.", "आंध्र प्रदेश"},
        {"वि.वि.", "विश्वविद्यालय"}, {"लि.", "लिमिटेड"}, {"प्रा.", "प्राइवेट"},   {"कं.", "कंपनी"},        {"जि.", "ज़िला"},
        {"क्र.", "क्रमांक"},   {"दि.", "दिनांक"},     {"म.नं.", "मकान नंबर"}, {"सं.रा.अ.", "संयुक्त राज्य अमेरिका"},
        {"कि.मी.", "किलोमीटर"}, {"कि.ग्रा.", "किलोग्राम"}, {"से.मी.", "सेंटीमीटर"}, {"मि.ली.", "मिलीलीटर"},
        {"Dr.", "डॉक्टर"},   {"Mr.", "मिस्टर"},      {"Mrs.", "मिसेज़"},     {"Ms.", "मिस"},          {"Prof.", "प्रोफ़ेसर"},
        {"etc.", "इत्यादि"},  {"vs.", "बनाम"},        {"vs", "बनाम"},        {"Ltd.", "लिमिटेड"},      {"Pvt.", "प्राइवेट"},
        {"No.", "नंबर"},     {"i.e.", "यानी"},        {"e.g.", "उदाहरण के लिए"}};
    // One space more than a plain word's tags (see hindiListedNameToken).
    return Fst::insert(" ") + field("name", Fst::stringMap(pairs));
}

// ---------------------------------------------------------------- dates

// Months as written: the Hindi names with their other spellings, and the English names and abbreviations;
// each said by its Hindi name.
Fst hindiMonthNames() {
    Pairs pairs;
    const std::vector<std::vector<std::string>> other = {
        {"January", "Jan"},   {"फरवरी", "February", "Feb"}, {"March", "Mar"},           {"अप्रेल", "April", "Apr"},
        {"May"},              {"June", "Jun"},             {"जुलाइ", "July", "Jul"},      {"August", "Aug"},
        {"सितम्बर", "September", "Sep", "Sept"}, {"अक्तूबर", "अक्तुबर", "October", "Oct"}, {"नवम्बर", "November", "Nov"},
        {"दिसम्बर", "December", "Dec"}};
    for (int m = 0; m < 12; ++m) {
        pairs.emplace_back(kHindiMonths[m], kHindiMonths[m]);
        for (const std::string& o : other[static_cast<size_t>(m)]) {
            pairs.emplace_back(o, kHindiMonths[m]);
            if (o[0] >= 'A' && o[0] <= 'Z' && o.size() > 1) {
                std::string upper = o;
                for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
                pairs.emplace_back(upper, kHindiMonths[m]);
                if (o.size() <= 4) pairs.emplace_back(o + ".", kHindiMonths[m]);
            }
        }
    }
    return Fst::stringMap(pairs);
}

// The days, months and years a date may hold, as the classifier copies them (Latin digits; the month by its
// name) and as the verbaliser says them.
struct HindiDateParts {
    Fst dayDigits;    // 1-31, 01-09 too
    Fst monthDigits;  // 1-12, 01-09 too, to the month's name
    Fst dayWords;     // the day's digits to words
    Fst yearDigits;   // four digits
};

HindiDateParts hindiDateParts(const HindiNumbers& n) {
    Pairs days, months;
    for (int d = 1; d <= 31; ++d) {
        days.emplace_back(std::to_string(d), hindiWords(d));
        if (d < 10) days.emplace_back(hindiPadded(d), hindiWords(d));
    }
    for (int m = 1; m <= 12; ++m) {
        months.emplace_back(std::to_string(m), kHindiMonths[m - 1]);
        if (m < 10) months.emplace_back(hindiPadded(m), kHindiMonths[m - 1]);
    }
    Fst dayWords = Fst::stringMap(days);
    return {dayWords.inputSide().optimize(), Fst::stringMap(months), dayWords, n.year.inputSide().optimize()};
}

// Dates the shared shape does not read: in Devanagari digits, written year first (1947-08-15), with English
// month names or a comma before the year, and a month with its year alone (अगस्त 1947). The day and the year
// are copied as digits, in fields without an order marker (so that only the reader below takes them), and
// the verbaliser, trying their orders, says the day, the month and the year.
Fst hindiDateClass(const HindiNumbers& n) {
    HindiDateParts p = hindiDateParts(n);
    Fst day = field("day", p.dayDigits);
    Fst year = field("year", p.yearDigits);
    Fst numeric;
    for (const char* sep : {".", "/", "-"}) {
        Fst s = Fst::remove(sep);
        numeric = numeric | (day + s + field("month", p.monthDigits) + s + year);
    }
    numeric = hindiDevanagariOnly("./-") * numeric;
    Fst iso = (hindiDigitsIn(4, 4) + Fst::accept("-") + hindiDigitsIn(2, 2) + Fst::accept("-") + hindiDigitsIn(2, 2)) *
              (year + Fst::remove("-") + field("month", p.monthDigits) + Fst::remove("-") + day);
    Fst dayIn = field("day", hindiDigitsIn(1, 2) * p.dayDigits);
    Fst yearIn = field("year", hindiDigitsIn(4, 4) * p.yearDigits);
    Fst spaces = Fst::remove(" ").plus();
    Fst comma = Fst::remove(",").ques();
    Fst month = field("month", hindiMonthNames());
    Fst dayMonth = dayIn + spaces + month + (comma + spaces + yearIn).ques();
    Fst monthDay = month + spaces + dayIn + Fst::remove(",") + spaces + yearIn;
    Fst monthYear = month + comma + spaces + yearIn;
    return block("date", numeric | iso | dayMonth | monthDay | monthYear);
}

Fst hindiDateReader(const HindiNumbers& n) {
    HindiDateParts p = hindiDateParts(n);
    Fst year = Fst::insert(" ") + readField("year", n.year);
    Fst dayMonth = readField("day", p.dayWords) + Fst::insert(" ") + readField("month") + year.ques();
    return readBlock("date", dayMonth | (readField("month") + year) | readField("year", n.year));
}

// A four-digit year before the words that make it one (1947 में, 1990 के दशक, 322 ई.पू.) is said as a year.
TokenClass hindiYearBeforeClass(const HindiNumbers& n) {
    Fst year = hindiTokenOf(block("date", field("year", hindiDigitsIn(4, 4) * n.year.inputSide().optimize())));
    Fst after = hindiNameToken(Fst::accept("में") | Fst::cross("ई.", "ईसवी") | Fst::cross("ई॰", "ईसवी") | Fst::accept("ईस्वी") |
                               Fst::accept("ईसवी") | Fst::cross("ई.पू.", "ईसा पूर्व")) |
                (hindiNameToken(Fst::accept("के")) + Fst::remove(" ") + hindiNameToken(Fst::accept("दशक")));
    // Below a number and its word apart (1.0 + 1.1) and, where a year word leads too (सन् 1947 में), below the
    // year after its lead with the word after apart (2.0 + 1.1, against 1.1 + 1.98).
    return {"year before its word", year + Fst::remove(" ") + after, 1.98f, true};
}

// Two numbers in Devanagari digits with a dash between them (२०-३०, १९९०-२०००), said with से. The frame
// counts these digits as letters, so the whole is one plain word unless a class takes it at once: this one is
// lighter than that word (1.1) and nothing else reads the text.
TokenClass hindiScriptRangeClass(const HindiNumbers& n) {
    Fst digitsIn = chars::mapEach(kHindiDevanagariDigits, "0123456789");
    Fst years = Fst::accept("1") + chars::oneOf("123456789") + digit().repeat(2, 2);
    Fst number = hindiTokenOf(block("cardinal", field("integer", digitsIn.plus() * n.cardinal.inputSide().minus(years).optimize()))) |
                 hindiTokenOf(block("date", field("year", digitsIn.repeat(4, 4) * years)));
    Fst dash = Fst::remove(" ").ques() + (Fst::remove("-") | Fst::remove("–")) + Fst::remove(" ").ques();
    return {"range in Devanagari digits", number + dash + hindiNameToken(Fst::insert("से")) + number, 1.05f, true};
}

// ---------------------------------------------------------------- times

// 5:30 पाँच बजकर तीस मिनट, 10:15:30 with its seconds, AM and PM by their letters, IST; a बजे written after the
// time is part of its reading. The classifier copies the digits; the verbaliser says them.
Fst hindiTimeClass() {
    Fst hourDigits = (digit() | (Fst::accept("0") + digit()) | (Fst::accept("1") + digit()) | (Fst::accept("2") + Fst::byteRange('0', '3'))).optimize();
    Fst sixty = (Fst::byteRange('0', '5') + digit()).minus(Fst::accept("00")).optimize();
    Fst hour = field("hours", hindiDigitsIn(1, 2) * hourDigits);
    Fst minute = field("minutes", hindiDigitsIn(2, 2) * sixty);
    Fst second = field("seconds", hindiDigitsIn(2, 2) * sixty);
    Fst zeros = (Fst::accept("00") | Fst::accept("००")).deleted();
    Fst colon = Fst::remove(":");
    Fst clock = hour + ((colon + minute + (colon + (second | zeros)).ques()) | (colon + zeros + (colon + zeros).ques()));
    Fst space = Fst::remove(" ").ques();
    Fst meridiem = space + field("suffix", (Fst::anyOf({"AM", "am", "a.m.", "A.M."}).deleted() + Fst::insert("ए एम")) |
                                               (Fst::anyOf({"PM", "pm", "p.m.", "P.M."}).deleted() + Fst::insert("पी एम")));
    Fst zone = space + field("zone", Fst::cross("IST", "आई एस टी"));
    Fst oClock = Fst::remove(" बजे");
    Fst dotted = hour + Fst::remove(".") + minute + oClock;
    Fst withClock = clock + ((meridiem.ques() + zone.ques()) | oClock);
    Fst hourWithMeridiem = hour + meridiem + zone.ques();
    return block("time", (withClock | dotted | hourWithMeridiem) + preserveOrder());
}

Fst hindiTimeReader() {
    Pairs hours, minutes;
    for (int h = 0; h <= 23; ++h) {
        hours.emplace_back(std::to_string(h), hindiWords(h));
        if (h < 10) hours.emplace_back(hindiPadded(h), hindiWords(h));
    }
    for (int m = 1; m <= 59; ++m) minutes.emplace_back(hindiPadded(m), hindiWords(m));
    Fst sixty = Fst::stringMap(minutes);
    Fst said = Fst::insert(" बजकर ") + readField("minutes", sixty + Fst::insert(" मिनट")) +
               (Fst::insert(" ") + readField("seconds", sixty + Fst::insert(" सेकंड"))).ques();
    Fst suffix = Fst::insert(" ") + readField("suffix");
    Fst zone = (Fst::insert(" ") + readField("zone")).ques();
    Fst exact = (Fst::insert(" बजे") | suffix) + zone;
    Fst clock = said + suffix.ques() + zone;
    return readBlock("time", readField("hours", Fst::stringMap(hours)) + (clock | exact) + readPreserveOrder());
}

// ---------------------------------------------------------------- money and measures

const std::vector<std::pair<std::string, std::pair<Said, Said>>> kHindiCurrencies = {
    {"₹", {{"रुपया", "रुपये"}, {"पैसा", "पैसे"}}},    {"Rs.", {{"रुपया", "रुपये"}, {"पैसा", "पैसे"}}},
    {"Rs", {{"रुपया", "रुपये"}, {"पैसा", "पैसे"}}},   {"रु.", {{"रुपया", "रुपये"}, {"पैसा", "पैसे"}}},
    {"रु", {{"रुपया", "रुपये"}, {"पैसा", "पैसे"}}},   {"INR", {{"रुपया", "रुपये"}, {"पैसा", "पैसे"}}},
    {"$", {{"डॉलर", "डॉलर"}, {"सेंट", "सेंट"}}},      {"US$", {{"अमेरिकी डॉलर", "अमेरिकी डॉलर"}, {"सेंट", "सेंट"}}},
    {"USD", {{"डॉलर", "डॉलर"}, {"सेंट", "सेंट"}}},    {"€", {{"यूरो", "यूरो"}, {"सेंट", "सेंट"}}},
    {"£", {{"पाउंड", "पाउंड"}, {"पेंस", "पेंस"}}},     {"¥", {{"येन", "येन"}, {"सेन", "सेन"}}}};

// Amounts the shared shape does not read: with a scale word (₹5 करोड़, $2.5 million), with the closing /-
// of Indian prices, and paise alone (₹0.50).
std::vector<TokenClass> hindiMoneyClasses(const HindiNumbers& n) {
    Fst space = Fst::remove(" ").ques() | Fst::remove("\u00A0");
    Pairs scales = {{"हज़ार", "हज़ार"}, {"हजार", "हज़ार"}, {"लाख", "लाख"},   {"करोड़", "करोड़"}, {"करोड", "करोड़"},
                    {"अरब", "अरब"},    {"खरब", "खरब"},   {"मिलियन", "मिलियन"}, {"बिलियन", "बिलियन"}, {"lakh", "लाख"},
                    {"lakhs", "लाख"},   {"crore", "करोड़"}, {"crores", "करोड़"}, {"cr", "करोड़"},   {"Cr", "करोड़"},
                    {"million", "मिलियन"}, {"billion", "बिलियन"}, {"mn", "मिलियन"}, {"bn", "बिलियन"}, {"k", "हज़ार"},
                    {"K", "हज़ार"}};
    Fst amount = field("integer_part", n.number) + (Fst::remove(".") + field("fractional_part", hindiDigitIn().plus())).ques();
    Fst quantity = field("quantity", Fst::stringMap(scales));
    // The currency's words are written first, so that one amount serves every sign; the verbaliser, trying
    // the orders of the fields, says the amount first.
    Fst many, priced, paise;
    Fst wholeMany = field("integer_part", n.number * n.cardinal.inputSide().minus(Fst::accept("1")));
    for (const auto& [sign, said] : kHindiCurrencies) {
        Fst named = Fst::remove(sign) + space;
        many = many | (named + fixedField("currency_maj", said.first.many));
        priced = priced | (named + ((fixedField("currency_maj", said.first.one) + field("integer_part", Fst::accept("1"))) |
                                    (fixedField("currency_maj", said.first.many) + wholeMany)));
        paise = paise | (named + Fst::remove("0.") +
                         ((fixedField("currency_min", said.second.one) + field("fractional_part", Fst::accept("01"))) |
                          (fixedField("currency_min", said.second.many) +
                           field("fractional_part", (digit() + digit()).minus(Fst::anyOf({"00", "01"}))))));
    }
    Fst scaled = many.optimize() + amount + space + quantity;
    priced = priced.optimize() + Fst::remove("/-");
    // A scale word after the amount beats the amount and the word apart (0.9 + 1.1, or 1.1 + 0.95 + 1.1 for a
    // sign, a decimal and the word); /- and paise alone beat the shared amounts (0.9).
    return {{"money with a scale", block("money", scaled), 1.8f},
            {"money with /-", block("money", priced), 0.88f},
            {"paise alone", block("money", paise.optimize()), 0.89f}};
}

Fst hindiMoneyReader(const HindiNumbers& n) {
    Fst fraction = (Fst::insert(" दशमलव ") + readField("fractional_part", n.spelled)).ques();
    Fst scaled = readField("integer_part", n.cardinal) + fraction + Fst::insert(" ") + readField("quantity") + Fst::insert(" ") +
                 readField("currency_maj");
    Pairs cents;
    for (int c = 1; c < 100; ++c) cents.emplace_back(hindiPadded(c), hindiWords(c));
    Fst paise = readField("fractional_part", Fst::stringMap(cents)) + Fst::insert(" ") + readField("currency_min");
    return readBlock("money", scaled | paise);
}

const std::vector<std::pair<std::string, Said>> kHindiUnits = {
    {"km", {"किलोमीटर", "किलोमीटर"}},   {"किमी", {"किलोमीटर", "किलोमीटर"}},   {"कि.मी.", {"किलोमीटर", "किलोमीटर"}},
    {"m", {"मीटर", "मीटर"}},             {"मी", {"मीटर", "मीटर"}},             {"मी.", {"मीटर", "मीटर"}},
    {"cm", {"सेंटीमीटर", "सेंटीमीटर"}},   {"सेमी", {"सेंटीमीटर", "सेंटीमीटर"}},   {"से.मी.", {"सेंटीमीटर", "सेंटीमीटर"}},
    {"mm", {"मिलीमीटर", "मिलीमीटर"}},     {"मिमी", {"मिलीमीटर", "मिलीमीटर"}},
    {"kg", {"किलोग्राम", "किलोग्राम"}},   {"किग्रा", {"किलोग्राम", "किलोग्राम"}}, {"कि.ग्रा.", {"किलोग्राम", "किलोग्राम"}},
    {"g", {"ग्राम", "ग्राम"}},           {"ग्रा", {"ग्राम", "ग्राम"}},           {"ग्रा.", {"ग्राम", "ग्राम"}},
    {"mg", {"मिलीग्राम", "मिलीग्राम"}},   {"मिग्रा", {"मिलीग्राम", "मिलीग्राम"}},
    {"l", {"लीटर", "लीटर"}},             {"L", {"लीटर", "लीटर"}},
    {"ml", {"मिलीलीटर", "मिलीलीटर"}},     {"mL", {"मिलीलीटर", "मिलीलीटर"}},     {"मिली", {"मिलीलीटर", "मिलीलीटर"}},
    {"मि.ली.", {"मिलीलीटर", "मिलीलीटर"}}, {"t", {"टन", "टन"}},
    {"%", {"प्रतिशत", "प्रतिशत"}},        {"°C", {"डिग्री सेल्सियस", "डिग्री सेल्सियस"}}, {"℃", {"डिग्री सेल्सियस", "डिग्री सेल्सियस"}},
    {"°F", {"डिग्री फ़ारेनहाइट", "डिग्री फ़ारेनहाइट"}}, {"°", {"डिग्री", "डिग्री"}},
    {"km/h", {"किलोमीटर प्रति घंटा", "किलोमीटर प्रति घंटा"}}, {"kmph", {"किलोमीटर प्रति घंटा", "किलोमीटर प्रति घंटा"}},
    {"किमी/घंटा", {"किलोमीटर प्रति घंटा", "किलोमीटर प्रति घंटा"}}, {"m/s", {"मीटर प्रति सेकंड", "मीटर प्रति सेकंड"}},
    {"m²", {"वर्ग मीटर", "वर्ग मीटर"}},   {"sq m", {"वर्ग मीटर", "वर्ग मीटर"}},   {"km²", {"वर्ग किलोमीटर", "वर्ग किलोमीटर"}},
    {"sq km", {"वर्ग किलोमीटर", "वर्ग किलोमीटर"}}, {"sq ft", {"वर्ग फ़ुट", "वर्ग फ़ुट"}}, {"cm²", {"वर्ग सेंटीमीटर", "वर्ग सेंटीमीटर"}},
    {"m³", {"घन मीटर", "घन मीटर"}},     {"ft", {"फ़ुट", "फ़ुट"}},             {"inch", {"इंच", "इंच"}},
    {"KB", {"किलोबाइट", "किलोबाइट"}},     {"MB", {"मेगाबाइट", "मेगाबाइट"}},     {"GB", {"गीगाबाइट", "गीगाबाइट"}},
    {"TB", {"टेराबाइट", "टेराबाइट"}},     {"Hz", {"हर्ट्ज़", "हर्ट्ज़"}},         {"kHz", {"किलोहर्ट्ज़", "किलोहर्ट्ज़"}},
    {"MHz", {"मेगाहर्ट्ज़", "मेगाहर्ट्ज़"}},   {"GHz", {"गीगाहर्ट्ज़", "गीगाहर्ट्ज़"}},   {"W", {"वाट", "वाट"}},
    {"kW", {"किलोवाट", "किलोवाट"}},       {"MW", {"मेगावाट", "मेगावाट"}},       {"kWh", {"किलोवाट घंटा", "किलोवाट घंटा"}},
    {"V", {"वोल्ट", "वोल्ट"}},           {"kV", {"किलोवोल्ट", "किलोवोल्ट"}},   {"mAh", {"मिलीएम्पियर घंटा", "मिलीएम्पियर घंटा"}},
    {"hr", {"घंटा", "घंटे"}},            {"hrs", {"घंटा", "घंटे"}},            {"min", {"मिनट", "मिनट"}},
    {"mins", {"मिनट", "मिनट"}},          {"sec", {"सेकंड", "सेकंड"}},          {"ms", {"मिलीसेकंड", "मिलीसेकंड"}},
    {"in", {"इंच", "इंच"}},              {"mi", {"मील", "मील"}},              {"mph", {"मील प्रति घंटा", "मील प्रति घंटा"}},
    {"kbps", {"किलोबिट प्रति सेकंड", "किलोबिट प्रति सेकंड"}}, {"Mbps", {"मेगाबिट प्रति सेकंड", "मेगाबिट प्रति सेकंड"}},
    {"Gbps", {"गीगाबिट प्रति सेकंड", "गीगाबिट प्रति सेकंड"}}, {"dB", {"डेसिबल", "डेसिबल"}}, {"ha", {"हेक्टेयर", "हेक्टेयर"}}};

// Measures in either script's digits, whole or decimal, before the units above.
Fst hindiMeasureClass(const HindiNumbers& n) {
    Pairs ones, manys;
    for (const auto& [key, said] : kHindiUnits) {
        ones.emplace_back(key, said.one);
        manys.emplace_back(key, said.many);
    }
    Fst space = Fst::remove(" ").ques();
    Fst negative = hindiNegative().ques();
    Fst one = block("cardinal", negative + field("integer", Fst::accept("1") | Fst::cross("१", "1"))) + space +
              field("units", Fst::stringMap(ones));
    Fst many = block("cardinal", negative + field("integer", n.number * n.cardinal.inputSide().minus(Fst::accept("1")))) + space +
               field("units", Fst::stringMap(manys));
    Fst decimal = block("decimal", negative + field("integer_part", n.number) + Fst::remove(".") + field("fractional_part", hindiDigitIn().plus())) +
                  space + field("units", Fst::stringMap(manys));
    return block("measure", one | many | decimal);
}

// Decimals in either script's digits (३.१४), and a decimal without its whole part (.5).
Fst hindiDecimalClass(const HindiNumbers& n) {
    Fst fraction = field("fractional_part", hindiDigitIn().plus());
    return block("decimal", hindiNegative().ques() + ((field("integer_part", n.number) + Fst::remove(".") + fraction) |
                                                      (wordStart() + Fst::remove(".") + fraction)));
}

Fst hindiDecimalReader(const HindiNumbers& n) {
    return readBlock("decimal", readField("negative", Fst::cross("true", "ऋण ")).ques() + Fst::insert("दशमलव ") +
                                    readField("fractional_part", n.spelled));
}

}  // namespace

LanguageGrammars buildHindi() {
    EuropeanLanguage l;
    NumberSpec s = hindiSpec();
    Fst ascii = (number(s, "") | number(s, ",") | Fst::cross("0", "शून्य")).optimize();
    // Devanagari digits are read as the Latin ones.
    Fst devanagari = (chars::mapEach(kHindiDevanagariDigits, "0123456789") | Fst::accept(",")).plus();
    l.cardinal = (ascii | (devanagari * ascii)).optimize();
    l.cardinalBeforeNoun = l.cardinal;
    l.oneBeforeNoun = "एक";
    l.thousandsSeparator = ",";
    l.digitWords = {"शून्य", "एक", "दो", "तीन", "चार", "पाँच", "छह", "सात", "आठ", "नौ"};
    l.minus = "ऋण";
    l.decimalWord = "दशमलव";
    l.decimalMark = ".";
    l.months.assign(std::begin(kHindiMonths), std::end(kHindiMonths));
    l.dayWords = [](int d) { return hindiWords(d); };
    // Years from 1100 to 1999 in hundreds: उन्नीस सौ चौरासी.
    Pairs centuries, rests;
    for (int c = 11; c <= 19; ++c) centuries.emplace_back(std::to_string(c), hindiWords(c) + " सौ");
    for (int r = 1; r <= 99; ++r) rests.emplace_back((r < 10 ? "0" : "") + std::to_string(r), " " + hindiWords(r));
    Fst hundreds = Fst::stringMap(centuries) + (Fst::stringMap(rests) | Fst::remove("00"));
    l.year = (hundreds | ((digit().repeat(4, 4).minus(Fst::accept("1") + digit().repeat(3, 3))) * l.cardinal) |
              ((Fst::accept("10") + digit().repeat(2, 2)) * l.cardinal))
                 .optimize();
    l.yearLeads = {"सन्", "सन", "वर्ष", "साल"};
    l.hourWords = [](int h) { return hindiWords(h); };
    l.minuteJoin = " बजकर ";
    l.afterMinutes = " मिनट";
    l.exactHour = "बजे";
    l.currencies = kHindiCurrencies;
    l.units = kHindiUnits;
    // Devanagari digits count as letters where tokens meet: a seam is then never tried between two
    // characters of a Devanagari word (all begin with the same byte), at the price that a Devanagari number
    // glued to a Devanagari word is read as part of the word.
    l.scriptDigits = kHindiDevanagariDigits;
    // The danda is not a seam of its own: a mark glued to a word stays part of that word's token, which
    // keeps the classifier from opening a token at every character of a Devanagari word (they all begin
    // with the danda's first byte).
    // A danda closes up to the word before it.
    Fst dandaSpace = Fst::cross(" ।", "।") | Fst::cross(" ॥", "॥");
    l.post = (anyByte() | dandaSpace.weighted(-1)).star().optimize();

    HindiNumbers n;
    n.cardinal = ascii;
    n.number = ((hindiDigitIn() | Fst::accept(",")).plus() * ascii.inputSide()).optimize();
    n.spelled = spellDigits(l.digitWords, " ");
    n.year = l.year;
    Pairs letters = hindiLetterNames();
    // Each below the shared class it takes the place of (decimal 0.95, measure 0.92, date 0.9, time 0.91).
    l.extraClasses = {{"decimal", hindiDecimalClass(n), 0.94f},
                      {"measure", hindiMeasureClass(n), 0.915f},
                      {"date", hindiDateClass(n), 0.89f},
                      {"time", hindiTimeClass(), 0.905f},
                      {"ordinal", hindiOrdinalClass(), 0.95f},
                      {"fraction", hindiFractionClass(), 0.95f},
                      {"telephone", hindiTelephoneClass(), 0.9f},
                      {"electronic", electronicAddressClass(), 1.0f},
                      {"abbreviation", hindiWhitelistClass(), 1.0f},
                      hindiArithmeticClass(n),
                      hindiYearBeforeClass(n),
                      hindiScriptRangeClass(n)};
    // 10-20 and 1990-2000 are said with से between the numbers; years of 1100 to 1999 in hundreds.
    l.extraClasses.push_back(europeanRangeClass(l, "से", Fst::accept("1") + chars::oneOf("123456789") + digit().repeat(2, 2)));
    for (TokenClass& c : hindiRomanClasses()) l.extraClasses.push_back(std::move(c));
    for (TokenClass& c : hindiMoneyClasses(n)) l.extraClasses.push_back(std::move(c));
    for (TokenClass& c : hindiAddressClasses(letters)) l.extraClasses.push_back(std::move(c));
    l.extraReaders = {hindiDecimalReader(n), hindiDateReader(n), hindiTimeReader(), hindiOrdinalReader(n), hindiFractionReader(n),
                      hindiTelephoneReader(n), hindiElectronicReader(letters), hindiMoneyReader(n)};
    return buildEuropean(l);
}

}  // namespace tp::grammar
