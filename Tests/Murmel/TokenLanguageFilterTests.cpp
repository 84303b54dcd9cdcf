/*
 * Tests of the token language filter and the language table it relies on. `matches` decides
 * whether a token's text fits a script. `filterTopK` picks, from candidate ids and their logits,
 * the best one whose vocabulary text fits a script, and reports a probability for it.
 * `LanguageTest` checks the language codes and the script mapped to each language, which is what
 * `murmel::script(language)` passes into the filter.
 */
#include "Murmel/ASR/TokenLanguageFilter.hpp"

#include <gtest/gtest.h>

#include <cmath>

using murmel::Language;
using murmel::Script;
using murmel::TokenLanguageFilter;
using murmel::TokenVocabulary;

// Each text is checked against all three scripts. Digits, commas and the empty string fit every
// script. The schwa, a C1 control, the word-start mark and bytes that are not UTF-8 fit none. A
// combining acute fits Latin and Greek but not Cyrillic.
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

// Shared typography (€, quotes, dashes, ellipsis, guillemets, °) fits all three scripts. №, ₽, ₴
// and the modifier apostrophe are expected in Cyrillic only, and ™ in none. One Latin letter mixed
// with a shared mark keeps the token Latin-only.
TEST(TokenLanguageFilterTest, CommonPunctuationAndSymbolsBelongToTheScriptsThatWriteThem) {
    struct Case {
        const char* text;
        bool latin, cyrillic, greek;
    };
    const Case cases[] = {
        {"\u20ac", true, true, true},                    // €
        {"5\u00a0\u20ac", true, true, true},            // 5 €, with a no-break space
        {"\u2019", true, true, true},                    // ’
        {"\u2018\u201c\u201d\u201e", true, true, true}, // ‘ “ ” „
        {"\u2014", true, true, true},                    // —
        {"\u2013", true, true, true},                    // –
        {"\u2026", true, true, true},                    // …
        {"\u00ab\u00bb", true, true, true},             // « »
        {"\u2116", false, true, false},                  // №
        {"\u043c\u2019\u044f\u0442\u0430", false, true, false},  // м’ята, with the typographic apostrophe
        {"\u043c\u02bc\u044f\u0442\u0430", false, true, false},  // мʼята, with the modifier apostrophe
        {"\u20bd", false, true, false},                  // ₽
        {"\u20b4", false, true, false},                  // ₴
        {"\u00b0", true, true, true},                    // °
        {"\u00e9\u2026", true, false, false},           // a Latin letter with an ellipsis stays Latin
        {"\u2122", false, false, false},                 // ™: not common in any of them
        {"\u02bc", false, true, false},                  // the modifier apostrophe is Cyrillic writing only
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::latin), c.latin) << c.text;
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::cyrillic), c.cyrillic) << c.text;
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::greek), c.greek) << c.text;
    }

    // With a German hint, "€" stays the chosen piece rather than the best letter behind it.
    const TokenVocabulary vocabulary{{7, "\u2581\u20ac"}, {8, "\u2581E"}, {9, "\u2581\u00ab"}, {10, "\u2581\u0415"}};
    // Logits 3 and 2: "▁€" is accepted under the script of German, so the higher-scored id 7 wins
    // over the plain letter id 8.
    const auto euro = TokenLanguageFilter::filterTopK(std::vector<int>{7, 8}, std::vector<float>{3, 2}, vocabulary,
                                                      murmel::script(Language::german));
    ASSERT_TRUE(euro);
    EXPECT_EQ(euro->tokenId, 7);
    // Cyrillic accepts the guillemet, so id 9 with logit 3 beats the Cyrillic letter id 10 with
    // logit 2.
    const auto guillemet =
        TokenLanguageFilter::filterTopK(std::vector<int>{9, 10}, std::vector<float>{3, 2}, vocabulary, Script::cyrillic);
    ASSERT_TRUE(guillemet);
    EXPECT_EQ(guillemet->tokenId, 9);
}

TEST(TokenLanguageFilterTest, TopKFilterKeepsTheBestCandidateInTheScript) {
    const TokenVocabulary vocabulary{{10, "\u2581hello"}, {20, "\u2581привет"}, {30, "мир"}, {40, "\u2581"}, {50, "\u2581x"}};
    const std::vector<int> ids{10, 20, 30};

    // Under Cyrillic, id 10 ("hello", logit 5) is rejected, and ids 20 and 30 tie at 4, where the
    // earlier id wins.
    auto best = TokenLanguageFilter::filterTopK(ids, std::vector<float>{5, 4, 4}, vocabulary, Script::cyrillic);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->tokenId, 20);
    // The probability is a softmax over every given logit, rejected ones included: e^4 / (e^5 +
    // 2·e^4) ≈ 54.60 / 257.61 ≈ 0.212.
    EXPECT_NEAR(best->probability, std::exp(4.0) / (std::exp(5.0) + 2 * std::exp(4.0)), 1e-6);

    // All accepted: the tie of the second and third goes to the second.
    const TokenVocabulary cyrillic{{1, "а"}, {2, "б"}, {3, "в"}};
    EXPECT_EQ(TokenLanguageFilter::filterTopK(std::vector<int>{1, 2, 3}, std::vector<float>{1, 3, 3}, cyrillic, Script::cyrillic)->tokenId, 2);
    // A bare mark suits every script.
    EXPECT_EQ(TokenLanguageFilter::filterTopK(std::vector<int>{10, 40}, std::vector<float>{2, 1}, vocabulary, Script::greek)->tokenId, 40);
    // More ids than logits: only the first min(...) count; here 30 is beyond them.
    EXPECT_FALSE(TokenLanguageFilter::filterTopK(std::vector<int>{10, 50, 30}, std::vector<float>{1, 2}, vocabulary, Script::cyrillic));

    // Both ids are Latin words, so nothing fits Cyrillic and the result is empty.
    EXPECT_FALSE(TokenLanguageFilter::filterTopK(std::vector<int>{10, 50}, std::vector<float>{1, 2}, vocabulary, Script::cyrillic));
    // With an empty vocabulary no id has text, so no candidate is accepted.
    EXPECT_FALSE(TokenLanguageFilter::filterTopK(ids, std::vector<float>{5, 4, 4}, TokenVocabulary{}, Script::cyrillic));
    EXPECT_FALSE(TokenLanguageFilter::filterTopK(std::vector<int>{}, std::vector<float>{}, vocabulary, Script::latin));
    // A non-finite maximum gives probability 0.
    EXPECT_EQ(TokenLanguageFilter::filterTopK(std::vector<int>{20}, std::vector<float>{INFINITY}, vocabulary, Script::cyrillic)->probability, 0.0f);
}

// 28 languages each survive a round trip through their raw code. Codes must match exactly: upper
// case, a region suffix, "auto", empty and a code outside the table all give nothing. Five of the
// languages map to Cyrillic.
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
