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
        {"\u00bd", "one half"},  // fractions of one character
        {"\u00be cup", "three quarters cup"},
        {"2\u00bd hours", "two and a half hours"},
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
        {"USD 50", "fifty us dollars"},
        {"$5/month", "five dollars per month"},
        {"$50,000/year", "fifty thousand dollars per year"},
        {"50 USD", "fifty us dollars"},
        {"EUR 1.50", "one euro fifty cents"},
        {"1,000 GBP", "one thousand pounds"},
        {"1 USD", "one us dollar"},
        {"Rs. 500", "five hundred rupees"},
        {"10\u00a2", "ten cents"},
        {"1\u00a2", "one cent"},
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
        // The full stop of p.m. at the end of a sentence ends it too.
        {"The event is at 7:30 p.m.", "The event is at seven thirty PM."},
        {"at 3 p.m. on Monday", "at three PM on Monday"},
        {"9:05 p.m. EST", "nine oh five PM EST"},
        {"10 a.m.-2 p.m.", "ten AM to two PM."},
        {"10 a.m. - 2 p.m. daily", "ten AM to two PM daily"},
        {"Jan 2020", "january twenty twenty"},
        {"Dec. 2019", "december twenty nineteen"},
        {"the 90's", "the nineties"},
        {"1960's", "nineteen sixties"},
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
        {"Ages 18-25 may apply", "Ages eighteen to twenty five may apply"},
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
        // Pieces that cannot be said as words are spelled letter by letter.
        {"https://www.example.co.uk/index.html",
         "h t t p s colon slash slash w w w dot example dot co dot u k slash index dot h t m l"},
        {"www.host.de", "w w w dot host dot d e"},
        {"Dr. Smith", "doctor Smith"},
        {"e.g.", "for example"},
        {"Mrs. Jones vs. Mr. Smith", "misses Jones versus mister Smith"},
        {"U.S.A.", "USA"},
        {"No. 5", "number five"},
        {"#1", "number one"},
        {"Order #12345", "Order number one two three four five"},
        {"Chapter IV", "Chapter four"},
        {"World War II", "World War two"},
        {"Henry VIII", "Henry the eighth"},
        {"Louis XIV", "Louis the fourteenth"},
        {"B52", "B fifty two"},
        {"R2D2", "R two D two"},
        {"A380", "A three eight zero"},
        {"A300", "A three hundred"},
        {"COVID-19", "COVID nineteen"},
        {"MP3", "MP three"},
        {"42 Main St.", "forty two Main Street"},
        {"I live at 42 Main St., Springfield", "I live at forty two Main Street, Springfield"},
        {"123 W 5th St", "one twenty three West fifth Street"},  // house numbers as addresses say them
        {"7 Old Mill Rd", "seven Old Mill Road"},
        {"St. Louis", "saint Louis"},
        {"Mt. Everest", "mount Everest"},
        {"Ft. Worth", "fort Worth"},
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

// A hyphen or dash between two quantities is "to"; connectors and page references are said in full.
TEST(EnglishGrammars, RangesAndConnectors) {
    const Cases cases = {
        {"5-10", "five to ten"},
        {"1-2 weeks", "one to two weeks"},
        {"5 - 10", "five to ten"},
        {"5\u201310", "five to ten"},                    // en dash
        {"ages 6\u201312", "ages six to twelve"},
        {"Pay 5\u201410 dollars", "Pay five to ten dollars"},  // em dash
        {"10-20%", "ten to twenty percent"},
        {"5-10 km", "five to ten kilometers"},
        {"1.5-2.5 kg", "one point five to two point five kilograms"},
        {"$5-$10", "five dollars to ten dollars"},
        {"$5-10", "five to ten dollars"},
        {"\u20ac10-20", "ten to twenty euros"},
        {"1st-3rd", "first to third"},
        {"9am-5pm", "nine AM to five PM"},
        {"9:30-11:00", "nine thirty to eleven o'clock"},
        {"Jan 5-10", "january fifth to tenth"},
        {"January 5-10, 2020", "january fifth to tenth, twenty twenty"},
        {"pp. 10-20", "pages ten to twenty"},
        {"see p. 5", "see page five"},
        {"See Fig. 3.", "See figure three."},
        {"2020-2021", "twenty twenty to twenty twenty one"},
        {"1990-95", "nineteen ninety to ninety five"},
        {"1900-1950", "nineteen hundred to nineteen fifty"},
        {"1,000-2,000", "one thousand to two thousand"},
        {"100-200 people", "one hundred to two hundred people"},
        {"10%-20%", "ten percent to twenty percent"},
        {"5 km-10 km", "five kilometers to ten kilometers"},
        // After "between", the dash is "and".
        {"between 1939-1945", "between nineteen thirty nine and nineteen forty five"},
        {"between 2020-21", "between twenty twenty and twenty one"},
        {"Between 5-10 km", "Between five and ten kilometers"},
        {"between 10-20%", "between ten and twenty percent"},
        {"from 9-5", "from nine to five"},
        {"~50", "approximately fifty"},
        {"~10 km", "approximately ten kilometers"},
        {"Team A vs. Team B", "Team A versus Team B"},
        {"R&D", "R and D"},
        {"w/ friends", "with friends"},
        {"w/o sugar", "without sugar"},
        // Not ranges: a negative number after a space, telephone numbers, ZIP codes, dates.
        {"5 -10", "five minus ten"},
        {"1-2-3", "one-two-three"},  // three numbers are no range
        {"555-1234", "five five five, one two three four"},
        {"62704-1234", "six two seven zero four dash one two three four"},
        {"2020-01-05", "january fifth twenty twenty"},
    };
    grammar_cases::expectAll(cases, "en");
}

// An expression with a relation reads its marks as operators (the hyphen as minus, the slash as divided
// by); the marks that are always operators are said anywhere.
TEST(EnglishGrammars, Arithmetic) {
    const Cases cases = {
        {"2 + 3 = 5", "two plus three equals five"},
        {"2+3=5", "two plus three equals five"},
        {"10 - 4 = 6", "ten minus four equals six"},
        {"10-4=6", "ten minus four equals six"},
        {"6/3 = 2", "six divided by three equals two"},
        {"3 \u00d7 4", "three times four"},
        {"3 \u00d7 4 = 12", "three times four equals twelve"},
        {"3 x 4 = 12", "three times four equals twelve"},
        {"3*4", "three times four"},
        {"3*4*5", "three times four times five"},
        {"3 * 4 = 12", "three times four equals twelve"},
        {"10 \u00f7 2 = 5", "ten divided by two equals five"},
        {"7 \u2212 2 = 5", "seven minus two equals five"},
        {"x = 5", "x equals five"},
        {"x = -5", "x equals minus five"},
        {"2x + 1 = 7", "two x plus one equals seven"},
        {"2^3 = 8", "two cubed equals eight"},
        {"2^10", "two to the power of ten"},
        {"x^2", "x squared"},
        {"x\u00b2 + y\u00b2 = z\u00b2", "x squared plus y squared equals z squared"},
        {"5\u00b2", "five squared"},
        {"5 > 3", "five is greater than three"},
        {"5 < 7", "five is less than seven"},
        {"x \u2260 0", "x is not equal to zero"},
        {"x \u2265 5", "x is greater than or equal to five"},
        {"2 < x < 5", "two is less than x is less than five"},
        {"0 \u2264 x \u2264 1", "zero is less than or equal to x is less than or equal to one"},
        {"\u00b15", "plus or minus five"},
        {"2 \u00d7 3 \u00d7 4", "two times three times four"},
        {"1 + 1", "one plus one"},
        {"1.5 + 2.5 = 4", "one point five plus two point five equals four"},
        {"C++", "C plus plus"},
        // Proper fractions of small denominators are fractions in an expression; other slashes divide.
        {"1/2 + 1/3 = 5/6", "one half plus one third equals five sixths"},
        {"2 1/2 + 1 = 3 1/2", "two and a half plus one equals three and a half"},
        // The right side alone after a left side that is no term.
        {"f(x) = 2x + 1", "f(x) equals two x plus one"},
        {"\u221a16 = 4", "the square root of sixteen equals four"},
        // Sizes are said with "by", and a number before x is so many times.
        {"2x4", "two by four"},
        {"1920x1080", "one thousand nine hundred and twenty by one thousand eighty"},
        {"10 x 20 cm", "ten by twenty centimeters"},
        {"5x faster", "five times faster"},
        // A ratio: the minutes of a time have two digits.
        {"The ratio is 3:2.", "The ratio is three to two."},
        {"16:9 screen", "sixteen to nine screen"},
    };
    grammar_cases::expectAll(cases, "en");
}

TEST(EnglishGrammars, StreetAddresses) {
    const Cases cases = {
        {"123 Main Street", "one twenty three Main Street"},
        {"123 Main St", "one twenty three Main Street"},
        {"123 Main st.", "one twenty three Main Street"},
        {"42 W 5th St, Springfield, IL 62704", "forty two West fifth Street, Springfield, Illinois six two seven zero four"},
        {"1600 Pennsylvania Ave NW, Washington, DC 20500",
         "sixteen hundred Pennsylvania Avenue Northwest, Washington, DC two zero five zero zero"},
        {"105 Oak Ave", "one zero five Oak Avenue"},
        {"2005 Elm Dr, Apt 4B", "two thousand five Elm Drive, apartment four B"},
        {"350 5th Avenue, Suite 200", "three fifty fifth Avenue, suite two hundred"},
        {"10 Downing St.", "ten Downing Street"},
        {"12 E. Oak St. #3", "twelve East Oak Street number three"},
        {"4 Privet Dr", "four Privet Drive"},
        {"221 Baker Street", "two twenty one Baker Street"},
        {"1 Infinite Loop Way", "one Infinite Loop Way"},
        {"90 Sunset Blvd.", "ninety Sunset Boulevard"},
        {"500 Ocean Pkwy", "five hundred Ocean Parkway"},
        {"77 Massachusetts Ave, Cambridge, MA 02139",
         "seventy seven Massachusetts Avenue, Cambridge, Massachusetts zero two one three nine"},
        {"8 Lake Shore Dr, Chicago, IL 60611-1234",
         "eight Lake Shore Drive, Chicago, Illinois six zero six one one dash one two three four"},
        {"15 Maple Ln Rm 12", "fifteen Maple Lane room twelve"},
        {"Springfield, IL 62704", "Springfield, Illinois six two seven zero four"},
        {"NY 10001-1234", "New York one zero zero zero one dash one two three four"},
        {"PO Box 123", "P O Box one twenty three"},
        {"P.O. Box 4567", "P O Box forty five sixty seven"},
        // No street type, or no name before it: no address.
        {"105 reasons to go that way", "one hundred and five reasons to go that way"},
    };
    grammar_cases::expectAll(cases, "en");
}

TEST(EnglishGrammars, UnitsOfEveryKind) {
    const Cases cases = {
        {"9.8 m/s\u00b2", "nine point eight meters per second squared"},
        {"5'10\"", "five feet ten inches"},
        {"6' 2\"", "six feet two inches"},
        {"1/2 cup", "one half cup"},
        {"1/2 kg", "one half kilogram"},
        {"2 1/2 kg", "two and a half kilograms"},
        {"5 kWh", "five kilowatt hours"},
        {"100 W", "one hundred watts"},
        {"220 V", "two hundred and twenty volts"},
        {"3000 mAh", "three thousand milliamp hours"},
        {"60 dB", "sixty decibels"},
        {"500 kcal", "five hundred kilocalories"},
        {"200 ms", "two hundred milliseconds"},
        {"5 yrs", "five years"},
        {"1 yr", "one year"},
        {"10 \u00b5m", "ten micrometers"},
        {"5 nm", "five nanometers"},
        {"2 tbsp", "two tablespoons"},
        {"1 tsp", "one teaspoon"},
        {"98.6 \u00b0F", "ninety eight point six degrees Fahrenheit"},
        {"30\u2103", "thirty degrees Celsius"},
        {"4 fl oz", "four fluid ounces"},
        {"10 mg/dL", "ten milligrams per deciliter"},
        {"0.5 kg", "zero point five kilograms"},
        {"-40 \u00b0C", "minus forty degrees Celsius"},
        {"7,500 rpm", "seven thousand five hundred revolutions per minute"},
        {"2 ha", "two hectares"},
        {"300 sq. mi", "three hundred square miles"},
        {"1,200 sq. ft", "one thousand two hundred square feet"},
        {"6 ft 2 in", "six feet two inches"},
        {"20 mpg", "twenty miles per gallon"},
        // The full stop after an abbreviated unit: the unit's inside a sentence, the sentence's at its end.
        {"It weighs 2.2 lbs.", "It weighs two point two pounds."},
        {"Add 5 lbs. of sugar.", "Add five pounds of sugar."},
        {"It is 3 ft. tall", "It is three feet tall"},
        {"5 ft. 11 in", "five feet eleven inches"},
    };
    grammar_cases::expectAll(cases, "en");
}

// Letter runs as written, short or round digit runs as numbers, others digit by digit; hyphens between
// the parts of a code are pauses.
TEST(EnglishGrammars, SerialCodes) {
    const Cases cases = {
        {"F-16", "F sixteen"},
        {"AB-123", "AB one two three"},
        {"SR-71", "SR seventy one"},
        {"X-15", "X fifteen"},
        {"B-52", "B fifty two"},
        {"AB-123-CD", "AB one two three CD"},
        {"4-H", "four H"},
        {"3-D", "three D"},
        {"A4", "A four"},
        {"G7", "G seven"},
        {"4K", "four K"},
        {"3D", "three D"},
        {"PS5", "PS five"},
        {"H2O", "H two O"},
        {"1080p", "one zero eight zero p"},
        {"mp3", "mp three"},
        {"ID 4X7B9", "ID four X seven B nine"},
        {"the B-52 bomber", "the B fifty two bomber"},
        {"X-15 rocket", "X fifteen rocket"},
        {"A300", "A three hundred"},
        {"19th-century", "nineteenth-century"},
        {"the 3rd-largest", "the third-largest"},
        // Small letters before a hyphen make a word, not a code.
        {"Covid-19", "Covid-nineteen"},
        {"mid-1990s", "mid-nineteen nineties"},
    };
    grammar_cases::expectAll(cases, "en");
}

// Numbers of the North American plan in three groups; other countries' numbers group by group as written;
// every group digit by digit.
TEST(EnglishGrammars, TelephoneNumbers) {
    const Cases cases = {
        {"(555) 123-4567", "five five five, one two three, four five six seven"},
        {"+1 212 555 0100", "plus one, two one two, five five five, zero one zero zero"},
        {"1-800-555-0199", "one, eight zero zero, five five five, zero one nine nine"},
        {"+44 20 7946 0958", "plus four four, two zero, seven nine four six, zero nine five eight"},
        {"+49 30 1234567", "plus four nine, three zero, one two three four five six seven"},
        {"+33 1 23 45 67 89", "plus three three, one, two three, four five, six seven, eight nine"},
        {"+91 98765 43210", "plus nine one, nine eight seven six five, four three two one zero"},
        {"+7 495 123-45-67", "plus seven, four nine five, one two three, four five, six seven"},
        {"123-45-6789", "one two three, four five, six seven eight nine"},
        {"ext. 123", "extension one two three"},
        {"Call (555) 123-4567 ext. 89", "Call five five five, one two three, four five six seven extension eight nine"},
        // Not telephone numbers: a sum and a range.
        {"+44 20", "plus forty four twenty"},
        {"20-30", "twenty to thirty"},
    };
    grammar_cases::expectAll(cases, "en");
}

// Pieces that can be said as words are words; the others are spelled, in small letters.
TEST(EnglishGrammars, ElectronicAddresses) {
    const Cases cases = {
        {"abc@gmail.com", "a b c at g mail dot com"},
        {"Jane.Doe@Example.COM", "jane dot doe at example dot com"},
        {"jsmith123@yahoo.co.uk", "j smith one two three at yahoo dot co dot u k"},
        {"first_last@mail.example.edu", "first underscore last at mail dot example dot e d u"},
        {"info@nasa.gov", "info at nasa dot gov"},
        {"sales-team@acme.io", "sales dash team at acme dot i o"},
        {"www.google.com", "w w w dot google dot com"},
        {"github.com/user/repo", "github dot com slash user slash repo"},
        {"http://localhost:8080/api", "h t t p colon slash slash localhost colon eight zero eight zero slash api"},
        {"https://example.com/search?q=test",
         "h t t p s colon slash slash example dot com slash search question mark q equals test"},
        {"Visit nvidia.com today.", "Visit n vidia dot com today."},
        {"report.pdf", "report dot p d f"},
        {"ftp://files.example.net/pub", "f t p colon slash slash files dot example dot net slash pub"},
        {"www.bbc.co.uk", "w w w dot b b c dot co dot u k"},
        {"mail me at bob@cnn.com.", "mail me at bob at c n n dot com."},
        {"admin@my-site.com", "admin at my dash site dot com"},
        {"user.name+tag@gmail.com", "user dot name plus tag at g mail dot com"},
        {"www.wikipedia.org", "w w w dot wikipedia dot org"},
        {"https://github.com/quillo/murmel", "h t t p s colon slash slash github dot com slash quillo slash murmel"},
        {"sales@shop.co.uk", "sales at shop dot co dot u k"},
        {"http://192.168.1.1:8080", "h t t p colon slash slash one nine two dot one six eight dot one dot one colon eight zero eight zero"},
        {"Email: info@acme.com!", "Email: info at acme dot com!"},
    };
    grammar_cases::expectAll(cases, "en");
}

// Punctuation stays as it was written, spacing included.
TEST(EnglishGrammars, PunctuationKeptAsWritten) {
    const Cases cases = {
        {"Hello, world!", "Hello, world!"},
        {"Wait... what?", "Wait... what?"},
        {"\"Quoted,\" she said.", "\"Quoted,\" she said."},
        {"(see above)", "(see above)"},
        {"It's 5 o'clock.", "It's five o'clock."},
        {"Really?!", "Really?!"},
        {"a; b: c", "a; b: c"},
        {"co-op", "co-op"},
        {"Yes - no", "Yes - no"},
        {"x(y)", "x(y)"},
        {"a , b", "a , b"},
        {"[1]", "[one]"},
        {"{ok}", "{ok}"},
        {"#hashtag", "#hashtag"},
        {"50% off!", "fifty percent off!"},
        {"Hi... 5 dogs.", "Hi... five dogs."},
        {"\u201cHello,\u201d he said.", "\u201cHello,\u201d he said."},
        {"\u201c5\u201d", "\u201cfive\u201d"},
        {"He said \u2018no\u2019.", "He said \u2018no\u2019."},
        {"--", "--"},
        {"**bold**", "**bold**"},
        {"and/or", "and/or"},
        {"Is it 5?", "Is it five?"},
        {"\u201cIt costs $5,\u201d she said.", "\u201cIt costs five dollars,\u201d she said."},
        {"ok :)", "ok :)"},
    };
    grammar_cases::expectAll(cases, "en");
}

// Pieces of an address that look like words but are initialisms are spelled (aws, mit, irs), names made of
// words are said as those words (noreply, nytimes, paypal), words the shapes miss are words (docs), and an
// address at localhost is an address.
TEST(EnglishGrammars, AddressPiecesSpelledOrSaidAsWords) {
    const grammar_cases::Cases cases = {
        {"admin@localhost", "admin at localhost"},
        {"root@localhost", "root at localhost"},
        {"support@openai.com", "support at open a i dot com"},
        {"noreply@github.com", "no reply at github dot com"},
        {"donotreply@bank.com", "do not reply at bank dot com"},
        {"http://www.nytimes.com/2024/world.html", "h t t p colon slash slash w w w dot n y times dot com slash two zero two four slash world dot h t m l"},
        {"https://stackoverflow.com/questions", "h t t p s colon slash slash stack overflow dot com slash questions"},
        {"https://docs.python.org/3/library", "h t t p s colon slash slash docs dot python dot org slash three slash library"},
        {"docs.google.com", "docs dot google dot com"},
        {"www.linkedin.com/in/jsmith", "w w w dot linked in dot com slash in slash j smith"},
        {"jobs@aws.com", "jobs at a w s dot com"},
        {"admissions@mit.edu", "admissions at m i t dot e d u"},
        {"press@nyu.edu", "press at n y u dot e d u"},
        {"info@usa.gov", "info at u s a dot gov"},
        {"help@ups.com", "help at u p s dot com"},
        {"ceo@startup.com", "c e o at startup dot com"},
        {"www.irs.gov", "w w w dot i r s dot gov"},
        {"www.cia.gov", "w w w dot c i a dot gov"},
        {"me@aol.com", "me at a o l dot com"},
        {"www.paypal.com", "w w w dot pay pal dot com"},
        {"wordpress.com/start", "word press dot com slash start"},
        {"www.dropbox.com", "w w w dot drop box dot com"},
        {"apps.apple.com", "apps dot apple dot com"},
    };
    grammar_cases::expectAll(cases, "en");
}

// The signs of sets, logic and calculus and the other relations in words, wherever they stand (glued to
// a letter too: ∀x), the Greek letters by their names, and the middle dot as times.
TEST(EnglishGrammars, MathematicalSignsOfSetsLogicAndCalculus) {
    const grammar_cases::Cases cases = {
        {"x ∈ A", "x is an element of A"},
        {"x ∉ B", "x is not an element of B"},
        {"A ⊂ B", "A is a subset of B"},
        {"A ⊆ B", "A is a subset of or equal to B"},
        {"A ∪ B", "A union B"},
        {"A ∩ B", "A intersection B"},
        {"∀x", "for all x"},
        {"∃y", "there exists y"},
        {"∞", "infinity"},
        {"∛8", "the cube root of eight"},
        {"x → ∞", "x to infinity"},
        {"α + β = γ", "alpha plus beta equals gamma"},
        {"π r²", "pi r squared"},
        {"5 ≡ 2 (mod 3)", "five is congruent to two (mod three)"},
        {"a ∝ b", "a is proportional to b"},
        {"3 · 4", "three times four"},
        {"3 ⋅ 4 = 12", "three times four equals twelve"},
        {"a ≪ b", "a is much less than b"},
        {"∠ABC", "angle ABC"},
        {"a ∧ b", "a and b"},
        {"a ∨ b", "a or b"},
        {"¬p", "not p"},
        {"p ⇒ q", "p implies q"},
        {"p ⇔ q", "p if and only if q"},
        {"Δx", "delta x"},
        {"∴ x = 2", "therefore x equals two"},
        {"x ≦ 3", "x is less than or equal to three"},
        {"a ⊥ b", "a is perpendicular to b"},
        {"∅", "the empty set"},
        {"2 ∓ 1", "two minus or plus one"},
    };
    grammar_cases::expectAll(cases, "en");
}

// After the words that name a code (P/N, Part No., ISBN, SKU) the code is a code, a number of digits alone
// digit by digit with its hyphens as pauses; after # a code of letters and digits is read as one.
TEST(EnglishGrammars, CodesAfterTheirNamesAndAfterTheNumberSign) {
    const grammar_cases::Cases cases = {
        {"#A-123", "number A one two three"},
        {"Order #A12345", "Order number A one two three four five"},
        {"ref #ABC-123", "ref number ABC one two three"},
        {"Ticket #4521-B", "Ticket number four five two one B"},
        {"PO #12-3456", "PO number one two three four five six"},
        {"P/N 123-456", "part number one two three four five six"},
        {"S/N 4X7-9B2", "serial number four X seven nine B two"},
        {"Part No. 12-345-67", "part number one two three four five six seven"},
        {"Serial No. 0012-AB", "serial number zero zero one two AB"},
        {"Model No. XJ-900", "model number XJ nine hundred"},
        {"Item No. 4521", "item number four five two one"},
        {"Invoice No. 2024-0153", "invoice number two zero two four zero one five three"},
        {"Case No. 21-CV-1234", "case number twenty one CV one two three four"},
        {"Lot No. 2B-17", "lot number two B seventeen"},
        {"ISBN 978-3-16-148410-0", "ISBN nine seven eight three one six one four eight four one zero zero"},
        {"ISBN 0-306-40615-2", "ISBN zero three zero six four zero six one five two"},
        {"ISSN 2049-3630", "ISSN two zero four nine three six three zero"},
        {"SKU 12-345", "SKU one two three four five"},
        {"UPC 0-12345-67890-5", "UPC zero one two three four five six seven eight nine zero five"},
        {"SN 12-34", "SN one two three four"},
        {"Ref. 2024-17", "reference two zero two four one seven"},
    };
    grammar_cases::expectAll(cases, "en");
}

// Decades from one to another, short years with their zero (2008-09), the turn of the century, years with a
// slash, fiscal years, circa before a year, and a decade joined to a word.
TEST(EnglishGrammars, RangesOfDecadesAndYears) {
    const grammar_cases::Cases cases = {
        {"1970s-1980s", "nineteen seventies to nineteen eighties"},
        {"the 1970s-80s", "the nineteen seventies to eighties"},
        {"1990s–2000s", "nineteen nineties to two thousands"},
        {"'60s-'70s", "sixties to seventies"},
        {"the 1920s–30s", "the nineteen twenties to thirties"},
        {"1800s-1900s", "eighteen hundreds to nineteen hundreds"},
        {"in the 1980s–1990s", "in the nineteen eighties to nineteen nineties"},
        {"the 60s-70s", "the sixties to seventies"},
        {"2008-09", "two thousand eight to oh nine"},
        {"2000-01", "two thousand to oh one"},
        {"1999-00", "nineteen ninety nine to two thousand"},
        {"2023/24", "twenty twenty three to twenty four"},
        {"1990/91", "nineteen ninety to ninety one"},
        {"2023/2024", "twenty twenty three to twenty twenty four"},
        {"the 2019/20 season", "the twenty nineteen to twenty season"},
        {"FY2023-24", "FY twenty twenty three to twenty four"},
        {"c. 1850", "circa eighteen fifty"},
        {"ca. 1850-1900", "circa eighteen fifty to nineteen hundred"},
        {"circa 1900", "circa nineteen hundred"},
        {"1990s-era", "nineteen nineties-era"},
        {"the 1960s-style", "the nineteen sixties-style"},
        {"FY2024-25", "FY twenty twenty four to twenty five"},
    };
    grammar_cases::expectAll(cases, "en");
}

// Sections, paragraphs, the marks of ownership, care of and number said in words, a note's sharp or flat, a
// score out of as many, dates and odds said as people say them, at before a name, and degrees alone.
TEST(EnglishGrammars, SignsReadAsWritten) {
    const grammar_cases::Cases cases = {
        {"§ 5", "section five"},
        {"§5", "section five"},
        {"§§ 12", "sections twelve"},
        {"¶ 3", "paragraph three"},
        {"© 2024", "copyright twenty twenty four"},
        {"©2024 Acme", "copyright twenty twenty four Acme"},
        {"® brand", "registered brand"},
        {"™", "trademark"},
        {"℠", "service mark"},
        {"℅ John", "care of John"},
        {"№ 5", "number five"},
        {"+/-", "plus or minus"},
        {"°C", "degrees Celsius"},
        {"in °F", "in degrees Fahrenheit"},
        {".NET", "dot net"},
        {"C#", "C sharp"},
        {"F# minor", "F sharp minor"},
        {"B♭", "B flat"},
        {"C♯", "C sharp"},
        {"@user", "at user"},
        {"9/11", "nine eleven"},
        {"50/50", "fifty fifty"},
        {"20/20 vision", "twenty twenty vision"},
        {"10/10", "ten out of ten"},
        {"5/5 stars", "five out of five stars"},
    };
    grammar_cases::expectAll(cases, "en");
}

// a.m. and p.m. with their full stops before a zone of any place or an American zone's name, zones with an
// offset, noon and midnight after 12:00, and the hours of the twenty-four-hour clock as the services say them.
TEST(EnglishGrammars, TimesWithDottedMeridiemZonesAndOffsets) {
    const grammar_cases::Cases cases = {
        {"10:30 a.m. ET", "ten thirty AM ET"},
        {"10:00 a.m. PT", "ten AM PT"},
        {"3:30 p.m. CT", "three thirty PM CT"},
        {"9 a.m. MT", "nine AM MT"},
        {"6:00 p.m. AEST", "six PM AEST"},
        {"9:15 a.m. SGT", "nine fifteen AM SGT"},
        {"2 p.m. HKT", "two PM HKT"},
        {"4:45 p.m. NZDT", "four forty five PM NZDT"},
        {"8:00 a.m. Eastern", "eight AM Eastern"},
        {"7 p.m. Pacific", "seven PM Pacific"},
        {"11 a.m. Central Time", "eleven AM Central Time"},
        {"7:30 p.m. Eastern Time", "seven thirty PM Eastern Time"},
        {"5:00 PM UTC-5", "five PM UTC minus five"},
        {"5 p.m. UTC-5", "five PM UTC minus five"},
        {"12:00 noon", "twelve noon"},
        {"12:00 midnight", "twelve midnight"},
        {"0700 hours", "oh seven hundred hours"},
        {"1430 hrs", "fourteen thirty hours"},
        {"2300 hours", "twenty three hundred hours"},
        {"0930 hours", "oh nine thirty hours"},
        {"1500 hours", "fifteen hundred hours"},
        {"9 a.m.–5 p.m. ET", "nine AM to five PM ET"},
    };
    grammar_cases::expectAll(cases, "en");
}

// Units in capitals, capitalised or in small letters, bits against bytes by their case, powers written as
// digits, cubic and square units spelled otherwise, knots, millimeters of mercury, newton meters, and the
// prime signs of feet and inches.
TEST(EnglishGrammars, UnitAbbreviationsInEveryCaseAndTheirSymbols) {
    const grammar_cases::Cases cases = {
        {"5 KG", "five kilograms"},
        {"5 Kg", "five kilograms"},
        {"10 KM", "ten kilometers"},
        {"60 MPH", "sixty miles per hour"},
        {"60 Mph", "sixty miles per hour"},
        {"10 CM", "ten centimeters"},
        {"2 LBS", "two pounds"},
        {"3 OZ", "three ounces"},
        {"500 ML", "five hundred milliliters"},
        {"4 gb", "four gigabytes"},
        {"16 Gb", "sixteen gigabits"},
        {"100 Mb", "one hundred megabits"},
        {"5 mhz", "five megahertz"},
        {"2.4 GHZ", "two point four gigahertz"},
        {"60 HZ", "sixty hertz"},
        {"3 KW", "three kilowatts"},
        {"6 FT", "six feet"},
        {"1 µL", "one microliter"},
        {"20 kn", "twenty knots"},
        {"120 mm Hg", "one hundred and twenty millimeters of mercury"},
        {"50 N·m", "fifty newton meters"},
        {"10 m2", "ten square meters"},
        {"100 km2", "one hundred square kilometers"},
        {"5 cm3", "five cubic centimeters"},
        {"9.8 m/s2", "nine point eight meters per second squared"},
        {"500 sqft", "five hundred square feet"},
        {"5 cu ft", "five cubic feet"},
        {"20 fl. oz.", "twenty fluid ounces"},
        {"1 doz", "one dozen"},
        {"5′10″", "five feet ten inches"},
    };
    grammar_cases::expectAll(cases, "en");
}

// Units of science, trade and the kitchen, and the common ones capitalised, in capitals or in plural; the
// degree written with the ordinal sign or apart from its letter, powers after ^, and a power only after
// seconds (g/cm³ is per cubic centimeter).
TEST(EnglishGrammars, MoreUnitsAndTheirWrittenForms) {
    const grammar_cases::Cases cases = {
        {"5 ps", "five picoseconds"},
        {"20 \u00baF", "twenty degrees Fahrenheit"},
        {"5 \u00b0 C", "five degrees Celsius"},
        {"5\u00b0 C", "five degrees Celsius"},
        {"40 deg F", "forty degrees Fahrenheit"},
        {"3 kN", "three kilonewtons"},
        {"10 m^2", "ten square meters"},
        {"1 AU", "one astronomical unit"},
        {"13.6 eV", "thirteen point six electron volts"},
        {"5 mSv", "five millisieverts"},
        {"100 \u00b5F", "one hundred microfarads"},
        {"100 nF", "one hundred nanofarads"},
        {"60 bpm", "sixty beats per minute"},
        {"400 IU", "four hundred international units"},
        {"2 ct", "two carats"},
        {"1013 mbar", "one thousand thirteen millibars"},
        {"300 hp", "three hundred horsepower"},
        {"7000 RPM", "seven thousand revolutions per minute"},
        {"30 PSI", "thirty p s i"},
        {"500 MG", "five hundred milligrams"},
        {"5 Min", "five minutes"},
        {"2 HRS", "two hours"},
        {"30 Sec", "thirty seconds"},
        {"6 Ft", "six feet"},
        {"10 yds", "ten yards"},
        {"2 Tbsp", "two tablespoons"},
        {"1 TSP", "one teaspoon"},
        {"5 Gal", "five gallons"},
        {"2 ltr", "two liters"},
        {"250 gms", "two hundred and fifty grams"},
        {"100 KV", "one hundred kilovolts"},
        {"500 kVA", "five hundred kilovolt amperes"},
        {"120 sq yd", "one hundred and twenty square yards"},
        {"40 sqm", "forty square meters"},
        {"2 cu m", "two cubic meters"},
        {"7.9 g/cm\u00b3", "seven point nine grams per cubic centimeter"},
        {"6 L/100km", "six liters per hundred kilometers"},
        {"200 GPa", "two hundred gigapascals"},
        {"5 gpm", "five gallons per minute"},
        {"1 ly", "one light year"},
    };
    grammar_cases::expectAll(cases, "en");
}

// A number of two or three digits, or a decimal, with K glued to it is so many thousand; one digit and K
// stays a name (4K, 5K).
TEST(EnglishGrammars, ThousandsWrittenWithK) {
    const grammar_cases::Cases cases = {
        {"a 10K run", "a ten thousand run"},
        {"100K views", "one hundred thousand views"},
        {"250K", "two hundred fifty thousand"},
        {"10k followers", "ten thousand followers"},
        {"1.5K", "one point five thousand"},
        {"a 4K screen", "a four K screen"},
    };
    grammar_cases::expectAll(cases, "en");
}

// The mathematical operators and relations of Unicode's common blocks in words, the number sets by name, and
// powers written in superscript digits.
TEST(EnglishGrammars, MoreMathematicalOperatorsAndRelations) {
    const grammar_cases::Cases cases = {
        {"E = mc\u00b2", "E equals m c squared"},
        {"a \u2295 b", "a circled plus b"},
        {"f \u2218 g", "f composed with g"},
        {"x \u2243 y", "x is asymptotically equal to y"},
        {"a \u2223 b", "a divides b"},
        {"a \u2224 b", "a does not divide b"},
        {"A \u2216 B", "A minus B"},
        {"A \u220b x", "A contains x"},
        {"A \u2284 B", "A is not a subset of B"},
        {"A \u228a B", "A is a proper subset of B"},
        {"x \u2272 y", "x is less than or approximately equal to y"},
        {"a \u227a b", "a precedes b"},
        {"x \u2254 5", "x is defined as five"},
        {"x \u2a7d 3", "x is less than or equal to three"},
        {"x \u2a7e 3", "x is greater than or equal to three"},
        {"x \u226e 3", "x is not less than three"},
        {"x \u2209 \u2115", "x is not an element of the natural numbers"},
        {"x \u2208 \u211d", "x is an element of the real numbers"},
        {"n \u2208 \u2124", "n is an element of the integers"},
        {"z \u2208 \u2102", "z is an element of the complex numbers"},
        {"\u222c f", "the double integral of f"},
        {"1 + 2 + \u22ef + n", "one plus two plus dot dot dot plus n"},
        {"a \u2217 b", "a times b"},
        {"x \u21a6 x\u00b2", "x maps to x squared"},
        {"p \u2194 q", "p if and only if q"},
        {"a \u22bb b", "a xor b"},
        {"\u25b3ABC", "triangle ABC"},
        {"10\u2076", "ten to the power of six"},
        {"10\u207b\u00b3", "ten to the power of minus three"},
        {"x\u2074", "x to the power of four"},
        {"2\u2075 = 32", "two to the power of five equals thirty two"},
    };
    grammar_cases::expectAll(cases, "en");
}

// Hours past noon on the hour as the twenty-four-hour clock says them, the services' four digits with a zone,
// glued hours or a colon, a clock time with its seconds and a.m. or p.m., and ranges of times in capitals, from
// a bare hour, or to and from noon.
TEST(EnglishGrammars, TimesOfTheClockRangesAndZones) {
    const grammar_cases::Cases cases = {
        {"17:00 CET", "seventeen hundred CET"},
        {"14:00 GMT+2", "fourteen hundred GMT plus two"},
        {"The train leaves at 18:00.", "The train leaves at eighteen hundred."},
        {"13:00", "thirteen hundred"},
        {"0900 UTC", "oh nine hundred UTC"},
        {"1430Z", "fourteen thirty Z"},
        {"2200 GMT", "twenty two hundred GMT"},
        {"0800h", "oh eight hundred hours"},
        {"20:00 hrs", "twenty hundred hours"},
        {"14:30 hrs", "fourteen thirty hours"},
        {"at 3:15:30 pm", "at three fifteen and thirty seconds PM"},
        {"10:05:20 a.m. EST", "ten oh five and twenty seconds AM EST"},
        {"9AM-5PM", "nine AM to five PM"},
        {"9AM-5PM EST", "nine AM to five PM EST"},
        {"3-4 pm", "three to four PM"},
        {"open 10-6 PM", "open ten to six PM"},
        {"noon-1pm", "noon to one PM"},
        {"10 am - noon", "ten AM to noon"},
        {"9 a.m.-noon", "nine AM to noon"},
        {"9:00\u201317:00 UTC", "nine o'clock to seventeen hundred UTC"},
        {"10AM-2PM daily", "ten AM to two PM daily"},
        {"noon - 2 PM", "noon to two PM"},
        {"1-2 p.m. daily", "one to two PM daily"},
    };
    grammar_cases::expectAll(cases, "en");
}

// Signs standing alone or glued where they are said as words: the number sign before "of" or a number after a
// space, "No." without its space, the at sign of a price, paragraphs, the marks of ownership glued to a name, a
// whole number apart from its fraction's character, cents apart, the degree signs of one character, per mille.
TEST(EnglishGrammars, SignsStandingAloneOrGlued) {
    const grammar_cases::Cases cases = {
        {"# of items", "number of items"},
        {"the # of players", "the number of players"},
        {"# 5", "number five"},
        {"Order # 12345", "Order number one two three four five"},
        {"No.5", "number five"},
        {"No.12 on the list", "number twelve on the list"},
        {"2 @ $5", "two at five dollars"},
        {"@ 5 each", "at five each"},
        {"3 @ 4.99", "three at four point nine nine"},
        {"\u00b6\u00b6 4", "paragraphs four"},
        {"Acme\u00ae", "Acme registered"},
        {"Acme\u2122", "Acme trademark"},
        {"Coke\u00ae and Pepsi\u00ae", "Coke registered and Pepsi registered"},
        {"Acme\u2120", "Acme service mark"},
        {"1 \u2153 cups", "one and one third cups"},
        {"2 \u00be miles", "two and three quarters miles"},
        {"5 \u00a2", "five cents"},
        {"\u2103", "degrees Celsius"},
        {"in \u2109", "in degrees Fahrenheit"},
        {"5\u2030", "five per mille"},
        {"0.8 \u2030", "zero point eight per mille"},
        {"#hashtag", "#hashtag"},
    };
    grammar_cases::expectAll(cases, "en");
}

// Product and model codes: a name and one capital after its hyphen, capitals on both sides of a slash, codes
// in the plural, names with a capital inside them before a number, standards with a point, the wireless
// standards, and the names of processors and protocols.
TEST(EnglishGrammars, ProductAndModelCodes) {
    const grammar_cases::Cases cases = {
        {"USB-C", "USB C"},
        {"a USB-A port", "a USB A port"},
        {"Type-C cable", "Type C cable"},
        {"LTE-A", "LTE A"},
        {"Plan-B", "Plan B"},
        {"PS/2", "PS two"},
        {"I/O", "I O"},
        {"A/C repair", "A C repair"},
        {"TCP/IP", "TCP IP"},
        {"AC/DC", "AC DC"},
        {"MP3s", "MP threes"},
        {"PS4s", "PS fours"},
        {"two F-16s", "two F sixteens"},
        {"MiG-29", "MiG twenty nine"},
        {"SARS-CoV-2", "SARS CoV two"},
        {"H.264", "H two six four"},
        {"H.265 video", "H two six five video"},
        {"802.11n", "eight oh two dot eleven n"},
        {"IEEE 802.11ac", "IEEE eight oh two dot eleven a c"},
        {"24x7", "twenty four seven"},
        {"IPv4", "I P v four"},
        {"IPv6 address", "I P v six address"},
        {"x86-64", "x eighty six sixty four"},
        {"Covid-19", "Covid-nineteen"},
    };
    grammar_cases::expectAll(cases, "en");
}

}  // namespace english_grammar_tests

// An amount below zero: the hyphen or the minus sign before the currency's sign or between the sign (or
// code) and the digits, with cents, grouping and scales; minus is said before the amount.
TEST(EnglishGrammars, AmountsBelowZero) {
    const grammar_cases::Cases cases = {
        {"-$500", "minus five hundred dollars"},
        {"$-500", "minus five hundred dollars"},
        {"-$1", "minus one dollar"},
        {"-$0.50", "minus fifty cents"},
        {"-$20.05", "minus twenty dollars five cents"},
        {"-$1,250", "minus one thousand two hundred and fifty dollars"},
        {"-$1.2 million", "minus one point two million dollars"},
        {"-$3.5M", "minus three point five million dollars"},
        {"-€15", "minus fifteen euros"},
        {"€-15", "minus fifteen euros"},
        {"-£3.99", "minus three pounds ninety nine pence"},
        {"-¥500", "minus five hundred yen"},
        {"-₹750", "minus seven hundred and fifty rupees"},
        {"$\u221220", "minus twenty dollars"},
        {"USD -40", "minus forty us dollars"},
        {"$ -40", "minus forty dollars"},
        {"a loss of -$1.2 million", "a loss of minus one point two million dollars"},
        {"the balance is -$45.10.", "the balance is minus forty five dollars ten cents."},
        {"net: -$300", "net: minus three hundred dollars"},
        {"from $100 to -$50", "from one hundred dollars to minus fifty dollars"},
    };
    grammar_cases::expectAll(cases, "en");
}

// Signs and abbreviations after a number that were left as written: the primes of inches and feet (of minutes and
// seconds after degrees), the ordinal sign written for the degree, per ten thousand, months, nautical miles,
// barrels, pieces, percent, basis points, the units of one character of the square block, and the currency signs
// that text writes after the amount.
TEST(EnglishGrammars, SymbolsAndUnitsAfterNumbers) {
    const grammar_cases::Cases cases = {
        {"12\u2033", "twelve inches"},
        {"a 55\u2033 screen", "a fifty five inch screen"},
        {"6\u2032", "six feet"},
        // After degrees the primes are minutes and seconds of arc.
        {"45\u00b030\u2032", "forty five degrees thirty minutes"},
        {"45\u00b0 30\u2032 15\u2033", "forty five degrees thirty minutes fifteen seconds"},
        {"40\u00b026\u203246\u2033N", "forty degrees twenty six minutes forty six seconds north"},
        {"45\u00b030'", "forty five degrees thirty minutes"},
        {"5 \u00ba", "five degrees"},
        {"5\u00ba", "five degrees"},
        {"1\u00ba", "one degree"},
        {"3 \u2031", "three per ten thousand"},
        {"3 mos", "three months"},
        {"1 mo", "one month"},
        {"3 mos old", "three months old"},
        {"6 mths", "six months"},
        {"2 nmi", "two nautical miles"},
        {"4 bbl", "four barrels"},
        {"6 pcs", "six pieces"},
        {"5 pct", "five percent"},
        {"50 bp", "fifty basis points"},
        {"3 \u338f", "three kilograms"},
        {"10\u20ac", "ten euros"},
        {"10 \u20ac", "ten euros"},
        {"1\u20ac", "one euro"},
        {"2.50\u20ac", "two euros fifty cents"},
        {"0.50\u20ac", "fifty cents"},
        {"5 \u00a3", "five pounds"},
        {"20 \u00a5", "twenty yen"},
        {"100 \u20b9", "one hundred rupees"},
        {"It costs 10\u20ac.", "It costs ten euros."},
    };
    grammar_cases::expectAll(cases, "en");
}

// An ordinal or the day of a date with a possessive after its ending: the possessive stays with the ordinal's
// words (its ending was left as a word of its own: may third rd's). Months are said in small letters, as in
// every date.
TEST(EnglishGrammars, PossessiveOrdinalsAndDates) {
    const grammar_cases::Cases cases = {
        {"May 3rd's", "may third's"},
        {"the May 3rd's meeting", "the may third's meeting"},
        {"June 1st's", "june first's"},
        {"Jan 22nd's", "january twenty second's"},
        {"Jan 3rd\u2019s", "january third\u2019s"},
        {"3rd's", "third's"},
        {"the 5th's", "the fifth's"},
        {"21st's", "twenty first's"},
        {"11th's", "eleventh's"},
    };
    grammar_cases::expectAll(cases, "en");
}

// Units that text writes in the plural or squared (tsps, sq yds), points, billions after a plain number, inches
// before a full stop (which still ends the sentence), and a price per a unit of weight or volume.
TEST(EnglishGrammars, PluralSquareUnitsAndPricesPerUnit) {
    const grammar_cases::Cases cases = {
        {"Mix 3 tsps sugar.", "Mix three teaspoons sugar."},
        {"The yard is 200 sq yds.", "The yard is two hundred square yards."},
        {"The index closed down 0.4 pts.", "The index closed down zero point four points."},
        {"The population is 1.4bn.", "The population is one point four billion."},
        {"Rainfall totaled 2.5 in.", "Rainfall totaled two point five inches."},
        {"It is 1 in. long", "It is one inch. long"},
        {"Costs $3.99/lb.", "Costs three dollars ninety nine cents per pound."},
        {"The price is $5/kg.", "The price is five dollars per kilogram."},
    };
    grammar_cases::expectAll(cases, "en");
}

// Markup tags are said by their names (a closing one with "slash"), never as comparisons; comparisons written with
// two characters; the dollar sign after an amount.
TEST(EnglishGrammars, MarkupTagsComparisonsAndTrailingDollars) {
    const grammar_cases::Cases cases = {
        {"Use <div> tags for layout.", "Use div tags for layout."},
        {"Wrap it in <b>bold</b> text.", "Wrap it in b bold slash b text."},
        {"<b>5</b>", "b five slash b"},
        {"<h1>Title</h1>", "h one Title slash h one"},
        {"Add <br/> here.", "Add b r here."},
        {"x >= 10", "x is greater than or equal to ten"},
        {"y <= 5", "y is less than or equal to five"},
        {"a != b", "a is not equal to b"},
        {"It cost 50$.", "It cost fifty dollars."},
        {"Prices start at 20$ each.", "Prices start at twenty dollars each."},
    };
    grammar_cases::expectAll(cases, "en");
}

// Dots and slashes in file paths: every name and mark said, the full stop after a path left to end the sentence.
TEST(EnglishGrammars, FilePaths) {
    const grammar_cases::Cases cases = {
        {"The config lives in /etc/nginx/nginx.conf.", "The config lives in slash e t c slash n g i n x slash n g i n x dot c o n f."},
        {"Edit ~/.bashrc now", "Edit tilde slash dot b a s h r c now"},
        {"Run ./configure && make.", "Run dot slash configure and make."},
        {"Check src/main.cpp line 42.", "Check s r c slash main dot c p p line forty two."},
        {"../config/settings.json", "dot dot slash config slash settings dot j son"},
        {"Open C:\\Program Files\\App\\app.exe.", "Open C colon backslash program files backslash app backslash app dot exe."},
        {"/usr/local/bin/", "slash u s r slash local slash bin slash"},
    };
    grammar_cases::expectAll(cases, "en");
}

// A measure or an amount between "a" and a noun is said with its unit in the singular (a twenty dollar bill).
TEST(EnglishGrammars, MeasuresAndAmountsBeforeANoun) {
    const grammar_cases::Cases cases = {
        {"A $20 bill.", "A twenty dollar bill."},
        {"A 45° angle.", "A forty five degree angle."},
        {"A 50mm lens", "A fifty millimeter lens"},
        {"A 60 W bulb", "A sixty watt bulb"},
        {"a 2 L bottle", "a two liter bottle"},
        {"A 25 bp cut", "A twenty five basis point cut"},
        {"He paid $20 today.", "He paid twenty dollars today."},
        {"A 12 V battery", "A twelve volt battery"},
        {"220 V outlet", "two hundred and twenty volt outlet"},
        {"5 V and 3 A", "five volts and three A"},
    };
    grammar_cases::expectAll(cases, "en");
}

// Readings that a number's neighbours decide: blood pressure with "over", a scale's ratio, a month and a day after
// "on", an aperture, measures by measures, hours and minutes with their letters, small Roman page numbers, a Greek
// letter with letters and a power, the emergency number, even chances, splits and team names.
TEST(EnglishGrammars, NumbersTheirNeighboursDecide) {
    const grammar_cases::Cases cases = {
        {"BP 120/80", "BP one hundred and twenty over eighty"},
        {"A 1:50 scale model.", "A one to fifty scale model."},
        {"On 4/20 we met.", "On april twentieth we met."},
        {"At noon on 12/25.", "At noon on december twenty fifth."},
        {"Shot at f/2.8", "Shot at f two point eight"},
        {"2 cm x 3 cm", "two centimeters by three centimeters"},
        {"It took 2h 30m.", "It took two hours thirty minutes."},
        {"Page xiv of the preface.", "Page fourteen of the preface."},
        {"The area is \u03c0r\u00b2.", "The area is pi r squared."},
        {"Dial 911 now.", "Dial nine one one now."},
        {"It's 50-50.", "It's fifty fifty."},
        {"The 80/20 rule.", "The eighty twenty rule."},
        {"The 49ers won.", "The forty niners won."},
        {"Vol. 3", "volume three"},
    };
    grammar_cases::expectAll(cases, "en");
}

// Abbreviations that their neighbours decide: revenue before an amount, basis points before a rate's move, a race's
// distance in meters, a score out of a round maximum, care of, and the rates of change.
TEST(EnglishGrammars, AbbreviationsTheirNeighboursDecide) {
    const grammar_cases::Cases cases = {
        {"Rev. $3.2bn", "revenue three point two billion dollars"},
        {"Rev. Smith", "reverend Smith"},
        {"a 50 bps hike", "a fifty basis point hike"},
        {"He won the 400m hurdles.", "He won the four hundred meter hurdles."},
        {"He ran the 100m in 9.58 seconds.", "He ran the one hundred meters in nine point five eight seconds."},
        {"GPA 3.8/4.0", "GPA three point eight out of four point zero"},
        {"c/o John", "care of John"},
        {"The km/h limit.", "The kilometers per hour limit."},
        {"Up 5% m/m", "Up five percent month on month"},
    };
    grammar_cases::expectAll(cases, "en");
}

// Amounts of ten digits or more keep their currency, and the currencies of other countries are named, before or after
// the amount, by sign or by code; a rate after a scaled amount is per its unit.
TEST(EnglishGrammars, LargeAmountsAndTheCurrenciesOfOtherCountries) {
    const grammar_cases::Cases cases = {
        {"\u20ac6,300,000,000 was raised.", "six billion three hundred million euros was raised."},
        {"$12,500,000,000", "twelve billion five hundred million dollars"},
        {"\u00a31,234,567,890.50", "one billion two hundred thirty four million five hundred sixty seven thousand eight hundred and ninety "
                                   "pounds fifty pence"},
        {"$5,000,000,000,000", "five trillion dollars"},
        {"Tickets cost C$25, A$30 or CHF 40.", "Tickets cost twenty five canadian dollars, thirty australian dollars or forty swiss "
                                               "francs."},
        {"NZ$ 15 and HK$20", "fifteen new zealand dollars and twenty hong kong dollars"},
        {"CAD 1 or SEK 300", "one canadian dollar or three hundred swedish kronor"},
        {"C$5.50", "five canadian dollars fifty cents"},
        {"CHF 1.05", "one swiss franc five centimes"},
        {"R$ 0.50", "fifty centavos"},
        {"R$ 50 and Mex$ 100", "fifty reais and one hundred mexican pesos"},
        {"\u20bd500, \u20ba30 and \u20b11,500", "five hundred rubles, thirty lira and one thousand five hundred pesos"},
        {"40 z\u0142 or 2,500 SEK", "forty zlotys or two thousand five hundred swedish kronor"},
        {"\u0e3f200 and 50,000 \u20ab", "two hundred baht and fifty thousand dong"},
        {"He owes -C$20.", "He owes minus twenty canadian dollars."},
        {"Salary: $85K\u2013$95K/yr", "Salary: eighty five thousand dollars to ninety five thousand dollars per year"},
        {"Rent $1.5K/mo", "Rent one point five thousand dollars per month"},
    };
    grammar_cases::expectAll(cases, "en");
}

// Timetables, opening hours, price lists, ads and addresses: weekdays in ranges and lists, and the abbreviations
// that stand for one word, alone or before a number.
TEST(EnglishGrammars, AbbreviationsOfTimetablesPriceListsAndAds) {
    const grammar_cases::Cases cases = {
        {"Open Mon\u2013Thu 9am\u20135pm, Fri\u2013Sun closed.", "Open Monday to Thursday nine AM to five PM, Friday to Sunday closed."},
        {"MON-FRI 9AM-5PM", "Monday to Friday nine AM to five PM"},
        {"Open Tue-Thu and Sat\u2013Sun.", "Open Tuesday to Thursday and Saturday to Sunday."},
        {"Mon, Wed & Fri: yoga.", "Monday, Wednesday and Friday: yoga."},
        {"Classes Mon/Wed 6pm.", "Classes Monday and Wednesday six PM."},
        {"Sat 10:00 and Sun 12:00-5pm.", "Saturday ten o'clock and Sunday twelve o'clock to five PM."},
        {"The Sun rose. We sat down. She will wed him.", "The Sun rose. We sat down. She will wed him."},
        {"The party on Sat.", "The party on Saturday"},
        {"Prices incl. VAT, excl. shipping, min. 2, max. 10.", "Prices including VAT, excluding shipping, minimum two, maximum ten."},
        {"min. order 5 pcs", "minimum order five pieces"},
        {"It takes 20 min. Then a 5 min. walk.", "It takes twenty minutes. Then a five minutes walk."},
        {"Apt. 4B is free.", "apartment four B is free."},
        {"Ste. 200, Bldg. C, Fl. 4, Rm. 410", "suite two hundred, building C, floor four, room four hundred and ten"},
        {"Dep. 08:15 arr. 11:40, Plat. 3", "departure eight fifteen arrival eleven forty, platform three"},
        {"reg. $49.99, now $29.99 ea.", "regular forty nine dollars ninety nine cents, now twenty nine dollars ninety nine cents each"},
        {"Est. 1850 and est. 5,000 fans", "established eighteen fifty and estimated five thousand fans"},
        {"Qty. 3, wt. 5 oz, avg. 2", "quantity three, weight five ounces, average two"},
        {"Call Tel. 555-1234", "Call telephone five five five, one two three four"},
        {"Open 24 hrs, 7 days/wk.", "Open twenty four hours, seven days per week."},
        {"Take 2 tablets 3x/day.", "Take two tablets three times per day."},
        {"120k mi. on it, 80K km.", "one hundred twenty thousand miles on it, eighty thousand kilometers."},
    };
    grammar_cases::expectAll(cases, "en");
}

// Roman numerals of forty and above after a name, domains that end in a country's two letters after another part,
// files' addresses, and signs glued to the word or number after them.
TEST(EnglishGrammars, NumeralsAfterNamesDomainsFileAddressesAndGluedSigns) {
    const grammar_cases::Cases cases = {
        {"Ramses XLI, Super Bowl LVIII, Apollo XLV", "Ramses forty one, Super Bowl fifty eight, Apollo forty five"},
        {"Size XL, Apple CLI", "Size XL, Apple CLI"},
        {"See site.com.tw and firma.co.th.", "See site dot com dot t w and firma dot co dot t h."},
        {"Mail info@firma.com.ua now.", "Mail info at firma dot com dot u a now."},
        {"See example.ua and test.vn.", "See example dot u a and test dot v n."},
        {"Try file:///etc/hosts please.", "Try file colon slash slash slash e t c slash hosts please."},
        {"Open file:///C:/Users/jo/notes.txt now.", "Open file colon slash slash slash C colon slash users slash j o slash notes dot t x t "
                                                     "now."},
        {"<5 ms and >10 GB", "less than five milliseconds and more than ten gigabytes"},
        {"2 < 5", "two is less than five"},
        {"x2 speed and x10 zoom", "times two speed and times ten zoom"},
        {"x2 + y2 = 5", "x two plus y two equals five"},
        {"3/$10", "three for ten dollars"},
    };
    grammar_cases::expectAll(cases, "en");
}

// A minus after an opening bracket or quote is a sign, saint and street by what follows St., quotients too tall to be
// fractions, scales written on numbers, measures joined to a noun, degrees of a place, weekdays before dates and
// dotted times, ratings, basis points of a move, and units written on numbers.
TEST(EnglishGrammars, SignsAfterBracketsStreetsQuotientsAndScalesOnNumbers) {
    const grammar_cases::Cases cases = {
        {"The stock fell (-2.2%).", "The stock fell (minus two point two percent)."},
        {"[-3] and \"-4\"", "[minus three] and \"minus four\""},
        {"(5-3)", "(five to three)"},
        {"Dr. Smith works at St. Mary's Hospital on Main St.", "doctor Smith works at saint Mary's Hospital on Main street"},
        {"He lives on Baker St., London.", "He lives on Baker street, London."},
        {"St. Louis and St Patrick", "saint Louis and saint Patrick"},
        {"BP was 140/90.", "BP was one hundred and forty over ninety."},
        {"1000/250", "one thousand over two hundred and fifty"},
        {"11/12 and 100/3", "eleven twelfths and one hundred thirds"},
        {"It grew from 1.2M to 1.5M.", "It grew from one point two million to one point five million."},
        {"It has 250M users; 3M makes tape.", "It has two hundred fifty million users; three M makes tape."},
        {"a 30-yr loan and the 40-yd dash", "a thirty year loan and the forty yard dash"},
        {"a 5-lb bag and a 10-min walk", "a five pound bag and a ten minute walk"},
        {"The 2-in-1 laptop.", "The two-in-one laptop."},
        {"At 40.7128\u00b0 N, 74.0060\u00b0 W.", "At forty point seven one two eight degrees north, seventy four point zero zero six zero degrees west."},
        {"On Sat., Oct. 12th at 10 a.m.", "On Saturday, october twelfth at ten AM."},
        {"Mon.\u2013Fri. 8 a.m.\u20136 p.m.; Sat. 9 a.m.\u20131 p.m.", "Monday to Friday eight AM to six PM.; Saturday nine AM to one PM."},
        {"Rated 4.5/5 by 2,000+ users.", "Rated four point five out of five by two thousand plus users."},
        {"Rates rose by 25 bps.", "Rates rose by twenty five basis points."},
        {"The record is 9.58s.", "The record is nine point five eight seconds."},
        {"a 12V adapter, 1W", "a twelve volts adapter, one watt"},
        {"The A12V part", "The A twelve V part"},
    };
    grammar_cases::expectAll(cases, "en");
}

// The kinds a review of everyday text found: the words of a web address's path, weekdays with their full stop,
// codes in groups after the word that names them, a month and a day with a leading zero, and one time in two zones.
TEST(EnglishGrammars, WeekdaysCodesInGroupsPaddedDatesAndTimesInTwoZones) {
    const grammar_cases::Cases cases = {
        {"Download the app at example.com/app now.", "Download the app at example dot com slash app now."},
        {"High on Wed. and low on Thu. again", "High on Wednesday and low on Thursday again"},
        {"She left on Sun. for Paris; it orbits the Sun.", "She left on Sunday for Paris; it orbits the Sun."},
        {"Open Sun 10-4", "Open Sunday ten to four"},
        {"Your verification code is 739 204.", "Your verification code is seven three nine two zero four."},
        {"The meeting ID is 845 2231 9087.", "The meeting ID is eight four five two two three one nine zero eight seven."},
        {"He scored 12 40 times", "He scored twelve forty times"},
        {"We received it on 11/02.", "We received it on november second."},
        {"Due 02/14 and 3/4 of the land", "Due february fourteenth and three quarters of the land"},
        {"It starts at 1 PM ET / 10 AM PT.", "It starts at one PM ET, ten AM PT."},
    };
    grammar_cases::expectAll(cases, "en");
}

// The kinds a second review of everyday text found: a house number with a direction and a street's name, plural
// words of a path, a month and a day after a word of time, the digits a card ends in, a year between a
// determiner and a noun, a score after its word, inches after dimensions, and Sunday after closed.
TEST(EnglishGrammars, HouseDirectionsCardDigitsYearsBeforeNounsAndScores) {
    const grammar_cases::Cases cases = {
        {"The store at 310 W. Broadway closes early.", "The store at three ten West Broadway closes early."},
        {"Find them at example.org/talks/2024.", "Find them at example dot org slash talks slash two zero two four."},
        {"Confirmed for 10/14 at 9:30 AM.", "Confirmed for october fourteenth at nine thirty AM."},
        {"Cut by 1/2 and for 1/2 cup", "Cut by one half and for one half cup"},
        {"Your card ending in 4821 was charged.", "Your card ending in four eight two one was charged."},
        {"The band's 1985 album and their 2019 tour", "The band's nineteen eighty five album and their twenty nineteen tour"},
        {"The 2025 fiscal year", "The twenty twenty five fiscal year"},
        {"In 1985 albums sold well.", "In nineteen eighty five albums sold well."},
        {"Score: 7/10, would buy again.", "Score: seven out of ten, would buy again."},
        {"It measures 10 x 8 x 4 in.", "It measures ten by eight by four inches"},
        {"Hours: Mon.\u2013Sat. 9\u20136, closed Sun.", "Hours: Monday to Saturday nine to six, closed Sunday"},
    };
    grammar_cases::expectAll(cases, "en");
}

// The kinds a third review of everyday text found: a month and a day after more words of time, pound-feet, liters
// written on a decimal, a unit after a scale word, and a range of inches with its full stop.
TEST(EnglishGrammars, DatesAfterWordsOfTimeTorqueEnginesPicturesAndScaledUnits) {
    const grammar_cases::Cases cases = {
        {"Coupons expire 12/31.", "Coupons expire december thirty first."},
        {"It makes 280 lb-ft of torque.", "It makes two hundred and eighty pound feet of torque."},
        {"It has a 2.0L engine and a 2 L bottle.", "It has a two point zero liter engine and a two liter bottle."},
        {"The 1,080 pages", "The one thousand eighty pages"},
        {"The sun is 150 million km away.", "The sun is one hundred fifty million kilometers away."},
        {"He has 5 million in cash.", "He has five million in cash."},
        {"Rain totals of 2-3 in. are possible.", "Rain totals of two to three inches are possible."},
    };
    grammar_cases::expectAll(cases, "en");
}
