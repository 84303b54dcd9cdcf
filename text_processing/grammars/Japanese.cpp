// Japanese beyond the numbers, money, times and dates it shares with Chinese: e-mail and web addresses and
// Latin letters by their katakana names (エー, ビー), telephone numbers and postal codes digit by digit
// (ゼロサンのイチニーサンヨン…), ranges with から, Roman numerals, abbreviations and symbols said in full,
// measures (five units before the amount: 時速六十キロメートル), serial codes, block addresses (一の二の三),
// dollars and cents, English ordinals (ファースト) and No. 1 (ナンバーワン), dates with their weekday (五日金曜日)
// or era (R6.1.5: 令和六年一月五日). The pieces are joined without spaces.
#include <algorithm>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ElectronicAddress.hpp"
#include "Japanese.hpp"

namespace tp::grammar {

namespace {

const char* const kJapaneseWideDigits = "０１２３４５６７８９";
const char* const kJapaneseKanjiDigits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
// Digits read one by one, as telephone numbers and codes are read aloud.
const char* const kJapaneseSpokenDigits[] = {"ゼロ", "イチ", "ニー", "サン", "ヨン", "ゴー", "ロク", "ナナ", "ハチ", "キュー"};
const char* const kJapaneseLetters[] = {"エー", "ビー",  "シー", "ディー", "イー", "エフ", "ジー", "エイチ", "アイ",
                                        "ジェー", "ケー", "エル", "エム",  "エヌ", "オー", "ピー", "キュー", "アール",
                                        "エス", "ティー", "ユー", "ブイ", "ダブリュー", "エックス", "ワイ", "ゼット"};

Fst japaneseDigitIn() { return digit() | chars::mapEach(kJapaneseWideDigits, "0123456789"); }
Fst japaneseNonZeroIn() { return nonZeroDigit() | chars::mapEach("１２３４５６７８９", "123456789"); }
Fst japaneseTokenOf(const Fst& inner) { return Fst::insert("tokens { ") + inner + Fst::insert("} "); }
Fst japaneseNameToken(const Fst& word) { return japaneseTokenOf(field("name", word)); }
// A name token opened with a second space, which the verbaliser skips as it skips the first: a class that begins
// with a fixed word, written as the frame writes its plain words, is determinised together with them, and every
// place in its words becomes a state of its own that reads every letter (the words before a code cost 8,500 arcs
// so); opened apart, it costs what its words do.
Fst japaneseOwnNameToken(const Fst& word) { return Fst::insert("tokens {  name: \"") + word + Fst::insert("\" } "); }
// The rest of a word after the last piece of a class that ends in it, with the class's weight put before it: the
// classes that end so then end in the same states, which the grammar holds once (the letters of the script cost some
// 1,900 arcs wherever they are read). Such a class is given the weight 0 itself.
Fst japaneseWordRest(const Fst& letters, float classWeight) { return Fst::epsilon().weighted(classWeight) + letters.star(); }
// The decimal point, ASCII or full-width (２５．５℃).
Fst japanesePoint() { return Fst::remove(".") | Fst::remove("．"); }
// The hyphens written between the groups of a number: ASCII, full-width, the typographic ones, and the long
// vowel mark often typed in their place.
Fst japaneseHyphen() { return chars::oneOf("-－‐−ー").deleted(); }

Fst japaneseSpokenDigits() {
    Pairs pairs;
    for (int d = 0; d < 10; ++d) pairs.emplace_back(std::to_string(d), kJapaneseSpokenDigits[d]);
    return Fst::stringMap(pairs).plus();
}

Fst japaneseKanjiDigits() {
    Pairs pairs;
    for (int d = 0; d < 10; ++d) pairs.emplace_back(std::to_string(d), kJapaneseKanjiDigits[d]);
    return Fst::stringMap(pairs).plus();
}

Pairs japaneseLetterNames(bool lowerToo) {
    Pairs out;
    for (int i = 0; i < 26; ++i) {
        out.emplace_back(std::string(1, static_cast<char>('A' + i)), kJapaneseLetters[i]);
        if (lowerToo) out.emplace_back(std::string(1, static_cast<char>('a' + i)), kJapaneseLetters[i]);
    }
    return out;
}

// Digits of 1 to `max` without a leading zero (or with one, when `padded`), copied as Latin digits; and the
// same said as a number.
Fst japaneseSmall(int max, bool padded) {
    std::vector<std::string> values;
    for (int v = 1; v <= max; ++v) {
        values.push_back(std::to_string(v));
        if (padded && v < 10) values.push_back("0" + std::to_string(v));
    }
    Fst wide = (japaneseDigitIn().repeat(1, 2) * Fst::anyOf(values)).optimize();
    return wide;
}
Fst japaneseSmallWords(const CjkShared& s, int max, bool padded) {
    Fst stripped = (Fst::remove("0").ques() + nonZeroDigit() + digit().ques()).optimize();
    return (japaneseSmall(max, padded) * stripped * s.cardinal).optimize();
}

Fst japaneseAmountReader(const CjkShared& s) {
    Fst negative = readField("negative", Fst::cross("true", "マイナス")).ques();
    return readBlock("cardinal", negative + readField("integer", s.cardinal)) |
           readBlock("decimal", negative + readField("integer_part", s.cardinal) + Fst::insert("点") +
                                    readField("fractional_part", japaneseKanjiDigits()));
}

// ---------------------------------------------------------------- e-mail and web addresses

// Parts of addresses said as words; every other run of letters and digits is spelled.
const Pairs kJapaneseElectronicWords = {
    {"gmail", "ジーメール"},   {"yahoo", "ヤフー"},       {"google", "グーグル"},   {"hotmail", "ホットメール"},
    {"outlook", "アウトルック"}, {"icloud", "アイクラウド"}, {"docomo", "ドコモ"},     {"softbank", "ソフトバンク"},
    {"rakuten", "ラクテン"},   {"amazon", "アマゾン"},     {"youtube", "ユーチューブ"}, {"twitter", "ツイッター"},
    {"facebook", "フェイスブック"}, {"wikipedia", "ウィキペディア"}, {"mail", "メール"}, {"info", "インフォ"},
    {"com", "コム"},          {"net", "ネット"},         {"example", "イグザンプル"}, {"support", "サポート"},
    {"news", "ニュース"},      {"shop", "ショップ"},       {"blog", "ブログ"},       {"web", "ウェブ"},
    {"home", "ホーム"},        {"help", "ヘルプ"},         {"contact", "コンタクト"}, {"index", "インデックス"},
    {"japan", "ジャパン"},     {"tokyo", "トーキョー"}};

Fst japaneseElectronicReader() {
    ElectronicAddressSpeech speech;
    speech.words = kJapaneseElectronicWords;
    for (const auto& [l, name] : japaneseLetterNames(true)) {
        if (l[0] >= 'a') speech.letters.emplace_back(l, name);
    }
    speech.digits.assign(std::begin(kJapaneseSpokenDigits), std::end(kJapaneseSpokenDigits));
    speech.signs = {{".", "ドット"}, {"-", "ハイフン"}, {"_", "アンダーバー"}, {"/", "スラッシュ"}, {":", "コロン"}, {"+", "プラス"},
                    {"?", "クエスチョン"}, {"=", "イコール"}, {"&", "アンド"}, {"#", "シャープ"}, {"%", "パーセント"},
                    {"\\", "バックスラッシュ"}, {"~", "チルダ"}, {"\u00A0", ""}};
    speech.at = "アットマーク";
    speech.joiner = "";
    // The names of a path in kana and kanji, as they are written.
    speech.asWritten = chars::anyChar().minus(Fst::byteRange(1, 127)).plus();
    return electronicAddressReader(speech);
}

// 資料.pdf: a file named in the script, its kind spelled after ドット.
TokenClass japaneseFileClass(const CharKinds& kinds) {
    Fst name = letterOf(kinds).minus(asciiLetter()).plus();
    Fst kind = Fst::cross(".", ". ") + electronicFileKinds();
    // Below the name, the full stop and the kind apart (1.1 + 1.1 + 1.1).
    return {"file with a name in the script",
            japaneseNameToken(name) + japaneseTokenOf(block("electronic", field("domain", kind) + preserveOrder())), 1.9f, true};
}

// Addresses written in full-width letters and digits (ｉｎｆｏ＠ｅｘａｍｐｌｅ．ｃｏｍ), read as the same address in
// Latin letters; the signs may be full-width or not.
Fst japaneseWideAddressClass() {
    Fst wide = chars::mapEach("ａｂｃｄｅｆｇｈｉｊｋｌｍｎｏｐｑｒｓｔｕｖｗｘｙｚ", "abcdefghijklmnopqrstuvwxyz") |
               chars::mapEach("ＡＢＣＤＥＦＧＨＩＪＫＬＭＮＯＰＱＲＳＴＵＶＷＸＹＺ", "ABCDEFGHIJKLMNOPQRSTUVWXYZ") |
               chars::mapEach("０１２３４５６７８９", "0123456789") | chars::mapEach("．＿－／：＠", "._-/:@") | chars::oneOf("._-/:@");
    return (wide.plus() * electronicAddressClass()).optimize();
}

// http://localhost:8080, localhost:3000: the host of one's own machine, with a port or after a protocol.
Fst japaneseLocalhostClass() {
    Fst run = (asciiLetter() | digit()).plus();
    Fst port = Fst::cross(":", " : ") + digits();
    Fst path = (Fst::cross("/", " / ") + run).star() + Fst::cross("/", " /").ques();
    Fst protocol = field("protocol", Fst::cross("https://", "https : / /") | Fst::cross("http://", "http : / /"));
    Fst host = Fst::accept("localhost");
    return block("electronic", ((protocol + field("domain", host + port.ques() + path)) | field("domain", host + port + path)) +
                                   preserveOrder());
}

// ---------------------------------------------------------------- telephone numbers

// Area code, exchange and number (03-1234-5678, 090-1234-5678, 0120-123-456, 03(1234)5678), mobile and
// free-dial numbers written together, and international numbers (+81 3-1234-5678): the groups said digit
// by digit and joined with の.
Fst japaneseTelephoneClass() {
    auto run = [](int min, int max) { return japaneseDigitIn().repeat(min, max); };
    Fst zero = Fst::accept("0") | Fst::cross("０", "0");
    // Groups apart by hyphens, or by spaces or dots (03 1234 5678, 090.1234.5678).
    Fst sep = (japaneseHyphen() | Fst::remove(" ") | Fst::remove(".")) + Fst::insert(" ");
    Fst open = Fst::remove("(") | Fst::remove("（");
    Fst close = Fst::remove(")") | Fst::remove("）");
    Fst area = zero + run(1, 4);
    Fst hyphenated = area + sep + run(1, 4) + sep + run(3, 4);
    Fst bracketed = (open + area + close + Fst::insert(" ") + Fst::remove(" ").ques() + run(1, 4) + sep + run(3, 4)) |
                    (area + open + Fst::insert(" ") + run(1, 4) + close + Fst::insert(" ") + run(3, 4));
    // 09012345678, 0312345678, 0120123456: ten or eleven digits led by one zero.
    Fst together = zero + japaneseNonZeroIn() + run(8, 9);
    // 1-800-123-4567: the free numbers of North America, with the country's 1 before them.
    Fst one = Fst::accept("1") | Fst::cross("１", "1");
    Fst northAmerican = one + sep + run(3, 3) + sep + run(3, 3) + sep + run(4, 4);
    Fst national = hyphenated | bracketed | together | northAmerican;
    Fst space = Fst::remove(" ") | japaneseHyphen();
    // The first group may stand in brackets (+1 (212) 555-1234, +1(212)555-1234); the last may be long
    // (+49 30 12345678); as many as five groups (+33 1 23 45 67 89).
    Fst gap = space + Fst::insert(" ");
    // (Not the national prefix in brackets after the country code: +81 (0)3 is the code's own.)
    Fst inBrackets = open + (run(1, 4) * digits().minus(Fst::accept("0"))) + close + Fst::remove(" ").ques() + Fst::insert(" ") + run(1, 4);
    Fst rest = (gap + run(1, 4)).repeat(0, 3) + gap + run(1, 8);
    Fst groups = (run(1, 4) | inBrackets) + rest;
    // The whole number written together after +81 or +1 (+81312345678, +12125551234).
    Fst joined = (field("country_code", Fst::accept("81")) + field("number_part", japaneseNonZeroIn() + run(8, 9))) |
                 (field("country_code", Fst::accept("1")) + field("number_part", japaneseNonZeroIn() + run(9, 9)));
    // +81-3-1234-5678, +81 (0)3 1234 5678, +81(0)3-1234-5678, ＋81 90 1234 5678.
    Fst international = (Fst::remove("+") | Fst::remove("＋")) +
                        ((field("country_code", run(1, 3)) + ((space + Fst::remove("(0)").ques()) | Fst::remove("(0)")) +
                          field("number_part", (Fst::remove(" ").ques() + groups).optimize())) |
                         (field("country_code", run(1, 3)) + field("number_part", (inBrackets + rest).optimize())) | joined);
    return block("telephone", (international | field("number_part", national.optimize())) + preserveOrder());
}

// 内線123: an extension, digit by digit.
TokenClass japaneseExtensionClass() {
    Fst digitsIn = japaneseDigitIn().repeat(1, 5);
    // Below the word and the number apart (1.1 + 1.0).
    // ext. and ext are said as 内線 too; a colon may follow the word (内線：123).
    Fst word = Fst::accept("内線") | (Fst::anyOf({"ext.", "ext", "Ext.", "EXT.", "EXT"}).deleted() + Fst::insert("内線"));
    Fst colon = Fst::remove(":") | Fst::remove("：");
    return {"extension", japaneseOwnNameToken(word) + colon.ques() + Fst::remove(" ").ques() +
                             japaneseTokenOf(block("telephone", field("number_part", digitsIn) + preserveOrder())), 1.9f, true};
}

// 品番12345-678, 会員番号：0012345, ISBN978-4-06-123456-7: the digits of a number that a word names as a
// code are said one by one, the hyphens between their groups not said.
TokenClass japaneseNamedCodeClass() {
    Fst words = Fst::anyOf({"品番", "型番", "製品番号", "製造番号", "部品番号", "シリアル番号", "型式", "商品番号", "商品コード",
                            "注文番号", "会員番号", "受付番号", "管理番号", "伝票番号", "予約番号", "口座番号", "お客様番号",
                            "顧客番号", "社員番号", "登録番号", "証券番号", "契約番号", "問い合わせ番号", "お問い合わせ番号",
                            "追跡番号", "整理番号", "認証番号", "暗証番号"});
    Fst colon = Fst::accept(":") | Fst::accept("：");
    Fst d = japaneseDigitIn();
    Fst code = d.repeat(1, 13) + (Fst::remove("-") + d.repeat(1, 13)).star();
    // 注文番号は20240315-0042です: a particle may stand between the word and the code.
    Fst named = japaneseOwnNameToken(words + (colon | Fst::anyOf({"は", "が", "も"})).ques());
    // ISBN and the check letter X that may end it.
    Fst isbn = japaneseNameToken(Fst::cross("ISBN", "アイエスビーエヌ") + colon.deleted().ques());
    Fst digitsSaid = japaneseTokenOf(block("telephone", field("number_part", code) + preserveOrder()));
    Fst checkX = japaneseNameToken(Fst::remove("-").ques() + Fst::cross("X", "エックス")).ques();
    // Below the word and the number apart (1.1 + 1.0 and more for hyphens).
    return {"code after its name", ((named + Fst::remove(" ").ques() + digitsSaid) | (isbn + Fst::remove(" ").ques() + digitsSaid + checkX)),
            1.9f, true};
}

// 2², 10^3, 10⁻³: a number raised to a power, said with の and 乗.
TokenClass japanesePowerClass(const CjkShared& s) {
    Fst superscript = chars::mapEach("⁰¹²³⁴⁵⁶⁷⁸⁹", "0123456789");
    Fst raised = (Fst::remove("⁻") + fixedField("negative", "true")).ques() + field("integer", superscript.repeat(1, 3));
    Fst caret = Fst::remove("^") + (Fst::remove("-") + fixedField("negative", "true")).ques() + field("integer", digit().repeat(1, 3));
    return {"power", japaneseTokenOf(block("cardinal", field("integer", s.number))) + japaneseNameToken(Fst::insert("の")) +
                         japaneseTokenOf(block("cardinal", raised | caret)) + japaneseNameToken(Fst::insert("乗")),
            1.9f, true};
}

// ０．５: a decimal written with the full-width point.
Fst japaneseWidePointDecimal(const CjkShared& s) {
    return block("decimal", field("integer_part", s.number) + Fst::remove("．") + field("fractional_part", japaneseDigitIn().plus()));
}

Fst japaneseTelephoneReader() {
    Fst spoken = japaneseSpokenDigits();
    Fst groups = spoken + (Fst::cross(" ", "の") + spoken).star();
    Fst country = readField("country_code", Fst::insert("プラス") + spoken) + Fst::insert("の");
    return readBlock("telephone", country.ques() + readField("number_part", groups) + readPreserveOrder());
}

// ---------------------------------------------------------------- addresses

std::vector<TokenClass> japaneseAddressClasses() {
    Fst part = japaneseTokenOf(block("cardinal", field("integer", japaneseNonZeroIn() + japaneseDigitIn().repeat(0, 3))));
    Fst no = japaneseNameToken(Fst::insert("の"));
    Fst hyphen = japaneseHyphen();
    // Block numbers: 1-2-3 is 一の二の三 (丁目, 番, 号), with a room number after.
    Fst blocks = part + hyphen + no + part + hyphen + no + part + (hyphen + no + part).ques();
    Fst afterChome = japaneseOwnNameToken(Fst::accept("丁目")) + part + hyphen + no + part;
    // 〒100-0001: 郵便番号 and the digits.
    Fst digitsIn = japaneseDigitIn();
    Fst postalDigits = (digitsIn.repeat(3, 3) + hyphen + Fst::insert(" ") + digitsIn.repeat(4, 4)) | digitsIn.repeat(7, 7);
    Fst postal = Fst::remove("〒") + Fst::remove(" ").ques() + japaneseNameToken(Fst::insert("郵便番号")) +
                 japaneseTokenOf(block("telephone", field("number_part", postalDigits) + preserveOrder()));
    // Floors: 3F is 三階, B1F (below ground) 地下一階.
    Fst floor = (Fst::remove("B") + japaneseNameToken(Fst::insert("地下"))).ques() + part + Fst::remove("F") +
                japaneseNameToken(Fst::insert("階"));
    // Each below its pieces apart: numbers and hyphens (5.2), 丁目 and a range (1.1 + 2.6), the mark, a
    // number, a hyphen and digits (4.5); block numbers below a range and the rest (2.6 + 1.1 + 1.0); a floor
    // below the serial code of the same letters and digits (1.9).
    return {{"block numbers", blocks, 2.4f, true}, {"block numbers after 丁目", afterChome, 2.5f, true},
            {"postal code", postal, 1.9f, true}, {"floor", floor, 1.85f, true}};
}

// ---------------------------------------------------------------- ranges

Fst japaneseMeasureClass(const CjkShared& s, bool signAnywhere = false);
Fst japaneseMoneyClass(const CjkShared& s);
TokenClass japaneseTwelveHourClass(const CjkShared& s);
Fst japaneseEnglishOrdinal(const CjkShared& s);
Fst japaneseFractionClass(const CjkShared& s);
Fst japaneseFractionReader(const CjkShared& s);

std::vector<TokenClass> japaneseRangeClasses(const CjkShared& s, const CharKinds& kinds) {
    Fst measure = japaneseTokenOf(japaneseMeasureClass(s) | japaneseMoneyClass(s));
    Fst twelveHour = japaneseTwelveHourClass(s).fst;
    Fst fraction = japaneseTokenOf(japaneseFractionClass(s));
    Fst kara = japaneseNameToken(Fst::insert("から"));
    // 10〜20: what follows a wave dash is where the range ends; what stands before it, its start, is read
    // by itself (1月〜3月). −10℃〜−5℃: a measure at the end may have its own sign. (Percentages are measures here,
    // and amounts with the shared signs money of this grammar's own class: the shared classes read them alike.)
    Fst ledAmount = japaneseTokenOf(s.cardinalClass | s.decimalClass | s.timeClass | twelveHour | s.dateClass) |
                    japaneseTokenOf(japaneseMeasureClass(s, true) | japaneseMoneyClass(s)) | fraction;
    // (The class's weight, 1.85, is put before the end, which then shares its states with the ends of the ranges below.)
    Fst led = chars::oneOf("〜～~").deleted() + kara + Fst::epsilon().weighted(1.85f) + ledAmount;
    // 第1回〜第3回: an end led by 第 is a range's end too; and English ordinals (1st〜3rd, 1st-2nd).
    Fst ordinal = japaneseTokenOf(japaneseEnglishOrdinal(s));
    Fst wave = chars::oneOf("〜～~").deleted() + kara;
    Fst toDai = wave + japaneseNameToken(Fst::accept("第")) + japaneseTokenOf(s.cardinalClass);
    Fst ordinals = ordinal + chars::oneOf("-–－").deleted() + kara + ordinal;
    // With a hyphen, numbers and times (10-20, 9:00-17:00).
    Fst numberOrTime = japaneseTokenOf(s.cardinalClass | s.timeClass | twelveHour);
    // The end may carry the unit or currency (5-6kg, 10-20%).
    // (This class's weight, 2.6, and that of the range of measures, 1.7, are put before the last end, so that the two
    // end in the same states where that end is a measure: the grammar holds them once.)
    Fst both = numberOrTime + chars::oneOf("-–－").deleted() + kara + Fst::epsilon().weighted(2.6f) + (numberOrTime | measure);
    // An amount with its sign, a hyphen or wave dash and a number (¥100-200, ¥100〜200): the end is an amount
    // of the same currency (百円から二百円). Without it the start was read as a price written with a hyphen
    // after it (¥1,000-) and the number after it hung on alone.
    Fst moneyRange;
    for (const auto& [sign, word] : Pairs{{"¥", "円"}, {"￥", "円"}, {"$", "ドル"}, {"€", "ユーロ"}, {"£", "ポンド"}}) {
        Fst amount = field("integer_part", s.number) + fixedField("currency_maj", word);
        moneyRange = moneyRange | (japaneseTokenOf(block("money", Fst::remove(sign) + amount)) + chars::oneOf("-–－〜～~").deleted() + kara +
                                   japaneseTokenOf(block("money", Fst::remove(sign).ques() + amount)));
    }
    // 2kg-5kg, 1.5kg-2.5kg, 10℃-20℃, 10%-20%: a measure or a percentage at both ends; the letters and digits
    // were otherwise one serial code (二ケージー五ケージー), or the hyphen was kept between the two.
    Fst hyphen = chars::oneOf("-–－").deleted() + kara;
    Fst measures = (measure + hyphen + Fst::epsilon().weighted(1.7f) + measure) | (fraction + hyphen + Fst::epsilon().weighted(1.7f) + fraction);
    // 10時-12時, 3月-5月, 100円-200円: a number and its counter at both ends, the second counter running on into the
    // word it begins (12時まで); the hyphen was read as a minus before the second number.
    // 第1回-第3回: 第 before both.
    Fst counter = Fst::anyOf({"時", "分", "秒", "日", "月", "年", "円", "人", "個", "回", "歳", "件", "枚", "本", "階", "号", "番",
                              "位", "倍", "度", "割", "台", "冊", "杯", "匹", "名", "点", "時間", "日間", "週間", "年間", "か月",
                              "ヶ月", "カ月", "ページ", "万", "億", "万円", "億円", "千円", "ドル", "ユーロ", "ポンド", "ウォン",
                              "元", "セント", "章", "話", "巻", "部", "条", "期", "等", "級", "段", "試合", "勝"});
    Fst otherLetter = letterOf(kinds).minus(asciiLetter());
    Fst number = japaneseTokenOf(s.cardinalClass | s.decimalClass);
    Fst dai = japaneseNameToken(Fst::accept("第"));
    // 1月〜3月, 1,000円〜2,000円: with a wave dash too, so that a wave dash after a counter is a range's, not the
    // start of an amount it reaches up to (〜5,000円: 五千円まで).
    Fst countedDash = chars::oneOf("-–－〜～~").deleted() + kara;
    Fst rest = japaneseWordRest(otherLetter, 2.6f);
    Fst counted = ((number + japaneseNameToken(counter) + countedDash + number + japaneseNameToken(counter + rest)) |
                   (dai + number + japaneseNameToken(counter) + countedDash + dai + number + japaneseNameToken(counter + rest)))
                      .optimize();
    // Below the mark and the amount apart (1.1 + 0.9); two numbers or times and a hyphen apart (at least 0.91 +
    // 1.1 + 0.91); a price with its hyphen and a number or another price (0.89 + 0.89). Measures at both ends
    // below the serial code of their letters and digits (1.9) and below a measure and another below zero
    // (0.89 + 0.89: a full-width hyphen after full-width letters may start a number); numbers and counters below
    // the numbers, the words and the hyphen apart (at least 1.0 + 1.1 + 1.1 + 1.0 + 1.1).
    // A range's end after 第 below the dash, 第 and the number apart (1.1 + 1.1 + 1.0); one after an ordinal below
    // the dash and the ordinal (1.1 + 0.95); two English ordinals and a hyphen below a serial code of their
    // letters and digits (1.9).
    return {{"range after a wave dash", led, 0.0f, true}, {"range", both, 0.0f, true},
            {"range to 第", toDai, 2.8f, true}, {"range to an English ordinal", wave + ordinal, 1.9f, true},
            {"range of English ordinals", ordinals, 1.8f, true},
            {"range of amounts", moneyRange.optimize(), 1.75f, true},
            {"range of measures", measures.optimize(), 0.0f, true},
            {"range of counted numbers", counted, 0.0f, true}};
}

// ---------------------------------------------------------------- Roman numerals

std::string japaneseRoman(int n) {
    static const char* const tens[] = {"", "X", "XX", "XXX"};
    static const char* const units[] = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
    return std::string(tens[n / 10]) + units[n % 10];
}

// The numeral characters (Ⅳ, ⅳ) and numerals of two or more of I, V and X (IV, XII): numbers.
Fst japaneseRomanClass() {
    const char* const upper[] = {"Ⅰ", "Ⅱ", "Ⅲ", "Ⅳ", "Ⅴ", "Ⅵ", "Ⅶ", "Ⅷ", "Ⅸ", "Ⅹ", "Ⅺ", "Ⅻ"};
    const char* const lower[] = {"ⅰ", "ⅱ", "ⅲ", "ⅳ", "ⅴ", "ⅵ", "ⅶ", "ⅷ", "ⅸ", "ⅹ", "ⅺ", "ⅻ"};
    Pairs pairs;
    for (int n = 1; n <= 12; ++n) {
        pairs.emplace_back(upper[n - 1], std::to_string(n));
        pairs.emplace_back(lower[n - 1], std::to_string(n));
    }
    for (int n = 2; n < 40; ++n) {
        if (japaneseRoman(n).size() > 1) pairs.emplace_back(japaneseRoman(n), std::to_string(n));
    }
    return block("cardinal", field("integer", Fst::stringMap(pairs)));
}

// ---------------------------------------------------------------- abbreviations and symbols

Fst japaneseWhitelistClass() {
    Pairs pairs = {
        {"㈱", "株式会社"}, {"㈲", "有限会社"}, {"㈹", "代表"},   {"㈶", "財団法人"}, {"㈳", "社団法人"}, {"㍻", "平成"},
        {"㍼", "昭和"},   {"㍽", "大正"},   {"㍾", "明治"},   {"㋿", "令和"},   {"№", "ナンバー"},  {"℡", "電話"},
        {"㌔", "キロ"},   {"㍉", "ミリ"},   {"㍍", "メートル"}, {"㌘", "グラム"}, {"㌢", "センチ"},  {"㍑", "リットル"},
        {"㌧", "トン"},   {"㌦", "ドル"},   {"㌫", "パーセント"}, {"㌻", "ページ"}, {"㍗", "ワット"},  {"㌍", "カロリー"},
        {"㌶", "ヘクタール"}, {"㌖", "キロメートル"}, {"㌕", "キログラム"}, {"㌃", "アール"}, {"㍊", "ミリバール"},
        {"㌳", "フィート"}, {"㌅", "インチ"}, {"㌣", "セント"}, {"No.", "ナンバー"}, {"Mr.", "ミスター"}, {"Mrs.", "ミセス"}, {"Ms.", "ミズ"},
        {"Dr.", "ドクター"}, {"vs", "対"},    {"vs.", "対"},    {"VS", "対"},     {"etc.", "エトセトラ"}, {"TEL", "電話"},
        {"Tel", "電話"},   {"FAX", "ファックス"}, {"Fax", "ファックス"}, {"e.g.", "例えば"}, {"i.e.", "すなわち"},
        {"Inc.", "インク"}, {"Ltd.", "リミテッド"}, {"&", "アンド"}, {"OK", "オーケー"}, {"Tel.", "電話"},
        {"TEL.", "電話"}, {"ver.", "バージョン"}, {"Ver.", "バージョン"}, {"p.", "ページ"}, {"pp.", "ページ"},
        {"Ver", "バージョン"}, {"ver", "バージョン"}, {"Co., Ltd.", "カンパニーリミテッド"}, {"Corp.", "コーポレーション"}, {"Jr.", "ジュニア"}, {"Prof.", "プロフェッサー"},
        {"cf.", "参照"},   {"approx.", "約"},  {"ca.", "約"},     {"max.", "最大"},  {"Max.", "最大"},  {"Vol.", "ボリューム"},
        {"vol.", "ボリューム"}, {"Fig.", "図"}, {"fig.", "図"},   {"Dept.", "デパートメント"}, {"e-mail", "イーメール"},
        {"E-mail", "イーメール"}, {"w/", "ウィズ"}, {"w/o", "ウィズアウト"}, {"㍿", "株式会社"}, {"©", "コピーライト"},
        {"®", "登録商標"}, {"™", "トレードマーク"}, {"×", "かける"}, {"÷", "わる"}, {"±", "プラスマイナス"},
        {"≒", "ニアリーイコール"}, {"∞", "無限大"}, {"π", "パイ"}, {"√", "ルート"},
        // The signs of equality and of a plus between words and numbers (1ドル=151円, +5%).
        {"=", "イコール"}, {"＝", "イコール"}, {"≈", "ニアリーイコール"}, {"+", "プラス"}, {"＋", "プラス"},
        // 新宿→渋谷: from the one to the other.
        {"→", "から"},
        // Weekdays in brackets or circles, as calendars write them (㈮: 金曜日), and the other enclosed characters
        // by the word they stand for.
        {"㈰", "日曜日"}, {"㈪", "月曜日"}, {"㈫", "火曜日"}, {"㈬", "水曜日"}, {"㈭", "木曜日"}, {"㈮", "金曜日"}, {"㈯", "土曜日"},
        {"㊐", "日曜日"}, {"㊊", "月曜日"}, {"㊋", "火曜日"}, {"㊌", "水曜日"}, {"㊍", "木曜日"}, {"㊎", "金曜日"}, {"㊏", "土曜日"},
        {"㈷", "祝日"}, {"㉁", "休日"}, {"㈴", "合名会社"}, {"㈾", "合資会社"}, {"㈿", "協同組合"}, {"㊤", "上"}, {"㊥", "中"},
        {"㊦", "下"}, {"㊧", "左"}, {"㊨", "右"}, {"㊙", "秘"}, {"㊗", "祝"}, {"㊟", "注"}, {"㊞", "印"}, {"㊚", "男"}, {"㊛", "女"},
        {"㊡", "休"}, {"㊢", "写"}, {"㊣", "正"}, {"㊒", "有"}, {"㊑", "株"}, {"㊓", "社"}, {"㊔", "名"}, {"㊕", "特"}, {"㊖", "財"},
        // Fractions of one character, and words of Latin letters often written in Japanese text.
        {"½", "二分の一"}, {"⅓", "三分の一"}, {"⅔", "三分の二"}, {"¼", "四分の一"}, {"¾", "四分の三"}, {"⅕", "五分の一"},
        {"⅛", "八分の一"}, {"S/N", "シリアルナンバー"}, {"Wi-Fi", "ワイファイ"}, {"WiFi", "ワイファイ"}, {"Type-C", "タイプシー"},
        // The leagues of football named by J and a number, said in English (J1リーグ: ジェイワン; it was ジェー一).
        {"J1", "ジェイワン"}, {"J2", "ジェイツー"}, {"J3", "ジェイスリー"},
        {"USB-C", "ユーエスビーシー"}, {"Q&A", "キューアンドエー"}, {"P.S.", "ピーエス"}, {"☎", "電話"}, {"〶", "郵便番号"}};
    return field("name", Fst::stringMap(pairs));
}

// ---------------------------------------------------------------- measures

// Units said after the amount, and those said around it (時速六十キロメートル, 華氏百度).
const Pairs kJapaneseUnits = {
    {"km", "キロメートル"}, {"m", "メートル"},      {"cm", "センチメートル"}, {"mm", "ミリメートル"}, {"μm", "マイクロメートル"},
    {"kg", "キログラム"},   {"g", "グラム"},        {"mg", "ミリグラム"},     {"t", "トン"},         {"L", "リットル"},
    {"l", "リットル"},      {"mL", "ミリリットル"}, {"ml", "ミリリットル"},   {"dL", "デシリットル"}, {"cc", "シーシー"},
    {"℃", "度"},           {"°C", "度"},          {"°", "度"},            {"㎏", "キログラム"},  {"㎞", "キロメートル"},
    {"㎝", "センチメートル"}, {"㎜", "ミリメートル"}, {"㎎", "ミリグラム"},    {"㎖", "ミリリットル"}, {"㏄", "シーシー"},
    {"㎡", "平方メートル"}, {"m²", "平方メートル"}, {"㎥", "立方メートル"},   {"m³", "立方メートル"}, {"km²", "平方キロメートル"},
    {"ha", "ヘクタール"},   {"KB", "キロバイト"},   {"kB", "キロバイト"},     {"MB", "メガバイト"},   {"GB", "ギガバイト"},
    {"TB", "テラバイト"},   {"Mbps", "メガビーピーエス"}, {"Gbps", "ギガビーピーエス"}, {"Hz", "ヘルツ"},  {"kHz", "キロヘルツ"},
    {"MHz", "メガヘルツ"},  {"GHz", "ギガヘルツ"},  {"W", "ワット"},         {"kW", "キロワット"},  {"kWh", "キロワットアワー"},
    {"V", "ボルト"},       {"mA", "ミリアンペア"}, {"mAh", "ミリアンペアアワー"}, {"kcal", "キロカロリー"}, {"cal", "カロリー"},
    {"dB", "デシベル"},    {"ppm", "ピーピーエム"}, {"px", "ピクセル"},      {"h", "時間"},        {"min", "分"},
    {"ms", "ミリ秒"},      {"％", "パーセント"},
    {"ℓ", "リットル"},     {"mℓ", "ミリリットル"}, {"dℓ", "デシリットル"}, {"kℓ", "キロリットル"}, {"hPa", "ヘクトパスカル"},
    {"Pa", "パスカル"},    {"kPa", "キロパスカル"}, {"MPa", "メガパスカル"}, {"mmHg", "ミリメートル水銀柱"}, {"mm²", "平方ミリメートル"},
    {"cm²", "平方センチメートル"}, {"cm³", "立方センチメートル"}, {"mm³", "立方ミリメートル"}, {"μg", "マイクログラム"},
    {"µg", "マイクログラム"}, {"µm", "マイクロメートル"}, {"ng", "ナノグラム"}, {"nm", "ナノメートル"}, {"mol", "モル"},
    {"mmol", "ミリモル"},   {"mg/dL", "ミリグラム毎デシリットル"}, {"mg/dl", "ミリグラム毎デシリットル"},
    {"mmol/L", "ミリモル毎リットル"}, {"km/L", "キロメートル毎リットル"}, {"km/ℓ", "キロメートル毎リットル"}, {"dpi", "ディーピーアイ"},
    {"fps", "フレーム毎秒"}, {"rpm", "回転毎分"},     {"lm", "ルーメン"},      {"lx", "ルクス"},        {"N", "ニュートン"},
    {"J", "ジュール"},     {"kJ", "キロジュール"}, {"Ω", "オーム"},        {"kΩ", "キロオーム"},    {"mV", "ミリボルト"},
    {"kV", "キロボルト"},  {"MW", "メガワット"},   {"GW", "ギガワット"},    {"Wh", "ワットアワー"},   {"kbps", "キロビーピーエス"},
    {"bps", "ビーピーエス"}, {"ft", "フィート"},    {"yd", "ヤード"},       {"mi", "マイル"},        {"oz", "オンス"},
    {"lb", "ポンド"},      {"lbs", "ポンド"},      {"gal", "ガロン"},       {"kt", "ノット"},        {"sec", "秒"},
    {"¢", "セント"},       {"%", "パーセント"},
    // Powers written as plain digits or with a caret (50m2, 10m^3).
    {"m2", "平方メートル"}, {"cm2", "平方センチメートル"}, {"mm2", "平方ミリメートル"}, {"km2", "平方キロメートル"},
    {"m3", "立方メートル"}, {"cm3", "立方センチメートル"}, {"m^2", "平方メートル"}, {"m^3", "立方メートル"},
    {"Bq", "ベクレル"},    {"Sv", "シーベルト"},   {"mSv", "ミリシーベルト"}, {"μSv", "マイクロシーベルト"},
    {"µSv", "マイクロシーベルト"}, {"μSv/h", "マイクロシーベルト毎時"}, {"µSv/h", "マイクロシーベルト毎時"},
    {"m/s²", "メートル毎秒毎秒"}, {"m/s2", "メートル毎秒毎秒"},
    // The moment of a force (250N・m; the m was left).
    {"N・m", "ニュートンメートル"}, {"N·m", "ニュートンメートル"}, {"Nm", "ニュートンメートル"}, {"kgf・m", "キログラムフォースメートル"},
    // The units of one character of the square compatibility block.
    {"㎃", "ミリアンペア"}, {"㎅", "キロバイト"}, {"㎆", "メガバイト"}, {"㎇", "ギガバイト"}, {"㎈", "カロリー"},
    {"㎉", "キロカロリー"}, {"㎍", "マイクログラム"}, {"㎐", "ヘルツ"}, {"㎑", "キロヘルツ"}, {"㎒", "メガヘルツ"},
    {"㎓", "ギガヘルツ"}, {"㎔", "テラヘルツ"}, {"㎕", "マイクロリットル"}, {"㎗", "デシリットル"}, {"㎘", "キロリットル"},
    {"㎚", "ナノメートル"}, {"㎛", "マイクロメートル"}, {"㎟", "平方ミリメートル"}, {"㎠", "平方センチメートル"},
    {"㎢", "平方キロメートル"}, {"㎣", "立方ミリメートル"}, {"㎤", "立方センチメートル"}, {"㎦", "立方キロメートル"},
    {"㎨", "メートル毎秒毎秒"}, {"㎩", "パスカル"}, {"㎪", "キロパスカル"}, {"㎫", "メガパスカル"}, {"㎬", "ギガパスカル"},
    {"㎭", "ラジアン"}, {"㎰", "ピコ秒"}, {"㎱", "ナノ秒"}, {"㎲", "マイクロ秒"}, {"㎳", "ミリ秒"}, {"㎶", "マイクロボルト"},
    {"㎷", "ミリボルト"}, {"㎸", "キロボルト"}, {"㎹", "メガボルト"}, {"㎼", "マイクロワット"}, {"㎽", "ミリワット"},
    {"㎾", "キロワット"}, {"㎿", "メガワット"}, {"㏀", "キロオーム"}, {"㏁", "メガオーム"}, {"㏃", "ベクレル"},
    {"㏅", "カンデラ"}, {"㏈", "デシベル"}, {"㏉", "グレイ"}, {"㏊", "ヘクタール"}, {"㏋", "馬力"}, {"㏌", "インチ"},
    {"㏎", "キロメートル"}, {"㏏", "ノット"}, {"㏐", "ルーメン"}, {"㏓", "ルクス"}, {"㏔", "ミリバール"}, {"㏖", "モル"},
    {"㏜", "シーベルト"}, {"㍱", "ヘクトパスカル"}, {"㍴", "バール"},
    // Codes of currencies after an amount (100 USD: 百米ドル).
    {"USD", "米ドル"},     {"JPY", "円"},         {"EUR", "ユーロ"},       {"GBP", "ポンド"},       {"CNY", "人民元"},
    {"RMB", "人民元"},     {"KRW", "ウォン"},      {"HKD", "香港ドル"},     {"AUD", "豪ドル"},       {"CAD", "カナダドル"},
    {"CHF", "スイスフラン"}, {"INR", "ルピー"},     {"THB", "バーツ"},       {"SGD", "シンガポールドル"}, {"TWD", "台湾ドル"},
    {"PHP", "フィリピンペソ"}, {"MYR", "リンギット"}, {"IDR", "ルピア"},    {"VND", "ドン"},         {"NZD", "ニュージーランドドル"},
    {"SEK", "スウェーデンクローナ"}, {"NOK", "ノルウェークローネ"}, {"DKK", "デンマーククローネ"}, {"ZAR", "ランド"}, {"BRL", "レアル"},
    {"MXN", "メキシコペソ"}, {"RUB", "ルーブル"},  {"AED", "ディルハム"},    {"SAR", "サウジアラビアリヤル"},
    // The yen by its English name (1000yen), and units of the kitchen and of the air.
    {"yen", "円"},         {"cup", "カップ"},      {"cups", "カップ"},      {"inch", "インチ"},      {"inches", "インチ"},
    {"μg/m³", "マイクログラム毎立方メートル"}, {"µg/m³", "マイクログラム毎立方メートル"}, {"mg/m³", "ミリグラム毎立方メートル"},
    {"GB/s", "ギガバイト毎秒"}, {"MB/s", "メガバイト毎秒"}, {"KB/s", "キロバイト毎秒"}, {"Gb/s", "ギガビット毎秒"}};

// The codes of currencies as they are also typed, in small letters stuck to the amount (100usd, 20eur).
Pairs japaneseUnitsWithSmallCodes() {
    Pairs out = kJapaneseUnits;
    for (const auto& [key, word] : kJapaneseUnits) {
        bool code = key.size() == 3;
        for (char c : key) code = code && c >= 'A' && c <= 'Z';
        if (!code) continue;
        std::string small;
        for (char c : key) small += static_cast<char>(c - 'A' + 'a');
        out.emplace_back(small, word);
    }
    return out;
}
const std::vector<std::tuple<std::string, std::string, std::string>> kJapaneseUnitsAround = {
    {"km/h", "時速", "キロメートル"}, {"m/s", "秒速", "メートル"}, {"km/s", "秒速", "キロメートル"},
    {"°F", "華氏", "度"},           {"℉", "華氏", "度"},          {"mph", "時速", "マイル"},
    {"㎧", "秒速", "メートル"},
    {"km/hr", "時速", "キロメートル"}, {"kph", "時速", "キロメートル"}, {"cm/s", "秒速", "センチメートル"}};

// A unit as Japanese text also writes it: in full-width letters (５ｋｇ, １０ｃｍ).
Pairs japaneseWideUnits(const Pairs& units) {
    static const char* const wideUpper[] = {"Ａ", "Ｂ", "Ｃ", "Ｄ", "Ｅ", "Ｆ", "Ｇ", "Ｈ", "Ｉ", "Ｊ", "Ｋ", "Ｌ", "Ｍ",
                                            "Ｎ", "Ｏ", "Ｐ", "Ｑ", "Ｒ", "Ｓ", "Ｔ", "Ｕ", "Ｖ", "Ｗ", "Ｘ", "Ｙ", "Ｚ"};
    static const char* const wideLower[] = {"ａ", "ｂ", "ｃ", "ｄ", "ｅ", "ｆ", "ｇ", "ｈ", "ｉ", "ｊ", "ｋ", "ｌ", "ｍ",
                                            "ｎ", "ｏ", "ｐ", "ｑ", "ｒ", "ｓ", "ｔ", "ｕ", "ｖ", "ｗ", "ｘ", "ｙ", "ｚ"};
    Pairs out;
    for (const auto& [key, word] : units) {
        // A power after the letters stays as it is written (１５ｍ²).
        std::string power;
        for (const char* p : {"²", "³"}) {
            if (key.size() > std::string(p).size() && key.ends_with(p)) power = p;
        }
        std::string wide;
        bool letters = !key.empty();
        for (char c : key.substr(0, key.size() - power.size())) {
            if (c >= 'a' && c <= 'z') wide += wideLower[c - 'a'];
            else if (c >= 'A' && c <= 'Z') wide += wideUpper[c - 'A'];
            else if (c == '/') wide += "／";
            else letters = false;
        }
        wide += power;
        if (letters) out.emplace_back(wide, word);
    }
    return out;
}

// The units of the measure class, as written and as said: with the codes of currencies in small letters and the
// units in full-width letters.
Pairs japaneseMeasureUnits() {
    Pairs units = japaneseUnitsWithSmallCodes();
    for (const auto& pair : japaneseWideUnits(kJapaneseUnits)) units.push_back(pair);
    return units;
}

// The inside of a measure's block: the amount (a number, a decimal or a fraction: 3/4kg), a scale after it
// (37.8万km²), and the unit. A minus is a sign at the start of a word, or anywhere when `signAnywhere` (after a
// wave dash that a range reads).
Fst japaneseMeasureInside(const CjkShared& s, bool signAnywhere) {
    Fst negative = ((signAnywhere ? Fst::epsilon() : wordStart()) + chars::oneOf("-−－▲△").deleted() + fixedField("negative", "true")).ques();
    Fst amount = block("cardinal", negative + field("integer", s.number)) |
                 block("decimal", negative + field("integer_part", s.number) + japanesePoint() +
                                      field("fractional_part", japaneseDigitIn().plus())) |
                 japaneseFractionClass(s);
    amount = amount + field("quantity", Fst::anyOf({"万", "億"})).ques();
    Fst space = Fst::remove(" ").ques();
    Fst around;
    Pairs aroundWritten;
    for (const auto& [written, before, unit] : kJapaneseUnitsAround) aroundWritten.emplace_back(written, written);
    for (const auto& [wide, written] : japaneseWideUnits(aroundWritten)) aroundWritten.emplace_back(wide, written);
    for (const auto& [written, before, unit] : kJapaneseUnitsAround) {
        Fst forms = Fst::stringMap(aroundWritten) * Fst::accept(written);
        around = around | (forms.inputSide().deleted() + fixedField("units", unit) + fixedField("prefix", before));
    }
    // The unit is copied as written (field unit) and said by the verbaliser: the machine of its written forms is a
    // fifth of the one that writes their words, and every class that reads a measure holds a copy of it.
    Fst units = Fst::stringMap(japaneseMeasureUnits()).inputSide().optimize();
    // The word said before the amount is written after the unit, so that one amount serves every unit; the
    // verbaliser, trying the orders of the fields, says it first.
    // 6ft 2in: inches by their short name only right after the number, where the word in cannot stand.
    Fst inches = field("units", Fst::cross("in", "インチ"));
    return (amount + space + (field("unit", units) | around)) | (amount + inches);
}

Fst japaneseMeasureClass(const CjkShared& s, bool signAnywhere) { return block("measure", japaneseMeasureInside(s, signAnywhere)); }

Fst japaneseScriptLetter();

// ３．５ｋｇです, １０ｃｍの: a unit in full-width letters is a letter of the script to the frame, one word with the
// kana or kanji after it; the measure ends at the unit and the rest of the word follows. The unit was left.
TokenClass japaneseWideUnitBeforeWordClass(const CjkShared& s) {
    Fst wide = Fst::stringMap(japaneseWideUnits(kJapaneseUnits)).inputSide();
    Fst measure = ((anyByte().star() + wide) * japaneseMeasureInside(s, false)).optimize();
    // Below the amount and the word apart (0.95 + 1.1).
    return {"measure in full-width letters before a word", japaneseTokenOf(block("measure", measure)) + japaneseNameToken(japaneseScriptLetter().plus()),
            1.95f, true};
}

Fst japaneseMeasureReader(const CjkShared& s) {
    // The unit a rate is counted by (per) and the word of a speed (prefix) come first, the scale after the amount.
    return readBlock("measure", readField("per").ques() + readField("prefix").ques() + (japaneseAmountReader(s) | japaneseFractionReader(s)) +
                                    readField("quantity").ques() + (readField("units") | readField("unit", Fst::stringMap(japaneseMeasureUnits()))));
}

// ---------------------------------------------------------------- serial codes

// Codes of capital letters and digits (A4, B52, MP3, SH-01A): the letters by their names, one or two
// digits and round hundreds as a number, other runs of digits one by one; hyphens are not said.
TokenClass japaneseSerialClass(const CjkShared& s) {
    // A run of up to four letters led by a capital (MP, HDMI, IPv), or one or two small ones (mp3, x86, i7).
    // (Not am or pm: 9am-5pm is a range of times; not the abbreviations before a number: Ver2.1, No1.)
    Fst shapes = ((upperLetter() + asciiLetter().repeat(0, 3)) | lowerLetter().repeat(1, 2))
                     .minus(Fst::anyOf({"am", "pm", "Ver", "ver", "VER", "Vol", "vol", "No", "no", "NO"}));
    Fst letters = (shapes * Fst::stringMap(japaneseLetterNames(true)).plus()).optimize();
    Fst letterRun = japaneseNameToken(letters);
    Fst d = japaneseDigitIn();
    Fst said = (japaneseNonZeroIn() + d.ques()) | (japaneseNonZeroIn() + (Fst::accept("0") | Fst::cross("０", "0")).repeat(2, 5));
    Fst spelled = (d.repeat(1, 6) * (digits().minus(said.outputSide()))).optimize();
    // A version or a size after the letters is a decimal (USB3.0, PM2.5).
    Fst digitRun = japaneseTokenOf(block("cardinal", field("integer", said))) |
                   japaneseTokenOf(block("telephone", field("number_part", spelled) + preserveOrder())) |
                   japaneseTokenOf(block("decimal", field("integer_part", japaneseDigitIn().repeat(1, 2) * s.number) + Fst::remove(".") +
                                                        field("fractional_part", japaneseDigitIn())));
    Fst hyphen = Fst::remove("-").ques();
    // Runs of letters and of digits in turn, at least one of each; letters may lead with a hyphen before more
    // letters (DSC-RX100M7, YZF-R1).
    // Digits may follow digits after a hyphen (RX-78-2).
    Fst digitRuns = digitRun + (Fst::remove("-") + digitRun).star();
    Fst letterFirst = letterRun + hyphen + digitRuns + (hyphen + letterRun + hyphen + digitRuns).star() + (hyphen + letterRun).ques();
    Fst codes = ((letterRun + Fst::remove("-")).ques() + letterFirst) |
                (digitRun + hyphen + letterRun + (hyphen + digitRun + hyphen + letterRun).star() + (hyphen + digitRun).ques());
    // Below the letters and the digits apart (1.1 + 1.0); measures (5GB: 0.9) keep their reading.
    return {"serial code", codes, 1.9f, true};
}

// ---------------------------------------------------------------- money

// Dollars and cents, euros and cents, pounds and pence; amounts with a space after the sign or a hyphen after
// the amount (¥1,000-), and the signs the shared shape does not know.
const std::vector<std::tuple<std::string, std::string, std::string>> kJapaneseCurrencies = {
    {"$", "ドル", "セント"}, {"US$", "米ドル", "セント"}, {"€", "ユーロ", "セント"}, {"£", "ポンド", "ペンス"},
    {"¥", "円", ""},        {"￥", "円", ""},          {"₩", "ウォン", ""},      {"₹", "ルピー", ""},
    {"USD", "米ドル", "セント"}, {"JPY", "円", ""},     {"EUR", "ユーロ", "セント"}, {"GBP", "ポンド", "ペンス"},
    {"CNY", "人民元", ""},   {"RMB", "人民元", ""},     {"KRW", "ウォン", ""},    {"A$", "豪ドル", "セント"},
    {"AUD", "豪ドル", "セント"}, {"C$", "カナダドル", "セント"}, {"CAD", "カナダドル", "セント"}, {"HK$", "香港ドル", "セント"},
    {"HKD", "香港ドル", "セント"}, {"S$", "シンガポールドル", "セント"}, {"SGD", "シンガポールドル", "セント"},
    {"NT$", "台湾ドル", ""}, {"TWD", "台湾ドル", ""},   {"CHF", "スイスフラン", ""}, {"INR", "ルピー", ""},
    {"฿", "バーツ", ""},     {"THB", "バーツ", ""},     {"₽", "ルーブル", ""},    {"₫", "ドン", ""},
    {"₱", "ペソ", ""},     {"＄", "ドル", "セント"}, {"￡", "ポンド", "ペンス"}, {"￦", "ウォン", ""}};

// The currencies before an amount, their codes also in small letters as they are typed (usd 100, eur50).
std::vector<std::tuple<std::string, std::string, std::string>> japaneseCurrencies() {
    auto out = kJapaneseCurrencies;
    for (const auto& [sign, major, minor] : kJapaneseCurrencies) {
        bool code = sign.size() == 3;
        for (char c : sign) code = code && c >= 'A' && c <= 'Z';
        if (!code) continue;
        std::string small;
        for (char c : sign) small += static_cast<char>(c - 'A' + 'a');
        out.emplace_back(small, major, minor);
    }
    return out;
}

// The inside of a money block: the currency's words and the amount.
Fst japaneseMoneyInside(const CjkShared& s) {
    Fst cents = japaneseDigitIn().repeat(2, 2) * (digit() + digit()).minus(Fst::accept("00"));
    Fst space = Fst::remove(" ").ques();
    // The currency's words are written first, so that one amount serves every sign; the verbaliser, trying
    // the orders of the fields, says the amount first.
    // A code and the amount apart by a space are dearer than a unit and a number after it (1.2 more): 100USD 2個 is
    // a hundred dollars and two pieces, not a hundred and two dollars.
    Fst codeSpace = Fst::remove(" ").weighted(1.2f).ques();
    Fst majors, withMinors, withoutMinors;
    for (const auto& [sign, major, minor] : japaneseCurrencies()) {
        bool code = true;
        for (char c : sign) code = code && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
        Fst named = Fst::remove(sign) + (code ? codeSpace : space) + fixedField("currency_maj", major);
        majors = majors | named;
        if (!minor.empty()) withMinors = withMinors | (named + fixedField("currency_min", minor));
        if (minor.empty()) withoutMinors = withoutMinors | named;
    }
    Fst whole = field("integer_part", s.number);
    Fst plain = majors.optimize() + whole + (Fst::remove(".00") | Fst::remove("-") | Fst::remove("－")).ques();
    Fst zero = Fst::accept("0") | Fst::accept("０");
    Fst withCents = withMinors.optimize() + field("integer_part", s.number.minus(zero)) + japanesePoint() + field("fractional_part", cents);
    // €2,50: euros and cents apart by a comma, as the countries of the euro write them.
    Fst euroComma = Fst::remove("€") + space + fixedField("currency_maj", "ユーロ") + fixedField("currency_min", "セント") +
                    field("integer_part", s.number.minus(zero)) + Fst::remove(",") + field("fractional_part", cents);
    withCents = withCents | euroComma;
    // $0.99: the cents alone.
    Fst centsAlone = withMinors.optimize() + zero.deleted() + japanesePoint() + field("fractional_part", cents);
    // $1.5, €2.125: an amount with one digit or more than two after the point, said as a decimal (一点五ドル).
    // ¥15.75, ₩1000.50: two digits after the point of a currency said without cents are a decimal too.
    Fst decimal = (majors.optimize() + whole + japanesePoint() +
                   field("fractional_part", japaneseDigitIn().plus() * digits().minus(digit().repeat(2, 2)))) |
                  (withoutMinors.optimize() + whole + japanesePoint() + field("fractional_part", japaneseDigitIn().repeat(2, 2)));
    // $1.5 million, $2B, $500K: the English scales counted again in ten thousands, the amount written out as
    // digits (百五十万ドル, 二十億ドル).
    auto english = [&](int zeros, int fractionDigits, std::initializer_list<const char*> words) {
        Fst pad = Fst::insert(std::string(fractionDigits, '0'));
        for (int n = 1; n <= fractionDigits; ++n) {
            pad = pad | (Fst::remove(".") + digit().repeat(n, n) + Fst::insert(std::string(fractionDigits - n, '0')));
        }
        Fst word;
        for (const char* w : words) word = word | Fst::remove(w);
        return pad + Fst::remove(" ").ques() + word + Fst::insert(std::string(zeros - fractionDigits, '0'));
    };
    Fst englishScale = english(3, 2, {"K", "k", "thousand"}) | english(6, 2, {"M", "million", "mil", "mn"}) |
                       english(9, 3, {"B", "bn", "billion"});
    Fst leading = nonZeroDigit() + digit().repeat(0, 3);
    // $3T, $1.2 trillion: trillions are longer than digits written together are read (twelve), so they are written
    // grouped by threes (3,000,000,000,000: 三兆).
    Fst trillions = nonZeroDigit() + digit().repeat(0, 2) + Fst::insert(",") + english(3, 3, {"T", "tn", "trillion"}) + Fst::insert(",000,000,000");
    Fst englishAmount = majors.optimize() + field("integer_part", (((leading + englishScale.optimize()) | trillions) * s.number).optimize());
    // ¥10億, $5万, ¥1.5万: a scale of ten thousands after the amount, said before the currency.
    Fst scale = field("quantity", Fst::anyOf({"万", "億", "兆", "千万", "百万", "十万", "千億"}));
    Fst scaled = majors.optimize() + whole + (japanesePoint() + field("fractional_part", japaneseDigitIn().plus())).ques() + scale;
    return plain | withCents | centsAlone | decimal | scaled | englishAmount;
}

Fst japaneseMoneyClass(const CjkShared& s) { return block("money", japaneseMoneyInside(s)); }

// -¥500, ▲$20, ¥-500: an amount below zero, マイナス before it, the minus (or the ▲ and △ of accounts) before
// the sign or after it.
TokenClass japaneseNegativeMoneyClass(const CjkShared& s) {
    Fst money = japaneseTokenOf(japaneseMoneyClass(s));
    Fst minus = chars::oneOf("-\u2212\uff0d\u25b2\u25b3").deleted();
    Fst signs;
    for (const auto& [sign, major, minor] : japaneseCurrencies()) signs = signs | Fst::accept(sign);
    Fst signThenMinus = (signs.optimize() + Fst::accept(" ").ques() + minus + anyByte().star()) * money;
    Fst said = japaneseNameToken(Fst::insert("マイナス"));
    // Lighter than the minus kept as a mark beside the amount (1.1 + 0.89); the weight put before the amount where the
    // minus stands first, so that the amount's states are those of the money that ends the ranges.
    const float weight = 1.95f;
    return {"money below zero", (wordStart() + minus + said + Fst::epsilon().weighted(weight) + money) | (said + signThenMinus + Fst::epsilon().weighted(weight)),
            0.0f, true};
}

Fst japaneseMoneyReader(const CjkShared& s) {
    Fst stripped = (Fst::remove("0").ques() + nonZeroDigit() + digit().ques()).optimize();
    Fst cents = (digit().repeat(2, 2) * stripped * s.cardinal).optimize();
    Fst scaled = readField("integer_part", s.cardinal) + (Fst::insert("点") + readField("fractional_part", japaneseKanjiDigits())).ques() +
                 readField("quantity").ques() + readField("currency_maj");
    Fst centsAlone = readField("currency_maj", valueText().deleted()) + readField("fractional_part", cents) + readField("currency_min");
    // The unit a rate is counted by (per) is said first.
    return readBlock("money", readField("per").ques() + ((readField("integer_part", s.cardinal) + readField("currency_maj") +
                                                          readField("fractional_part", cents) + readField("currency_min")) |
                                                         scaled | centsAlone));
}

// ---------------------------------------------------------------- ordinals

// 1st to 31st as said in katakana (ファースト, トゥエンティファースト); beyond, the number with 番目.
Fst japaneseOrdinalReader(const CjkShared& s) {
    const char* const first[] = {"",           "ファースト",     "セカンド",       "サード",       "フォース",
                                 "フィフス",     "シックスス",     "セブンス",       "エイス",       "ナインス",
                                 "テンス",       "イレブンス",     "トゥエルフス",   "サーティーンス", "フォーティーンス",
                                 "フィフティーンス", "シックスティーンス", "セブンティーンス", "エイティーンス", "ナインティーンス"};
    Pairs pairs;
    for (int n = 1; n <= 31; ++n) {
        std::string said;
        if (n < 20) {
            said = first[n];
        } else if (n % 10 == 0) {
            said = n == 20 ? "トゥエンティース" : "サーティース";
        } else {
            said = std::string(n < 30 ? "トゥエンティ" : "サーティ") + first[n % 10];
        }
        pairs.emplace_back(std::to_string(n), said);
    }
    Fst named = Fst::stringMap(pairs);
    Fst beyond = (s.cardinal.inputSide().minus(named.inputSide()) * s.cardinal) + Fst::insert("番目");
    return readBlock("ordinal", readField("integer", named | beyond));
}

Fst japaneseEnglishOrdinal(const CjkShared& s) {
    // The number goes to the reader in Latin digits, which names the first thirty-one (１ｓｔ: ファースト).
    Fst latin = (japaneseDigitIn() | Fst::accept(",") | Fst::cross("，", ",")).plus();
    return block("ordinal", field("integer", (s.number * latin).optimize() + Fst::anyOf({"st", "nd", "rd", "th", "ST", "ND", "RD", "TH", "ｓｔ",
                                                                                        "ｎｄ", "ｒｄ", "ｔｈ", "ＳＴ", "ＮＤ", "ＲＤ", "ＴＨ"}).deleted()));
}

std::vector<TokenClass> japaneseOrdinalClasses(const CjkShared& s) {
    Fst english = japaneseEnglishOrdinal(s);
    // No.1 is ナンバーワン, and so on to ten, as the English numbers are said; higher numbers in Japanese.
    const char* const english10[] = {"ワン", "ツー", "スリー", "フォー", "ファイブ", "シックス", "セブン", "エイト", "ナイン", "テン"};
    Pairs numbered;
    for (int n = 1; n <= 10; ++n) numbered.emplace_back(std::to_string(n), std::string("ナンバー") + english10[n - 1]);
    Fst mark = (Fst::anyOf({"No.", "NO.", "no.", "No", "№", "#", "＃", "No．"}).deleted()) + Fst::remove(" ").ques();
    Fst small = japaneseNameToken(japaneseSmall(10, false) * Fst::stringMap(numbered));
    // Beyond ten, one or two digits and round hundreds as a number (ナンバー十五, ナンバー百), other numbers digit by
    // digit as numbers of codes are read (No.12345: ナンバーイチニーサンヨンゴー, No.007: ナンバーゼロゼロナナ).
    Fst d = japaneseDigitIn();
    Fst said = (japaneseNonZeroIn() + d.ques()) | (japaneseNonZeroIn() + (Fst::accept("0") | Fst::cross("０", "0")).repeat(2, 5));
    Fst spelled = (d.repeat(1, 12) * digits().minus(said.outputSide())).optimize();
    Fst other = japaneseNameToken(Fst::insert("ナンバー")) +
                (japaneseTokenOf(block("cardinal", field("integer", (said * digits().minus(japaneseSmall(10, false).outputSide())).optimize()))) |
                 japaneseTokenOf(block("telephone", field("number_part", spelled) + preserveOrder())));
    // ナンバー1 as written in katakana: ナンバーワン.
    Fst katakana = Fst::remove("ナンバー") + small;
    // ①, ②: the numbers in circles.
    Pairs circled;
    const char* const circles[] = {"①", "②", "③", "④", "⑤", "⑥", "⑦", "⑧", "⑨", "⑩",
                                   "⑪", "⑫", "⑬", "⑭", "⑮", "⑯", "⑰", "⑱", "⑲", "⑳"};
    for (int n = 1; n <= 20; ++n) circled.emplace_back(circles[n - 1], std::to_string(n));
    // Below the mark (1.0 as an abbreviation) and the number (1.0) apart; ナンバー1 below the word and the number
    // (1.1 + 1.0); a circled number below the character as a word (1.1).
    return {{"English ordinal", english, 0.95f},
            {"number after No.", mark + (small | other), 1.9f, true},
            {"ナンバー and a number", katakana, 1.9f, true},
            {"circled number", block("cardinal", field("integer", Fst::stringMap(circled))), 1.0f}};
}

// ---------------------------------------------------------------- dates

const Pairs kJapaneseWeekdays = {{"月", "月曜日"}, {"火", "火曜日"}, {"水", "水曜日"}, {"木", "木曜日"},
                                 {"金", "金曜日"}, {"土", "土曜日"}, {"日", "日曜日"}, {"祝", "祝日"}};

// A weekday in brackets, said as its name without them; a holiday may follow it (月・祝: 月曜日祝日, 月・休:
// 月曜日休日).
Fst japaneseWeekdayInBrackets() {
    Fst open = Fst::remove("(") | Fst::remove("（");
    Fst close = Fst::remove(")") | Fst::remove("）");
    Fst holiday = Fst::cross("・祝", "祝日") | Fst::cross("･祝", "祝日") | Fst::cross("祝", "祝日") | Fst::cross("・休", "休日") |
                  Fst::cross("･休", "休日") | Fst::cross("・振休", "振替休日");
    return japaneseNameToken(open + Fst::stringMap(kJapaneseWeekdays) + holiday.ques() + close);
}

std::vector<TokenClass> japaneseDateClasses(const CjkShared& s) {
    Fst weekday = japaneseWeekdayInBrackets();
    // 5日(金): the weekday in brackets after the day is said as its name, without the brackets.
    Fst afterDay = japaneseNameToken(Fst::accept("日")) + weekday;
    Fst month = field("month", japaneseSmallWords(s, 12, true));
    Fst day = field("day", japaneseSmallWords(s, 31, true));
    Fst yearDigits = japaneseDigitIn().repeat(4, 4) * s.cardinal;
    Fst dot = Fst::remove(".");
    Fst dotted = field("year", yearDigits) + dot + month + dot + day;
    // Era years: R6.1.5 (令和), H31.4.30 (平成), S64.1.7 (昭和), T (大正), M (明治).
    Pairs eras = {{"R", "令和"}, {"H", "平成"}, {"S", "昭和"}, {"T", "大正"}, {"M", "明治"}};
    Fst sep = Fst::remove(".") | Fst::remove("/");
    Fst era = field("year", Fst::stringMap(eras) + japaneseSmallWords(s, 99, false)) + sep + month + sep + day;
    // 1/5(金): a month and a day are a date when the weekday follows.
    Fst monthDay = japaneseTokenOf(block("date", month + Fst::remove("/") + day)) + weekday;
    // 3/4/2024, 25/12/2024: a month and a day with the year after them, as English text writes them, the month
    // first where the first could be either (as in 2024/3/4 after the year); said year first.
    std::vector<std::string> late;
    for (int d = 13; d <= 31; ++d) late.push_back(std::to_string(d));
    Fst lateDay = field("day", japaneseDigitIn().repeat(2, 2) * Fst::anyOf(late) * s.cardinal);
    Fst slash = Fst::remove("/");
    // 3/4/24: the year of two digits, said as a number (二十四年).
    Fst shortYear = japaneseDigitIn().repeat(2, 2) * (nonZeroDigit() + digit()) * s.cardinal;
    Fst yearLast = ((month + slash + day) | (lateDay + slash + month)) + slash + field("year", yearDigits | shortYear);
    // 2024/3, 3/2024: a year of this or the last century and its month, either first.
    Fst century = japaneseDigitIn().repeat(4, 4) * ((Fst::accept("19") | Fst::accept("20")) + digit().repeat(2, 2)) * s.cardinal;
    Fst monthOfYear = (field("year", century) + slash + month) | (month + slash + field("year", century));
    // A weekday after a day beats the day word (1.1) even where the brackets are one word with it; dotted and
    // era dates are single tokens like the shared dates; a month and day with the weekday beat its six pieces.
    return {{"weekday after a day", afterDay, 1.05f, true},
            {"dotted or era date", block("date", dotted | era | yearLast | monthOfYear), 0.9f},
            {"month and day with a weekday", monthDay, 1.9f, true}};
}

// ---------------------------------------------------------------- times of the morning and afternoon

// 3:30 PM, 9am, AM9:00: the hour of a twelve-hour clock with 午前 or 午後 said before it (午後三時三十分).
// The word is written after the hour and minutes, so that one time serves both; the verbaliser, trying the
// orders of the fields, says it first.
TokenClass japaneseTwelveHourClass(const CjkShared& s) {
    Fst hours = field("hours", japaneseSmallWords(s, 12, true));
    Pairs minuteDigits;
    for (int m = 1; m < 60; ++m) minuteDigits.emplace_back((m < 10 ? "0" : "") + std::to_string(m), std::to_string(m));
    Fst minutes = (Fst::remove(":") | Fst::remove("：")) + (field("minutes", Fst::stringMap(minuteDigits) * s.cardinal) | Fst::remove("00"));
    Fst clock = hours + minutes.ques();
    Fst morning = Fst::remove("am") | Fst::remove("AM") | Fst::remove("a.m.") | Fst::remove("A.M.");
    Fst afternoon = Fst::remove("pm") | Fst::remove("PM") | Fst::remove("p.m.") | Fst::remove("P.M.");
    Fst space = Fst::remove(" ").ques();
    Fst after = (clock + space + morning + fixedField("prefix", "午前")) | (clock + space + afternoon + fixedField("prefix", "午後"));
    Fst before = (morning + space + clock + fixedField("prefix", "午前")) | (afternoon + space + clock + fixedField("prefix", "午後"));
    // Below the time and the letters apart (0.91 + 1.1).
    return {"time of a twelve-hour clock", block("time", after | before), 0.9f};
}

// ---------------------------------------------------------------- fractions

// 3/4, 10/3, 2 1/2, -1/2: the part of the whole, 四分の三, 三分の十, 二と二分の一, マイナス二分の一; a slash between
// two numbers was kept as written.
Fst japaneseFractionClass(const CjkShared&) {
    Fst small = japaneseNonZeroIn() + japaneseDigitIn().repeat(0, 3);
    Fst slash = Fst::remove("/") | Fst::remove("／");
    Fst simple = field("numerator", small) + slash + field("denominator", small * digits().minus(Fst::accept("1")));
    // The whole number of a mixed fraction has up to three digits, and the two a little dearer than the whole as a
    // number of its own: a number before a fraction is no part of it where it ends another reading (a telephone
    // number's last group: +33 1 23 45 67 89 1/2).
    Fst whole = field("integer_part", japaneseNonZeroIn() + japaneseDigitIn().repeat(0, 2)) + Fst::remove(" ");
    Fst negative = wordStart() + chars::oneOf("-−－").deleted() + fixedField("negative", "true");
    return block("fraction", negative.ques() + (simple | (whole + simple).weighted(0.06f)));
}

Fst japaneseFractionReader(const CjkShared& s) {
    return readBlock("fraction", readField("negative", Fst::cross("true", "マイナス")).ques() +
                                     (readField("integer_part", s.cardinal) + Fst::insert("と")).ques() + readField("denominator", s.cardinal) +
                                     Fst::insert("分の") + readField("numerator", s.cardinal));
}

Fst japaneseTwelveHourReader() {
    return readBlock("time", readField("prefix") + readField("hours") + Fst::insert("時") +
                                 (readField("minutes") + Fst::insert("分")).ques());
}

Fst japaneseMonthDayReader() {
    return readBlock("date", readField("month") + Fst::insert("月") + readField("day") + Fst::insert("日")) |
           readBlock("date", readField("year") + Fst::insert("年") + readField("month") + Fst::insert("月"));
}

// The first character of a word of kanji or katakana.
Fst japaneseKanjiOrKatakana() {
    Fst katakana = (Fst::accept("\xE3\x82") + Fst::byteRange(0xA1, 0xBF)) | (Fst::accept("\xE3\x83") + Fst::byteRange(0x80, 0xBA));
    return (cjkIdeograph() | katakana).optimize();
}

// A letter of a name in Japanese script: kanji, hiragana, katakana, the long vowel mark and 々.
Fst japaneseScriptLetter() {
    return (cjkIdeograph() | (Fst::accept("\xE3") + Fst::byteRange(0x81, 0x83) + Fst::byteRange(0x80, 0xBF)) | Fst::accept("々")).optimize();
}

// ---------------------------------------------------------------- rates

// The units a rate is counted by, written after a slash, and what is said for them before the amount: 5,000円/月
// is 一か月当たり五千円, as the rate is said aloud.
const Pairs kJapanesePerUnits = {
    {"月", "一か月当たり"}, {"日", "一日当たり"}, {"時", "一時間当たり"}, {"時間", "一時間当たり"}, {"h", "一時間当たり"},
    {"分", "一分当たり"}, {"秒", "一秒当たり"}, {"年", "一年当たり"}, {"週", "一週間当たり"}, {"人", "一人当たり"},
    {"名", "一名当たり"}, {"個", "一個当たり"}, {"本", "一本当たり"}, {"枚", "一枚当たり"}, {"袋", "一袋当たり"},
    {"箱", "一箱当たり"}, {"回", "一回当たり"}, {"坪", "一坪当たり"}, {"泊", "一泊当たり"}, {"台", "一台当たり"},
    {"杯", "一杯当たり"}, {"件", "一件当たり"}, {"食", "一食当たり"}, {"株", "一株当たり"}, {"室", "一室当たり"},
    {"世帯", "一世帯当たり"}, {"ページ", "一ページ当たり"}, {"kg", "一キログラム当たり"}, {"g", "一グラム当たり"},
    {"L", "一リットル当たり"}, {"m", "一メートル当たり"}, {"km", "一キロメートル当たり"}, {"m²", "一平方メートル当たり"},
    {"㎡", "一平方メートル当たり"}, {"㎏", "一キログラム当たり"}};

// Counters an amount is written with before the slash of a rate (2回/日, 8.5万円/月).
const std::vector<std::string> kJapaneseRateCounters = {
    "円", "万円", "千円", "億円", "ドル", "ユーロ", "回", "個", "本", "錠", "人", "名", "件", "杯", "枚", "食", "泊", "歩",
    "粒", "包", "冊", "台", "時間", "分", "秒", "日", "度", "点", "倍", "回転", "匹", "頭", "袋", "箱", "滴", "gal"};

// 5,000円/月, 2回/日, 10kg/袋, 20mg/kg, $10/月: an amount with its counter, unit or currency, a slash and the unit
// it is counted by, said first with 当たり; the slash was left between the two. A unit of two units (km/h, mg/dL)
// stays one unit. 100g/298円: a measure, a slash and a price, said with 当たり between them.
TokenClass japaneseRateClass(const CjkShared& s, const CharKinds& kinds) {
    Fst slash = Fst::remove("/") | Fst::remove("／");
    Fst per = slash + field("per", Fst::stringMap(kJapanesePerUnits));
    Fst amount = block("cardinal", field("integer", s.number)) |
                 block("decimal", field("integer_part", s.number) + japanesePoint() + field("fractional_part", japaneseDigitIn().plus()));
    Fst counted = amount + field("units", Fst::anyOf(kJapaneseRateCounters));
    // A unit of two units (km/h, km/L, μSv/h) is no rate of one unit.
    std::vector<std::string> twoUnits;
    for (const auto& [unit, word] : kJapaneseUnits) {
        if (unit.find('/') != std::string::npos) twoUnits.push_back(unit);
    }
    for (const auto& [unit, before, word] : kJapaneseUnitsAround) {
        if (unit.find('/') != std::string::npos) twoUnits.push_back(unit);
    }
    Fst notTwoUnits = anyByte().star().minus(anyByte().star() + Fst::anyOf(twoUnits));
    Fst measured = notTwoUnits * (japaneseMeasureInside(s, false) + per);
    Fst rate = japaneseTokenOf(block("measure", (counted + per) | measured)) |
               japaneseTokenOf(block("money", japaneseMoneyInside(s) + per));
    Fst otherLetter = letterOf(kinds).minus(asciiLetter());
    // (The class's weight, 1.5, is put before the rest of a word, where one follows: see japaneseWordRest.)
    const float weight = 1.5f;
    Fst rest = Fst::epsilon().weighted(weight) | japaneseNameToken(otherLetter + japaneseWordRest(otherLetter, weight));
    // 30分/200円: a number with its counter before the price too.
    Fst priceOf = japaneseTokenOf(japaneseMeasureClass(s)) |
                  (japaneseTokenOf(amount) + japaneseNameToken(Fst::anyOf({"分", "時間", "回", "泊", "人", "個", "枚", "本", "日", "杯", "食", "名"})));
    Fst price = priceOf + slash + japaneseNameToken(Fst::insert("当たり")) +
                japaneseTokenOf(block("cardinal", field("integer", s.number))) + japaneseNameToken(Fst::accept("円") + japaneseWordRest(otherLetter, weight));
    // Heavier than a unit of two units (0.89); below the amount, its counter, the slash and the unit apart.
    return {"rate", ((rate + rest) | price).optimize(), 0.0f, true};
}

// 大人¥2,000/子供¥1,000, 15:00 / 10:00: a slash between items of a list, before a word of kanji or katakana or
// with a space on both sides, is a pause (、); it was left as a mark.
TokenClass japaneseListSlashClass(const CjkShared& s, const CharKinds& kinds) {
    Fst otherLetter = letterOf(kinds).minus(asciiLetter());
    Fst slash = Fst::remove("/") | Fst::remove("／");
    // (The class's weight, 1.0, is put before the rest of a word, where one follows: see japaneseWordRest.)
    const float weight = 1.0f;
    Fst beforeWord = slash + japaneseNameToken(Fst::insert("、") + japaneseKanjiOrKatakana() + japaneseWordRest(otherLetter, weight));
    Fst spaced = Fst::remove(" ") + slash + Fst::remove(" ") + japaneseNameToken(Fst::insert("、")) + Fst::epsilon().weighted(weight);
    // 4K/60Hz: before an amount after letters, where no fraction, date or rate reads the slash.
    Fst beforeAmount = slash + japaneseNameToken(Fst::insert("、")) + Fst::epsilon().weighted(weight) +
                       japaneseTokenOf(japaneseMeasureClass(s) | s.cardinalClass | s.decimalClass);
    // Below the mark and the word apart (1.1 + 1.1), above a rate's unit after an amount (1.5 against 0.89 + 1.0);
    // before an amount below the mark and the amount apart (1.1 + 0.89).
    return {"slash between items", (beforeWord | spaced | beforeAmount).optimize(), 0.0f, true};
}

// 120/80mmHg: a blood pressure, the upper and the lower value joined by の (百二十の八十); it was read as a fraction.
TokenClass japaneseBloodPressureClass() {
    Fst value = japaneseNonZeroIn() + japaneseDigitIn().repeat(1, 2);
    Fst upper = japaneseTokenOf(block("cardinal", field("integer", value)));
    Fst lower = japaneseTokenOf(block("measure", block("cardinal", field("integer", value)) + Fst::remove(" ").ques() +
                                                     field("units", Fst::cross("mmHg", "ミリメートル水銀柱"))));
    // Below the measure of a fraction (0.89).
    return {"blood pressure", upper + Fst::remove("/") + japaneseNameToken(Fst::insert("の")) + lower, 0.85f, true};
}

// 50/60Hz, 100/200V: two values of one electrical unit, both said with a pause between them (五十、六十ヘルツ); the
// two were read as a fraction.
TokenClass japaneseTwoValuesClass() {
    Fst number = japaneseTokenOf(block("cardinal", field("integer", japaneseNonZeroIn() + japaneseDigitIn().repeat(1, 3))));
    Fst unit = japaneseTokenOf(block("measure", block("cardinal", field("integer", japaneseNonZeroIn() + japaneseDigitIn().repeat(1, 3))) +
                                                    field("units", Fst::stringMap({{"Hz", "ヘルツ"}, {"V", "ボルト"}, {"W", "ワット"}, {"A", "アンペア"}}))));
    // Below the fraction and its unit (0.89 + the unit's letters as a word).
    return {"two values of a unit", number + Fst::remove("/") + japaneseNameToken(Fst::insert("、")) + unit, 0.8f, true};
}

// ---------------------------------------------------------------- wave dashes

Fst japaneseDateNotFraction(const CjkShared& s);

std::vector<TokenClass> japaneseWaveDashClasses(const CjkShared& s, const CharKinds& kinds) {
    Fst wave = chars::oneOf("〜～~").deleted();
    Fst kara = japaneseNameToken(Fst::insert("から"));
    Fst otherLetter = letterOf(kinds).minus(asciiLetter());
    // 午前9時〜午後5時, 月〜金, 数百〜数千円: between words a wave dash is から, before a word of kanji or katakana
    // (a wave dash that draws out a word, よろしく〜, stays).
    Fst beforeWord = wave + kara + japaneseNameToken(japaneseKanjiOrKatakana() + japaneseWordRest(otherLetter, 2.1f));
    Fst twelveHour = japaneseTwelveHourClass(s).fst;
    Fst amount = japaneseTokenOf(s.cardinalClass | s.decimalClass | japaneseMoneyClass(s) | s.timeClass | twelveHour | japaneseMeasureClass(s));
    Fst counter = Fst::anyOf({"円", "万円", "千円", "億円", "ドル", "人", "名", "個", "件", "時", "日", "月", "年", "歳", "代", "分", "回",
                              "本", "枚", "台", "杯", "泊", "点", "号", "位", "倍", "度", "冊", "部", "階", "年代", "時間", "日間", "か月",
                              "ヶ月", "カ月", "週間", "年間"});
    // 15,000円〜, 10人〜, 13時〜: a wave dash after an amount that ends the text or stands before a mark is から
    // (from that amount on); it was left.
    // With a counter the class is dearer (0.85 more), as its counter would be apart.
    Fst from = amount + japaneseNameToken(counter).weighted(0.85f).ques() + wave + kara;
    // 〜5,000円, 〜18:00, 〜2024年3月まで: a wave dash that starts a word, before an amount, is まで after it (up to
    // that amount), said once where まで is written.
    // (The weights of this class, 1.8, and of the one after a counter, 2.85, are put before the rest of a word, where
    // one follows: see japaneseWordRest.)
    const float upToWeight = 1.8f, afterCounterWeight = 2.85f;
    Fst made = japaneseNameToken(Fst::insert("まで")) + Fst::epsilon().weighted(upToWeight);
    Fst written = japaneseNameToken(Fst::accept("まで") + japaneseWordRest(otherLetter, upToWeight));
    // Each amount before the last (a year or a number with its counter: 〜2024年3月) makes it dearer (1.0), so that
    // a range whose start has several pieces (3月1日〜) is read as one.
    Fst piece = ((japaneseTokenOf(s.dateClass) | japaneseTokenOf(s.cardinalClass)) + japaneseNameToken(counter).ques()).weighted(1.0f);
    // まで goes after the counter and before the rest of the word the counter begins (円です: 円までです).
    Fst notMade = otherLetter.star().minus(Fst::accept("まで") + otherLetter.star());
    // 〜3/31まで: a month and day that is no fraction is an amount reached up to too.
    amount = amount | japaneseTokenOf(japaneseDateNotFraction(s));
    Fst last = (amount + (japaneseNameToken(counter + Fst::insert("まで") + Fst::epsilon().weighted(upToWeight) + notMade) | made | written |
                          japaneseNameToken(counter + Fst::accept("まで") + japaneseWordRest(otherLetter, upToWeight))));
    // 〜1/15(日)まで: a date with its weekday.
    Fst weekday = japaneseWeekdayInBrackets();
    last = last | (japaneseTokenOf(japaneseDateNotFraction(s)) + weekday + (made | written));
    Fst upTo = wordStart() + wave + piece.repeat(0, 2) + last;
    // 1990年代〜2000年代, 10代〜20代: after a word that ends in kanji or katakana (a counter, mostly) the dash
    // before an amount is a range's, not an amount it reaches up to.
    Fst kanjiEnd = otherLetter.star() + japaneseKanjiOrKatakana();
    Fst secondCounter = Fst::epsilon().weighted(afterCounterWeight) | japaneseNameToken(counter + japaneseWordRest(otherLetter, afterCounterWeight));
    // After a year the class is lighter (by 0.2), as the year's token is lighter than a word.
    Fst afterCounter = (japaneseNameToken(kanjiEnd.optimize()) | japaneseTokenOf(s.dateClass).weighted(-0.2f)) + wave + kara + amount + secondCounter;
    // Before a word: below the dash as a mark and the word (1.1 + 1.1). After an amount: below the amount and the
    // mark apart (0.91 + 1.1) yet above the amount and a range after it (1.0 + 1.85); with a counter (2.8) below
    // the three apart (at least 0.89 + 1.1 + 1.1). Before an amount: below a range after the dash (1.85). After a
    // word (2.85) or a year (2.65): lighter as a range than the word or the year and the amount reached up to (1.1 + 1.8,
    // 0.9 + 1.8).
    return {{"wave dash before a word", beforeWord.optimize(), 0.0f, true},
            {"wave dash after an amount", from.optimize(), 1.95f, true},
            {"wave dash before an amount", upTo.optimize(), 0.0f, true},
            {"wave dash after a counter", afterCounter.optimize(), 0.0f, true}};
}

// 12/25, 2/14, 7/7: a month and a day that cannot be a fraction one writes (a day above twelve, or the month's own
// number), and two days of one month (5/3〜5/5, 10/1-10/31), are dates; they were read as fractions.
Fst japaneseMonthSlashDay(const CjkShared& s) {
    return block("date", field("month", japaneseSmallWords(s, 12, false)) + Fst::remove("/") + field("day", japaneseSmallWords(s, 31, false)));
}

// The month and day with a slash that no one writes as a fraction.
Fst japaneseDateNotFraction(const CjkShared& s) {
    std::vector<std::string> notFractions;
    for (int m = 1; m <= 12; ++m) {
        for (int d = 1; d <= 31; ++d) {
            if (d > 12 || d == m) notFractions.push_back(std::to_string(m) + "/" + std::to_string(d));
        }
    }
    return (Fst::anyOf(notFractions) * japaneseMonthSlashDay(s)).optimize();
}

std::vector<TokenClass> japaneseMonthDayClasses(const CjkShared& s) {
    Fst date = japaneseTokenOf(japaneseMonthSlashDay(s));
    Fst alone = japaneseDateNotFraction(s);
    Fst dashIn = chars::oneOf("〜～~-–－");
    Fst dash = dashIn.deleted() + japaneseNameToken(Fst::insert("から"));
    // 3/20〜4/10, 12/28〜1/3, 5/3〜5/5: two months and days with a dash between them are dates, unless both could be
    // the fractions one writes (1/2〜3/4: a part of a whole below its denominator of twelve or less), where two
    // days of one month still are; the second was read as a fraction (十分の四).
    std::vector<std::string> any, fractionLike;
    for (int m = 1; m <= 12; ++m) {
        for (int d = 1; d <= 31; ++d) {
            any.push_back(std::to_string(m) + "/" + std::to_string(d));
            if (m < d && d <= 12) fractionLike.push_back(std::to_string(m) + "/" + std::to_string(d));
        }
    }
    Fst monthDay = Fst::anyOf(any), fractions = Fst::anyOf(fractionLike);
    Fst sameMonth;
    for (int m = 1; m <= 12; ++m) {
        Fst days = (Fst::accept(std::to_string(m) + "/") + digit().repeat(1, 2)) * monthDay;
        sameMonth = sameMonth | (days + dashIn + days);
    }
    Fst fractionPairs = fractions + dashIn + fractions;
    Fst range = date + dash + date;
    Fst dates = (((monthDay + dashIn + monthDay).minus(fractionPairs) | sameMonth.minus(fractionPairs)).optimize() * range).optimize();
    Fst daysLikeFractions = (sameMonth * fractionPairs).optimize() * range;
    // 2024/3/20〜4/10: after a date with its year, the month and day are a date too.
    Fst withYear = (digit().repeat(4, 4) + Fst::accept("/") + anyByte().star()) * s.dateClass;
    Fst afterYear = japaneseTokenOf(withYear) + dash + date;
    // 12/28(土)〜1/3(金), 3/20(水)〜4/10: a weekday in brackets makes its end a date, and the other end one too.
    Fst withWeekday = date + japaneseWeekdayInBrackets();
    Fst weekdays = (withWeekday + dash + (withWeekday | date)) | (date + dash + withWeekday);
    // Below the fraction (0.95). Two dates below two fractions and a hyphen (1.7), or a date or a fraction and the range
    // after a wave dash (0.9 + 1.85); two days of one month that could be fractions (1/2-1/4) stay fractions after a
    // hyphen and are dates after a wave dash. Dates with a weekday below each and the dash apart (1.9 + 1.1 + 1.9),
    // and below a date with its weekday and a range after a wave dash (1.9 + 1.85).
    return {{"month and day", alone.optimize(), 0.9f},
            {"months and days of a range", (dates | afterYear).optimize(), 1.65f, true},
            {"days of one month like fractions", daysLikeFractions.optimize(), 2.5f, true},
            {"dates with weekdays", weekdays.optimize(), 3.5f, true}};
}

// ---------------------------------------------------------------- scores, ratios and sums

// 6時00分発: the minutes of a round hour written as 00 are 零分 (六時零分, as timetables are read); they were 零零分.
TokenClass japaneseZeroMinutesClass(const CharKinds& kinds) {
    Fst otherLetter = letterOf(kinds).minus(asciiLetter());
    Fst zero = japaneseTokenOf(block("cardinal", field("integer", Fst::cross("00", "0") | Fst::cross("００", "0"))));
    // Below the word, the digits and the word apart (1.1 + 1.3 + 1.1).
    return {"zero minutes", japaneseNameToken(Fst::accept("時")) + zero + japaneseNameToken(Fst::accept("分") + japaneseWordRest(otherLetter, 3.4f)), 0.0f,
            true};
}

// p<0.05, x≧3: the signs of comparison between a letter or a number and a number, 小なり and 大なり (p小なり零点零五); the
// sign was left. (Elsewhere < and > are brackets.)
TokenClass japaneseComparisonClass(const CjkShared& s) {
    Fst amount = japaneseTokenOf(s.cardinalClass | s.decimalClass);
    Fst sign = japaneseNameToken(Fst::stringMap({{"<", "小なり"}, {">", "大なり"}, {"≦", "小なりイコール"}, {"≤", "小なりイコール"},
                                                  {"≧", "大なりイコール"}, {"≥", "大なりイコール"}}));
    // Below the two sides and the sign apart (1.0 + 1.1 + 1.0).
    return {"comparison", ((amount | japaneseNameToken(asciiLetter().repeat(1, 2))) + sign + amount).optimize(), 3.1f, true};
}

std::vector<TokenClass> japaneseScoreAndRatioClasses(const CjkShared& s, const CharKinds& kinds) {
    Fst otherLetter = letterOf(kinds).minus(asciiLetter());
    auto number = [&](const Fst& digitsIn) { return japaneseTokenOf(block("cardinal", field("integer", digitsIn))); };
    Fst anyNumber = number(s.number);
    // Two numbers up to 99 with a hyphen, the first not the smaller, are no range: a score before で or と (3-2で:
    // 三対二で), else the parts of an address or a figure's number (千代田1-1: 一の一).
    Fst hyphenIn = chars::oneOf("-－");
    Fst falling;
    for (int a = 0; a <= 99; ++a) {
        std::vector<std::string> lower;
        for (int b = 0; b <= a; ++b) lower.push_back(std::to_string(b));
        falling = falling | (Fst::accept(std::to_string(a)) + hyphenIn + Fst::anyOf(lower));
    }
    falling = falling.optimize();
    // The two numbers are said here, in one word: the machine that tells the pairs apart keeps the first number
    // while it writes what stands between them, which is then the few bytes of 対 or の rather than the tags of
    // three tokens (some 6,000 states each).
    Fst said = (digit().repeat(1, 2) * s.cardinal).optimize();
    Fst matchWord = chars::oneOf("でと") | (Fst::accept("の") + Fst::anyOf({"勝", "負", "引き分け", "敗", "完封", "逆転", "大勝", "辛勝", "接戦"}));
    Fst score = japaneseNameToken(falling * (said + hyphenIn.deleted() + Fst::insert("対") + said)) +
                japaneseNameToken(matchWord + japaneseWordRest(otherLetter, 2.4f));
    Fst parts = japaneseNameToken(falling * (said + hyphenIn.deleted() + Fst::insert("の") + said));
    // 3:2, 16:9, 1:1000: a ratio where the colon cannot be a clock's (one digit after it, three or more, or more
    // than twenty-four hours before it).
    Fst colon = Fst::remove(":") | Fst::remove("：");
    Fst hours = (digit() | (chars::oneOf("1") + digit()) | (Fst::accept("2") + chars::oneOf("01234"))).optimize();
    Fst ratio = (number(s.number) + colon + japaneseNameToken(Fst::insert("対")) + number(digit() | (nonZeroDigit() + digit().repeat(2, 4)))) |
                (number(s.number.minus(hours)) + colon + japaneseNameToken(Fst::insert("対")) + number(s.number));
    // 10-3=7, 2+3=5: a sum of numbers with a relation, the signs said (マイナス, プラス, かける, わる, イコール).
    Pairs operators = {{"+", "プラス"}, {"-", "マイナス"}, {"−", "マイナス"}, {"×", "かける"}, {"*", "かける"}, {"÷", "わる"}};
    Fst op = japaneseNameToken(Fst::stringMap(operators));
    Fst equals = japaneseNameToken(Fst::stringMap({{"=", "イコール"}, {"＝", "イコール"}}));
    Fst sum = anyNumber + (op + anyNumber).plus() + equals + anyNumber;
    // A score below its numbers, dash and word apart or as a range (2.6 + 1.1); the parts of a number below the
    // range (2.6); a ratio below its numbers and colon apart (1.0 + 1.1 + 1.0); a sum below every other reading.
    return {{"score", score.optimize(), 0.0f, true}, {"parts of a number", parts.optimize(), 2.5f, true},
            {"ratio", ratio.optimize(), 2.0f, true}, {"sum", sum.optimize(), 1.0f, true}};
}

// ---------------------------------------------------------------- decades, averages, years and versions

std::vector<TokenClass> japaneseDecadeAndCodeClasses(const CjkShared& s) {
    auto cardinal = [&](const Fst& digitsIn) { return japaneseTokenOf(block("cardinal", field("integer", digitsIn))); };
    // 1980s, 1980's, 80's: a decade, 年代 after its number (千九百八十年代); the letters were spelled (エス) or left.
    Fst decade = cardinal(((nonZeroDigit() + digit().repeat(0, 2)) | Fst::epsilon()) + digit() + Fst::accept("0")) +
                 Fst::anyOf({"s", "'s", "’s"}).deleted() + japaneseNameToken(Fst::insert("年代"));
    // '80, ’90年代: a year of the century with an apostrophe, the apostrophe not said.
    Fst shortYear = chars::oneOf("'’").deleted() + cardinal(digit().repeat(2, 2));
    Fst wave = (chars::oneOf("〜～~-–－").deleted()) + japaneseNameToken(Fst::insert("から"));
    Fst decades = (decade | shortYear) + wave + (decade | shortYear);
    // .310: a batting average in 割, 分 and 厘 (三割一分), each digit but a zero said with its own; the point was left.
    auto place = [](const char* name) {
        Pairs pairs = {{"0", ""}};
        for (int d = 1; d <= 9; ++d) pairs.emplace_back(std::to_string(d), std::string(kJapaneseKanjiDigits[d]) + name);
        return Fst::stringMap(pairs);
    };
    Fst averages = (digit().repeat(3, 3).minus(Fst::accept("000")) * (place("割") + place("分") + place("厘"))).optimize();
    Fst average = wordStart() + Fst::remove(".") + japaneseNameToken(averages);
    // FY2024: a fiscal year by its letters and its number (エフワイ二千二十四); the digits were spelled.
    Fst fiscal = japaneseNameToken(Fst::cross("FY", "エフワイ") | Fst::cross("CY", "シーワイ")) + cardinal(digit().repeat(2, 2) | (nonZeroDigit() + digit().repeat(3, 3)));
    // Ver.2.1.3, v1.2.3: a version of three parts or more, each a number with 点 between them (バージョン二点一点三).
    Fst part = japaneseDigitIn().repeat(1, 3) * s.cardinal;
    Fst version = japaneseNameToken(Fst::anyOf({"Ver.", "ver.", "Ver", "ver", "VER", "v", "V", "バージョン"}).deleted() + Fst::insert("バージョン")) +
                  Fst::remove(" ").ques() + japaneseNameToken(part + (Fst::cross(".", "点") + part).repeat(2, 3));
    // Each below its pieces apart: the number and the letters (1.0 + 1.1) or a serial code (1.9); the mark and the
    // number (1.1 + 1.0); the letters and the number as a code (1.9); the word and the numbers and points. A range
    // of decades below the serial code of its letters and digits (1.9).
    return {{"decade", decade.optimize(), 1.5f, true}, {"year with an apostrophe", shortYear.optimize(), 1.5f, true},
            {"range of decades", decades.optimize(), 1.8f, true}, {"batting average", average.optimize(), 1.5f, true},
            {"fiscal year", fiscal.optimize(), 1.5f, true}, {"version", version.optimize(), 1.8f, true}};
}

// ---------------------------------------------------------------- speeds

// 時速160km/h: the word of the speed written before it is said once (時速時速 was said); 5〜6km/h: the word before
// the range (時速五から六キロメートル), not before its second end.
std::vector<TokenClass> japaneseSpeedClasses(const CjkShared& s, const CharKinds& kinds) {
    Fst otherLetter = letterOf(kinds).minus(asciiLetter());
    Fst amount = block("cardinal", field("integer", s.number)) |
                 block("decimal", field("integer_part", s.number) + japanesePoint() + field("fractional_part", japaneseDigitIn().plus()));
    Fst space = Fst::remove(" ").ques();
    Fst written, range;
    Fst dash = chars::oneOf("〜～~-–－").deleted() + japaneseNameToken(Fst::insert("から"));
    // 最大瞬間風速35.2m/s: the wind's speed is said after its word, without 秒速.
    // Below the word and the speed apart (1.1 + 0.89); the range below a number and a range after a wave dash
    // (1.0 + 1.85). The weights are put before the measure, so that the two classes end in the same states, which the
    // grammar holds once.
    const float writtenWeight = 1.9f, rangeWeight = 2.7f;
    written = japaneseNameToken(otherLetter.star() + Fst::anyOf({"風速", "流速"})) + Fst::epsilon().weighted(writtenWeight) +
              japaneseTokenOf(block("measure", amount + space + Fst::remove("m/s") + fixedField("units", "メートル")));
    std::vector<std::pair<std::string, Fst>> byWord;
    for (const auto& [unit, before, said] : kJapaneseUnitsAround) {
        if (before == "華氏") continue;
        Fst measure = japaneseTokenOf(block("measure", amount + space + Fst::remove(unit) + fixedField("units", said)));
        const std::string& word = before;
        auto at = std::find_if(byWord.begin(), byWord.end(), [&word](const auto& p) { return p.first == word; });
        if (at == byWord.end()) byWord.emplace_back(before, measure);
        else at->second = at->second | measure;
    }
    for (const auto& [before, measures] : byWord) {
        written = written | (japaneseNameToken(otherLetter.star() + Fst::accept(before)) + Fst::epsilon().weighted(writtenWeight) + measures);
        range = range | (japaneseNameToken(Fst::insert(before)) + japaneseTokenOf(amount) + dash + Fst::epsilon().weighted(rangeWeight) + measures);
    }
    return {{"speed after its word", written.optimize(), 0.0f, true}, {"range of speeds", range.optimize(), 0.0f, true}};
}

}  // namespace

CjkAdditions japaneseAdditions(const CjkShared& s, CharKinds& kinds) {
    // Latin words may touch kana and kanji as two tokens (5kgの, メールはa@b.jpです), and the marks below stand
    // apart from the letters around them, so that a class may end or begin at them.
    kinds.scriptSeams = true;
    kinds.extraPunctuation += "〜～（）〒℃℉№℡％㎏㎞㎝㎜㎎㎖㏄㎡㎥㈱㈲㈹㈶㈳㍻㍼㍽㍾㋿㌔㍉㍍㌘㌢㍑㌧㌦㌫㌻㍗㌍㌶㌖㌕㌃㍊㌳㌅㌣"
                              "㎃㎅㎆㎇㎈㎉㎍㎐㎑㎒㎓㎔㎕㎗㎘㎚㎛㎟㎠㎢㎣㎤㎦㎧㎨㎩㎪㎫㎬㎭㎰㎱㎲㎳㎶㎷㎸㎹㎼㎽㎾㎿"
                              "㏀㏁㏃㏅㏈㏉㏊㏋㏌㏎㏏㏐㏓㏔㏖㏜㍱㍴"
                              "㈰㈪㈫㈬㈭㈮㈯㊐㊊㊋㊌㊍㊎㊏㈷㉁㈴㈾㈿㊤㊥㊦㊧㊨㊙㊗㊟㊞㊚㊛㊡㊢㊣㊒㊑㊓㊔㊕㊖½⅓⅔¼¾⅕⅛☎〶"
                              "ⅠⅡⅢⅣⅤⅥⅦⅧⅨⅩⅪⅫⅰⅱⅲⅳⅴⅵⅶⅷⅸⅹⅺⅻ①②③④⑤⑥⑦⑧⑨⑩⑪⑫⑬⑭⑮⑯⑰⑱⑲⑳×÷±≒∞√π©®™▲△"
                              // Powers after a unit (m², km³), so that a unit ends before the word after it; the
                              // equals and plus signs of full width and the sign of near equality.
                              "²³＝＋≈→"
                              // The signs of currencies that the shared frame does not know, so that an amount may
                              // begin at them after kana or kanji (価格は₩5000).
                              "₩₹฿₽₫₱＄￡￦";
    CjkAdditions out;
    out.classes = {{"electronic", electronicAddressClass(), 1.0f},
                   {"telephone", japaneseTelephoneClass(), 0.9f},
                   {"roman numeral", japaneseRomanClass(), 1.0f},
                   {"abbreviation", japaneseWhitelistClass(), 1.0f},
                   // Measures and money below the tokens of the shared classes (0.9).
                   {"measure", japaneseMeasureClass(s), 0.89f},
                   {"money", japaneseMoneyClass(s), 0.89f},
                   japaneseNegativeMoneyClass(s),
                   japaneseSerialClass(s)};
    out.classes.push_back(japaneseFileClass(kinds));
    // /usr/local/bin, C:\Users\山田\資料.docx, ~/.bashrc: file paths, their names of Latin letters and digits
    // spelled and those in kana and kanji as written, the signs by their names; the pieces apart, lighter as one.
    out.classes.push_back({"file path", filePathClass(japaneseScriptLetter()), 1.0f});
    // A full-width address is one word of the frame (its signs are no punctuation there), so the class is
    // lighter than that word (1.1) even with a bare host's extra weight (0.3).
    out.classes.push_back({"address in full-width letters", japaneseWideAddressClass(), 0.7f});
    out.classes.push_back({"own host", japaneseLocalhostClass(), 0.9f});
    out.classes.push_back(japaneseNamedCodeClass());
    out.classes.push_back(japanesePowerClass(s));
    out.classes.push_back({"decimal with the full-width point", japaneseWidePointDecimal(s), 0.95f});
    out.classes.push_back(japaneseWideUnitBeforeWordClass(s));
    out.classes.push_back(japaneseExtensionClass());
    for (TokenClass& c : japaneseAddressClasses()) out.classes.push_back(std::move(c));
    for (TokenClass& c : japaneseRangeClasses(s, kinds)) out.classes.push_back(std::move(c));
    for (TokenClass& c : japaneseOrdinalClasses(s)) out.classes.push_back(std::move(c));
    for (TokenClass& c : japaneseDateClasses(s)) out.classes.push_back(std::move(c));
    out.classes.push_back(japaneseTwelveHourClass(s));
    out.classes.push_back({"fraction", japaneseFractionClass(s), 0.95f});
    out.classes.push_back(japaneseRateClass(s, kinds));
    out.classes.push_back(japaneseTwoValuesClass());
    out.classes.push_back(japaneseListSlashClass(s, kinds));
    out.classes.push_back(japaneseBloodPressureClass());
    for (TokenClass& c : japaneseWaveDashClasses(s, kinds)) out.classes.push_back(std::move(c));
    for (TokenClass& c : japaneseMonthDayClasses(s)) out.classes.push_back(std::move(c));
    for (TokenClass& c : japaneseScoreAndRatioClasses(s, kinds)) out.classes.push_back(std::move(c));
    out.classes.push_back(japaneseZeroMinutesClass(kinds));
    out.classes.push_back(japaneseComparisonClass(s));
    for (TokenClass& c : japaneseDecadeAndCodeClasses(s)) out.classes.push_back(std::move(c));
    for (TokenClass& c : japaneseSpeedClasses(s, kinds)) out.classes.push_back(std::move(c));
    out.readers = {japaneseElectronicReader(), japaneseTelephoneReader(), japaneseMeasureReader(s), japaneseMoneyReader(s),
                   japaneseOrdinalReader(s), japaneseMonthDayReader(), japaneseTwelveHourReader(), japaneseFractionReader(s)};
    return out;
}

}  // namespace tp::grammar
