// Hindi: numbers in Devanagari or Latin digits with the Indian grouping (हज़ार, लाख, करोड़), decimals, rupees
// and paise, dates and clock times; ordinals with the ending they are written with (5वीं: पाँचवीं), Roman
// numerals, fractions with बटा, arithmetic, telephone numbers and PIN codes digit by digit, e-mail and web
// addresses with the Latin letters by their Hindi names, abbreviations and units in full. The
// post-processing grammar closes up the space before a danda.
#include <algorithm>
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
// Latin digits of one or two, the zero before a single digit dropped (05: 5).
Fst hindiWithoutZero() { return (Fst::remove("0").ques() + nonZeroDigit() + digit().ques()).optimize(); }
// A number of two digits led by a zero in either script, written without it (०५, 05: 5).
Fst hindiZeroLedIn() { return (Fst::remove("0") | Fst::remove("०")) + hindiNonZeroIn(); }
// Two numbers of one or two digits (0 to 99, those from one to nine also led by a zero) with a dash between them,
// as written in either script, the dash with a space on either side or not, where `keep(first, second, zeroLed)`
// holds; `zeroLed` tells whether either is written with a leading zero.
template <typename Keep>
Fst hindiSmallPairTexts(Keep keep, bool enDash = true) {
    std::vector<std::string> pairs;
    for (int a = 0; a <= 99; ++a) {
        for (int b = 0; b <= 99; ++b) {
            for (int za = 0; za <= (a > 0 && a < 10 ? 1 : 0); ++za) {
                for (int zb = 0; zb <= (b > 0 && b < 10 ? 1 : 0); ++zb) {
                    if (keep(a, b, za || zb)) pairs.push_back((za ? "0" : "") + std::to_string(a) + "-" + (zb ? "0" : "") + std::to_string(b));
                }
            }
        }
    }
    Fst digitIn = digit() | chars::mapEach(kHindiDevanagariDigits, "0123456789");
    Fst dash = Fst::remove(" ").ques() + (enDash ? Fst::accept("-") | Fst::cross("–", "-") : Fst::accept("-")) + Fst::remove(" ").ques();
    return ((digitIn.repeat(1, 2) + dash + digitIn.repeat(1, 2)) * Fst::anyOf(pairs)).inputSide().optimize();
}
// The texts in which a number led by a zero ends a range (anything may follow): two small numbers rising (05-06,
// ०९-१०) or the year after one whose last two digits are led by a zero (2005-06, the years of a season or an
// account). A year before another number led by a zero is a year and its month (2020-01); two small numbers
// falling or equal are no range (०९-०३ with a zero is a day and its month, 3-1 a score).
Fst hindiZeroLedRangeTexts(bool fiscalOnly) {
    const std::string latin = "0123456789";
    auto digitOf = [&](int k) { return Fst::accept(latin.substr(static_cast<size_t>(k), 1)) | Fst::accept(std::string(kHindiDevanagariDigits).substr(static_cast<size_t>(3 * k), 3)); };
    Fst d = digit() | chars::oneOf(kHindiDevanagariDigits);
    Fst zero = digitOf(0);
    Fst dash = Fst::accept(" ").ques() + (Fst::accept("-") | Fst::accept("–")) + Fst::accept(" ").ques();
    Fst fiscal;
    for (int y = 0; y < 9; ++y) fiscal = fiscal | (d + d + zero + digitOf(y) + dash + zero + digitOf(y + 1));
    Fst rest = (chars::anyChar() | Fst::label(kWordStart)).star();
    if (fiscalOnly) return (fiscal + rest).optimize();
    Fst rising = hindiSmallPairTexts([](int a, int b, bool) { return a > 0 && a < b; });
    return ((rising | fiscal) + rest).optimize();
}
// Texts that begin with two small numbers falling or equal (3-1, 10-10, ०९-०३) and go on with no further digit,
// point or comma: a score or a date, never a range.
Fst hindiFallingPairTexts() {
    Fst going = chars::anyChar().minus(digit() | chars::oneOf(kHindiDevanagariDigits) | chars::oneOf(".,")) | Fst::label(kWordStart);
    Fst rest = (going + (chars::anyChar() | Fst::label(kWordStart)).star()).ques();
    return (hindiSmallPairTexts([](int a, int b, bool) { return a >= b; }) + rest).optimize();
}
// Any text but those (see hindiFallingPairTexts): what a range may read.
Fst hindiNotFallingPairTexts() { return (chars::anyChar() | Fst::label(kWordStart)).star().minus(hindiFallingPairTexts()).optimize(); }
// Text with a Devanagari digit in it (the frame's word-start marks pass): the frame counts these digits as
// letters, so a text of them and a currency sign or a hyphen is one plain word (1.1) unless a class reads all of
// it, and the classes restricted so read what the same classes read in Latin digits, lighter than that word.
Fst hindiWithScriptDigit() {
    Fst any = (chars::anyChar() | Fst::label(kWordStart)).star();
    return any + chars::oneOf(kHindiDevanagariDigits) + any;
}
Fst hindiTokenOf(const Fst& inner) { return Fst::insert("tokens { ") + inner + Fst::insert("} "); }
Fst hindiNameToken(const Fst& word) { return hindiTokenOf(field("name", word)); }
// The same for a word from a list that a class begins with. Its tags are written with one space more than a
// plain word's, which the tagged-text reader takes alike: the class then parts from the plain word token at
// the word's first byte, instead of running beside it, arc for arc, through the whole list.
Fst hindiListedNameToken(const Fst& word) { return Fst::insert("tokens {  ") + field("name", word) + Fst::insert("} "); }

// The words a Hindi grammar reads its numbers with, built once in `buildHindi`.
struct HindiNumbers {
    Fst cardinal;  // plain Latin digits (and 0) to words
    Fst number;    // a number as written, in either script, grouped or not, to its plain Latin digits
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

// 1st, 2nd, 21ST, 5th, १st: the digits of an ordinal with an English ending, copied as Latin digits.
Fst hindiEnglishOrdinalDigits() {
    Fst ending = Fst::anyOf({"st", "nd", "rd", "th", "ST", "ND", "RD", "TH"}).deleted();
    return hindiNonZeroIn() + hindiDigitsIn(0, 9) + ending;
}

// The regular ending of one form as written after the number, removed. It may stand apart after a space or a
// hyphen (5 वीं, 5-वीं), when it is written with its nasal (वे alone is also a word).
Fst hindiRegularEnding(int form) {
    Fst apart = Fst::remove(" ") | Fst::remove("-");
    Fst written, nasal;
    for (const std::string& e : kHindiRegularWritten[static_cast<size_t>(form)]) {
        written = written | Fst::remove(e);
        if (e != "वा" && e != "वी" && e != "वे") nasal = nasal | Fst::remove(e);
    }
    return written | (apart + nasal);
}

Fst hindiOrdinalClass() {
    // As many digits as the number words go to, without a leading zero (007th is no ordinal).
    Fst number = hindiNonZeroIn() + hindiDigitsIn(0, 9);
    Fst out;
    for (int form = 0; form < 3; ++form) {
        out = out | hindiOrdinalBlock(number + hindiRegularEnding(form), kHindiFormNames[form]);
        for (const HindiIrregular& i : kHindiIrregular) {
            Fst digitOf = Fst::accept(std::to_string(i.n)) | Fst::cross(std::string(kHindiDevanagariDigits).substr(static_cast<size_t>(3 * i.n), 3), std::to_string(i.n));
            out = out | hindiOrdinalBlock(digitOf + Fst::remove("-").ques() + Fst::remove(i.endings[static_cast<size_t>(form)]), kHindiFormNames[form]);
        }
    }
    // English endings give the masculine form; before a feminine noun the class below gives the feminine.
    return out | hindiOrdinalBlock(hindiEnglishOrdinalDigits(), kHindiFormNames[kHindiMasculine]);
}

// Feminine nouns that an ordinal written with an English ending agrees with (21st सदी: इक्कीसवीं सदी).
const std::vector<std::string> kHindiFeminineNouns = {
    "सदी", "शताब्दी", "मंज़िल", "मंजिल", "कक्षा", "क्लास", "वर्षगांठ", "वर्षगाँठ", "सालगिरह", "बार", "पंक्ति", "किस्त", "क़िस्त",
    "जयंती", "पुण्यतिथि", "पीढ़ी", "तारीख़", "तारीख", "रैंक", "पारी", "सीट", "लाइन", "योजना", "पुस्तक", "किताब", "लोकसभा",
    "बटालियन", "टीम", "रैली", "मीटिंग", "बैठक", "परीक्षा", "पोजीशन", "वाहिनी", "श्रेणी", "डिवीजन", "डिवीज़न",
    "अनुसूची", "सूची", "तिमाही", "छमाही", "लहर", "खुराक", "ख़ुराक", "डोज़", "डोज", "फ़िल्म", "फिल्म", "कहानी", "कविता",
    "रिपोर्ट", "विधानसभा", "राज्यसभा", "सभा", "बरसी", "सीरीज़", "सीरीज", "जीत", "हार", "कोशिश", "सरकार", "रात",
    "नौकरी", "पार्टी", "कंपनी", "पंचवर्षीय"};

Fst hindiRomanDigits(bool full);

TokenClass hindiOrdinalBeforeFeminineClass() {
    // XIIth कक्षा too: a Roman numeral with an English ending.
    Fst roman = (Fst::byteRange('A', 'Z').repeat(1, 12) * hindiRomanDigits(true)) + Fst::anyOf({"st", "nd", "rd", "th"}).deleted();
    Fst ordinal = hindiTokenOf(hindiOrdinalBlock(hindiEnglishOrdinalDigits() | roman, kHindiFormNames[kHindiFeminine]));
    // Below the masculine ordinal and the noun apart (0.95 + 1.1).
    return {"ordinal before a feminine noun", ordinal + Fst::remove(" ") + hindiNameToken(Fst::anyOf(kHindiFeminineNouns)), 2.0f, true};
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
    "अलेक्ज़ेंडर", "फ़्रांसिस", "मेरी", "विक्टर", "इमैनुएल", "फ्रेडरिक", "फ़्रेडरिक", "कार्ल", "गुस्ताव", "रामसेस", "टॉलेमी",
    "Elizabeth", "Charles", "George", "Henry", "Louis", "James", "Edward", "William", "Richard", "John", "Paul", "Benedict",
    "Pius", "Leo", "Gregory", "Philip", "Nicholas", "Peter", "Catherine", "Napoleon", "Alexander", "Francis", "Mary",
    "Victor", "Emmanuel", "Frederick", "Carl", "Gustav", "Ramesses", "Ptolemy"};
const std::vector<std::string> kHindiPartWords = {
    "अध्याय", "भाग", "खंड", "खण्ड", "कक्षा", "पाठ", "अनुच्छेद", "चरण", "संस्करण", "अनुसूची", "सत्र", "श्रेणी", "पद", "पुस्तक", "सर्ग",
    "युद्ध", "वॉल्यूम", "फेज़", "फ़ेज़", "फेज", "किस्त", "Class", "Chapter", "Part", "Section", "Volume", "Book", "Phase", "Schedule",
    "Article", "Grade", "Standard", "Act", "Unit", "एपिसोड", "सीज़न", "सीजन", "पार्ट", "सीरीज़", "सीरीज", "शीर्षक", "परिशिष्ट", "प्रपत्र",
    "फॉर्म", "फ़ॉर्म", "स्तर", "लेवल", "टियर", "स्टेज", "ग्रेड", "टाइप", "Episode", "Season", "Title", "Annexure", "Appendix",
    "Form", "Level", "Tier", "Stage", "Type", "Vol.", "vol."};

std::vector<TokenClass> hindiRomanClasses() {
    Fst small = hindiRomanDigits(false);
    Fst full = hindiRomanDigits(true);
    Fst severalLetters = Fst::byteRange('A', 'Z').repeat(2, 12);
    // Numerals of four letters or more that use L, C, D or M (MCMXLVII, MMXXIV) are seldom anything else.
    Fst longLetters = Fst::byteRange('A', 'Z').repeat(4, 12) * (anyByte().star() + chars::oneOf("LCDM") + anyByte().star());
    // The numeral characters Ⅰ to Ⅻ.
    Pairs characters;
    const char* const numerals[] = {"Ⅰ", "Ⅱ", "Ⅲ", "Ⅳ", "Ⅴ", "Ⅵ", "Ⅶ", "Ⅷ", "Ⅸ", "Ⅹ", "Ⅺ", "Ⅻ"};
    for (int i = 1; i <= 12; ++i) characters.emplace_back(numerals[i - 1], std::to_string(i));
    // XLV, LXX: three letters of I, V, X and L with an L (LIV is as often a club's or a league's name).
    Fst threeWithL = (chars::oneOf("IVXL").repeat(3, 3) * (anyByte().star() + Fst::accept("L") + anyByte().star())).minus(Fst::accept("LIV"));
    Fst alone = block("cardinal", field("integer", (severalLetters * small) | (longLetters * full) | (threeWithL * full) | Fst::stringMap(characters)));
    Fst single = Fst::anyOf({"I", "V", "X"}) * small;
    Fst afterWord = (severalLetters * full) | single | Fst::stringMap(characters);
    Fst space = Fst::remove(" ");
    Fst ruler = hindiListedNameToken(Fst::anyOf(kHindiRulers)) + space + hindiTokenOf(hindiOrdinalBlock(afterWord, "regnal"));
    Fst partWord = hindiListedNameToken(Fst::anyOf(kHindiPartWords));
    Fst numbered = hindiTokenOf(block("cardinal", field("integer", afterWord)));
    Fst part = partWord + space + numbered;
    // भाग-II: with a hyphen the word and the numeral are one plain word to the frame (1.1).
    Fst partHyphen = partWord + (Fst::remove("-") | Fst::remove("–")) + numbered;
    // अग्नि-V, पृथ्वी-II, Agni-V: a name and its numeral joined by a hyphen (a missile, a mission, a model), one
    // plain word to the frame (1.1) for Devanagari and three tokens for Latin (1.1 + 1.1 + 1.1); a ruler's name
    // so joined (फ़िलिप-II) takes the ruler's ordinal, a little lighter.
    Fst devanagari = (Fst::accept("\xE0") + ((Fst::accept("\xA4") + Fst::byteRange(0x80, 0xBF)) | (Fst::accept("\xA5") + Fst::byteRange(0x80, 0xA3)) |
                                             (Fst::accept("\xA5") + Fst::byteRange(0xB0, 0xBF))));
    Fst name = devanagari.plus() | (Fst::byteRange('A', 'Z') + Fst::byteRange('a', 'z').plus());
    Fst hyphen = Fst::remove("-") | Fst::remove("–");
    Fst nameHyphen = wordStart() + hindiNameToken(name) + hyphen + numbered;
    Fst rulerOrdinal = hindiTokenOf(hindiOrdinalBlock(afterWord, "regnal"));
    Fst rulerHyphen = wordStart() + hindiListedNameToken(Fst::anyOf(kHindiRulers)) + hyphen + rulerOrdinal;
    // जीन-पॉल II: a ruler's name after a first name and a hyphen.
    Fst firsts = Fst::anyOf({"जीन", "जॉन", "ज्याँ", "जां", "मैरी", "ऐन", "Jean", "John", "Marie", "Anne"});
    Fst hyphenRuler = hindiListedNameToken(firsts + Fst::accept("-") + Fst::anyOf(kHindiRulers)) + space + rulerOrdinal;
    // (i), (iv), ii): small letters in brackets number the items of a list.
    Fst lower = chars::mapEach("ivx", "IVX").repeat(1, 6) * small;
    Fst item = hindiTokenOf(block("cardinal", field("integer", lower)));
    Fst listed = (hindiNameToken(Fst::accept("(")) + item + hindiNameToken(Fst::accept(")"))) | (wordStart() + item + hindiNameToken(Fst::accept(")")));
    // XIX सदी: a century, the feminine ordinal (उन्नीसवीं सदी).
    Fst century = hindiTokenOf(hindiOrdinalBlock(afterWord, kHindiFormNames[kHindiFeminine])) + space +
                  hindiNameToken(Fst::anyOf({"सदी", "शताब्दी", "सदियों", "शताब्दियों"}));
    // Two or more letters alone (IV, XII) beat the word (1.1); after a ruler's name or a part word the pair
    // beats the name and the numeral apart (1.1 + 1.0); a numeral in brackets beats the brackets and the word
    // apart (1.1 + 1.1 + 1.1, or 1.1 + 1.1 without the opening one); a century beats the numeral and the word
    // apart (1.0 + 1.1).
    // XIth, IInd, XII वीं: a Roman numeral with an ordinal's ending, English (masculine, as after digits) or
    // Hindi (the form it writes).
    Fst anyNumeral = Fst::byteRange('A', 'Z').repeat(1, 12) * full;
    Fst ordinal = hindiOrdinalBlock(anyNumeral + Fst::anyOf({"st", "nd", "rd", "th"}).deleted(), kHindiFormNames[kHindiMasculine]);
    for (int form = 0; form < 3; ++form) ordinal = ordinal | hindiOrdinalBlock(anyNumeral + hindiRegularEnding(form), kHindiFormNames[form]);
    return {{"roman numeral", alone, 1.0f},
            {"roman ordinal", ordinal.optimize(), 0.95f},
            {"ruler's number", ruler, 1.95f, true},
            {"numbered part", part, 1.96f, true},
            {"numbered part with a hyphen", partHyphen, 1.05f, true},
            {"name and numeral with a hyphen", nameHyphen.optimize(), 1.06f, true},
            {"ruler's number with a hyphen", rulerHyphen.optimize(), 1.05f, true},
            {"ruler's number after a hyphenated name", hyphenRuler.optimize(), 1.95f, true},
            {"numbered item", listed, 2.0f, true},
            {"century", century, 1.97f, true}};
}

// ---------------------------------------------------------------- fractions and arithmetic

Fst hindiNegative() { return wordStart() + (Fst::remove("-") | Fst::remove("−")) + fixedField("negative", "true"); }
// A minus or a plus before a number (+2.5: धन दो दशमलव पाँच).
Fst hindiSign() { return hindiNegative() | (wordStart() + Fst::remove("+") + fixedField("positive", "true")); }
Fst hindiSignReader() {
    return (readField("negative", Fst::cross("true", "ऋण ")) | readField("positive", Fst::cross("true", "धन "))).ques();
}

// The inside of a fraction block: 3/4, 0/5, 1 / 2, 3/4th, ¹⁄₂, ½, 2 1/2, 2½, -1/2.
Fst hindiFractionBody() {
    Fst small = hindiNonZeroIn() + hindiDigitsIn(0, 3);
    Fst slash = Fst::remove("/") | Fst::remove("\u2044") | Fst::remove(" / ");
    // An English ending after the denominator (3/4th, 2/3rd) is not said.
    Fst ending = Fst::anyOf({"st", "nd", "rd", "th"}).deleted().ques();
    // 12345/6, 5/0: a numerator of any size to nine digits and a denominator of zero are said with बटा too.
    Fst zero = Fst::accept("0") | Fst::cross("०", "0");
    Fst simple = field("numerator", (hindiNonZeroIn() + hindiDigitsIn(0, 8)) | zero) + slash + field("denominator", small | zero) + ending;
    Fst proper = field("numerator", small | zero) + slash + field("denominator", small) + ending;
    Pairs glyphs = {{"½", "1/2"}, {"⅓", "1/3"}, {"⅔", "2/3"}, {"¼", "1/4"}, {"¾", "3/4"}, {"⅕", "1/5"}, {"⅖", "2/5"},
                    {"⅗", "3/5"}, {"⅘", "4/5"}, {"⅙", "1/6"}, {"⅚", "5/6"}, {"⅛", "1/8"}, {"⅜", "3/8"}, {"⅝", "5/8"},
                    {"⅞", "7/8"}, {"⅐", "1/7"}, {"⅑", "1/9"}, {"⅒", "1/10"}, {"↉", "0/3"}};
    Fst glyph;
    for (const auto& [g, value] : glyphs) {
        size_t cut = value.find('/');
        glyph = glyph | (Fst::remove(g) + fixedField("numerator", value.substr(0, cut)) + fixedField("denominator", value.substr(cut + 1)));
    }
    // ¹⁄₂, ³/₄: superscript digits over subscript ones.
    Fst raised = chars::mapEach("⁰¹²³⁴⁵⁶⁷⁸⁹", "0123456789").repeat(1, 3);
    Fst lowered = chars::mapEach("₀₁₂₃₄₅₆₇₈₉", "0123456789").repeat(1, 3);
    glyph = glyph | (field("numerator", raised) + slash + field("denominator", lowered));
    Fst whole = field("integer_part", hindiNonZeroIn() + hindiDigitsIn(0, 5));
    // 2-1/2: the whole number joined by a hyphen, as measures of pipes and screws are written.
    Fst mixed = (whole + (Fst::remove(" ") | Fst::remove("-")) + proper) | (whole + Fst::remove(" ").ques() + glyph);
    return hindiSign().ques() + (simple | glyph | mixed) + preserveOrder();
}

Fst hindiFractionClass() { return block("fraction", hindiFractionBody()); }

// 3/4: तीन बटा चार; 2 1/2: दो सही एक बटा दो.
Fst hindiFractionReader(const HindiNumbers& n) {
    Fst whole = (readField("integer_part", n.cardinal) + Fst::insert(" सही ")).ques();
    return readBlock("fraction", hindiSignReader() + whole + readField("numerator", n.cardinal) + Fst::insert(" बटा ") +
                                     readField("denominator", n.cardinal) + readPreserveOrder());
}

// Latin letters said by their names through the reader of addresses, which knows them: a token that copies
// the letters, each apart, costs the classifier far less than one that writes their names.
Fst hindiSpelledLetters(const Fst& letters) {
    Fst spaced = letters.inputSide() * (anyByte() + (Fst::insert(" ") + anyByte()).star());
    return hindiTokenOf(block("electronic", field("domain", spaced.optimize()) + preserveOrder()));
}

// An expression of numbers, variables and operators: + जमा, - घटा, × गुणा, ÷ भाग, ± धन ऋण, = बराबर, ≈ लगभग
// बराबर; powers (5² पाँच का वर्ग, 2^10 दो की घात दस) and roots (√16 सोलह का वर्गमूल) after their number; a
// comparison said after both sides as Hindi says it (5 > 3: पाँच तीन से बड़ा है). Variables are said by their
// letters' names (x एक्स), π as पाई; a proper fraction is a fraction (1/2 एक बटा दो), other slashes divide.
// Without a relation only +, ×, ÷ and ± make one (5-10 is a range, 3/4 a fraction).
std::vector<TokenClass> hindiArithmeticClasses() {
    Fst integer = block("cardinal", hindiNegative().ques() + field("integer", hindiDigitIn().plus()));
    Fst decimal = block("decimal", hindiNegative().ques() + field("integer_part", hindiDigitIn().plus()) + Fst::remove(".") +
                                       field("fractional_part", hindiDigitIn().plus()));
    Fst number = hindiTokenOf(integer | decimal);
    Fst plainNumber = hindiTokenOf(block("cardinal", field("integer", hindiDigitIn().plus())));
    Fst fraction = hindiTokenOf(properFractions(12) * (block("fraction", field("numerator", digits()) + Fst::remove("/") +
                                                                              field("denominator", digits()) + preserveOrder())));
    // x₁: a variable with its subscript number.
    // Its digits said one by one with its letter, as an address's are: subscripts seldom pass nine.
    Fst subscripted = asciiLetter() + (Fst::insert(" ") + chars::mapEach("₀₁₂₃₄₅₆₇₈₉", "0123456789")).repeat(0, 2);
    Fst variable = hindiTokenOf(block("electronic", field("domain", subscripted) + preserveOrder())) | hindiNameToken(Fst::cross("π", "पाई"));
    // 2ab, 4ac: a number before the letters it multiplies, each letter said.
    // mx, mc²: two small letters side by side multiply too.
    Fst product = (plainNumber + hindiSpelledLetters(asciiLetter().repeat(1, 3))) | hindiSpelledLetters(lowerLetter().repeat(2, 2));
    auto word = [](const std::string& w) { return hindiNameToken(Fst::insert(w)); };
    // 50%: a share in an expression, said with प्रतिशत as everywhere.
    Fst percent = number + Fst::remove("%") + word("प्रतिशत");
    Fst gap = Fst::remove(" ").ques();
    // 5², x³, 2^10: the power after its base.
    // 10⁸, 10⁻⁶, 2¹⁰: other raised numbers are powers said with की घात, a raised minus with ऋण.
    Fst raisedDigits = chars::mapEach("⁰¹²³⁴⁵⁶⁷⁸⁹", "0123456789").plus() * (Fst::accept("0") | (nonZeroDigit() + digit().repeat(0, 2)));
    Fst raised = (Fst::remove("⁻") + fixedField("negative", "true") + field("integer", raisedDigits)) |
                 (chars::anyChar().plus().minus(Fst::anyOf({"²", "³"})) * field("integer", raisedDigits));
    Fst power = (Fst::remove("²") + word("का वर्ग")) | (Fst::remove("³") + word("का घन")) |
                (Fst::remove("^") + word("की घात") + plainNumber) | (word("की घात") + hindiTokenOf(block("cardinal", raised)));
    // √16: the root after its number.
    Fst root = Fst::remove("√") + (number | variable) + word("का वर्गमूल");
    Fst term = ((number | variable | product | fraction | root) + power.ques()).optimize();
    auto op = [&](const std::vector<std::string>& signs, const std::string& w) {
        return gap + Fst::anyOf(signs).deleted() + gap + word(w);
    };
    Fst strong = (op({"+"}, "जमा") | op({"×", "*"}, "गुणा") | op({"÷"}, "भाग") | op({"±"}, "धन ऋण") |
                  (Fst::remove(" x ") + word("गुणा"))).optimize();
    Fst minus = op({"-", "−", "–"}, "घटा");
    // A slash divides only where the numbers around it make no proper fraction: it costs a little more.
    Fst any = (strong | minus | op({"/"}, "भाग").weighted(0.01f) | op({"x"}, "गुणा")).optimize();
    // (x + 1)², 2 × (3 + 4): a bracketed sum, one level deep, is a term; a power after it is said after it.
    Fst inner = term + (any + term).plus();
    // A bracketed sum with a power loses its brackets, which speech does not say and which would close up to
    // the power's words as they did to its sign: (a + b)², ए जमा बी का वर्ग.
    Fst bracketed = (hindiNameToken(Fst::accept("(")) + inner + hindiNameToken(Fst::accept(")"))) |
                    (Fst::remove("(") + inner + Fst::remove(")") + power);
    Fst share = (percent | term | bracketed).optimize();
    Fst equals = (op({"=", "=="}, "बराबर") | op({"≈"}, "लगभग बराबर")).optimize();
    Fst side = (share + (any + share).star()).optimize();
    // A sum is made by a strong operator, or by any operator between spaces when a letter or a power shows
    // that it is algebra (b² - 4ac, x - 5); 5-10 and 5 - 10 stay ranges.
    Fst algebraic = ((variable | product) + power.ques()) | ((number | fraction) + power);
    Fst spaced = Fst::accept(" ") + Fst::anyOf({"-", "−", "–", "/"}) + Fst::accept(" ");
    Fst weak = spaced * (minus | op({"/"}, "भाग"));
    Fst mixed = ((strong | weak) + share).star();
    Fst sum = (share + (strong + share).plus()) |
              (share + mixed + (strong | weak) + algebraic + mixed) | (algebraic + (strong | weak) + share + mixed);
    // 3 + 4 = ?: the unknown right side as written.
    Fst equation = side + (equals + (side | hindiNameToken(Fst::accept("?")))).plus();
    Pairs comparisons = {{">", "से बड़ा"},  {"<", "से छोटा"},  {"≥", "से बड़ा या बराबर"}, {">=", "से बड़ा या बराबर"}, {"≤", "से छोटा या बराबर"},
                         {"<=", "से छोटा या बराबर"}, {"≠", "के बराबर नहीं"}, {"!=", "के बराबर नहीं"}};
    Fst comparison, open;
    // The sides of a comparison are numbers, shares and variables with at most one operator between them.
    Fst simple = (number | percent | variable | product).optimize();
    Fst compared = (simple + (any + simple).ques()).optimize();
    // A है written after the comparison is the one it is said with (अगर x > 5 है तो).
    Fst written = Fst::remove(" है").ques();
    for (const auto& [sign, said] : comparisons) {
        comparison = comparison | (Fst::remove(sign) + gap + compared + word(said + " है") + written);
        open = open | (Fst::remove(sign) + gap + compared + word(said));
    }
    comparison = compared + gap + comparison.optimize();
    // ≥ 18, > 50%: a bound without its left side, said after the bound and without है.
    open = wordStart() + open.optimize();
    // A sign alone: ×, ÷, ±, √ and the others by their words.
    // = between words or amounts (क्षेत्रफल = l × b, 1 USD = 83 INR) and ~ before an amount (~500: लगभग) too.
    Pairs signs = {{"×", "गुणा"},   {"÷", "भाग"},     {"±", "धन ऋण"}, {"√", "वर्गमूल"}, {"∞", "अनंत"}, {"=", "बराबर"}, {"~", "लगभग"},
                   {"≠", "बराबर नहीं"}, {"≈", "लगभग बराबर"}, {"≤", "छोटा या बराबर"}, {"≥", "बड़ा या बराबर"}, {"π", "पाई"}};
    Fst standalone = (number + power) | root | (Fst::remove("±") + word("धन ऋण") + number) |
                     (Fst::remove("(") + inner + Fst::remove(")") + power);
    // One weight for any length, below the numbers and signs apart (at least 1.0 + 1.1 + 1.0); a power, a root
    // or ± before a number below the number and the sign apart (1.0 + 1.1).
    return {{"arithmetic", (sum | equation | comparison).optimize(), 2.5f, true},
            {"power or root", standalone, 1.9f, true},
            {"bound", open, 1.9f, true},
            {"mathematical sign", field("name", Fst::stringMap(signs)), 1.0f}};
}

// ---------------------------------------------------------------- chemical formulas

// The subscript digits of a formula or a variable (CO₂, x₁), as a number: सी ओ दो, एक्स एक.
Fst hindiSubscriptNumber() {
    Fst lowered = chars::mapEach("₀₁₂₃₄₅₆₇₈₉", "0123456789");
    return hindiTokenOf(block("cardinal", field("integer", lowered.repeat(1, 3) * (Fst::accept("0") | (nonZeroDigit() + digit().repeat(0, 2))))));
}

// CO₂, C₆H₁₂O₆, Fe2O3, KMnO4, PM₂.₅: chemical formulas, each element by its letters' names and each count as a
// number after it.
std::vector<TokenClass> hindiFormulaClasses(const HindiNumbers& n) {
    const std::vector<std::string> elements = {
        "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si", "P",  "S",  "Cl", "Ar", "K",  "Ca", "Sc",
        "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga", "Ge", "As", "Se", "Br", "Kr", "Rb", "Sr", "Y",  "Zr", "Nb", "Mo",
        "Tc", "Ru", "Rh", "Pd", "Ag", "Cd", "In", "Sn", "Sb", "Te", "I",  "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu",
        "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf", "Ta", "W",  "Re", "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po",
        "At", "Rn", "Fr", "Ra", "Ac", "Th", "Pa", "U",  "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm", "Md", "No", "Lr"};
    Fst element = hindiSpelledLetters(Fst::anyOf(elements));
    Fst lowered = hindiSubscriptNumber();
    Fst any = (chars::anyChar() | Fst::label(kWordStart)).star();
    // With subscripts, or without a count, the formula is one plain word to the frame (1.1): lighter than that.
    // x₂ alone: a variable with its subscript.
    // Ca(OH)₂: a group in brackets with its count, the brackets not said.
    Fst group = Fst::remove("(") + (element + lowered.ques()).plus() + Fst::remove(")") + lowered;
    Fst withSubscripts = ((any + chars::oneOf("₀₁₂₃₄₅₆₇₈₉") + any) * (wordStart() + ((element + lowered.ques()) | group).plus())) |
                         (wordStart() + hindiSpelledLetters(lowerLetter()) + lowered);
    // PM₂.₅, PM2.5: particles by their size, a decimal.
    Fst decimal = hindiTokenOf(block("decimal", field("integer_part", chars::mapEach("₀₁₂₃₄₅₆₇₈₉", "0123456789") | digit()) + Fst::remove(".") +
                                                    field("fractional_part", chars::mapEach("₀₁₂₃₄₅₆₇₈₉", "0123456789") | digit())));
    Fst particles = wordStart() + hindiSpelledLetters(Fst::accept("PM")) + decimal;
    // Fe2O3, KMnO4: in Latin digits, where an element of two letters shows it is a formula (H2SO4 reads as a
    // code already); below the letters and the numbers apart.
    Fst count = hindiTokenOf(block("cardinal", field("integer", (nonZeroDigit() + digit().ques()) * n.cardinal.inputSide())));
    Fst pair = hindiSpelledLetters(Fst::anyOf(elements) * (upperLetter() + lowerLetter()));
    Fst part = element + count.ques();
    Fst latin = wordStart() + part.star() + ((pair + count + part.star()) | (pair + count.ques() + part.star() + element + count + part.star()) |
                                             (element + count + part.star() + pair + count.ques() + part.star()));
    // NaCl, NaOH, HCl: the commonest formulas without a count, which the letters alone do not tell from a name.
    Fst plainFormulas = Fst::anyOf({"NaCl", "NaOH", "KCl", "KOH", "HCl", "AgCl", "CaO", "MgO", "ZnO", "CuO", "FeS", "NaF", "KBr", "NaBr",
                                    "HBr", "HF", "NaClO", "KI", "AgBr", "CaC", "ZnS", "PbS"}) *
                        (element + element.plus());
    return {{"formula with subscripts", (withSubscripts | particles | (wordStart() + plainFormulas)).optimize(), 1.04f, true},
            {"formula", latin.optimize(), 1.9f, true}};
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

// Indian PIN codes (six digits, the first 1 to 8, also written 110 001) after the words that name them or a
// hyphen after a place, said digit by digit; house and block numbers of letters and a number (A-45, B/12,
// 12B, 2BHK, सी-45, D-12/3), the Latin letters by their names and the hyphen not said; a letter after a
// word that numbers a place (टावर B).
std::vector<TokenClass> hindiAddressClasses() {
    Fst pinFirst = chars::mapEach("१२३४५६७८", "12345678") | Fst::byteRange('1', '8');
    Fst pinDigits = (pinFirst + hindiDigitsIn(5, 5)) | (pinFirst + hindiDigitsIn(2, 2) + Fst::remove(" ") + hindiDigitsIn(3, 3));
    Fst pinCode = hindiTokenOf(block("telephone", field("number_part", pinDigits) + preserveOrder()));
    Fst space = Fst::remove(" ");
    Fst pinWord = Fst::anyOf({"पिन", "पिनकोड", "पिन-कोड"}) | Fst::stringMap({{"PIN", "पिन"}, {"Pin", "पिन"}, {"pin", "पिन"},
                                                                            {"Pincode", "पिनकोड"}, {"PINCODE", "पिनकोड"},
                                                                            {"pincode", "पिनकोड"}, {"PinCode", "पिनकोड"}});
    Fst names = hindiListedNameToken(pinWord) +
                (space + hindiNameToken(Fst::anyOf({"कोड", "नंबर"}) | Fst::stringMap({{"Code", "कोड"}, {"code", "कोड"}, {"CODE", "कोड"},
                                                                                     {"नं.", "नंबर"}, {"No.", "नंबर"}})))
                    .ques();
    Fst mark = (Fst::remove(" ").ques() + (Fst::remove(":") | Fst::remove("-") | Fst::remove("–"))).ques() + space.ques();
    Fst named = names + mark + pinCode;
    Fst afterPlace = (Fst::remove("-") | Fst::remove("–")) + space.ques() + pinCode;
    Fst capitals = hindiSpelledLetters(upperLetter().repeat(1, 3));
    Fst number = hindiTokenOf(block("cardinal", field("integer", hindiNonZeroIn() + hindiDigitsIn(0, 3))));
    // D-12/3: the number after a slash with बटा, as a house number is read.
    Fst slashed = Fst::remove("/") + hindiNameToken(Fst::insert("बटा")) + hindiTokenOf(block("cardinal", field("integer", hindiDigitsIn(1, 3))));
    Fst hyphen = Fst::remove("-") | Fst::remove("–");
    // B2-304, S4-32, A1-A2: a flat or a seat of letters, a number and another after a dash, said as one code (the
    // dash was read as a range).
    Fst second = hyphen + capitals.ques() + number + capitals.ques();
    // A-12-B: the letter after the number may follow a hyphen too.
    Fst lettersFirst = (capitals + (hyphen | Fst::remove("/")).ques() + number + slashed.ques() + (hyphen.ques() + capitals).ques()) |
                       (capitals + number + second);
    Fst numberFirst = number + hyphen.ques() + capitals;
    // The names of the Latin letters as Hindi writes them, before a hyphen and a number (सी-45).
    Fst hindiLetter = Fst::anyOf({"ए", "बी", "सी", "डी", "ई", "एफ", "एफ़", "जी", "एच", "आई", "जे", "के", "एल", "एम", "एन", "ओ", "पी",
                                  "क्यू", "आर", "एस", "टी", "यू", "वी", "डब्ल्यू", "एक्स", "वाई", "ज़ेड", "जेड"});
    Fst namedLetter = hindiListedNameToken(hindiLetter) + hyphen + number + slashed.ques();
    Fst placeWords = Fst::anyOf({"सेक्टर", "ब्लॉक", "गली", "फेज़", "फ़ेज़", "फेज", "प्लॉट", "मकान", "फ़्लैट", "फ्लैट", "वार्ड", "कमरा",
                                 "टावर", "टॉवर", "विंग", "पॉकेट", "गेट", "हॉल", "कोठी", "बिल्डिंग", "प्लेटफ़ॉर्म", "प्लेटफार्म"});
    Fst numbered = hindiListedNameToken(placeWords) + hyphen + hindiTokenOf(block("cardinal", field("integer", hindiDigitIn().plus()))) +
                   capitals.ques();
    Fst lettered = hindiListedNameToken(placeWords) + space + capitals;
    // With a hyphen the word and the letter are one plain word to the frame (1.1).
    Fst letteredHyphen = hindiListedNameToken(placeWords) + hyphen + capitals;
    // Each beats its pieces apart: a name and a number (2.1), a hyphen and a number (2.1), letters and a number
    // written together (2.1) or with a hyphen (3.2), a word, a hyphen and a number (3.2), a word and a letter
    // (2.2).
    return {{"PIN code after its name", named, 1.9f, true},
            {"PIN code after a place", afterPlace, 1.9f, true},
            {"house number", lettersFirst, 1.9f, true},
            {"number and letters", numberFirst, 1.9f, true},
            {"house number after a letter's name", namedLetter, 1.92f, true},
            {"numbered place", numbered, 1.91f, true},
            {"lettered place", lettered, 1.93f, true},
            {"lettered place with a hyphen", letteredHyphen, 1.05f, true}};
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
    {"gmail", "जीमेल"},     {"yahoo", "याहू"},       {"hotmail", "हॉटमेल"},     {"outlook", "आउटलुक"},   {"rediffmail", "रेडिफ़मेल"},
    {"google", "गूगल"},     {"facebook", "फ़ेसबुक"},   {"youtube", "यूट्यूब"},     {"twitter", "ट्विटर"},   {"wikipedia", "विकिपीडिया"},
    {"india", "इंडिया"},    {"mail", "मेल"},         {"com", "कॉम"},           {"net", "नेट"},         {"in", "इन"},
    {"info", "इन्फ़ो"},      {"news", "न्यूज़"},        {"help", "हेल्प"},         {"support", "सपोर्ट"},   {"contact", "कॉन्टैक्ट"},
    {"home", "होम"},        {"amazon", "अमेज़न"},    {"flipkart", "फ़्लिपकार्ट"},
    {"paytm", "पेटीएम"},    {"watch", "वॉच"},        {"hindi", "हिंदी"},        {"files", "फ़ाइल्स"},     {"file", "फ़ाइल"},
    {"page", "पेज"},        {"login", "लॉगिन"},       {"admin", "एडमिन"},     {"blog", "ब्लॉग"},
    {"shop", "शॉप"},        {"web", "वेब"},          {"email", "ईमेल"},        {"search", "सर्च"},     {"bank", "बैंक"},
    {"online", "ऑनलाइन"},   {"store", "स्टोर"},       {"office", "ऑफ़िस"},       {"service", "सर्विस"},   {"services", "सर्विसेज़"},
    {"jobs", "जॉब्स"},      {"career", "करियर"},      {"careers", "करियर्स"},   {"live", "लाइव"},       {"app", "ऐप"},
    {"apps", "ऐप्स"},       {"docs", "डॉक्स"},        {"drive", "ड्राइव"},       {"maps", "मैप्स"},      {"play", "प्ले"},
    {"cloud", "क्लाउड"},    {"microsoft", "माइक्रोसॉफ़्ट"}, {"apple", "ऐपल"},      {"linkedin", "लिंक्डइन"}, {"instagram", "इंस्टाग्राम"},
    {"whatsapp", "व्हाट्सऐप"}, {"github", "गिटहब"},     {"times", "टाइम्स"},      {"government", "गवर्नमेंट"}, {"education", "एजुकेशन"},
    {"sales", "सेल्स"},     {"team", "टीम"},          {"download", "डाउनलोड"}, {"index", "इंडेक्स"},
    {"about", "अबाउट"},     {"report", "रिपोर्ट"},     {"photo", "फ़ोटो"},        {"images", "इमेजेज़"},   {"video", "वीडियो"},
    {"music", "म्यूज़िक"},   {"school", "स्कूल"},       {"college", "कॉलेज"},      {"university", "यूनिवर्सिटी"}, {"hospital", "हॉस्पिटल"},
    {"delhi", "दिल्ली"},    {"mumbai", "मुंबई"},       {"bharat", "भारत"},       {"sarkar", "सरकार"},
    // The folders and files of paths.
    {"users", "यूज़र्स"},     {"documents", "डॉक्यूमेंट्स"}, {"desktop", "डेस्कटॉप"}, {"downloads", "डाउनलोड्स"},
    {"main", "मेन"},        {"config", "कॉन्फ़िग"},     {"settings", "सेटिंग्स"},   {"notes", "नोट्स"},     {"projects", "प्रोजेक्ट्स"},
    {"program", "प्रोग्राम"}, {"system", "सिस्टम"},      {"backup", "बैकअप"}};

Fst hindiElectronicReader(const Pairs& letterNames) {
    ElectronicAddressSpeech speech;
    speech.words = kHindiElectronicWords;
    for (const auto& [l, name] : letterNames) {
        if (l[0] >= 'a' && l[0] <= 'z') speech.letters.emplace_back(l, name);
    }
    speech.digits.assign(std::begin(kHindiWords), std::begin(kHindiWords) + 10);
    speech.signs = {{".", "डॉट"}, {"-", "डैश"},    {"_", "अंडरस्कोर"}, {"/", "स्लैश"}, {"+", "प्लस"}, {":", "कोलन"},
                    {"?", "क्वेश्चन मार्क"}, {"=", "इक्वल्स"}, {"&", "एंड"},      {"#", "हैश"},   {"%", "परसेंट"},
                    {"\\", "बैकस्लैश"}, {"~", "टिल्ड"}, {"@", "एट"}};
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
        {"No.", "नंबर"},     {"i.e.", "यानी"},        {"e.g.", "उदाहरण के लिए"}, {"H.No.", "हाउस नंबर"}, {"H. No.", "हाउस नंबर"},
        {"H.No", "हाउस नंबर"}, {"h.no.", "हाउस नंबर"},
        // Serial numbers of a list and the languages of code.
        {"क्र.सं.", "क्रम संख्या"}, {"क्र. सं.", "क्रम संख्या"}, {"C++", "सी प्लस प्लस"}, {"C#", "सी शार्प"}};
    // One space more than a plain word's tags (see hindiListedNameToken).
    return Fst::insert(" ") + field("name", Fst::stringMap(pairs));
}

// Round-the-clock service and even chances, written as numbers with a slash: below the fraction (0.95).
Fst hindiSlashedPhraseClass() {
    return field("name", Fst::stringMap({{"24/7", "चौबीस सात"}, {"24x7", "चौबीस सात"}, {"50/50", "पचास-पचास"}, {"50-50", "पचास-पचास"}}));
}

// ---------------------------------------------------------------- dates

// Months as written: the Hindi names with their other spellings, and the English names and abbreviations;
// each said by its Hindi name.
Fst hindiMonthNames() {
    Pairs pairs;
    const std::vector<std::vector<std::string>> other = {
        {"January", "Jan", "जन."},   {"फरवरी", "February", "Feb", "फ़र.", "फर."}, {"March", "Mar"},
        {"अप्रेल", "April", "Apr", "अप्रै."}, {"May"},    {"June", "Jun"},   {"जुलाइ", "July", "Jul", "जुला."},
        {"August", "Aug", "अग."},    {"सितम्बर", "September", "Sep", "Sept", "सित."}, {"अक्तूबर", "अक्तुबर", "October", "Oct", "अक्टू."},
        {"नवम्बर", "November", "Nov", "नव."}, {"दिसम्बर", "December", "Dec", "दिस."}};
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

// Dates the shared shape does not read: in Devanagari digits, with a year of two digits (15/08/47), written
// year first (1947-08-15, 2024/01/05), month first when the day cannot be a month (12/31/2023), with English
// month names (5-Jan-2024, Jan 5), a day with an English ending (5th January) or a comma before the year, and
// a month with its year alone (अगस्त 1947). The day and the year are copied as digits, in fields without an
// order marker (so that only the reader below takes them), and the verbaliser, trying their orders, says the
// day, the month and the year.
Fst hindiDateClass(const HindiNumbers& n) {
    HindiDateParts p = hindiDateParts(n);
    Fst day = field("day", p.dayDigits);
    Fst year = field("year", p.yearDigits | digit().repeat(2, 2));
    Fst lateDay = field("day", p.dayDigits.minus((Fst::accept("0").ques() + digit()) | (Fst::accept("1") + chars::oneOf("012"))));
    Fst numeric;
    for (const char* sep : {".", "/", "-"}) {
        Fst s = Fst::remove(sep);
        Fst month = field("month", p.monthDigits);
        numeric = numeric | (day + s + month + s + year) | (month + s + lateDay + s + year) |
                  (field("year", p.yearDigits) + s + month + s + day);
    }
    numeric = (hindiDigitsIn(1, 4) + (chars::oneOf("./-") + hindiDigitsIn(1, 4)).repeat(2, 2)) * numeric;
    // 08/2024, 8-2024: a month and its year; 15/08: a day and a month, either with its zero, or 25/12 with a day
    // that cannot be a month (1/2, 15/8 and 7/10 stay fractions and 250/8 a score).
    Fst monthIn = field("month", hindiDigitsIn(1, 2) * p.monthDigits);
    Fst zero = Fst::accept("0") | Fst::cross("०", "0");
    Fst lateDayMonth = field("day", hindiDigitsIn(2, 2) * p.dayDigits.minus(Fst::accept("0").ques() + digit()).minus(Fst::accept("1") + chars::oneOf("012"))) +
                       Fst::remove("/") + field("month", ((Fst::accept("1") | Fst::cross("१", "1")) + hindiDigitIn()) * p.monthDigits);
    Fst slashOrHyphen = Fst::remove("/") | Fst::remove("-");
    Fst partial = (monthIn + slashOrHyphen + field("year", hindiDigitsIn(4, 4) * p.yearDigits)) |
                  (field("day", hindiDigitsIn(1, 2) * p.dayDigits) + Fst::remove("/") + field("month", (zero + hindiDigitIn()) * p.monthDigits)) |
                  lateDayMonth |
                  (field("day", (zero + hindiNonZeroIn()) * p.dayDigits) + Fst::remove("/") + field("month", ((Fst::accept("1") | Fst::cross("१", "1")) + hindiDigitIn()) * p.monthDigits)) |
                  // 05.06, ०५.०६: a day led by its zero and a month of two digits with a point (no decimal is so written).
                  (field("day", (zero + hindiNonZeroIn()) * p.dayDigits) + Fst::remove(".") + field("month", hindiDigitsIn(2, 2) * p.monthDigits)) |
                  // ०९-०३, 15-08: a day and its month with a hyphen, either led by a zero and the day not below the month
                  // (05-06 rising is a range of days).
                  ((hindiSmallPairTexts([](int a, int b, bool zeroLed) { return zeroLed && a >= b && a <= 31 && b <= 12; }, false) *
                    (hindiDigitsIn(1, 2) + Fst::accept("-") + hindiDigitsIn(1, 2))) *
                   (field("day", p.dayDigits) + Fst::remove("-") + field("month", p.monthDigits))) |
                  // 2020-01: a year and its month led by a zero, but for the next year's two digits (2005-06 is a range).
                  (((chars::anyChar()).star().minus(hindiZeroLedRangeTexts(true))) *
                   (field("year", hindiDigitsIn(4, 4) * p.yearDigits) + Fst::remove("-") + field("month", (zero + hindiNonZeroIn()) * p.monthDigits)));
    Fst dayIn = field("day", (hindiDigitsIn(1, 2) * p.dayDigits) + Fst::anyOf({"st", "nd", "rd", "th"}).deleted().ques());
    // '47: a year of two digits after an apostrophe.
    Fst yearIn = field("year", (hindiDigitsIn(4, 4) * p.yearDigits) | ((Fst::remove("'") | Fst::remove("’")) + hindiDigitsIn(2, 2)));
    Fst spaces = Fst::remove(" ").plus();
    Fst comma = Fst::remove(",").ques();
    Fst month = field("month", hindiMonthNames());
    Fst dayMonth = dayIn + spaces + month + (comma + spaces + yearIn).ques();
    Fst monthDay = month + spaces + dayIn + (Fst::remove(",") + spaces + yearIn).ques();
    Fst monthYear = month + comma + spaces + yearIn;
    // 5-Jan-2024, 05-Jan-24.
    Fst hyphenated = dayIn + Fst::remove("-") + month + Fst::remove("-") + field("year", (hindiDigitsIn(4, 4) * p.yearDigits) | hindiDigitsIn(2, 2));
    return block("date", numeric | partial | dayMonth | monthDay | monthYear | hyphenated);
}

Fst hindiDateReader(const HindiNumbers& n) {
    HindiDateParts p = hindiDateParts(n);
    // A year of two digits is said as a number (47: सैंतालीस; 05: शून्य पाँच).
    Fst shortYear = ((nonZeroDigit() + digit()) * n.cardinal) | (Fst::accept("0") + digit()) * n.spelled;
    Fst years = n.year | shortYear;
    Fst year = Fst::insert(" ") + readField("year", years);
    Fst dayMonth = readField("day", p.dayWords) + Fst::insert(" ") + readField("month") + year.ques();
    return readBlock("date", dayMonth | (readField("month") + year) | readField("year", n.year));
}

// 5-10 जनवरी: days from one to the other of a month (पाँच से दस जनवरी); जनवरी-मार्च 2024: months from one to the
// other; 1990s: a decade (उन्नीस सौ नब्बे का दशक).
std::vector<TokenClass> hindiDateRangeClasses(const HindiNumbers& n) {
    HindiDateParts p = hindiDateParts(n);
    Fst dash = Fst::remove(" ").ques() + (Fst::remove("-") | Fst::remove("–")) + Fst::remove(" ").ques();
    Fst se = hindiNameToken(Fst::insert("से"));
    // 05-06 जनवरी: the first day said without its zero (it read शून्य पाँच).
    Fst firstDay = hindiTokenOf(block("cardinal", field("integer", hindiDigitsIn(1, 2) * p.dayDigits * hindiWithoutZero())));
    Fst month = field("month", hindiMonthNames());
    Fst secondDay = hindiTokenOf(block("date", field("day", hindiDigitsIn(1, 2) * p.dayDigits) + Fst::remove(" ").plus() + month +
                                                   (Fst::remove(",").ques() + Fst::remove(" ").plus() + field("year", hindiDigitsIn(4, 4) * p.yearDigits)).ques()));
    Fst firstMonth = hindiNameToken(hindiMonthNames());
    Fst secondMonth = hindiNameToken(hindiMonthNames()) |
                      hindiTokenOf(block("date", month + Fst::remove(" ").plus() + field("year", hindiDigitsIn(4, 4) * p.yearDigits)));
    Fst tens = hindiDigitIn() + (Fst::accept("0") | Fst::cross("०", "0"));
    // 1900s is as often a century as a decade: whole hundreds are left.
    Fst decadeNumber = hindiTokenOf(block("date", field("year", (hindiDigitsIn(2, 2) + tens) * (digit() + digit() + nonZeroDigit() + Fst::accept("0")) * p.yearDigits))) |
                       hindiTokenOf(block("cardinal", field("integer", tens * (nonZeroDigit() + Fst::accept("0")))));
    // '90s: the apostrophe of a decade's two digits is not said.
    Fst decade = (Fst::remove("'") | Fst::remove("’")).ques() + decadeNumber + (Fst::remove("s") | Fst::remove("'s")) + hindiNameToken(Fst::insert("का दशक"));
    // Below a day, a dash and a date apart (1.0 + 1.1 + 0.89); the months with a hyphen are one plain word to
    // the frame (1.1), and with a year after it two tokens (1.1 + 1.0); a decade below its year and the s apart
    // (1.0 + 1.1) and below the number of seconds it also reads (0.915).
    return {{"range of days", firstDay + dash + se + secondDay, 2.5f, true},
            {"range of months", firstMonth + (Fst::remove("-") | Fst::remove("–")) + se + secondMonth, 1.05f, true},
            {"decade", decade, 0.9f, true}};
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
    // 09 बजे, ०९ बजे: an hour with its zero before बजे (it was said digit by digit, or left in Devanagari digits).
    return block("time", (withClock | dotted | hourWithMeridiem | (hour + oClock)) + preserveOrder());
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

// The currencies by their signs and codes, each with the words of its major and minor unit.
std::vector<std::pair<std::string, std::pair<Said, Said>>> hindiCurrencies() {
    struct Currency {
        std::vector<std::string> signs;
        Said major, minor;
    };
    const Said cent = {"सेंट", "सेंट"};
    const Said paisa = {"पैसा", "पैसे"};
    const Currency all[] = {
        {{"₹", "Rs.", "Rs", "रु.", "रु", "INR"}, {"रुपया", "रुपये"}, paisa},
        {{"$", "USD"}, {"डॉलर", "डॉलर"}, cent},
        {{"US$"}, {"अमेरिकी डॉलर", "अमेरिकी डॉलर"}, cent},
        {{"€", "EUR"}, {"यूरो", "यूरो"}, cent},
        {{"£", "GBP"}, {"पाउंड", "पाउंड"}, {"पेंस", "पेंस"}},
        {{"¥", "JPY"}, {"येन", "येन"}, {"सेन", "सेन"}},
        {{"C$", "CAD"}, {"कनाडाई डॉलर", "कनाडाई डॉलर"}, cent},
        {{"A$", "AUD"}, {"ऑस्ट्रेलियाई डॉलर", "ऑस्ट्रेलियाई डॉलर"}, cent},
        {{"HK$", "HKD"}, {"हांगकांग डॉलर", "हांगकांग डॉलर"}, cent},
        {{"S$", "SGD"}, {"सिंगापुर डॉलर", "सिंगापुर डॉलर"}, cent},
        {{"NZ$", "NZD"}, {"न्यूज़ीलैंड डॉलर", "न्यूज़ीलैंड डॉलर"}, cent},
        {{"AED"}, {"दिरहम", "दिरहम"}, {"फ़िल्स", "फ़िल्स"}},
        {{"SAR"}, {"सऊदी रियाल", "सऊदी रियाल"}, {"हलाला", "हलाला"}},
        {{"QAR"}, {"क़तरी रियाल", "क़तरी रियाल"}, {"दिरहम", "दिरहम"}},
        {{"OMR"}, {"ओमानी रियाल", "ओमानी रियाल"}, {"बैसा", "बैसा"}},
        {{"KWD"}, {"कुवैती दीनार", "कुवैती दीनार"}, {"फ़िल्स", "फ़िल्स"}},
        {{"BHD"}, {"बहरीनी दीनार", "बहरीनी दीनार"}, {"फ़िल्स", "फ़िल्स"}},
        {{"₩", "KRW"}, {"वॉन", "वॉन"}, {"जिओन", "जिओन"}},
        {{"₽", "RUB"}, {"रूबल", "रूबल"}, {"कोपेक", "कोपेक"}},
        {{"฿", "THB"}, {"बाट", "बाट"}, {"सतांग", "सतांग"}},
        {{"৳", "BDT"}, {"टका", "टका"}, paisa},
        {{"PKR"}, {"पाकिस्तानी रुपया", "पाकिस्तानी रुपये"}, paisa},
        {{"NPR"}, {"नेपाली रुपया", "नेपाली रुपये"}, paisa},
        {{"LKR"}, {"श्रीलंकाई रुपया", "श्रीलंकाई रुपये"}, cent},
        {{"CHF"}, {"स्विस फ़्रैंक", "स्विस फ़्रैंक"}, {"सेंटीम", "सेंटीम"}},
        {{"CNY", "RMB"}, {"युआन", "युआन"}, {"फेन", "फेन"}},
        {{"₺"}, {"लीरा", "लीरा"}, {"कुरुश", "कुरुश"}},
        {{"ZAR"}, {"रैंड", "रैंड"}, cent},
        {{"MYR"}, {"मलेशियाई रिंगित", "मलेशियाई रिंगित"}, {"सेन", "सेन"}},
    };
    std::vector<std::pair<std::string, std::pair<Said, Said>>> out;
    for (const Currency& c : all) {
        for (const std::string& sign : c.signs) out.push_back({sign, {c.major, c.minor}});
    }
    return out;
}

const std::vector<std::pair<std::string, std::pair<Said, Said>>> kHindiCurrencies = hindiCurrencies();

// The words of scale after a number, as written and as said: the Indian ones and those of English text.
const Pairs kHindiScales = {{"हज़ार", "हज़ार"}, {"हजार", "हज़ार"}, {"लाख", "लाख"},   {"करोड़", "करोड़"}, {"करोड", "करोड़"},
                            {"अरब", "अरब"},    {"खरब", "खरब"},   {"मिलियन", "मिलियन"}, {"बिलियन", "बिलियन"}, {"lakh", "लाख"},
                            {"lakhs", "लाख"},   {"Lakh", "लाख"},  {"crore", "करोड़"}, {"crores", "करोड़"}, {"Crore", "करोड़"},
                            {"cr", "करोड़"},   {"Cr", "करोड़"},   {"million", "मिलियन"}, {"billion", "बिलियन"}, {"trillion", "ट्रिलियन"},
                            {"Million", "मिलियन"}, {"Billion", "बिलियन"}, {"mn", "मिलियन"}, {"bn", "बिलियन"}, {"k", "हज़ार"},
                            {"K", "हज़ार"},     {"M", "मिलियन"},  {"B", "बिलियन"}, {"ट्रिलियन", "ट्रिलियन"}, {"Trillion", "ट्रिलियन"},
                            {"lac", "लाख"},     {"lacs", "लाख"},   {"Lac", "लाख"},   {"Lacs", "लाख"},   {"Lakhs", "लाख"}, {"Crores", "करोड़"}};

// Lakhs and thousands of crores, as written and as said.
Fst hindiScaleOfCrores() {
    return Fst::stringMap({{"लाख करोड़", "लाख करोड़"}, {"हज़ार करोड़", "हज़ार करोड़"}, {"हजार करोड़", "हज़ार करोड़"}, {"हज़ार करोड", "हज़ार करोड़"},
                           {"हजार करोड", "हज़ार करोड़"}, {"लाख करोड", "लाख करोड़"}});
}

// A scale word and, after it, so many of a smaller one (₹5 लाख 50 हज़ार): the scales as said, the number copied.
Fst hindiScaleQuantity() {
    Fst smaller = Fst::remove(" ") + Fst::insert(" ") + hindiNonZeroIn() + hindiDigitIn().ques() + Fst::remove(" ") + Fst::insert(" ") +
                  Fst::stringMap({{"हज़ार", "हज़ार"}, {"हजार", "हज़ार"}, {"लाख", "लाख"}});
    // ₹12 लाख करोड़, ₹10 हज़ार करोड़: lakhs and thousands of crores.
    return (Fst::stringMap(kHindiScales) + smaller.ques()) | hindiScaleOfCrores();
}

// The quantity read back: the scale words as they are, a number between them said.
Fst hindiScaleQuantityReader(const HindiNumbers& n) {
    Fst word = Fst::stringMap(kHindiScales).outputSide().optimize();
    return (word + (Fst::accept(" ") + ((nonZeroDigit() + digit().ques()) * n.cardinal) + Fst::accept(" ") + word).ques()) |
           hindiScaleOfCrores().outputSide();
}

Fst hindiPerUnit();

// An amount owed or lost (-₹500, −$20.50, ₹-1,200): ऋण before the amount. The minus stands before the sign
// or between the sign and the digits; either way it is said first.
TokenClass hindiNegativeMoneyClass(const HindiNumbers& n) {
    Fst minus = Fst::remove("-") | Fst::remove("\u2212");
    Fst space = Fst::remove(" ").ques() | Fst::remove("\u00A0");
    // One in either script (₹१/-).
    Fst wholeOne = field("integer_part", Fst::accept("1") | Fst::cross("१", "1"));
    Fst wholeMany = field("integer_part", n.number * n.cardinal.inputSide().minus(Fst::anyOf({"0", "1"})));
    Fst twoDigits = digit() + digit();
    Fst signFirst, minusFirst;
    for (const auto& [sign, said] : kHindiCurrencies) {
        Fst major = (fixedField("currency_maj", said.first.one) + wholeOne) | (fixedField("currency_maj", said.first.many) + wholeMany);
        // -₹५०.५०: in either script.
        Fst minor = Fst::remove(".00").ques() | Fst::remove(".००") |
                    (Fst::remove(".") + ((fixedField("currency_min", said.second.one) + field("fractional_part", Fst::accept("01") | Fst::cross("०१", "01"))) |
                                         (fixedField("currency_min", said.second.many) +
                                          field("fractional_part", hindiDigitsIn(2, 2) * twoDigits.minus(Fst::anyOf({"00", "01"}))))));
        Fst amount = major + minor;
        minusFirst = minusFirst | (Fst::remove(sign) + space + amount);
        signFirst = signFirst | (Fst::remove(sign) + space + minus + amount);
    }
    Fst said = hindiNameToken(Fst::insert("ऋण"));
    Fst written = (said + hindiTokenOf(block("money", (wordStart() + minus + minusFirst.optimize())))) |
                  (said + hindiTokenOf(block("money", signFirst.optimize())));
    // Lighter than the minus kept as a mark beside the amount (1.1 + 0.9).
    return {"money below zero", written, 1.95f, true};
}

// Amounts the shared shape does not read: with a scale word (₹5 करोड़, $2.5 million, ₹5 लाख 50 हज़ार), with
// the closing /- of Indian prices, paise alone (₹0.50) and money with one digit after the point (₹10.5).
std::vector<TokenClass> hindiMoneyClasses(const HindiNumbers& n) {
    Fst space = Fst::remove(" ").ques() | Fst::remove("\u00A0");
    Fst amount = field("integer_part", n.number) + (Fst::remove(".") + field("fractional_part", hindiDigitIn().plus())).ques();
    // ₹50L: after a currency L is a lakh, not a litre.
    // £1.5m: after a currency m is a million, not a metre.
    Fst quantity = field("quantity", hindiScaleQuantity() | Fst::cross("L", "लाख") | Fst::cross("m", "मिलियन"));
    // The currency's words are written first, so that one amount serves every sign; the verbaliser, trying
    // the orders of the fields, says the amount first.
    Fst many, priced, paise, tenths, rupees;
    // One in either script (₹१/-).
    Fst wholeOne = field("integer_part", Fst::accept("1") | Fst::cross("१", "1"));
    Fst wholeMany = field("integer_part", n.number * n.cardinal.inputSide().minus(Fst::anyOf({"0", "1"})));
    for (const auto& [sign, said] : kHindiCurrencies) {
        Fst named = Fst::remove(sign) + space;
        Fst major = (fixedField("currency_maj", said.first.one) + wholeOne) | (fixedField("currency_maj", said.first.many) + wholeMany);
        many = many | (named + fixedField("currency_maj", said.first.many));
        priced = priced | (named + major);
        paise = paise | (named + Fst::remove("0.") +
                         ((fixedField("currency_min", said.second.one) + field("fractional_part", Fst::accept("01"))) |
                          (fixedField("currency_min", said.second.many) +
                           field("fractional_part", ((digit() + digit()).minus(Fst::anyOf({"00", "01"}))) | (nonZeroDigit() + Fst::insert("0"))))));
        tenths = tenths | (named + fixedField("currency_min", said.second.many) + major);
        if (sign == "₹") rupees = major;
    }
    // 500/-: the closing mark of an Indian price names the rupee without its sign.
    priced = priced | (wordStart() + rupees);
    Fst scaled = many.optimize() + amount + space + quantity;
    priced = priced.optimize() + Fst::remove("/-");
    // ₹10.5: one digit after the point is so many tens of the minor unit.
    tenths = tenths.optimize() + Fst::remove(".") + field("fractional_part", nonZeroDigit() + Fst::insert("0"));
    // A scale word after the amount beats the amount and the word apart (0.9 + 1.1, or 1.1 + 0.95 + 1.1 for a
    // sign, a decimal and the word); /-, paise alone and tenths beat the shared amounts (0.9) and a sign and
    // a decimal apart (1.1 + 0.94).
    // ₹15.75/kg: an amount per a unit, as two tokens (पंद्रह रुपये पचहत्तर पैसे प्रति किलोग्राम).
    Fst twoDigits = digit() + digit();
    Fst cents = Fst::remove(".00").ques();
    // The currencies prices per unit are most often written in: each currency is a copy of the amount's
    // number, and the classifier is to stay small.
    auto common = [](const std::string& sign) {
        return sign == "₹" || sign == "Rs." || sign == "Rs" || sign == "रु." || sign == "$" || sign == "€" || sign == "£";
    };
    Fst perAmount;
    for (const auto& [sign, said] : kHindiCurrencies) {
        if (!common(sign)) continue;
        Fst wholeOneOf = (fixedField("currency_maj", said.first.one) + wholeOne) | (fixedField("currency_maj", said.first.many) + wholeMany);
        Fst minor = Fst::remove(".") + ((fixedField("currency_min", said.second.one) + field("fractional_part", Fst::accept("01"))) |
                                        (fixedField("currency_min", said.second.many) +
                                         field("fractional_part", twoDigits.minus(Fst::anyOf({"00", "01"})))));
        perAmount = perAmount | (Fst::remove(sign) + space + wholeOneOf + (cents | minor));
    }
    Fst perUnit = hindiTokenOf(block("money", perAmount.optimize())) + hindiNameToken(hindiPerUnit() * (Fst::remove(" ") + anyByte().star()));
    // ₹5-10, $10-20: a range of amounts, the currency said after the second (पाँच से दस रुपये).
    Fst plain = hindiTokenOf(block("cardinal", field("integer", hindiNonZeroIn() + (hindiDigitIn() | Fst::remove(",")).repeat(0, 11))));
    Fst dash = Fst::remove(" ").ques() + (Fst::remove("-") | Fst::remove("–")) + Fst::remove(" ").ques();
    Fst ranged;
    for (const auto& [sign, said] : kHindiCurrencies) {
        if (common(sign)) {
            // The sign may stand again before the second amount ($5-$10).
            ranged = ranged | (Fst::remove(sign) + space + plain + dash + hindiNameToken(Fst::insert("से")) + (Fst::remove(sign) + space).ques() +
                               plain + hindiNameToken(Fst::insert(said.first.many)));
        }
    }
    // ₹2.750, $1,234.567: three digits or more after the point are no paise or cents: a decimal amount, said
    // with दशमलव before the currency (the sign was kept before the words of a decimal).
    Fst longDecimal = many.optimize() + field("integer_part", n.number) + Fst::remove(".") +
                      field("fractional_part", hindiDigitIn().repeat(3, 3) + hindiDigitIn().star());
    // ₹५०.७५, ₹१, ₹५-१०: amounts in Devanagari digits with paise after the point, one alone, and ranges of them. The frame reads
    // such text as one plain word (1.1): these are lighter, and read only text with a Devanagari digit in it.
    // Every currency the grammar reads, by its sign or code: the signs and the words of its units are written
    // first (the verbaliser takes the fields in any order), so that the amounts after them are there once for
    // all the currencies, by whether each unit is one or many.
    Fst twoIn = hindiDigitIn().repeat(2, 2);
    // १२.५० USD: the sign or code may follow the amount too.
    Fst signed_[2][2], signedMajor[2], signedAfter[2][2];
    for (const auto& [sign, said] : kHindiCurrencies) {
        const Said* units[2] = {&said.first, &said.second};
        Fst named = Fst::remove(sign) + space;
        for (int major = 0; major < 2; ++major) {
            Fst majorField = fixedField("currency_maj", major ? units[0]->many : units[0]->one);
            signedMajor[major] = signedMajor[major] | (named + majorField);
            for (int minor = 0; minor < 2; ++minor) {
                Fst fields = majorField + fixedField("currency_min", minor ? units[1]->many : units[1]->one);
                signed_[major][minor] = signed_[major][minor] | (named + fields);
                signedAfter[major][minor] = signedAfter[major][minor] | (space + Fst::remove(sign) + fields);
            }
        }
    }
    Fst wholesIn[2] = {field("integer_part", Fst::accept("1") | Fst::cross("१", "1")), wholeMany};
    Fst centsIn[2] = {Fst::remove(".") + field("fractional_part", Fst::accept("01") | Fst::cross("०१", "01")),
                      Fst::remove(".") + ((field("fractional_part", twoIn * (digit() + digit()).minus(Fst::anyOf({"00", "01"})))) |
                                          // ₹१२.५: one digit after the point is so many tens of the minor unit, as after Latin digits.
                                          field("fractional_part", hindiNonZeroIn() + Fst::insert("0")))};
    Fst scriptCents;
    for (int major = 0; major < 2; ++major) {
        // ₹१, ₹१२.००: no minor unit.
        scriptCents = scriptCents | (signedMajor[major].optimize() + wholesIn[major] + Fst::remove(".००").ques());
        for (int minor = 0; minor < 2; ++minor) {
            scriptCents = scriptCents | (signed_[major][minor].optimize() + wholesIn[major] + centsIn[minor]) |
                          (wholesIn[major] + centsIn[minor] + signedAfter[major][minor].optimize());
        }
    }
    Fst script = hindiWithScriptDigit();
    // (₹ करोड़ में): a currency sign before a scale word alone, as tables of amounts head their columns, is said
    // after the scale (करोड़ रुपये).
    // The currencies and the scales tables are headed with.
    Pairs scaleThenCurrency;
    for (const auto& [sign, said] : kHindiCurrencies) {
        if (!common(sign) && sign != "INR" && sign != "USD" && sign != "US$") continue;
        for (const auto& [written, scale] : kHindiScales) {
            if (written.size() < 2) continue;
            for (const char* gap : {"", " "}) scaleThenCurrency.emplace_back(sign + gap + written, scale + " " + said.first.many);
        }
    }
    // An amount per unit beats the amount, the slash and the unit apart (0.9 + 1.1 + 1.1); a range of amounts
    // beats an amount, the dash and a number (0.9 + 1.1 + 1.0).
    return {{"money with a long decimal", block("money", longDecimal), 0.89f},
            {"money in Devanagari digits", block("money", script * scriptCents.optimize()), 0.89f},
            {"range of amounts in Devanagari digits", script * ranged.optimize(), 1.05f, true},
            {"money per unit", perUnit, 1.9f, true},
            {"range of amounts", ranged.optimize(), 2.8f, true},
            // Below the sign and the word apart (1.1 + 1.1).
            {"currency of a scale", field("name", Fst::stringMap(scaleThenCurrency)), 1.9f},
            {"money with a scale", block("money", scaled), 1.8f},
            {"money with /-", block("money", priced), 0.88f},
            {"paise alone", block("money", paise.optimize()), 0.89f},
            {"money with tenths", block("money", tenths), 0.89f},
            hindiNegativeMoneyClass(n)};
}

Fst hindiMoneyReader(const HindiNumbers& n) {
    Fst fraction = (Fst::insert(" दशमलव ") + readField("fractional_part", n.spelled)).ques();
    Fst scaled = readField("integer_part", n.cardinal) + fraction + Fst::insert(" ") + readField("quantity", hindiScaleQuantityReader(n)) +
                 Fst::insert(" ") + readField("currency_maj");
    Pairs cents;
    for (int c = 1; c < 100; ++c) cents.emplace_back(hindiPadded(c), hindiWords(c));
    Fst paise = readField("fractional_part", Fst::stringMap(cents)) + Fst::insert(" ") + readField("currency_min");
    Fst decimal = readField("integer_part", n.cardinal) + Fst::insert(" दशमलव ") + readField("fractional_part", n.spelled) +
                  Fst::insert(" ") + readField("currency_maj");
    return readBlock("money", scaled | paise | decimal);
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
    {"%", {"प्रतिशत", "प्रतिशत"}},        {"¢", {"सेंट", "सेंट"}},        {"°C", {"डिग्री सेल्सियस", "डिग्री सेल्सियस"}}, {"℃", {"डिग्री सेल्सियस", "डिग्री सेल्सियस"}},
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
    {"Gbps", {"गीगाबिट प्रति सेकंड", "गीगाबिट प्रति सेकंड"}}, {"dB", {"डेसिबल", "डेसिबल"}}, {"ha", {"हेक्टेयर", "हेक्टेयर"}},
    // Units as English text writes them too: in capitals, in the plural, or spelled otherwise. Seconds and
    // hours of one letter need a space before them (1990s is a decade).
    {"KG", {"किलोग्राम", "किलोग्राम"}},   {"Kg", {"किलोग्राम", "किलोग्राम"}},   {"kgs", {"किलोग्राम", "किलोग्राम"}},
    {"Kgs", {"किलोग्राम", "किलोग्राम"}},  {"KM", {"किलोमीटर", "किलोमीटर"}},   {"Km", {"किलोमीटर", "किलोमीटर"}},
    {"kms", {"किलोमीटर", "किलोमीटर"}},   {"Kms", {"किलोमीटर", "किलोमीटर"}},  {"gm", {"ग्राम", "ग्राम"}},
    {"gms", {"ग्राम", "ग्राम"}},          {"grams", {"ग्राम", "ग्राम"}},        {"ltr", {"लीटर", "लीटर"}},
    {"ltrs", {"लीटर", "लीटर"}},          {"Ltr", {"लीटर", "लीटर"}},          {"lt", {"लीटर", "लीटर"}},
    {"litre", {"लीटर", "लीटर"}},         {"litres", {"लीटर", "लीटर"}},       {"inches", {"इंच", "इंच"}},
    {"feet", {"फ़ुट", "फ़ुट"}},            {"foot", {"फ़ुट", "फ़ुट"}},           {"acre", {"एकड़", "एकड़"}},
    {"acres", {"एकड़", "एकड़"}},          {"bigha", {"बीघा", "बीघा"}},         {"ton", {"टन", "टन"}},
    {"tons", {"टन", "टन"}},              {"tonne", {"टन", "टन"}},             {"tonnes", {"टन", "टन"}},
    {"mW", {"मिलीवाट", "मिलीवाट"}},       {"mA", {"मिलीएम्पियर", "मिलीएम्पियर"}}, {"yr", {"साल", "साल"}},
    {"yrs", {"साल", "साल"}},             {"μm", {"माइक्रोमीटर", "माइक्रोमीटर"}}, {"µm", {"माइक्रोमीटर", "माइक्रोमीटर"}},
    {"nm", {"नैनोमीटर", "नैनोमीटर"}},     {"tbsp", {"टेबलस्पून", "टेबलस्पून"}}, {"tsp", {"टीस्पून", "टीस्पून"}},
    {"cal", {"कैलोरी", "कैलोरी"}},        {"kcal", {"किलोकैलोरी", "किलोकैलोरी"}}, {"cm³", {"घन सेंटीमीटर", "घन सेंटीमीटर"}},
    {"cc", {"सीसी", "सीसी"}},             {"lb", {"पाउंड", "पाउंड"}},          {"lbs", {"पाउंड", "पाउंड"}},
    {"oz", {"औंस", "औंस"}},              {"gal", {"गैलन", "गैलन"}},           {" h", {"घंटा", "घंटे"}},
    {" s", {"सेकंड", "सेकंड"}},            {"Pa", {"पास्कल", "पास्कल"}},         {"kPa", {"किलोपास्कल", "किलोपास्कल"}},
    {"atm", {"वायुमंडल", "वायुमंडल"}},     {"rpm", {"आरपीएम", "आरपीएम"}},      {"MP", {"मेगापिक्सल", "मेगापिक्सल"}},
    {"mmHg", {"मिलीमीटर पारा", "मिलीमीटर पारा"}}, {"dl", {"डेसीलीटर", "डेसीलीटर"}}, {"dL", {"डेसीलीटर", "डेसीलीटर"}},
    {"sq. ft.", {"वर्ग फ़ुट", "वर्ग फ़ुट"}}, {"sq. ft", {"वर्ग फ़ुट", "वर्ग फ़ुट"}}, {"sq.ft.", {"वर्ग फ़ुट", "वर्ग फ़ुट"}},
    {"sq.ft", {"वर्ग फ़ुट", "वर्ग फ़ुट"}},  {"sqft", {"वर्ग फ़ुट", "वर्ग फ़ुट"}},  {"sq. m", {"वर्ग मीटर", "वर्ग मीटर"}},
    {"ft²", {"वर्ग फ़ुट", "वर्ग फ़ुट"}},   {"GW", {"गीगावाट", "गीगावाट"}},      {"mV", {"मिलीवोल्ट", "मिलीवोल्ट"}},
    {"kN", {"किलोन्यूटन", "किलोन्यूटन"}},  {"N", {"न्यूटन", "न्यूटन"}},        {"J", {"जूल", "जूल"}},
    {"kJ", {"किलोजूल", "किलोजूल"}},       {"ppm", {"पीपीएम", "पीपीएम"}},      {"fps", {"फ़्रेम प्रति सेकंड", "फ़्रेम प्रति सेकंड"}},
    // Spans of time and kitchen measures in English words.
    {"hour", {"घंटा", "घंटे"}},           {"hours", {"घंटा", "घंटे"}},           {"minute", {"मिनट", "मिनट"}},
    {"minutes", {"मिनट", "मिनट"}},        {"seconds", {"सेकंड", "सेकंड"}},       {"day", {"दिन", "दिन"}},
    {"days", {"दिन", "दिन"}},             {"week", {"सप्ताह", "सप्ताह"}},         {"weeks", {"सप्ताह", "सप्ताह"}},
    {"month", {"महीना", "महीने"}},         {"months", {"महीना", "महीने"}},         {"year", {"साल", "साल"}},
    {"years", {"साल", "साल"}},            {"cup", {"कप", "कप"}},                {"cups", {"कप", "कप"}},
    // Abbreviations as Hindi text writes them, with or without their points, and English words and
    // abbreviations of trade. ली needs its space before it: 1ली is an ordinal (पहली).
    {" ली.", {"लीटर", "लीटर"}},            {" ली", {"लीटर", "लीटर"}},             {"मि.ली", {"मिलीलीटर", "मिलीलीटर"}},
    {"मि.ग्रा.", {"मिलीग्राम", "मिलीग्राम"}}, {"मि.ग्रा", {"मिलीग्राम", "मिलीग्राम"}}, {"कि.ग्रा", {"किलोग्राम", "किलोग्राम"}},
    {"किग्रा.", {"किलोग्राम", "किलोग्राम"}}, {"किमी.", {"किलोमीटर", "किलोमीटर"}},   {"कि.मी", {"किलोमीटर", "किलोमीटर"}},
    {"मिमी.", {"मिलीमीटर", "मिलीमीटर"}},   {"सेमी.", {"सेंटीमीटर", "सेंटीमीटर"}},   {"से.मी", {"सेंटीमीटर", "सेंटीमीटर"}},
    {"सें.मी.", {"सेंटीमीटर", "सेंटीमीटर"}}, {"सें.मी", {"सेंटीमीटर", "सेंटीमीटर"}}, {"मि.मी.", {"मिलीमीटर", "मिलीमीटर"}},
    {"वर्ग मी.", {"वर्ग मीटर", "वर्ग मीटर"}}, {"वर्ग मी", {"वर्ग मीटर", "वर्ग मीटर"}}, {"घं.", {"घंटा", "घंटे"}},
    // Minutes and seconds shortened with their points (2 घं. 30 मि., 10 से.): से needs its space and point, since
    // alone it is the word "from".
    {"मि.", {"मिनट", "मिनट"}}, {" से.", {"सेकंड", "सेकंड"}}, {"सेकं.", {"सेकंड", "सेकंड"}},
    {"°से.", {"डिग्री सेल्सियस", "डिग्री सेल्सियस"}}, {"°से", {"डिग्री सेल्सियस", "डिग्री सेल्सियस"}},
    {"डिग्री से.", {"डिग्री सेल्सियस", "डिग्री सेल्सियस"}},
    {"mtr", {"मीटर", "मीटर"}},            {"mtrs", {"मीटर", "मीटर"}},           {"meter", {"मीटर", "मीटर"}},
    {"meters", {"मीटर", "मीटर"}},          {"metre", {"मीटर", "मीटर"}},          {"metres", {"मीटर", "मीटर"}},
    {"kilometer", {"किलोमीटर", "किलोमीटर"}}, {"kilometers", {"किलोमीटर", "किलोमीटर"}}, {"kilogram", {"किलोग्राम", "किलोग्राम"}},
    {"kilograms", {"किलोग्राम", "किलोग्राम"}}, {"KGs", {"किलोग्राम", "किलोग्राम"}},   {"ML", {"मिलीलीटर", "मिलीलीटर"}},
    {"LTR", {"लीटर", "लीटर"}},            {"Deg C", {"डिग्री सेल्सियस", "डिग्री सेल्सियस"}}, {"degree", {"डिग्री", "डिग्री"}},
    {"degrees", {"डिग्री", "डिग्री"}},
    // Units of trade, the kitchen, land and science that English text abbreviates and that were left as written.
    {"pt", {"पिंट", "पिंट"}},               {"pts", {"पिंट", "पिंट"}},             {"qt", {"क्वार्ट", "क्वार्ट"}},
    {"qts", {"क्वार्ट", "क्वार्ट"}},         {"fl oz", {"फ़्लूइड औंस", "फ़्लूइड औंस"}}, {"ac", {"एकड़", "एकड़"}},
    {"yd", {"गज़", "गज़"}},                 {"yds", {"गज़", "गज़"}},               {"sq yd", {"वर्ग गज़", "वर्ग गज़"}},
    {"sq. yd", {"वर्ग गज़", "वर्ग गज़"}},     {"sq in", {"वर्ग इंच", "वर्ग इंच"}},     {"mi²", {"वर्ग मील", "वर्ग मील"}},
    {"cu ft", {"घन फ़ुट", "घन फ़ुट"}},       {"ft³", {"घन फ़ुट", "घन फ़ुट"}},         {"km³", {"घन किलोमीटर", "घन किलोमीटर"}},
    {"doz", {"दर्जन", "दर्जन"}},            {"pc", {"पीस", "पीस"}},               {"pcs", {"पीस", "पीस"}},
    {"hp", {"हॉर्सपावर", "हॉर्सपावर"}},      {"HP", {"हॉर्सपावर", "हॉर्सपावर"}},    {"bhp", {"ब्रेक हॉर्सपावर", "ब्रेक हॉर्सपावर"}},
    {"kph", {"किलोमीटर प्रति घंटा", "किलोमीटर प्रति घंटा"}}, {"kn", {"नॉट", "नॉट"}}, {"knots", {"नॉट", "नॉट"}},
    {"nmi", {"समुद्री मील", "समुद्री मील"}}, {"wk", {"सप्ताह", "सप्ताह"}},         {"wks", {"सप्ताह", "सप्ताह"}},
    {"mo", {"महीना", "महीने"}},             {"mos", {"महीना", "महीने"}},           {"bbl", {"बैरल", "बैरल"}},
    {"ct", {"कैरेट", "कैरेट"}},             {"quintal", {"क्विंटल", "क्विंटल"}},   {"tola", {"तोला", "तोले"}},
    {"cl", {"सेंटीलीटर", "सेंटीलीटर"}},     {"dm", {"डेसीमीटर", "डेसीमीटर"}},       {"µs", {"माइक्रोसेकंड", "माइक्रोसेकंड"}},
    {"μs", {"माइक्रोसेकंड", "माइक्रोसेकंड"}}, {"ns", {"नैनोसेकंड", "नैनोसेकंड"}},   {"PB", {"पेटाबाइट", "पेटाबाइट"}},
    {"Mb", {"मेगाबिट", "मेगाबिट"}},         {"Gb", {"गीगाबिट", "गीगाबिट"}},       {"MWh", {"मेगावाट घंटा", "मेगावाट घंटा"}},
    {"GWh", {"गीगावाट घंटा", "गीगावाट घंटा"}}, {"Ah", {"एम्पियर घंटा", "एम्पियर घंटा"}}, {"kVA", {"किलोवोल्ट एम्पियर", "किलोवोल्ट एम्पियर"}},
    {"Ω", {"ओम", "ओम"}},                  {"kΩ", {"किलोओम", "किलोओम"}},          {"µF", {"माइक्रोफ़ैरड", "माइक्रोफ़ैरड"}},
    {"μF", {"माइक्रोफ़ैरड", "माइक्रोफ़ैरड"}}, {"lm", {"ल्यूमेन", "ल्यूमेन"}},       {"mol", {"मोल", "मोल"}},
    {"mmol", {"मिलीमोल", "मिलीमोल"}},       {"mcg", {"माइक्रोग्राम", "माइक्रोग्राम"}}, {"µg", {"माइक्रोग्राम", "माइक्रोग्राम"}},
    {"μg", {"माइक्रोग्राम", "माइक्रोग्राम"}}, {"ng", {"नैनोग्राम", "नैनोग्राम"}},   {"IU", {"अंतरराष्ट्रीय इकाई", "अंतरराष्ट्रीय इकाई"}},
    {"bar", {"बार", "बार"}},                {"mbar", {"मिलीबार", "मिलीबार"}},       {"psi", {"पीएसआई", "पीएसआई"}},
    {"Nm", {"न्यूटन मीटर", "न्यूटन मीटर"}},   {"Sv", {"सीवर्ट", "सीवर्ट"}},           {"mSv", {"मिलीसीवर्ट", "मिलीसीवर्ट"}},
    {"℉", {"डिग्री फ़ारेनहाइट", "डिग्री फ़ारेनहाइट"}}, {"‰", {"प्रति हज़ार", "प्रति हज़ार"}},
    // Weights of the imperial and older lists, and of Indian trade (a stone needs its space: 1st is an ordinal).
    {"cwt", {"हंड्रेडवेट", "हंड्रेडवेट"}},   {" st", {"स्टोन", "स्टोन"}},             {"stone", {"स्टोन", "स्टोन"}},
    {"gr", {"ग्रेन", "ग्रेन"}},               {"grain", {"ग्रेन", "ग्रेन"}},           {"grains", {"ग्रेन", "ग्रेन"}},
    {"dr", {"ड्राम", "ड्राम"}},               {"dwt", {"पेनीवेट", "पेनीवेट"}},         {"ozt", {"ट्रॉय औंस", "ट्रॉय औंस"}},
    {"oz t", {"ट्रॉय औंस", "ट्रॉय औंस"}},     {"pound", {"पाउंड", "पाउंड"}},           {"pounds", {"पाउंड", "पाउंड"}},
    {"ounce", {"औंस", "औंस"}},             {"ounces", {"औंस", "औंस"}},             {"qtl", {"क्विंटल", "क्विंटल"}},
    {"क्विं.", {"क्विंटल", "क्विंटल"}},       {"मी.टन", {"मीट्रिक टन", "मीट्रिक टन"}},   {"मी. टन", {"मीट्रिक टन", "मीट्रिक टन"}},
    {"MT", {"मीट्रिक टन", "मीट्रिक टन"}},    {"LMT", {"लाख मीट्रिक टन", "लाख मीट्रिक टन"}}, {"MMT", {"मिलियन मीट्रिक टन", "मिलियन मीट्रिक टन"}},
    {"tolas", {"तोला", "तोले"}},             {"ratti", {"रत्ती", "रत्ती"}},
    // Areas and volumes shortened as English text and Indian land records write them.
    {"sq mi", {"वर्ग मील", "वर्ग मील"}},     {"sq. mi", {"वर्ग मील", "वर्ग मील"}},   {"sq. mi.", {"वर्ग मील", "वर्ग मील"}},
    {"sq.mi", {"वर्ग मील", "वर्ग मील"}},     {"sq. km", {"वर्ग किलोमीटर", "वर्ग किलोमीटर"}}, {"sq.km", {"वर्ग किलोमीटर", "वर्ग किलोमीटर"}},
    {"sq. km.", {"वर्ग किलोमीटर", "वर्ग किलोमीटर"}}, {"sqkm", {"वर्ग किलोमीटर", "वर्ग किलोमीटर"}}, {"km2", {"वर्ग किलोमीटर", "वर्ग किलोमीटर"}},
    {"Sq Km", {"वर्ग किलोमीटर", "वर्ग किलोमीटर"}}, {"sq.m", {"वर्ग मीटर", "वर्ग मीटर"}}, {"sq. m.", {"वर्ग मीटर", "वर्ग मीटर"}},
    {"sqm", {"वर्ग मीटर", "वर्ग मीटर"}},     {"m2", {"वर्ग मीटर", "वर्ग मीटर"}},     {"sq mtr", {"वर्ग मीटर", "वर्ग मीटर"}},
    {"Sq. Ft.", {"वर्ग फ़ुट", "वर्ग फ़ुट"}},   {"Sq.Ft.", {"वर्ग फ़ुट", "वर्ग फ़ुट"}},   {"Sq Ft", {"वर्ग फ़ुट", "वर्ग फ़ुट"}},
    {"Sq.ft", {"वर्ग फ़ुट", "वर्ग फ़ुट"}},    {"Sq. ft.", {"वर्ग फ़ुट", "वर्ग फ़ुट"}},  {"SQ FT", {"वर्ग फ़ुट", "वर्ग फ़ुट"}},
    {"sq feet", {"वर्ग फ़ुट", "वर्ग फ़ुट"}},  {"ft2", {"वर्ग फ़ुट", "वर्ग फ़ुट"}},     {"sq cm", {"वर्ग सेंटीमीटर", "वर्ग सेंटीमीटर"}},
    {"sq. cm", {"वर्ग सेंटीमीटर", "वर्ग सेंटीमीटर"}}, {"cm2", {"वर्ग सेंटीमीटर", "वर्ग सेंटीमीटर"}}, {"sq mm", {"वर्ग मिलीमीटर", "वर्ग मिलीमीटर"}},
    {"mm²", {"वर्ग मिलीमीटर", "वर्ग मिलीमीटर"}}, {"mm2", {"वर्ग मिलीमीटर", "वर्ग मिलीमीटर"}}, {"sq yds", {"वर्ग गज़", "वर्ग गज़"}},
    {"sq. yds", {"वर्ग गज़", "वर्ग गज़"}},    {"sq.yd", {"वर्ग गज़", "वर्ग गज़"}},     {"sq. yd.", {"वर्ग गज़", "वर्ग गज़"}},
    {"Sq. Yd.", {"वर्ग गज़", "वर्ग गज़"}},    {"yd²", {"वर्ग गज़", "वर्ग गज़"}},       {"sq. in.", {"वर्ग इंच", "वर्ग इंच"}},
    {"in²", {"वर्ग इंच", "वर्ग इंच"}},       {"sq inch", {"वर्ग इंच", "वर्ग इंच"}},   {"hectare", {"हेक्टेयर", "हेक्टेयर"}},
    {"hectares", {"हेक्टेयर", "हेक्टेयर"}},   {"हे.", {"हेक्टेयर", "हेक्टेयर"}},       {"kanal", {"कनाल", "कनाल"}},
    {"kanals", {"कनाल", "कनाल"}},           {"marla", {"मरला", "मरला"}},           {"marlas", {"मरला", "मरला"}},
    {"biswa", {"बिस्वा", "बिस्वा"}},          {"guntha", {"गुंठा", "गुंठा"}},          {"gunta", {"गुंठा", "गुंठा"}},
    {"cent", {"सेंट", "सेंट"}},              {"cents", {"सेंट", "सेंट"}},            {"bighas", {"बीघा", "बीघा"}},
    {"gaj", {"गज़", "गज़"}},                 {"maund", {"मन", "मन"}},               {"maunds", {"मन", "मन"}},
    {"seer", {"सेर", "सेर"}},               {"seers", {"सेर", "सेर"}},             {"katha", {"कट्ठा", "कट्ठा"}},
    {"kattha", {"कट्ठा", "कट्ठा"}},           {"dismil", {"डिसमिल", "डिसमिल"}},                 {"वर्ग किमी", {"वर्ग किलोमीटर", "वर्ग किलोमीटर"}}, {"वर्ग सेमी", {"वर्ग सेंटीमीटर", "वर्ग सेंटीमीटर"}},
    {"वर्ग मिमी", {"वर्ग मिलीमीटर", "वर्ग मिलीमीटर"}}, {"घन मी.", {"घन मीटर", "घन मीटर"}}, {"घन सेमी", {"घन सेंटीमीटर", "घन सेंटीमीटर"}},
    {"cu m", {"घन मीटर", "घन मीटर"}},       {"cu. m", {"घन मीटर", "घन मीटर"}},     {"cu.m", {"घन मीटर", "घन मीटर"}},
    {"m3", {"घन मीटर", "घन मीटर"}},         {"cu in", {"घन इंच", "घन इंच"}},       {"cu yd", {"घन गज़", "घन गज़"}},
    {"cu cm", {"घन सेंटीमीटर", "घन सेंटीमीटर"}}, {"cm3", {"घन सेंटीमीटर", "घन सेंटीमीटर"}}, {"cu. ft", {"घन फ़ुट", "घन फ़ुट"}},
    {"cu.ft", {"घन फ़ुट", "घन फ़ुट"}},       {"gallon", {"गैलन", "गैलन"}},           {"gallons", {"गैलन", "गैलन"}},
    {"pint", {"पिंट", "पिंट"}},              {"pints", {"पिंट", "पिंट"}},            {"quart", {"क्वार्ट", "क्वार्ट"}},
    {"quarts", {"क्वार्ट", "क्वार्ट"}},        {"fl. oz", {"फ़्लूइड औंस", "फ़्लूइड औंस"}}, {"fl.oz", {"फ़्लूइड औंस", "फ़्लूइड औंस"}},
    // Lengths of the imperial list in words.
    {"mile", {"मील", "मील"}},               {"miles", {"मील", "मील"}},             {"yard", {"गज़", "गज़"}},
    {"yards", {"गज़", "गज़"}},               {"furlong", {"फ़र्लांग", "फ़र्लांग"}},     {"furlongs", {"फ़र्लांग", "फ़र्लांग"}},
    {"fathom", {"फ़ैदम", "फ़ैदम"}},           {"fathoms", {"फ़ैदम", "फ़ैदम"}}};

// A unit per another (km/hr, mg/dl, m/s²), the second said in the singular after प्रति.
Fst hindiPerUnit() {
    Pairs below, areas;
    for (const auto& [key, said] : kHindiUnits) {
        if (key.find('/') == std::string::npos && key != "%" && key != "°" && key != "¢" && key != "‰") {
            std::string unit = key[0] == ' ' ? key.substr(1) : key;
            below.emplace_back(unit, said.one);
            // A length squared or cubed is an area or a volume, said first (kg/m²: प्रति वर्ग मीटर); a time
            // squared is said after it (m/s²: प्रति सेकंड वर्ग).
            const std::string& w = said.one;
            if (w.find("मीटर") != std::string::npos || w.find("फ़ुट") != std::string::npos || w.find("इंच") != std::string::npos) {
                areas.emplace_back(unit + "²", "वर्ग " + w);
                areas.emplace_back(unit + "³", "घन " + w);
            }
        }
    }
    Fst power = Fst::cross("²", " वर्ग") | Fst::cross("³", " घन");
    // Units that follow प्रति only: कि.मी./घंटा, मी./से.
    for (const auto& [written, said] : Pairs{{"घंटा", "घंटा"}, {"घं.", "घंटा"}, {"घंटे", "घंटा"}, {"से.", "सेकंड"}, {"सेकंड", "सेकंड"}, {"मिनट", "मिनट"},
                                             // ₹12,345/माह, 1.5 GB/दिन: spans of time and the things a price is for.
                                             {"माह", "माह"}, {"महीना", "महीना"}, {"मास", "मास"}, {"दिन", "दिन"}, {"वर्ष", "वर्ष"},
                                             {"साल", "साल"}, {"सप्ताह", "सप्ताह"}, {"हफ्ता", "हफ्ता"}, {"हफ़्ता", "हफ़्ता"},
                                             {"व्यक्ति", "व्यक्ति"}, {"किलो", "किलो"}, {"लीटर", "लीटर"}, {"यूनिट", "यूनिट"},
                                             {"शेयर", "शेयर"}, {"क्विंटल", "क्विंटल"}, {"नग", "नग"}, {"पीस", "पीस"}, {"दर्जन", "दर्जन"},
                                             {"रात", "रात"}, {"मीटर", "मीटर"}, {"वर्ग फुट", "वर्ग फुट"}, {"वर्ग फ़ुट", "वर्ग फ़ुट"}}) {
        below.emplace_back(written, said);
    }
    Fst area = Fst::stringMap(areas);
    Fst other = (Fst::stringMap(below) + power.ques());
    return Fst::cross("/", " प्रति ") + (area | (other.inputSide().minus(area.inputSide()) * other)).optimize();
}

// Measures in either script's digits, whole, decimal or a fraction, before the units above.
Fst hindiMeasureClass(const HindiNumbers& n) {
    Pairs ones, manys;
    for (const auto& [key, said] : kHindiUnits) {
        ones.emplace_back(key, said.one);
        manys.emplace_back(key, said.many);
    }
    Fst space = Fst::remove(" ").ques();
    Fst negative = hindiNegative().ques();
    Fst per = hindiPerUnit().ques();
    Fst oneUnit = field("units", Fst::stringMap(ones) + per);
    Fst manyUnits = field("units", Fst::stringMap(manys) + per);
    Fst one = block("cardinal", negative + field("integer", Fst::accept("1") | Fst::cross("१", "1"))) + space + oneUnit;
    Fst many = block("cardinal", negative + field("integer", n.number * n.cardinal.inputSide().minus(Fst::accept("1")))) + space + manyUnits;
    Fst decimal = block("decimal", negative + field("integer_part", n.number) + Fst::remove(".") + field("fractional_part", hindiDigitIn().plus())) +
                  space + manyUnits;
    return block("measure", one | many | decimal);
}

// 1/2 kg, 2½ kg, 120/80 mmHg, ½%: a fraction and its unit, as two tokens.
TokenClass hindiFractionMeasureClass() {
    Pairs manys;
    for (const auto& [key, said] : kHindiUnits) manys.emplace_back(key, said.many);
    Fst units = Fst::stringMap(manys) + hindiPerUnit().ques();
    // Below the fraction and the unit apart (0.95 + 1.1).
    return {"fraction and its unit", hindiTokenOf(hindiFractionClass()) + Fst::remove(" ").ques() + hindiNameToken(units), 1.9f, true};
}

// 1/2-3/4 कप, 1½-2 घंटे: a range from a fraction, said with से, its unit after it.
TokenClass hindiFractionRangeClass() {
    Pairs manys;
    for (const auto& [key, said] : kHindiUnits) manys.emplace_back(key, said.many);
    Fst unit = Fst::remove(" ").ques() + hindiNameToken(Fst::stringMap(manys) + hindiPerUnit().ques());
    Fst fraction = hindiTokenOf(hindiFractionClass());
    Fst number = hindiTokenOf(block("cardinal", field("integer", hindiNonZeroIn() + hindiDigitsIn(0, 5))));
    Fst dash = Fst::remove(" ").ques() + (Fst::remove("-") | Fst::remove("–")) + Fst::remove(" ").ques();
    // Below the fraction, the dash and the second end apart (0.95 + 1.1 + 0.95), and with a unit below those
    // with the fraction and its unit (0.95 + 1.1 + 1.9).
    return {"range from a fraction", fraction + dash + hindiNameToken(Fst::insert("से")) + (fraction | number) + unit.ques(), 2.8f, true};
}

// 5'10": feet and inches.
TokenClass hindiFeetAndInchesClass() {
    Fst number = hindiNonZeroIn() + hindiDigitIn().ques();
    auto measure = [&](const std::string& unit) {
        return hindiTokenOf(block("measure", block("cardinal", field("integer", number)) + fixedField("units", unit)));
    };
    // Below the numbers and marks apart (1.0 + 1.1 + 1.0 + 1.1).
    return {"feet and inches", measure("फ़ुट") + Fst::remove("'") + Fst::remove(" ").ques() + measure("इंच") + Fst::remove("\""), 1.9f, true};
}

// Decimals in either script's digits (३.१४), with a sign (−2.5, +2.5), and a decimal without its whole part (.5).
Fst hindiDecimalClass(const HindiNumbers& n) {
    Fst fraction = field("fractional_part", hindiDigitIn().plus());
    return block("decimal", hindiSign().ques() + ((field("integer_part", n.number) + Fst::remove(".") + fraction) |
                                                  (wordStart() + Fst::remove(".") + fraction)));
}

// A decimal without its whole part; the shared reader says the others.
Fst hindiDecimalReader(const HindiNumbers& n) {
    return readBlock("decimal", hindiSignReader() + Fst::insert("दशमलव ") + readField("fractional_part", n.spelled));
}

// A number or a decimal with a scale word (1.5 million: एक दशमलव पाँच मिलियन, 50K: पचास हज़ार, 2.5 करोड़), and
// so many times (1.5x: एक दशमलव पाँच गुना).
std::vector<TokenClass> hindiScaledClasses(const HindiNumbers& n) {
    Fst fraction = Fst::remove(".") + field("fractional_part", hindiDigitIn().plus());
    Fst space = Fst::remove(" ").ques();
    Fst whole = hindiTokenOf(block("cardinal", hindiSign().ques() + field("integer", n.number)));
    Fst decimal = hindiTokenOf(block("decimal", hindiSign().ques() + field("integer_part", n.number) + fraction));
    // B and M alone after a whole number are as often the letters of a house number (12B).
    Fst scale = Fst::stringMap(kHindiScales);
    Fst wordScale = Fst::stringMap(kHindiScales).inputSide().minus(Fst::anyOf({"B", "M"})) * scale;
    Fst scaled = (decimal + space + hindiNameToken(scale)) | (whole + space + hindiNameToken(wordScale));
    Fst times = hindiTokenOf(block("cardinal", field("integer", n.number)) | block("decimal", field("integer_part", n.number) + fraction)) +
                Fst::remove("x") + hindiNameToken(Fst::insert("गुना"));
    // Below the number and the word apart (1.0 + 1.1 or 0.94 + 1.1).
    // ५०K, १.५x: glued to Devanagari digits the letters are one plain word with them (1.1); lighter than that.
    Fst script = hindiWithScriptDigit();
    return {{"number with a scale", scaled.optimize(), 1.8f, true}, {"so many times", times, 1.9f, true},
            {"number with a scale in Devanagari digits", (script * scaled).optimize(), 1.05f, true}};
}

// Two numbers with a dash between them, a range said with से (10-20, 1.5-2.5, 1990-2000 with its years in
// hundreds); the second may carry its unit or currency (10-20 km, 50-60%, 10-20 रु.).
TokenClass hindiRangeClass(const HindiNumbers& n) {
    Fst years = Fst::accept("1") + chars::oneOf("123456789") + digit().repeat(2, 2);
    Fst number = hindiTokenOf(block("cardinal", field("integer", n.number * n.cardinal.inputSide().minus(years)))) |
                 hindiTokenOf(block("date", field("year", n.number * years))) |
                 hindiTokenOf(block("decimal", field("integer_part", n.number) + Fst::remove(".") + field("fractional_part", hindiDigitIn().plus())));
    Pairs after;
    for (const auto& [key, said] : kHindiUnits) after.emplace_back(key, said.many);
    for (const auto& [sign, said] : kHindiCurrencies) {
        if ((sign[0] & 0x80) || sign.size() > 1) after.emplace_back(sign, said.first.many);
    }
    Fst unit = Fst::remove(" ").ques() + hindiNameToken(Fst::stringMap(after) + hindiPerUnit().ques());
    Fst dash = Fst::remove(" ").ques() + (Fst::remove("-") | Fst::remove("–")) + Fst::remove(" ").ques();
    Fst se = hindiNameToken(Fst::insert("से"));
    // 05-06, 2005-06: a number of two digits led by a zero said without it (the hyphen was kept).
    Fst zeroLed = hindiTokenOf(block("cardinal", field("integer", hindiZeroLedIn())));
    Fst small = zeroLed | hindiTokenOf(block("cardinal", field("integer", hindiNonZeroIn() + hindiDigitIn().ques())));
    Fst withZero = hindiZeroLedRangeTexts(false) * (((small + dash + se + small) | (number + dash + se + zeroLed)) + unit.ques());
    // 1999-00: the turn of the century, the second end the year it is.
    Fst turn = hindiTokenOf(block("date", field("year", Fst::accept("1999")))) + dash + se + hindiTokenOf(block("date", field("year", Fst::cross("00", "2000"))));
    withZero = withZero | turn;
    // Dearer than one number or amount alone, lighter than two numbers and the dash (1.0 + 1.1 + 0.94), and with
    // a unit after it lighter than a number, the dash and a measure (1.0 + 1.1 + 0.915).
    return {"range", ((hindiNotFallingPairTexts() * (number + dash + se + number + unit.ques())) | withZero).optimize(), 2.85f, true};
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
    // १०-२०%, १०-२० किमी: the unit after the second end, as after Latin digits.
    Pairs after;
    for (const auto& [key, said] : kHindiUnits) after.emplace_back(key, said.many);
    Fst unit = Fst::remove(" ").ques() + hindiNameToken(Fst::stringMap(after) + hindiPerUnit().ques());
    Fst se = hindiNameToken(Fst::insert("से"));
    // ०५-०६, २००५-०६: a number led by a zero said without it, where it ends a range (see hindiZeroLedRangeTexts).
    Fst zeroLed = hindiTokenOf(block("cardinal", field("integer", Fst::remove("०") + chars::mapEach("१२३४५६७८९", "123456789"))));
    Fst small = zeroLed | hindiTokenOf(block("cardinal", field("integer", chars::mapEach("१२३४५६७८९", "123456789") + digitsIn.ques())));
    Fst withZero = hindiZeroLedRangeTexts(false) * (((small + dash + se + small) | (number + dash + se + zeroLed)) + unit.ques());
    // १९९९-००: the turn of the century.
    withZero = withZero | (hindiTokenOf(block("date", field("year", Fst::cross("१९९९", "1999")))) + dash + se +
                           hindiTokenOf(block("date", field("year", Fst::cross("००", "2000")))));
    // २-१: two small numbers falling, a score, said as the same in Latin digits (दो-एक).
    Fst score = hindiFallingPairTexts() * (number + Fst::remove(" ").ques() + hindiNameToken(Fst::accept("-")) + Fst::remove(" ").ques() + number);
    return {"range in Devanagari digits",
            ((hindiNotFallingPairTexts() * (number + dash + se + number + unit.ques())) | withZero | score).optimize(), 1.05f, true};
}

// 10:00-11:00, ९:३०-१०:३०: two times with a dash between them, said with से (the dash was kept).
TokenClass hindiTimeRangeClass() {
    Fst time = hindiTokenOf(hindiTimeClass());
    Fst dash = Fst::remove(" ").ques() + (Fst::remove("-") | Fst::remove("–")) + Fst::remove(" ").ques();
    // Lighter than the times and the dash apart (0.905 + 1.1 + 0.905).
    return {"range of times", time + dash + hindiNameToken(Fst::insert("से")) + time, 2.7f, true};
}

// ०५, ००७: Devanagari digits led by a zero, said one by one as the Latin ones are (शून्य पाँच). The frame counts
// these digits as letters: the plain word (1.1) kept them as written.
TokenClass hindiZeroLedScriptDigitsClass() {
    Fst digitsIn = chars::mapEach(kHindiDevanagariDigits, "0123456789");
    return {"Devanagari digits led by a zero", block("cardinal", field("integer", Fst::cross("०", "0") + digitsIn.plus())), 1.05f};
}

// Readings that the review of held-out kinds of text asked for, each a class of its own.
std::vector<TokenClass> hindiReviewClasses(const HindiNumbers& n) {
    std::vector<TokenClass> out;
    Fst space = Fst::remove(" ");
    Fst gap = space.ques();
    Fst plain = hindiTokenOf(block("cardinal", field("integer", n.number)));
    // नई दिल्ली 110016: a PIN code after the name of a city, said digit by digit (the name and the number apart:
    // 1.1 + 1.0).
    const std::vector<std::string> cities = {
        "दिल्ली", "मुंबई", "कोलकाता", "चेन्नई", "बेंगलुरु", "बेंगलूरु", "बंगलौर", "हैदराबाद", "पुणे", "अहमदाबाद", "जयपुर", "लखनऊ", "नोएडा",
        "गुरुग्राम", "गुड़गांव", "गुड़गाँव", "चंडीगढ़", "भोपाल", "पटना", "इंदौर", "कानपुर", "नागपुर", "वाराणसी", "आगरा", "देहरादून", "रांची",
        "रायपुर", "भुवनेश्वर", "गुवाहाटी", "शिमला", "श्रीनगर", "जम्मू", "कोच्चि", "तिरुवनंतपुरम", "मेरठ", "गाज़ियाबाद", "गाजियाबाद",
        "फ़रीदाबाद", "फरीदाबाद", "सूरत", "वडोदरा", "लुधियाना", "अमृतसर", "प्रयागराज", "इलाहाबाद", "मैसूर", "मदुरै", "कोयंबटूर",
        "विशाखापत्तनम", "नासिक", "ठाणे", "जोधपुर", "उदयपुर", "अजमेर", "ग्वालियर", "जबलपुर", "रायबरेली", "गोरखपुर", "बरेली", "अलीगढ़",
        "मथुरा", "हरिद्वार", "ऋषिकेश", "पणजी", "गांधीनगर", "मुंबई-"};
    Fst pinFirst = chars::mapEach("१२३४५६७८", "12345678") | Fst::byteRange('1', '8');
    Fst pin = hindiTokenOf(block("telephone", field("number_part", pinFirst + hindiDigitsIn(5, 5)) + preserveOrder()));
    out.push_back({"PIN code after a city", hindiListedNameToken(Fst::anyOf(cities)) + space + pin, 1.95f, true});
    // 2023/24: an account's or a season's years with a slash, as with a dash (दो हज़ार तेईस से चौबीस).
    Fst fiscal;
    for (int y = 1900; y <= 2098; ++y) {
        const int next = (y + 1) % 100;
        const std::string two = (next < 10 ? "0" : "") + std::to_string(next);
        fiscal = fiscal | (hindiTokenOf(block("date", field("year", Fst::accept(std::to_string(y))))) + Fst::remove("/") +
                           hindiNameToken(Fst::insert("से")) + hindiTokenOf(block("cardinal", field("integer", Fst::cross(two, std::to_string(next == 0 ? 2000 : next))))));
    }
    // Below the fraction (0.95) and the two numbers and the slash apart.
    out.push_back({"years of an account with a slash", fiscal.optimize(), 0.94f, true});
    // 4K, 8K: a single digit and K is a picture's resolution (चार के), not thousands (50K stays पचास हज़ार).
    out.push_back({"resolution", hindiTokenOf(block("cardinal", field("integer", nonZeroDigit()))) +
                                     (Fst::remove("K") + hindiNameToken(Fst::insert("के"))), 1.75f, true});
    // 3.287 मिलियन km²: a number with a scale and a unit after it (the number with its scale, and the unit: 1.8 + 1.1).
    Pairs units;
    for (const auto& [key, said] : kHindiUnits) {
        if (key[0] != ' ') units.emplace_back(key, said.many);
    }
    Fst scaleWord = Fst::stringMap(kHindiScales).inputSide().minus(Fst::anyOf({"B", "M", "k", "K"})) * Fst::stringMap(kHindiScales);
    Fst amount = hindiTokenOf(block("cardinal", field("integer", n.number))) |
                 hindiTokenOf(block("decimal", field("integer_part", n.number) + Fst::remove(".") + field("fractional_part", hindiDigitIn().plus())));
    out.push_back({"number with a scale and a unit", amount + gap + hindiNameToken(scaleWord) + space + hindiNameToken(Fst::stringMap(units)), 2.6f, true});
    // −10: a number with the minus sign of mathematics (the sign was kept).
    out.push_back({"number below zero", block("cardinal", wordStart() + Fst::remove("−") + fixedField("negative", "true") + field("integer", n.number)), 0.99f});
    // @handle: the at sign and the name, spelled as an address's parts are (the sign and the name apart: 1.1 + 1.1).
    Fst handle = (asciiLetter() | digit() | Fst::accept("_")).plus();
    out.push_back({"name after an at sign", hindiTokenOf(block("electronic", field("domain", wordStart() + Fst::cross("@", "@ ") +
                                                                                     (handle * (anyByte() + (Fst::insert(" ") + anyByte()).star()).optimize())) +
                                                                  preserveOrder())), 2.0f, true});
    // abc@123, Ram@2024: a password or a name with an at sign and no domain after it, spelled as an address is
    // (the pieces apart: 1.1 + 1.1 + 1.0).
    out.push_back({"name with an at sign", hindiTokenOf(block("electronic", field("domain", wordStart() +
                                                                                ((handle + Fst::accept("@") + handle) * (anyByte() + (Fst::insert(" ") + anyByte()).star()).optimize())) +
                                                             preserveOrder())), 2.0f, true});
    // #भारत, #Budget2024: a hashtag said so before its word (the sign and the word apart: 1.1 + 1.1).
    Fst letters = letterOf(CharKinds{kHindiDevanagariDigits, "", false, false}).plus();
    out.push_back({"hashtag", hindiNameToken(wordStart() + Fst::cross("#", "हैशटैग")) + hindiNameToken(letters), 2.1f, true});
    // 2:30:00 घंटे, 1:45 घंटे: a span of hours and minutes (and seconds) before घंटे, no time of day (the time and
    // the word apart: 0.905 + 1.1).
    Fst hourDigits = (hindiNonZeroIn() + hindiDigitIn().ques()) * n.cardinal.inputSide();
    Fst minuteDigits = ((Fst::remove("0") | Fst::remove("०")) + hindiNonZeroIn()) | ((chars::mapEach("१२३४५", "12345") | Fst::byteRange('1', '5')) + hindiDigitIn());
    auto spanOf = [&](const Fst& digitsIn, const char* one, const char* many) {
        return hindiTokenOf(block("measure", block("cardinal", field("integer", digitsIn * Fst::accept("1"))) + fixedField("units", one))) |
               hindiTokenOf(block("measure", block("cardinal", field("integer", digitsIn * (digit().plus().minus(Fst::accept("1"))))) + fixedField("units", many)));
    };
    Fst zeros = (Fst::accept(":00") | Fst::accept(":००")).deleted();
    Fst span = spanOf(hourDigits, "घंटा", "घंटे") + (zeros | (Fst::remove(":") + spanOf(minuteDigits, "मिनट", "मिनट"))) +
               (zeros | (Fst::remove(":") + spanOf(minuteDigits, "सेकंड", "सेकंड"))).ques();
    out.push_back({"span of hours", span + Fst::remove(" घंटे"), 1.95f, true});
    // 2:08:35 में, मैराथन 2:08:35, 1:59:40 का रिकॉर्ड: hours, minutes and seconds after a race or before what a
    // result is (in, a time, a record) are a span, no time of day; below the time and the words apart (0.905 +
    // 1.1, or 0.905 + 1.1 + 1.1).
    Fst hms = spanOf(hourDigits, "घंटा", "घंटे") + (zeros | (Fst::remove(":") + spanOf(minuteDigits, "मिनट", "मिनट"))) +
              (zeros | (Fst::remove(":") + spanOf(minuteDigits, "सेकंड", "सेकंड")));
    Fst raceWord = hindiListedNameToken(Fst::anyOf({"मैराथन", "दौड़", "रेस", "समय", "टाइम", "टाइमिंग", "रिकॉर्ड", "रिकार्ड", "अवधि", "फ़िनिश", "फिनिश"})) +
                   (gap + hindiNameToken(Fst::accept(":"))).ques();
    Fst resultWords = hindiNameToken(Fst::anyOf({"का", "के", "की"})) + space +
                      hindiNameToken(Fst::anyOf({"समय", "टाइम", "टाइमिंग", "रिकॉर्ड", "रिकार्ड"}));
    out.push_back({"span after a race", raceWord + space + hms + Fst::remove(" घंटे").ques(), 1.95f, true});
    out.push_back({"span before its result", hms + space + (hindiNameToken(Fst::accept("में")) | resultWords), 1.95f, true});
    // 1h 30m, 2h: hours and minutes written with their letters (each number and its letter apart: 1.0 + 1.1).
    out.push_back({"hours and minutes", spanOf(hourDigits, "घंटा", "घंटे") + Fst::remove("h") + gap +
                                            spanOf((hindiNonZeroIn() + hindiDigitIn().ques()), "मिनट", "मिनट") + Fst::remove("m"), 1.9f, true});
    // 10x10, 1920x1080: dimensions, each multiplied by the next (गुणा; so many times is गुना): below so many times and
    // a number (1.9 + 1.0).
    Fst times = Fst::remove("x") | Fst::remove("×") | Fst::remove(" x ") | Fst::remove(" × ");
    out.push_back({"dimensions", plain + (times + hindiNameToken(Fst::insert("गुणा")) + plain).plus(), 2.5f, true});
    // 5 x 10 सेमी, 1.5 x 2 m, 5 cm x 10 cm: dimensions with their unit after the last or after each (the x was
    // kept between a number and a measure); below the numbers, the signs and the measure apart (1.0 + 1.1 + 0.915).
    Pairs manys;
    for (const auto& [key, said] : kHindiUnits) {
        if (key[0] != ' ') manys.emplace_back(key, said.many);
    }
    Fst unit = gap + hindiNameToken(Fst::stringMap(manys));
    Fst side = plain | hindiTokenOf(block("decimal", field("integer_part", n.number) + Fst::remove(".") + field("fractional_part", hindiDigitIn().plus())));
    Fst by = times + hindiNameToken(Fst::insert("गुणा"));
    out.push_back({"dimensions with a unit", ((side + unit.ques() + by).plus() + side + unit).optimize(), 2.6f, true});
    // 25-12 को: a day that cannot be a month and a month, before को or तक, are a date (without the postposition a
    // falling pair is a score). The numbers, the hyphen and the word apart: 1.0 + 1.1 + 1.0 + 1.1.
    {
        Pairs lateDays, months;
        for (int d = 13; d <= 31; ++d) lateDays.emplace_back(std::to_string(d), std::to_string(d));
        for (int m = 1; m <= 12; ++m) {
            months.emplace_back(std::to_string(m), kHindiMonths[m - 1]);
            if (m < 10) months.emplace_back(hindiPadded(m), kHindiMonths[m - 1]);
        }
        Fst date = hindiTokenOf(block("date", field("day", hindiDigitsIn(2, 2) * Fst::stringMap(lateDays)) + Fst::remove("-") +
                                                  field("month", hindiDigitsIn(1, 2) * Fst::stringMap(months))));
        // 05-06 को, ०१-०३ को: with a zero before either, a rising pair is a day and its month too (no range is written
        // with a zero before the postposition).
        HindiDateParts p = hindiDateParts(n);
        Fst zeroLed = hindiSmallPairTexts([](int a, int b, bool zeroLed) { return zeroLed && a >= 1 && a < b && b <= 12; }, false) *
                      (hindiDigitsIn(1, 2) + Fst::accept("-") + hindiDigitsIn(1, 2));
        date = date | hindiTokenOf(block("date", zeroLed * (field("day", p.dayDigits) + Fst::remove("-") + field("month", p.monthDigits))));
        out.push_back({"day and month before को", date + space + hindiNameToken(Fst::anyOf({"को", "तक"})), 2.0f, true});
    }
    // v2.3.1, 10.4.2: a version of three numbers, each said, the points with दशमलव as in a decimal (the pieces apart
    // cost three tokens at least).
    Fst part = hindiTokenOf(block("cardinal", field("integer", (hindiNonZeroIn() + hindiDigitsIn(0, 2)) | (Fst::accept("0") | Fst::cross("०", "0")))));
    Fst point = Fst::remove(".") + hindiNameToken(Fst::insert("दशमलव"));
    out.push_back({"version", (wordStart() + hindiNameToken(Fst::cross("v", "वी") | Fst::cross("V", "वी"))).ques() + part + point + part + point + part,
                   2.5f, true});
    // लगभग ~500: the tilde after the word for it is not said again (the word, the sign and the number apart: 1.1 +
    // 1.0 + 1.0).
    out.push_back({"about, written twice", hindiNameToken(Fst::accept("लगभग")) + space + Fst::remove("~") + gap +
                                               hindiTokenOf(block("cardinal", field("integer", n.number))), 2.0f, true});
    // पृष्ठ xii: the small Roman numerals that number a book's front pages (the word and the numeral apart: 1.1 + 1.1).
    Fst small = chars::mapEach("ivxlc", "IVXLC").repeat(1, 8) * hindiRomanDigits(true);
    out.push_back({"page in small Roman numerals", hindiListedNameToken(Fst::anyOf({"पृष्ठ", "पृ.", "पेज", "पन्ना", "page", "Page"})) + space +
                                                       hindiTokenOf(block("cardinal", field("integer", small))), 1.9f, true});
    return out;
}

// The classes whose text ends in a letter, again with a danda glued to it (5 kg।, ₹5 करोड़।): the frame counts the
// danda as a letter, so the word and the danda were one plain word and the class was lost.
const std::vector<std::string> kHindiClassesBeforeDanda = {
    "measure", "money with a scale", "number with a scale", "time", "ruler's number", "numbered part", "century",
    "decade", "ordinal before a feminine noun", "range", "fraction and its unit", "roman numeral", "resolution",
    "number with a scale and a unit"};

}  // namespace

LanguageGrammars buildHindi() {
    EuropeanLanguage l;
    NumberSpec s = hindiSpec();
    // The number words read plain Latin digits: the classifier copies every number so, whether it is written in
    // Devanagari digits, grouped by the Indian rule (12,34,567) or by threes (1,000,000 in text about dollars),
    // and the words are then in the verbaliser once for all the ways of writing a number.
    Fst ascii = (number(s, "") | Fst::cross("0", "शून्य")).optimize();
    Fst plain = ascii.inputSide().optimize();
    // 1,42,86,27,663: beyond the crores Indian text goes on in pairs of digits (142 crore).
    Fst pair = Fst::accept(",") + digit() + digit();
    Fst indian = (number(s, ",").inputSide() | (nonZeroDigit() + pair.repeat(3, 3) + Fst::accept(",") + digit().repeat(3, 3))).optimize();
    Fst western = (digit().repeat(1, 3) + (Fst::accept(",") + digit().repeat(3, 3)).plus()).minus(indian);
    Fst withoutCommas = (digit() | Fst::remove(",")).plus();
    Fst written = ((hindiDigitIn() | Fst::accept(",")).plus() * (plain | ((indian | western) * withoutCommas * plain))).optimize();
    l.cardinal = ascii;
    l.writtenNumbers = written;
    l.cardinalBeforeNoun = l.cardinal;
    l.oneBeforeNoun = "एक";
    l.thousandsSeparator = ",";
    l.digitWords = {"शून्य", "एक", "दो", "तीन", "चार", "पाँच", "छह", "सात", "आठ", "नौ"};
    l.minus = "ऋण";
    l.plus = "धन";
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
    l.per = "प्रति";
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
    n.number = written;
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
                      // A danda glued to an address ends the sentence: it is no letter of the address's last word.
                      {"electronic", hindiTokenOf(electronicAddressClass()) + hindiNameToken(Fst::accept("।")).ques(), 1.0f, true},
                      // As an address: lighter than its names and marks apart.
                      {"file path", hindiTokenOf(filePathClass()) + hindiNameToken(Fst::accept("।")).ques(), 1.0f, true},
                      {"abbreviation", hindiWhitelistClass(), 1.0f},
                      {"phrase with a slash", hindiSlashedPhraseClass(), 0.9f},
                      hindiOrdinalBeforeFeminineClass(),
                      hindiYearBeforeClass(n),
                      hindiScriptRangeClass(n)};
    l.extraClasses.push_back(hindiFeetAndInchesClass());
    l.extraClasses.push_back(hindiTimeRangeClass());
    l.extraClasses.push_back(hindiZeroLedScriptDigitsClass());
    for (TokenClass& c : hindiDateRangeClasses(n)) l.extraClasses.push_back(std::move(c));
    l.extraClasses.push_back(hindiRangeClass(n));
    l.extraClasses.push_back(hindiFractionMeasureClass());
    l.extraClasses.push_back(hindiFractionRangeClass());
    for (TokenClass& c : hindiScaledClasses(n)) l.extraClasses.push_back(std::move(c));
    for (TokenClass& c : hindiRomanClasses()) l.extraClasses.push_back(std::move(c));
    for (TokenClass& c : hindiArithmeticClasses()) l.extraClasses.push_back(std::move(c));
    for (TokenClass& c : hindiFormulaClasses(n)) l.extraClasses.push_back(std::move(c));
    for (TokenClass& c : hindiMoneyClasses(n)) l.extraClasses.push_back(std::move(c));
    for (TokenClass& c : hindiAddressClasses()) l.extraClasses.push_back(std::move(c));
    for (TokenClass& c : hindiReviewClasses(n)) l.extraClasses.push_back(std::move(c));
    // The same classes before a glued danda, at the same weight: the danda as a name token of its own.
    std::vector<TokenClass> beforeDanda;
    for (const TokenClass& c : l.extraClasses) {
        if (std::find(kHindiClassesBeforeDanda.begin(), kHindiClassesBeforeDanda.end(), c.name) == kHindiClassesBeforeDanda.end()) continue;
        beforeDanda.push_back({c.name + " before a danda", (c.whole ? c.fst : hindiTokenOf(c.fst)) + hindiNameToken(Fst::accept("।")), c.weight, true});
    }
    for (TokenClass& c : beforeDanda) l.extraClasses.push_back(std::move(c));
    l.extraReaders = {hindiDecimalReader(n), hindiDateReader(n), hindiTimeReader(), hindiOrdinalReader(n), hindiFractionReader(n),
                      hindiTelephoneReader(n), hindiElectronicReader(letters), hindiMoneyReader(n)};
    return buildEuropean(l);
}

}  // namespace tp::grammar
