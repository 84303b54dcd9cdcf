/*
 * Checks the static tables that map pinyin initials and finals to bopomofo, and the two
 * conversions built on them. encode turns a pinyin base, tone and erhua flag into a Kokoro symbol
 * string, or nothing. decode turns a bopomofo label with a tone digit or mark back into a pinyin
 * syllable. The last test chains decode into encode, showing that catalog labels reach the symbols
 * the encoder writes.
 */
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.hpp"

#include <gtest/gtest.h>

using namespace murmel;

namespace mandarin_bopomofo_tests {

using Syllable = MandarinPinyinNormalizer::Syllable;

TEST(MandarinBopomofoMapTest, TablesHoldTheirRows) {
    EXPECT_EQ(MandarinBopomofoMap::initialMap().size(), 21u);
    EXPECT_EQ(MandarinBopomofoMap::finalMap().size(), 38u);
    EXPECT_EQ(MandarinBopomofoMap::allowedPunctuation().size(), 15u);
    // The initials are the bopomofo letters U+3105 … U+3119 in table order.
    const char* order[] = {"b", "p", "m", "f", "d", "t", "n", "l", "g", "k", "h",
                           "j", "q", "x", "zh", "ch", "sh", "r", "z", "c", "s"};
    // Every code point from U+3105 to U+3119 has 0x3 in its top four bits, so the UTF-8 lead byte
    // stays 0xE3. The next two bytes carry bits 6–11 and 0–5, e.g. U+3105 gives E3 84 85.
    char32_t letter = 0x3105;
    for (const char* initial : order) {
        const std::string symbol = MandarinBopomofoMap::initialMap().at(initial);
        const std::string expected{static_cast<char>(0xE3), static_cast<char>(0x80 | ((letter >> 6) & 0x3F)),
                                   static_cast<char>(0x80 | (letter & 0x3F))};
        EXPECT_EQ(symbol, expected) << initial;
        ++letter;
    }
}

TEST(MandarinBopomofoMapTest, EncodesSyllablesToKokoroSymbols) {
    struct Case {
        const char* base;
        int tone;
        bool erhua;
        std::optional<std::string> expected;
    };
    // Tones 0 and 6 lie outside 1–5, so the symbols come back without a digit instead of failing.
    // 'ng', an empty base, an unknown spelling and a non-ASCII letter give no encoding. With erhua
    // set, ㄦ sits between the final and the digit (hua1 gives ㄏ穵ㄦ1).
    const Case cases[] = {
        {"zhong", 1, false, "ㄓ中1"}, {"shi", 4, false, "ㄕ十4"}, {"zi", 3, false, "ㄗㄭ3"}, {"yi", 1, false, "ㄧ1"},
        {"wu", 3, false, "ㄨ3"},     {"yu", 2, false, "ㄩ2"},   {"er", 2, false, "ㄦ2"},  {"gui", 4, false, "ㄍ为4"},
        {"jun", 1, false, "ㄐ云1"},  {"lv", 4, false, "ㄌㄩ4"}, {"you", 3, false, "又3"}, {"hua", 1, true, "ㄏ穵ㄦ1"},
        {"m", 2, false, "ㄇ2"},      {"ng", 2, false, std::nullopt}, {"zhong", 0, false, "ㄓ中"}, {"zhong", 6, false, "ㄓ中"},
        {"xuan", 2, false, "ㄒ元2"}, {"que", 4, false, "ㄑ月4"}, {"liu", 2, false, "ㄌ又2"}, {"lun", 2, false, "ㄌ文2"},
        {"yue", 4, false, "月4"},    {"wei", 4, false, "为4"},  {"ri", 4, false, "ㄖ十4"}, {"si", 1, false, "ㄙㄭ1"},
        {"weng", 1, false, "瓮1"},   {"jiong", 3, false, "ㄐ用3"}, {"nve", 4, false, "ㄋ月4"}, {"zh", 1, false, "ㄓ1"},
        {"", 1, false, std::nullopt}, {"zhoq", 1, false, std::nullopt}, {"bä", 1, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // Base and tone together name the case, since several cases share a base.
        SCOPED_TRACE(std::string(c.base) + std::to_string(c.tone));
        EXPECT_EQ(MandarinBopomofoMap::encode(c.base, c.tone, c.erhua), c.expected);
    }
}

TEST(MandarinBopomofoMapTest, DecodesStandardLabels) {
    struct Case {
        const char* label;
        std::optional<Syllable> expected;
    };
    // A bare label means tone 1, and ˊ, ˋ and ˙ mean 2, 4 and 5. An ASCII digit is taken as
    // written unless it is out of range, like 6. A final alone, a lone digit, an initial with no
    // syllable of its own (ㄉ) and the empty string decode to nothing.
    const Case cases[] = {
        {"ㄓㄨㄥ1", Syllable("zhong", 1)}, {"ㄓ4", Syllable("zhi", 4)},   {"ㄧ1", Syllable("yi", 1)},
        {"ㄨㄥ1", Syllable("weng", 1)},    {"ㄉㄨㄥ4", Syllable("dong", 4)}, {"ㄐㄩ3", Syllable("ju", 3)},
        {"ㄌㄩ4", Syllable("lv", 4)},      {"ㄍㄨㄟ4", Syllable("gui", 4)}, {"ㄓㄨㄥˋ", Syllable("zhong", 4)},
        {"ㄓㄨㄥ", Syllable("zhong", 1)},  {"ㄒㄧㄥˊ", Syllable("xing", 2)}, {"ㄌㄧㄡˊ", Syllable("liu", 2)},
        {"ㄙ˙", Syllable("si", 5)},        {"ㄩㄝˋ", Syllable("yue", 4)},  {"ㄑㄩㄢˊ", Syllable("quan", 2)},
        {"ㄏㄨㄣ2", Syllable("hun", 2)},   {"ㄦˊ", Syllable("er", 2)},
        {"ㄝ", std::nullopt},              {"1", std::nullopt},            {"ㄉ1", std::nullopt},
        {"ㄓㄨㄥ6", std::nullopt},         {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(MandarinBopomofoMap::decode(c.label), c.expected);
    }
}

TEST(MandarinBopomofoMapTest, DecodedLabelsEncodeToTheSameSyllable) {
    // Each label has the catalog's form, e.g. ㄕ˙ decodes to shi with tone 5 and then encodes to
    // ㄕ十5.
    for (const auto& [label, expected] : std::vector<std::pair<std::string, std::string>>{
             {"ㄓㄨㄥ1", "ㄓ中1"}, {"ㄒㄧㄥˊ", "ㄒ应2"}, {"ㄏㄤˊ", "ㄏㄤ2"}, {"ㄔㄤˊ", "ㄔㄤ2"}, {"ㄓㄤˇ", "ㄓㄤ3"},
             {"ㄐㄩㄥˇ", "ㄐ用3"}, {"ㄩㄥˇ", "用3"}, {"ㄨㄟˋ", "为4"}, {"ㄕ˙", "ㄕ十5"}}) {
        const auto syllable = MandarinBopomofoMap::decode(label);
        ASSERT_TRUE(syllable) << label;
        EXPECT_EQ(MandarinBopomofoMap::encode(syllable->base, syllable->tone, false), expected) << label;
    }
}

}  // namespace mandarin_bopomofo_tests
