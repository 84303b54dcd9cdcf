// Hindi: numbers in Devanagari or Latin digits with the Indian grouping (हज़ार, लाख, करोड़), decimals, rupees
// and paise, dates and clock times; the post-processing grammar closes up the space before a danda.
#include <string>
#include <vector>

#include "Common.hpp"
#include "European.hpp"
#include "Languages.hpp"

namespace tp::grammar {

namespace {

const char* const kWords[] = {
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

std::string hindiWords(int n) {
    if (n < 100) return kWords[n];
    std::string out = std::string(kWords[n / 100]) + " सौ";
    return n % 100 ? out + " " + kWords[n % 100] : out;
}

// Groups from the right: hundreds (three digits), then thousands, lakhs (two digits each) and crores
// (up to three digits).
NumberSpec hindiSpec() {
    NumberSpec s;
    s.widths = {3, 2, 2, 3};
    s.group = [](int p, bool leading) {
        Chunk c;
        c.hundreds = [](int h, bool) { return std::string(kWords[h]) + " सौ"; };
        c.rest = [](int r) { return std::string(kWords[r]); };
        static const char* const scale[] = {"", " हज़ार", " लाख", " करोड़"};
        int width = p == 0 || p == 3 ? 3 : 2;
        return chunk(c, leading, width) + Fst::insert(scale[p]);
    };
    return s;
}

}  // namespace

LanguageGrammars buildHindi() {
    EuropeanLanguage l;
    NumberSpec s = hindiSpec();
    Fst ascii = (number(s, "") | number(s, ",") | Fst::cross("0", "शून्य")).optimize();
    // Devanagari digits are read as the Latin ones.
    Fst devanagari = (chars::mapEach("०१२३४५६७८९", "0123456789") | Fst::accept(",")).plus();
    l.cardinal = (ascii | (devanagari * ascii)).optimize();
    l.cardinalBeforeNoun = l.cardinal;
    l.oneBeforeNoun = "एक";
    l.thousandsSeparator = ",";
    l.digitWords = {"शून्य", "एक", "दो", "तीन", "चार", "पाँच", "छह", "सात", "आठ", "नौ"};
    l.minus = "ऋण";
    l.decimalWord = "दशमलव";
    l.decimalMark = ".";
    l.months = {"जनवरी", "फ़रवरी", "मार्च", "अप्रैल", "मई", "जून", "जुलाई", "अगस्त", "सितंबर", "अक्टूबर", "नवंबर", "दिसंबर"};
    l.dayWords = [](int d) { return hindiWords(d); };
    // Years from 1100 to 1999 in hundreds: उन्नीस सौ चौरासी.
    Pairs centuries, rests;
    for (int c = 11; c <= 19; ++c) centuries.emplace_back(std::to_string(c), hindiWords(c) + " सौ");
    for (int r = 1; r <= 99; ++r) rests.emplace_back((r < 10 ? "0" : "") + std::to_string(r), " " + hindiWords(r));
    Fst hundreds = Fst::stringMap(centuries) + (Fst::stringMap(rests) | Fst::remove("00"));
    l.year = (hundreds | ((digit().repeat(4, 4).minus(Fst::accept("1") + digit().repeat(3, 3))) * l.cardinal) |
              ((Fst::accept("10") + digit().repeat(2, 2)) * l.cardinal))
                 .optimize();
    l.hourWords = [](int h) { return hindiWords(h); };
    l.minuteJoin = " बजकर ";
    l.afterMinutes = " मिनट";
    l.exactHour = "बजे";
    l.currencies = {{"₹", {{"रुपया", "रुपये"}, {"पैसा", "पैसे"}}},
                    {"Rs.", {{"रुपया", "रुपये"}, {"पैसा", "पैसे"}}},
                    {"Rs", {{"रुपया", "रुपये"}, {"पैसा", "पैसे"}}},
                    {"$", {{"डॉलर", "डॉलर"}, {"सेंट", "सेंट"}}}};
    l.units = {{"km", {"किलोमीटर", "किलोमीटर"}}, {"m", {"मीटर", "मीटर"}},   {"cm", {"सेंटीमीटर", "सेंटीमीटर"}},
               {"kg", {"किलोग्राम", "किलोग्राम"}},  {"g", {"ग्राम", "ग्राम"}},   {"l", {"लीटर", "लीटर"}},
               {"%", {"प्रतिशत", "प्रतिशत"}},      {"°C", {"डिग्री सेल्सियस", "डिग्री सेल्सियस"}}};
    // Devanagari digits count as letters where tokens meet: a seam is then never tried between two
    // characters of a Devanagari word (all begin with the same byte), at the price that a Devanagari number
    // glued to a Devanagari word is read as part of the word.
    l.scriptDigits = "०१२३४५६७८९";
    // The danda is not a seam of its own: a mark glued to a word stays part of that word's token, which
    // keeps the classifier from opening a token at every character of a Devanagari word (they all begin
    // with the danda's first byte).
    // A danda closes up to the word before it.
    Fst dandaSpace = Fst::cross(" ।", "।") | Fst::cross(" ॥", "॥");
    l.post = (anyByte() | dandaSpace.weighted(-1)).star().optimize();
    return buildEuropean(l);
}

}  // namespace tp::grammar
