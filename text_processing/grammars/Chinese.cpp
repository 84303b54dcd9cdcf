// Mandarin read aloud as a careful speaker says it: 两 for a lone two before a measure word, a thousand, a
// ten thousand or o'clock (两个, 两千, 两点); amounts with the currency after them (十二点五元, 五万美元);
// units by their Chinese names after the number (五千克, 六十千米每小时), percentages before it (百分之五十);
// fractions as the denominator's part of the whole (四分之三); times with 点, 分 and 秒, 上午 and 下午
// before them; dates with 年, 月 and 日, years digit by digit; arithmetic with 加, 减, 乘, 除以 and 等于;
// ranges with 到; telephone numbers digit by digit.
#include "Chinese.hpp"

#include <iterator>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ElectronicAddress.hpp"

namespace tp::grammar {

namespace {

const char* const kChineseDigitWords[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};

Fst chineseToken(const Fst& inner) { return Fst::insert("tokens { ") + inner + Fst::insert("} "); }
// A token made heavier at its end, as the frame weighs its tokens: up to there its path is the same as
// that of the class that writes the same tags, and the two are matched against a text as one.
Fst chineseHeavier(const Fst& token, float weight) { return token + Fst::epsilon().weighted(weight); }
Fst chineseWord(const std::string& word, float weight) {
    return chineseHeavier(Fst::insert("tokens { name: \"" + word + "\" } "), weight);
}

// Words of 1 to 99 as minutes, hours and days say them: 十 for ten to nineteen.
std::string chineseSmall(int n) {
    if (n < 10) return kChineseDigitWords[n];
    std::string tens = n / 10 == 1 ? "" : kChineseDigitWords[n / 10];
    return tens + "十" + (n % 10 ? kChineseDigitWords[n % 10] : "");
}

struct ChineseNumbers {
    Fst cardinal;  // digits to words
    Fst number;    // the digits a cardinal reads
    Fst spelled;
    Fst amount;    // the words of an amount: a lone 2 is 两
};

ChineseNumbers chineseNumbers(const Fst& cardinal, const Fst& spelled) {
    ChineseNumbers n;
    n.cardinal = cardinal;
    n.number = cardinal.inputSide().optimize();
    n.spelled = spelled;
    n.amount = ((n.number.minus(Fst::accept("2")) * cardinal) | Fst::cross("2", "两")).optimize();
    return n;
}

Fst chineseGap() { return Fst::remove(" ").ques(); }
// The dashes between the two ends of a range: the hyphen, the tildes, the en and em dashes and the full-width
// hyphen-minus.
Fst chineseDash() { return chars::oneOf("-~～–—－").deleted(); }
// Full-width digits read as the ASCII ones, every other character as it is: a class of ASCII digits read
// through it takes both (１５：３０, ２０２４年３月５日).
Fst chineseAsciiDigits() {
    const char* wide = "０１２３４５６７８９";
    return (chars::mapEach(wide, "0123456789") | chars::anyChar().minus(chars::oneOf(wide))).star();
}
// Full-width digits and hyphens read as the Latin ones, every other character as it is: a class of Latin digits
// read through it takes both (０１０－１２３４５６７８).
Fst chineseWideDigitsAndHyphens() {
    const char* wide = "０１２３４５６７８９－";
    return (chars::mapEach(wide, "0123456789-") | chars::anyChar().minus(chars::oneOf(wide))).star();
}

// A minus before a number: a hyphen, the minus sign or the full-width minus.
Fst chineseMinus() { return chars::oneOf("-\u2212\uff0d").deleted(); }
// The decimal point, ASCII or full-width (１２．５元), and the digits after it, which are written as Latin digits.
Fst chinesePoint() { return Fst::remove(".") | Fst::remove("．"); }
Fst chineseFractionDigits() { return (digit() | chars::mapEach("０１２３４５６７８９", "0123456789")).plus(); }

// The amount of a measure or a percentage: a whole number, a decimal or a negative number, in its own block.
// A minus is a sign at the start of a word, or anywhere when `signAnywhere` (after a mark that a class reads).
Fst chineseAmountBlock(const ChineseNumbers& n, bool signAnywhere = false) {
    Fst negative = (signAnywhere ? Fst::epsilon() : wordStart()) + chineseMinus() + fixedField("negative", "true");
    Fst decimal = field("integer_part", n.number) + chinesePoint() + field("fractional_part", chineseFractionDigits());
    return block("cardinal", negative.ques() + field("integer", n.number)) | block("decimal", negative.ques() + decimal);
}

Fst chineseAmountReader(const ChineseNumbers& n, bool liang) {
    Fst negative = readField("negative", Fst::cross("true", "负"));
    Fst whole = readBlock("cardinal", (negative + readField("integer", n.cardinal)) |
                                          readField("integer", liang ? n.amount : n.cardinal));
    Fst decimal = readBlock("decimal", negative.ques() + readField("integer_part", n.cardinal) + Fst::insert("点") +
                                           readField("fractional_part", n.spelled));
    return whole | decimal;
}

// ---------------------------------------------------------------- money

struct ChineseCurrency {
    const char* sign;
    const char* word;
};

const ChineseCurrency kChineseSigns[] = {{"¥", "元"},   {"￥", "元"},    {"US$", "美元"}, {"HK$", "港元"}, {"NT$", "新台币"},
                                         {"$", "美元"}, {"€", "欧元"},   {"£", "英镑"},   {"₩", "韩元"},   {"₹", "卢比"},
                                         {"A$", "澳元"}, {"C$", "加元"},  {"S$", "新加坡元"}, {"NZ$", "新西兰元"}, {"MOP$", "澳门元"},
                                         {"฿", "泰铢"},  {"₽", "卢布"},   {"₫", "越南盾"}, {"₱", "比索"},   {"₺", "里拉"},
                                         {"＄", "美元"}, {"￡", "英镑"}, {"￦", "韩元"},
                                         // A code and a sign together: USD$100, RMB¥100.
                                         {"USD$", "美元"}, {"US $", "美元"}, {"RMB¥", "元"}, {"RMB￥", "元"}, {"RMB ¥", "元"},
                                         {"CNY¥", "元"}};
const ChineseCurrency kChineseCodes[] = {{"CNY", "元"},  {"RMB", "元"},  {"USD", "美元"}, {"EUR", "欧元"}, {"GBP", "英镑"},
                                         {"JPY", "日元"}, {"HKD", "港元"}, {"KRW", "韩元"}, {"AUD", "澳元"}, {"CAD", "加元"},
                                         {"SGD", "新加坡元"}, {"NZD", "新西兰元"}, {"CHF", "瑞士法郎"}, {"THB", "泰铢"}, {"RUB", "卢布"},
                                         {"INR", "卢比"}, {"TWD", "新台币"}, {"MOP", "澳门元"}, {"MYR", "林吉特"}, {"VND", "越南盾"}};

// The English scale words after an amount, by the Chinese units they are said in: 1.5 million is 一百五十万,
// 2.5 billion 二十五亿, 1.2 trillion 一点二万亿. The digits are shifted as the value asks and copied; the
// reader says them before the unit.
Fst chineseEnglishScale() {
    Fst space = Fst::remove(" ").ques();
    Fst lead = nonZeroDigit() + digit().ques();  // up to 99 million
    // A million is a hundred 万: two more digits.
    Fst millions = field("integer_part", lead + ((Fst::remove(".") + digit() + Fst::insert("0")) | (Fst::remove(".") + digit() + digit()) |
                                                 Fst::insert("00"))) +
                   space + Fst::anyOf({"million", "Million", "M", "mn", "m"}).deleted() + fixedField("quantity", "万");
    // A hundred millions and more are 亿: 500 million is 五亿, 250 million 二点五亿.
    Fst hundreds = field("integer_part", nonZeroDigit()) +
                   (Fst::remove("00") | field("fractional_part", (digit() + nonZeroDigit()) | (nonZeroDigit() + Fst::remove("0")))) +
                   space + Fst::anyOf({"million", "Million", "M", "mn", "m"}).deleted() + fixedField("quantity", "亿");
    millions = millions | hundreds;
    // A billion is ten 亿: one digit more.
    Fst billions = ((field("integer_part", (nonZeroDigit() + digit().repeat(0, 2)) + Fst::insert("0"))) |
                    (field("integer_part", (nonZeroDigit() + digit().repeat(0, 2)) + Fst::remove(".") + digit())) |
                    (field("integer_part", (nonZeroDigit() + digit().repeat(0, 2)) + Fst::remove(".") + digit()) +
                     field("fractional_part", digit()))) +
                   space + Fst::anyOf({"billion", "Billion", "B", "bn", "b"}).deleted() + fixedField("quantity", "亿");
    Fst trillions = field("integer_part", nonZeroDigit() + digit().repeat(0, 2)) +
                    (Fst::remove(".") + field("fractional_part", digits())).ques() + space +
                    Fst::anyOf({"trillion", "Trillion", "T", "tn"}).deleted() + fixedField("quantity", "万亿");
    return millions | billions | trillions;
}

// The amount of money after its sign: cents as decimals without trailing zeros, a scale word written after it.
Fst chineseMoneyAmount(const ChineseNumbers& n) {
    Fst wide = digit() | chars::mapEach("０１２３４５６７８９", "0123456789");
    Fst zero = Fst::remove("0") | Fst::remove("０");
    Fst cents = chinesePoint() + ((field("fractional_part", (wide.star() + (wide * nonZeroDigit())).optimize()) + zero.star()) | zero.plus());
    Fst scale = field("quantity", Fst::anyOf({"万", "亿", "千万", "百万", "万亿", "千"}));
    return field("integer_part", n.number) + cents.ques() + scale.ques();
}

// The signs also written after the amount (100$, 100 €).
const ChineseCurrency kChineseSignsAfter[] = {{"$", "美元"}, {"€", "欧元"}, {"£", "英镑"}, {"¥", "元"}, {"￥", "元"}};

// ¥12.50, $5, ¥5万, $1.5亿: the amount, its cents as decimals without trailing zeros, a scale
// word written after it, and the currency last.
Fst chineseMoneyClass(const ChineseNumbers& n) {
    Fst amount = chineseMoneyAmount(n);
    // $1.5 million, $2B: the English scale words said in the Chinese units.
    amount = amount | chineseEnglishScale();
    // A sign or a code before the amount: its currency is written first, so that one amount serves every sign (each
    // sign's word written after it cost the amount's states once a word); the verbaliser, trying the orders of the
    // fields, says the amount first.
    Fst before;
    for (const ChineseCurrency& c : kChineseSigns) before = before | (Fst::remove(c.sign) + fixedField("currency_maj", c.word));
    // CNY 100, USD 5: a code before the amount.
    for (const ChineseCurrency& c : kChineseCodes) before = before | (Fst::remove(c.sign) + fixedField("currency_maj", c.word));
    Fst signFirst = before.optimize() + chineseGap() + amount;
    Fst out;
    for (const ChineseCurrency& c : kChineseSignsAfter) {
        out = out | (chineseMoneyAmount(n) + chineseGap() + Fst::remove(c.sign) + fixedField("currency_maj", c.word));
    }
    // 100.00元, 12.50美元: an amount written before its currency's word loses the zeros after its point too.
    Pairs words = {{"元", "元"}, {"美元", "美元"}, {"欧元", "欧元"}, {"英镑", "英镑"}, {"日元", "日元"}, {"港元", "港元"}, {"韩元", "韩元"},
                   {"块", "块"}};
    Fst wide = digit() | chars::mapEach("０１２３４５６７８９", "0123456789");
    Fst zero = Fst::remove("0") | Fst::remove("０");
    Fst zeros = chinesePoint() + zero.plus();
    Fst trimmed = field("integer_part", n.number) + ((chinesePoint() + field("fractional_part", (wide.star() + (wide * nonZeroDigit())).optimize()) +
                                                      zero.plus()) | zeros);
    out = out | (trimmed + field("currency_maj", Fst::stringMap(words)));
    return block("money", signFirst | (out + preserveOrder()));
}

// ￥99元, US$5美元, ¥1000日元: the currency's word written after an amount with a sign is said once (¥ before
// 日元 is the yen's sign); the rest of a word the currency's word begins (元起) follows.
TokenClass chineseMoneyWithWordClass(const ChineseNumbers& n) {
    Fst amount = chineseMoneyAmount(n);
    Fst out;
    for (const ChineseCurrency& c : kChineseSigns) {
        out = out | (Fst::remove(c.sign) + chineseGap() + amount + chineseGap() + Fst::remove(c.word) + fixedField("currency_maj", c.word));
    }
    for (const char* yen : {"¥", "￥"}) {
        out = out | (Fst::remove(yen) + chineseGap() + amount + chineseGap() + Fst::remove("日元") + fixedField("currency_maj", "日元"));
    }
    Fst letter = letterOf(chineseCharKinds()).minus(asciiLetter());
    // Lighter than the money and the word apart (0.9 + 1.1).
    return {"money with its word", (chineseToken(block("money", out + preserveOrder())) + chineseToken(field("name", letter.plus())).ques()).optimize(),
            0.9f, true};
}

// -¥500, ¥-500, －$20: an amount below zero, 负 before it, the minus before the sign or after it.
TokenClass chineseNegativeMoneyClass(const ChineseNumbers& n) {
    Fst money = chineseToken(chineseMoneyClass(n));
    Fst minus = chineseMinus();
    Fst signs;
    for (const ChineseCurrency& c : kChineseSigns) signs = signs | Fst::accept(c.sign);
    for (const ChineseCurrency& c : kChineseCodes) signs = signs | Fst::accept(c.sign);
    Fst signThenMinus = (signs.optimize() + chineseGap().inputSide() + minus + anyByte().star()) * money;
    Fst said = chineseWord("负", 0.0f);
    // Lighter than the minus kept as a mark or said as an operator beside the amount (1.1 + 0.9, 0.9 + 0.9).
    return {"money below zero", (wordStart() + minus + said + money) | (said + signThenMinus), 1.75f, true};
}

// ¥100-200, $10-20, ¥3万-5万: the sign before the first amount, or before both, and the currency said once
// after the second (一百到二百元): the first amount is money with no currency's word.
TokenClass chineseMoneyRangeClass() {
    // Amounts as prices are written in ranges, up to eight digits or grouped by commas, with cents and a scale:
    // a small machine, copied once for each sign.
    Fst whole = (nonZeroDigit() + digit().repeat(0, 7)) | Fst::accept("0") |
                (nonZeroDigit() + digit().repeat(0, 2) + (Fst::accept(",") + digit().repeat(3, 3)).repeat(1, 2));
    Fst cents = Fst::remove(".") + ((field("fractional_part", digit().star() + nonZeroDigit()) + Fst::remove("0").star()) |
                                    Fst::remove("0").plus());
    Fst amount = field("integer_part", whole) + cents.ques() + field("quantity", Fst::anyOf({"万", "亿", "千"})).ques();
    Fst first = chineseToken(block("money", amount + fixedField("currency_maj", "") + preserveOrder()));
    Fst upTo = chineseGap() + chineseDash() + chineseGap() + chineseWord("到", 0.0f);
    const ChineseCurrency signs[] = {{"¥", "元"}, {"￥", "元"}, {"$", "美元"}, {"€", "欧元"}, {"£", "英镑"}, {"US$", "美元"}, {"HK$", "港元"}};
    Fst out;
    for (const ChineseCurrency& c : signs) {
        Fst sign = Fst::remove(c.sign) + chineseGap();
        Fst second = chineseToken(block("money", amount + fixedField("currency_maj", c.word) + preserveOrder()));
        out = out | (sign + first + upTo + sign.ques() + second);
    }
    // Lighter than the money, the dash and the number apart (0.9 + 1.1 + 1.0).
    return {"money range", out.optimize(), 2.0f, true};
}

Fst chineseMoneyReader(const ChineseNumbers& n) {
    Fst cents = Fst::insert("点") + readField("fractional_part", n.spelled);
    Fst whole = (readField("integer_part", n.cardinal) + cents) | readField("integer_part", n.amount);
    return readBlock("money", whole + readField("quantity").ques() + readField("currency_maj") + readPreserveOrder().ques());
}

// ---------------------------------------------------------------- measures and percentages

const std::pair<const char*, const char*> kChineseUnits[] = {
    {"km", "千米"},      {"m", "米"},          {"dm", "分米"},        {"cm", "厘米"},       {"mm", "毫米"},
    {"μm", "微米"},      {"µm", "微米"},       {"nm", "纳米"},        {"kg", "千克"},       {"g", "克"},
    {"mg", "毫克"},      {"t", "吨"},          {"L", "升"},           {"l", "升"},          {"ml", "毫升"},
    {"mL", "毫升"},      {"°C", "摄氏度"},     {"℃", "摄氏度"},       {"°F", "华氏度"},     {"℉", "华氏度"},
    {"°", "度"},         {"km/h", "千米每小时"}, {"m/s", "米每秒"},    {"km²", "平方千米"},  {"m²", "平方米"},
    {"cm²", "平方厘米"}, {"m³", "立方米"},     {"cm³", "立方厘米"},   {"ha", "公顷"},       {"h", "小时"},
    {"min", "分钟"},     {"s", "秒"},          {"ms", "毫秒"},        {"Hz", "赫兹"},       {"kHz", "千赫兹"},
    {"MHz", "兆赫兹"},   {"GHz", "吉赫兹"},    {"W", "瓦"},           {"kW", "千瓦"},       {"kWh", "千瓦时"},
    {"V", "伏"},         {"mA", "毫安"},       {"mAh", "毫安时"},     {"mi", "英里"},       {"mph", "英里每小时"},
    {"ft", "英尺"},      {"in", "英寸"},       {"lb", "磅"},          {"lbs", "磅"},        {"oz", "盎司"},
    {"dB", "分贝"},      {"kcal", "千卡"},     {"cal", "卡"},         {"kPa", "千帕"},      {"MPa", "兆帕"},
    {"Pa", "帕"},        {"rpm", "转每分"},    {"mmHg", "毫米汞柱"},
    {"㎡", "平方米"},    {"㎞", "千米"},       {"㎏", "千克"},        {"㎝", "厘米"},       {"㎜", "毫米"},
    {"㎎", "毫克"},      {"㎖", "毫升"},      {"¢", "美分"},
    {"μg/m³", "微克每立方米"}, {"µg/m³", "微克每立方米"}, {"mg/m³", "毫克每立方米"}, {"μg", "微克"}, {"µg", "微克"},
    {"cup", "杯"},        {"cups", "杯"},      {"tbsp", "汤匙"},      {"tsp", "茶匙"},      {"kJ", "千焦"},
    {"MJ", "兆焦"},
    // Units of the weather, of rivers and of the air's radiation (1013hPa: 一千零一十三百帕; the letters were left).
    {"hPa", "百帕"},      {"mbar", "毫巴"},     {"kn", "节"},          {"kt", "节"},          {"mm/h", "毫米每小时"},
    {"m³/s", "立方米每秒"}, {"W/m²", "瓦每平方米"}, {"mg/L", "毫克每升"}, {"μSv/h", "微希沃特每小时"}, {"µSv/h", "微希沃特每小时"},
    {"μSv", "微希沃特"},   {"µSv", "微希沃特"},  {"mSv", "毫希沃特"},   {"km/s", "千米每秒"},  {"MW", "兆瓦"},
    {"GW", "吉瓦"},       {"kV", "千伏"},
    // Amounts of substance and concentrations (0.1mol/L: 零点一摩尔每升; mol was left).
    {"mol", "摩尔"},      {"mmol", "毫摩尔"},   {"mol/L", "摩尔每升"}, {"mmol/L", "毫摩尔每升"}, {"mg/dL", "毫克每分升"},
};

// Currency codes after an amount are read as its unit (100 USD: 一百美元), so that a number followed by a
// code or a unit is one class to the classifier while its digits are read.
Fst chineseUnits() {
    Pairs pairs;
    for (const auto& [key, word] : kChineseUnits) pairs.emplace_back(key, word);
    for (const ChineseCurrency& c : kChineseCodes) pairs.emplace_back(c.sign, c.word);
    return Fst::stringMap(pairs);
}

Fst chineseFractionClass(const ChineseNumbers& n);
Fst chineseFractionReader(const ChineseNumbers& n);

// 5kg, -3℃, 3/4kg, 2 1/2 kg: an amount, a fraction among them, and its unit.
Fst chineseMeasureClass(const ChineseNumbers& n, bool signAnywhere = false) {
    Fst amount = chineseAmountBlock(n, signAnywhere) | chineseFractionClass(n);
    return block("measure", amount + chineseGap() + field("units", chineseUnits()) + preserveOrder());
}

// 50%, 3.5%, 3‰: the part named before the amount.
Fst chinesePercentClass(const ChineseNumbers& n, bool signAnywhere = false) {
    Fst amount = block("cardinal", field("integer", n.number)) |
                 block("decimal", field("integer_part", n.number) + chinesePoint() + field("fractional_part", chineseFractionDigits()));
    // -3%: 负百分之三, the sign before the part named.
    Fst minus = (signAnywhere ? Fst::epsilon() : wordStart()) + chineseMinus();
    // +5%: 正百分之五, the plus said as a sign, not as an addition.
    Fst plus = (signAnywhere ? Fst::epsilon() : wordStart()) + (Fst::remove("+") | Fst::remove("＋"));
    // -3.5 %: a space may stand before the sign.
    Fst percent = chineseGap() + (Fst::remove("%") | Fst::remove("％"));
    Fst permille = chineseGap() + Fst::remove("‰");
    return block("measure", amount + percent + fixedField("units", "百分之")) |
           block("measure", minus + amount + percent + fixedField("units", "负百分之")) |
           block("measure", plus + amount + percent + fixedField("units", "正百分之")) |
           block("measure", amount + permille + fixedField("units", "千分之")) |
           block("measure", minus + amount + permille + fixedField("units", "负千分之"));
}

// The same amounts only with their sign: what follows a mark in the class below.
Fst chineseSignedAmounts(const ChineseNumbers& n) {
    Fst sign = chars::oneOf("-\u2212\uff0d+＋") + anyByte().star();
    Fst negative = chineseMinus() + fixedField("negative", "true");
    Fst decimal = field("integer_part", n.number) + chinesePoint() + field("fractional_part", chineseFractionDigits());
    Fst numbers = block("cardinal", negative + field("integer", n.number)) | block("decimal", negative + decimal);
    return chineseToken((sign * (chinesePercentClass(n, true) | chineseMeasureClass(n, true))) | numbers);
}

// （-3.2%）, 5%、-3%: a minus or plus after an opening bracket or a mark between items is a sign, as at the start
// of a word; it was left as a mark or read as a subtraction.
TokenClass chineseSignAfterMarkClass(const ChineseNumbers& n) {
    Fst mark = chineseToken(field("name", chars::oneOf("。，、；！？（【《「『“‘：:(")));
    // Lighter than the mark, the sign and the amount apart (1.1 + 1.1 + 0.9), and than the mark and the sign read
    // as an operator.
    return {"sign after a mark", (mark + chineseSignedAmounts(n)).optimize(), 1.95f, true};
}

Fst chineseMeasureReader(const ChineseNumbers& n) {
    return readBlock("measure", ((chineseAmountReader(n, true) | chineseFractionReader(n)) + readField("units") + readPreserveOrder()) |
                                    (readField("units") + chineseAmountReader(n, false)));
}

// ---------------------------------------------------------------- fractions

// 3/4, 2 1/2, -1/2, ½: 四分之三, 二又二分之一, 负二分之一.
Fst chineseFractionClass(const ChineseNumbers& n) {
    Fst small = nonZeroDigit() + digit().repeat(0, 3);
    Fst simple = field("numerator", small) + Fst::remove("/") + field("denominator", small.minus(Fst::accept("1")));
    Pairs vulgar = {{"½", "1/2"}, {"⅓", "1/3"}, {"⅔", "2/3"}, {"¼", "1/4"}, {"¾", "3/4"}, {"⅕", "1/5"},
                    {"⅖", "2/5"}, {"⅗", "3/5"}, {"⅘", "4/5"}, {"⅙", "1/6"}, {"⅛", "1/8"}, {"⅜", "3/8"},
                    {"⅝", "5/8"}, {"⅞", "7/8"}};
    Fst glyph = Fst::stringMap(vulgar) * simple;
    Fst whole = field("integer_part", n.number) + (Fst::remove(" ") | Fst::epsilon());
    Fst negative = wordStart() + chineseMinus() + fixedField("negative", "true");
    return block("fraction", negative.ques() + ((whole + Fst::remove(" ") + simple) | (whole + glyph) | simple | glyph));
}

Fst chineseFractionReader(const ChineseNumbers& n) {
    Fst part = readField("denominator", n.cardinal) + Fst::insert("分之") + readField("numerator", n.cardinal);
    return readBlock("fraction", readField("negative", Fst::cross("true", "负")).ques() +
                                     (readField("integer_part", n.cardinal) + Fst::insert("又")).ques() + part);
}

// ---------------------------------------------------------------- times and dates

// 14:30, 2:05, 8:30:15, 3:30pm: hours with 点 (两点 for two), minutes with 分, seconds with 秒; a.m. and
// p.m. said before the time as 上午 and 下午.
Fst chineseTimeClass() {
    Pairs hours, minutes;
    for (int h = 0; h <= 23; ++h) {
        std::string w = h == 2 ? "两" : chineseSmall(h);
        hours.emplace_back(std::to_string(h), w);
        if (h < 10) hours.emplace_back("0" + std::to_string(h), w);
    }
    for (int m = 1; m <= 59; ++m) minutes.emplace_back((m < 10 ? "0" : "") + std::to_string(m), (m < 10 ? "零" : "") + chineseSmall(m));
    Fst minute = field("minutes", Fst::stringMap(minutes));
    Fst second = field("seconds", Fst::stringMap(minutes));
    Fst zeroMinutes = field("minutes", Fst::cross("00", "零"));
    // 24:00, the end of a day.
    // Chinese text writes the colon full width as often as not (9：30).
    Fst colon = Fst::remove(":") | Fst::remove("：");
    Fst dayEnd = field("hours", Fst::cross("24", "二十四")) + colon + Fst::remove("00");
    // 12:30分: the 分 written after the minutes is the one said.
    Fst clock = colon + ((minute + ((colon + (second | Fst::remove("00"))) | Fst::remove("分")).ques()) |
                         (Fst::remove("00") + (colon + Fst::remove("00")).ques()) | (zeroMinutes + colon + second));
    Pairs meridiem;
    for (const char* am : {"am", "AM", "a.m.", "A.M."}) meridiem.emplace_back(am, "上午");
    for (const char* pm : {"pm", "PM", "p.m.", "P.M."}) meridiem.emplace_back(pm, "下午");
    Fst suffix = chineseGap() + field("suffix", Fst::stringMap(meridiem));
    // 12 p.m. is noon (中午十二点), 12 a.m. midnight (午夜十二点).
    Pairs twelve;
    for (const char* am : {"am", "AM", "a.m.", "A.M."}) twelve.emplace_back(am, "午夜");
    for (const char* pm : {"pm", "PM", "p.m.", "P.M."}) twelve.emplace_back(pm, "中午");
    Fst suffix12 = chineseGap() + field("suffix", Fst::stringMap(twelve));
    Fst hourOf12 = field("hours", Fst::stringMap(hours).inputSide().minus(Fst::accept("12")).optimize() * Fst::stringMap(hours));
    Fst noon = field("hours", Fst::cross("12", "十二"));
    // 3pm, 9 AM: an hour with its part of the day and no minutes; PM 3:30: the part of the day first.
    Fst withPart = (hourOf12 + clock.ques() + suffix) | (noon + clock.ques() + suffix12);
    Fst partFirst = field("suffix", Fst::stringMap(meridiem)) + chineseGap() + field("hours", Fst::stringMap(hours)) + clock;
    return chineseAsciiDigits() * block("time", (field("hours", Fst::stringMap(hours)) + clock) | withPart | partFirst | dayEnd);
}

Fst chineseTimeReader() {
    return readBlock("time", readField("suffix").ques() + readField("hours") + Fst::insert("点") +
                                 (readField("minutes") + Fst::insert("分")).ques() + (readField("seconds") + Fst::insert("秒")).ques());
}

// 3-5pm, 9-11am, 7:30-8:00am: the part of the day written after the second end only is said before the
// first (下午三点到五点).
TokenClass chineseMeridiemRangeClass() {
    Pairs hours, minutes;
    for (int h = 1; h <= 12; ++h) {
        std::string w = h == 2 ? "两" : chineseSmall(h);
        hours.emplace_back(std::to_string(h), w);
        if (h < 10) hours.emplace_back("0" + std::to_string(h), w);
    }
    for (int m = 1; m <= 59; ++m) minutes.emplace_back((m < 10 ? "0" : "") + std::to_string(m), (m < 10 ? "零" : "") + chineseSmall(m));
    Fst time = field("hours", Fst::stringMap(hours)) + (Fst::remove(":") + (field("minutes", Fst::stringMap(minutes)) | Fst::remove("00"))).ques();
    Fst upTo = chineseGap() + chineseDash() + chineseGap() + chineseWord("到", 0.0f);
    Fst out;
    for (const auto& [part, said] : {std::pair<const char*, const char*>{"am", "上午"}, {"pm", "下午"}}) {
        std::string upper = part[0] == 'a' ? "AM" : "PM";
        std::string dotted = std::string(1, part[0]) + ".m.";
        std::string dottedUpper = upper.substr(0, 1) + ".M.";
        Fst written = Fst::anyOf({part, upper, dotted, dottedUpper}).deleted();
        out = out | (chineseToken(block("time", fixedField("suffix", said) + time)) + upTo + chineseToken(block("time", time)) + chineseGap() +
                     written);
    }
    // Lighter than the first number, the dash and the time with its part of the day apart (1.0 + 1.1 + 0.91).
    return {"range before a part of the day", out.optimize(), 2.0f, true};
}

// 2024-01-05, 2024/1/5, 2024.01.05, 2024-01, 2024年: years digit by digit (二〇二四年), months and days
// as numbers.
Fst chineseDateClass() {
    Pairs yearDigits, months, days;
    for (int d = 0; d < 10; ++d) yearDigits.emplace_back(std::to_string(d), d == 0 ? "〇" : kChineseDigitWords[d]);
    for (int m = 1; m <= 12; ++m) {
        months.emplace_back(std::to_string(m), chineseSmall(m));
        if (m < 10) months.emplace_back("0" + std::to_string(m), chineseSmall(m));
    }
    for (int d = 1; d <= 31; ++d) {
        days.emplace_back(std::to_string(d), chineseSmall(d));
        if (d < 10) days.emplace_back("0" + std::to_string(d), chineseSmall(d));
    }
    Fst year = field("year", Fst::stringMap(yearDigits).repeat(4, 4));
    Fst month = field("month", Fst::stringMap(months));
    Fst day = field("day", Fst::stringMap(days));
    Fst dates;
    for (const char* sep : {"-", "/", "."}) {
        Fst s = Fst::remove(sep);
        dates = dates | (year + s + month + (s + day).ques());
    }
    // 1/5/2024: month, day and year as English text writes them.
    dates = dates | (month + Fst::remove("/") + day + Fst::remove("/") + year);
    // 2024年01月05日, 24年1月5日, 1月5号, 05日: dates with their characters, the zeros before a month or a day
    // not said, a year of two digits said digit by digit; 号 after the day is kept.
    Fst yearOfTwo = field("year", Fst::stringMap(yearDigits).repeat(2, 2));
    // 11/3/5, 24.03.05: a year of two digits first, as the year is first in a Chinese date; 12/25/24: the month
    // first and the year of two digits last, where the year cannot be first (a little dearer: 11/3/05 is a year
    // first); 13/5/2024: a day that cannot be a month first, before its month.
    Pairs lateDays;
    for (int d = 13; d <= 31; ++d) lateDays.emplace_back(std::to_string(d), chineseSmall(d));
    Fst lateDay = field("day", Fst::stringMap(lateDays));
    for (const char* sep : {"/", "."}) {
        Fst s = Fst::remove(sep);
        dates = dates | (yearOfTwo + s + month + s + day) | (lateDay + s + month + s + year);
    }
    // 5.3.2024: with points the day comes first, as the text that writes dates so writes them.
    dates = dates | (day + Fst::remove(".") + month + Fst::remove(".") + year);
    dates = dates | (month + Fst::remove("/") + day + Fst::remove("/") + yearOfTwo).weighted(0.01f);
    // 2024 年 3 月 5 日: typeset text puts spaces around the characters.
    Fst gap = chineseGap();
    Fst dayEnd = gap + (Fst::remove("日") | (Fst::remove("号") + fixedField("suffix", "号")));
    Fst monthEnd = gap + Fst::remove("月");
    Fst yearEnd = gap + Fst::remove("年");
    Fst monthDay = month + monthEnd + (gap + day + dayEnd).ques();
    // (A month alone stays a number and its word, which ranges of months read: 1-3月.)
    Fst written = ((year | yearOfTwo) + yearEnd + gap + monthDay) | (month + monthEnd + gap + day + dayEnd) | (day + dayEnd);
    return chineseAsciiDigits() * block("date", dates | (year + yearEnd) | written);
}

// 2019年至2021年: a year whose 年 begins a longer word (年至, 年底) is still a year; the rest of the word follows.
Fst chineseYearBeforeWordClass() {
    Pairs yearDigits;
    for (int d = 0; d < 10; ++d) yearDigits.emplace_back(std::to_string(d), d == 0 ? "〇" : kChineseDigitWords[d]);
    Fst letter = letterOf(chineseCharKinds()).minus(asciiLetter());
    return chineseToken(block("date", field("year", Fst::stringMap(yearDigits).repeat(4, 4)) + Fst::remove("年"))) +
           chineseToken(field("name", letter.plus()));
}

// 1月3日放假, 5号起: a date whose 日 or 号 begins a longer word is still a date; the rest of the word follows.
Fst chineseDateBeforeWordClass() {
    Fst letter = letterOf(chineseCharKinds()).minus(asciiLetter());
    Fst endsInCharacter = anyByte().star() + (Fst::accept("日") | Fst::accept("号") | Fst::accept("月"));
    return chineseToken(endsInCharacter * chineseDateClass()) + chineseToken(field("name", letter.plus()));
}

// 100元/月, 5元/斤, 3.5元/kg: the slash before a unit said 每 (a little lighter than the slash as
// punctuation), the unit by its Chinese name.
Fst chinesePerClass() {
    Fst unit = Fst::anyOf({"月", "年", "天", "日", "周", "斤", "公斤", "千克", "克", "吨", "小时", "分钟", "人", "次", "件", "个",
                           "平方米", "米", "公里", "升", "瓶", "张", "台", "份", "晚", "位", "箱", "盒", "套", "立方米", "毫升", "秒",
                           "分", "间", "辆", "度", "桶", "千瓦时", "条", "只", "双", "本", "支", "包", "袋"}) |
               (Fst::stringMap({{"kg", "千克"}, {"g", "克"}, {"m", "米"}, {"km", "千米"}, {"m²", "平方米"}, {"㎡", "平方米"},
                                {"h", "小时"}, {"L", "升"}, {"t", "吨"}}));
    return Fst::remove("/") + chineseWord("每", 0.9f) + chineseToken(field("name", unit));
}

// 80后, 00后: people born in a decade, its two digits said one by one.
Fst chineseGenerationClass(const ChineseNumbers& n) {
    // 90后成为: the word that 后 begins runs on.
    Fst letter = letterOf(chineseCharKinds()).minus(asciiLetter());
    return field("name", ((digit() + Fst::accept("0")) * n.spelled) + Fst::accept("后") + letter.star());
}

// 邮编100080, QQ号123456789, 卡号6222…: after these words a number is a code, said digit by digit.
Fst chineseCodeAfterWordClass(const ChineseNumbers& n) {
    // 客服热线：95588: the numbers of hotlines and telephones too.
    Fst word = Fst::anyOf({"邮编", "邮政编码", "QQ", "QQ号", "账号", "卡号", "编号", "工号", "学号", "订单号", "验证码", "房间号", "热线",
                           "客服热线", "服务热线", "热线电话", "电话", "联系电话", "客服电话", "服务电话", "投诉电话", "手机", "手机号"});
    Fst colon = (Fst::accept("：") | Fst::accept(":")).ques();
    return chineseToken(field("name", word + colon)) +
           chineseToken(field("name", (chineseWideDigitsAndHyphens() * ((digit().repeat(3, 3) + digit().star()) * n.spelled)).optimize()));
}

// 1990s: the decade, 一九九〇年代.
Fst chineseDecadeClass() {
    Pairs yearDigits;
    for (int d = 0; d < 10; ++d) yearDigits.emplace_back(std::to_string(d), d == 0 ? "〇" : kChineseDigitWords[d]);
    return field("name", (Fst::stringMap(yearDigits).repeat(3, 3) + Fst::cross("0", "〇")) + Fst::cross("s", "年代"));
}

// 3:2, 16:9: a ratio (the minutes of a time have two digits).
Fst chineseRatioClass(const ChineseNumbers& n) {
    // 1.05:1: the first term may be a decimal too.
    Fst number = chineseToken(block("cardinal", field("integer", n.number))) |
                 chineseToken(block("decimal", field("integer_part", n.number) + Fst::remove(".") + field("fractional_part", digits())));
    // 1:2.5: the second term may be a decimal.
    Fst second = chineseToken(block("cardinal", field("integer", n.number.minus(digit().repeat(2, 2))))) |
                 chineseToken(block("decimal", field("integer_part", n.number) + Fst::remove(".") + field("fractional_part", digits())));
    // 85:79, 51:49: two numbers of two digits where the first cannot be an hour.
    Fst hour = digit() | (Fst::accept("1") + digit()) | (Fst::accept("2") + chars::oneOf("01234"));
    Fst notHour = chineseToken(block("cardinal", field("integer", n.number.minus(hour.optimize()))));
    Fst twoDigits = chineseToken(block("cardinal", field("integer", digit().repeat(2, 2))));
    // 1：0, 3∶2: the full-width colon and the ratio sign too.
    Fst colon = chars::oneOf(":：∶").deleted() + chineseWord("比", 0.0f);
    return (number + colon + second) | (notHour + colon + twoDigits);
}

// 1200 BC, 300AD, AD 300: a year of an era, 公元前 or 公元 before it and 年 after it (公元前一二〇〇年), the year
// said as the dates say it: four digits one by one, fewer as a number.
TokenClass chineseEraClass(const ChineseNumbers& n) {
    Pairs yearDigits;
    for (int d = 0; d < 10; ++d) yearDigits.emplace_back(std::to_string(d), d == 0 ? "〇" : kChineseDigitWords[d]);
    Fst fourDigits = (nonZeroDigit() + digit().repeat(3, 3)) * Fst::stringMap(yearDigits).repeat(4, 4);
    Fst shorter = ((nonZeroDigit() + digit().repeat(0, 2)) | (nonZeroDigit() + digit().repeat(4, 5))) * n.cardinal;
    Fst year = chineseToken(block("date", field("year", (fourDigits | shorter).optimize())));
    Fst before = Fst::anyOf({"BC", "bc", "B.C.", "b.c.", "BCE", "bce", "B.C.E.", "b.c.e."}).deleted();
    Fst common = Fst::anyOf({"AD", "ad", "A.D.", "a.d.", "CE", "ce", "C.E.", "c.e."}).deleted();
    Fst gap = chineseGap();
    Fst out = (chineseWord("公元前", 0.0f) + year + gap + before) | (chineseWord("公元", 0.0f) + year + gap + common) |
              (Fst::anyOf({"AD", "A.D."}).deleted() + gap + chineseWord("公元", 0.0f) + year);
    // Lighter than the number and the letters apart (1.0 + 1.1).
    return {"year of an era", out.optimize(), 1.9f, true};
}

std::vector<std::string> chineseMeasureWords();

// 2345.6亿, 3.5万人, 2345.6米, 1999.9元: a decimal before a scale, a measure word, a unit or a currency is an
// amount, not a year and a month (2345.6 alone is one); the word that begins with it runs on after it.
TokenClass chineseDecimalBeforeWordClass(const ChineseNumbers& n) {
    Fst decimal = chineseToken(block("decimal", field("integer_part", n.number) + chinesePoint() + field("fractional_part", chineseFractionDigits())));
    Fst letter = letterOf(chineseCharKinds()).minus(asciiLetter());
    std::vector<std::string> words = chineseMeasureWords();
    for (const char* w : {"兆", "十万", "百万", "千万", "十亿", "百亿", "千亿"}) words.push_back(w);
    for (const auto& [key, word] : kChineseUnits) words.push_back(word);
    for (const ChineseCurrency& c : kChineseCodes) words.push_back(c.word);
    Fst word = (Fst::anyOf(words) + letter.star()) * letter.plus();
    // Lighter than the date and the word apart (0.9 + 1.1).
    return {"decimal before a word of its amount", decimal + chineseToken(field("name", word.optimize())), 1.85f, true};
}

Fst chineseDateReader() {
    Fst day = readField("day") + (readField("suffix") | Fst::insert("日"));
    Fst monthDay = readField("month") + Fst::insert("月") + day.ques();
    return readBlock("date", (readField("year") + Fst::insert("年") + monthDay.ques()) | monthDay | day);
}

// ---------------------------------------------------------------- arithmetic, ranges, telephone numbers

// An expression with a relation (1+1=2, 5-3=2, 10÷2=5, x=-5): its terms and marks cost 0.3 each, lighter
// than any other reading of the same characters, a word of letters and marks (a≠b, 1.1) included. Without a relation, +, ×, ÷, ±, = are said by
// themselves, and * and ^ between numbers.
std::vector<TokenClass> chineseArithmeticClasses(const ChineseNumbers& n) {
    const float part = 0.3f;
    auto marks = [&](const Pairs& table, float weight) {
        Fst out;
        for (const auto& [mark, word] : table) out = out | (Fst::remove(mark) + chineseWord(word, weight));
        return chineseGap() + out + chineseGap();
    };
    Fst number = chineseToken(block("cardinal", field("integer", n.number))) |
                 chineseToken(block("decimal", field("integer_part", n.number) + Fst::remove(".") + field("fractional_part", digits())));
    Fst negative = chineseToken(block("cardinal", Fst::remove("-") + fixedField("negative", "true") + field("integer", n.number)));
    Fst variable = chineseToken(field("name", asciiLetter()));
    Pairs powers = {{"²", "的平方"}, {"^2", "的平方"}, {"³", "的立方"}, {"^3", "的立方"}};
    Fst power = Fst::stringMap(powers).inputSide() * Fst::stringMap(powers);
    // A minus sign before the first term only at the start of a word: 5-3=2 is a subtraction, not 5 and -3=2.
    Fst squared = (Fst::insert("tokens { name: \"") + power + Fst::insert("\" } ")).ques();
    // 1/2+1/3=5/6: a proper fraction of a small denominator is a fraction here, other slashes (6/3=2) divide.
    Fst fraction = chineseToken(((digits() + Fst::accept(" ")).ques() + properFractions(12)) * chineseFractionClass(n));
    Fst first = chineseHeavier(number | (wordStart() + negative) | variable | fraction, part) + squared;
    Fst term = chineseHeavier(number | negative | variable | fraction, part) + squared;
    Pairs operators = {{"+", "加"}, {"-", "减"}, {"−", "减"}, {"×", "乘"}, {"*", "乘"}, {"/", "除以"}, {"÷", "除以"}};
    Pairs relations = {{"=", "等于"}, {"≠", "不等于"}, {">", "大于"}, {"<", "小于"}, {"≥", "大于等于"}, {"≤", "小于等于"},
                       {"≈", "约等于"}};
    Fst tail = (marks(operators, part) + term).star();
    Fst equation = first + tail + marks(relations, part) + term + tail;
    Pairs always = {{"+", "加"}, {"=", "等于"}, {"×", "乘"}, {"÷", "除以"}, {"±", "正负"}, {"−", "减"}, {"≠", "不等于"},
                    {"≥", "大于等于"}, {"≤", "小于等于"}, {"≈", "约等于"}, {"√", "根号"}, {"∞", "无穷大"}};
    Fst plainNumber = chineseToken(block("cardinal", field("integer", n.number)));
    // A chain, so that 2*3*4 is one reading rather than two of equal weight.
    Fst times = chineseHeavier(plainNumber, 1.0f) + (marks({{"*", "乘"}}, 0.9f) + chineseHeavier(plainNumber, 1.0f)).plus();
    // 2^10: 二的十次方.
    Fst exponent = plainNumber + Fst::remove("^") + chineseWord("的", 0.0f) + plainNumber + chineseWord("次方", 0.0f);
    Fst square = (plainNumber | variable) + Fst::insert("tokens { name: \"") + power + Fst::insert("\" } ");
    return {
        {"equation", equation.optimize(), 0.0f, true},
        {"operator", field("name", Fst::stringMap(always)), 0.9f},
        {"product", times.optimize(), 0.0f, true},
        {"power", (exponent | square).optimize(), 1.0f, true},
    };
}

Fst chineseLiangClass();
std::vector<std::string> chineseMeasureWords();
Fst chineseMeasureWordRun();

// 5-10, 5~10, 3-5kg, 10-20%: the dash said 到; each end keeps its own class's weight.
TokenClass chineseRangeClass(const ChineseNumbers& n) {
    Fst end = chineseHeavier(chineseToken(block("cardinal", field("integer", nonZeroDigit() + digit().repeat(0, 3)))), 1.0f) |
              chineseHeavier(chineseToken(block("decimal", field("integer_part", n.number) + chinesePoint() + field("fractional_part", chineseFractionDigits()))), 0.95f);
    Fst dash = chineseGap() + chineseDash() + chineseGap() + chineseWord("到", 0.9f);
    // 1~2天: 一到两天, the right end before a measure word a count (1.9, lighter than 2 and its word apart).
    Fst right = end | chineseHeavier(chineseToken(chineseMeasureClass(n)), 0.92f) |
                chineseHeavier(chineseToken(chineseLiangClass()), 1.9f);
    // 10-20%: 百分之十到百分之二十, the percentage said at both ends.
    Fst percent = chineseHeavier(chineseToken(chinesePercentClass(n)), 0.9f);
    Fst leftPercent = chineseHeavier(chineseToken(block("measure", block("cardinal", field("integer", nonZeroDigit() + digit().repeat(0, 3))) +
                                                        fixedField("units", "百分之"))), 0.9f);
    // 50%-60%, 10:00-12:00: percentages and clock times at both ends.
    Fst time = chineseHeavier(chineseToken(chineseTimeClass()), 0.91f);
    // 9点-10点, 3个-5个: a number and its measure word at both ends; the word lighter here than alone (0.5
    // against 1.1), so that the dash is no minus sign before the second number.
    Fst measureWord;
    for (const std::string& w : chineseMeasureWords()) measureWord = measureWord | Fst::accept(w);
    Fst countedNumber = end + chineseHeavier(chineseToken(field("name", measureWord.optimize())), 0.5f);
    // 2-3个: 两到三个, a lone two counts too when the other end has a measure word.
    Fst leftTwo = chineseHeavier(chineseToken(field("name", Fst::cross("2", "两"))), 1.0f);
    Fst counted = countedNumber |
                  chineseHeavier(chineseToken(chineseLiangClass()), 1.45f);
    // 3月1日-3月5日, 3月1日-5日: days of a month at both ends.
    auto dateWord = [](const char* w) { return chineseHeavier(chineseToken(field("name", Fst::accept(w))), 0.5f); };
    Fst day = end + (dateWord("日") | dateWord("号"));
    Fst monthDay = end + dateWord("月") + day;
    Fst days = (monthDay + dash + (monthDay | day)) | (day + dash + day);
    // 2024/01/05-2024/01/10, 1月5日-10日: dates at both ends.
    Fst date = chineseHeavier(chineseToken(chineseDateClass()), 0.9f);
    // 上午9点-下午5点: a part of the day before the second end, light (0.1): with the hyphen and the measure word
    // before it, it is otherwise one plain word (点-下午, 1.1).
    Fst dayPart = chineseHeavier(chineseToken(field("name", Fst::anyOf({"上午", "下午", "晚上", "早上", "中午", "凌晨", "傍晚", "夜里",
                                                                        "早晨", "晚", "次日", "翌日"}))), 0.1f);
    // A date whose last character begins a longer word (1月3日放假): the rest of the word after it.
    Fst letter = letterOf(chineseCharKinds()).minus(asciiLetter());
    Fst dateEnd = date + chineseToken(field("name", letter.plus())).ques();
    // 3月-5月, 8时-10时, 9点半-10点半, 3点15分-4点, 3万-5万元: numbers each with its word, at both ends, the
    // last word of the second end running on (万元). The dash lighter here (0.3): the date before it and a
    // number below zero after it are lighter than 0.9 allows.
    Fst rangeWord = (measureWord | Fst::anyOf({"月", "月份", "时", "分", "点半", "时半", "号", "日"})).optimize();
    Fst liang = chineseHeavier(chineseToken(chineseLiangClass()), 1.45f);
    // 04月-06月: a month or day led by a zero, the zero not said.
    Fst zeroLed = chineseHeavier(chineseToken(block("cardinal", field("integer", Fst::remove("0") + nonZeroDigit()))), 1.0f);
    Fst dayWord = Fst::anyOf({"月", "月份", "日", "号"});
    Fst piece = (end + chineseHeavier(chineseToken(field("name", rangeWord)), 0.5f)) | liang |
                (zeroLed + chineseHeavier(chineseToken(field("name", dayWord)), 0.5f));
    Fst lastPiece = (end + chineseHeavier(chineseToken(field("name", rangeWord + letter.star())), 0.5f)) | liang |
                    (zeroLed + chineseHeavier(chineseToken(field("name", dayWord + letter.star())), 0.5f));
    Fst lightDash = chineseGap() + chineseDash() + chineseGap() + chineseWord("到", 0.3f);
    Fst chain = piece.plus();
    Fst rightChain = piece.star() + lastPiece;
    Fst chains = ((chain | date) + lightDash + dayPart.repeat(0, 2) + rightChain);
    // 2024/3/5-3/7, 2024.3.5-3.7: the second date without its year, its month and day apart by a slash or a point.
    Pairs monthWords, dayWords;
    for (int m = 1; m <= 12; ++m) monthWords.emplace_back(std::to_string(m), chineseSmall(m));
    for (int d = 1; d <= 31; ++d) dayWords.emplace_back(std::to_string(d), chineseSmall(d));
    Fst shortDate = field("month", Fst::stringMap(monthWords)) + chars::oneOf("/.").deleted() + field("day", Fst::stringMap(dayWords));
    chains = chains | (date + lightDash + chineseHeavier(chineseToken(block("date", shortDate)), 0.9f));
    // -20℃~60℃, -5℃~-1℃, -0.5%~+0.5%: measures and percentages at both ends, the second with its own sign
    // after the dash.
    Fst measureEnd = chineseHeavier(chineseToken(chineseMeasureClass(n)), 0.92f) | percent;
    Fst signedEnd = chineseHeavier(chineseToken(chineseMeasureClass(n, true)), 0.92f) |
                    chineseHeavier(chineseToken(chinesePercentClass(n, true)), 0.9f);
    // 8000-12000元: longer numbers before a currency's or measure's word (the second of five digits or more; the
    // shorter ones are read above, with 两).
    Fst longEnd = chineseHeavier(chineseToken(block("cardinal", field("integer", nonZeroDigit() + digit().repeat(0, 7)))), 1.0f);
    Fst amountWord = (measureWord | Fst::anyOf({"元", "万元", "美元", "欧元", "英镑", "日元", "港元", "韩元", "块", "人"})).optimize();
    Fst longerEnd = chineseHeavier(chineseToken(block("cardinal", field("integer", nonZeroDigit() + digit().repeat(4, 7)))), 1.0f);
    Fst longCounted = longEnd + dash + longerEnd + chineseHeavier(chineseToken(field("name", amountWord + letter.star())), 0.5f);
    return {"range", (chains | (end + dash + right) | (leftPercent + dash + percent) | (percent + dash + percent) | (time + dash + time) | days |
                      (measureEnd + dash + signedEnd) | longCounted |
                      // 0-100km/h: from zero to a measure (the dash was left).
                      (chineseHeavier(chineseToken(block("cardinal", field("integer", Fst::accept("0")))), 1.0f) + dash + measureEnd) |
                      (counted + dash + counted) | (leftTwo + dash + countedNumber) |
                      // 2-3天后: 两到三天后, the measure word beginning a longer word.
                      (leftTwo + dash + end + chineseHeavier(chineseToken(field("name", chineseMeasureWordRun())), 0.5f)) | ((date | end) + dash + dateEnd) |
                      (counted + dash + dayPart + counted) | (time + dash + dayPart.repeat(1, 2) + time)).optimize(), 0.0f, true};
}

// 2019-2020年, 2019年-2020年, 2019到2020年: years from one to the other, the first said digit by digit as a
// year; 到 and 至 between them stay as written.
Fst chineseYearRangeClass() {
    Pairs yearDigits;
    for (int d = 0; d < 10; ++d) yearDigits.emplace_back(std::to_string(d), d == 0 ? "〇" : kChineseDigitWords[d]);
    Fst digits4 = Fst::stringMap(yearDigits).repeat(4, 4);
    Fst dash = chineseGap() + ((chineseDash() + chineseWord("到", 0.0f)) | chineseToken(field("name", Fst::anyOf({"到", "至"})))) +
               chineseGap();
    // 2020-2022年连续三年增长: the word that 年 begins runs on.
    Fst letter = letterOf(chineseCharKinds()).minus(asciiLetter());
    Fst second = chineseToken(block("date", field("year", digits4) + Fst::remove("年")));
    Fst secondOfWord = second + chineseToken(field("name", letter.plus())).ques();
    // 2019-2020赛季, 1980~1990: two years of this or the last century, the second later by fifty years at most,
    // without 年 are years too (numbers so close are seldom amounts); 2021-22赛季: the second in two digits.
    Fst dashIn = chineseDash().inputSide();
    Fst pairs, shortPairs;
    for (int y = 1900; y <= 2099; ++y) {
        std::vector<std::string> later;
        for (int z = y + 1; z <= std::min(y + 50, 2099); ++z) later.push_back(std::to_string(z));
        pairs = pairs | (Fst::accept(std::to_string(y)) + dashIn + Fst::anyOf(later));
        std::string next = std::to_string((y + 1) % 100);
        shortPairs = shortPairs | (Fst::accept(std::to_string(y)) + dashIn + Fst::accept(next.size() == 1 ? "0" + next : next));
    }
    Fst digits2 = Fst::stringMap(yearDigits).repeat(2, 2);
    Fst bare = (pairs.optimize() * (chineseToken(field("name", digits4)) + dash + chineseToken(field("name", digits4)))) |
               (shortPairs.optimize() * (chineseToken(field("name", digits4)) + dash + chineseToken(field("name", digits2))));
    return ((chineseToken(field("name", digits4)) | second) + dash + secondOfWord) | bare.optimize();
}

// Three numbers or more joined by hyphens (1-2-3) are no range: the hyphens stay, each a little lighter than
// the punctuation it is, so that the whole chain wins over the two ways of reading one range in it.
TokenClass chineseHyphenChainClass() {
    Fst number = chineseHeavier(chineseToken(block("cardinal", field("integer", nonZeroDigit() + digit().repeat(0, 3)))), 1.0f);
    Fst hyphen = Fst::remove("-") + chineseWord("-", 0.95f);
    return {"hyphenated numbers", (number + (hyphen + number).repeat(2, 2) + (hyphen + number).star()).optimize(), 0.0f, true};
}

// 3·15, 9·11, 5·1: a day named by its month and day joined by a middle dot, said digit by digit as such days
// are named (三一五, 九一一, 五一); 2024·3·15: a date with its year, said as dates are. The dot was kept and the
// day read as a number (三·十五).
Fst chineseDottedDayClass(const ChineseNumbers& n) {
    Fst dot = chars::oneOf("·・•‧").deleted();
    std::vector<std::string> months, days;
    for (int m = 1; m <= 12; ++m) months.push_back(std::to_string(m));
    for (int d = 1; d <= 31; ++d) days.push_back(std::to_string(d));
    Fst named = (Fst::anyOf(months) + dot + Fst::anyOf(days)) * n.spelled;
    Pairs yearDigits, monthWords, dayWords;
    for (int d = 0; d < 10; ++d) yearDigits.emplace_back(std::to_string(d), d == 0 ? "〇" : kChineseDigitWords[d]);
    for (int m = 1; m <= 12; ++m) {
        monthWords.emplace_back(std::to_string(m), chineseSmall(m));
        if (m < 10) monthWords.emplace_back("0" + std::to_string(m), chineseSmall(m));
    }
    for (int d = 1; d <= 31; ++d) {
        dayWords.emplace_back(std::to_string(d), chineseSmall(d));
        if (d < 10) dayWords.emplace_back("0" + std::to_string(d), chineseSmall(d));
    }
    Fst date = block("date", field("year", Fst::stringMap(yearDigits).repeat(4, 4)) + dot + field("month", Fst::stringMap(monthWords)) + dot +
                                 field("day", Fst::stringMap(dayWords)));
    return chineseToken(field("name", named.optimize())) | chineseToken(date);
}

// 05月, 03月份: a month led by a zero is the month (五月); the zero was said (零五月).
Fst chineseZeroLedMonthClass() {
    Fst letter = letterOf(chineseCharKinds()).minus(asciiLetter());
    return chineseToken(block("cardinal", field("integer", Fst::remove("0") + nonZeroDigit()))) +
           chineseToken(field("name", Fst::accept("月") + letter.star()));
}

// 以2-1取胜, 2-1获胜, 比分1-1: two numbers with a hyphen beside the words of a match are its score (二比一), not
// a range (二到一).
Fst chineseScoreClass() {
    Fst letter = letterOf(chineseCharKinds()).minus(asciiLetter());
    Fst goals = chineseToken(block("cardinal", field("integer", Fst::accept("0") | (nonZeroDigit() + digit().ques()))));
    Fst dash = chars::oneOf("-－–").deleted() + chineseWord("比", 0.0f);
    Fst score = goals + dash + goals;
    Fst strong = Fst::anyOf({"比分", "比分为", "比分是", "战成", "打成", "比数"});
    Fst before = chineseToken(field("name", letter.star() + (Fst::accept("以") | strong)));
    Fst after = chineseToken(field("name", Fst::anyOf({"取胜", "获胜", "战胜", "胜出", "击败", "战平", "打平", "告负", "落败", "负于", "险胜",
                                                        "大胜", "完胜", "力克", "逆转", "惨败", "领先", "落后", "的比分", "拿下", "胜", "负",
                                                        "赢", "输", "击退", "淘汰", "晋级", "惜败", "不敌", "轻取", "憾负", "赢得", "赢下"}) +
                                             letter.star()));
    // 以112-108战胜, 比分为105-98: the scores of basketball, up to 199, one of them of three digits; after 以 only
    // with a word of the match after them (以100-200元 is a range).
    Fst points = Fst::accept("1") + digit().repeat(2, 2);
    Fst twoOrThree = (nonZeroDigit() + digit()) | points;
    Fst big = ((points + chars::oneOf("-－–") + twoOrThree) | (twoOrThree + chars::oneOf("-－–") + points)) *
              (chineseToken(block("cardinal", field("integer", twoOrThree))) + dash + chineseToken(block("cardinal", field("integer", twoOrThree))));
    Fst strongBefore = chineseToken(field("name", letter.star() + strong));
    return (before + score + after.ques()) | (score + after) | (strongBefore + big + after.ques()) | (before + big + after) | (big + after);
}

// G101次, D3125次, K1次: a train by its letter and number, the number digit by digit (G一零一次).
Fst chineseTrainClass(const ChineseNumbers& n) {
    Fst letter = letterOf(chineseCharKinds()).minus(asciiLetter());
    return field("name", chars::oneOf("GDCZTKYLS") + (digit().repeat(1, 4) * n.spelled) + Fst::accept("次") + letter.star());
}

// CA1234, MU5735, GB2312: two capitals and a number of three to five digits, a flight or a standard, said
// digit by digit (CA一二三四; it was read as a number); IP68, the rating of a casing, too.
Fst chineseLetteredCodeClass(const ChineseNumbers& n) {
    return field("name", (upperLetter().repeat(2, 2) + (digit().repeat(3, 5) * n.spelled)) | (Fst::accept("IP") + (digit().repeat(2, 2) * n.spelled)));
}

// 8K-12K, 15-20k: a range of thousands, as pay is written, said in thousands and ten thousands (八千到一万两千); the
// letters and the dash were left. Only in ranges: 4K alone is a screen's.
Fst chineseThousandsRangeClass() {
    Fst k = chars::oneOf("Kk").deleted() + Fst::insert("000");
    Fst thousands = chineseToken(block("cardinal", field("integer", nonZeroDigit() + digit().repeat(0, 2) + k)));
    Fst bare = chineseToken(block("cardinal", field("integer", nonZeroDigit() + digit().repeat(0, 2) + Fst::insert("000"))));
    Fst upTo = chineseGap() + chineseDash() + chineseGap() + chineseWord("到", 0.0f);
    return ((thousands | bare) + upTo + thousands).optimize();
}

// 192.168.1.1: four numbers joined by points, an internet address, digit by digit with 点 between them.
Fst chineseNetworkAddressClass(const ChineseNumbers& n) {
    Fst group = digit().repeat(1, 3) * n.spelled;
    return field("name", group + (Fst::cross(".", "点") + group).repeat(3, 3));
}

// E-mail and web addresses: the Latin letters as written, the digits and the signs by their Chinese names
// (点, 斜杠, 冒号), the at sign 艾特.
Fst chineseElectronicReader() {
    ElectronicAddressSpeech speech;
    for (char c = 'a'; c <= 'z'; ++c) speech.letters.emplace_back(std::string(1, c), std::string(1, c));
    speech.digits.assign(std::begin(kChineseDigitWords), std::end(kChineseDigitWords));
    speech.signs = {{".", "点"}, {"-", "杠"}, {"_", "下划线"}, {"/", "斜杠"}, {":", "冒号"}, {"+", "加"}, {"?", "问号"},
                    {"=", "等于"}, {"&", "和"}, {"#", "井号"}, {"%", "百分号"}, {"~", "波浪号"}, {"\\", "反斜杠"},
                    // The space in a name of a path (Program Files).
                    {"\u00A0", " "}};
    speech.at = "艾特";
    speech.joiner = "";
    // The names of a path in characters, as they are written.
    speech.asWritten = chars::anyChar().minus(Fst::byteRange(1, 127)).plus();
    return electronicAddressReader(speech);
}

// 13812345678, 010-12345678, 138-1234-5678: digit by digit, the hyphens dropped.
Fst chineseTelephoneClass(const ChineseNumbers& n) {
    Fst mobile = Fst::accept("1") + chars::oneOf("3456789") + digit().repeat(9, 9);
    Fst withArea = digit().repeat(3, 4) + Fst::remove("-") + digit().repeat(7, 8);
    Fst grouped = digit().repeat(3, 3) + Fst::remove("-") + digit().repeat(4, 4) + Fst::remove("-") + digit().repeat(4, 4);
    // 400-800-8888: service numbers of three, three and four digits.
    Fst service = digit().repeat(3, 3) + Fst::remove("-") + digit().repeat(3, 3) + Fst::remove("-") + digit().repeat(4, 4);
    // 010 6552 9988, 0755 12345678, 138 1234 5678, 400 820 8820: the groups of a number with an area code, of a mobile's
    // and of a service number apart by spaces; they were read as numbers.
    Fst space = Fst::remove(" ");
    Fst spaced = (Fst::accept("0") + digit().repeat(2, 3) + space + ((digit().repeat(4, 4) + space + digit().repeat(4, 4)) | digit().repeat(7, 8))) |
                 (Fst::accept("1") + chars::oneOf("3456789") + digit() + space + digit().repeat(4, 4) + space + digit().repeat(4, 4)) |
                 ((Fst::accept("400") | Fst::accept("800")) + space + digit().repeat(3, 3) + space + digit().repeat(4, 4));
    Fst said = ((mobile | withArea | grouped | service | spaced) * n.spelled);
    // +86 138 1234 5678, +86-10-12345678: the country code after 加, then the groups as written.
    Fst sep = Fst::remove(" ") | Fst::remove("-");
    Fst country = Fst::cross("+", "加") + (digit().repeat(1, 3) * n.spelled) + sep;
    Fst groups = (digit().repeat(2, 11) * n.spelled) + (sep + (digit().repeat(2, 8) * n.spelled)).repeat(0, 3);
    // Written in full-width digits and hyphens too.
    return field("name", (chineseWideDigitsAndHyphens() * (said | (country + groups))).optimize());
}

// ---------------------------------------------------------------- 两

// A lone 2 before a measure word is 两 (两个, 两天, 两点, 两万); the letters after it stay as written, since a
// word is never cut. 年 as a length of time only (2年级 is second grade).
std::vector<std::string> chineseMeasureWords() {
    return {
        "个", "位", "名", "只", "本", "件", "条", "张", "次", "天", "岁", "人", "倍", "种", "台", "辆", "家", "双", "块",
        "元", "斤", "米", "度", "公里", "公斤", "千克", "克", "升", "小时", "分钟", "秒", "周", "星期", "层", "份", "杯", "碗",
        "瓶", "道", "首", "部", "套", "间", "所", "座", "棵", "朵", "头", "匹", "支", "把", "根", "片", "篇", "句", "段",
        "节", "场", "届", "项", "门", "架", "艘", "封", "枚", "颗", "粒", "口", "户", "点", "千", "万", "亿", "百", "年",
            "室", "厅", "卫", "毛", "角", "分钱", "趟", "遍", "顿", "圈", "局", "轮", "集", "款", "批", "笔", "盘", "盒", "袋",
            "包", "箱", "桌", "排", "勺", "匙", "分"};
}

// A measure word and the rest of the word it begins (天后, 个人), but no grade (年级).
Fst chineseMeasureWordRun() {
    const std::vector<std::string> measureWords = chineseMeasureWords();
    Fst letter = letterOf(chineseCharKinds()).minus(asciiLetter());
    Fst rest = letter.star();
    Fst notGrade = rest.minus(Fst::accept("级") + rest);
    Fst words;
    for (const std::string& w : measureWords) words = words | (Fst::accept(w) + (w == "年" ? notGrade : rest));
    return words.optimize();
}

Fst chineseLiangClass() { return field("name", Fst::cross("2", "两") + chineseMeasureWordRun()); }

// 第2名 is 第二名, not 第两名: the ordinal prefix, with the word it ends, read together with the number and
// the word after it.
Fst chineseOrdinalClass(const ChineseNumbers& n) {
    Fst letter = letterOf(chineseCharKinds()).minus(asciiLetter());
    Fst before = chineseToken(field("name", letter.star() + Fst::accept("第")));
    Fst after = chineseToken(field("name", letter.plus())).ques();
    Fst number = chineseToken(block("cardinal", field("integer", n.number)));
    // 第1、2名: every number of the list is an ordinal (第一、二名, not 两名).
    Fst more = (chineseToken(field("name", Fst::accept("、") | Fst::accept("，") | Fst::accept(","))) + number).star();
    // 第2-3名: 第二到三名, a range of ordinals.
    Fst upTo = chineseGap() + chineseDash() + chineseGap() + chineseWord("到", 0.0f);
    Fst numbers = number + more + (upTo + number).ques();
    // 第3章第2节: a word ending in 第 makes the next number an ordinal too.
    Fst middle = chineseToken(field("name", letter.plus() + Fst::accept("第")));
    Fst ordinal = before + numbers + (middle + numbers).star() + after;
    // 第1名-第3名: 第一名到第三名.
    return ordinal + (upTo + ordinal).ques();
}

// 1st, 21st, No.1, №3: 第 and the number; 3F, 12F: the floor (三楼).
std::vector<TokenClass> chineseLatinOrdinalClasses(const ChineseNumbers& n) {
    Fst number = chineseToken(block("cardinal", field("integer", n.number)));
    Fst english = n.number + Fst::anyOf({"st", "nd", "rd", "th", "ST", "ND", "RD", "TH"}).deleted();
    Fst ordinal = chineseWord("第", 0.0f) + chineseToken(block("cardinal", field("integer", english)));
    Fst mark = Fst::anyOf({"No.", "NO.", "no.", "No", "NO", "№"}).deleted() + chineseGap();
    Fst floor = chineseToken(block("cardinal", field("integer", nonZeroDigit() + digit().ques()))) + Fst::remove("F") + chineseWord("楼", 0.0f);
    // Below the number and the letters apart (1.0 + 1.1), and the mark and the number apart (1.1 + 1.0).
    // 1st-3rd: 第一到第三; lighter than the two ordinals and the dash apart (1.5 + 1.1 + 1.5).
    Fst upTo = chineseGap() + chineseDash() + chineseGap() + chineseWord("到", 0.0f);
    return {{"English ordinal", ordinal, 1.5f, true}, {"number after No.", mark + chineseWord("第", 0.0f) + number, 1.9f, true},
            {"floor", floor, 1.5f, true}, {"range of English ordinals", ordinal + upTo + ordinal, 2.5f, true}};
}


// ---------------------------------------------------------------- times of races, numerals, codes and readings

// 以2:05:30的成绩, 用时1:23:45: the hours, minutes and seconds of a race or a result are a length of time (两小时零五分
// 三十秒); they were read as a clock's (两点零五分三十秒).
TokenClass chineseRaceTimeClass(const ChineseNumbers& n) {
    Fst letter = letterOf(chineseCharKinds()).minus(asciiLetter());
    Pairs minutes;
    for (int m = 1; m <= 59; ++m) minutes.emplace_back((m < 10 ? "0" : "") + std::to_string(m), (m < 10 ? "零" : "") + chineseSmall(m));
    Fst sixty = Fst::stringMap(minutes);
    Fst colon = Fst::remove(":") | Fst::remove("：");
    Fst hours = ((nonZeroDigit() + digit().ques()) * n.amount) + Fst::insert("小时");
    // Zero minutes or seconds are not said (2:00:30: 两小时零三十秒).
    Fst length = hours + colon + ((sixty + Fst::insert("分")) | Fst::cross("00", "零")) + colon + ((sixty + Fst::insert("秒")) | Fst::remove("00"));
    Fst said = chineseToken(field("name", length.optimize()));
    Fst before = chineseToken(field("name", letter.star() + Fst::anyOf({"以", "成绩", "成绩为", "成绩是", "用时", "耗时", "历时", "时长", "跑出",
                                                                        "跑出了", "净成绩", "全程", "完赛时间", "最好成绩"}) +
                                            (Fst::accept("：") | Fst::accept(":")).ques()));
    Fst after = chineseToken(field("name", Fst::anyOf({"的成绩", "的时间", "的用时", "完成", "完赛", "夺冠", "跑完", "冲线", "撞线", "获胜",
                                                        "获得", "夺得", "刷新", "打破", "位列", "排名"}) +
                                             letter.star()));
    // Below the word and the time apart (1.1 + 0.91).
    return {"time of a race", ((before + said + after.ques()) | (said + after)).optimize(), 1.95f, true};
}

// Ⅳ, ⅻ, IV, XII: Roman numerals, the characters of one numeral always and the capitals I, V and X two or more at a
// time, up to 39, as numbers (第IV章: 第四章; they were left). Not VI, XX or XXX alone (VI设计, XX市: a visual identity
// and the placeholders of a name), which are numbers after 第.
std::vector<TokenClass> chineseRomanClasses() {
    const char* const upper[] = {"Ⅰ", "Ⅱ", "Ⅲ", "Ⅳ", "Ⅴ", "Ⅵ", "Ⅶ", "Ⅷ", "Ⅸ", "Ⅹ", "Ⅺ", "Ⅻ"};
    const char* const lower[] = {"ⅰ", "ⅱ", "ⅲ", "ⅳ", "ⅴ", "ⅵ", "ⅶ", "ⅷ", "ⅸ", "ⅹ", "ⅺ", "ⅻ"};
    static const char* const tens[] = {"", "X", "XX", "XXX"};
    static const char* const units[] = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
    Pairs numerals, doubtful;
    for (int v = 1; v <= 12; ++v) {
        numerals.emplace_back(upper[v - 1], std::to_string(v));
        numerals.emplace_back(lower[v - 1], std::to_string(v));
    }
    for (int v = 2; v < 40; ++v) {
        std::string roman = std::string(tens[v / 10]) + units[v % 10];
        if (roman.size() < 2) continue;
        (roman == "VI" || roman == "XX" || roman == "XXX" ? doubtful : numerals).emplace_back(roman, std::to_string(v));
    }
    Fst letter = letterOf(chineseCharKinds()).minus(asciiLetter());
    Fst afterDi = chineseToken(field("name", letter.star() + Fst::accept("第"))) +
                  chineseToken(block("cardinal", field("integer", Fst::stringMap(doubtful))));
    // As numbers below the letters as a word (1.1); after 第 below the two words (1.1 + 1.1).
    return {{"Roman numeral", block("cardinal", field("integer", Fst::stringMap(numerals))), 1.0f},
            {"Roman numeral after 第", afterDi.optimize(), 2.1f, true}};
}

// 拨打110, 请拨打120急救, 110报警, 12345热线: the numbers of emergency and public services, said digit by digit as they
// are dialled (一一零); they were read as numbers (一百一十). After a word of dialling any number of three digits or
// more is; the known ones before a word of their service, and after 打.
TokenClass chineseServiceNumberClass(const ChineseNumbers& n) {
    Fst letter = letterOf(chineseCharKinds()).minus(asciiLetter());
    Fst known = Fst::anyOf({"110", "119", "120", "122", "114", "999", "12110", "12306", "12315", "12320", "12345", "12348", "12355", "12365",
                            "12369", "12366", "12333", "12358", "12309", "10086", "10010", "10000"}) |
                ((Fst::accept("95") | Fst::accept("96")) + digit().repeat(3, 3));
    Fst number = chineseWideDigitsAndHyphens() * (digit().repeat(3, 3) + digit().repeat(0, 9));
    Fst spell = chineseToken(field("name", (number * n.spelled).optimize()));
    Fst spellKnown = chineseToken(field("name", (known.optimize() * n.spelled).optimize()));
    // (拨 and 打 as words of their own: 下拨100万元 is an allocation, 能打120分 a mark.)
    Fst colon = (Fst::accept("：") | Fst::accept(":")).ques();
    Fst dial = chineseToken(field("name", ((letter.star() + Fst::anyOf({"拨打", "致电", "呼叫", "拨通", "打通", "报警电话", "急救电话", "火警电话",
                                                                        "救援电话"})) |
                                           Fst::anyOf({"拨", "请拨", "速拨", "可拨", "直拨"})) +
                                          colon));
    Fst hit = chineseToken(field("name", Fst::anyOf({"打", "请打", "快打", "立即打", "马上打", "赶紧打", "就打"})));
    // After any word that ends in 打, the numbers of the police, the firemen and the traffic police (火灾打119), which
    // no mark of a test has.
    Fst hitAfterWord = chineseToken(field("name", letter.plus() + Fst::accept("打"))) +
                       chineseToken(field("name", (Fst::anyOf({"110", "119", "122"}) * n.spelled).optimize()));
    // 拨打110、119或120: every number of a list after the word.
    Fst listMark = chineseToken(field("name", Fst::anyOf({"、", "或", "/", "，", ","})));
    Fst service = chineseToken(field("name", Fst::anyOf({"报警", "求救", "求助", "急救", "急救车", "救护车", "热线", "客服", "投诉", "举报", "查询",
                                                          "消防", "指挥中心", "服务", "平台", "专线", "电话", "报案", "火警", "匪警", "交警"}) +
                                               letter.star()));
    Fst dialled = dial + spell + (listMark + spell).star();
    // Below the words and the numbers apart (1.1 + 1.0 for each).
    return {"service number", (dialled | (hit + spellKnown + (listMark + spellKnown).star()) | hitAfterWord | (spellKnown + service)).optimize(), 2.0f,
            true};
}

// Ver 1.2.3, 版本2.10.1: a version of three parts, each a number, 点 between them (二点十点一); the first point was
// read as a mark and the rest as a decimal. After a name in Latin letters and a space (iOS 17.2.1) it is a version,
// not a date of a year of two digits.
std::vector<TokenClass> chineseVersionClasses(const ChineseNumbers& n) {
    Fst part = (Fst::accept("0") | (nonZeroDigit() + digit().repeat(0, 2))) * n.cardinal;
    Fst version = field("name", (part + Fst::cross(".", "点") + part + Fst::cross(".", "点") + part).optimize());
    Fst named = chineseToken(field("name", asciiLetter().plus())) + chineseToken(field("name", Fst::accept(" "))) + chineseToken(version);
    // Below the numbers, the points and a decimal apart (1.0 + 1.1 + 0.95), above a date of two-digit years (0.9); after
    // a name and a space below the name, the space and the date (1.1 + 1.1 + 0.9).
    return {{"version", version, 1.0f}, {"version after a name", named.optimize(), 2.9f, true}};
}

// 1203室, 806房间: a room by its number of three or four digits, said digit by digit (一二零三室); it was a number.
Fst chineseRoomNumberClass(const ChineseNumbers& n) {
    Fst letter = letterOf(chineseCharKinds()).minus(asciiLetter());
    return chineseToken(field("name", ((nonZeroDigit() + digit().repeat(2, 3)) * n.spelled).optimize())) +
           chineseToken(field("name", Fst::anyOf({"室", "房", "房间", "号房", "号房间"}) + letter.star()));
}

// L2层, B1层, F3楼: a floor by its letter and number, the number as a number (L二层); 2 was said 两 as storeys are counted.
Fst chineseFloorCodeClass(const ChineseNumbers& n) {
    Fst letter = letterOf(chineseCharKinds()).minus(asciiLetter());
    return field("name", chars::oneOf("LBF") + ((nonZeroDigit() + digit().ques()) * n.cardinal) + Fst::anyOf({"层", "楼"}) + letter.star());
}

// 120/80mmHg, 血压130/85: a blood pressure, the upper and the lower value 比 between them (一百二十比八十); it was read as
// a fraction.
TokenClass chineseBloodPressureClass() {
    Fst letter = letterOf(chineseCharKinds()).minus(asciiLetter());
    Fst value = nonZeroDigit() + digit().repeat(1, 2);
    Fst upper = chineseToken(block("cardinal", field("integer", value)));
    Fst lower = chineseToken(block("cardinal", field("integer", value)));
    Fst pair = upper + (Fst::remove("/") | Fst::remove("／")) + chineseWord("比", 0.0f);
    Fst unit = chineseToken(block("measure", block("cardinal", field("integer", value)) + chineseGap() +
                                                 field("units", Fst::cross("mmHg", "毫米汞柱") | Fst::accept("毫米汞柱")) + preserveOrder()));
    Fst word = chineseToken(field("name", letter.star() + Fst::anyOf({"血压", "血压为", "血压是", "血压值"}) + (Fst::accept("：") | Fst::accept(":")).ques()));
    // Below the fraction and its unit (0.92), and the word and the fraction (1.1 + 0.95).
    return {"blood pressure", ((word.ques() + pair + unit) | (word + pair + lower)).optimize(), 0.9f, true};
}


// 2024年第1季度: a year whose 年 runs on into the ordinal prefix is still a year.
Fst chineseYearThenOrdinalClass(const ChineseNumbers& n) {
    Pairs yearDigits;
    for (int d = 0; d < 10; ++d) yearDigits.emplace_back(std::to_string(d), d == 0 ? "〇" : kChineseDigitWords[d]);
    Fst year = chineseToken(block("date", field("year", Fst::stringMap(yearDigits).repeat(4, 4)) + Fst::remove("年")));
    return year + chineseOrdinalClass(n);
}

}  // namespace

CharKinds chineseCharKinds() {
    CharKinds kinds;
    kinds.extraDigits = "０１２３４５６７８９";
    // Mathematical signs too, so that a sign after a Greek letter is no part of its word (π≈3.14).
    // The full-width hyphen-minus too, so that it is a minus after a word (得分－8) as the minus sign is.
    // The full stop, commas, brackets and quotes of Chinese text, so that a class ends before them (10万元/年。,
    // 80后、) rather than each class reading the rest of the word; and the fraction characters (½杯).
    kinds.extraPunctuation = "¥￥€£℃℉°‰²³㎡㎞㎏㎝㎜㎎㎖≈≠≥≤±×÷√−∞－。，、；！？（）【】《》「」『』“”‘’½⅓⅔¼¾⅕⅖⅗⅘⅙⅛⅜⅝⅞"
                             // The other signs of currencies, so that an amount may begin at them after a character
                             // (价格是₩5000).
                             "₩₹฿₽₫₱₺＄￡￦"
                             // Roman numerals of one character, so that they stand apart from the characters around
                             // them (第Ⅲ卷, Ⅱ型).
                             "ⅠⅡⅢⅣⅤⅥⅦⅧⅨⅩⅪⅫⅰⅱⅲⅳⅴⅵⅶⅷⅸⅹⅺⅻ";
    kinds.wordStartAfterLetters = true;
    kinds.scriptSeams = true;
    return kinds;
}

ChineseClasses chineseClasses(const Fst& cardinal, const Fst& spelled) {
    ChineseNumbers n = chineseNumbers(cardinal, spelled);
    ChineseClasses out;
    out.classes = {
        {"money", chineseMoneyClass(n), 0.9f},
        chineseNegativeMoneyClass(n),
        chineseMoneyRangeClass(),
        chineseMoneyWithWordClass(n),
        {"measure", chineseMeasureClass(n), 0.92f},
        {"percent", chinesePercentClass(n), 0.9f},
        {"fraction", chineseFractionClass(n), 0.95f},
        {"time", chineseTimeClass(), 0.91f},
        {"date", chineseDateClass(), 0.9f},
        {"telephone", chineseTelephoneClass(n), 0.9f},
        // Two tokens, a number and a word (2.1 as such): lighter as one; the ordinal prefix over the three
        // tokens of a word, 两 and its word (1.1 + 2.0) and of a word, a number and a word (3.2).
        {"two before a measure word", chineseLiangClass(), 2.0f},
        {"ordinal prefix", chineseOrdinalClass(n), 3.0f, true},
        // Lighter than a number before the ordinal prefix (1.0 + 3.0).
        {"year before an ordinal prefix", chineseYearThenOrdinalClass(n), 3.5f, true},
        chineseRangeClass(n),
        chineseHyphenChainClass(),
        chineseMeridiemRangeClass(),
        // Two tokens, a number and a word (2.1 as such): lighter as one.
        {"year before a word", chineseYearBeforeWordClass(), 1.95f, true},
        // A date and a word (0.9 + 1.1 as such): lighter as one, and lighter than the numbers and characters apart.
        {"date before a word", chineseDateBeforeWordClass(), 1.9f, true},
        // A name, 到 and a year as such (1.1 + 1.0 + 0.9 at the least).
        {"year range", chineseYearRangeClass(), 2.5f, true},
        // Three tokens as such (1.0 + 1.1 + 1.0).
        {"ratio", chineseRatioClass(n), 2.0f, true},
        // Lighter than the number and its word (1.0 + 1.1).
        {"generation", chineseGenerationClass(n), 1.5f},
        // The slash and the unit's word as such (1.1 + 1.1).
        {"per unit", chinesePerClass(), 1.0f, true},
        // A word and a number as such (1.1 + 1.0).
        {"code after a word", chineseCodeAfterWordClass(n), 2.0f, true},
        // Lighter than the number and its unit (0.92).
        {"decade", chineseDecadeClass(), 0.9f},
        chineseEraClass(n),
        chineseDecimalBeforeWordClass(n),
        chineseSignAfterMarkClass(n),
        // Below the number, the dot as a word and the number (1.0 + 1.1 + 1.0).
        {"day named by a dotted date", chineseDottedDayClass(n), 1.5f, true},
        // Below the number and the word apart (1.0 + 1.1).
        {"month led by a zero", chineseZeroLedMonthClass(), 2.0f, true},
        // Below the range and the words apart (at least 1.0 + 0.9 + 1.0 + 1.1).
        {"score", chineseScoreClass(), 2.8f, true},
        // Below the letters and the number apart (1.1 + 1.0).
        {"code of letters and digits", chineseLetteredCodeClass(n), 1.5f},
        // Below the letter, the number and the word apart (1.1 + 1.0 + 1.1).
        {"train", chineseTrainClass(n), 1.5f},
        // Below the numbers, the letters and the dash apart (1.0 + 1.1 + 1.1 + 1.0 + 1.1).
        {"range of thousands", chineseThousandsRangeClass(), 2.5f, true},
        // Below the decimals, the point and the numbers apart.
        {"internet address", chineseNetworkAddressClass(n), 0.9f},
        {"electronic", electronicAddressClass(), 1.0f},
        // /usr/local/bin, C:\Users\张三\报告.docx: file paths, the names in characters as written; below the pieces apart.
        {"file path", filePathClass(cjkIdeograph()), 1.0f},
        chineseRaceTimeClass(n),
        chineseServiceNumberClass(n),
        // Below the letter and 两 with its word apart (1.1 + 2.0).
        {"floor code", chineseFloorCodeClass(n), 1.5f},
        // Below the number and the word apart (1.0 + 1.1).
        {"room number", chineseRoomNumberClass(n), 2.0f, true},
        chineseBloodPressureClass(),
    };
    for (TokenClass& c : chineseRomanClasses()) out.classes.push_back(std::move(c));
    for (TokenClass& c : chineseVersionClasses(n)) out.classes.push_back(std::move(c));
    for (TokenClass& c : chineseArithmeticClasses(n)) out.classes.push_back(std::move(c));
    for (TokenClass& c : chineseLatinOrdinalClasses(n)) out.classes.push_back(std::move(c));
    out.readers = {chineseMoneyReader(n), chineseMeasureReader(n), chineseFractionReader(n), chineseTimeReader(),
                   chineseDateReader(), chineseElectronicReader()};
    return out;
}

}  // namespace tp::grammar
