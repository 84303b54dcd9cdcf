/*
 * Checks the Japanese kana-to-phoneme stage on hand-built word lists, with no dictionary involved.
 * phonemesOfWords takes words (surface, kana reading and a third field) plus a set of listed
 * compounds and returns one phoneme string. normalize, foldingHalfWidthForms, katakanaToHiragana
 * and isDecimalDigit are tested on their own. Each kana is mapped in the context of its
 * neighbours, so ん, っ, small kana, ー and iteration marks depend on what surrounds them. Later
 * tests cover joins across listed words and spacing around punctuation.
 */
#include "Murmel/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace japanese_cutlet_tests {

using murmel::JapaneseCutlet;
using Word = JapaneseCutlet::Word;

// Ordinary words from their readings.
std::vector<Word> words(std::initializer_list<std::string> readings) {
    // Each word gets its reading as its surface and 6 as its third field, so the seam test can
    // join runs of them.
    std::vector<Word> result;
    for (const auto& reading : readings) result.push_back({reading, reading, 6});
    return result;
}

// ん takes the place of the next sound: m before b, p and m; ŋ before k and ɡ; ɲ before に, ち and じ;
// n before た, ら, だ, な and ず; and ɴ before vowels, s, ʣ, ʦ, ɕ, ː and at the end. ゝ after か repeats
// the kana itself, ゞ voices the previous kana (か gives ɡa) but yields nothing after あ, and 々, 〃
// and ヾ yield nothing.
TEST(JapaneseCutlet, MapsKanaWithTheirNeighbours) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"きゃ", "kʲa"}, {"しぃ", "ɕi"}, {"ちぇ", "ʨe"}, {"っか", "ʔka"}, {"っ", "ʔ"}, {"っゃ", ""},
        {"ゔゅ", "bʲɨ"}, {"ふぉ", "ɸo"},
        {"んば", "mba"}, {"んぱ", "mpa"}, {"んま", "mma"}, {"んか", "ŋka"}, {"んが", "ŋɡa"},
        {"んに", "ɲɲi"}, {"んち", "ɲʨi"}, {"んじ", "ɲʥi"}, {"んた", "nta"}, {"んら", "nɾa"},
        {"んだ", "nda"}, {"んな", "nna"}, {"んず", "nzɨ"}, {"んあ", "ɴa"}, {"んさ", "ɴsa"},
        {"ん", "ɴ"}, {"んざ", "ɴʣa"}, {"んつ", "ɴʦɨ"}, {"んー", "ɴː"}, {"んしゃ", "ɴɕa"},
        {"かー", "kaː"}, {"きー", "kʲiː"}, {"おー", "oː"}, {"ー", "ː"},
        {"かゝ", "kaか"}, {"ゝ", "", }, {"かゞ", "kaɡa"}, {"あゞ", "a"}, {"ゞ", ""}, {"か々", "ka"},
        {"か〃", "ka"}, {"かヾ", "ka"}, {"ゃ", ""}, {"かゃ", "kja"},
        // か and a combining voicing mark form one character, which has no table value.
        {"ヷ", "va"}, {"ゕ", "ka"}, {"ゐゑを", "ieo"}, {"か\u3099", ""}, {"\u3099", ""},
        {"がっこう", "ɡaʔkoɯ"}, {"しんぶん", "ɕimbɯɴ"}, {"きって", "kʲiʔte"},
    };
    for (const auto& [reading, phonemes] : cases) {
        EXPECT_EQ(JapaneseCutlet::phonemesOfWords(words({reading}), {}), phonemes) << reading;
    }
}

// Without the list, the two words are mapped apart and ん stays ɴ. Listed as 看板, they are mapped as
// one string, and ん becomes m before b.
TEST(JapaneseCutlet, ListedWordsAreMappedAcrossTheirSeam) {
    const std::vector<Word> kanban{{"看", "かん", 6}, {"板", "ばん", 6}};
    EXPECT_EQ(JapaneseCutlet::phonemesOfWords(kanban, {}), "kaɴ baɴ");
    EXPECT_EQ(JapaneseCutlet::phonemesOfWords(kanban, {"看板"}), "kambaɴ");
    // The longest listed prefix of the run wins; words of another category are not joined.
    const std::vector<Word> three{{"看", "かん", 6}, {"板", "ばん", 6}, {"娘", "むすめ", 6}};
    // 看板娘 is the longest listed prefix, so all three words join and the ん before む also becomes m.
    EXPECT_EQ(JapaneseCutlet::phonemesOfWords(three, {"看板", "看板娘"}), "kambammɯsɨme");
    const std::vector<Word> mixed{{"看", "かん", 6}, {"板", "ばん", 2}};
    // The second word has a different third field, so no join happens, and here it contributes
    // nothing.
    EXPECT_EQ(JapaneseCutlet::phonemesOfWords(mixed, {"看板"}), "kaɴ");
}

TEST(JapaneseCutlet, SpacesPunctuationAndGlottalStops) {
    // 「 」: a space before the opening quote and none after it; none before the closing one.
    EXPECT_EQ(JapaneseCutlet::phonemesOfWords(words({"かれ", "「", "はい", "」", "と"}), {}), "kaɾe “hai” to");
    // （ and ） become « and ». 、 and 。 become a comma and a full stop attached to the preceding
    // word.
    EXPECT_EQ(JapaneseCutlet::phonemesOfWords(words({"あ", "（", "い", "）", "う"}), {}), "a «i» ɯ");
    EXPECT_EQ(JapaneseCutlet::phonemesOfWords(words({"あ", "、", "い", "。"}), {}), "a, i.");
    // ・ acts as a plain word break.
    EXPECT_EQ(JapaneseCutlet::phonemesOfWords(words({"あ", "・", "い"}), {}), "a i");
    // A geminate joins the words around it, except after closing punctuation and before an opening quote.
    EXPECT_EQ(JapaneseCutlet::phonemesOfWords(words({"あっ", "か"}), {}), "aʔka");
    EXPECT_EQ(JapaneseCutlet::phonemesOfWords(words({"あ", "っか"}), {}), "aʔka");
    EXPECT_EQ(JapaneseCutlet::phonemesOfWords(words({"あ", "。", "っか"}), {}), "a. ʔka");
    EXPECT_EQ(JapaneseCutlet::phonemesOfWords(words({"あっ", "「", "か", "」"}), {}), "aʔ “ka”");
    // Symbols map character by character; ASCII passes through; other scripts say nothing.
    EXPECT_EQ(JapaneseCutlet::phonemesOfWords({{"！？", "", 3}, {"【", "", 3}, {"☆", "", 3}}, {}), "!? [☆");
    // With third field 5 the ASCII surface is copied. Words with third field 2 or 0 and no reading
    // give nothing, and an empty list gives an empty string.
    EXPECT_EQ(JapaneseCutlet::phonemesOfWords({{"abc", "", 5}, {"漢", "", 2}, {"한", "", 0}}, {}), "abc");
    EXPECT_EQ(JapaneseCutlet::phonemesOfWords({{"漢", "", 2}, {"한", "", 0}}, {}), "");
    EXPECT_EQ(JapaneseCutlet::phonemesOfWords({}, {}), "");
}

// Numbers are replaced by their kana reading with a leading space, and 〜 or ～ between numbers
// becomes から. A tilde elsewhere is either kept or turned into ASCII ~ before a letter. Full-width
// digits and letters fold to ASCII, and small or half-width katakana become full-size.
TEST(JapaneseCutlet, NormalisesNumbersAndForms) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"3〜5", " さんから ご"},
        {"3～5", " さんから ご"},
        {"～a", "~a"},
        {"〜", "〜"},
        {"１２個", " じゅうに個"},
        {"3つ", " さんつ"},
        {"1,000", " いち, ゼロ"},
        {"ㇰㇱ", "クシ"},
        {"ｶﾞ", "ガ"},
        {"Ａ", "A"},
    };
    for (const auto& [text, normalized] : cases) EXPECT_EQ(JapaneseCutlet::normalize(text), normalized) << text;

    // A half-width kana merges with a following half-width voicing mark into one full-width kana,
    // and ｡ becomes 。. A ～ before a digit becomes 〜, while one between kana stays. Full-width
    // Latin letters and digits are left for normalize.
    EXPECT_EQ(JapaneseCutlet::foldingHalfWidthForms("ｶﾞｷﾞｸﾞ｡"), "ガギグ。");
    EXPECT_EQ(JapaneseCutlet::foldingHalfWidthForms("ｱ～ｲ～1"), "ア～イ〜1");
    EXPECT_EQ(JapaneseCutlet::foldingHalfWidthForms("Ａ１～"), "Ａ１～");
    // ヷ and ー are kept as they are, while ヴ, ヵ and ヶ get their hiragana forms.
    EXPECT_EQ(JapaneseCutlet::katakanaToHiragana("カタカナヴヵヶヷー"), "かたかなゔゕゖヷー");
    // Any single character with a decimal digit value counts, in any script. ½, a two-digit string
    // and the empty string do not.
    for (const auto& [character, decimal] : std::vector<std::pair<std::string, bool>>{
             {"5", true}, {"５", true}, {"٣", true}, {"½", false}, {"55", false}, {"a", false}, {"", false}}) {
        EXPECT_EQ(JapaneseCutlet::isDecimalDigit(character), decimal) << character;
    }
}

}  // namespace japanese_cutlet_tests
