// Chinese and Japanese: numbers in characters by groups of four digits (万, 亿/億, 兆), decimals, dates and
// clock times, all joined without spaces (money and percentages are each language's own classes). Chinese
// says 零 for the zeros inside a number and 十 for ten to nineteen at the start; Japanese drops the zeros and
// says 十, 百 and 千 without 一. Chinese reads the digits of a year one by one (二〇二四年); Japanese reads a
// year as a number.
#include <string>
#include <vector>

#include "Chinese.hpp"
#include "Common.hpp"
#include "Japanese.hpp"
#include "Languages.hpp"

namespace tp::grammar {

namespace {

struct Cjk {
    bool chinese;
    std::string digits[10];
    std::string scales[4];  // after the groups of four digits
    std::string minus, point, hour, minute;
};

std::string groupWords(const Cjk& l, int v, bool leading) {
    static const char* const units[] = {"千", "百", "十", ""};
    int digitsOf[4] = {v / 1000, v / 100 % 10, v / 10 % 10, v % 10};
    std::string out;
    bool started = !leading;
    bool zeroPending = false;
    for (int i = 0; i < 4; ++i) {
        int x = digitsOf[i];
        if (x == 0) {
            if (started) zeroPending = true;
            continue;
        }
        if (zeroPending && l.chinese) out += l.digits[0];
        zeroPending = false;
        bool bareUnit = i < 3 && x == 1 && (l.chinese ? (i == 2 && !started) : true);
        out += (bareUnit ? "" : l.chinese && i == 0 && x == 2 ? "两" : l.digits[x]) + units[i];
        started = true;
    }
    return out;
}

// One group of four digits read digit by digit from `position` (0 is the thousands), `started` when a
// digit of the number has been said already, `pending` when a zero is waiting to be said before the next.
Fst groupRest(const Cjk& l, int position, bool started, bool pending) {
    static const char* const units[] = {"千", "百", "十", ""};
    if (position == 4) return Fst::epsilon();
    Pairs said;
    for (int x = 1; x <= 9; ++x) {
        bool bareUnit = position < 3 && x == 1 && (l.chinese ? (position == 2 && !started) : true);
        std::string zero = pending && l.chinese ? l.digits[0] : "";
        // Chinese says 两千 for two thousand.
        std::string digitWord = l.chinese && position == 0 && x == 2 ? "两" : l.digits[x];
        said.emplace_back(std::to_string(x), zero + (bareUnit ? "" : digitWord) + units[position]);
    }
    return (Fst::stringMap(said) + groupRest(l, position + 1, true, false)) |
           (Fst::remove("0") + groupRest(l, position + 1, started, started));
}

// Numbers of groups of four digits as `number` reads them without separators, except that in Chinese a group
// of four zeros between two that say something leaves one 零 (一亿零五千, 两千亿零三千): a zero group writes a
// mark, and the marks become one 零 where the next group does not begin with its own, and nothing at the end.
Fst groupsOf(const Cjk& l, const NumberSpec& s, int maxGroups) {
    if (!l.chinese) return number(s, "", maxGroups);
    const int all = static_cast<int>(s.widths.size());
    const int groups = maxGroups > 0 && maxGroups < all ? maxGroups : all;
    const std::string mark = "\x01";
    std::vector<Fst> tails{Fst::epsilon()};
    for (int k = 1; k < groups; ++k) tails.push_back((s.group(k - 1, false) | Fst::cross("0000", mark)) + tails.back());
    Fst out;
    for (int k = 0; k < groups; ++k) out = out | (s.group(k, true) + tails[static_cast<size_t>(k)]);
    Fst marks = Fst::remove(mark).plus();
    Fst zero = Fst::accept(l.digits[0]);
    Fst other = chars::anyChar().minus(zero | Fst::accept(mark));
    Fst filter = (other | zero | (marks + zero) | (marks + Fst::insert(l.digits[0]) + other)).star() + marks.ques();
    return (out.optimize() * filter).optimize();
}

Fst cardinalOf(const Cjk& l) {
    Fst leadMap;
    for (int length = 1; length <= 4; ++length) leadMap = leadMap | ((nonZeroDigit() + digit().repeat(length - 1, length - 1)) * groupRest(l, 4 - length, false, false));
    leadMap = leadMap.optimize();
    Fst restMap = ((digit().repeat(4, 4).minus(Fst::accept("0000"))) * groupRest(l, 0, true, false)).optimize();
    NumberSpec s;
    s.widths = {4, 4, 4, 4};
    s.joiner = "";
    // A leading group of a lone 2 before 万 or 亿 is 两 in Chinese (两万, 两亿).
    Fst leadTwo = l.chinese ? (Fst::cross("2", "两") | (leadMap.inputSide().minus(Fst::accept("2")) * leadMap)).optimize() : leadMap;
    s.group = [&](int p, bool leading) { return (leading ? (p > 0 ? leadTwo : leadMap) : restMap) + Fst::insert(l.scales[p]); };
    Fst plain = groupsOf(l, s, kPlainGroups) | Fst::cross("0", l.digits[0]);
    // Digits grouped by threes with commas are read without them, up to the last group (9,999,999,999,999,999).
    Fst grouped = nonZeroDigit() + digit().repeat(0, 2) + (Fst::remove(",") + digit().repeat(3, 3)).plus();
    Fst all = groupsOf(l, s, 0) | Fst::cross("0", l.digits[0]);
    // Full-width digits, and full-width commas between them.
    Fst wide = (chars::mapEach("０１２３４５６７８９", "0123456789") | Fst::cross("，", ",") | Fst::accept(",")).plus();
    Fst written = plain | (grouped * all);
    return (written | (wide * written)).optimize();
}

LanguageGrammars build(const Cjk& l) {
    Fst cardinal = cardinalOf(l);
    Pairs digitPairs;
    for (int d = 0; d < 10; ++d) digitPairs.emplace_back(std::to_string(d), l.digits[d]);
    Fst spelled = Fst::stringMap(digitPairs).plus();
    // Any run of Latin and full-width digits, said digit by digit.
    Fst anyDigits = (digit() | chars::mapEach("０１２３４５６７８９", "0123456789")).plus() * spelled;
    // Numbers are written as they are written and said by the verbaliser, so that the classes that start
    // with a digit copy the same bytes rather than each write its own words.
    Fst number = cardinal.inputSide().optimize();
    Fst digitRun = (digit() | chars::oneOf("０１２３４５６７８９")).plus();
    // A minus is written as a hyphen, the minus sign or the full-width minus.
    Fst negative = wordStart() + chars::oneOf("-\u2212\uff0d").deleted() + fixedField("negative", "true");
    if (!l.chinese) {
        // Japanese text writes a minus as a typographic or full-width minus, or as ▲ or △ in accounts; a plus
        // and a plus-minus sign are said too.
        negative = wordStart() + ((chars::oneOf("-−－▲△").deleted() + fixedField("negative", "true")) |
                                  (chars::oneOf("+＋").deleted() + fixedField("positive", "true")) |
                                  (Fst::remove("±") + fixedField("positive", "minus")));
    }
    negative = negative.ques();
    Fst cardinalClass = block("cardinal", negative + field("integer", number));
    Fst point = Fst::remove(".");
    Fst fractionDigits = digits();
    if (l.chinese) {
        // １２．５: the full-width point, and full-width digits after it written as Latin ones.
        point = point | Fst::remove("．");
        fractionDigits = (digit() | chars::mapEach("０１２３４５６７８９", "0123456789")).plus();
    }
    Fst decimalBody = field("integer_part", number) + point + field("fractional_part", fractionDigits);
    Fst decimalClass = block("decimal", negative + decimalBody);
    Pairs hours, minutes, months, days;
    for (int h = 0; h <= 23; ++h) {
        if (h == 0) continue;
        hours.emplace_back(std::to_string(h), groupWords(l, h, true));
        if (h < 10) hours.emplace_back("0" + std::to_string(h), groupWords(l, h, true));
    }
    hours.emplace_back("0", l.digits[0]);
    hours.emplace_back("00", l.digits[0]);
    for (int m = 1; m <= 59; ++m) {
        std::string w = groupWords(l, m, true);
        if (l.chinese && m < 10) w = l.digits[0] + w;
        minutes.emplace_back((m < 10 ? "0" : "") + std::to_string(m), w);
    }
    for (int m = 1; m <= 12; ++m) {
        months.emplace_back(std::to_string(m), groupWords(l, m, true));
        if (m < 10) months.emplace_back("0" + std::to_string(m), groupWords(l, m, true));
    }
    for (int d = 1; d <= 31; ++d) {
        days.emplace_back(std::to_string(d), groupWords(l, d, true));
        if (d < 10) days.emplace_back("0" + std::to_string(d), groupWords(l, d, true));
    }
    Fst clock = field("hours", Fst::stringMap(hours)) + Fst::remove(":") + (field("minutes", Fst::stringMap(minutes)) | Fst::remove("00"));
    // 23:59:59: Japanese says the seconds after the minutes (五十九秒); zero seconds are not said.
    if (!l.chinese) clock = clock + (Fst::remove(":") + (field("seconds", Fst::stringMap(minutes)) | Fst::remove("00"))).ques();
    Fst time = block("time", clock);
    Pairs zhDigits;
    for (int d = 0; d < 10; ++d) zhDigits.emplace_back(std::to_string(d), d == 0 ? "〇" : l.digits[d]);
    Fst year = l.chinese ? Fst::stringMap(zhDigits).repeat(4, 4) : (digit().repeat(4, 4) * cardinal);
    Fst dateSep = Fst::remove("-") | Fst::remove("/");
    Fst numericDate = field("year", year) + dateSep + field("month", Fst::stringMap(months)) + dateSep +
                      field("day", Fst::stringMap(days));
    Fst writtenYear = field("year", year) + Fst::remove("年");
    Fst date = block("date", numericDate | writtenYear);

    std::vector<TokenClass> classes = {
        {"cardinal", cardinalClass, 1.0f},
        {"decimal", decimalClass, 0.95f},
        {"digits", block("cardinal", field("integer", digitRun)), 1.3f},
    };
    ChineseClasses chinese;
    if (l.chinese) {
        chinese = chineseClasses(cardinal, spelled);
        for (TokenClass& c : chinese.classes) classes.push_back(std::move(c));
    } else {
        classes.push_back({"time", time, 0.91f});
        classes.push_back({"date", date, 0.9f});
    }
    CharKinds kinds;
    kinds.extraDigits = "０１２３４５６７８９";
    // Only currency signs count as punctuation between characters: CJK punctuation shares its first byte
    // with the kana and would make the classifier open a token at every character; glued to a word it
    // simply stays part of that word's token.
    kinds.extraPunctuation = "¥￥€£";
    kinds.wordStartAfterLetters = true;
    if (l.chinese) kinds = chineseCharKinds();
    Fst negativeReader = readField("negative", Fst::cross("true", l.minus));
    if (!l.chinese) {
        negativeReader = negativeReader | readField("positive", Fst::cross("true", "プラス") | Fst::cross("minus", "プラスマイナス"));
    }
    negativeReader = negativeReader.ques();
    Fst cardinalReader = readBlock("cardinal", negativeReader + readField("integer", cardinal | anyDigits.weighted(1.0f)));
    Fst decimalReader = readBlock("decimal", negativeReader + readField("integer_part", cardinal) + Fst::insert(l.point) +
                                                 readField("fractional_part", spelled));
    Fst moneyReader = readBlock("money", readField("integer_part", cardinal) + readField("currency_maj"));
    Fst amountReader = cardinalReader | decimalReader;
    Fst measureReader = l.chinese ? readBlock("measure", readField("units") + amountReader)
                                  : readBlock("measure", amountReader + readField("units"));
    Fst timeReader = readBlock("time", readField("hours") + Fst::insert(l.hour) + (readField("minutes") + Fst::insert(l.minute)).ques() +
                                           (l.chinese ? Fst::epsilon() : (readField("seconds") + Fst::insert("秒")).ques()));
    Fst dateReader = readBlock("date", readField("year") + Fst::insert("年") +
                                           (readField("month") + Fst::insert("月") + readField("day") + Fst::insert("日")).ques());
    if (!l.chinese) {
        // The Japanese classes beyond this shape; the readers of their blocks go in beside the date reader.
        CjkAdditions more = japaneseAdditions({cardinal, number, cardinalClass, decimalClass, time, date}, kinds);
        classes.insert(classes.end(), more.classes.begin(), more.classes.end());
        for (const Fst& r : more.readers) dateReader = dateReader | r;
    }
    LanguageGrammars g;
    g.classify = classifier(classes, kinds, true);
    std::vector<Fst> readers = {cardinalReader, decimalReader};
    if (l.chinese) {
        readers.insert(readers.end(), chinese.readers.begin(), chinese.readers.end());
    } else {
        readers.insert(readers.end(), {moneyReader, measureReader, timeReader, dateReader});
    }
    g.verbalize = verbalizer(readers);
    return g;
}

}  // namespace

LanguageGrammars buildChinese() {
    Cjk l{true,
          {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"},
          {"", "万", "亿", "兆"},
          "负",
          "点",
          "点",
          "分"};
    return build(l);
}

LanguageGrammars buildJapanese() {
    Cjk l{false,
          {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"},
          {"", "万", "億", "兆"},
          "マイナス",
          "点",
          "時",
          "分"};
    return build(l);
}

}  // namespace tp::grammar
