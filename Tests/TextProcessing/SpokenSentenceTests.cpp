// Dictated sentences that mix several spoken forms, through nemo_normalize_sentence: each span must be
// written without taking a neighbouring word, and no word that no rule reads is ever lost.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "SpokenSentenceTable.hpp"
#include "text_processing.h"

namespace spoken_sentence_tests {

std::string call(char* (*normalize)(const char*), const std::string& text) {
    char* out = normalize(text.c_str());
    std::string copy = out ? out : "<null>";
    nemo_free_string(out);
    return copy;
}

TEST(SpokenSentences, EachSpanIsWrittenWithoutItsNeighbours) {
    using spoken_sentence_table::kSentences;
    EXPECT_GE(std::size(kSentences), 100u);
    for (const auto& c : kSentences) EXPECT_EQ(call(nemo_normalize_sentence, c.spoken), c.written) << c.spoken;
}

// The rules' tables are built on first use: threads that start at once all get the same written forms.
TEST(SpokenSentences, ThreadsStartingTogetherAgree) {
    using spoken_sentence_table::kSentences;
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (size_t t = 0; t < wrong.size(); ++t) {
        threads.emplace_back([&wrong, t] {
            for (const auto& c : kSentences) wrong[t] += call(nemo_normalize_sentence, c.spoken) != c.written;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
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
