#include "Murmel/ASR/TokenLanguageFilter.hpp"

#include <gtest/gtest.h>

#include <cmath>

using murmel::Language;
using murmel::Script;
using murmel::TokenLanguageFilter;
using murmel::TokenVocabulary;

TEST(TokenLanguageFilterTest, ScriptsAllowTheirOwnLettersAndSharedMarks) {
    struct Case {
        const char* text;
        bool latin, cyrillic, greek;
    };
    const Case cases[] = {
        {"привет", false, true, false},
        {"privet", true, false, false},
        {"12,5", true, true, true},
        {"", true, true, true},
        {"caf\u00e9 stra\u00dfe \u0142", true, false, false},
        {"\u0259", false, false, false},         // schwa, IPA block
        {"\u03ad\u03bd\u03b1", false, false, true},  // Greek with tonos
        {"\u0451", false, true, false},          // Cyrillic io
        {"\u1f00", false, false, true},
        {"\u0301", true, false, true},           // combining acute
        {"\u0085", false, false, false},         // C1 control
        {"\u2581a", false, false, false},        // the word-start mark belongs to no script
        {"\xff", false, false, false},           // not UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::latin), c.latin) << c.text;
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::cyrillic), c.cyrillic) << c.text;
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::greek), c.greek) << c.text;
    }
}

TEST(TokenLanguageFilterTest, TopKFilterKeepsTheBestCandidateInTheScript) {
    const TokenVocabulary vocabulary{{10, "\u2581hello"}, {20, "\u2581привет"}, {30, "мир"}, {40, "\u2581"}, {50, "\u2581x"}};
    const std::vector<int> ids{10, 20, 30};

    auto best = TokenLanguageFilter::filterTopK(ids, std::vector<float>{5, 4, 4}, vocabulary, Script::cyrillic);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->tokenId, 20);
    EXPECT_NEAR(best->probability, std::exp(4.0) / (std::exp(5.0) + 2 * std::exp(4.0)), 1e-6);

    // All accepted: the tie of the second and third goes to the second.
    const TokenVocabulary cyrillic{{1, "а"}, {2, "б"}, {3, "в"}};
    EXPECT_EQ(TokenLanguageFilter::filterTopK(std::vector<int>{1, 2, 3}, std::vector<float>{1, 3, 3}, cyrillic, Script::cyrillic)->tokenId, 2);
    // A bare mark suits every script.
    EXPECT_EQ(TokenLanguageFilter::filterTopK(std::vector<int>{10, 40}, std::vector<float>{2, 1}, vocabulary, Script::greek)->tokenId, 40);
    // More ids than logits: only the first min(...) count; here 30 is beyond them.
    EXPECT_FALSE(TokenLanguageFilter::filterTopK(std::vector<int>{10, 50, 30}, std::vector<float>{1, 2}, vocabulary, Script::cyrillic));

    EXPECT_FALSE(TokenLanguageFilter::filterTopK(std::vector<int>{10, 50}, std::vector<float>{1, 2}, vocabulary, Script::cyrillic));
    EXPECT_FALSE(TokenLanguageFilter::filterTopK(ids, std::vector<float>{5, 4, 4}, TokenVocabulary{}, Script::cyrillic));
    EXPECT_FALSE(TokenLanguageFilter::filterTopK(std::vector<int>{}, std::vector<float>{}, vocabulary, Script::latin));
    // A non-finite maximum gives probability 0.
    EXPECT_EQ(TokenLanguageFilter::filterTopK(std::vector<int>{20}, std::vector<float>{INFINITY}, vocabulary, Script::cyrillic)->probability, 0.0f);
}

TEST(LanguageTest, CodesAndScripts) {
    EXPECT_EQ(murmel::allLanguages().size(), 28u);
    for (Language language : murmel::allLanguages()) {
        EXPECT_EQ(murmel::languageFromRawValue(murmel::rawValue(language)), language);
    }
    EXPECT_EQ(murmel::rawValue(Language::greek), "el");
    EXPECT_EQ(murmel::languageFromRawValue("ru"), Language::russian);
    for (const char* code : {"EN", "auto", "en-US", "", "ja"}) EXPECT_FALSE(murmel::languageFromRawValue(code)) << code;
    EXPECT_EQ(murmel::script(Language::serbian), Script::cyrillic);
    EXPECT_EQ(murmel::script(Language::bosnian), Script::latin);
    EXPECT_EQ(murmel::script(Language::greek), Script::greek);
    int cyrillic = 0;
    for (Language language : murmel::allLanguages()) cyrillic += murmel::script(language) == Script::cyrillic;
    EXPECT_EQ(cyrillic, 5);
}
