// Japanese written text read aloud: numbers by groups of four digits (万, 億), 十, 百 and 千
// without 一, no word for inner zeros, yen after the amount, years as numbers, times with 時 and 分;
// the pieces are joined without spaces. Then one table for each class of written form: Latin letters are
// said by their katakana names and digits read one by one as telephone numbers are (ゼロ, イチ, ニー).
#include "GrammarCases.hpp"

namespace japanese_grammar_tests {

TEST(JapaneseGrammars, WrittenFormsReadAloud) {
    const grammar_cases::Cases cases = {
        {"0", "零"},
        {"1", "一"},
        {"2", "二"},
        {"10", "十"},
        {"11", "十一"},
        {"15", "十五"},
        {"20", "二十"},
        {"23", "二十三"},
        {"99", "九十九"},
        {"100", "百"},
        {"101", "百一"},
        {"110", "百十"},
        {"111", "百十一"},
        {"200", "二百"},
        {"999", "九百九十九"},
        {"1000", "千"},
        {"1001", "千一"},
        {"1100", "千百"},
        {"2000", "二千"},
        {"2024", "二千二十四"},
        {"9999", "九千九百九十九"},
        {"10000", "一万"},
        {"10001", "一万一"},
        {"12345", "一万二千三百四十五"},
        {"100000", "十万"},
        {"1000000", "百万"},
        {"10000000", "千万"},
        {"100000000", "一億"},
        {"123456789", "一億二千三百四十五万六千七百八十九"},
        {"1,234,567", "百二十三万四千五百六十七"},
        {"-5", "マイナス五"},
        {"-123", "マイナス百二十三"},
        {"3.14", "三点一四"},
        {"0.5", "零点五"},
        {"12.05", "十二点零五"},
        {"¥500", "五百円"},
        {"￥100", "百円"},
        {"¥1", "一円"},
        {"$5", "五ドル"},
        {"€20", "二十ユーロ"},
        {"£3", "三ポンド"},
        {"50%", "五十パーセント"},
        {"100%", "百パーセント"},
        {"14:30", "十四時三十分"},
        {"14:05", "十四時五分"},
        {"14:00", "十四時"},
        {"8:15", "八時十五分"},
        {"0:30", "零時三十分"},
        {"23:59", "二十三時五十九分"},
        {"2024年", "二千二十四年"},
        {"1989年", "千九百八十九年"},
        {"2024年1月5日", "二千二十四年一月五日"},
        {"2024-01-05", "二千二十四年一月五日"},
        {"2024/12/31", "二千二十四年十二月三十一日"},
        {"5月1日", "五月一日"},
        {"12月25日", "十二月二十五日"},
        {"私は23歳", "私は二十三歳"},
        {"私は23歳です。", "私は二十三歳です。"},
        {"今日は2024年1月5日です。", "今日は二千二十四年一月五日です。"},
        {"値段は¥500です。", "値段は五百円です。"},
        {"今は14:30です。", "今は十四時三十分です。"},
        {"10キロ走った", "十キロ走った"},
        {"50%増加", "五十パーセント増加"},
        {"第3位", "第三位"},
        {"100人", "百人"},
        {"1,234人", "千二百三十四人"},
        {"3個", "三個"},
        {"500円", "五百円"},
        {"1000000人", "百万人"},
        {"気温は-5度", "気温はマイナス五度"},
        {"Hello world 5", "Hello world 五"},
        {"第1章", "第一章"},
        {"東京まで2時間", "東京まで二時間"},
        {"5分", "五分"},
        {"3.5", "三点五"},
        {"0123", "零一二三"},
        {"12345678901234567890", "一二三四五六七八九零一二三四五六七八九零"},
        {"3.5%", "三点五パーセント"},
        {"¥1,000", "千円"},
        {"2.5", "二点五"},
        {"1万", "一万"},
    };
    grammar_cases::expectAll(cases, "ja");
}

TEST(JapaneseGrammars, EmailAndWebAddresses) {
    const grammar_cases::Cases cases = {
        {"abc@gmail.com", "エービーシーアットマークジーメールドットコム"},
        {"taro.yamada@yahoo.co.jp", "ティーエーアールオードットワイエーエムエーディーエーアットマークヤフードットシーオードットジェーピー"},
        {"info@example.com", "インフォアットマークイグザンプルドットコム"},
        {"user_01@docomo.ne.jp", "ユーエスイーアールアンダーバーゼロイチアットマークドコモドットエヌイードットジェーピー"},
        {"a-b@test.org", "エーハイフンビーアットマークティーイーエスティードットオーアールジー"},
        {"Support@Example.JP", "サポートアットマークイグザンプルドットジェーピー"},
        {"x+y@mail.com", "エックスプラスワイアットマークメールドットコム"},
        {"abc123@icloud.com", "エービーシーイチニーサンアットマークアイクラウドドットコム"},
        {"a.b@c.jp", "エードットビーアットマークシードットジェーピー"},
        {"tokyo@softbank.ne.jp", "トーキョーアットマークソフトバンクドットエヌイードットジェーピー"},
        {"www.google.com", "ダブリューダブリューダブリュードットグーグルドットコム"},
        {"www.yahoo.co.jp", "ダブリューダブリューダブリュードットヤフードットシーオードットジェーピー"},
        {"https://www.amazon.co.jp",
         "エイチティーティーピーエスコロンスラッシュスラッシュダブリューダブリューダブリュードットアマゾンドットシーオードットジェーピー"},
        {"http://example.com/help", "エイチティーティーピーコロンスラッシュスラッシュイグザンプルドットコムスラッシュヘルプ"},
        {"https://youtube.com/", "エイチティーティーピーエスコロンスラッシュスラッシュユーチューブドットコムスラッシュ"},
        {"http://www.abc.jp/a-b.html",
         "エイチティーティーピーコロンスラッシュスラッシュダブリューダブリューダブリュードットエービーシードットジェーピースラッシュエーハイフンビードットエイチティーエムエル"},
        {"news.yahoo.co.jp/top", "ニュースドットヤフードットシーオードットジェーピースラッシュティーオーピー"},
        {"google.com", "グーグルドットコム"},
        {"rakuten.co.jp", "ラクテンドットシーオードットジェーピー"},
        {"メールはabc@gmail.comです", "メールはエービーシーアットマークジーメールドットコムです"},
        {"詳しくはwww.example.jpへ", "詳しくはダブリューダブリューダブリュードットイグザンプルドットジェーピーへ"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// から between the ends of a range: after a wave dash (〜, ～, ~) whatever starts it, after a hyphen
// between numbers or times.
TEST(JapaneseGrammars, Ranges) {
    const grammar_cases::Cases cases = {
        {"10〜20", "十から二十"},
        {"10～20", "十から二十"},
        {"10~20", "十から二十"},
        {"10-20", "十から二十"},
        {"10〜20人", "十から二十人"},
        {"100〜200円", "百から二百円"},
        {"1月〜3月", "一月から三月"},
        {"3〜5日", "三から五日"},
        {"5〜10分", "五から十分"},
        {"1月5日〜7日", "一月五日から七日"},
        {"9:00〜17:00", "九時から十七時"},
        {"9:00-17:00", "九時から十七時"},
        {"10:30〜12:00", "十時三十分から十二時"},
        {"¥1,000〜¥2,000", "千円から二千円"},
        {"$5〜$10", "五ドルから十ドル"},
        {"2020-2021", "二千二十から二千二十一"},
        {"2020〜2021年", "二千二十から二千二十一年"},
        {"1.5〜2.5", "一点五から二点五"},
        {"10%〜20%", "十パーセントから二十パーセント"},
        {"気温は20〜25度", "気温は二十から二十五度"},
        {"営業時間は10:00〜18:00です。", "営業時間は十時から十八時です。"},
        // The end may carry the unit; an amount's currency is said at both ends.
        {"5-6kg", "五から六キログラム"},
        {"5〜6kg", "五から六キログラム"},
        {"10-20%", "十から二十パーセント"},
        {"1-2時間", "一から二時間"},
        {"¥100-200", "百円から二百円"},
        {"¥100-¥200", "百円から二百円"},
        {"￥1,000-2,000", "千円から二千円"},
        {"¥100〜200", "百円から二百円"},
        {"$5-10", "五ドルから十ドル"},
        {"¥1,000-です", "千円です"},
        // A wave dash that lengthens a word is no range.
        {"ありがとう〜", "ありがとう〜"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// The numeral characters always, and numerals of two or more of I, V and X, as numbers.
TEST(JapaneseGrammars, RomanNumerals) {
    const grammar_cases::Cases cases = {
        {"Ⅰ", "一"},
        {"Ⅱ", "二"},
        {"Ⅲ", "三"},
        {"Ⅳ", "四"},
        {"Ⅴ", "五"},
        {"Ⅻ", "十二"},
        {"ⅱ", "二"},
        {"ⅲ", "三"},
        {"II", "二"},
        {"III", "三"},
        {"IV", "四"},
        {"IX", "九"},
        {"XII", "十二"},
        {"XXI", "二十一"},
        {"XXXIX", "三十九"},
        {"第II章", "第二章"},
        {"第Ⅲ部", "第三部"},
        {"第IV期", "第四期"},
        {"Ⅱ型糖尿病", "二型糖尿病"},
        {"パートII", "パート二"},
        {"ロッキーIV", "ロッキー四"},
        // Letters that are seldom numerals alone stay letters.
        {"ビタミンC", "ビタミンC"},
        {"MIX", "MIX"},
        {"V", "V"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// Digit by digit (ゼロ, イチ, ニー, サン, ヨン, ゴー, ロク, ナナ, ハチ, キュー), the groups joined with の.
TEST(JapaneseGrammars, TelephoneNumbers) {
    const grammar_cases::Cases cases = {
        {"03-1234-5678", "ゼロサンのイチニーサンヨンのゴーロクナナハチ"},
        {"090-1234-5678", "ゼロキューゼロのイチニーサンヨンのゴーロクナナハチ"},
        {"080-9876-5432", "ゼロハチゼロのキューハチナナロクのゴーヨンサンニー"},
        {"050-1234-5678", "ゼロゴーゼロのイチニーサンヨンのゴーロクナナハチ"},
        {"0120-123-456", "ゼロイチニーゼロのイチニーサンのヨンゴーロク"},
        {"06-6123-4567", "ゼロロクのロクイチニーサンのヨンゴーロクナナ"},
        {"011-123-4567", "ゼロイチイチのイチニーサンのヨンゴーロクナナ"},
        {"0466-12-3456", "ゼロヨンロクロクのイチニーのサンヨンゴーロク"},
        {"(03) 1234-5678", "ゼロサンのイチニーサンヨンのゴーロクナナハチ"},
        {"（03）1234-5678", "ゼロサンのイチニーサンヨンのゴーロクナナハチ"},
        {"03(1234)5678", "ゼロサンのイチニーサンヨンのゴーロクナナハチ"},
        {"０３－１２３４－５６７８", "ゼロサンのイチニーサンヨンのゴーロクナナハチ"},
        {"09012345678", "ゼロキューゼロイチニーサンヨンゴーロクナナハチ"},
        {"0312345678", "ゼロサンイチニーサンヨンゴーロクナナハチ"},
        {"+81 3-1234-5678", "プラスハチイチのサンのイチニーサンヨンのゴーロクナナハチ"},
        {"+81-90-1234-5678", "プラスハチイチのキューゼロのイチニーサンヨンのゴーロクナナハチ"},
        {"+81 90 1234 5678", "プラスハチイチのキューゼロのイチニーサンヨンのゴーロクナナハチ"},
        {"+81 (0)3 1234 5678", "プラスハチイチのサンのイチニーサンヨンのゴーロクナナハチ"},
        {"+1 555 123 4567", "プラスイチのゴーゴーゴーのイチニーサンのヨンゴーロクナナ"},
        {"電話は03-1234-5678です", "電話はゼロサンのイチニーサンヨンのゴーロクナナハチです"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// Abbreviations and symbols said in full.
TEST(JapaneseGrammars, AbbreviationsAndSymbols) {
    const grammar_cases::Cases cases = {
        {"㈱山田商事", "株式会社山田商事"},
        {"㈲田中", "有限会社田中"},
        {"㍻31年", "平成三十一年"},
        {"㍼64年", "昭和六十四年"},
        {"㋿元年", "令和元年"},
        {"日本vs韓国", "日本対韓国"},
        {"日本 vs. 韓国", "日本 対 韓国"},
        {"TEL", "電話"},
        {"FAX", "ファックス"},
        {"℡", "電話"},
        {"№", "ナンバー"},
        {"Mr.田中", "ミスター田中"},
        {"Dr.スミス", "ドクタースミス"},
        {"りんご、みかんetc.", "りんご、みかんエトセトラ"},
        {"e.g.", "例えば"},
        {"ABC Inc.", "ABC インク"},
        {"OK", "オーケー"},
        {"AアンドB", "AアンドB"},
        {"A&B", "AアンドB"},
        {"5㌔", "五キロ"},
        {"10㍍", "十メートル"},
        {"3㌘", "三グラム"},
        {"Tel.03-1234-5678", "電話ゼロサンのイチニーサンヨンのゴーロクナナハチ"},
        {"ver.2", "バージョン二"},
        {"Ver.3.1", "バージョン三点一"},
        {"p.5", "ページ五"},
        {"pp.10-20", "ページ十から二十"},
    };
    grammar_cases::expectAll(cases, "ja");
}

TEST(JapaneseGrammars, Measures) {
    const grammar_cases::Cases cases = {
        {"5km", "五キロメートル"},
        {"5 km", "五キロメートル"},
        {"1,000m", "千メートル"},
        {"10cm", "十センチメートル"},
        {"5mm", "五ミリメートル"},
        {"3kg", "三キログラム"},
        {"1.5kg", "一点五キログラム"},
        {"100g", "百グラム"},
        {"2L", "二リットル"},
        {"500ml", "五百ミリリットル"},
        {"30℃", "三十度"},
        {"25°C", "二十五度"},
        {"-5℃", "マイナス五度"},
        {"90°", "九十度"},
        {"100°F", "華氏百度"},
        {"60km/h", "時速六十キロメートル"},
        {"10m/s", "秒速十メートル"},
        {"100MB", "百メガバイト"},
        {"1GB", "一ギガバイト"},
        {"2TB", "二テラバイト"},
        {"50Hz", "五十ヘルツ"},
        {"3.5GHz", "三点五ギガヘルツ"},
        {"100W", "百ワット"},
        {"2h", "二時間"},
        {"3㎏", "三キログラム"},
        {"50㎡", "五十平方メートル"},
        {"10％", "十パーセント"},
        {"5kgの荷物", "五キログラムの荷物"},
        {"気温は-5℃です", "気温はマイナス五度です"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// Capital letters by their names; one or two digits and round hundreds as a number, other digits one by
// one; hyphens not said.
TEST(JapaneseGrammars, SerialCodes) {
    const grammar_cases::Cases cases = {
        {"A4", "エー四"},
        {"B5", "ビー五"},
        {"A4サイズ", "エー四サイズ"},
        {"B52", "ビー五十二"},
        {"A300", "エー三百"},
        {"A380", "エーサンハチゼロ"},
        {"MP3", "エムピー三"},
        {"SH-01A", "エスエイチゼロイチエー"},
        {"R2D2", "アール二ディー二"},
        {"ABC-123", "エービーシーイチニーサン"},
        {"T-34", "ティー三十四"},
        {"B-29", "ビー二十九"},
        {"4K", "四ケー"},
        {"5G", "五ジー"},
        {"3D", "三ディー"},
        {"G7", "ジー七"},
        {"F1", "エフ一"},
        {"X1", "エックス一"},
        {"Q10", "キュー十"},
        {"JR5", "ジェーアール五"},
        // A word with a number after it, and a hyphen after a word, stay as they are.
        {"iPhone15", "iPhone十五"},
        {"COVID-19", "COVID-十九"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// Block numbers (1-2-3: 一の二の三), postal codes (〒 and the digits one by one) and floors (3F: 三階).
TEST(JapaneseGrammars, Addresses) {
    const grammar_cases::Cases cases = {
        {"1-2-3", "一の二の三"},
        {"4-5-6", "四の五の六"},
        {"10-11-12", "十の十一の十二"},
        {"2-3-4-501", "二の三の四の五百一"},
        {"３－４－５", "三の四の五"},
        {"1−2−3", "一の二の三"},
        {"千代田区千代田1-1-1", "千代田区千代田一の一の一"},
        {"港区六本木6-10-1", "港区六本木六の十の一"},
        {"大阪市北区梅田3-1-1", "大阪市北区梅田三の一の一"},
        {"1丁目2-3", "一丁目二の三"},
        {"3丁目4-5", "三丁目四の五"},
        {"5丁目10-3", "五丁目十の三"},
        {"1丁目2番3号", "一丁目二番三号"},
        {"〒100-0001", "郵便番号イチゼロゼロのゼロゼロゼロイチ"},
        {"〒 100-0001", "郵便番号イチゼロゼロのゼロゼロゼロイチ"},
        {"〒1000001", "郵便番号イチゼロゼロゼロゼロゼロイチ"},
        {"〒530-0001", "郵便番号ゴーサンゼロのゼロゼロゼロイチ"},
        {"〒060-0001 札幌市中央区北1条西2丁目", "郵便番号ゼロロクゼロのゼロゼロゼロイチ 札幌市中央区北一条西二丁目"},
        {"〒150-0002 東京都渋谷区渋谷2-21-1", "郵便番号イチゴーゼロのゼロゼロゼロニー 東京都渋谷区渋谷二の二十一の一"},
        {"住所は〒100-0001です", "住所は郵便番号イチゼロゼロのゼロゼロゼロイチです"},
        {"3F", "三階"},
        {"ビル3Fの店", "ビル三階の店"},
        {"10F", "十階"},
        {"B1F", "地下一階"},
        {"B2F", "地下二階"},
    };
    grammar_cases::expectAll(cases, "ja");
}

TEST(JapaneseGrammars, Money) {
    const grammar_cases::Cases cases = {
        {"$1.50", "一ドル五十セント"},
        {"$1.05", "一ドル五セント"},
        {"$10.99", "十ドル九十九セント"},
        {"$1,234.56", "千二百三十四ドル五十六セント"},
        {"$100.00", "百ドル"},
        {"€3.20", "三ユーロ二十セント"},
        {"€100", "百ユーロ"},
        {"£2.50", "二ポンド五十ペンス"},
        {"£1", "一ポンド"},
        {"¥ 500", "五百円"},
        {"$ 100", "百ドル"},
        {"¥1,000-", "千円"},
        {"¥ 1,500-", "千五百円"},
        {"¥10,000", "一万円"},
        {"US$100", "百米ドル"},
        {"₩1000", "千ウォン"},
        {"₹500", "五百ルピー"},
        {"500円", "五百円"},
        {"1万円", "一万円"},
        {"5千円", "五千円"},
        {"値段は$9.99です。", "値段は九ドル九十九セントです。"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// English ordinals as said in katakana, beyond 31st with 番目; No. with a number as ナンバー, up to ten in English.
TEST(JapaneseGrammars, Ordinals) {
    const grammar_cases::Cases cases = {
        {"1st", "ファースト"},
        {"2nd", "セカンド"},
        {"3rd", "サード"},
        {"4th", "フォース"},
        {"5th", "フィフス"},
        {"10th", "テンス"},
        {"11th", "イレブンス"},
        {"12th", "トゥエルフス"},
        {"20th", "トゥエンティース"},
        {"21st", "トゥエンティファースト"},
        {"22nd", "トゥエンティセカンド"},
        {"31st", "サーティファースト"},
        {"100th", "百番目"},
        {"1stアルバム", "ファーストアルバム"},
        {"No.1", "ナンバーワン"},
        {"No. 2", "ナンバーツー"},
        {"No.10", "ナンバーテン"},
        {"No.15", "ナンバー十五"},
        {"№3", "ナンバースリー"},
        {"業界No.1", "業界ナンバーワン"},
        {"第1位", "第一位"},
        {"第３回", "第三回"},
        {"1番目", "一番目"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// A weekday in brackets after the day by its name; dotted dates and era dates (R令和, H平成, S昭和).
TEST(JapaneseGrammars, Dates) {
    const grammar_cases::Cases cases = {
        {"5日(金)", "五日金曜日"},
        {"5日（金）", "五日金曜日"},
        {"3日(日)", "三日日曜日"},
        {"7日(祝)", "七日祝日"},
        {"2024年1月5日(金)", "二千二十四年一月五日金曜日"},
        {"5月5日（日）は休み", "五月五日日曜日は休み"},
        {"1/5(金)", "一月五日金曜日"},
        {"12/25(水)", "十二月二十五日水曜日"},
        {"2024.1.5", "二千二十四年一月五日"},
        {"2024.12.31", "二千二十四年十二月三十一日"},
        {"2025.05.01", "二千二十五年五月一日"},
        {"R6.1.5", "令和六年一月五日"},
        {"R6/4/1", "令和六年四月一日"},
        {"H31.4.30", "平成三十一年四月三十日"},
        {"S64.1.7", "昭和六十四年一月七日"},
        {"2024/1/5", "二千二十四年一月五日"},
        {"2024年4月1日", "二千二十四年四月一日"},
        {"令和6年", "令和六年"},
        {"平成元年", "平成元年"},
        {"1990年代", "千九百九十年代"},
        {"2024年度", "二千二十四年度"},
        // A month and a day without a weekday or a year is a fraction: the slash is not left between the numbers.
        {"1/5", "五分の一"},
        {"1月1日(月・祝)", "一月一日月曜日祝日"},
        {"5日(祝)", "五日祝日"},
        {"1/1(月・祝)", "一月一日月曜日祝日"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// Clock times: 時 and 分, a whole hour without 分; with AM or PM (before or after, in either case, with dots
// or without) the hour of a twelve-hour clock after 午前 or 午後.
TEST(JapaneseGrammars, Times) {
    const grammar_cases::Cases cases = {
        {"14:30", "十四時三十分"},
        {"9:00", "九時"},
        {"09:05", "九時五分"},
        {"23:59", "二十三時五十九分"},
        {"営業時間は10:00〜18:00です。", "営業時間は十時から十八時です。"},
        {"3:30 PM", "午後三時三十分"},
        {"3:30pm", "午後三時三十分"},
        {"3:30 p.m.", "午後三時三十分"},
        {"9:05 a.m.", "午前九時五分"},
        {"9am", "午前九時"},
        {"9 AM", "午前九時"},
        {"7PM", "午後七時"},
        {"12:00 PM", "午後十二時"},
        {"11:45 P.M.", "午後十一時四十五分"},
        {"AM9:00", "午前九時"},
        {"AM 10:30", "午前十時三十分"},
        {"PM3:00", "午後三時"},
        {"PM 3:30", "午後三時三十分"},
        {"開始は7:30pmです", "開始は午後七時三十分です"},
        {"午後3:30", "午後三時三十分"},
        {"9:00 AM〜5:00 PM", "午前九時から午後五時"},
        {"9am-5pm", "午前九時から午後五時"},
        // A time of a twenty-four-hour clock takes no AM or PM.
        {"13:00 PM", "十三時 PM"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// The full-width at sign, ports, queries and file transfer addresses, addresses of four numbers, and files
// of a known kind, named in Latin letters or in the script (資料.pdf: 資料ドットピーディーエフ).
TEST(JapaneseGrammars, FullWidthAtPortsQueriesNumbersAndFiles) {
    const grammar_cases::Cases cases = {
        {"abc＠example.com", "エービーシーアットマークイグザンプルドットコム"},
        {"info＠yahoo.co.jp", "インフォアットマークヤフードットシーオードットジェーピー"},
        {"お問い合わせはsupport＠rakuten.co.jpへ", "お問い合わせはサポートアットマークラクテンドットシーオードットジェーピーへ"},
        {"http://example.jp:8080/path", "エイチティーティーピーコロンスラッシュスラッシュイグザンプルドットジェーピーコロンハチゼロハチゼロスラッシュピーエーティーエイチ"},
        {"https://www.example.com/search?q=tokyo", "エイチティーティーピーエスコロンスラッシュスラッシュダブリューダブリューダブリュードットイグザンプルドットコムスラッシュエスイーエーアールシーエイチクエスチョンキューイコールトーキョー"},
        {"www.example.jp/index.html?id=5&lang=ja", "ダブリューダブリューダブリュードットイグザンプルドットジェーピースラッシュインデックスドットエイチティーエムエルクエスチョンアイディーイコールゴーアンドエルエーエヌジーイコールジェーエー"},
        {"ftp://ftp.example.jp/pub", "エフティーピーコロンスラッシュスラッシュエフティーピードットイグザンプルドットジェーピースラッシュピーユービー"},
        {"192.168.0.1", "イチキューニードットイチロクハチドットゼロドットイチ"},
        {"10.0.0.1:8080", "イチゼロドットゼロドットゼロドットイチコロンハチゼロハチゼロ"},
        {"localhost.jp:3000", "エルオーシーエーエルエイチオーエスティードットジェーピーコロンサンゼロゼロゼロ"},
        {"report.pdf", "アールイーピーオーアールティードットピーディーエフ"},
        {"data_2024.xlsx", "ディーエーティーエーアンダーバーニーゼロニーヨンドットエックスエルエスエックス"},
        {"image.png", "アイエムエージーイードットピーエヌジー"},
        {"index.html", "インデックスドットエイチティーエムエル"},
        {"README.md", "アールイーエーディーエムイードットエムディー"},
        {"photo-01.JPG", "ピーエイチオーティーオーハイフンゼロイチドットジェーピージー"},
        {"資料.pdf", "資料ドットピーディーエフ"},
        {"議事録.docx", "議事録ドットディーオーシーエックス"},
        {"見積書.xlsx", "見積書ドットエックスエルエスエックス"},
        {"ファイル名は企画書.pptxです", "ファイル名は企画書ドットピーピーティーエックスです"},
        {"写真.JPG", "写真ドットジェーピージー"},
        {"abc.def＠gmail.com", "エービーシードットディーイーエフアットマークジーメールドットコム"},
        {"https://example.com/a?b=1#top", "エイチティーティーピーエスコロンスラッシュスラッシュイグザンプルドットコムスラッシュエークエスチョンビーイコールイチシャープティーオーピー"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// Groups apart by spaces or dots, the national prefix in brackets right after the country code, the
// full-width plus, and extensions after 内線, all digit by digit.
TEST(JapaneseGrammars, TelephoneGroupsApartBySpacesOrDotsAndExtensions) {
    const grammar_cases::Cases cases = {
        {"03 1234 5678", "ゼロサンのイチニーサンヨンのゴーロクナナハチ"},
        {"090 1234 5678", "ゼロキューゼロのイチニーサンヨンのゴーロクナナハチ"},
        {"080 9876 5432", "ゼロハチゼロのキューハチナナロクのゴーヨンサンニー"},
        {"0120 123 456", "ゼロイチニーゼロのイチニーサンのヨンゴーロク"},
        {"06 6123 4567", "ゼロロクのロクイチニーサンのヨンゴーロクナナ"},
        {"03.1234.5678", "ゼロサンのイチニーサンヨンのゴーロクナナハチ"},
        {"090.1234.5678", "ゼロキューゼロのイチニーサンヨンのゴーロクナナハチ"},
        {"045.123.4567", "ゼロヨンゴーのイチニーサンのヨンゴーロクナナ"},
        {"+81(0)3-1234-5678", "プラスハチイチのサンのイチニーサンヨンのゴーロクナナハチ"},
        {"+81(0)90-1234-5678", "プラスハチイチのキューゼロのイチニーサンヨンのゴーロクナナハチ"},
        {"＋81 3 1234 5678", "プラスハチイチのサンのイチニーサンヨンのゴーロクナナハチ"},
        {"＋81-90-1234-5678", "プラスハチイチのキューゼロのイチニーサンヨンのゴーロクナナハチ"},
        {"内線123", "内線イチニーサン"},
        {"内線 4567", "内線ヨンゴーロクナナ"},
        {"03-1234-5678 内線12", "ゼロサンのイチニーサンヨンのゴーロクナナハチ 内線イチニー"},
        {"電話は03 1234 5678です", "電話はゼロサンのイチニーサンヨンのゴーロクナナハチです"},
        {"TEL 090 1234 5678", "電話 ゼロキューゼロのイチニーサンヨンのゴーロクナナハチ"},
        {"FAX 03.1234.5679", "ファックス ゼロサンのイチニーサンヨンのゴーロクナナキュー"},
        {"代表 03 5555 1234", "代表 ゼロサンのゴーゴーゴーゴーのイチニーサンヨン"},
        {"0466 12 3456", "ゼロヨンロクロクのイチニーのサンヨンゴーロク"},
        {"050 1111 2222", "ゼロゴーゼロのイチイチイチイチのニーニーニーニー"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// Codes led by up to four letters (HDMI2), with small letters (IPv6, mp3, i7), letters joined to letters
// by a hyphen before the digits (YZF-R1), and versions or sizes after the letters (USB3.0, PM2.5).
TEST(JapaneseGrammars, SerialCodesOfFourLettersSmallLettersAndVersions) {
    const grammar_cases::Cases cases = {
        {"HDMI2", "エイチディーエムアイ二"},
        {"HDMI2.1", "エイチディーエムアイ二点一"},
        {"USB3.0", "ユーエスビー三点零"},
        {"PM2.5", "ピーエム二点五"},
        {"IPv6", "アイピーブイ六"},
        {"IPv4", "アイピーブイ四"},
        {"mp3", "エムピー三"},
        {"x86", "エックス八十六"},
        {"i7", "アイ七"},
        {"a1", "エー一"},
        {"DSC-RX100M7", "ディーエスシーアールエックス百エム七"},
        {"YZF-R1", "ワイゼットエフアール一"},
        {"Core i5", "Core アイ五"},
        {"PM2.5の濃度", "ピーエム二点五の濃度"},
        {"mp4ファイル", "エムピー四ファイル"},
        {"HDMI1", "エイチディーエムアイ一"},
        {"SATA3", "エスエーティーエー三"},
        {"PCIe4", "ピーシーアイイー四"},
        {"PCIe4.0", "ピーシーアイイー四点零"},
        {"GDDR6", "ジーディーディーアール六"},
        {"x64", "エックス六十四"},
        {"v2", "ブイ二"},
        {"i9", "アイ九"},
        {"s8", "エス八"},
        {"SH-RM19", "エスエイチアールエム十九"},
        {"AB-CD12", "エービーシーディー十二"},
        {"DX2.0", "ディーエックス二点零"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// Units in full-width letters, ℓ, hectopascals and the other units of science and trade, units per units,
// miles an hour, × between measures, and the typographic minus and ▲.
TEST(JapaneseGrammars, FullWidthUnitsAndUnitsOfScienceAndTrade) {
    const grammar_cases::Cases cases = {
        {"５ｋｇ", "五キログラム"},
        {"１０ｃｍ", "十センチメートル"},
        {"３ｍ", "三メートル"},
        {"２ＧＢ", "二ギガバイト"},
        {"５ｍｍ", "五ミリメートル"},
        {"１００ｋｍ／ｈ", "時速百キロメートル"},
        {"50mℓ", "五十ミリリットル"},
        {"2ℓ", "二リットル"},
        {"1,013hPa", "千十三ヘクトパスカル"},
        {"30cm×20cm", "三十センチメートルかける二十センチメートル"},
        {"−5℃", "マイナス五度"},
        {"▲3℃", "マイナス三度"},
        {"120mmHg", "百二十ミリメートル水銀柱"},
        {"5mm²", "五平方ミリメートル"},
        {"100cm³", "百立方センチメートル"},
        {"50μg", "五十マイクログラム"},
        {"100mg/dL", "百ミリグラム毎デシリットル"},
        {"20km/L", "二十キロメートル毎リットル"},
        {"60mph", "時速六十マイル"},
        {"300dpi", "三百ディーピーアイ"},
        {"60fps", "六十フレーム毎秒"},
        {"3000rpm", "三千回転毎分"},
        {"100N", "百ニュートン"},
        {"10ft", "十フィート"},
        {"5oz", "五オンス"},
        {"50¢", "五十セント"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// Currency codes before or after the amount, the dollars of other countries, cents after a code, and
// scales of ten thousands after the amount said before the currency (¥10億: 十億円).
TEST(JapaneseGrammars, CurrencyCodesOtherDollarsAndScales) {
    const grammar_cases::Cases cases = {
        {"USD 100", "百米ドル"},
        {"100 USD", "百米ドル"},
        {"100USD", "百米ドル"},
        {"JPY 500", "五百円"},
        {"EUR 50", "五十ユーロ"},
        {"50 EUR", "五十ユーロ"},
        {"GBP 20", "二十ポンド"},
        {"CNY 100", "百人民元"},
        {"A$50", "五十豪ドル"},
        {"C$20", "二十カナダドル"},
        {"HK$100", "百香港ドル"},
        {"S$ 30", "三十シンガポールドル"},
        {"CHF 100", "百スイスフラン"},
        {"฿500", "五百バーツ"},
        {"USD 1.50", "一米ドル五十セント"},
        {"EUR 9.99", "九ユーロ九十九セント"},
        {"¥10億", "十億円"},
        {"¥1.5万", "一点五万円"},
        {"$5万", "五万ドル"},
        {"¥3兆", "三兆円"},
        {"€2.5億", "二点五億ユーロ"},
        {"売上高は¥1,200億", "売上高は千二百億円"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// English ordinals in capitals, # and ナンバー with a number, and numbers in circles.
TEST(JapaneseGrammars, OrdinalsInCapitalsHashAndCircledNumbers) {
    const grammar_cases::Cases cases = {
        {"1ST", "ファースト"},
        {"2ND", "セカンド"},
        {"3RD", "サード"},
        {"4TH", "フォース"},
        {"10TH", "テンス"},
        {"21ST", "トゥエンティファースト"},
        {"1STシングル", "ファーストシングル"},
        {"#1", "ナンバーワン"},
        {"#3", "ナンバースリー"},
        {"＃2", "ナンバーツー"},
        {"#15", "ナンバー十五"},
        {"ナンバー1", "ナンバーワン"},
        {"ナンバー2", "ナンバーツー"},
        {"ナンバー１", "ナンバーワン"},
        {"①", "一"},
        {"②", "二"},
        {"⑩", "十"},
        {"⑳", "二十"},
        {"①②③", "一二三"},
        {"第①回", "第一回"},
        {"手順①", "手順一"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// Numbers grouped by threes up to the trillions, full-width digits and commas, and the signs Japanese
// text writes before numbers: the typographic and full-width minus, ▲ and △, plus and plus-minus.
TEST(JapaneseGrammars, CardinalsOfTrillionsFullWidthAndSigns) {
    const grammar_cases::Cases cases = {
        {"1,000,000,000,000", "一兆"},
        {"9,999,999,999,999", "九兆九千九百九十九億九千九百九十九万九千九百九十九"},
        {"1,234,567,890,123", "一兆二千三百四十五億六千七百八十九万百二十三"},
        {"12,000,000,000,000", "十二兆"},
        {"１，０００", "千"},
        {"１，２３４，５６７", "百二十三万四千五百六十七"},
        {"１,０００", "千"},
        {"−5", "マイナス五"},
        {"−1,000", "マイナス千"},
        {"－5", "マイナス五"},
        {"▲5", "マイナス五"},
        {"▲1,200", "マイナス千二百"},
        {"△300", "マイナス三百"},
        {"+5", "プラス五"},
        {"＋10", "プラス十"},
        {"±5", "プラスマイナス五"},
        {"±0.5", "プラスマイナス零点五"},
        {"+1.5", "プラス一点五"},
        {"前年比▲5", "前年比マイナス五"},
        {"気温は+3", "気温はプラス三"},
        {"−0.5", "マイナス零点五"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// More abbreviations and signs said in full.
TEST(JapaneseGrammars, AbbreviationsAndSignsOfTheWordList) {
    const grammar_cases::Cases cases = {
        {"Co., Ltd.", "カンパニーリミテッド"},
        {"ABC Co., Ltd.", "ABC カンパニーリミテッド"},
        {"Corp.", "コーポレーション"},
        {"Jr.", "ジュニア"},
        {"Prof.", "プロフェッサー"},
        {"cf.", "参照"},
        {"approx.", "約"},
        {"ca.", "約"},
        {"max.", "最大"},
        {"Vol.5", "ボリューム五"},
        {"vol.3", "ボリューム三"},
        {"Fig.3", "図三"},
        {"Dept.", "デパートメント"},
        {"e-mail", "イーメール"},
        {"E-mailアドレス", "イーメールアドレス"},
        {"w/", "ウィズ"},
        {"w/o", "ウィズアウト"},
        {"㍿", "株式会社"},
        {"©2024", "コピーライト二千二十四"},
        {"®", "登録商標"},
        {"™", "トレードマーク"},
        {"3×4", "三かける四"},
        {"8÷2", "八わる二"},
        {"≒", "ニアリーイコール"},
        {"∞", "無限大"},
        {"π", "パイ"},
        {"√2", "ルート二"},
        {"Ver2.1", "バージョン二点一"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// Units of one character of the square compatibility block (㎓, ㏈, ㍱), areas and volumes with the power
// written as a digit (m2) or after full-width letters (ｍ²), radiation, and a percent sign after a space.
TEST(JapaneseGrammars, MeasuresOfSquareUnitCharactersAndPowers) {
    const grammar_cases::Cases cases = {
        {"100m2", "百平方メートル"},
        {"50cm2", "五十平方センチメートル"},
        {"10km2", "十平方キロメートル"},
        {"5m3", "五立方メートル"},
        {"15ｍ²", "十五平方メートル"},
        {"20 %", "二十パーセント"},
        {"2㎗", "二デシリットル"},
        {"5㎘", "五キロリットル"},
        {"3㎠", "三平方センチメートル"},
        {"2㎤", "二立方センチメートル"},
        {"10㎢", "十平方キロメートル"},
        {"2㏊", "二ヘクタール"},
        {"50㎐", "五十ヘルツ"},
        {"100㎒", "百メガヘルツ"},
        {"2.4㎓", "二点四ギガヘルツ"},
        {"1.5㎾", "一点五キロワット"},
        {"100㎃", "百ミリアンペア"},
        {"8㎇", "八ギガバイト"},
        {"200㎉", "二百キロカロリー"},
        {"50㎍", "五十マイクログラム"},
        {"10㎚", "十ナノメートル"},
        {"100㎳", "百ミリ秒"},
        {"60㏈", "六十デシベル"},
        {"1013㍱", "千十三ヘクトパスカル"},
        {"100㎪", "百キロパスカル"},
        {"5㎧", "秒速五メートル"},
        {"9.8㎨", "九点八メートル毎秒毎秒"},
        {"0.1μSv/h", "零点一マイクロシーベルト毎時"},
        {"20mSv", "二十ミリシーベルト"},
        {"100Bq", "百ベクレル"},
        {"5㌖", "五キロメートル"},
        {"3㌕", "三キログラム"},
        {"敷地は200m2です", "敷地は二百平方メートルです"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// Amounts with one digit after the point (一点五ドル), cents alone ($0.99: 九十九セント), and the English
// scales and their letters after an amount counted again in ten thousands ($1.5 million: 百五十万ドル).
TEST(JapaneseGrammars, MoneyWithDecimalsCentsAloneAndEnglishScales) {
    const grammar_cases::Cases cases = {
        {"$1.5", "一点五ドル"},
        {"$2.5", "二点五ドル"},
        {"€1.5", "一点五ユーロ"},
        {"$0.99", "九十九セント"},
        {"$0.05", "五セント"},
        {"€0.50", "五十セント"},
        {"£0.75", "七十五ペンス"},
        {"$1.5 million", "百五十万ドル"},
        {"$2 billion", "二十億ドル"},
        {"$500 million", "五億ドル"},
        {"$1.5M", "百五十万ドル"},
        {"$10K", "一万ドル"},
        {"$3.5B", "三十五億ドル"},
        {"$1.25 billion", "十二億五千万ドル"},
        {"€2 million", "二百万ユーロ"},
        {"USD 2.5 million", "二百五十万米ドル"},
        {"US$1 billion", "十億米ドル"},
        {"$100 thousand", "十万ドル"},
        {"$250k", "二十五万ドル"},
        {"£3 million", "三百万ポンド"},
        {"売上は$1.5 billionでした", "売上は十五億ドルでした"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// Numbers of North America with the country's 1, the first group in brackets after a country code, long last
// groups and five groups, whole numbers after +81 and +1, extensions after ext., and the telephone sign.
TEST(JapaneseGrammars, TelephoneNumbersOfOtherCountriesAndExtensions) {
    const grammar_cases::Cases cases = {
        {"1-800-123-4567", "イチのハチゼロゼロのイチニーサンのヨンゴーロクナナ"},
        {"1-888-555-0123", "イチのハチハチハチのゴーゴーゴーのゼロイチニーサン"},
        {"米国は1-800-555-0199へ", "米国はイチのハチゼロゼロのゴーゴーゴーのゼロイチキューキューへ"},
        {"+1 (212) 555-1234", "プラスイチのニーイチニーのゴーゴーゴーのイチニーサンヨン"},
        {"+1(212)555-1234", "プラスイチのニーイチニーのゴーゴーゴーのイチニーサンヨン"},
        {"+1 (800) 123-4567", "プラスイチのハチゼロゼロのイチニーサンのヨンゴーロクナナ"},
        {"+1 (416) 555-0100", "プラスイチのヨンイチロクのゴーゴーゴーのゼロイチゼロゼロ"},
        {"+49 30 12345678", "プラスヨンキューのサンゼロのイチニーサンヨンゴーロクナナハチ"},
        {"+49 89 123456", "プラスヨンキューのハチキューのイチニーサンヨンゴーロク"},
        {"+33 1 23 45 67 89", "プラスサンサンのイチのニーサンのヨンゴーのロクナナのハチキュー"},
        {"+81312345678", "プラスハチイチのサンイチニーサンヨンゴーロクナナハチ"},
        {"+819012345678", "プラスハチイチのキューゼロイチニーサンヨンゴーロクナナハチ"},
        {"+12125551234", "プラスイチのニーイチニーゴーゴーゴーイチニーサンヨン"},
        {"03-1234-5678 ext.123", "ゼロサンのイチニーサンヨンのゴーロクナナハチ 内線イチニーサン"},
        {"ext. 45", "内線ヨンゴー"},
        {"EXT 200", "内線ニーゼロゼロ"},
        {"内線：123", "内線イチニーサン"},
        {"☎03-1234-5678", "電話ゼロサンのイチニーサンヨンのゴーロクナナハチ"},
        {"☎ 0120-123-456", "電話 ゼロイチニーゼロのイチニーサンのヨンゴーロク"},
        {"+44 (20) 7946 0958", "プラスヨンヨンのニーゼロのナナキューヨンロクのゼロキューゴーハチ"},
        {"+86 (10) 1234 5678", "プラスハチロクのイチゼロのイチニーサンヨンのゴーロクナナハチ"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// Addresses in full-width letters, digits and signs read as the same address in Latin letters, and the
// host of one's own machine with a port or after a protocol (spelled as other hosts are).
TEST(JapaneseGrammars, AddressesInFullWidthLettersAndTheOwnHost) {
    const grammar_cases::Cases cases = {
        {"ｉｎｆｏ＠ｅｘａｍｐｌｅ．ｃｏｍ", "インフォアットマークイグザンプルドットコム"},
        {"ａｂｃ＠ｇｍａｉｌ．ｃｏｍ", "エービーシーアットマークジーメールドットコム"},
        {"ｗｗｗ．ｙａｈｏｏ．ｃｏ．ｊｐ", "ダブリューダブリューダブリュードットヤフードットシーオードットジェーピー"},
        {"ＡＢＣ＠ＤＯＣＯＭＯ．ＮＥ．ＪＰ", "エービーシーアットマークドコモドットエヌイードットジェーピー"},
        {"ｔａｒｏ．ｙａｍａｄａ＠ｅｘａｍｐｌｅ．ｃｏ．ｊｐ",
         "ティーエーアールオードットワイエーエムエーディーエーアットマークイグザンプルドットシーオードットジェーピー"},
        {"ｕｓｅｒ１２３＠ｙａｈｏｏ．ｃｏ．ｊｐ", "ユーエスイーアールイチニーサンアットマークヤフードットシーオードットジェーピー"},
        {"ｈｔｔｐｓ：／／ｗｗｗ．ｇｏｏｇｌｅ．ｃｏｍ",
         "エイチティーティーピーエスコロンスラッシュスラッシュダブリューダブリューダブリュードットグーグルドットコム"},
        {"ａ－ｂ＠ｔｅｓｔ．ｏｒｇ", "エーハイフンビーアットマークティーイーエスティードットオーアールジー"},
        {"ｉｎｆｏ@ｅｘａｍｐｌｅ.ｃｏｍ", "インフォアットマークイグザンプルドットコム"},
        {"ｓｕｐｐｏｒｔ＿０１＠ｒａｋｕｔｅｎ．ｃｏ．ｊｐ", "サポートアンダーバーゼロイチアットマークラクテンドットシーオードットジェーピー"},
        {"ｗｗｗ．ｎｈｋ．ｏｒ．ｊｐ", "ダブリューダブリューダブリュードットエヌエイチケードットオーアールドットジェーピー"},
        {"ｇｏｏｇｌｅ．ｃｏｍ", "グーグルドットコム"},
        {"ｒｅｐｏｒｔ．ｐｄｆ", "アールイーピーオーアールティードットピーディーエフ"},
        {"ＩＮＦＯ＠ＥＸＡＭＰＬＥ．ＣＯＭ", "インフォアットマークイグザンプルドットコム"},
        {"http://localhost:8080", "エイチティーティーピーコロンスラッシュスラッシュエルオーシーエーエルエイチオーエスティーコロンハチゼロハチゼロ"},
        {"http://localhost", "エイチティーティーピーコロンスラッシュスラッシュエルオーシーエーエルエイチオーエスティー"},
        {"https://localhost/admin",
         "エイチティーティーピーエスコロンスラッシュスラッシュエルオーシーエーエルエイチオーエスティースラッシュエーディーエムアイエヌ"},
        {"localhost:3000", "エルオーシーエーエルエイチオーエスティーコロンサンゼロゼロゼロ"},
        {"http://localhost:3000/api",
         "エイチティーティーピーコロンスラッシュスラッシュエルオーシーエーエルエイチオーエスティーコロンサンゼロゼロゼロスラッシュエーピーアイ"},
        {"サーバーはlocalhost:8080です", "サーバーはエルオーシーエーエルエイチオーエスティーコロンハチゼロハチゼロです"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// Codes after the words that name them (品番, 会員番号, ISBN) digit by digit with their hyphens not said,
// numbers of three digits or more after No. or # one by one unless round, and digits after a hyphen after
// digits in a code.
TEST(JapaneseGrammars, SerialCodesAfterTheirNamesAndNumbersAfterNo) {
    const grammar_cases::Cases cases = {
        {"品番12345-678", "品番イチニーサンヨンゴーロクナナハチ"},
        {"会員番号：0012345", "会員番号：ゼロゼロイチニーサンヨンゴー"},
        {"型番 123-456", "型番イチニーサンヨンゴーロク"},
        {"注文番号 2024-0001", "注文番号ニーゼロニーヨンゼロゼロゼロイチ"},
        {"受付番号：123456", "受付番号：イチニーサンヨンゴーロク"},
        {"追跡番号：1234-5678-9012", "追跡番号：イチニーサンヨンゴーロクナナハチキューゼロイチニー"},
        {"製品番号12-345", "製品番号イチニーサンヨンゴー"},
        {"ISBN978-4-06-123456-7", "アイエスビーエヌキューナナハチヨンゼロロクイチニーサンヨンゴーロクナナ"},
        {"ISBN 4-06-123456-X", "アイエスビーエヌヨンゼロロクイチニーサンヨンゴーロクエックス"},
        {"ISBN:978-4-08-123456-1", "アイエスビーエヌキューナナハチヨンゼロハチイチニーサンヨンゴーロクイチ"},
        {"No.12345", "ナンバーイチニーサンヨンゴー"},
        {"No.00123", "ナンバーゼロゼロイチニーサン"},
        {"No.007", "ナンバーゼロゼロナナ"},
        {"No.123", "ナンバーイチニーサン"},
        {"#1234", "ナンバーイチニーサンヨン"},
        {"No. 2024", "ナンバーニーゼロニーヨン"},
        {"№456", "ナンバーヨンゴーロク"},
        {"整理券No.0815", "整理券ナンバーゼロハチイチゴー"},
        {"RX-78-2", "アールエックス七十八二"},
        {"顧客番号12345", "顧客番号イチニーサンヨンゴー"},
        {"暗証番号1234", "暗証番号イチニーサンヨン"},
        {"RX-78-2のプラモデル", "アールエックス七十八二のプラモデル"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// English ordinals whose ending or number is written in full-width letters or digits, ranges whose end is
// led by 第, and ranges of English ordinals.
TEST(JapaneseGrammars, OrdinalsInFullWidthFormsAndRanges) {
    const grammar_cases::Cases cases = {
        {"１ｓｔ", "ファースト"},
        {"２ｎｄ", "セカンド"},
        {"３ｒｄ", "サード"},
        {"４ｔｈ", "フォース"},
        {"１ＳＴ", "ファースト"},
        {"２１ｓｔ", "トゥエンティファースト"},
        {"１st", "ファースト"},
        {"２nd", "セカンド"},
        {"３rd", "サード"},
        {"１０th", "テンス"},
        {"３１st", "サーティファースト"},
        {"５０ｔｈ", "五十番目"},
        {"第1回〜第3回", "第一回から第三回"},
        {"第1位〜第3位", "第一位から第三位"},
        {"第１章～第３章", "第一章から第三章"},
        {"第1〜第5", "第一から第五"},
        {"1st〜3rd", "ファーストからサード"},
        {"1st-2nd", "ファーストからセカンド"},
        {"2nd-4th", "セカンドからフォース"},
        {"第2回~第4回", "第二回から第四回"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// Powers (2²: 二の二乗, 10^3, 10⁻³), decimals with the full-width point (０．５), and fractions of one
// character.
TEST(JapaneseGrammars, CardinalsWithPowersFullWidthPointsAndFractionCharacters) {
    const grammar_cases::Cases cases = {
        {"2²", "二の二乗"},
        {"3³", "三の三乗"},
        {"10^3", "十の三乗"},
        {"2^10", "二の十乗"},
        {"10^-6", "十のマイナス六乗"},
        {"10⁻³", "十のマイナス三乗"},
        {"10⁶", "十の六乗"},
        {"面積は10^6です", "面積は十の六乗です"},
        {"０．５", "零点五"},
        {"１２．３４", "十二点三四"},
        {"３．１４", "三点一四"},
        {"約１．５倍", "約一点五倍"},
        {"１００．５", "百点五"},
        {"½", "二分の一"},
        {"¼", "四分の一"},
        {"¾", "四分の三"},
        {"⅓", "三分の一"},
        {"⅔", "三分の二"},
        {"⅛", "八分の一"},
        {"½カップ", "二分の一カップ"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// Weekdays in brackets or circles as calendars write them, the other enclosed characters, and words of
// Latin letters often written in Japanese text.
TEST(JapaneseGrammars, WordListOfEnclosedCharactersAndLatinWords) {
    const grammar_cases::Cases cases = {
        {"㈪", "月曜日"},
        {"㈫", "火曜日"},
        {"㈬", "水曜日"},
        {"㈭", "木曜日"},
        {"㈮", "金曜日"},
        {"㈯", "土曜日"},
        {"㈰", "日曜日"},
        {"㊊", "月曜日"},
        {"㊐", "日曜日"},
        {"5日㈮", "五日金曜日"},
        {"㈷", "祝日"},
        {"㈴", "合名会社"},
        {"㈾", "合資会社"},
        {"㊤", "上"},
        {"㊥", "中"},
        {"㊦", "下"},
        {"㊙", "秘"},
        {"㊞", "印"},
        {"S/N", "シリアルナンバー"},
        {"Wi-Fi", "ワイファイ"},
        {"無料Wi-Fi", "無料ワイファイ"},
        {"Type-C", "タイプシー"},
        {"USB-C", "ユーエスビーシー"},
        {"Q&A", "キューアンドエー"},
        {"P.S.", "ピーエス"},
        {"☎", "電話"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// Codes of currencies in small letters before the amount are the currency's word (they were left); a code glued to
// a number is that number's unit, and a number after it and a space its own (100USD 2個: not a hundred and two).
TEST(JapaneseGrammars, CurrencyCodesBeforeAnAmount) {
    const grammar_cases::Cases cases = {
        {"usd 100を両替", "百米ドルを両替"},
        {"usd100を両替した", "百米ドルを両替した"},
        {"eur 50の手数料", "五十ユーロの手数料"},
        {"jpy 500", "五百円"},
        {"手数料はgbp 20", "手数料は二十ポンド"},
        {"cny 1,000の商品", "千人民元の商品"},
        {"usd 1.50", "一米ドル五十セント"},
        {"100USD 2個", "百米ドル 二個"},
        {"手数料は5USD 1回ごと", "手数料は五米ドル 一回ごと"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// The signs of the won, the rupee, the baht, the rouble, the dong and the peso, and the full-width dollar, pound and
// won, right after kana or kanji: the amount and the currency's word; the sign was left before the number.
TEST(JapaneseGrammars, CurrencySignsAfterKanaOrKanji) {
    const grammar_cases::Cases cases = {
        {"価格は₩5000です", "価格は五千ウォンです"},
        {"約₹500で買えた", "約五百ルピーで買えた"},
        {"タイで฿1,200を払った", "タイで千二百バーツを払った"},
        {"ロシアでは₽1000だった", "ロシアでは千ルーブルだった"},
        {"ベトナムで₫50000のフォー", "ベトナムで五万ドンのフォー"},
        {"マニラで₱200のランチ", "マニラで二百ペソのランチ"},
        {"価格は₩5,000〜₩8,000です", "価格は五千ウォンから八千ウォンです"},
        {"運賃は₹1,250.50", "運賃は千二百五十点五零ルピー"},
        {"価格は＄50", "価格は五十ドル"},
        {"￡20の本", "二十ポンドの本"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// File paths of Windows and of POSIX systems: Latin names spelled, names in kana and kanji as written, the signs by
// their names (コロン, バックスラッシュ, スラッシュ, チルダ); they were left as written or read as numbers.
TEST(JapaneseGrammars, FilePaths) {
    const grammar_cases::Cases cases = {
        {"C:\\Users\\taro\\Documents\\report.docx を開く",
         "シーコロンバックスラッシュユーエスイーアールエスバックスラッシュティーエーアールオーバックスラッシュディーオーシーユーエムイーエヌティーエスバックスラッシュ"
         "アールイーピーオーアールティードットディーオーシーエックス を開く"},
        {"C:\\Users\\山田\\Desktop\\資料.docxを開いてください",
         "シーコロンバックスラッシュユーエスイーアールエスバックスラッシュ山田バックスラッシュディーイーエスケーティーオーピーバックスラッシュ資料ドットディーオーシーエックスを開いてください"},
        {"D:\\写真\\2024\\IMG_0001.JPGを保存",
         "ディーコロンバックスラッシュ写真バックスラッシュニーゼロニーヨンバックスラッシュアイエムジーアンダーバーゼロゼロゼロイチドットジェーピージーを保存"},
        {"/usr/local/bin/python3 を実行",
         "スラッシュユーエスアールスラッシュエルオーシーエーエルスラッシュビーアイエヌスラッシュピーワイティーエイチオーエヌサン を実行"},
        {"設定は/etc/hostsにあります", "設定はスラッシュイーティーシースラッシュエイチオーエスティーエスにあります"},
        {"~/.bashrcを編集する", "チルダスラッシュドットビーエーエスエイチアールシーを編集する"},
        {"./configure を実行", "ドットスラッシュシーオーエヌエフアイジーユーアールイー を実行"},
        {"~/資料/に保存", "チルダスラッシュ資料スラッシュに保存"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// Measures and money after a decimal with the full-width point, and units in full-width letters before kana or
// kanji: the unit or the currency by its word (the sign, ℃ or ｋｇ was left).
TEST(JapaneseGrammars, UnitsAndCurrenciesAfterTheFullWidthPoint) {
    const grammar_cases::Cases cases = {
        {"気温は２５．５℃でした", "気温は二十五点五度でした"},
        {"体温３６．８℃", "体温三十六点八度"},
        {"湿度は５５．５％", "湿度は五十五点五パーセント"},
        {"重さは３．５ｋｇです", "重さは三点五キログラムです"},
        {"１０ｃｍの差", "十センチメートルの差"},
        {"２．５〜３．５℃", "二点五から三点五度"},
        {"￥１２．５の差", "十二点五円の差"},
        {"$１２．５０", "十二ドル五十セント"},
        {"＄１２．５０", "十二ドル五十セント"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// Two months and days with a slash joined by a dash, of two months, with a weekday at one end or after a date with
// its year, are two dates; the second was read as a fraction (十分の四), or both were, or the dash was left.
TEST(JapaneseGrammars, RangesOfMonthsAndDaysWithASlash) {
    const grammar_cases::Cases cases = {
        {"期間は3/20〜4/10です", "期間は三月二十日から四月十日です"},
        {"12/28〜1/3は休業します", "十二月二十八日から一月三日は休業します"},
        {"3/20(水)〜4/10は工事", "三月二十日水曜日から四月十日は工事"},
        {"3/20〜4/10(水)まで", "三月二十日から四月十日水曜日まで"},
        {"2024/3/20〜4/10の予定", "二千二十四年三月二十日から四月十日の予定"},
        {"3/25-4/5の期間", "三月二十五日から四月五日の期間"},
        {"5/3-5/5", "五月三日から五月五日"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// The minutes of a round hour written 00 (零分, as timetables are read), the leagues J1 to J3 in English, the moment
// of a force, a code after its word and a particle, and the signs of comparison between a letter or a number and a
// number; they were 零零分, ジェー一, a unit with its m left, a number, and the sign left.
TEST(JapaneseGrammars, RoundHoursLeaguesMomentsCodesAfterParticlesAndComparisons) {
    const grammar_cases::Cases cases = {
        {"東京駅を6時00分に出発します。", "東京駅を六時零分に出発します。"},
        {"J1リーグ第12節", "ジェイワンリーグ第十二節"},
        {"最大トルクは250N・mです。", "最大トルクは二百五十ニュートンメートルです。"},
        {"注文番号は20240315-0042です。", "注文番号はニーゼロニーヨンゼロサンイチゴーゼロゼロヨンニーです。"},
        {"会員番号が0012345の方", "会員番号がゼロゼロイチニーサンヨンゴーの方"},
        {"有意差はなかった(p<0.05)。", "有意差はなかった(p小なり零点零五)。"},
        {"x≧3のとき", "x大なりイコール三のとき"},
    };
    grammar_cases::expectAll(cases, "ja");
}

}  // namespace japanese_grammar_tests

// An amount below zero: a hyphen, a minus sign, the full-width minus or the ▲ and △ of accounts before the
// currency's sign or code, or between the sign and the digits; マイナス before the amount.
TEST(JapaneseGrammars, AmountsBelowZero) {
    const grammar_cases::Cases cases = {
        {"-¥500", "マイナス五百円"},
        {"-￥500", "マイナス五百円"},
        {"¥-500", "マイナス五百円"},
        {"￥-500", "マイナス五百円"},
        {"\u2212¥500", "マイナス五百円"},
        {"\uff0d￥500", "マイナス五百円"},
        {"▲¥500", "マイナス五百円"},
        {"△￥1,000", "マイナス千円"},
        {"-¥1,234", "マイナス千二百三十四円"},
        {"-¥10億", "マイナス十億円"},
        {"-$20", "マイナス二十ドル"},
        {"$-20", "マイナス二十ドル"},
        {"-$20.50", "マイナス二十ドル五十セント"},
        {"-€15", "マイナス十五ユーロ"},
        {"-£3", "マイナス三ポンド"},
        {"-USD 40", "マイナス四十米ドル"},
        {"USD -40", "マイナス四十米ドル"},
        {"-HK$100", "マイナス百香港ドル"},
        {"損益は-¥500です", "損益はマイナス五百円です"},
        {"差額：-￥2,000", "差額：マイナス二千円"},
        {"-₩5000", "マイナス五千ウォン"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// Two numbers with a slash between them are a fraction, the whole first with と and a minus first; with a year
// after them a month and a day (a day that cannot be a month first), and a year of this or the last century
// with its month a year and a month. The slash was kept between the numbers.
TEST(JapaneseGrammars, SlashesBetweenNumbers) {
    const grammar_cases::Cases cases = {
        {"3/4", "四分の三"},
        {"３／４", "四分の三"},
        {"10/3", "三分の十"},
        {"1/100", "百分の一"},
        {"3/4カップ", "四分の三カップ"},
        {"1/2の確率", "二分の一の確率"},
        {"約2/3", "約三分の二"},
        {"1/3以上", "三分の一以上"},
        {"2 1/2カップ", "二と二分の一カップ"},
        {"-1/2", "マイナス二分の一"},
        // The last group of a telephone number before a fraction stays the number's.
        {"+33 1 23 45 67 89 1/2", "プラスサンサンのイチのニーサンのヨンゴーのロクナナのハチキュー 二分の一"},
        {"1/2〜3/4", "二分の一から四分の三"},
        {"1/2-3/4", "二分の一から四分の三"},
        {"3/4/2024", "二千二十四年三月四日"},
        {"12/25/2024", "二千二十四年十二月二十五日"},
        {"25/12/2024", "二千二十四年十二月二十五日"},
        {"3/4/24", "二十四年三月四日"},
        {"31/12/24", "二十四年十二月三十一日"},
        {"2024/3", "二千二十四年三月"},
        {"3/2024", "二千二十四年三月"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// A currency said without cents before an amount with two digits after the point: the amount is a decimal
// and the currency said after it, as for other decimals; the sign or code was kept or the cents left apart.
TEST(JapaneseGrammars, CurrencySignsBeforeDecimals) {
    const grammar_cases::Cases cases = {
        {"¥15.75", "十五点七五円"},
        {"￥15.75", "十五点七五円"},
        {"¥0.75", "零点七五円"},
        {"¥2,980.50", "二千九百八十点五零円"},
        {"価格は¥15.75です", "価格は十五点七五円です"},
        {"₩1000.50", "千点五零ウォン"},
        {"₹15.75", "十五点七五ルピー"},
        {"฿99.50", "九十九点五零バーツ"},
        {"₽15.75", "十五点七五ルーブル"},
        {"NT$15.75", "十五点七五台湾ドル"},
        {"JPY 15.75", "十五点七五円"},
        {"CNY 15.75", "十五点七五人民元"},
        {"CHF 15.75", "十五点七五スイスフラン"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// A range of measures or percentages with the unit at both ends, and of numbers each with its counter: から
// between them. The letters and digits were read as a code letter by letter, or the hyphen kept or read as a
// minus before the second end.
TEST(JapaneseGrammars, RangesOfMeasuresAndCountedNumbers) {
    const grammar_cases::Cases cases = {
        {"2kg-5kg", "二キログラムから五キログラム"},
        {"2kg–5kg", "二キログラムから五キログラム"},
        {"1.5kg-2.5kg", "一点五キログラムから二点五キログラム"},
        {"２ｋｇ－５ｋｇ", "二キログラムから五キログラム"},
        {"2km-5km", "二キロメートルから五キロメートル"},
        {"10cm-20cm", "十センチメートルから二十センチメートル"},
        {"5ml-10ml", "五ミリリットルから十ミリリットル"},
        {"1GB-2GB", "一ギガバイトから二ギガバイト"},
        {"5kg-10kg程度", "五キログラムから十キログラム程度"},
        {"10℃-20℃", "十度から二十度"},
        {"10%-20%", "十パーセントから二十パーセント"},
        {"５０％－６０％", "五十パーセントから六十パーセント"},
        {"10時-12時", "十時から十二時"},
        {"10時-12時まで", "十時から十二時まで"},
        {"3月-5月", "三月から五月"},
        {"3日-5日", "三日から五日"},
        {"3時間-5時間", "三時間から五時間"},
        {"100円-200円", "百円から二百円"},
        {"100ドル-200ドル", "百ドルから二百ドル"},
        {"2019年-2021年", "二千十九年から二千二十一年"},
        {"第1回-第3回", "第一回から第三回"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// A fraction before a Latin unit is the fraction of that unit (四分の三キログラム); the unit was left in Latin
// letters, and with a space the slash was kept (三/四キログラム).
TEST(JapaneseGrammars, FractionsBeforeUnits) {
    const grammar_cases::Cases cases = {
        {"3/4kg", "四分の三キログラム"},
        {"バター3/4kgは多すぎる。", "バター四分の三キログラムは多すぎる。"},
        {"1/2L", "二分の一リットル"},
        {"2/3mの布", "三分の二メートルの布"},
        {"3/4 kg", "四分の三キログラム"},
        {"2 1/2kg", "二と二分の一キログラム"},
        {"-1/2kg", "マイナス二分の一キログラム"},
        {"1/2lb", "二分の一ポンド"},
        {"3/4cup", "四分の三カップ"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// A wave dash between words before kanji or katakana, after an amount at the end (from it on) and before an
// amount at the start of a word (up to it, まで said once) is read; it was left as a mark, or read から before the
// amount it reaches up to. A wave dash after a counter or a year stays a range's, and ends may have their signs.
TEST(JapaneseGrammars, WaveDashesBetweenWordsAfterAndBeforeAmounts) {
    const grammar_cases::Cases cases = {
        {"午前9時〜午後5時", "午前九時から午後五時"},
        {"月〜金", "月から金"},
        {"数百〜数千円", "数百から数千円"},
        {"1泊15,000円〜。", "一泊一万五千円から。"},
        {"10人〜", "十人から"},
        {"10:00〜", "十時から"},
        {"〜5,000円", "五千円まで"},
        {"料金は〜5,000円です", "料金は五千円までです"},
        {"〜18:00", "十八時まで"},
        {"〜2024年3月まで。", "二千二十四年三月まで。"},
        {"〜3/31まで受付中。", "三月三十一日まで受付中。"},
        {"セール期間は〜1/15(日)まで。", "セール期間は一月十五日日曜日まで。"},
        {"1990年代〜2000年代", "千九百九十年代から二千年代"},
        {"−10℃〜−5℃", "マイナス十度からマイナス五度"},
        {"12/28(土)〜1/3(金)", "十二月二十八日土曜日から一月三日金曜日"},
        {"よろしく〜", "よろしく〜"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// A rate, an amount with its counter, unit or currency and a slash before the unit it is counted by: the unit with
// 当たり first, as the rate is said (一か月当たり五千円); the slash was left between them. Two values of one
// electrical unit are said apart (五十、六十ヘルツ); they were read as a fraction.
TEST(JapaneseGrammars, RatesWithASlash) {
    const grammar_cases::Cases cases = {
        {"月額5,000円/月のプラン", "月額一か月当たり五千円のプラン"},
        {"500円/kgで販売", "一キログラム当たり五百円で販売"},
        {"2回/日の服用", "一日当たり二回の服用"},
        {"10kg/袋", "一袋当たり十キログラム"},
        {"20mg/kg", "一キログラム当たり二十ミリグラム"},
        {"$10/月", "一か月当たり十ドル"},
        {"150万円/坪", "一坪当たり百五十万円"},
        {"100g/298円の豚肉", "百グラム当たり二百九十八円の豚肉"},
        {"駐車場：30分/200円", "駐車場：三十分当たり二百円"},
        {"周波数は50/60Hz", "周波数は五十、六十ヘルツ"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// Codes of currencies in small letters stuck to the amount or after a space, and the yen by its English name,
// are the currency's word; the letters were left.
TEST(JapaneseGrammars, CurrencyCodesInSmallLetters) {
    const grammar_cases::Cases cases = {
        {"500usdを両替した", "五百米ドルを両替した"},
        {"手数料は20eur", "手数料は二十ユーロ"},
        {"1,000jpyで購入", "千円で購入"},
        {"100 usd", "百米ドル"},
        {"1.5usd", "一点五米ドル"},
        {"300cnyの商品", "三百人民元の商品"},
        {"500php", "五百フィリピンペソ"},
        {"1000yen", "千円"},
        {"10usd〜20usd", "十米ドルから二十米ドル"},
        {"1usd=150円", "一米ドルイコール百五十円"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// Decades written in English (1980s, 80's) and years with an apostrophe, alone and in ranges: 年代 after the
// number; the letters were spelled or left.
TEST(JapaneseGrammars, DecadesAndTheirRanges) {
    const grammar_cases::Cases cases = {
        {"1980s", "千九百八十年代"},
        {"80's", "八十年代"},
        {"1980's", "千九百八十年代"},
        {"1980s〜1990sの映画", "千九百八十年代から千九百九十年代の映画"},
        {"1990s-2000s", "千九百九十年代から二千年代"},
        {"'80〜'90年代", "八十から九十年代"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// A month and a day with a slash that no one writes as a fraction (a day above twelve, the month's own number),
// and two days of one month, are dates; they were read as fractions (二十五分の十二).
TEST(JapaneseGrammars, MonthsAndDaysWithASlash) {
    const grammar_cases::Cases cases = {
        {"12/25はクリスマス", "十二月二十五日はクリスマス"},
        {"2/14", "二月十四日"},
        {"7/7は七夕", "七月七日は七夕"},
        {"1/1", "一月一日"},
        {"5/3〜5/5", "五月三日から五月五日"},
        {"10/1〜10/31の期間限定", "十月一日から十月三十一日の期間限定"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// Scores, parts of a number, ratios and signs: two numbers with a hyphen, the first not the smaller, are a score
// before で or と (三対二) and else a number's parts (一の一), never a range; a colon that cannot be a clock's is
// a ratio (三対二); a sum with its relation, and the plus, equals and near-equals signs, are said; △ is a minus;
// a blood pressure's two values are joined by の, not a fraction.
TEST(JapaneseGrammars, ScoresRatiosAndSigns) {
    const grammar_cases::Cases cases = {
        {"試合は3-2で日本が勝利した。", "試合は三対二で日本が勝利した。"},
        {"4-0と大勝", "四対零と大勝"},
        {"千代田1-1", "千代田一の一"},
        {"比率は3:2です", "比率は三対二です"},
        {"縦横比16:9", "縦横比十六対九"},
        {"1:1000", "一対千"},
        {"2+3=5", "二プラス三イコール五"},
        {"10-3=7", "十マイナス三イコール七"},
        {"1ドル=151円", "一ドルイコール百五十一円"},
        {"株価は+5.2%上昇", "株価はプラス五点二パーセント上昇"},
        {"+3℃の上昇", "プラス三度の上昇"},
        {"π≈3.14", "パイニアリーイコール三点一四"},
        {"△3.5%", "マイナス三点五パーセント"},
        {"血圧は120/80mmHg。", "血圧は百二十の八十ミリメートル水銀柱。"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// Speeds, averages, times, codes and amounts: the word of a speed said once, and before a range; a batting
// average in 割, 分 and 厘; seconds; a fiscal year and a version of three parts; trillions of dollars, euros
// with a comma before the cents, a scale before a unit, powers after units before a word, inches, and units of
// concentration.
TEST(JapaneseGrammars, SpeedsAveragesTimesCodesAndAmounts) {
    const grammar_cases::Cases cases = {
        {"時速160km/hの速球", "時速百六十キロメートルの速球"},
        {"5〜6km/h", "時速五から六キロメートル"},
        {"最大瞬間風速35.2m/s", "最大瞬間風速三十五点二メートル"},
        {"打率は.310", "打率は三割一分"},
        {"23:59:59", "二十三時五十九分五十九秒"},
        {"FY2024の決算", "エフワイ二千二十四の決算"},
        {"Ver.2.1.3", "バージョン二点一点三"},
        {"時価総額は$3T", "時価総額は三兆ドル"},
        {"€2,50のコーヒー", "二ユーロ五十セントのコーヒー"},
        {"約37.8万km²である", "約三十七点八万平方キロメートルである"},
        {"1,000m²の土地", "千平方メートルの土地"},
        {"6ft 2in", "六フィート 二インチ"},
        {"35μg/m³", "三十五マイクログラム毎立方メートル"},
        {"最大転送速度 5GB/s", "最大転送速度 五ギガバイト毎秒"},
    };
    grammar_cases::expectAll(cases, "ja");
}

// A slash between items of a list, before a word of kanji or katakana or with spaces around it, is a pause; an
// arrow between two places is から; a weekday with 休 after it is a holiday. They were left as marks.
TEST(JapaneseGrammars, ListSlashesArrowsAndHolidays) {
    const grammar_cases::Cases cases = {
        {"大人¥2,000/子供¥1,000", "大人二千円、子供千円"},
        {"チェックイン15:00 / チェックアウト10:00", "チェックイン十五時、チェックアウト十時"},
        {"新宿→渋谷 約7分", "新宿から渋谷 約七分"},
        {"5月6日(月・休)", "五月六日月曜日休日"},
        {"参加費1,500円/人", "参加費一人当たり千五百円"},
        {"最大4K/60Hz出力", "最大四ケー、六十ヘルツ出力"},
    };
    grammar_cases::expectAll(cases, "ja");
}
