// Chinese written text read aloud: numbers by groups of four digits (万, 亿), 零 for inner
// zeros, 十 for ten to nineteen at the start, 两 for a lone two before a thousand, a ten thousand or a
// measure word, 元 after the amount, 百分之 before a percentage, years digit by digit (二〇二四年) and
// times with 点 and 分; the pieces are joined without spaces.
#include "GrammarCases.hpp"

namespace chinese_grammar_tests {

TEST(ChineseGrammars, WrittenFormsReadAloud) {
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
        {"100", "一百"},
        {"101", "一百零一"},
        {"110", "一百一十"},
        {"111", "一百一十一"},
        {"999", "九百九十九"},
        {"1000", "一千"},
        {"1001", "一千零一"},
        {"1010", "一千零一十"},
        {"1100", "一千一百"},
        {"2024", "两千零二十四"},  // 两 for two thousand
        {"9999", "九千九百九十九"},
        {"10000", "一万"},
        {"10001", "一万零一"},
        {"10010", "一万零一十"},
        {"12345", "一万两千三百四十五"},
        {"100000", "十万"},
        {"100500", "十万零五百"},
        {"1000000", "一百万"},
        {"10000000", "一千万"},
        {"100000000", "一亿"},
        {"100000005", "一亿零五"},
        {"123456789", "一亿两千三百四十五万六千七百八十九"},
        {"1,234,567", "一百二十三万四千五百六十七"},
        {"-5", "负五"},
        {"-123", "负一百二十三"},
        {"3.14", "三点一四"},
        {"0.5", "零点五"},
        {"12.05", "十二点零五"},
        {"-2.5", "负二点五"},
        {"¥500", "五百元"},
        {"￥100", "一百元"},
        {"¥1", "一元"},
        {"$5", "五美元"},
        {"€20", "二十欧元"},
        {"£3", "三英镑"},
        {"50%", "百分之五十"},
        {"100%", "百分之一百"},
        {"3.5%", "百分之三点五"},
        {"14:30", "十四点三十分"},
        {"14:05", "十四点零五分"},
        {"14:00", "十四点"},
        {"8:15", "八点十五分"},
        {"0:30", "零点三十分"},
        {"23:59", "二十三点五十九分"},
        {"2024年", "二〇二四年"},
        {"1949年", "一九四九年"},
        {"2024年1月5日", "二〇二四年一月五日"},
        {"2024-01-05", "二〇二四年一月五日"},
        {"2024/12/31", "二〇二四年十二月三十一日"},
        {"1999-10-01", "一九九九年十月一日"},
        {"5月1日", "五月一日"},
        {"12月25日", "十二月二十五日"},
        {"我有23个苹果", "我有二十三个苹果"},
        {"我有23个苹果。", "我有二十三个苹果。"},
        {"今天是2024年1月5日。", "今天是二〇二四年一月五日。"},
        {"价格是¥500。", "价格是五百元。"},
        {"现在是14:30。", "现在是十四点三十分。"},
        {"他跑了10公里", "他跑了十公里"},
        {"增长了50%", "增长了百分之五十"},
        {"第3名", "第三名"},
        {"有100人", "有一百人"},
        {"共1,234人", "共一千二百三十四人"},
        {"温度是-5度", "温度是负五度"},
        {"Hello world 5", "Hello world 五"},
        {"第1章", "第一章"},
        {"3个", "三个"},
        {"他今年25岁", "他今年二十五岁"},
        {"1000000人", "一百万人"},
        {"0123", "零一二三"},
        {"12345678901234567890", "一二三四五六七八九零一二三四五六七八九零"},
        {"¥1,000", "一千元"},
        {"2.5", "二点五"},
        // A hyphen after Latin letters is no minus sign.
        {"GPT-4", "GPT-四"},
        {"COVID-19", "COVID-十九"},
        {"温度为-5度", "温度为负五度"},
        {"80后", "八零后"},
        {"00后", "零零后"},
    };
    grammar_cases::expectAll(cases, "zh");
}

using grammar_cases::Cases;

TEST(ChineseGrammars, Arithmetic) {
    const Cases cases = {
        {"1+1=2", "一加一等于二"},
        {"1 + 1 = 2", "一加一等于二"},
        {"5-3=2", "五减三等于二"},
        {"100-1=99", "一百减一等于九十九"},
        {"3×4=12", "三乘四等于十二"},
        {"3*4=12", "三乘四等于十二"},
        {"10÷2=5", "十除以二等于五"},
        {"6/3=2", "六除以三等于二"},
        {"7−2=5", "七减二等于五"},
        {"2>1", "二大于一"},
        {"3<5", "三小于五"},
        {"x=-5", "x等于负五"},
        {"-5+3=-2", "负五加三等于负二"},
        {"x≥0", "x大于等于零"},
        {"a≠b", "a不等于b"},
        {"2^10", "二的十次方"},
        {"5²", "五的平方"},
        {"x²+y²=z²", "x的平方加y的平方等于z的平方"},
        {"1.5+2.5=4", "一点五加二点五等于四"},
        {"10+20+30=60", "十加二十加三十等于六十"},
        {"3×4", "三乘四"},
        {"2*3", "二乘三"},
        {"2*3*4", "二乘三乘四"},
        {"±5", "正负五"},
        {"比分是3:2。", "比分是三比二。"},  // a ratio: the minutes of a time have two digits
        {"16:9", "十六比九"},
        {"1:2.5", "一比二点五"},
        {"π≈3.14", "π约等于三点一四"},
        {"√4=2", "根号四等于二"},
        {"1/2+1/3=5/6", "二分之一加三分之一等于六分之五"},
        {"2 1/2+1=3 1/2", "二又二分之一加一等于三又二分之一"},
        {"温度≈25℃", "温度约等于二十五摄氏度"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// Units by their Chinese names after the number; the part of a hundred or a thousand before it.
TEST(ChineseGrammars, Measures) {
    const Cases cases = {
        {"5kg", "五千克"},
        {"2kg", "两千克"},
        {"10km", "十千米"},
        {"15cm", "十五厘米"},
        {"2mm", "两毫米"},
        {"1.5L", "一点五升"},
        {"500ml", "五百毫升"},
        {"25°C", "二十五摄氏度"},
        {"30℃", "三十摄氏度"},
        {"-5℃", "负五摄氏度"},
        {"60km/h", "六十千米每小时"},
        {"100m²", "一百平方米"},
        {"100W", "一百瓦"},
        {"5000mAh", "五千毫安时"},
        {"220V", "二百二十伏"},
        {"3GHz", "三吉赫兹"},
        {"60dB", "六十分贝"},
        {"30min", "三十分钟"},
        {"10s", "十秒"},
        {"2h", "两小时"},
        {"3.5%", "百分之三点五"},
        {"3‰", "千分之三"},
        {"重5kg的箱子", "重五千克的箱子"},  // the unit ends before the character after it
        {"温度25℃左右", "温度二十五摄氏度左右"},
        {"25°C以上", "二十五摄氏度以上"},
        {"100m²的房子", "一百平方米的房子"},
        {"3-5kg", "三到五千克"},
        {"10-20%", "百分之十到百分之二十"},
        {"-3%", "负百分之三"},
        {"120㎡", "一百二十平方米"},
        {"5㎏", "五千克"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// The denominator's part of the whole: 四分之三; a whole number before it with 又.
TEST(ChineseGrammars, Fractions) {
    const Cases cases = {
        {"1/2", "二分之一"},
        {"3/4", "四分之三"},
        {"1/3", "三分之一"},
        {"2/3", "三分之二"},
        {"5/8", "八分之五"},
        {"9/10", "十分之九"},
        {"3/5", "五分之三"},
        {"1/100", "一百分之一"},
        {"2 1/2", "二又二分之一"},
        {"-1/2", "负二分之一"},
        {"½", "二分之一"},
        {"¼", "四分之一"},
        {"¾", "四分之三"},
        {"2¾", "二又四分之三"},
        {"⅓", "三分之一"},
        {"⅝", "八分之五"},
        {"7/12", "十二分之七"},
        {"11/20", "二十分之十一"},
        {"1/1000", "一千分之一"},
        {"约1/3的人", "约三分之一的人"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// Hours with 点 (两点 for two), minutes with 分, seconds with 秒; a.m. and p.m. before the time.
TEST(ChineseGrammars, Times) {
    const Cases cases = {
        {"2:00", "两点"},
        {"2:05", "两点零五分"},
        {"12:00", "十二点"},
        {"0:05", "零点零五分"},
        {"00:00", "零点"},
        {"7:45", "七点四十五分"},
        {"8:30:15", "八点三十分十五秒"},
        {"8:00:15", "八点零分十五秒"},
        {"14:30:00", "十四点三十分"},
        {"23:59", "二十三点五十九分"},
        {"3:30pm", "下午三点三十分"},
        {"9:00am", "上午九点"},
        {"9:00 AM", "上午九点"},
        {"11:15 p.m.", "下午十一点十五分"},
        {"下午3:30", "下午三点三十分"},
        {"2点30分", "两点三十分"},
        {"会议在10:30开始", "会议在十点三十分开始"},
        {"6:08", "六点零八分"},
        {"20:00", "二十点"},
        {"21:10", "二十一点十分"},
        {"24:00", "二十四点"},
        {"12:30分", "十二点三十分"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// Years digit by digit (〇 for zero), months and days as numbers.
TEST(ChineseGrammars, Dates) {
    const Cases cases = {
        {"2024/1/5", "二〇二四年一月五日"},
        {"2024.01.05", "二〇二四年一月五日"},
        {"2024.1.5", "二〇二四年一月五日"},
        {"2024-01", "二〇二四年一月"},
        {"2024/12", "二〇二四年十二月"},
        {"2000年1月1日", "二〇〇〇年一月一日"},
        {"2008-08-08", "二〇〇八年八月八日"},
        {"2010年", "二〇一〇年"},
        {"1月1日", "一月一日"},
        {"2月2日", "二月二日"},   // a month's number is no count: 二月, not 两月
        {"10月1日", "十月一日"},
        {"2024年1月", "二〇二四年一月"},
        {"2024年5月20日", "二〇二四年五月二十日"},
        {"1949年10月1日", "一九四九年十月一日"},
        {"2023-11-30", "二〇二三年十一月三十日"},
        {"1990/06/15", "一九九〇年六月十五日"},
        {"生于1985年", "生于一九八五年"},
        {"截止到2025.12.31", "截止到二〇二五年十二月三十一日"},
        {"2月29日", "二月二十九日"},
        {"2020年2月", "二〇二〇年二月"},
        {"2019年至2021年", "二〇一九年至二〇二一年"},  // 年 begins the word 年至
        {"2024年第1季度", "二〇二四年第一季度"},        // and the ordinal prefix 年第
        {"2019-2020年", "二〇一九到二〇二〇年"},
        {"2019年-2020年", "二〇一九年到二〇二〇年"},
        {"3月1日-3月5日", "三月一日到三月五日"},
        {"3月1日-5日", "三月一日到五日"},
        {"1990s", "一九九〇年代"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// The currency after the amount, cents as decimals without trailing zeros, 万 and 亿 before the currency.
TEST(ChineseGrammars, Money) {
    const Cases cases = {
        {"¥12.50", "十二点五元"},
        {"¥100", "一百元"},
        {"¥2", "两元"},
        {"¥1.00", "一元"},
        {"¥0.5", "零点五元"},
        {"¥0.05", "零点零五元"},
        {"$5.50", "五点五美元"},
        {"$2.50", "二点五美元"},
        {"¥5万", "五万元"},
        {"$1.5亿", "一点五亿美元"},
        {"100美元", "一百美元"},
        {"100 USD", "一百美元"},
        {"300 RMB", "三百元"},
        {"50EUR", "五十欧元"},
        {"€20", "二十欧元"},
        {"£3.99", "三点九九英镑"},
        {"¥1,000", "一千元"},
        {"HK$100", "一百港元"},
        {"US$20", "二十美元"},
        {"₩1000", "一千韩元"},
        {"价格是¥2。", "价格是两元。"},
        {"¥ 100", "一百元"},
        {"CNY 100", "一百元"},
        // A price per unit: the slash said 每.
        {"100元/月", "一百元每月"},
        {"5元/斤", "五元每斤"},
        {"3.5元/kg", "三点五元每千克"},
        {"和/或", "和/或"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// 两 for a lone two before a measure word; 二 in ordinals, grades, months and inside numbers.
TEST(ChineseGrammars, TwoBeforeMeasureWordsRangesAndTelephoneNumbers) {
    const Cases cases = {
        {"2个苹果", "两个苹果"},
        {"我有2个苹果。", "我有两个苹果。"},
        {"2年", "两年"},
        {"2天", "两天"},
        {"2万", "两万"},
        {"2亿", "两亿"},
        {"20000", "两万"},
        {"2000", "两千"},
        {"200", "二百"},
        {"第2名", "第二名"},
        {"是第2个", "是第二个"},
        {"2年级", "二年级"},
        {"零下2度", "零下两度"},
        {"12个", "十二个"},
        {"3室2厅", "三室两厅"},
        {"2.5个", "二点五个"},
        {"5-10个", "五到十个"},
        {"5~10个", "五到十个"},
        {"1~2天", "一到两天"},
        {"2-3个", "两到三个"},
        {"2个-3个", "两个到三个"},
        {"9点-10点", "九点到十点"},  // the dash after a word is no minus sign here
        {"10:00-12:00", "十点到十二点"},
        {"8:00~17:00", "八点到十七点"},
        {"50%-60%", "百分之五十到百分之六十"},
        {"2-3年级", "二到三年级"},
        {"2-3天后到货", "两到三天后到货"},  // the measure word beginning a longer word
        {"1-2年", "一到两年"},
        {"1-2-3", "一-二-三"},  // three numbers are no range
        {"13812345678", "一三八一二三四五六七八"},
        {"138-1234-5678", "一三八一二三四五六七八"},
        {"010-12345678", "零一零一二三四五六七八"},
        {"400-800-8888", "四零零八零零八八八八"},
        {"+86 138 1234 5678", "加八六一三八一二三四五六七八"},
        {"+86-10-12345678", "加八六一零一二三四五六七八"},
        // After these words a number is a code.
        {"邮编100080", "邮编一零零零八零"},
        {"QQ号123456789", "QQ号一二三四五六七八九"},
        {"卡号：6222021234", "卡号：六二二二零二一二三四"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// Dates written with their characters and zeros before the month or day, years of two digits digit by
// digit, month-first dates of English text, ranges of whole dates, and a date running on into a word.
TEST(ChineseGrammars, DatesWithZerosShortYearsAndRanges) {
    const grammar_cases::Cases cases = {
        {"2024年01月05日", "二〇二四年一月五日"},
        {"2024年01月", "二〇二四年一月"},
        {"01月05日", "一月五日"},
        {"2023年12月01日", "二〇二三年十二月一日"},
        {"24年1月5日", "二四年一月五日"},
        {"98年7月1日", "九八年七月一日"},
        {"05日", "五日"},
        {"2024年1月05号", "二〇二四年一月五号"},
        {"1/5/2024", "二〇二四年一月五日"},
        {"12/25/2023", "二〇二三年十二月二十五日"},
        {"2024/01/05-2024/01/10", "二〇二四年一月五日到二〇二四年一月十日"},
        {"2024-01-05~2024-01-31", "二〇二四年一月五日到二〇二四年一月三十一日"},
        {"2024.1.5-2024.2.5", "二〇二四年一月五日到二〇二四年二月五日"},
        {"1月1日-1月3日放假", "一月一日到一月三日放假"},
        {"2023年12月30日-2024年1月2日", "二〇二三年十二月三十日到二〇二四年一月二日"},
        {"24年12月", "二四年十二月"},
        {"2024年02月29日", "二〇二四年二月二十九日"},
        {"09月10日", "九月十日"},
        {"2024年01月05日起", "二〇二四年一月五日起"},
        {"05月01日放假", "五月一日放假"},
        {"2024/01/05-2024/01/10期间", "二〇二四年一月五日到二〇二四年一月十日期间"},
        {"3/8/2024", "二〇二四年三月八日"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// An hour with a.m. or p.m. and no minutes, the part of the day written first, twelve as noon or midnight,
// and ranges whose second end has its own part of the day.
TEST(ChineseGrammars, TimesWithAmAndPmAloneOrFirstAndRanges) {
    const grammar_cases::Cases cases = {
        {"3pm", "下午三点"},
        {"9am", "上午九点"},
        {"10 a.m.", "上午十点"},
        {"7 PM", "下午七点"},
        {"11 p.m.", "下午十一点"},
        {"12 PM", "中午十二点"},
        {"12:30 PM", "中午十二点三十分"},
        {"12 AM", "午夜十二点"},
        {"12:15 a.m.", "午夜十二点十五分"},
        {"PM 3:30", "下午三点三十分"},
        {"AM9:00", "上午九点"},
        {"AM 10:15", "上午十点十五分"},
        {"上午9点-下午5点", "上午九点到下午五点"},
        {"上午9:00-下午5:00", "上午九点到下午五点"},
        {"9am-5pm", "上午九点到下午五点"},
        {"10点-晚上8点", "十点到晚上八点"},
        {"营业时间9am-9pm", "营业时间上午九点到下午九点"},
        {"会议在3pm开始", "会议在下午三点开始"},
        {"6 a.m.起床", "上午六点起床"},
        {"9 AM-12 PM", "上午九点到中午十二点"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// English scale words said in the Chinese units (1.5 million: 一百五十万), currencies of more countries by sign
// or code, cents, and the zeros after the point of an amount before its currency's word.
TEST(ChineseGrammars, EnglishScalesOtherCurrenciesAndTrailingZeros) {
    const grammar_cases::Cases cases = {
        {"$1.5 million", "一百五十万美元"},
        {"$2 billion", "二十亿美元"},
        {"€3.2 billion", "三十二亿欧元"},
        {"$500 million", "五亿美元"},
        {"$250 million", "二点五亿美元"},
        {"$50M", "五千万美元"},
        {"$2B", "二十亿美元"},
        {"$1T", "一万亿美元"},
        {"US$1.5 billion", "十五亿美元"},
        {"$12.25 million", "一千二百二十五万美元"},
        {"100.00元", "一百元"},
        {"12.50美元", "十二点五美元"},
        {"9.90元", "九点九元"},
        {"A$100", "一百澳元"},
        {"C$50", "五十加元"},
        {"S$20", "二十新加坡元"},
        {"AUD 100", "一百澳元"},
        {"100 CAD", "一百加元"},
        {"CHF 50", "五十瑞士法郎"},
        {"฿500", "五百泰铢"},
        {"₽1000", "一千卢布"},
        {"50¢", "五十美分"},
        {"INR 500", "五百卢比"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// English ordinals and No. with 第, every number of a list after 第 an ordinal, and floors (3F: 三楼).
TEST(ChineseGrammars, LatinOrdinalsNumberSignsListsAndFloors) {
    const grammar_cases::Cases cases = {
        {"1st", "第一"},
        {"2nd", "第二"},
        {"3rd", "第三"},
        {"4th", "第四"},
        {"11th", "第十一"},
        {"21st", "第二十一"},
        {"22nd", "第二十二"},
        {"100th", "第一百"},
        {"1ST", "第一"},
        {"2ND", "第二"},
        {"No.1", "第一"},
        {"NO.1", "第一"},
        {"No. 2", "第二"},
        {"№3", "第三"},
        {"全球No.1", "全球第一"},
        {"第1、2名", "第一、二名"},
        {"1F", "一楼"},
        {"3F", "三楼"},
        {"12F", "十二楼"},
        {"2F餐厅", "二楼餐厅"},
        {"31st", "第三十一"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// The signs of the won, the rupee, the baht, the dong, the peso and the lira, and the full-width dollar, right after
// a character: the amount and the currency's word; the sign was left before the number.
TEST(ChineseGrammars, CurrencySignsAfterACharacter) {
    const grammar_cases::Cases cases = {
        {"价格是₩5000", "价格是五千韩元"},
        {"约₹500", "约五百卢比"},
        {"花了฿300", "花了三百泰铢"},
        {"在越南花了₫50000", "在越南花了五万越南盾"},
        {"马尼拉的午餐₱200", "马尼拉的午餐二百比索"},
        {"土耳其里拉₺100", "土耳其里拉一百里拉"},
        {"价格为＄100", "价格为一百美元"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// Hours, minutes and seconds after the words of a race or before them are a length of time (两小时零五分三十秒); they
// were read as a clock's (两点零五分).
TEST(ChineseGrammars, TimesOfRaces) {
    const grammar_cases::Cases cases = {
        {"他以2:05:30的成绩夺冠", "他以两小时零五分三十秒的成绩夺冠"},
        {"马拉松成绩2:08:15", "马拉松成绩两小时零八分十五秒"},
        {"用时1:23:45", "用时一小时二十三分四十五秒"},
        {"他跑出了2:03:59", "他跑出了两小时零三分五十九秒"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// Scores of three digits (basketball) after a word of the score or after 以 before a word of the match: 比 between them;
// they were read as a range (到).
TEST(ChineseGrammars, ScoresOfThreeDigits) {
    const grammar_cases::Cases cases = {
        {"湖人以112-108战胜勇士", "湖人以一百一十二比一百零八战胜勇士"},
        {"比分为105-98", "比分为一百零五比九十八"},
        {"最终以98-102惜败", "最终以九十八比一百零二惜败"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// Roman numerals, the characters Ⅰ to Ⅻ and the capitals I, V and X, are numbers; they were left.
TEST(ChineseGrammars, RomanNumerals) {
    const grammar_cases::Cases cases = {
        {"第IV章", "第四章"},
        {"第Ⅲ卷", "第三卷"},
        {"Ⅱ型糖尿病", "二型糖尿病"},
        {"第XX届", "第二十届"},
        {"IV期肺癌", "四期肺癌"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// The numbers of emergency and public services are said digit by digit as they are dialled; they were read as numbers.
TEST(ChineseGrammars, EmergencyAndServiceNumbers) {
    const grammar_cases::Cases cases = {
        {"拨打110报警", "拨打一一零报警"},
        {"请拨打120急救", "请拨打一二零急救"},
        {"110报警", "一一零报警"},
        {"遇到火灾打119", "遇到火灾打一一九"},
        {"拨打110、119或120", "拨打一一零、一一九或一二零"},
        {"12345热线", "一二三四五热线"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// File paths of Windows and of POSIX systems: the Latin letters as written, the names in characters as written, the
// signs by their names (冒号, 反斜杠, 斜杠, 波浪号); they were left as written.
TEST(ChineseGrammars, FilePaths) {
    const grammar_cases::Cases cases = {
        {"C:\\Program Files\\app.exe", "c冒号反斜杠program files反斜杠app点exe"},
        {"D:\\工作\\报告.docx", "d冒号反斜杠工作反斜杠报告点docx"},
        {"文件在/usr/local/bin目录下", "文件在斜杠usr斜杠local斜杠bin目录下"},
        {"编辑~/.bashrc文件", "编辑波浪号斜杠点bashrc文件"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// Telephone numbers in full-width digits, or grouped by spaces, digit by digit; the full-width point in amounts (点).
// They were read as numbers, or the point was left.
TEST(ChineseGrammars, TelephoneNumbersInFullWidthOrSpacedAndTheFullWidthPoint) {
    const grammar_cases::Cases cases = {
        {"电话：０１０－１２３４５６７８", "电话：零一零一二三四五六七八"},
        {"电话010 6552 9988", "电话零一零六五五二九九八八"},
        {"手机138 1234 5678", "手机一三八一二三四五六七八"},
        {"热线400 820 8820", "热线四零零八二零八八二零"},
        {"价格是１２．５元", "价格是十二点五元"},
        {"增长了１２．５％", "增长了百分之十二点五"},
        {"长度为１２．５cm", "长度为十二点五厘米"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// Versions of three parts (点 between numbers), a floor by its letter and number (L二层, not two storeys), units of
// the weather, of rivers and of radiation, and a blood pressure's two values with 比 (not a fraction).
TEST(ChineseGrammars, VersionsFloorsWeatherUnitsAndBloodPressures) {
    const grammar_cases::Cases cases = {
        {"版本1.2.3", "版本一点二点三"},
        {"升级到v2.10.1", "升级到v二点十点一"},
        {"iOS 17.2.1发布", "iOS 十七点二点一发布"},
        {"在L2层", "在L二层"},
        {"B2层停车场", "B二层停车场"},
        {"气压1013hPa", "气压一千零一十三百帕"},
        {"流量3000m³/s", "流量三千立方米每秒"},
        {"辐射剂量0.12μSv/h", "辐射剂量零点一二微希沃特每小时"},
        {"血压120/80mmHg", "血压一百二十比八十毫米汞柱"},
        {"血压130/85", "血压一百三十比八十五"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// A room by its number digit by digit, 两 before 勺, 匙 and 分, the amount of substance and its concentration, and a
// range from zero to a measure; they were a number, 二, mol left, and the dash left.
TEST(ChineseGrammars, RoomsSpoonsPointsMolesAndRangesFromZero) {
    const grammar_cases::Cases cases = {
        {"A座1203室", "A座一二零三室"},
        {"住在806房间", "住在八零六房间"},
        {"加入白糖2勺、盐少许。", "加入白糖两勺、盐少许。"},
        {"每题2分。", "每题两分。"},
        {"溶液浓度为0.1mol/L。", "溶液浓度为零点一摩尔每升。"},
        {"0-100km/h加速仅需3.8秒。", "零到一百千米每小时加速仅需三点八秒。"},
        {"气温0-5℃", "气温零到五摄氏度"},
    };
    grammar_cases::expectAll(cases, "zh");
}

}  // namespace chinese_grammar_tests

// An amount below zero: a hyphen, the minus sign or the full-width minus before the currency's sign or code,
// or between the sign and the digits; 负 before the amount.
TEST(ChineseGrammars, AmountsBelowZero) {
    const grammar_cases::Cases cases = {
        {"-¥500", "负五百元"},
        {"-￥500", "负五百元"},
        {"¥-500", "负五百元"},
        {"￥-500", "负五百元"},
        {"\u2212¥500", "负五百元"},
        {"\uff0d¥500", "负五百元"},
        {"-¥12.50", "负十二点五元"},
        {"-¥1,234", "负一千二百三十四元"},
        {"-¥5万", "负五万元"},
        {"-$20", "负二十美元"},
        {"$-20", "负二十美元"},
        {"-$1.5 million", "负一百五十万美元"},
        {"-€15", "负十五欧元"},
        {"-£3", "负三英镑"},
        {"-HK$100", "负一百港元"},
        {"-₩5000", "负五千韩元"},
        {"-USD 40", "负四十美元"},
        {"USD -40", "负四十美元"},
        {"CNY -100", "负一百元"},
        {"余额-¥500", "余额负五百元"},
        {"净利润为-¥2,000。", "净利润为负两千元。"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// A number below zero written with the minus sign or the full-width minus, as with a hyphen: 负, not the
// subtraction's 减, in numbers, decimals, measures, temperatures, percentages and fractions (between two
// numbers the sign still subtracts: 7−2=5 among the arithmetic).
TEST(ChineseGrammars, MinusSignsBeforeNumbers) {
    const grammar_cases::Cases cases = {
        {"\u22125", "负五"},
        {"\uff0d5", "负五"},
        {"\u22123.5", "负三点五"},
        {"\uff0d0.25", "负零点二五"},
        {"\u2212100", "负一百"},
        {"\u221212,000", "负一万两千"},
        {"温度\u22125℃", "温度负五摄氏度"},
        {"温度\uff0d5℃", "温度负五摄氏度"},
        {"\u221210°C", "负十摄氏度"},
        {"\u22123%", "负百分之三"},
        {"\uff0d3%", "负百分之三"},
        {"\u22120.5%", "负百分之零点五"},
        {"\u22121/2", "负二分之一"},
        {"\uff0d3/4", "负四分之三"},
        {"\u22125kg", "负五千克"},
        {"增长率为\u22122.1%", "增长率为负百分之二点一"},
        {"气温降至\u221215℃。", "气温降至负十五摄氏度。"},
        {"海拔\u2212400米", "海拔负四百米"},
        {"\u22127", "负七"},
        {"\uff0d12", "负十二"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// Ranges of months and of days with their words at both ends (the dash is 到, no minus before the second
// number), the full-width dash, dates in full-width digits or with spaces around their characters, years
// joined by 到 or 至, and a second date without its year.
TEST(ChineseGrammars, DateRangesFullWidthAndSpacedDates) {
    const grammar_cases::Cases cases = {
        {"3月-5月", "三月到五月"},
        {"1月-12月", "一月到十二月"},
        {"2024年3月-5月", "二〇二四年三月到五月"},
        {"2024年1月-6月", "二〇二四年一月到六月"},
        {"7月-8月期间", "七月到八月期间"},
        {"3月份-5月份", "三月份到五月份"},
        {"2024年3月－5月", "二〇二四年三月到五月"},
        {"3月－5月", "三月到五月"},
        {"2024年3月5日－7日", "二〇二四年三月五日到七日"},
        {"3月5日－3月7日", "三月五日到三月七日"},
        {"2024年3月5日－2024年3月7日", "二〇二四年三月五日到二〇二四年三月七日"},
        {"2024-03-05－2024-03-07", "二〇二四年三月五日到二〇二四年三月七日"},
        {"2024/3/5-3/7", "二〇二四年三月五日到三月七日"},
        {"2024.3.5-3.7", "二〇二四年三月五日到三月七日"},
        {"２０２４年３月５日", "二〇二四年三月五日"},
        {"２０２４-０３-０５", "二〇二四年三月五日"},
        {"２０２４/３/５", "二〇二四年三月五日"},
        {"２０２４年", "二〇二四年"},
        {"2024 年 3 月 5 日", "二〇二四年三月五日"},
        {"3 月 5 日", "三月五日"},
        {"2024年 3月", "二〇二四年三月"},
        {"2024 年", "二〇二四年"},
        {"2023至2024年", "二〇二三至二〇二四年"},
        {"2023到2024年", "二〇二三到二〇二四年"},
        {"2023－2024年", "二〇二三到二〇二四年"},
        {"2023年－2024年", "二〇二三年到二〇二四年"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// Clock times with the full-width colon or full-width digits, ranges of hours written with their words (8时,
// 9点半, 3点15分) at both ends, 次日 before the second end, and a.m. or p.m. written after the second end only.
TEST(ChineseGrammars, TimesWithFullWidthColonsAndRangesOfHoursInWords) {
    const grammar_cases::Cases cases = {
        {"9：30", "九点三十分"},
        {"１５：３０", "十五点三十分"},
        {"14：00", "十四点"},
        {"下午3：30", "下午三点三十分"},
        {"15：30：45", "十五点三十分四十五秒"},
        {"９：００", "九点"},
        {"上午9：00", "上午九点"},
        {"晚上8：00", "晚上八点"},
        {"2：30", "两点三十分"},
        {"9：00-17：00", "九点到十七点"},
        {"会议时间：9：30-11：30", "会议时间：九点三十分到十一点三十分"},
        {"8时-10时", "八时到十时"},
        {"9点半-10点半", "九点半到十点半"},
        {"8点半-9点", "八点半到九点"},
        {"3点15分-4点", "三点十五分到四点"},
        {"9时30分-11时", "九时三十分到十一时"},
        {"9点30分-11点30分", "九点三十分到十一点三十分"},
        {"9点－11点", "九点到十一点"},
        {"23:00-次日2:00", "二十三点到次日两点"},
        {"9:00—次日2:00", "九点到次日两点"},
        {"晚上10点-次日凌晨2点", "晚上十点到次日凌晨两点"},
        {"3-5pm", "下午三点到五点"},
        {"9-11am", "上午九点到十一点"},
        {"7:30-8:00am", "上午七点三十分到八点"},
        {"10 - 11 a.m.", "上午十点到十一点"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// Currency signs after the amount, a code and a sign together, ranges of amounts with the sign before the first
// or before both (the currency said once, after the second), 千 after an amount, 两 before 毛, 角 and 分钱, and
// a sign with its currency's word written after the amount too.
TEST(ChineseGrammars, MoneySignsAfterAmountsRangesAndSmallUnits) {
    const grammar_cases::Cases cases = {
        {"100$", "一百美元"},
        {"100€", "一百欧元"},
        {"100 €", "一百欧元"},
        {"100¥", "一百元"},
        {"50 $", "五十美元"},
        {"¥100-200", "一百到二百元"},
        {"¥100-¥200", "一百到二百元"},
        {"￥100-￥200", "一百到二百元"},
        {"¥100～200", "一百到二百元"},
        {"$10-20", "十到二十美元"},
        {"$10-$20", "十到二十美元"},
        {"€5-10", "五到十欧元"},
        {"£5-10", "五到十英镑"},
        {"¥3万-5万", "三万到五万元"},
        {"3万-5万元", "三万到五万元"},
        {"USD$100", "一百美元"},
        {"US $100", "一百美元"},
        {"RMB¥100", "一百元"},
        {"RMB ¥100", "一百元"},
        {"¥5千", "五千元"},
        {"2分钱", "两分钱"},
        {"2毛钱", "两毛钱"},
        {"2角钱", "两角钱"},
        {"2毛", "两毛"},
        {"2角", "两角"},
        // The currency's word written after a sign too is said once.
        {"￥99元", "九十九元"},
        {"¥100元", "一百元"},
        {"$5美元", "五美元"},
        {"US$5美元", "五美元"},
        {"¥1000日元", "一千日元"},
        {"￥99元起", "九十九元起"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// A number after a word ending in 第 is an ordinal too (第3章第2节: 二, not 两), ranges of ordinals after one
// 第 or each with its own, and ranges of English ordinals.
TEST(ChineseGrammars, OrdinalsAfterOrdinalsAndRangesOfOrdinals) {
    const grammar_cases::Cases cases = {
        {"第3章第2节", "第三章第二节"},
        {"第2章第2节", "第二章第二节"},
        {"第12章第2节", "第十二章第二节"},
        {"第3册第2本", "第三册第二本"},
        {"第1部第2部", "第一部第二部"},
        {"第3节第2段", "第三节第二段"},
        {"第1天第2次", "第一天第二次"},
        {"第2条第2项", "第二条第二项"},
        {"第2批第2次", "第二批第二次"},
        {"第2-3名", "第二到三名"},
        {"第1~2名", "第一到二名"},
        {"第2~3名", "第二到三名"},
        {"第2－3名", "第二到三名"},
        {"第3－5名", "第三到五名"},
        {"第1—3名", "第一到三名"},
        {"第1–3名", "第一到三名"},
        {"第1名-第3名", "第一名到第三名"},
        {"第1名－第3名", "第一名到第三名"},
        {"第2名-第4名", "第二名到第四名"},
        {"第1届-第3届", "第一届到第三届"},
        {"1st-3rd", "第一到第三"},
        {"1st–3rd", "第一到第三"},
        {"2nd-4th", "第二到第四"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// The full-width hyphen-minus after a word is a minus, as the hyphen and the minus sign are.
TEST(ChineseGrammars, FullWidthMinusAfterWords) {
    const grammar_cases::Cases cases = {
        {"得分－8", "得分负八"},
        {"比分－3", "比分负三"},
        {"余额－20", "余额负二十"},
        {"变化－3.5", "变化负三点五"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// A year with a Latin era after it (or AD before it), glued or apart, said with 公元前 or 公元 before it and 年
// after it; four digits one by one as a year, fewer or more as a number.
TEST(ChineseGrammars, YearsWithALatinEra) {
    const grammar_cases::Cases cases = {
        {"1200bc", "公元前一二〇〇年"},
        {"1200BC", "公元前一二〇〇年"},
        {"1200 BC", "公元前一二〇〇年"},
        {"500B.C.", "公元前五百年"},
        {"500 b.c.", "公元前五百年"},
        {"44 BCE", "公元前四十四年"},
        {"10000bc", "公元前一万年"},
        {"300ad", "公元三百年"},
        {"300AD", "公元三百年"},
        {"300 A.D.", "公元三百年"},
        {"2024CE", "公元二〇二四年"},
        {"AD 300", "公元三百年"},
        {"约1200bc建成", "约公元前一二〇〇年建成"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// Dates with slashes or points that lost their reading: a year of two digits first (the Chinese order), a year
// of two digits last after the month, a day that cannot be a month first, the day first between points.
TEST(ChineseGrammars, DatesWithSlashesOrPointsAndShortYears) {
    const grammar_cases::Cases cases = {
        {"11/3/5", "一一年三月五日"},
        {"24/3/5", "二四年三月五日"},
        {"99/12/31", "九九年十二月三十一日"},
        {"11/3/05", "一一年三月五日"},
        {"11.3.5", "一一年三月五日"},
        {"3/5/24", "二四年三月五日"},
        {"12/25/24", "二四年十二月二十五日"},
        {"13/5/2024", "二〇二四年五月十三日"},
        {"31/12/2023", "二〇二三年十二月三十一日"},
        {"12.5.2024", "二〇二四年五月十二日"},
        {"5.3.2024", "二〇二四年三月五日"},
        {"会议定于24/3/5召开", "会议定于二四年三月五日召开"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// A group of ten thousands that is all zeros between two that say something leaves one 零, whatever follows.
TEST(ChineseGrammars, ZeroAcrossAnEmptyGroupOfTenThousands) {
    const grammar_cases::Cases cases = {
        {"200000003000", "两千亿零三千"},
        {"100005000", "一亿零五千"},
        {"200003000", "两亿零三千"},
        {"300001200", "三亿零一千二百"},
        {"1,000,005,000", "十亿零五千"},
        {"¥200000003000", "两千亿零三千元"},
        {"100005000人", "一亿零五千人"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// A decimal of four whole digits before a scale, a measure word, a unit or a currency is an amount, not a year
// and a month; the word it begins runs on.
TEST(ChineseGrammars, DecimalsBeforeScalesUnitsAndCurrencies) {
    const grammar_cases::Cases cases = {
        {"2345.6亿", "两千三百四十五点六亿"},
        {"2345.6万", "两千三百四十五点六万"},
        {"2345.6亿元", "两千三百四十五点六亿元"},
        {"2345.6万人", "两千三百四十五点六万人"},
        {"2345.6千万", "两千三百四十五点六千万"},
        {"2345.6亿美元", "两千三百四十五点六亿美元"},
        {"约2345.6亿", "约两千三百四十五点六亿"},
        {"1999.9元", "一千九百九十九点九元"},
        {"2345.6米", "两千三百四十五点六米"},
        {"2345.6公里", "两千三百四十五点六公里"},
        {"2345.6千克", "两千三百四十五点六千克"},
        {"1234.5个", "一千二百三十四点五个"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// A month led by a zero is the month, alone, in a longer word and in ranges; the zero was said (零五月).
TEST(ChineseGrammars, MonthsLedByAZero) {
    const grammar_cases::Cases cases = {
        {"05月", "五月"},
        {"03月份", "三月份"},
        {"09月底前", "九月底前"},
        {"04月-06月", "四月到六月"},
        {"2024年3月-05月", "二〇二四年三月到五月"},
        {"05月-07月份", "五月到七月份"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// A month and day joined by a middle dot name a day, said digit by digit (三一五, 九一一); with a year before them
// they are a date. The dot was kept and the day read as a number (三·十五).
TEST(ChineseGrammars, DaysAndDatesWithAMiddleDot) {
    const grammar_cases::Cases cases = {
        {"3·15晚会", "三一五晚会"},
        {"“9·11”事件", "“九一一”事件"},
        {"5·1劳动节", "五一劳动节"},
        {"12·9运动", "一二九运动"},
        {"7・23事故", "七二三事故"},
        {"2024·3·15", "二〇二四年三月十五日"},
        {"2023·10·01", "二〇二三年十月一日"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// Signs before percentages and measures: a plus before a percentage is 正 (it was read as an addition), a space
// may stand before the percent sign, and a signed measure or percentage ends a range (the tilde was kept).
TEST(ChineseGrammars, SignedPercentagesAndMeasures) {
    const grammar_cases::Cases cases = {
        {"股价上涨+5.2%。", "股价上涨正百分之五点二。"},
        {"-3.5 %", "负百分之三点五"},
        {"-2‰", "负千分之二"},
        {"增长-0.5%~+0.5%", "增长负百分之零点五到正百分之零点五"},
        {"-5℃~-1℃", "负五摄氏度到负一摄氏度"},
        {"工作温度-20℃~60℃。", "工作温度负二十摄氏度到六十摄氏度。"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// Ratios and scores: the full-width colon and the ratio sign between two numbers are 比 as the colon is, and two
// numbers with a hyphen beside the words of a match are its score (二比一), not a range.
TEST(ChineseGrammars, RatiosWithColonsAndScores) {
    const grammar_cases::Cases cases = {
        {"1：2", "一比二"},
        {"16：9", "十六比九"},
        {"3∶2", "三比二"},
        {"比分为3：1。", "比分为三比一。"},
        {"主队2-1取胜。", "主队二比一取胜。"},
        {"以3-0获胜", "以三比零获胜"},
        {"1-1战平", "一比一战平"},
        {"男女比例为1.05:1。", "男女比例为一点零五比一。"},
        {"以85:79战胜对手", "以八十五比七十九战胜对手"},
        {"约为51:49", "约为五十一比四十九"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// A fraction before a Latin unit, with or without a space, and the fraction characters: the unit by its Chinese
// name (四分之三千克); it was left in Latin letters, or the slash kept (一/两千克).
TEST(ChineseGrammars, FractionsBeforeLatinUnits) {
    const grammar_cases::Cases cases = {
        {"1/2kg", "二分之一千克"},
        {"3/4kg牛肉。", "四分之三千克牛肉。"},
        {"1/2 kg", "二分之一千克"},
        {"3/4 L", "四分之三升"},
        {"2 1/2kg", "二又二分之一千克"},
        {"1/4cm", "四分之一厘米"},
        {"½kg", "二分之一千克"},
        {"½杯水。", "二分之一杯水。"},
        {"1/2cup", "二分之一杯"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// Two years with a dash, with 年 and the word it begins, with a season's word, or the second in two digits: both
// said digit by digit as years (the first was a number, 两千零二十).
TEST(ChineseGrammars, RangesOfYears) {
    const grammar_cases::Cases cases = {
        {"2020-2022年连续三年增长。", "二〇二〇到二〇二二年连续三年增长。"},
        {"2019-2020赛季", "二〇一九到二〇二〇赛季"},
        {"2024-2025学年", "二〇二四到二〇二五学年"},
        {"2021-22赛季", "二〇二一到二二赛季"},
        {"1980~1990年代", "一九八〇到一九九〇年代"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// The full stop, commas and brackets end a class as other punctuation does: units after a slash, scales after
// money and the generations read before them (they stayed as written where a mark followed: 元/月。). A minus
// after such a mark is still a sign, as it was while the marks were letters.
TEST(ChineseGrammars, ClassesBeforeChinesePunctuation) {
    const grammar_cases::Cases cases = {
        {"（-3.2%）", "（负百分之三点二）"},
        {"分别为5%、-3%", "分别为百分之五、负百分之三"},
        {"租金3,500元/月。", "租金三千五百元每月。"},
        {"100元/人。", "一百元每人。"},
        {"资金规模达到¥500亿。", "资金规模达到五百亿元。"},
        {"80后、90后成为消费主力。", "八零后、九零后成为消费主力。"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// Codes, addresses and counts: a flight or a standard of two capitals and digits, a train and a hotline digit by
// digit, internet addresses, e-mail and web addresses by the names of their signs, 两 before more measure words,
// units of energy and concentration, a slash before more units, ranges of longer numbers before a currency's word
// and of thousands written with K.
TEST(ChineseGrammars, CodesAddressesAndCounts) {
    const grammar_cases::Cases cases = {
        {"航班CA1234于14:25起飞。", "航班CA一二三四于十四点二十五分起飞。"},
        {"GB18030标准", "GB一八零三零标准"},
        {"IP地址192.168.1.1", "IP地址一九二点一六八点一点一"},
        {"详情请访问 https://www.example.com", "详情请访问 https冒号斜杠斜杠www点example点com"},
        {"邮箱：service@example.com", "邮箱：service艾特example点com"},
        {"去了2趟", "去了两趟"},
        {"读了2遍", "读了两遍"},
        {"PM2.5浓度为35μg/m³。", "PM二点五浓度为三十五微克每立方米。"},
        {"月薪8000-12000元。", "月薪八千到一万两千元。"},
        {"客服热线：95588", "客服热线：九五五八八"},
        {"G101次列车", "G一零一次列车"},
        {"每100g含能量520kJ。", "每一百克含能量五百二十千焦。"},
        {"30微克/立方米", "三十微克每立方米"},
        {"充电费用为1.5元/度。", "充电费用为一点五元每度。"},
        {"支持IP68级防水", "支持IP六八级防水"},
        {"薪资待遇：8K-12K", "薪资待遇：八千到一万两千"},
    };
    grammar_cases::expectAll(cases, "zh");
}

// Numbers of up to twelve digits built from groups of four with zeros in every place, against the reading rules
// written out here: each group of four read with 零 for its inner zeros, 两 for a leading two thousand and a lone
// two before 万 or 亿, 十 for a leading ten; one 零 between two groups that say something where the lower group
// does not fill its thousands or a group of zeros lies between them.
static std::string chineseReference(long long n) {
    static const char* const digits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
    static const char* const places[] = {"千", "百", "十", ""};
    static const char* const scales[] = {"", "万", "亿"};
    if (n == 0) return "零";
    std::vector<int> groups;
    for (; n > 0; n /= 10000) groups.push_back(static_cast<int>(n % 10000));
    std::string out;
    bool first = true, gap = false;
    for (int p = static_cast<int>(groups.size()) - 1; p >= 0; --p) {
        int g = groups[static_cast<size_t>(p)];
        if (g == 0) {
            gap = !first;
            continue;
        }
        std::string words;
        const int d[] = {g / 1000, g / 100 % 10, g / 10 % 10, g % 10};
        bool started = !first, zero = false;
        for (int i = 0; i < 4; ++i) {
            if (d[i] == 0) {
                zero = zero || started;
                continue;
            }
            if (zero) words += "零";
            zero = false;
            std::string digit = digits[d[i]];
            if (i == 2 && d[i] == 1 && !started) digit = "";
            if (i == 0 && d[i] == 2) digit = "两";
            words += digit + places[i];
            started = true;
        }
        if (first && g == 2 && p > 0) words = "两";
        if (!first && (gap || g < 1000) && words.rfind("零", 0) != 0) words = "零" + words;
        out += words + scales[p];
        first = false;
        gap = false;
    }
    return out;
}

TEST(ChineseGrammars, NumbersOfGroupsWithZerosAgreeWithTheReadingRules) {
    const std::vector<std::string> high = {"1", "2", "20", "305", "9999"};
    const std::vector<std::string> middle = {"0000", "0001", "0010", "0100", "1000", "2000", "0200", "3050"};
    const std::vector<std::string> low = {"0000", "0005", "0050", "0500", "5000", "5050", "1001", "2000"};
    for (const std::string& a : high) {
        for (const std::string& b : middle) {
            for (const std::string& c : low) {
                for (const std::string& written : {a + b + c, a + c}) {
                    EXPECT_EQ(grammar_cases::spoken(written, "zh"), chineseReference(std::stoll(written))) << written;
                }
            }
        }
    }
}
