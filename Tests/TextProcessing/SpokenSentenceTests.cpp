// Dictated sentences that mix several spoken forms, through nemo_normalize_sentence: each span must be
// written without taking a neighbouring word, and no word that no rule reads is ever lost.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "text_processing.h"

namespace spoken_sentence_tests {

struct Case {
    const char* spoken;
    const char* written;
};

std::string call(char* (*normalize)(const char*), const std::string& text) {
    char* out = normalize(text.c_str());
    std::string copy = out ? out : "<null>";
    nemo_free_string(out);
    return copy;
}

// Written from the rules by hand: a date and an amount in one sentence, telephone numbers after words that
// look like numbers, addresses inside sentences, times beside ranges that are no times.
const Case kSentences[] = {
    {"i paid twenty five dollars on the fifth of may", "i paid $25 on 5 may"},
    {"the meeting is at five thirty p m on january fifth twenty twenty",
     "the meeting is at 05:30 p.m. on january 5 2020"},
    {"call me at five five five one two three four", "call me at 555-1234"},
    {"I have two kids and my number is five five five one two three four",
     "I have 2 kids and my number is 555-1234"},
    {"please send it to john at example dot com", "please send it to john@example.com"},
    {"please send it to john at example dot com by june first",
     "please send it to john@example.com by june 1"},
    {"we need two to three days", "we need 2 to 3 days"},
    {"between five and six people came", "between 5 and 6 people came"},
    {"the invoice of twenty dollars is due on june fifth", "the invoice of $20 is due on june 5"},
    {"it costs five dollars and fifty cents at the shop", "it costs $5.50 at the shop"},
    {"we drove sixty miles per hour for three hours", "we drove 60 mph for 3 h"},
    {"the file is five hundred megabytes and took ten minutes", "the file is 500 MB and took 10 minutes"},
    {"she was born in nineteen eighty four in march", "she was born in 1984 in march"},
    {"the rate rose by three point five percent in the first quarter of twenty twenty four",
     "the rate rose by 3.5 % in the Q1 2024"},
    {"two thirds of the team voted", "2/3 of the team voted"},
    {"add three quarters of a cup", "add 3/4 of a cup"},
    {"visit shop dot test for the details", "visit shop.test for the details"},
    {"go to w w w dot shop dot test and sign up", "go to www.shop.test and sign up"},
    {"the train leaves at ten to six from platform nine", "the train leaves at 05:50 from platform 9"},
    {"the temperature was minus five degrees celsius at seven a m",
     "the temperature was -5 \u00B0C at 07:00 a.m."},
    {"it weighs two point five kilograms", "it weighs 2.5 kg"},
    {"the company earned two point five million dollars in twenty nineteen",
     "the company earned $2.5 million in 2019"},
    {"he was born on the twenty first of june nineteen ninety", "he was born on 21 june 1990"},
    {"the screen is one zero two four by seven six eight", "the screen is 1024 by 768"},
    {"we sold twelve hundred tickets", "we sold 1200 tickets"},
    {"buy the r t x three zero nine zero today", "buy the RTX 3090 today"},
    {"the dinosaurs lived sixty five million years ago", "the dinosaurs lived 65 million years ago"},
    {"the temple was built in three hundred b c", "the temple was built in 300BC"},
    {"music from the nineteen eighties is back", "music from the 1980s is back"},
    {"the twenties were wild", "the 20s were wild"},
    {"meet me at half past two in the lobby", "meet me at 02:30 in the lobby"},
    {"wake me at quarter to seven tomorrow", "wake me at 06:45 tomorrow"},
    {"the store opens at nine o'clock", "the store opens at 09:00"},
    {"the call is at three pm e s t", "the call is at 03:00 p.m. est"},
    {"i ran five kilometers in thirty minutes", "i ran 5 km in 30 minutes"},
    {"the room is twenty square meters", "the room is 20 m\u00B2"},
    {"a speed of ten meters per second", "a speed of 10 m/s"},
    {"set the oven to two hundred degrees celsius", "set the oven to 200 \u00B0C"},
    {"the bill was one hundred and five dollars", "the bill was $105"},
    {"she gave me a twenty dollar bill", "she gave me a $20 bill"},
    {"we paid ninety nine cents for it", "we paid $0.99 for it"},
    {"the stock fell to point five dollars", "the stock fell to $.5"},
    {"the loan is three billion won", "the loan is \u20A93 billion"},
    {"the budget is ten million yen this year", "the budget is \u00A510 million this year"},
    {"they invested seven million yuan last year", "they invested 7 million yuan last year"},
    {"pi is about three point one four", "pi is about 3.14"},
    {"the score was minus two point five", "the score was -2.5"},
    {"the city has two million people", "the city has 2 million people"},
    {"i live at one two three main street", "i live at 123 main street"},
    {"the code is b five", "the code is b 5"},
    {"dial nine one one now", "dial 911 now"},
    {"my number is plus forty four two zero seven nine four six zero nine five eight",
     "my number is +44 207-946-0958"},
    {"call one eight zero zero five five five one two one two for help", "call 1 800-555-1212 for help"},
    {"the office number is five five five one two three four five six seven",
     "the office number is 555-123-4567"},
    {"he scored twenty one points in the second half", "he scored 21 points in the 2nd half"},
    {"the version is two point one", "the version is 2.1"},
    {"i bought one point five liters of milk", "i bought 1.5 l of milk"},
    {"send the files to a b c at shop dot test today", "send the files to abc@shop.test today"},
    {"contact j doe one at shop dot test", "contact jdoe1@shop.test"},
    {"the site is h t t p s colon slash slash shop dot test", "the site is https://shop.test"},
    {"open shop dot test slash help in the browser", "open shop.test/help in the browser"},
    {"we met on may twenty first", "we met on may 21"},
    {"the deadline is january twenty twenty", "the deadline is january 2020"},
    {"the party is on june twenty five", "the party is on june 25"},
    {"we moved here in two thousand and five", "we moved here in 2005"},
    {"the war ended in nineteen forty five", "the war ended in 1945"},
    {"i need four hundred grams of flour", "i need 400 g of flour"},
    {"the tank holds fifty liters", "the tank holds 50 l"},
    {"the engine makes three hundred horsepower", "the engine makes 300 hp"},
    {"the bulb gives eight hundred lumens", "the bulb gives 800 lm"},
    {"the download speed is one hundred megabits per second", "the download speed is 100 Mbps"},
    {"the plant produces five hundred megawatts", "the plant produces 500 MW"},
    {"i slept eight hours last night", "i slept 8 h last night"},
    {"add ten percent to the bill", "add 10 % to the bill"},
    {"it is five thirty and the bus is late", "it is 05:30 and the bus is late"},
    {"the flight lands at ten oh five", "the flight lands at 10:05"},
    {"let us meet at ten thirty a m", "let us meet at 10:30 a.m."},
    {"the kids are five and seven", "the kids are 5 and 7"},
    {"one hundred and twenty people came", "120 people came"},
    {"a thousand people came", "1000 people came"},
    {"and twenty more arrived", "and 20 more arrived"},
    {"we need a hundred chairs and fifty tables", "we need 100 chairs and 50 tables"},
    {"the team won five to two", "the team won 5 to 2"},
    {"the year two thousand twenty five starts soon", "the year 2025 starts soon"},
    {"i was born on the fifth of may nineteen ninety", "i was born on 5 may 1990"},
    {"it happened in the fourth quarter of twenty twenty", "it happened in the Q4 2020"},
    {"the price is five dollars fifty", "the price is $5.50"},
    {"i owe you ten dollars and five cents", "i owe you $10.05"},
    {"we have one hundred cents", "we have 100 cents"},
    {"the box is three cubic meters", "the box is 3 m\u00B3"},
    {"the farm is two square miles", "the farm is 2 sq mi"},
    {"the ceiling is ten feet high", "the ceiling is 10 ft high"},
    {"the distance is five kilometers away from town", "the distance is 5 km away from town"},
    {"the game starts at seven p m g m t", "the game starts at 07:00 p.m. gmt"},
    {"the chip runs at three point five megahertz", "the chip runs at 3.5 MHz"},
    {"the voltage is twelve volts", "the voltage is 12 V"},
    {"i read two thirds of the book by june fifth", "i read 2/3 of the book by june 5"},
    {"we ordered five pizzas for twenty dollars and fifty cents", "we ordered 5 pizzas for $20.50"},
    {"meet me at five pm at shop dot test", "meet me at 05:00 p.m. at shop.test"},
    {"the password is x seven nine", "the password is x 79"},
    {"the population grew by one point five billion", "the population grew by 1.5 billion"},
    {"order number four five six seven arrived", "order number 4567 arrived"},
    {"the tenth of march was cold", "10 march was cold"},
    {"we meet every second tuesday", "we meet every 2nd tuesday"},
    {"the temperature dropped to twenty degrees fahrenheit overnight",
     "the temperature dropped to 20 \u00B0F overnight"},
    {"i moved in march two thousand and ten", "i moved in march 2010"},
    {"the concert is at eight o'clock in the evening", "the concert is at 08:00 p.m."},
    {"the ticket costs twelve dollars and the parking is five",
     "the ticket costs $12 and the parking is 5"},
    {"the lab is at ten dot four dot one one", "the lab is at 10.4.11"},
    {"the ip is one nine two dot one six eight dot one dot one", "the ip is 192.168.1.1"},
    {"five people paid twenty dollars each", "5 people paid $20 each"},
    {"at seven thirty we paid thirty dollars", "at 07:30 we paid $30"},
    {"on the first of june two people left", "on 1 june 2 people left"},
    {"chapter twenty one starts on page three hundred", "chapter 21 starts on page 300"},
    {"hello comma i paid five dollars period", "hello , i paid $5 ."},
    {"hello there how are you", "hello there how are you"},
    {"reach me at shop dot test", "reach me at shop.test"},
    {"write to me at john at example dot com", "write to me at john@example.com"},
    {"email j doe one at shop dot test please", "email jdoe1@shop.test please"},
    {"in nineteen ninety nine five people came", "in 1999 5 people came"},
    {"version two dot one", "version 2.1"},
    {"the meeting moved from nine to ten thirty p m", "the meeting moved from 9 to 10:30 p.m."},
    {"we need ten to fifteen people", "we need 10 to 15 people"},
    {"the kids are between two and three years old", "the kids are between 2 and 3 years old"},
    {"the score was two to one at half time", "the score was 2 to 1 at half time"},
};

TEST(SpokenSentences, EachSpanIsWrittenWithoutItsNeighbours) {
    EXPECT_GE(std::size(kSentences), 100u);
    for (const Case& c : kSentences) EXPECT_EQ(call(nemo_normalize_sentence, c.spoken), c.written) << c.spoken;
}

// Words of the rules' vocabularies, and ordinary words that no rule reads.
const std::vector<std::string_view> kRuleWords = {
    "zero", "oh", "o", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven",
    "twelve", "fifteen", "nineteen", "twenty", "thirty", "forty", "fifty", "ninety", "hundred", "thousand",
    "million", "billion", "a", "and", "minus", "negative", "point", "double", "triple", "plus", "first", "second",
    "third", "fifth", "half", "halves", "quarter", "quarters", "thirds", "hundredths", "dollar", "dollars", "cent",
    "cents", "won", "yen", "yuan", "united", "states", "meters", "kilometers", "miles", "per", "hour", "hours",
    "square", "cubic", "percent", "degrees", "celsius", "kilo", "watt", "megabytes", "feet", "past", "to",
    "o'clock", "am", "pm", "p", "m", "in", "the", "morning", "evening", "minutes", "g", "t", "e", "s", "est", "may",
    "june", "january", "of", "b", "c", "d", "ad", "bc", "nineties", "eighties", "at", "dot", "slash", "colon",
    "dash", "underscore", "hyphen", "w", "h", "x", "j", "is", "com", "ssn", "r", "comma", "period", "question",
    "mark"};
const std::vector<std::string_view> kOrdinaryWords = {"apples", "garden", "window", "river",  "yellow", "pencil",
                                                      "kitchen", "tomorrow", "quickly", "happy", "people", "meeting",
                                                      "blue",   "green",   "table",  "letter", "bridge", "coffee"};

// Every ordinary word of the input stands in the output, in the input's order (an address may join it
// with its neighbours, so it is looked for as a piece of text).
void expectOrdinaryWordsKept(const std::vector<std::string>& ordinary, const std::string& input,
                             const std::string& output) {
    size_t from = 0;
    for (const std::string& word : ordinary) {
        size_t at = output.find(word, from);
        ASSERT_NE(at, std::string::npos) << "\"" << word << "\" lost from \"" << input << "\": \"" << output << "\"";
        from = at + word.size();
    }
}

TEST(SpokenSentences, NoWordThatNoRuleReadsIsLost) {
    std::mt19937 random(20261212);  // fixed: every run draws the same sentences
    for (int n = 0; n < 3000; ++n) {
        size_t length = 1 + random() % 14;
        std::string input;
        std::vector<std::string> ordinary;
        for (size_t i = 0; i < length; ++i) {
            std::string word;
            if (random() % 10 < 3) {
                word = kOrdinaryWords[random() % kOrdinaryWords.size()];
                ordinary.push_back(word);
            } else {
                word = kRuleWords[random() % kRuleWords.size()];
            }
            if (!input.empty()) input += ' ';
            input += word;
        }
        expectOrdinaryWordsKept(ordinary, input, call(nemo_normalize_sentence, input));
        expectOrdinaryWordsKept(ordinary, input, call(nemo_normalize, input));
        if (ordinary.size() == length) {
            EXPECT_EQ(call(nemo_normalize_sentence, input), input);
        }
        if (HasFatalFailure()) return;
    }
}

}  // namespace spoken_sentence_tests
