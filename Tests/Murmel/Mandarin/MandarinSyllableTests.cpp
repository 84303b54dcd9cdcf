/*
 * Tests how pinyin syllables are built and then changed. Tone-marked and digit forms become a base
 * and a tone, with ü written v and tone 5 for no mark. MandarinErhua decides, from a word and the
 * words before it, whether 儿 is a suffix, and merge folds each flagged suffix into the syllable
 * before it. MandarinToneSandhi applies the 不/一 and third-tone rules, narrowed by the characters
 * when they are given. MandarinToneSandhiPOS narrows them further with word ranges and
 * part-of-speech tags. A Syllable is compared as a whole: base, tone, an erhua flag and an
 * isErhuaSuffix flag.
 */
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinErhua.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhi.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhiPOS.hpp"

#include <gtest/gtest.h>

using namespace murmel;

namespace mandarin_syllable_tests {

using Syllable = MandarinPinyinNormalizer::Syllable;

// Leaves both flags at their defaults, so these syllables are neither erhua nor suffixes.
std::vector<Syllable> syllables(std::initializer_list<std::pair<const char*, int>> list) {
    std::vector<Syllable> result;
    for (const auto& [base, tone] : list) result.emplace_back(base, tone);
    return result;
}

// Keeps only the tones, so sandhi results compare as plain numbers.
std::vector<int> tones(const std::vector<Syllable>& list) {
    std::vector<int> result;
    for (const auto& s : list) result.push_back(s.tone);
    return result;
}

TEST(MandarinPinyinNormalizerTest, ToneMarksBecomeLettersAndATone) {
    struct Case {
        const char* input;
        const char* base;
        int tone;
    };
    const Case cases[] = {
        {"zhōng", "zhong", 1}, {"lǜ", "lv", 4}, {"ma", "ma", 5}, {"lü", "lv", 5},
        {"ǎá", "aa", 2},                        // the later mark wins
        {"Zhōng", "Zhong", 1},                  // no lower-casing
        {"zho\u0304ng", "zhong", 1},            // a decomposed mark matches by canonical equivalence
        {"ń", "n", 2}, {"ḿ", "m", 2}, {"ǹg", "ng", 4}, {"er2", "er2", 5},  // digits stay in the base
    };
    // SCOPED_TRACE labels any failure inside the loop with its input.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(MandarinPinyinNormalizer::normalize(c.input), Syllable(c.base, c.tone));
    }
    // Every row of the mark table.
    const std::pair<const char*, const char*> rows[] = {
        {"āáǎà", "a"}, {"ēéěè", "e"}, {"īíǐì", "i"}, {"ōóǒò", "o"}, {"ūúǔù", "u"}, {"ǖǘǚǜ", "v"}};
    // Each row lists its vowel's four tones in order, and every marked vowel takes two UTF-8
    // bytes, so tone 3 of "āáǎà" is the substring at byte 4, "ǎ".
    for (const auto& [marked, letter] : rows) {
        const std::string text = marked;
        for (int tone = 1; tone <= 4; ++tone) {
            const std::string character = text.substr(static_cast<std::size_t>(tone - 1) * 2, 2);
            EXPECT_EQ(MandarinPinyinNormalizer::normalize(character), Syllable(letter, tone)) << character;
        }
    }
}

// Digit input is lower-cased (ZHONG1 gives zhong), and ü as one character, as upper case or as u
// plus a combining diaeresis becomes v; the rejected cases lack a digit, use 0 or 6, have no
// letters, mix a mark with a digit, are empty, hold a space, or end in a non-ASCII digit.
TEST(MandarinPinyinNormalizerTest, DigitFormNeedsLettersAndOneToneDigit) {
    EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("ZHONG1"), Syllable("zhong", 1));
    EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("nü3"), Syllable("nv", 3));
    EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("NÜ3"), Syllable("nv", 3));
    EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("nu\u03083"), Syllable("nv", 3));
    EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("nv5"), Syllable("nv", 5));
    for (const char* bad : {"zhong", "zhong0", "zhong6", "1", "zhōng1", "", "zh ong1", "zhong١"})
        EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm(bad), std::nullopt) << bad;
}

// The second argument holds the words before the candidate, so 女 followed by the word 儿 is still
// 女儿; the two counts pin the sizes of the word lists.
TEST(MandarinErhuaTest, SuffixTestFollowsTheWordLists) {
    using W = std::vector<std::string>;
    EXPECT_TRUE(MandarinErhua::isSuffix(W{"儿"}, W{"小", "院"}));       // 小院儿 must
    EXPECT_FALSE(MandarinErhua::isSuffix(W{"儿"}, W{}));                // nothing before it
    EXPECT_FALSE(MandarinErhua::isSuffix(W{"女", "儿"}, W{}));          // 女儿 never
    EXPECT_FALSE(MandarinErhua::isSuffix(W{"好", "女", "儿"}, W{}));    // last two characters
    EXPECT_FALSE(MandarinErhua::isSuffix(W{"小", "婴", "幼", "儿"}, W{}));  // last three characters
    EXPECT_TRUE(MandarinErhua::isSuffix(W{"一", "点", "儿"}, W{}));
    EXPECT_TRUE(MandarinErhua::isSuffix(W{"胡", "同", "兒"}, W{}));     // 兒 reads as 儿
    EXPECT_FALSE(MandarinErhua::isSuffix(W{"女", "兒"}, W{}));
    EXPECT_FALSE(MandarinErhua::isSuffix(W{"儿"}, W{"女"}));             // 女儿 through the context
    EXPECT_TRUE(MandarinErhua::isSuffix(W{"儿"}, W{"好", "玩"}));
    EXPECT_FALSE(MandarinErhua::isSuffix(W{"花", "园"}, W{}));
    EXPECT_FALSE(MandarinErhua::isSuffix(W{}, W{"花"}));
    EXPECT_EQ(MandarinErhua::mustErhua().size(), 8u);
    EXPECT_EQ(MandarinErhua::notErhua().size(), 44u);
}

// A folded suffix is removed, and the syllable before it keeps its tone and gains the erhua flag.
TEST(MandarinErhuaTest, MergeFoldsOnlyFlaggedSuffixes) {
    std::vector<Syllable> list{{"hua", 1}, {"er", 2, false, true}};
    MandarinErhua::merge(list);
    EXPECT_EQ(list, (std::vector<Syllable>{{"hua", 1, true, false}}));

    // Neither er is folded: the first has nothing before it and the second only a suffix, so the
    // size stays 2.
    std::vector<Syllable> twoEr{{"er", 2, false, true}, {"er", 2, false, true}};
    MandarinErhua::merge(twoEr);
    EXPECT_EQ(twoEr.size(), 2u);

    std::vector<Syllable> unflagged{{"hua", 1}, {"er", 2}};
    MandarinErhua::merge(unflagged);
    EXPECT_EQ(unflagged.size(), 2u);

    // Walking from the end: both suffixes fold into their own syllables.
    std::vector<Syllable> two{{"yi", 4}, {"dian", 3}, {"er", 5, false, true}, {"wan", 2}, {"er", 2, false, true}};
    MandarinErhua::merge(two);
    EXPECT_EQ(two, (std::vector<Syllable>{{"yi", 4}, {"dian", 3, true}, {"wan", 2, true}}));
}

// Without characters every bu4 and yi1 counts: bu4 before a fourth tone becomes 2; yi1 becomes 2
// before a fourth tone, 4 before tones 1 to 3, and stays before tone 5; in a run of third tones
// all but the last become 2, while hao tian hao keeps 3 because 1 breaks the run.
TEST(MandarinToneSandhiTest, BuYiAndThirdToneRuns) {
    struct Case {
        std::vector<Syllable> input;
        std::vector<int> expected;
    };
    const std::vector<Case> cases{
        {syllables({{"bu", 4}, {"shi", 4}}), {2, 4}},
        {syllables({{"bu", 4}, {"hao", 3}}), {4, 3}},
        {syllables({{"yi", 1}, {"ge", 4}}), {2, 4}},
        {syllables({{"yi", 1}, {"tian", 1}}), {4, 1}},
        {syllables({{"yi", 1}, {"nian", 2}}), {4, 2}},
        {syllables({{"yi", 1}, {"qi", 3}}), {4, 3}},
        {syllables({{"yi", 1}, {"ge", 5}}), {1, 5}},
        {syllables({{"ni", 3}, {"hao", 3}}), {2, 3}},
        {syllables({{"wo", 3}, {"ye", 3}, {"hao", 3}}), {2, 2, 3}},
        {syllables({{"hao", 3}, {"tian", 1}, {"hao", 3}}), {3, 1, 3}},
        {syllables({{"kan", 4}, {"bu", 4}, {"kan", 4}}), {4, 2, 4}},
        {syllables({{"yi", 1}, {"dian", 3}, {"dian", 3}}), {4, 2, 3}},
        {syllables({{"hao", 3}}), {3}},
    };
    // The case is copied because apply changes its input in place and the list is const.
    for (auto c : cases) {
        MandarinToneSandhi::apply(c.input);
        EXPECT_EQ(tones(c.input), c.expected);
    }
}

// With the characters known, the 不/一 changes belong to those two characters only: 部, 步, 依 and 衣 are
// spelt bu4 and yi1 as well, and the ordinal 第一 keeps its first tone; runs of third tones are unchanged.
TEST(MandarinToneSandhiTest, BuYiChangesOnlyTheCharactersBuAndYi) {
    struct Case {
        const char* name;
        std::vector<Syllable> input;
        std::vector<std::string> characters;
        std::vector<int> expected;
    };
    // With empty strings or with fewer characters than syllables, no syllable is known to be 不 or
    // 一, so bu and yi keep their tones, though 你好 still gets the third-tone change; in 进一步是 the 步
    // keeps 4 before 是.
    const std::vector<Case> cases{
        {"不是", syllables({{"bu", 4}, {"shi", 4}}), {"不", "是"}, {2, 4}},
        {"部分", syllables({{"bu", 4}, {"fen", 4}}), {"部", "分"}, {4, 4}},
        {"一个", syllables({{"yi", 1}, {"ge", 4}}), {"一", "个"}, {2, 4}},
        {"一天", syllables({{"yi", 1}, {"tian", 1}}), {"一", "天"}, {4, 1}},
        {"依然", syllables({{"yi", 1}, {"ran", 2}}), {"依", "然"}, {1, 2}},
        {"进一步是", syllables({{"jin", 4}, {"yi", 1}, {"bu", 4}, {"shi", 4}}), {"进", "一", "步", "是"}, {4, 2, 4, 4}},
        {"第一次", syllables({{"di", 4}, {"yi", 1}, {"ci", 4}}), {"第", "一", "次"}, {4, 1, 4}},
        {"第一", syllables({{"di", 4}, {"yi", 1}}), {"第", "一"}, {4, 1}},
        {"unknown characters", syllables({{"bu", 4}, {"shi", 4}, {"yi", 1}, {"ge", 4}}), {"", "", "", ""}, {4, 4, 1, 4}},
        {"too few characters", syllables({{"ni", 3}, {"yi", 1}, {"ge", 4}}), {"你"}, {3, 1, 4}},
        {"一点点", syllables({{"yi", 1}, {"dian", 3}, {"dian", 3}}), {"一", "点", "点"}, {4, 2, 3}},
        {"你好", syllables({{"ni", 3}, {"hao", 3}}), {"", ""}, {2, 3}},
    };
    for (auto c : cases) {
        MandarinToneSandhi::apply(c.input, c.characters);
        EXPECT_EQ(tones(c.input), c.expected) << c.name;
    }
}

// merge drops the character at the folded suffix's index as well, so characters[i] still belongs
// to syllable i.
TEST(MandarinErhuaTest, MergeKeepsTheCharactersInStep) {
    auto list = syllables({{"yi", 1}, {"dian", 3}, {"er", 2}, {"bu", 4}});
    list[2].isErhuaSuffix = true;
    std::vector<std::string> characters{"一", "点", "儿", "不"};
    MandarinErhua::merge(list, characters);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(list[1].erhua);
    EXPECT_EQ(characters, (std::vector<std::string>{"一", "点", "不"}));
}

// Words are half-open syllable ranges with one tag each: 不 tagged d between two verbs keeps tone
// 4; 一 tagged m as its own word before the q word keeps tone 1, yet inside the one word 一个 it
// becomes 2; third-tone changes still cross word boundaries, as in 你 好 and in 展览 followed by 馆.
TEST(MandarinToneSandhiPOSTest, WordsAndTagsGuideTheRules) {
    using R = MandarinToneSandhiPOS::WordRange;
    auto abu = syllables({{"kan", 4}, {"bu", 4}, {"kan", 4}});
    MandarinToneSandhiPOS::apply(abu, {R{0, 1}, R{1, 2}, R{2, 3}}, {"v", "d", "v"});
    EXPECT_EQ(tones(abu), (std::vector<int>{4, 4, 4}));

    auto numeral = syllables({{"yi", 1}, {"ge", 4}});
    MandarinToneSandhiPOS::apply(numeral, {R{0, 1}, R{1, 2}}, {"m", "q"});
    EXPECT_EQ(tones(numeral), (std::vector<int>{1, 4}));
    auto notNumeral = syllables({{"yi", 1}, {"ge", 4}});
    MandarinToneSandhiPOS::apply(notNumeral, {R{0, 2}}, {"m"});
    EXPECT_EQ(tones(notNumeral), (std::vector<int>{2, 4}));

    auto two = syllables({{"ni", 3}, {"hao", 3}});
    MandarinToneSandhiPOS::apply(two, {R{0, 1}, R{1, 2}}, {"r", "a"});
    EXPECT_EQ(tones(two), (std::vector<int>{2, 3}));

    auto wordThenOne = syllables({{"zhan", 3}, {"lan", 3}, {"guan", 3}});
    MandarinToneSandhiPOS::apply(wordThenOne, {R{0, 2}, R{2, 3}}, {"n", "n"});
    EXPECT_EQ(tones(wordThenOne), (std::vector<int>{2, 2, 3}));

    auto three = syllables({{"wo", 3}, {"ye", 3}, {"hao", 3}});
    MandarinToneSandhiPOS::apply(three, {R{0, 1}, R{1, 2}, R{2, 3}}, {"r", "d", "a"});
    EXPECT_EQ(tones(three), (std::vector<int>{2, 2, 3}));

    // No words: only the 不/一 step acts.
    auto noWords = syllables({{"ni", 3}, {"hao", 3}});
    MandarinToneSandhiPOS::apply(noWords, {}, {});
    EXPECT_EQ(tones(noWords), (std::vector<int>{3, 3}));

    // A caller that breaks the contract is refused and nothing changes.
    auto untouched = syllables({{"ni", 3}, {"hao", 3}});
    // A range past the last syllable or a tag count that differs from the range count throws
    // invalid_argument, and the tones after both calls show nothing was changed first.
    EXPECT_THROW(MandarinToneSandhiPOS::apply(untouched, {R{0, 3}}, {"n"}), std::invalid_argument);
    EXPECT_THROW(MandarinToneSandhiPOS::apply(untouched, {R{0, 2}}, {}), std::invalid_argument);
    EXPECT_EQ(tones(untouched), (std::vector<int>{3, 3}));
}

}  // namespace mandarin_syllable_tests
