// English written text read aloud by the embedded grammars. The readings follow American usage as the
// library's English rules say numbers: no hyphens, "and" after "hundred" in the last group of a cardinal,
// years in pairs, days as ordinals, digits of codes one by one.
#include "GrammarCases.hpp"

namespace english_grammar_tests {

using grammar_cases::Cases;

TEST(EnglishGrammars, CardinalsOrdinalsDecimalsAndFractions) {
    const Cases cases = {
        {"23", "twenty three"},
        {"0", "zero"},
        {"7", "seven"},
        {"100", "one hundred"},
        {"105", "one hundred and five"},
        {"999", "nine hundred and ninety nine"},
        {"1,000", "one thousand"},
        {"1,001", "one thousand one"},
        {"1,234,567", "one million two hundred thirty four thousand five hundred and sixty seven"},
        {"12345", "one two three four five"},   // five digits or more without commas: digit by digit
        {"0123", "zero one two three"},
        {"-7", "minus seven"},
        {"-12345", "minus twelve thousand three hundred and forty five"},
        {"1,2,3", "one,two,three"},              // not a grouping: a list of numbers
        {"1st", "first"},
        {"2nd", "second"},
        {"3rd", "third"},
        {"12th", "twelfth"},
        {"21st", "twenty first"},
        {"100th", "one hundredth"},
        {"111th", "one hundred eleventh"},
        {"3.14", "three point one four"},
        {"0.50", "zero point five zero"},
        {"-4.25", "minus four point two five"},
        {".5", "point five"},
        {"1.5 million", "one point five million"},
        {"2.5 K", "two point five K"},
        {"1/2", "one half"},
        {"3/4", "three quarters"},
        {"2/3", "two thirds"},
        {"5/8", "five eighths"},
        {"1/100", "one one hundredth"},
        {"2 1/2", "two and a half"},
        {"3 1/4", "three and one quarter"},
        {"7/10", "seven tenths"},
        // Beyond the largest scale word the digits are spelled (they were cut at the eighth group).
        {"2,000,000,000,000,000,000,000", "two zero zero zero zero zero zero zero zero zero zero zero zero zero zero zero "
                                          "zero zero zero zero zero zero"},
        {"-1,000,000,000,000,000,000,000", "minus one zero zero zero zero zero zero zero zero zero zero zero zero zero "
                                           "zero zero zero zero zero zero zero zero"},
        {"1,000,000,000,000,000,000", "one quintillion"},
    };
    grammar_cases::expectAll(cases, "en");
}

TEST(EnglishGrammars, MoneyAndMeasures) {
    const Cases cases = {
        {"$5", "five dollars"},
        {"$1", "one dollar"},
        {"$0", "zero dollars"},
        {"$5.50", "five dollars fifty cents"},
        {"$1.01", "one dollar one cent"},
        {"$0.01", "one cent"},
        {"$.5", "fifty cents"},
        {"$1,005", "one thousand and five dollars"},
        {"$1,234", "one thousand two hundred and thirty four dollars"},
        {"€100", "one hundred euros"},
        {"£1.50", "one pound fifty pence"},
        {"¥100", "one hundred yen"},
        {"US$5", "five us dollars"},
        {"$1.5 million", "one point five million dollars"},
        {"$5m", "five million dollars"},
        {"$3K", "three thousand dollars"},
        {"$15/hr", "fifteen dollars per hour"},
        {"$1.234", "one point two three four dollars"},
        {"5 km", "five kilometers"},
        {"5km", "five kilometers"},
        {"1 kg", "one kilogram"},
        {"5 m", "five meters"},
        {"-2.5 °C", "minus two point five degrees Celsius"},
        {"25°C", "twenty five degrees Celsius"},
        {"50%", "fifty percent"},
        {"1,500 ft", "one thousand five hundred feet"},
        {"100 km/h", "one hundred kilometers per hour"},
        {"5 mg/kg", "five milligrams per kilogram"},
        {"3.5 kg", "three point five kilograms"},
        {"16 GB", "sixteen gigabytes"},
        {"$3bn", "three billion dollars"},
        {"$2.5bn", "two point five billion dollars"},
        {"€4mn", "four million euros"},
    };
    grammar_cases::expectAll(cases, "en");
}

TEST(EnglishGrammars, DatesAndTimes) {
    const Cases cases = {
        {"January 5", "january fifth"},
        {"Jan 5th, 2020", "january fifth, twenty twenty"},
        {"July 4, 1776", "july fourth, seventeen seventy six"},
        {"5 January 2020", "the fifth of january twenty twenty"},
        {"5-Jan-2020", "the fifth of january twenty twenty"},
        {"01/05/2020", "january fifth twenty twenty"},
        {"13/01/2020", "the thirteenth of january twenty twenty"},
        {"12/12/99", "december twelfth ninety nine"},
        {"2020-01-05", "january fifth twenty twenty"},
        {"5.1.2020", "may first twenty twenty"},
        {"1980s", "nineteen eighties"},
        {"'80s", "eighties"},
        {"2000s", "two thousands"},
        {"500 BC", "five hundred BC"},
        {"1984", "nineteen eighty four"},     // four digits from 1000 to 2099: a year
        {"2005", "two thousand five"},
        {"1905", "nineteen oh five"},
        {"1900", "one thousand nine hundred"},  // whole hundreds stay numbers
        {"1990-1995", "nineteen ninety to nineteen ninety five"},
        {"2020-21", "twenty twenty to twenty one"},
        {"5:30", "five thirty"},
        {"9:05", "nine oh five"},
        {"5:00", "five o'clock"},
        {"5:00 pm", "five PM"},
        {"10:30am", "ten thirty AM"},
        {"9:05 p.m. EST", "nine oh five PM EST"},
        {"14:30 GMT", "fourteen thirty GMT"},
        {"1:30:15", "one hour thirty minutes and fifteen seconds"},
        {"5 pm", "five PM"},
        {"5.30 pm", "five thirty PM"},
        // "may" and "march" in small letters after a number are months only before a year.
        {"Ages 18-25 may apply", "Ages eighteen-twenty five may apply"},
        {"10 march on", "ten march on"},
        {"5 may 2020", "the fifth of may twenty twenty"},
        {"5 May", "the fifth of may"},
    };
    grammar_cases::expectAll(cases, "en");
}

TEST(EnglishGrammars, AddressesCodesAndNames) {
    const Cases cases = {
        {"(555) 123-4567", "five five five, one two three, four five six seven"},
        {"555-123-4567", "five five five, one two three, four five six seven"},
        {"555-1234", "five five five, one two three four"},
        {"+1 555.123.4567", "plus one, five five five, one two three, four five six seven"},
        {"john.doe@example.com", "john dot doe at example dot com"},
        {"support@company.org", "support at company dot org"},
        {"example.com", "example dot com"},
        {"https://www.example.co.uk/index.html", "HTTPS colon slash slash WWW dot example dot co dot UK slash index dot HTML"},
        {"www.host.de", "WWW dot host dot DE"},
        {"Dr. Smith", "doctor Smith"},
        {"e.g.", "for example"},
        {"Mrs. Jones vs. Mr. Smith", "misses Jones versus mister Smith"},
        {"U.S.A.", "USA"},
        {"No. 5", "number five"},
        {"#1", "number one"},
        {"Chapter IV", "Chapter four"},
        {"World War II", "World War two"},
        {"Henry VIII", "Henry the eighth"},
        {"Louis XIV", "Louis the fourteenth"},
        {"B52", "B fifty two"},
        {"R2D2", "R two D two"},
        {"A380", "A three eight zero"},
        {"A300", "A three hundred"},
        {"COVID-19", "COVID-nineteen"},
        {"MP3", "MP three"},
        {"42 Main St.", "forty two Main Street"},
        {"I live at 42 Main St., Springfield", "I live at forty two Main Street, Springfield"},
        {"123 W 5th St", "one hundred and twenty three West fifth Street"},
        {"7 Old Mill Rd", "seven Old Mill Road"},
        {"St. Louis", "saint Louis"},
        {"192.168.0.1", "one nine two dot one six eight dot zero dot one"},
        {"10.0.0.1", "one zero dot zero dot zero dot one"},
        {"open 24/7", "open twenty four seven"},
        // Only a ruler's numeral is an ordinal; after other names it is a number.
        {"Apollo XI", "Apollo eleven"},
        {"Rocky IV and Henry VIII", "Rocky four and Henry the eighth"},
        {"Size XL", "Size XL"},
        {"Washington DC", "Washington DC"},
        {"The XX", "The XX"},
    };
    grammar_cases::expectAll(cases, "en");
}

TEST(EnglishGrammars, SentencesKeepTheirWordsPunctuationAndSpacing) {
    const Cases cases = {
        {"I have 23 apples.", "I have twenty three apples."},
        {"(5)", "(five)"},
        {"It costs $5.50.", "It costs five dollars fifty cents."},
        {"The meeting is on 3/4/2021 at 10:30am.", "The meeting is on march fourth twenty twenty one at ten thirty AM."},
        {"It weighs 3.5 kg and is 20 cm long.", "It weighs three point five kilograms and is twenty centimeters long."},
        {"I'm 25 years old, and she's 30!", "I'm twenty five years old, and she's thirty!"},
        {"a 8 year old", "an eight year old"},   // the post-processing grammar's article
        {"A 11 hour flight", "An eleven hour flight"},
        {"5 in a row", "five in a row"},          // "in" is no unit after a space
        {"Come in.", "Come in."},
        {"  spaced   words  ", "spaced words"},
        // Four digits are a year unless a noun or unit follows; after a year word they stay a year.
        {"I have 1234 apples", "I have one thousand two hundred and thirty four apples"},
        {"It weighs 1250 grams and has 2048 units.", "It weighs one thousand two hundred and fifty grams and has "
                                                     "two thousand forty eight units."},
        {"In 1984 elections were held.", "In nineteen eighty four elections were held."},
        {"in 1250 grams of water", "in one thousand two hundred and fifty grams of water"},
        {"It was 1984.", "It was nineteen eighty four."},
        {"The 1984 Olympics", "The nineteen eighty four Olympics"},
        {"the summer of 1999 was hot", "the summer of nineteen ninety nine was hot"},
        {"", ""},
    };
    grammar_cases::expectAll(cases, "en");
}

}  // namespace english_grammar_tests
