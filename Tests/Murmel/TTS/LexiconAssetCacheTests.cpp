// The shared English lexicon cache and the British phoneme fallback.
#include <gtest/gtest.h>

#include <fstream>

#include "Murmel/TTS/Kokoro/MisakiBritishFallback.hpp"
#include "Murmel/TTS/Shared/LexiconAssetCache.hpp"
#include "Murmel/TTS/Shared/TTSError.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace lexicon_cache_tests {

using murmel::LexiconAssetCache;
using murmel::MisakiBritishFallback;
using murmel::TTSError;
using Tokens = std::vector<std::string>;

// Each test gets a fresh temporary folder and an empty cache.
class LexiconCache : public ::testing::Test {
protected:
    void write(const std::string& name, const std::string& json) { std::ofstream(folder / name) << json; }
    // Returns the TTSError text after checking its code, or "(no error)" when loading succeeds, so
    // an expected failure shows up as an equality mismatch. Other exception types escape.
    std::string failure(const std::string& name, const std::unordered_set<std::string>& allowed) {
        try {
            cache.ensureLoaded(folder.path(), allowed, name);
        } catch (const TTSError& error) {
            EXPECT_EQ(error.code(), TTSError::Code::processingFailed);
            return error.what();
        }
        return "(no error)";
    }
    testsupport::TemporaryDirectory folder;
    LexiconAssetCache cache;
    const std::unordered_set<std::string> allowed{"h", "ə", "l", "O", "ˈ"};
};

TEST_F(LexiconCache, StartsEmptyAndUnloaded) {
    EXPECT_FALSE(cache.isLoaded());
    EXPECT_TRUE(cache.lexicons().word.empty());
    EXPECT_TRUE(cache.lexicons().caseSensitive.empty());
    EXPECT_EQ(LexiconAssetCache::englishFileName(true), "gb_lexicon_cache.json");
    EXPECT_EQ(LexiconAssetCache::englishFileName(false), "us_lexicon_cache.json");
}

TEST_F(LexiconCache, LoadsOnceKeepingOnlyAllowedTokens) {
    // "x" and "q" are outside the allowed set and are removed. "zzz" loses its only token but
    // stays as an entry, and "extra" is ignored.
    write("us.json", R"({"lower": {"hello": ["h", "ə", "x", "l", "ˈ", "O"], "zzz": ["z"]},
                        "caseSensitive": {"Hello": ["h", "q"]}, "extra": 1})");
    testsupport::ScopedLogCapture logs;
    cache.ensureLoaded(folder.path(), allowed, "us.json");
    EXPECT_TRUE(cache.isLoaded());
    const auto lexicons = cache.lexicons();
    EXPECT_EQ(lexicons.word.at("hello"), (Tokens{"h", "ə", "l", "ˈ", "O"}));
    EXPECT_EQ(lexicons.word.at("zzz"), Tokens{});  // kept, with no tokens left
    EXPECT_EQ(lexicons.caseSensitive.at("Hello"), Tokens{"h"});
    // The logged count equals the size of the word map (hello and zzz); the case-sensitive entry
    // is not part of it.
    EXPECT_EQ(logs->messages("LexiconAssetCache"), std::vector<std::string>{"Loaded lexicon cache: 2 entries"});
    // Loaded with a case-sensitive map: the file is not read again, even when it is gone.
    std::filesystem::remove(folder / "us.json");
    cache.ensureLoaded(folder.path(), allowed, "us.json");
    EXPECT_EQ(cache.lexicons().word.size(), 2u);
}

TEST_F(LexiconCache, AnEmptyCaseSensitiveMapIsReadAgainEveryTime) {
    write("us.json", R"({"lower": {"a": ["ə"]}, "caseSensitive": {}})");
    cache.ensureLoaded(folder.path(), allowed, "us.json");
    // The second file adds "b", and a size of 2 shows it was read again. With a non-empty
    // caseSensitive map, as above, the cache does not reread.
    write("us.json", R"({"lower": {"a": ["ə"], "b": ["l"]}, "caseSensitive": {}})");
    cache.ensureLoaded(folder.path(), allowed, "us.json");
    EXPECT_EQ(cache.lexicons().word.size(), 2u);
    std::filesystem::remove(folder / "us.json");
    EXPECT_EQ(failure("us.json", allowed), "Processing failed: Missing lexicon cache (expected us.json)");
    // A failed reread keeps the earlier contents and the loaded state.
    EXPECT_TRUE(cache.isLoaded());  // a missing file changes nothing
}

TEST_F(LexiconCache, NoAllowedTokensStillLoads) {
    write("us.json", R"({"lower": {"a": ["ə"]}, "caseSensitive": {"A": ["ə"]}})");
    // With an empty allowed set every token is filtered out, yet each entry is kept with no tokens
    // and the load succeeds.
    cache.ensureLoaded(folder.path(), {}, "us.json");
    EXPECT_EQ(cache.lexicons().word.at("a"), Tokens{});
}

TEST_F(LexiconCache, FailuresAndWhatTheyLeave) {
    write("empty.json", R"({"lower": {}, "caseSensitive": {"A": ["ə"]}})");
    // Only "lower" entries count toward "no entries": the case-sensitive "A" does not save the
    // load, and the failed first load leaves the cache unloaded.
    EXPECT_EQ(failure("empty.json", allowed), "Processing failed: empty.json had no entries within the allowed token set");
    EXPECT_FALSE(cache.isLoaded());

    write("good.json", R"({"lower": {"a": ["ə"]}, "caseSensitive": {}})");
    cache.ensureLoaded(folder.path(), allowed, "good.json");
    ASSERT_TRUE(cache.isLoaded());
    // A bad file empties and unloads a loaded cache.
    for (const char* bad : {R"({"lower": {"a": ["ə"]}})", R"({"lower": {"a": "ə"}, "caseSensitive": {}})",
                            R"({"lower": {"a": [1]}, "caseSensitive": {}})", "{not json", "[1, 2]",
                            R"({"lower": [], "caseSensitive": {}})"}) {
        // Reloading the good file each time makes every bad case start from a loaded cache.
        cache.ensureLoaded(folder.path(), allowed, "good.json");
        ASSERT_TRUE(cache.isLoaded());
        write("bad.json", bad);
        EXPECT_EQ(failure("bad.json", allowed).rfind("Processing failed: Failed to load lexicon cache: ", 0), 0u) << bad;
        EXPECT_FALSE(cache.isLoaded()) << bad;
        EXPECT_TRUE(cache.lexicons().word.empty()) << bad;
    }
    // A directory with the file's name exists but cannot be read as a lexicon, so it is reported
    // as a load failure, not as a missing file.
    std::filesystem::create_directory(folder / "folder.json");
    EXPECT_EQ(failure("folder.json", allowed).rfind("Processing failed: Failed to load lexicon cache: ", 0), 0u);
}

TEST(MisakiBritishFallback, TableOfRewrites) {
    // Each pair gives an American input and its expected British output. Several rows, such as
    // "ɹˈɛd", "ɹt", "ɑːɹ" and "", must come back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"kɑɹ", "kɑː"},      {"hˈɑt", "hˈɒt"},    {"bˈɜɹd", "bˈɜːd"},   {"nˈɪɹ", "nˈɪə"},
        {"bˈʌɾəɹ", "bˈʌtə"}, {"ɹˈɛd", "ɹˈɛd"},    {"kˈæt", "kˈat"},     {"ɡˈOt", "ɡˈQt"},
        {"ɹt", "ɹt"},        {"", ""},            {"ᵻT", "ɪt"},         {"bʊɹ", "bʊə"},
        {"fɔɹ", "fɔː"},      {"ɑɹ", "ɑː"},        {"ɑːɹ", "ɑːɹ"},       {"ʔæ", "ta"},
        {"Wɹ", "Wə"},        {"ɹˈˌa", "ɹˈˌa"},    {"ɛɹɹ", "ɛːɹ"},
    };
    for (const auto& [american, british] : cases) EXPECT_EQ(MisakiBritishFallback::fromAmerican(american), british) << american;
}

}  // namespace lexicon_cache_tests
