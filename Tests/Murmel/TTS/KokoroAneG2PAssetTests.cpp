// The grapheme-to-phoneme files of the Kokoro engine through the test hub: the Mandarin dictionaries,
// jieba tables and g2pW files, the lexicon caches, and the neural G2P models; what is fetched, what is
// kept when a fetch fails or brings something unusable, and what each failure reports.
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/Shared/Download/AssetDownloader.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Murmel/TTS/KokoroAneTestHub.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/FileContents.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace kokoro_g2p_asset_tests {

using namespace murmel;
using testsupport::readFile;
using testsupport::TestHub;
using testsupport::writeFile;
namespace fs = std::filesystem;

constexpr const char* g2pAssetRemote = "Tidewell/kokoro-82m-coreml";

// Records of the two pinyin dictionary formats: singles (code point u32, n u8, n × (length u8, text)) and
// phrases (key length u16, key, n u8, n × (length u8, text)).
std::string g2pAssetSingle(std::uint32_t codePoint, const std::string& reading) {
    std::string out{char(codePoint & 0xFF), char((codePoint >> 8) & 0xFF), char((codePoint >> 16) & 0xFF), char(codePoint >> 24)};
    return out + char(1) + char(reading.size()) + reading;
}
std::string g2pAssetPhrase(const std::string& key, const std::vector<std::string>& readings) {
    std::string out{char(key.size() & 0xFF), char(key.size() >> 8)};
    out += key + char(readings.size());
    for (const auto& reading : readings) out += char(reading.size()) + reading;
    return out;
}

bool g2pAssetLogged(const testsupport::ScopedLogCapture& log, const std::string& message) {
    const auto lines = log->messages("KokoroAneResourceDownloader");
    return std::find(lines.begin(), lines.end(), message) != lines.end();
}

class KokoroG2PAssets : public ::testing::Test {
protected:
    TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    testsupport::TemporaryDirectory directory;
    fs::path models = directory / "Models";
    fs::path zh = models / "kokoro-82m-coreml" / "ANE-zh";
    testsupport::ScopedLogCapture log;
};

TEST_F(KokoroG2PAssets, MandarinDictionariesArriveOnceAndOnlyWhenTheyParse) {
    const std::string phrases = g2pAssetPhrase("你好", {"nǐ", "hǎo"});
    const std::string singles = g2pAssetSingle(0x4F60, "nǐ");
    hub.addFile(g2pAssetRemote, "ANE-zh/assets/pinyin_phrases.bin", phrases);

    // The singles file is missing on the hub: the phrases file fetched first stays.
    try {
        KokoroAneResourceDownloader::ensureMandarinG2P(zh);
        ADD_FAILURE() << "a missing dictionary was reported as present";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.statusCode(), 404);
    }
    EXPECT_EQ(readFile(zh / "g2p" / "pinyin_phrases.bin"), phrases);
    EXPECT_FALSE(fs::exists(zh / "g2p" / "pinyin_single.bin"));

    // A body that is no dictionary is refused and not kept; the hub is not asked for it again before the
    // store's cleanup(): the next call fails at once, with the same error.
    hub.setAnswer("/" + std::string(g2pAssetRemote) + "/resolve/main/ANE-zh/assets/pinyin_single.bin",
                  {200, singles.substr(0, 6), "application/octet-stream"});
    EXPECT_THROW(KokoroAneResourceDownloader::ensureMandarinG2P(zh), MandarinPinyinDict::LoadError);
    EXPECT_FALSE(fs::exists(zh / "g2p" / "pinyin_single.bin"));
    hub.clearRequests();
    EXPECT_THROW(KokoroAneResourceDownloader::ensureMandarinG2P(zh), MandarinPinyinDict::LoadError);
    EXPECT_EQ(hub.countRequests("pinyin_single.bin"), 0u);

    hub.setAnswer("/" + std::string(g2pAssetRemote) + "/resolve/main/ANE-zh/assets/pinyin_single.bin",
                  {200, singles, "application/octet-stream"});
    TtsCachedModelLoader::forgetFetches(models);  // what the store's cleanup() does
    hub.clearRequests();
    EXPECT_EQ(KokoroAneResourceDownloader::ensureMandarinG2P(zh), zh / "g2p");
    EXPECT_EQ(hub.countRequests("pinyin_phrases.bin"), 0u);
    EXPECT_EQ(hub.countRequests("pinyin_single.bin"), 1u);
    EXPECT_EQ(readFile(zh / "g2p" / "pinyin_single.bin"), singles);
    EXPECT_TRUE(g2pAssetLogged(log, "Cached pinyin_single.bin (0 KB)"));

    // Present files are taken as they are, even empty ones.
    writeFile(zh / "g2p" / "pinyin_single.bin", "");
    hub.clearRequests();
    EXPECT_EQ(KokoroAneResourceDownloader::ensureMandarinG2P(zh), zh / "g2p");
    EXPECT_TRUE(hub.requests().empty());

    // Offline, a missing file is not fetched.
    fs::remove(zh / "g2p" / "pinyin_single.bin");
    HFClient::setOfflineMode(true);
    EXPECT_THROW(KokoroAneResourceDownloader::ensureMandarinG2P(zh), DownloadError);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(KokoroG2PAssets, JiebaTablesAndG2pwFilesDegradeInsteadOfFailing) {
    hub.addFile(g2pAssetRemote, "ANE-zh/assets/jieba_hmm_start.bin", std::string(32, '\1'));
    hub.addFile(g2pAssetRemote, "ANE-zh/assets/jieba_hmm_emit.bin", "emit");
    EXPECT_EQ(KokoroAneResourceDownloader::ensureMandarinJiebaHmm(zh), std::nullopt);
    EXPECT_TRUE(fs::exists(zh / "g2p" / "jieba_hmm_start.bin"));
    EXPECT_EQ(hub.countRequests("jieba_hmm_emit.bin"), 0u) << "the tables after a failure are not tried";
    const auto lines = log->messages("KokoroAneResourceDownloader");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Jieba HMM asset 'jieba_hmm_trans.bin' unavailable (") &&
               line.ends_with("); HMM segmentation disabled.");
    }));
    hub.addFile(g2pAssetRemote, "ANE-zh/assets/jieba_hmm_trans.bin", "trans");
    EXPECT_EQ(KokoroAneResourceDownloader::ensureMandarinJiebaHmm(zh), zh / "g2p");

    // g2pW: the two text files arrive, but without the model folder the folder is not handed out.
    hub.addFile(g2pAssetRemote, "ANE-zh/g2pw/vocab.txt", "[PAD]\n");
    EXPECT_EQ(KokoroAneResourceDownloader::ensureMandarinG2pw(zh), std::nullopt);
    EXPECT_TRUE(fs::exists(zh / "g2pw" / "vocab.txt"));
    const auto g2pwLines = log->messages("KokoroAneResourceDownloader");
    EXPECT_TRUE(std::any_of(g2pwLines.begin(), g2pwLines.end(), [](const std::string& line) {
        return line.starts_with("g2pW asset 'POLYPHONIC_CHARS.txt' unavailable (") &&
               line.ends_with(") — Mandarin G2P will run dict-only");
    }));
    hub.addFile(g2pAssetRemote, "ANE-zh/g2pw/POLYPHONIC_CHARS.txt", "行\tㄒㄧㄥˊ\n");
    EXPECT_EQ(KokoroAneResourceDownloader::ensureMandarinG2pw(zh), std::nullopt);
    EXPECT_TRUE(g2pAssetLogged(log, "g2pW CoreML bundle missing at " + (zh / "g2pw" / "g2pw.mlmodelc").string() +
                                        " — Mandarin G2P will run dict-only"));
    fs::create_directories(zh / "g2pw" / "g2pw.mlmodelc");
    hub.clearRequests();
    EXPECT_EQ(KokoroAneResourceDownloader::ensureMandarinG2pw(zh), zh / "g2pw");
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(KokoroG2PAssets, LexiconCachesLandInTheSharedFolderWhole) {
    const std::string lexicon = R"({"lower": {"hola": ["ˈo", "l", "a"]}})";
    hub.addFile(g2pAssetRemote, "es_lexicon_cache.json", lexicon);
    // An English lexicon is kept only with the two tables every engine's reader needs.
    hub.addFile(g2pAssetRemote, "gb_lexicon_cache.json", lexicon);
    EXPECT_EQ(KokoroAneResourceDownloader::ensureEnglishLexicon(models, true), std::nullopt);
    EXPECT_FALSE(fs::exists(models / "kokoro" / "gb_lexicon_cache.json"));
    hub.addFile(g2pAssetRemote, "gb_lexicon_cache.json", R"({"lower": {"hello": ["h"]}, "caseSensitive": {}})");
    EXPECT_EQ(KokoroAneResourceDownloader::ensureLexiconCache("es_lexicon_cache.json", models),
              models / "kokoro" / "es_lexicon_cache.json");
    EXPECT_EQ(readFile(models / "kokoro" / "es_lexicon_cache.json"), lexicon);
    hub.clearRequests();
    EXPECT_EQ(KokoroAneResourceDownloader::ensureLexiconCache("es_lexicon_cache.json", models),
              models / "kokoro" / "es_lexicon_cache.json");
    EXPECT_TRUE(hub.requests().empty());

    // What is not a JSON object would fail every load: it is refused and not kept.
    for (const std::string body : {"[1, 2]", "{\"lower\": "}) {
        hub.setAnswer("/" + std::string(g2pAssetRemote) + "/resolve/main/fr_lexicon_cache.json", {200, body});
        try {
            KokoroAneResourceDownloader::ensureLexiconCache("fr_lexicon_cache.json", models);
            ADD_FAILURE() << body;
        } catch (const DownloadError& error) {
            EXPECT_EQ(error.code(), DownloadError::Code::invalidArtifact) << body;
        }
        EXPECT_FALSE(fs::exists(models / "kokoro" / "fr_lexicon_cache.json")) << body;
    }
    // The name is a path inside the cache and on the hub: only a plain file name may be one.
    for (const std::string name : {"../x.json", "a/b.json", "..", ""}) {
        EXPECT_THROW(KokoroAneResourceDownloader::ensureLexiconCache(name, models), KokoroAneError) << name;
    }

    // English: the British file when asked for, taken without the network once present. The copy the hub
    // served first was refused: it is asked for again only after cleanup().
    hub.clearRequests();
    EXPECT_EQ(KokoroAneResourceDownloader::ensureEnglishLexicon(models, true), std::nullopt);
    EXPECT_TRUE(hub.requests().empty());
    TtsCachedModelLoader::forgetFetches(models);  // what an engine's cleanup() does
    EXPECT_EQ(KokoroAneResourceDownloader::ensureEnglishLexicon(models, true), models / "kokoro");
    hub.clearRequests();
    EXPECT_EQ(KokoroAneResourceDownloader::ensureEnglishLexicon(models, true), models / "kokoro");
    EXPECT_TRUE(hub.requests().empty());
    // The American one is missing on the hub: nothing, and one warning.
    log->clear();
    EXPECT_EQ(KokoroAneResourceDownloader::ensureEnglishLexicon(models, false), std::nullopt);
    const auto lines = log->messages("KokoroAneResourceDownloader");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                  return line.starts_with("English lexicon cache unavailable (") &&
                         line.ends_with(") — falling back to BART G2P only");
              }),
              1);
}

TEST_F(KokoroG2PAssets, NeuralG2PModelsAreCompletedFromTheHub) {
    std::string whyNot;
    const auto graphs = tinyg2p::graphs(whyNot);
    if (!graphs) GTEST_SKIP() << whyNot;
    kokorotesthub::publishG2P(hub, *graphs, true, true);
    const fs::path kokoro = models / "kokoro";

    KokoroAneResourceDownloader::ensureG2PAssets(models);
    for (const char* name : {"G2PEncoder.mlmodelc/coremldata.bin", "G2PDecoder.mlmodelc/model.onnx", "g2p_vocab.json"}) {
        EXPECT_TRUE(fs::exists(kokoro / name)) << name;
    }
    EXPECT_FALSE(fs::exists(kokoro / "MultilingualG2PEncoder.mlmodelc")) << "the English set only";
    hub.clearRequests();
    KokoroAneResourceDownloader::ensureG2PAssets(models);
    EXPECT_TRUE(hub.requests().empty());
    // Only the vocabulary is missing: the hub is asked for it.
    fs::remove(kokoro / "g2p_vocab.json");
    KokoroAneResourceDownloader::ensureG2PAssets(models);
    EXPECT_TRUE(fs::exists(kokoro / "g2p_vocab.json"));
    EXPECT_EQ(hub.countRequests("/resolve/main/g2p_vocab.json"), 1u);

    // Multilingual: both folders, decoder first; a folder whose graph is missing is incomplete and
    // fetched again, while the complete one is left alone.
    KokoroAneResourceDownloader::ensureMultilingualG2PAssets(models);
    EXPECT_TRUE(KokoroAneResourceDownloader::isCompiledModelComplete(kokoro / "MultilingualG2PDecoder.mlmodelc"));
    EXPECT_TRUE(KokoroAneResourceDownloader::isCompiledModelComplete(kokoro / "MultilingualG2PEncoder.mlmodelc"));
    fs::remove(kokoro / "MultilingualG2PDecoder.mlmodelc" / "model.onnx");
    EXPECT_FALSE(KokoroAneResourceDownloader::isCompiledModelComplete(kokoro / "MultilingualG2PDecoder.mlmodelc"));
    hub.clearRequests();
    KokoroAneResourceDownloader::ensureMultilingualG2PAssets(models);
    EXPECT_TRUE(fs::exists(kokoro / "MultilingualG2PDecoder.mlmodelc" / "model.onnx"));
    EXPECT_GT(hub.countRequests("MultilingualG2PDecoder.mlmodelc"), 0u);
    EXPECT_EQ(hub.countRequests("MultilingualG2PEncoder.mlmodelc"), 0u);

    // A download that fails is reported, and the folders after it are not tried.
    fs::remove_all(kokoro / "MultilingualG2PDecoder.mlmodelc");
    fs::remove_all(kokoro / "MultilingualG2PEncoder.mlmodelc");
    hub.addFault({TestHub::Fault::notFound404, "MultilingualG2PDecoder"});
    hub.clearRequests();
    EXPECT_THROW(KokoroAneResourceDownloader::ensureMultilingualG2PAssets(models), DownloadError);
    EXPECT_EQ(hub.countRequests("MultilingualG2PEncoder"), 0u);
}

}  // namespace kokoro_g2p_asset_tests
