/*
 * Tests the reader of MeCab's compiled dictionary files in two layers. Byte-level validation runs
 * on synthetic files built by the little-endian helpers. It must reject each malformed sys.dic,
 * unk.dic, char.bin, matrix.bin or ja_words.txt with a KokoroAneError whose text names the fault,
 * while reading errors from disk surface as platform::DomainError. When Debian's IPADIC is
 * installed, the loaded dictionary is compared with IPADIC's own sources for connection costs,
 * character categories and lexicon lookups. A tiny dictionary compiled with mecab-utils checks how
 * feature strings are split, and tests whose system files are absent are skipped.
 */
#include "Murmel/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Murmel/TTS/Japanese/JapaneseTestDictionaries.hpp"
#include "Platform/DomainError.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace japanese_dictionary_tests {

using murmel::JapaneseMecabDictionary;
using murmel::KokoroAneError;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Both helpers write little-endian into bytes that must already exist.
void put32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// A lexicon header with the given version and words at 12...32 (lexicon size, contexts, D, T, F),
// `length` bytes long.
Bytes lexicon(std::uint32_t version, std::array<std::uint32_t, 6> words, std::size_t length) {
    // The buffer starts at least 72 bytes long so every header word can be written, then is cut or
    // padded to length.
    Bytes bytes(std::max<std::size_t>(length, 72), 0);
    put32(bytes, 4, version);
    for (std::size_t i = 0; i < words.size(); ++i) put32(bytes, 12 + 4 * i, words[i]);
    bytes.resize(length);
    return bytes;
}

Bytes charBin(std::uint32_t categories, std::size_t length) {
    Bytes bytes(length, 0);
    // A buffer shorter than 4 bytes has no room for the category count, which the truncation cases
    // rely on.
    if (length >= 4) put32(bytes, 0, categories);
    return bytes;
}

Bytes matrixBin(std::uint16_t left, std::uint16_t right, std::size_t length) {
    Bytes bytes(length, 0);
    if (length >= 4) {
        put16(bytes, 0, left);
        put16(bytes, 2, right);
    }
    return bytes;
}

Bytes fileBytes(const fs::path& path) {
    const std::string text = japanesetest::fileText(path);
    return Bytes(text.begin(), text.end());
}

// The message of the KokoroAneError that `check` throws, or "" when it passes.
template <class Check>
std::string rejection(Check&& check) {
    // Also checks that what() wraps text() in the model-not-loaded wording, so the cases can
    // compare the bare text.
    try {
        check();
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.code(), KokoroAneError::Code::modelNotLoaded);
        const std::string prefix = "KokoroAne model '", suffix = "' not loaded. Call initialize() first.";
        EXPECT_EQ(error.what(), prefix + error.text() + suffix);
        return error.text();
    }
    return "";
}

TEST(JapaneseMecabDictionaryValidation, RejectsEachMalformedFileWithItsMessage) {
    // The header implies 72 plus the last three words: 72 + 8 + 16 + 1 = 97 bytes.
    const std::array<std::uint32_t, 6> good{1, 1316, 1316, 8, 16, 1};
    struct Case {
        const char* name;
        Bytes bytes;
        std::string message;
    };
    // The overflow case implies 72 + 4294967288 + 16 + 4294967295 = 8589934671, so the sum is kept
    // in 64 bits rather than wrapping around. char.bin needs 32 × categories + 262144 bytes (11
    // categories give 262496). matrix.bin needs 4 + 2 × left × right bytes (1316 × 1316 gives
    // 3463716). Zero categories or zero contexts fail even when the size matches. ja_words.txt is
    // checked only for emptiness, not for valid UTF-8.
    const std::vector<Case> cases{
        {"sys.dic", Bytes(71, 0), "MeCab dictionary sys.dic is truncated"},
        {"sys.dic", lexicon(102, good, 72), "MeCab dictionary sys.dic is 72 bytes, header implies 97"},
        {"sys.dic", lexicon(102, good, 97), ""},
        {"sys.dic", lexicon(101, good, 97), "MeCab dictionary sys.dic has version 101, expected 102"},
        {"unk.dic", lexicon(102, {0, 1316, 1316, 8, 16, 1}, 97), "MeCab dictionary unk.dic has an empty section"},
        {"unk.dic", lexicon(102, {1, 0, 1316, 8, 16, 1}, 97), "MeCab dictionary unk.dic has an empty section"},
        {"unk.dic", lexicon(102, {1, 1316, 1316, 12, 16, 1}, 101), "MeCab dictionary unk.dic has an empty section"},
        {"unk.dic", lexicon(102, {1, 1316, 1316, 8, 24, 1}, 105), "MeCab dictionary unk.dic has an empty section"},
        {"unk.dic", lexicon(102, {1, 1316, 1316, 8, 16, 0}, 96), "MeCab dictionary unk.dic has an empty section"},
        {"unk.dic", lexicon(102, {1, 1316, 1316, 0xFFFFFFF8u, 16, 0xFFFFFFFFu}, 97),
         "MeCab dictionary unk.dic is 97 bytes, header implies 8589934671"},
        {"char.bin", Bytes(3, 0), "MeCab char.bin is truncated"},
        {"char.bin", charBin(11, 262496), ""},
        {"char.bin", charBin(11, 262495), "MeCab char.bin is 262495 bytes with 11 categories"},
        {"char.bin", charBin(0, 262144), "MeCab char.bin is 262144 bytes with 0 categories"},
        {"matrix.bin", Bytes(3, 0), "MeCab matrix.bin is truncated"},
        {"matrix.bin", matrixBin(1316, 1316, 3463716), ""},
        {"matrix.bin", matrixBin(1316, 1316, 3463715), "MeCab matrix.bin is 3463715 bytes for 1316\u00D71316 contexts"},
        {"matrix.bin", matrixBin(0, 5, 4), "MeCab matrix.bin is 4 bytes for 0\u00D75 contexts"},
        {"ja_words.txt", Bytes{}, "Japanese G2P asset ja_words.txt is empty"},
        {"ja_words.txt", Bytes{0xFF}, ""},
    };
    // SCOPED_TRACE labels any failure with the file name and the expected message.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.message);
        EXPECT_EQ(rejection([&] { JapaneseMecabDictionary::validateAssetBytes(c.name, c.bytes); }), c.message);
    }
}

// An empty word list is rejected and a lone newline is accepted. A missing file raises a
// DomainError from reading rather than a validation error, and so does constructing a dictionary
// from a folder without its files.
TEST(JapaneseMecabDictionaryValidation, ChecksFilesOnDiskAndPassesReadingErrorsOn) {
    testsupport::TemporaryDirectory folder;
    japanesetest::writeText(folder / "ja_words.txt", "");
    EXPECT_EQ(rejection([&] { JapaneseMecabDictionary::validateAsset("ja_words.txt", folder / "ja_words.txt"); }),
              "Japanese G2P asset ja_words.txt is empty");
    japanesetest::writeText(folder / "ja_words.txt", "\n");
    EXPECT_EQ(rejection([&] { JapaneseMecabDictionary::validateAsset("ja_words.txt", folder / "ja_words.txt"); }), "");
    EXPECT_THROW(JapaneseMecabDictionary::validateAsset("sys.dic", folder / "sys.dic"), platform::DomainError);
    EXPECT_THROW(JapaneseMecabDictionary(folder.path()), platform::DomainError);
}

// Debian's compiled IPADIC, read in place, checked against IPADIC's own sources.
class DebianDictionary : public ::testing::Test {
protected:
    // Skips the test when the system IPADIC folder is not found.
    void SetUp() override {
        std::string whyNot;
        const auto folder = japanesetest::debianIPADIC(whyNot);
        if (!folder) GTEST_SKIP() << whyNot;
        directory = *folder;
        dictionary = std::make_shared<JapaneseMecabDictionary>(directory);
    }
    fs::path directory;
    std::shared_ptr<JapaneseMecabDictionary> dictionary;
};

// Dropping the last byte of the real unk.dic fails the size check, whose implied size equals the
// true file length. Changing the version word at offset 4 fails the version check, and the
// untouched bytes pass.
TEST_F(DebianDictionary, CorruptedCopiesOfTheRealFilesAreRejected) {
    const Bytes unk = fileBytes(directory / "unk.dic");
    Bytes shorter(unk.begin(), unk.end() - 1);
    EXPECT_EQ(rejection([&] { JapaneseMecabDictionary::validateAssetBytes("unk.dic", shorter); }),
              "MeCab dictionary unk.dic is " + std::to_string(unk.size() - 1) + " bytes, header implies " +
                  std::to_string(unk.size()));
    Bytes oldVersion = unk;
    put32(oldVersion, 4, 101);
    EXPECT_EQ(rejection([&] { JapaneseMecabDictionary::validateAssetBytes("unk.dic", oldVersion); }),
              "MeCab dictionary unk.dic has version 101, expected 102");
    EXPECT_EQ(rejection([&] { JapaneseMecabDictionary::validateAssetBytes("unk.dic", unk); }), "");

    // The lexicons' 1316×1316 contexts against a 1316×1317 matrix.
    const auto system = JapaneseMecabDictionary::Bytes::read(directory / "sys.dic");
    const auto chars = JapaneseMecabDictionary::Bytes::read(directory / "char.bin");
    const Bytes wider = matrixBin(1316, 1317, 2 * 1316 * 1317 + 4);
    EXPECT_EQ(rejection([&] {
                  JapaneseMecabDictionary(system, JapaneseMecabDictionary::Bytes::copy(unk), chars,
                                          JapaneseMecabDictionary::Bytes::copy(wider));
              }),
              "MeCab dictionary contexts 1316\u00D71316 do not match matrix.bin 1316\u00D71317");
    // The first failure in file order wins: a bad sys.dic is named even when the matrix is bad too.
    EXPECT_EQ(rejection([&] {
                  JapaneseMecabDictionary(JapaneseMecabDictionary::Bytes::copy(shorter), JapaneseMecabDictionary::Bytes::copy(unk),
                                          chars, JapaneseMecabDictionary::Bytes::copy(Bytes(3, 0)));
              }),
              "MeCab dictionary sys.dic is " + std::to_string(unk.size() - 1) + " bytes, header implies " +
                  std::to_string(unk.size()));
}

// matrix.def starts with the two sizes, then one line per right id, left id and cost. All left ×
// right costs must match, and an id one past the end gives cost 0.
TEST_F(DebianDictionary, ConnectionCostsMatchTheMatrixDefinition) {
    std::istringstream lines(japanesetest::fileText("/usr/share/mecab/dic/ipadic/matrix.def"));
    std::int64_t left = 0, right = 0;
    lines >> left >> right;
    ASSERT_EQ(dictionary->leftSize(), left);
    ASSERT_EQ(dictionary->rightSize(), right);
    std::int64_t r, l, cost, checked = 0, mismatches = 0;
    while (lines >> r >> l >> cost) {
        mismatches += dictionary->connectionCost(r, l) != cost;
        ++checked;
    }
    EXPECT_EQ(checked, left * right);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(dictionary->connectionCost(left, 0), 0);
    EXPECT_EQ(dictionary->connectionCost(0, right), 0);
}

// charInfo packs one character's data: the default category in bits 18–25, the length in bits
// 26–29, flags in bits 30 and 31, and a mask of all its categories in the low 18 bits. Characters
// above U+FFFF, and U+FFFF itself, get the same value as U+0000. categoryName returns DEFAULT for
// an index equal to the count.
TEST_F(DebianDictionary, CharacterCategoriesFollowTheCharacterDefinition) {
    // char.def: KATAKANA 1 1 2 (invoke, group, length 2) is category 7; 一 is KANJINUMERIC then KANJI.
    EXPECT_EQ(dictionary->categoryName(7), "KATAKANA");
    EXPECT_EQ(dictionary->categoryName(0), "DEFAULT");
    EXPECT_EQ(dictionary->categoryName(dictionary->categoryCount()), "DEFAULT");
    const std::uint32_t katakana = dictionary->charInfo(U'ア');
    EXPECT_EQ((katakana >> 18) & 0xFF, 7u);
    EXPECT_EQ((katakana >> 26) & 0xF, 2u);
    EXPECT_EQ((katakana >> 30) & 1, 1u);
    EXPECT_EQ((katakana >> 31) & 1, 1u);
    EXPECT_EQ(katakana & 0x3FFFF, 1u << 7);
    const std::uint32_t one = dictionary->charInfo(U'一');
    EXPECT_EQ(dictionary->categoryName((one >> 18) & 0xFF), "KANJINUMERIC");
    EXPECT_EQ(one & 0x3FFFF, (1u << 2) | (1u << 8));
    EXPECT_EQ(dictionary->charInfo(U'\U0001F600'), dictionary->charInfo(0));
    EXPECT_EQ(dictionary->charInfo(0xFFFF), dictionary->charInfo(0));
}

// The Python script reads IPADIC's EUC-JP CSV files and prints the rows for the three surfaces, so
// the expected set does not depend on the dictionary reader.
TEST_F(DebianDictionary, LookupsMatchTheLexiconSources) {
    // The rows of IPADIC's sources for 東, 東京 and 東京都 (not a word of its own), in UTF-8: surface, left, right, cost, features.
    const auto rows = testsupport::runCommand(
        {"/usr/bin/python3", "-c",
         "import csv,glob\n"
         "for p in sorted(glob.glob('/usr/share/mecab/dic/ipadic/*.csv')):\n"
         "  for r in csv.reader(open(p,encoding='euc_jp')):\n"
         "    if r[0] in ('東','東京','東京都'): print('\\t'.join([r[0],r[1],r[2],r[3],','.join(r[4:])]))\n"});
    ASSERT_EQ(rows.status, 0);
    std::multiset<std::string> expected;
    std::istringstream lines(rows.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string surface, leftID, rightID, cost, features;
        std::getline(fields, surface, '\t');
        std::getline(fields, leftID, '\t');
        std::getline(fields, rightID, '\t');
        std::getline(fields, cost, '\t');
        std::getline(fields, features, '\t');
        const auto first = features.find(','), second = features.find(',', first + 1), third = features.find(',', second + 1);
        auto field = [](std::string text) { return text == "*" ? std::string() : text; };
        // Each row is reduced to byte length, ids, cost and the first three features, with
        // IPADIC's * placeholder made empty: the same shape the entries loop builds below.
        expected.insert(std::to_string(surface.size()) + " " + leftID + " " + rightID + " " + cost + " " +
                        field(features.substr(0, first)) + "/" + field(features.substr(first + 1, second - first - 1)) +
                        "/" + field(features.substr(second + 1, third - second - 1)));
    }
    ASSERT_GE(expected.size(), 3u);

    // entries walks every listed prefix starting at byte 0. 東京都 is 9 UTF-8 bytes, so longer
    // matches are skipped.
    const std::string key = "東京都庁";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
    std::multiset<std::string> found;
    std::int64_t previousLength = 0;
    for (const auto& entry : dictionary->system().entries(bytes, 0)) {
        EXPECT_GE(entry.byteLength, previousLength);  // shortest prefix first
        previousLength = entry.byteLength;
        if (entry.byteLength > 9) continue;  // 東京都庁 itself, when listed, is not among the rows above
        const auto feature = dictionary->system().feature(entry.featureOffset);
        found.insert(std::to_string(entry.byteLength) + " " + std::to_string(entry.leftID) + " " +
                     std::to_string(entry.rightID) + " " + std::to_string(entry.cost) + " " + feature.first + "/" +
                     feature.second + "/" + feature.third);
    }
    EXPECT_EQ(found, expected);

    // Each pair carries a byte length second: 東 gives 3 and 東京 gives 6, since 東京都 has no row of
    // its own.
    const auto prefixes = dictionary->system().commonPrefixSearch(bytes, 0);
    ASSERT_EQ(prefixes.size(), 2u);
    EXPECT_EQ(prefixes[0].second, 3);
    EXPECT_EQ(prefixes[1].second, 6);
    // From the middle of a character nothing matches; past the end nothing either.
    EXPECT_TRUE(dictionary->system().entries(bytes, 1).empty());
    EXPECT_TRUE(dictionary->system().entries(bytes, bytes.size()).empty());
    // A feature offset far past the data yields an empty Feature.
    EXPECT_EQ(dictionary->system().feature(1LL << 40), JapaneseMecabDictionary::Feature{});
}

// The unknown lexicon is keyed by category name. KATAKANA matches with byte length 8, and neither
// a shorter prefix nor a longer key matches.
TEST_F(DebianDictionary, ExactKeysOfTheUnknownLexiconMatchTheUnknownWordDefinition) {
    // unk.def rows for KATAKANA: left id, right id, cost (their features are not read).
    std::vector<std::string> expected;
    std::istringstream lines(japanesetest::fileText("/usr/share/mecab/dic/ipadic/unk.def"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("KATAKANA,", 0) != 0) continue;
        std::istringstream fields(line.substr(9));
        std::string left, right, cost;
        std::getline(fields, left, ',');
        std::getline(fields, right, ',');
        std::getline(fields, cost, ',');
        expected.push_back(left + " " + right + " " + cost);
    }
    std::vector<std::string> found;
    for (const auto& entry : dictionary->unknown().entries(std::string_view("KATAKANA"))) {
        EXPECT_EQ(entry.byteLength, 8);
        found.push_back(std::to_string(entry.leftID) + " " + std::to_string(entry.rightID) + " " + std::to_string(entry.cost));
    }
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    EXPECT_FALSE(found.empty());
    EXPECT_TRUE(dictionary->unknown().entries(std::string_view("KATA")).empty());
    EXPECT_TRUE(dictionary->unknown().entries(std::string_view("KATAKANAS")).empty());
}

// Compiles a two-context dictionary from tiny sources. feature returns the first three comma
// fields: a lone * becomes empty while ** is kept, missing or blank fields are empty, and extra
// fields are dropped.
TEST(JapaneseMecabDictionaryFeatures, ReadsTheFirstThreeFieldsOfAFeatureString) {
    const auto folder = japanesetest::compiledDictionary({
        {"char.def", "DEFAULT 0 1 0\nSPACE 0 1 0\n0x0020 SPACE\n"},
        {"unk.def", "DEFAULT,1,1,100,u\nSPACE,1,1,100,u\n"},
        {"matrix.def", "2 2\n0 0 0\n0 1 0\n1 0 0\n1 1 0\n"},
        {"lexicon.csv", "four,1,1,10,a,b,c,d\nstars,1,1,10,x,*,**\none,1,1,10,only\nholes,1,1,10,,,z\n"},
    });
    if (!folder) GTEST_SKIP() << "Debian's mecab-utils is needed to compile a dictionary";
    const JapaneseMecabDictionary dictionary(*folder);
    auto featureOf = [&](std::string_view key) {
        const auto entries = dictionary.system().entries(key);
        EXPECT_EQ(entries.size(), 1u) << key;
        return entries.empty() ? JapaneseMecabDictionary::Feature{} : dictionary.system().feature(entries[0].featureOffset);
    };
    EXPECT_EQ(featureOf("four"), (JapaneseMecabDictionary::Feature{"a", "b", "c"}));
    EXPECT_EQ(featureOf("stars"), (JapaneseMecabDictionary::Feature{"x", "", "**"}));
    EXPECT_EQ(featureOf("one"), (JapaneseMecabDictionary::Feature{"only", "", ""}));
    EXPECT_EQ(featureOf("holes"), (JapaneseMecabDictionary::Feature{"", "", "z"}));
    // Looking up a string_view key matches only the whole key, never a prefix or an extension of
    // it.
    EXPECT_TRUE(dictionary.system().entries(std::string_view("fou")).empty());
    EXPECT_TRUE(dictionary.system().entries(std::string_view("fours")).empty());
}

}  // namespace japanese_dictionary_tests
