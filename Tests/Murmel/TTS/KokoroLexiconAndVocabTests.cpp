// The lexicon-cache reader, the phoneme vocabulary and its framing of phoneme strings, and the Kokoro
// engine's error descriptions that these readers raise.
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Murmel/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace kokoro_lexicon_tests {

using namespace murmel;
namespace fs = std::filesystem;

// Binary mode writes the UTF-8 text byte for byte. Returning the path lets a call write the file
// and pass it to a loader in one expression.
fs::path write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int k = 0; k < times; ++k) out += piece;
    return out;
}

TEST(KokoroAneLexicon, EntriesAreJoinedTokensAndOptionalKeysMayBeAbsent) {
    testsupport::TemporaryDirectory directory;
    const KokoroAneLexicon onlyLower(write(directory.path() / "es_lexicon_cache.json",
                                           R"({"lower": {"casa": ["k", "ˈa", "s", "a"], "vacío": []}, "other": 1})"));
    // Tokens are joined with no separator: ["k", "ˈa", "s", "a"] becomes "kˈasa".
    EXPECT_EQ(onlyLower.lower.at("casa"), "kˈasa");
    EXPECT_EQ(onlyLower.lower.at("vacío"), "");
    // Absent optional keys give empty tables, and unknown keys such as "other" are ignored.
    EXPECT_TRUE(onlyLower.caseSensitive.empty());
    EXPECT_TRUE(onlyLower.hAspireWords.empty());
    EXPECT_TRUE(onlyLower.contains("vacío"));  // an empty pronunciation is still an entry
    EXPECT_TRUE(onlyLower.contains("Casa"));   // found through its lower-case form
    EXPECT_FALSE(onlyLower.contains("cosa"));

    const KokoroAneLexicon full(write(directory.path() / "fr_lexicon_cache.json",
                                      R"({"lower": {"paris": ["p", "a", "ʁ", "i"]}, "caseSensitive": {"Lyon": ["l", "j", "ˈɔ̃"]},
                                          "hAspire": ["héros", "hache", "héros"]})"));
    EXPECT_EQ(full.caseSensitive.at("Lyon"), "ljˈɔ̃");
    // The duplicate "héros" collapses into a single set element.
    EXPECT_EQ(full.hAspireWords, (std::unordered_set<std::string>{"héros", "hache"}));
    EXPECT_TRUE(full.contains("Lyon"));
    // contains() tries the exact spelling in caseSensitive and the lower-cased spelling in lower.
    // "lyon" is in neither, while "PARIS" lowers to "paris".
    EXPECT_FALSE(full.contains("lyon"));  // only the capitalised spelling is a key
    EXPECT_TRUE(full.contains("PARIS"));

    EXPECT_TRUE(KokoroAneLexicon::empty().lower.empty());
    EXPECT_FALSE(KokoroAneLexicon::empty().contains("a"));
}

TEST(KokoroAneLexicon, AnUnreadableOrMisshapenFileNamesItself) {
    testsupport::TemporaryDirectory directory;
    // Only a missing "lower" is reported. "caseSensitive" and "hAspire" may be absent but must be
    // well formed when present.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"caseSensitive": {}})", "No value associated with key \"lower\""},
        {R"({"lower": []})", "\"lower\" is not an object"},
        {R"({"lower": {"a": "a"}})", "\"lower\" entry \"a\" is not an array of strings"},
        {R"({"lower": {"a": [1]}})", "\"lower\" entry \"a\" is not an array of strings"},
        {R"({"lower": {}, "caseSensitive": {"A": [null]}})", "\"caseSensitive\" entry \"A\" is not an array of strings"},
        {R"({"lower": {}, "hAspire": "héros"})", "\"hAspire\" is not an array of strings"},
        {R"([1, 2])", "the top level is not a JSON object"},
    };
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(text);
        try {
            KokoroAneLexicon lexicon(write(directory.path() / "us_lexicon_cache.json", text));
            ADD_FAILURE() << "accepted";
        } catch (const KokoroAneError& error) {
            EXPECT_EQ(error.code(), KokoroAneError::Code::inputProcessingFailed);
            // The message names the lexicon by its file name only, not its full path.
            EXPECT_EQ(std::string(error.what()), "KokoroAne input processing failed: Failed to load lexicon cache us_lexicon_cache.json: " + reason);
        }
    }
    // Only the prefix is checked for a truncated file and a missing file, because the rest of the
    // reason comes from the parser or the filesystem.
    for (const auto& path : {write(directory.path() / "fr_lexicon_cache.json", "{\"lower\": {"), directory.path() / "missing.json"}) {
        try {
            KokoroAneLexicon lexicon(path);
            ADD_FAILURE() << "accepted " << path;
        } catch (const KokoroAneError& error) {
            EXPECT_EQ(std::string(error.what()).rfind("KokoroAne input processing failed: Failed to load lexicon cache " +
                                                          path.filename().string() + ": ", 0),
                      0u)
                << error.what();
        }
    }
}

TEST(KokoroAneVocab, OnlyOneCharacterKeysWithIntegerIdsAreKept) {
    testsupport::TemporaryDirectory directory;
    const auto path = write(directory.path() / "vocab.json",
                            R"({"a": 43, "ˈ": 156, "ab": 7, "": 8, "b": "9", "c": 1.5, "ɔ̃": 12, " ": 16, "d": 4294967296, "e": -3})");
    const auto vocab = KokoroAneVocab::load(path);
    // Dropped entries: "ab" is two letters, "" is empty, "b" has a string id, 1.5 is not an
    // integer, and 4294967296 (2^32) is beyond int32. The negative -3 is kept. "ɔ̃", a base plus a
    // combining tilde, counts as one character.
    EXPECT_EQ(vocab.map, (std::unordered_map<std::string, std::int32_t>{{"a", 43}, {"ˈ", 156}, {"ɔ̃", 12}, {" ", 16}, {"e", -3}}));

    try {
        (void)KokoroAneVocab::load(write(directory.path() / "array.json", "[1]"));
        ADD_FAILURE() << "accepted an array";
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.code(), KokoroAneError::Code::vocabParseFailed);
        // Unlike the lexicon, vocabulary errors quote the full path.
        EXPECT_EQ(std::string(error.what()), "KokoroAne vocab.json at " + (directory.path() / "array.json").string() +
                                                 " is malformed: expected top-level JSON object");
    }
    try {
        (void)KokoroAneVocab::load(directory.path() / "none.json");
        ADD_FAILURE() << "accepted a missing file";
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.code(), KokoroAneError::Code::vocabMissing);
        // The error also carries the path through location().
        EXPECT_EQ(error.location(), directory.path() / "none.json");
        EXPECT_EQ(std::string(error.what()), "KokoroAne vocab.json not found at " + (directory.path() / "none.json").string() + ".");
    }
    // For broken JSON only the fact of a throw is fixed, not its type.
    EXPECT_ANY_THROW((void)KokoroAneVocab::load(write(directory.path() / "broken.json", "{\"a\": ")));
    // Without one usable entry every phoneme is dropped and the models speak the two pad ids alone.
    for (const char* unusable : {"{}", R"({"ab": 1, "c": "2"})"}) {
        SCOPED_TRACE(unusable);
        try {
            (void)KokoroAneVocab::load(write(directory.path() / "unusable.json", unusable));
            ADD_FAILURE() << "accepted a vocabulary without an entry";
        } catch (const KokoroAneError& error) {
            EXPECT_EQ(error.code(), KokoroAneError::Code::vocabParseFailed);
            EXPECT_EQ(std::string(error.what()), "KokoroAne vocab.json at " + (directory.path() / "unusable.json").string() +
                                                     " is malformed: no usable entry");
        }
    }
}

TEST(KokoroAneVocab, EncodingFramesKnownScalarsWithPadIdsUpToTheLimit) {
    const KokoroAneVocab vocab({{"a", 43}, {"ˈ", 156}, {"ɔ", 76}, {" ", 16}, {"\u0303", 17}, {"ɔ̃", 99}});
    // Even empty input is framed by the two pad ids 0.
    EXPECT_EQ(vocab.encode(""), (std::vector<std::int32_t>{0, 0}));
    // Each scalar on its own: a base letter and its combining tilde are two lookups; the two-scalar key never matches.
    EXPECT_EQ(vocab.encode("ˈɔ̃ a"), (std::vector<std::int32_t>{0, 156, 76, 17, 16, 43, 0}));
    // An unknown symbol is skipped: one id fewer than scalars + 2.
    EXPECT_EQ(vocab.encode("aza").size(), 4u);
    // phonemeLength counts Unicode scalars, so a precomposed-looking pair still counts as two.
    EXPECT_EQ(KokoroAneVocab::phonemeLength("ɔ̃"), 2);
    EXPECT_EQ(KokoroAneVocab::phonemeLength("e\u0301"), 2);  // e and a combining acute

    // The limit is inclusive and counts scalars, not bytes: 510 scalars plus 2 pads encode as 512
    // ids, while 511 "ɔ" (two UTF-8 bytes each) is refused.
    EXPECT_EQ(vocab.encode(repeated("a", 510)).size(), 512u);
    try {
        (void)vocab.encode(repeated("ɔ", 511));
        ADD_FAILURE() << "511 scalars accepted";
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.code(), KokoroAneError::Code::phonemeSequenceTooLong);
        EXPECT_EQ(error.count(), 511);
        EXPECT_STREQ(error.what(), "KokoroAne phoneme sequence has 511 characters (max 510).");
    }
}

TEST(KokoroAneError, DescriptionsCarryTheirDetails) {
    EXPECT_STREQ(KokoroAneError::phonemeSequenceTooLong(600).what(), "KokoroAne phoneme sequence has 600 characters (max 510).");
    // With no voices available, nothing follows "Available: ".
    EXPECT_STREQ(KokoroAneError::voiceNotFound("x", KokoroAneVariant::japanese, {}).what(),
                 "KokoroAne voice 'x' is not available for the japanese variant. Available: ");
    EXPECT_STREQ(KokoroAneError::voiceNotFound("x", KokoroAneVariant::french, {"ff_siwis", "fm_a"}).what(),
                 "KokoroAne voice 'x' is not available for the french variant. Available: ff_siwis, fm_a");
    // The stage failure appends the captured exception's what() text.
    EXPECT_STREQ(KokoroAneError::predictionFailed("albert", std::make_exception_ptr(std::runtime_error("no memory"))).what(),
                 "KokoroAne stage 'albert' failed: no memory");
    EXPECT_STREQ(KokoroAneError::modelNotLoaded("vocab.json").what(), "KokoroAne model 'vocab.json' not loaded. Call initialize() first.");
    EXPECT_STREQ(KokoroAneError::acousticFramesExceedCap(2100, 2000).what(),
                 "KokoroAne PostAlbert produced T_a=2100 frames > MAX_FRAMES=2000. Chunk the input.");
    // The match is exact: case is not folded and spaces are not trimmed.
    EXPECT_EQ(kokoroAneVariantFromRawValue("english"), KokoroAneVariant::english);
    EXPECT_EQ(kokoroAneVariantFromRawValue("English"), std::nullopt);
    EXPECT_EQ(kokoroAneVariantFromRawValue(" english"), std::nullopt);
}

}  // namespace kokoro_lexicon_tests
