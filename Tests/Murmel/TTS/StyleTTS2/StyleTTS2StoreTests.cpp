// The StyleTTS2 files through the test hub: what the downloader fetches and when it asks nothing, the
// buckets on demand, the model store's stages, units and token axes, and the repair of cached files that
// do not load (models and the lexicon).
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2ModelStore.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2ResourceDownloader.hpp"
#include "Murmel/TTS/FailuresOfEachCall.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Murmel/TTS/StyleTTS2/TinyStyleTTS2.hpp"
#include "Platform/Environment.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/PredictionTap.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace styletts2_store_tests {

using namespace murmel;
using platform::MLComputeUnits;
using Stage = StyleTTS2ModelStore::Stage;
namespace fs = std::filesystem;

// Each test gets a fresh temporary models root and a hub that serves the tiny chain. Members are
// initialised in declaration order, so `hub` must stay above `environment`, which takes its
// address, and `directory` above `models`, which is built from it.
class StyleTTS2Store : public ::testing::Test {
protected:
    // When the generator cannot run here, the test is skipped rather than failed. Otherwise the
    // hub is given every default and bucket bundle, the tiny G2P files and the lexicon, so any
    // file a test leaves off disk can still be fetched.
    void SetUp() override {
        std::string whyNot;
        const auto folder = tinystyletts2::generated(whyNot);
        if (!folder) GTEST_SKIP() << whyNot;
        tiny = *folder;
        if (!tinystyletts2::publish(hub, tiny, whyNot)) GTEST_SKIP() << whyNot;
    }

    // This is the folder the downloader returns and fills under the models root. The tests compare
    // its paths against the downloader's results.
    fs::path styleFolder() const { return models / "styletts2"; }

    // Requests for files of the StyleTTS2 repository (listings and downloads).
    std::size_t styleRequests() const { return hub.countRequests("StyleTTS-2-coreml"); }

    // A message counts only when it equals `text` in full; a message that merely contains `text`
    // does not match.
    bool logged(const std::string& category, const std::string& text) const {
        const auto messages = log->messages(category);
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }

    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    testsupport::TemporaryDirectory directory;
    fs::path models = directory / "Models";
    testsupport::ScopedLogCapture log;
    fs::path tiny;
};

// Only the eight default bundles are written here (the `false` leaves the buckets out). Those are
// enough for the downloader to return the folder straight away, log the cache hit and send no
// request at all.
TEST_F(StyleTTS2Store, ACompleteFolderIsUsedWithoutAskingTheHub) {
    tinystyletts2::writeBundles(tiny, styleFolder(), false);
    EXPECT_EQ(StyleTTS2ResourceDownloader::ensureDefaultModels(models), styleFolder());
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(logged("StyleTTS2ResourceDownloader", "StyleTTS2 default models found in cache at " + styleFolder().string()));
}

// Each case leaves the default set incomplete in a different way. Every case must end the same
// way: the hub is asked, all eight default bundles exist, and no bucket bundle is fetched along
// with them.
TEST_F(StyleTTS2Store, MissingOrPartialDefaultsFetchTheDefaultSetAndNoBucket) {
    struct Case {
        std::string label;
        std::function<void()> prepare;
    };
    const std::vector<Case> cases{
        {"an empty root", [] {}},
        {"decoder_pre missing", [&] {
             tinystyletts2::writeBundles(tiny, styleFolder(), false);
             fs::remove_all(styleFolder() / "decoder_pre_fp16.mlmodelc");
         }},
        {"a partial file left in a bundle", [&] {
             tinystyletts2::writeBundles(tiny, styleFolder(), false);
             // A `.partial` file inside an otherwise complete bundle marks that bundle as
             // unfinished, so this case must trigger a fetch just like a missing bundle does.
             testsupport::writeFile(styleFolder() / "bert_fp16.mlmodelc" / "model.onnx.partial", "cut");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The root is cleared first so that no case inherits the files left by the one before it.
        fs::remove_all(models);
        c.prepare();
        // Requests are cleared after `prepare`, so only the requests made by `ensureDefaultModels`
        // itself are counted.
        hub.clearRequests();
        StyleTTS2ResourceDownloader::ensureDefaultModels(models);
        EXPECT_GT(styleRequests(), 0u);
        for (const auto& stem : tinystyletts2::defaultStems()) {
            EXPECT_TRUE(fs::exists(styleFolder() / (stem + ".mlmodelc") / "coremldata.bin")) << stem;
        }
        for (const auto& stem : tinystyletts2::bucketStems()) EXPECT_FALSE(fs::exists(styleFolder() / (stem + ".mlmodelc"))) << stem;
        EXPECT_TRUE(logged("StyleTTS2ResourceDownloader", "Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace…"));
    }
}

// With the BERT of bucket 128 already on disk, only its sampler is missing. The log therefore
// reports one bundle, and requests reach only the t128 sampler, never the 64 or 256 buckets.
TEST_F(StyleTTS2Store, ABucketFetchesItsSetOnlyWhenAFileIsMissing) {
    tinystyletts2::writeBundles(tiny, styleFolder(), false);
    tinystyletts2::writeBundle(tiny, "bert_fp16_t128", styleFolder(), "bert_fp16_t128.mlmodelc");
    StyleTTS2ResourceDownloader::ensureBucket(128, styleFolder());
    EXPECT_TRUE(logged("StyleTTS2ResourceDownloader", "Fetching StyleTTS2 bucket T=128 (1 bundles)"));
    EXPECT_TRUE(fs::exists(styleFolder() / "fused_diffusion_sampler_fp16_t128.mlmodelc" / "coremldata.bin"));
    EXPECT_GT(hub.countRequests("fused_diffusion_sampler_fp16_t128"), 0u);
    EXPECT_EQ(hub.countRequests("_t64"), 0u);
    EXPECT_EQ(hub.countRequests("_t256"), 0u);

    // Once both files of the bucket are present, a second call for the same size must not contact
    // the hub.
    hub.clearRequests();
    StyleTTS2ResourceDownloader::ensureBucket(128, styleFolder());
    EXPECT_TRUE(hub.requests().empty()) << "both files present";

    // `ensureBucket` accepts only exact bucket sizes. 100 is refused even though it lies between
    // 64 and 128, as are 0 and 512. Each error carries the size that was asked for, and none of
    // them reaches the hub.
    for (const int size : {100, 0, 512}) {
        try {
            StyleTTS2ResourceDownloader::ensureBucket(size, styleFolder());
            ADD_FAILURE() << size;
        } catch (const StyleTTS2Error& error) {
            EXPECT_EQ(error.code(), StyleTTS2Error::Code::noBucketAvailable);
            EXPECT_EQ(error.tokenCount(), size);
        }
    }
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(StyleTTS2Store, TokenCountsPickTheDefaultModelsOrTheFirstBucketThatHoldsThem) {
    // The models root starts empty, so `loadIfNeeded` fetches the default set. Bucket bundles are
    // fetched later, when `bertModel` or `samplerModel` first needs one.
    StyleTTS2ModelStore store(models, MLComputeUnits::cpuOnly);
    store.loadIfNeeded();
    struct Case {
        std::int64_t tokens;
        std::string bert, sampler;
    };
    // The default models take up to 57 tokens. From 58 tokens on, the smallest bucket that holds
    // the count is chosen: 58 and 64 go to t64, 65 goes to t128, and 256 goes to t256.
    for (const auto& c : std::vector<Case>{{1, "bert_fp16", "fused_diffusion_sampler_fp16"},
                                           {57, "bert_fp16", "fused_diffusion_sampler_fp16"},
                                           {58, "bert_fp16_t64", "fused_diffusion_sampler_fp16_t64"},
                                           {64, "bert_fp16_t64", "fused_diffusion_sampler_fp16_t64"},
                                           {65, "bert_fp16_t128", "fused_diffusion_sampler_fp16_t128"},
                                           {256, "bert_fp16_t256", "fused_diffusion_sampler_fp16_t256"}}) {
        SCOPED_TRACE(c.tokens);
        EXPECT_EQ(store.bertModel(c.tokens)->url().filename(), c.bert + ".mlmodelc");
        EXPECT_EQ(store.samplerModel(c.tokens)->url().filename(), c.sampler + ".mlmodelc");
    }
    // Zero and negative counts resolve to the smallest bucket instead of failing.
    EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(0), 64);
    EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(-3), 64);
    hub.clearRequests();
    // Counts above the largest bucket fail before any download, with a message that names both the
    // count and the maximum.
    for (const auto tokens : {257, 1000}) {
        try {
            store.bertModel(tokens);
            ADD_FAILURE() << tokens;
        } catch (const StyleTTS2Error& error) {
            EXPECT_EQ(std::string(error.what()),
                      "No StyleTTS2 token-axis bucket fits " + std::to_string(tokens) + " tokens (max bucket = 256).");
        }
    }
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(StyleTTS2Store, ABucketIsFetchedAndLoadedOnceAndUnloadDropsEverything) {
    StyleTTS2ModelStore store(models, MLComputeUnits::cpuOnly);
    // Before the first load the store has no folder, so even a bucket request fails.
    EXPECT_THROW(store.bertModel(100), StyleTTS2Error) << "no folder before loading";
    store.loadIfNeeded();
    // The tap is created after the default load, so `tap.loads()` counts only the loads that
    // happen on bucket requests.
    testsupport::PredictionTap tap;
    hub.clearRequests();
    // 100 tokens resolve to bucket 128. The bucket's files are fetched, but only its BERT is
    // loaded, so exactly one load is counted.
    const auto first = store.bertModel(100);
    const long loads = tap.loads();
    const auto requests = styleRequests();
    EXPECT_EQ(loads, 1) << "the sampler of the bucket is not loaded with its BERT";
    EXPECT_GT(requests, 0u);
    // 128 tokens fall in the same bucket, so the cached model is returned again with no new load
    // and no new request.
    EXPECT_EQ(store.bertModel(128), first);
    EXPECT_EQ(tap.loads(), loads);
    EXPECT_EQ(styleRequests(), requests);

    store.unload();
    // The casts of 0 to 7 stand for the eight stages. After `unload`, every one of them reports
    // `notInitialized`.
    for (int stage = 0; stage < 8; ++stage) {
        try {
            store.model(static_cast<Stage>(stage));
            ADD_FAILURE() << stage;
        } catch (const StyleTTS2Error& error) {
            EXPECT_EQ(error.code(), StyleTTS2Error::Code::notInitialized);
        }
    }
    EXPECT_THROW(store.bertModel(10), StyleTTS2Error);
    EXPECT_EQ(store.repoDir(), styleFolder()) << "unload keeps the folder";
    hub.clearRequests();
    // The files are still on disk after `unload`, so reloading sends nothing to the hub.
    store.loadIfNeeded();
    EXPECT_NO_THROW(store.durationPredictor());
    EXPECT_TRUE(hub.requests().empty());
}

// The caller's choice is mapped separately for each stage. With `cpuOnly`, every stage stays on
// the CPU. With `cpuAndNeuralEngine`, BERT and the sampler get `all`, the reference encoder gets
// `cpuAndGPU`, the decoder front gets the Neural Engine, and the other stages stay on the CPU.
TEST_F(StyleTTS2Store, EachStageLoadsWithTheUnitsDerivedFromTheCallersChoice) {
    struct Case {
        MLComputeUnits chosen;
        std::map<Stage, MLComputeUnits> units;
    };
    const auto cpu = MLComputeUnits::cpuOnly;
    const std::vector<Case> cases{
        {MLComputeUnits::cpuOnly, {{Stage::textEncoder, cpu}, {Stage::bert, cpu}, {Stage::refEncoder, cpu},
                                   {Stage::fusedDiffusionSampler, cpu}, {Stage::durationPredictor, cpu},
                                   {Stage::fusedF0nHarSource, cpu}, {Stage::decoderPre, cpu}, {Stage::decoderUpsample, cpu}}},
        {MLComputeUnits::cpuAndNeuralEngine,
         {{Stage::textEncoder, cpu}, {Stage::bert, MLComputeUnits::all}, {Stage::refEncoder, MLComputeUnits::cpuAndGPU},
          {Stage::fusedDiffusionSampler, MLComputeUnits::all}, {Stage::durationPredictor, cpu},
          {Stage::fusedF0nHarSource, cpu}, {Stage::decoderPre, MLComputeUnits::cpuAndNeuralEngine},
          {Stage::decoderUpsample, cpu}}},
    };
    for (const auto& c : cases) {
        StyleTTS2ModelStore store(models, c.chosen);
        store.loadIfNeeded();
        for (const auto& [stage, units] : c.units) {
            EXPECT_EQ(store.model(stage)->configuration().computeUnits, units) << static_cast<int>(stage);
        }
        // 60 tokens select the t64 BERT, which must carry the same units as the default BERT.
        EXPECT_EQ(store.bertModel(60)->configuration().computeUnits, c.units.at(Stage::bert));
    }
    // The decoder front maps `cpuAndGPU` to `cpuAndNeuralEngine` as well, so it never receives the
    // GPU choice unchanged.
    EXPECT_EQ(StyleTTS2ModelStore::computeUnits(Stage::decoderPre, MLComputeUnits::cpuAndGPU), MLComputeUnits::cpuAndNeuralEngine);
}

TEST_F(StyleTTS2Store, ACachedModelThatDoesNotLoadIsFetchedAgain) {
    // Buckets are written too, so the damaged t64 BERT is found on disk rather than missing, and
    // it has to be repaired instead of fetched for the first time.
    tinystyletts2::writeBundles(tiny, styleFolder(), true);
    testsupport::writeFile(styleFolder() / "duration_predictor_fp16.mlmodelc" / "model.onnx", "not a graph");
    testsupport::writeFile(styleFolder() / "bert_fp16_t64.mlmodelc" / "model.onnx", "");
    StyleTTS2ModelStore store(models, MLComputeUnits::cpuOnly);
    store.loadIfNeeded();
    // The duration predictor's graph is garbage, so loading it fails. The store fetches a fresh
    // copy and loads that, and the call still succeeds.
    EXPECT_NO_THROW(store.durationPredictor());
    EXPECT_GT(hub.countRequests("duration_predictor_fp16"), 0u);
    EXPECT_NE(store.bertModel(60), nullptr);
    EXPECT_GT(hub.countRequests("bert_fp16_t64"), 0u);

    // Offline the damaged model cannot be replaced: it stays, and the load's own error names the model
    // and its reason, with why no fresh copy came beside it.
    testsupport::writeFile(styleFolder() / "decoder_pre_fp16.mlmodelc" / "model.onnx", "not a graph");
    // In offline mode the damaged decoder front cannot be replaced. The load fails with
    // `corruptedModel`, the bundle's name, the parser's reason and the offline note, and the
    // damaged file is left exactly as it was.
    HFClient::setOfflineMode(true);
    StyleTTS2ModelStore offline(models, MLComputeUnits::cpuOnly);
    try {
        offline.loadIfNeeded();
        ADD_FAILURE() << "loaded";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.code(), StyleTTS2Error::Code::corruptedModel) << error.what();
        EXPECT_NE(std::string(error.what()).find("decoder_pre_fp16.mlmodelc"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("not an ONNX model"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find(TtsCachedModelLoader::offlineNote), std::string::npos) << error.what();
    }
    EXPECT_EQ(testsupport::readFile(styleFolder() / "decoder_pre_fp16.mlmodelc" / "model.onnx"), "not a graph");
    // The text encoder is loaded before the decoder front, so it stays usable after the later
    // stage fails.
    EXPECT_NO_THROW(offline.textEncoder()) << "what loaded before the failure stays";
}

// A load that failed part way is no load: the next call loads the stages still missing (and fails the same
// way while it cannot), never reporting a store whose later stages are not there.
TEST_F(StyleTTS2Store, ACallAfterALoadThatFailedPartWayLoadsWhatIsMissing) {
    tinystyletts2::writeBundles(tiny, styleFolder(), true);
    const fs::path graph = styleFolder() / "decoder_pre_fp16.mlmodelc" / "model.onnx";
    const std::string whole = testsupport::readFile(graph);
    testsupport::writeFile(graph, "not a graph");
    StyleTTS2ModelStore store(models, MLComputeUnits::cpuOnly);
    HFClient::setOfflineMode(true);
    // The same store loads twice while offline. Both calls must fail with `corruptedModel` and an
    // identical message, which shows that a partial load is never reported as complete.
    const auto failures = testsupport::failuresOfEachCall<StyleTTS2Error>(2, [&] { store.loadIfNeeded(); });
    HFClient::setOfflineMode(false);
    ASSERT_EQ(failures.size(), 2u);
    for (const auto& failure : failures) EXPECT_EQ(failure.code(), StyleTTS2Error::Code::corruptedModel) << failure.what();
    EXPECT_STREQ(failures[1].what(), failures[0].what());
    // With the original graph restored, the next load has a working file on disk.
    testsupport::writeFile(graph, whole);
    testsupport::PredictionTap tap;
    store.loadIfNeeded();
    // Only two loads happen: the decoder front and the upsampler that follows it. The six earlier
    // stages are kept from the failed attempt, not loaded again.
    EXPECT_EQ(tap.loads(), 2) << "the failed stage and the one after it";
    EXPECT_NO_THROW(store.model(Stage::decoderUpsample));
}

TEST_F(StyleTTS2Store, DownloadFailuresAreWrappedAndCancellationIsNot) {
    // Offline, each download path wraps its failure in a `StyleTTS2Error` whose message starts
    // with its own prefix. `rfind(prefix, 0) == 0` checks for that prefix.
    HFClient::setOfflineMode(true);
    try {
        StyleTTS2ResourceDownloader::ensureDefaultModels(models);
        ADD_FAILURE() << "offline download succeeded";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.code(), StyleTTS2Error::Code::downloadFailed);
        EXPECT_EQ(std::string(error.what()).rfind("StyleTTS2 download failed: Murmel offline mode", 0), 0u) << error.what();
    }
    // The default bundles are written first, so the bucket call finds the defaults present and has
    // only the bucket's files left to fetch.
    tinystyletts2::writeBundles(tiny, styleFolder(), false);
    try {
        StyleTTS2ResourceDownloader::ensureBucket(64, styleFolder());
        ADD_FAILURE() << "offline bucket succeeded";
    } catch (const StyleTTS2Error& error) {
        // The bucket message names the size, followed by an em dash and the underlying cause.
        EXPECT_EQ(std::string(error.what()).rfind("StyleTTS2 download failed: bucket T=64 \u2014 ", 0), 0u) << error.what();
    }
    try {
        StyleTTS2ResourceDownloader::ensureG2PAssets(models);
        ADD_FAILURE() << "offline G2P succeeded";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("StyleTTS2 download failed: kokoro G2P assets: ", 0), 0u) << error.what();
    }
    HFClient::setOfflineMode(false);
    fs::remove_all(models);
    // The token is cancelled before any call is made. Cancellation must surface as
    // `CancellationError` itself, not wrapped as `downloadFailed`.
    const platform::CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(StyleTTS2ResourceDownloader::ensureDefaultModels(models, {}, cancelled), platform::CancellationError);
    tinystyletts2::writeBundles(tiny, styleFolder(), false);
    EXPECT_THROW(StyleTTS2ResourceDownloader::ensureBucket(256, styleFolder(), cancelled), platform::CancellationError);
}

// All three G2P files go under the `kokoro` folder of the root. Once they exist, a second call
// sends nothing to the hub.
TEST_F(StyleTTS2Store, TheG2PFilesAreFetchedWhenOneIsMissing) {
    StyleTTS2ResourceDownloader::ensureG2PAssets(models);
    for (const char* name : {"G2PEncoder.mlmodelc/coremldata.bin", "G2PDecoder.mlmodelc/coremldata.bin", "g2p_vocab.json"}) {
        EXPECT_TRUE(fs::exists(models / "kokoro" / name)) << name;
    }
    hub.clearRequests();
    StyleTTS2ResourceDownloader::ensureG2PAssets(models);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(StyleTTS2Store, ALexiconThatIsThereIsTakenAsItIsAndOnlyAMissingOneIsFetched) {
    const std::string published = testsupport::readFile(tiny / "us_lexicon_cache.json");
    const fs::path file = models / "kokoro" / "us_lexicon_cache.json";
    struct Case {
        std::string label;
        std::optional<std::string> cached;
        bool fetches;
    };
    // A present file is returned at once, even when it is empty or damaged (it then fails to load and the
    // engine speaks through the G2P model); online and offline alike, nothing is asked of the hub.
    const std::vector<Case> cases{
        {"missing", std::nullopt, true},
        {"whole", R"({"lower": {}, "caseSensitive": {}})", false},
        {"empty", "", false},
        {"blank", "  \n", false},
        {"cut short", published.substr(0, published.size() / 2), false},
        {"an array", "[1,2,3]", false},
    };
    // Each case runs twice, online and then offline. Offline mode is switched off again after
    // every case so the next case starts online.
    for (const bool offline : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label + (offline ? " offline" : ""));
            fs::remove_all(models);
            if (c.cached) testsupport::writeFile(file, *c.cached);
            hub.clearRequests();
            HFClient::setOfflineMode(offline);
            // Only a missing lexicon needs the hub. Offline, it fails and leaves no file behind.
            if (offline && c.fetches) {
                EXPECT_THROW(StyleTTS2ResourceDownloader::ensureLexiconCache(models), StyleTTS2Error);
                EXPECT_FALSE(fs::exists(file));
            } else {
                EXPECT_EQ(StyleTTS2ResourceDownloader::ensureLexiconCache(models), models / "kokoro");
                // A lexicon already on disk comes back byte for byte as written, however damaged
                // it is. A missing one comes back as the published copy.
                EXPECT_EQ(testsupport::readFile(file), c.fetches ? published : *c.cached);
            }
            HFClient::setOfflineMode(false);
            // Exactly one request is made, and only for a missing lexicon while online.
            EXPECT_EQ(hub.countRequests("us_lexicon_cache.json"), c.fetches && !offline ? 1u : 0u);
        }
    }
}

TEST_F(StyleTTS2Store, AFetchedLexiconThatDoesNotParseIsNotKept) {
    const fs::path file = models / "kokoro" / "us_lexicon_cache.json";
    // The three bodies are an unclosed object, an array, and an object with `lower` but no
    // `caseSensitive`. Each one fails the check made after download, whereas a body with both keys
    // is accepted, as shown in the test above.
    for (const std::string& body : {std::string("{\"lower\": {\"a\": [\"ə\"]}"), std::string("[1, 2]"),
                                   std::string("{\"lower\": {}}")}) {
        SCOPED_TRACE(body);
        fs::remove_all(models);
        // This overrides what the hub serves as the Kokoro lexicon, so the download receives
        // `body`.
        hub.addFile(tinystyletts2::kokoroRepo, "us_lexicon_cache.json", body);
        try {
            StyleTTS2ResourceDownloader::ensureLexiconCache(models);
            ADD_FAILURE() << "kept";
        } catch (const StyleTTS2Error& error) {
            EXPECT_EQ(std::string(error.what()).rfind("StyleTTS2 download failed: us_lexicon_cache.json: ", 0), 0u) << error.what();
        }
        EXPECT_FALSE(fs::exists(file));
        // The `kokoro` folder exists but holds nothing. A rejected download is therefore removed
        // entirely, including any temporary file it wrote.
        EXPECT_TRUE(fs::is_empty(models / "kokoro")) << "no temporary file left";
    }
    HFClient::setOfflineMode(true);
    // With no file on disk and the hub unreachable, a missing lexicon still throws.
    EXPECT_THROW(StyleTTS2ResourceDownloader::ensureLexiconCache(models), StyleTTS2Error);
}

TEST_F(StyleTTS2Store, NoDirectoryMeansTheSynthesisCachesModelsFolder) {
    testsupport::TemporaryDirectory home;
    // `HOME` is replaced for the lifetime of `scopedHome`, so the default root is resolved under a
    // temporary folder.
    platform::Environment::Scoped scopedHome("HOME", home.path().string());
    const fs::path expected = home / ".cache" / "murmel" / "Models";
    // With no directory given, the root is `HOME/.cache/murmel/Models`, and the call creates that
    // folder.
    EXPECT_EQ(StyleTTS2ResourceDownloader::modelsRoot(std::nullopt), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    tinystyletts2::writeBundles(tiny, expected / "styletts2", false);
    // The default models root is used here too, so bundles written there are found without any
    // request.
    EXPECT_EQ(StyleTTS2ResourceDownloader::ensureDefaultModels(std::nullopt), expected / "styletts2");
    EXPECT_TRUE(hub.requests().empty());
}

}  // namespace styletts2_store_tests
