/*
 * Tests the parsers for the two binary pinyin dictionary formats and the dictionary built from
 * them. The helpers below assemble records byte by byte: a single record is a 4-byte little-endian
 * code point, and a phrase record is a 16-bit byte length plus a UTF-8 key; both are followed by a
 * count byte and length-prefixed readings. The tests check that a later record replaces an earlier
 * one, that the longest phrase is counted in characters rather than bytes, that each truncation or
 * bad UTF-8 throws a LoadError naming the field that ran short, and that load passes a missing
 * file's filesystem error through.
 */
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

using namespace murmel;

namespace mandarin_dict_tests {

// Writes the low byte first, so 0x4E2D becomes the bytes 2D 4E 00 00; u16 does the same for two
// bytes.
std::string u32(std::uint32_t v) { return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)}; }
std::string u16(std::uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }
// One count byte, then each reading as a length byte and its bytes; counts or lengths above 255
// would wrap, so the readings used here stay short.
std::string texts(std::initializer_list<std::string> list) {
    std::string out(1, static_cast<char>(list.size()));
    for (const auto& t : list) out += static_cast<char>(t.size()) + t;
    return out;
}
std::string single(std::uint32_t codePoint, std::initializer_list<std::string> readings) { return u32(codePoint) + texts(readings); }
// The key's length is its UTF-8 byte count, not its character count: 你好 gives 6.
std::string phrase(const std::string& key, std::initializer_list<std::string> readings) {
    return u16(static_cast<std::uint16_t>(key.size())) + key + texts(readings);
}

// Returns the detail of the LoadError the call throws, after checking the message built from it;
// "(no error)" makes a call that throws nothing fail the caller's comparison, and any other
// exception escapes the test.
std::string detailOf(const std::function<void()>& parse) {
    try {
        parse();
    } catch (const MandarinPinyinDict::LoadError& error) {
        EXPECT_EQ(std::string(error.what()), "Mandarin G2P dict " + error.detail() + " is truncated");
        return error.detail();
    }
    return "(no error)";
}

TEST(MandarinPinyinDictTest, ParsesRecordsAndCountsPhraseCharacters) {
    // 0x110000 and 0xD800 are not valid scalar values, yet they are stored under the code point as
    // given; 0x597D keeps an entry with an empty reading list.
    const std::string singles = single(0x4E2D, {"zhōng", "zhòng"}) + single(0x597D, {}) + single(0x110000, {"x"}) +
                                single(0xD800, {""}) + single(0x4E2D, {"zhong"});
    const auto parsedSingles = MandarinPinyinDict::parseSingles(singles);
    EXPECT_EQ(parsedSingles.at(0x4E2D), (std::vector<std::string>{"zhong"}));  // the later record wins
    EXPECT_TRUE(parsedSingles.at(0x597D).empty());
    EXPECT_EQ(parsedSingles.at(0x110000), (std::vector<std::string>{"x"}));
    EXPECT_EQ(parsedSingles.at(0xD800), (std::vector<std::string>{""}));

    // Each character of the seven-character key takes four UTF-8 bytes (28 in all), so a maximum
    // of 7 shows that characters are counted.
    const std::string phrases = phrase("你好", {"nǐ", "hǎo"}) + phrase("中国人", {"zhōng", "guó", "rén"}) +
                                phrase("𠀀𠀁𠀂𠀃𠀄𠀅𠀆", {"a", "b", "c", "d", "e", "f", "g"});
    const MandarinPinyinDict dict(MandarinPinyinDict::parsePhrases(phrases), parsedSingles);
    EXPECT_EQ(dict.maxPhraseCharCount(), 7);
    EXPECT_EQ(dict.phrases().at("中国人"), (std::vector<std::string>{"zhōng", "guó", "rén"}));

    EXPECT_TRUE(MandarinPinyinDict::parseSingles("").empty());
    // An empty dictionary still reports a longest phrase of 1.
    EXPECT_EQ(MandarinPinyinDict({}, {}).maxPhraseCharCount(), 1);
    EXPECT_EQ(MandarinPinyinDict::parseSingles(u32(0x4E00) + std::string(1, '\0')).at(0x4E00).size(), 0u);
}

TEST(MandarinPinyinDictTest, EveryShortRecordNamesWhatRanShort) {
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte, so this text is
    // invalid.
    const std::string bad = "\xC3\x28";
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[] { MandarinPinyinDict::parseSingles(u32(0x4E00)); }, "singles"},
        {[] { MandarinPinyinDict::parseSingles(u32(0x4E00) + "\x01"); }, "singles pinyin"},
        {[] { MandarinPinyinDict::parseSingles(u32(0x4E00) + "\x01\x05yi"); }, "singles pinyin payload"},
        {[&] { MandarinPinyinDict::parseSingles(u32(0x4E00) + "\x01\x02" + bad); }, "singles pinyin utf8"},
        {[] { MandarinPinyinDict::parsePhrases(u16(2)); }, "phrases"},
        {[] { MandarinPinyinDict::parsePhrases(u16(3) + "ab"); }, "phrases payload"},
        {[] { MandarinPinyinDict::parsePhrases(u16(3) + "abc"); }, "phrases payload"},  // count byte missing
        {[&] { MandarinPinyinDict::parsePhrases(u16(2) + bad + "\x01\x01x"); }, "phrases utf8"},
        {[] { MandarinPinyinDict::parsePhrases(u16(1) + "a\x02\x01x"); }, "phrases pinyin"},
        {[] { MandarinPinyinDict::parsePhrases(u16(1) + "a\x01\x09x"); }, "phrases pinyin payload"},
        {[&] { MandarinPinyinDict::parsePhrases(u16(1) + "a\x01\x02" + bad); }, "phrases pinyin utf8"},
        // A good record before the bad one: nothing partial comes back.
        {[] { MandarinPinyinDict::parseSingles(single(0x4E00, {"yi"}) + "\x01"); }, "singles"},
    };
    for (const auto& [parse, detail] : cases) EXPECT_EQ(detailOf(parse), detail);
}

// Without the phrases file the first load throws the filesystem error itself rather than a
// LoadError.
TEST(MandarinPinyinDictTest, LoadReadsBothFilesAndPassesFileErrorsOn) {
    testsupport::TemporaryDirectory folder;
    const auto singles = folder.path() / "pinyin_single.bin";
    const auto phrases = folder.path() / "pinyin_phrases.bin";
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // load reads them.
    std::ofstream(singles, std::ios::binary) << single(0x884C, {"xíng", "háng"});
    EXPECT_THROW(MandarinPinyinDict::load(singles, phrases), std::filesystem::filesystem_error);
    std::ofstream(phrases, std::ios::binary) << phrase("银行", {"yín", "háng"});
    const auto dict = MandarinPinyinDict::load(singles, phrases);
    EXPECT_EQ(dict.singles().at(0x884C).front(), "xíng");
    EXPECT_EQ(dict.phrases().at("银行").back(), "háng");
    EXPECT_EQ(dict.maxPhraseCharCount(), 2);
}

}  // namespace mandarin_dict_tests
