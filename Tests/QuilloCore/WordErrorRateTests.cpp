/*
 * Checks the word error rate helpers against worked cases: edits gives the edit count and the
 * reference's word count, rate is their ratio, and normalize splits text into lowercase words,
 * ignoring punctuation and treating ё as е.
 */
#include "QuilloCore/WordErrorRate.hpp"

#include <gtest/gtest.h>

using quillo::WordErrorRate;

TEST(WordErrorRate, WorkedExamples) {
    struct Case {
        std::string reference, hypothesis;
        int edits, words;
        double rate;
    };
    // "the quick brown fox" against "quick brown fox jumps" is one deletion and one insertion, 2
    // edits over 4 words, 0.5; an empty reference still rates 1.0, and "word" against three words
    // rates 3.0.
    const std::vector<Case> cases = {
        {"", "", 0, 0, 0.0},
        {"", "one two three", 3, 0, 1.0},
        {"one two three four", "", 4, 4, 1.0},
        {"Hello, World!", "hello world", 0, 2, 0.0},
        {"ЁЛКА зелёная", "елка зеленая", 0, 2, 0.0},
        {"the cat sat down", "the dog sat down", 1, 4, 0.25},
        {"word", "alpha beta gamma", 3, 1, 3.0},
        {"the quick brown fox", "quick brown fox jumps", 2, 4, 0.5},
    };
    for (const auto& c : cases) {
        const auto [e, w] = WordErrorRate::edits(c.reference, c.hypothesis);
        EXPECT_EQ(e, c.edits) << c.reference << " | " << c.hypothesis;
        EXPECT_EQ(w, c.words) << c.reference << " | " << c.hypothesis;
        EXPECT_DOUBLE_EQ(WordErrorRate::rate(c.reference, c.hypothesis), c.rate) << c.reference;
    }
}

TEST(WordErrorRate, Normalisation) {
    using V = std::vector<std::string>;
    // Apostrophes and commas split words; letters and digits together stay one word.
    EXPECT_EQ(WordErrorRate::normalize("don't"), (V{"don", "t"}));
    EXPECT_EQ(WordErrorRate::normalize("5th item"), (V{"5th", "item"}));
    EXPECT_EQ(WordErrorRate::normalize("3,14"), (V{"3", "14"}));
    EXPECT_EQ(WordErrorRate::normalize("  Привет,\tМИР\n"), (V{"привет", "мир"}));
    // Combining marks stay inside the word; symbols and other numerals separate.
    EXPECT_EQ(WordErrorRate::normalize("cafe\u0301 a+b ½x"), (V{"cafe\u0301", "a", "b", "x"}));
}
