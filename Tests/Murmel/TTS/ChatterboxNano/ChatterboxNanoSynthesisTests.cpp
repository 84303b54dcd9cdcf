// The Chatterbox Nano synthesis loop, model set and manager over the tiny ONNX set: tokens and samples
// against the NumPy reference of the same graphs for several seeds, settings and both capacities, the
// loop's failures, what the model set fetches when, the recovery of damaged auxiliary files, and the
// manager's loading (one load for concurrent first calls) and log lines.
#include "Murmel/ModelNames.hpp"
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxError.hpp"
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoManager.hpp"
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoSynthesizer.hpp"
#include "Murmel/TTS/ChatterboxNano/TinyChatterboxNano.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsManager.hpp"
#include "Murmel/TTS/OverlappingRepairs.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/RegexMatch.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace chatterbox_nano_synthesis_tests {

using namespace murmel;
namespace fs = std::filesystem;

class ChatterboxNanoSynthesisTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        const auto made = tinynano::generated(whyNot);
        if (!made) GTEST_SKIP() << whyNot;
        graphs_ = *made;
        tinynano::serveRepository(graphs_, hub_);
        ModelRegistry::setBaseURL(hub_.baseURL());
        ModelHub::setOfflineMode(false);
    }
    void TearDown() override {
        ModelHub::setOfflineMode(false);
        ModelRegistry::setBaseURL(std::nullopt);
    }

    fs::path repoDir() const { return root_.path() / "chatterbox-nano"; }
    ChatterboxNanoModels load(ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard, ProgressHandler progress = {}) {
        return ChatterboxNanoModels::load(root_.path(), capacity, std::move(progress), tinynano::dimensions());
    }
    // The ChatterboxError `run` throws, as its description; "" when it throws nothing.
    static std::string failure(const std::function<void()>& run) {
        try {
            run();
        } catch (const ChatterboxError& error) {
            return error.what();
        }
        return "";
    }

    fs::path graphs_;
    testsupport::TestHub hub_;
    testsupport::TemporaryDirectory root_;
    testsupport::TemporaryDirectory scratch_;
};

// ------------------------------------------------------------------------------------------ the loop

TEST_F(ChatterboxNanoSynthesisTest, TokensAndAudioMatchTheReference) {
    tinynano::writeRepository(graphs_, repoDir());
    struct Case {
        std::string text;
        float temperature;
        std::int64_t topK;
        float topP;
        float penalty;
        std::uint64_t seed;
        ChatterboxNanoOutputCapacity capacity;
    };
    const auto standard = ChatterboxNanoOutputCapacity::standard;
    const std::vector<Case> cases = {
        {"Hello there, world [laugh] in all!", 0.8f, 1000, 0.95f, 1.2f, 7, standard},
        // Empty text speaks the substitute sentence; plain softmax draws (no filter, no penalty).
        {"", 1.0f, 0, 1.0f, 1.0f, 0, standard},
        // Narrow filters and a strong penalty; the extended buckets.
        {"the weather in our town:  it's 42 degrees", 0.5f, 40, 0.8f, 2.0f, 12345, ChatterboxNanoOutputCapacity::extended},
        {"or wor [la][laugh]the", 1.3f, 1, 1.0f, 1.0f, 99, standard},
    };
    std::map<ChatterboxNanoOutputCapacity, ChatterboxNanoModels> sets;
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.text + "' seed " + std::to_string(c.seed));
        if (!sets.count(c.capacity)) sets.emplace(c.capacity, load(c.capacity));
        const ChatterboxNanoSynthesizer synthesizer(sets.at(c.capacity));
        const nlohmann::json request = {{"text", c.text}, {"temperature", c.temperature}, {"top_k", c.topK}, {"top_p", c.topP},
                                        {"penalty", c.penalty}, {"seed", c.seed}, {"capacity", std::string(rawValue(c.capacity))}};
        const auto reference = tinynano::reference(graphs_, scratch_.path(), request);
        ASSERT_TRUE(reference);
        ASSERT_FALSE(reference->contains("error")) << reference->dump();
        const auto result = synthesizer.synthesize(c.text, c.temperature, c.topK, c.topP, c.penalty, c.seed);
        EXPECT_EQ(result.decodeSteps, (*reference)["decode_steps"].get<int>());
        const auto speech = (*reference)["speech"].get<std::vector<int>>();
        EXPECT_EQ(result.speechTokenCount, static_cast<int>(speech.size()));
        // (n + 3) x 960 samples: the vocoder gives the whole bucket, trimmed to two frames per token.
        const auto expected = (*reference)["samples"].get<std::vector<double>>();
        ASSERT_EQ(expected.size(), speech.size() * 960);
        ASSERT_EQ(result.samples.size(), expected.size());
        double worst = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(result.samples[i] - expected[i]));
        EXPECT_LT(worst, 2e-4);
        for (int i = 0; i < 480; ++i) ASSERT_EQ(result.samples[static_cast<std::size_t>(i)], 0.0f) << i;
        EXPECT_EQ(synthesizer.synthesize(c.text, c.temperature, c.topK, c.topP, c.penalty, c.seed).samples, result.samples);
    }
}

TEST_F(ChatterboxNanoSynthesisTest, FailuresAgreeWithTheReference) {
    tinynano::writeRepository(graphs_, repoDir());
    // "A a a ... a." is one id per word and one for the full stop: 4 conditioning rows + n ids + 1 <= 512.
    const auto words = [](int n) {
        std::string text = "a";
        for (int i = 1; i < n - 1; ++i) text += " a";
        return text;
    };
    struct Case {
        std::string name;
        std::string text;
        bool longVoice;
        std::string referenceError;
        std::string description;
    };
    const std::vector<Case> cases = {
        // d = 512 fits; the stop score then dominates the first draw.
        {"window full", words(507), false, "no_speech", "Chatterbox synthesis failed: no speech tokens generated"},
        {"window exceeded", words(508), false, "text_too_long",
         ChatterboxError::textTooLong(508, 507).what()},
        // 497 prompt tokens leave a budget of 0 in the standard bucket: the first speech token fails.
        {"no budget", "Hello there.", true, "generation_too_long", ChatterboxError::generationTooLong(1, 0).what()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string voice = testsupport::readFile(graphs_ / (c.longVoice ? "voices/long.safetensors" : "repo/tables/voice-default.safetensors"));
        testsupport::writeFile(repoDir() / ModelNames::ChatterboxNano::defaultVoiceFile, voice);
        const auto models = load();
        nlohmann::json request = {{"text", c.text}, {"temperature", 0.8}, {"top_k", 1000}, {"top_p", 0.95}, {"penalty", 1.2}, {"seed", 5}};
        if (c.longVoice) request["voice"] = "long.safetensors";
        const auto reference = tinynano::reference(graphs_, scratch_.path(), request);
        ASSERT_TRUE(reference);
        EXPECT_EQ(reference->value("error", ""), c.referenceError);
        if (c.name != "no budget") {
            EXPECT_EQ((*reference)["ids"].size(), c.name == "window full" ? 507u : 508u);
        }
        EXPECT_EQ(failure([&] { ChatterboxNanoSynthesizer(models).synthesize(c.text, 0.8f, 1000, 0.95f, 1.2f, 5); }), c.description);
    }
}

// ------------------------------------------------------------------------------------------ the model set

TEST_F(ChatterboxNanoSynthesisTest, ModelSetFetchesOnlyWhatIsMissing) {
    using namespace ModelNames::ChatterboxNano;
    {
        SCOPED_TRACE("all present");
        // The standard models and the auxiliary files only.
        tinynano::writeRepository(graphs_, repoDir(), {prefillFile, decodeFile, flowFile, vocoderFile, "tables/", "tokenizer/"});
        testsupport::ScopedLogCapture capture;
        const auto models = load();
        EXPECT_TRUE(hub_.requests().empty());
        EXPECT_EQ(capture->messages("ChatterboxNanoModels"), std::vector<std::string>{"Chatterbox Nano assets found in cache at " + repoDir().string()});
        EXPECT_EQ(models.capacity, ChatterboxNanoOutputCapacity::standard);
        EXPECT_EQ(models.voice.promptTokens.size(), 6u);
        EXPECT_EQ(models.tables.speechEmb.rows, 6563);
        EXPECT_EQ(models.prefill->configuration().computeUnits, platform::MLComputeUnits::cpuAndGPU);
        EXPECT_EQ(models.flow->modelDescription().inputDescriptionsByName.at("tokens").multiArrayConstraint->shape, (std::vector<std::int64_t>{1, 500}));
    }
    {
        SCOPED_TRACE("standard folder loaded for extended");
        hub_.clearRequests();
        testsupport::ScopedLogCapture capture;
        const auto models = load(ChatterboxNanoOutputCapacity::extended);
        EXPECT_EQ(capture->messages("ChatterboxNanoModels").front(), "Downloading Chatterbox Nano CoreML assets from HuggingFace\u2026");
        EXPECT_GE(hub_.countRequests("/api/models/Tidewell/chatterbox-nano-coreml/tree/"), 1u);
        EXPECT_GE(hub_.countRequests(std::string("/resolve/main/") + flowFileExtended + "/"), 1u);
        EXPECT_GE(hub_.countRequests(std::string("/resolve/main/") + vocoderFileExtended + "/"), 1u);
        EXPECT_EQ(hub_.countRequests(std::string("/resolve/main/") + flowFile + "/"), 0u);
        EXPECT_EQ(hub_.countRequests("/resolve/main/tokenizer/"), 0u);
        EXPECT_EQ(hub_.countRequests("/resolve/main/tables/"), 0u);
        EXPECT_EQ(models.capacity, ChatterboxNanoOutputCapacity::extended);
        EXPECT_EQ(models.flow->modelDescription().inputDescriptionsByName.at("tokens").multiArrayConstraint->shape, (std::vector<std::int64_t>{1, 1000}));
    }
    {
        SCOPED_TRACE("merges missing");
        fs::remove(repoDir() / mergesFile);
        hub_.clearRequests();
        std::vector<double> progress;
        const auto models = load(ChatterboxNanoOutputCapacity::standard, [&](const DownloadProgress& p) { progress.push_back(p.fractionCompleted); });
        EXPECT_FALSE(progress.empty());
        EXPECT_EQ(hub_.countRequests("/Tidewell/chatterbox-nano-coreml/resolve/main/tokenizer/merges.txt"), 1u);
        EXPECT_EQ(hub_.countRequests("/resolve/main/tokenizer/vocab.json"), 0u);
        EXPECT_EQ(hub_.countRequests("/resolve/main/tables/"), 0u);
        EXPECT_EQ(models.tokenizer->mergeRank().size(), 15u);
    }
    {
        SCOPED_TRACE("empty folder");
        fs::remove_all(repoDir());
        const auto models = load();
        for (const auto& name : ChatterboxNanoModels::modelFiles(ChatterboxNanoOutputCapacity::standard)) EXPECT_TRUE(fs::is_directory(repoDir() / name)) << name;
        for (const auto& name : auxFiles()) EXPECT_TRUE(fs::is_regular_file(repoDir() / name)) << name;
        EXPECT_FALSE(fs::exists(repoDir() / flowFileExtended));
    }
}

TEST_F(ChatterboxNanoSynthesisTest, DamagedAuxiliaryFilesAreFetchedAgainOnceUnlessOffline) {
    using namespace ModelNames::ChatterboxNano;
    auto files = tinynano::repositoryFiles(graphs_);
    const std::string goodVocab = files.at(vocabFile);
    // An id past the 283-row text table; and a merges file that is not UTF-8 text. (A line that is not a
    // merge is no damage: it is stored and never applies.)
    std::string badVocab = goodVocab;
    badVocab.replace(badVocab.rfind('}'), 1, ", \"zzz\": 283}");
    struct Case {
        std::string name;
        std::string file;
        std::string content;
        bool servedBad;  // the hub serves the same bad file, so the second load fails as well
        bool offline;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"id outside the table", vocabFile, badVocab, true, false, "vocab id 283 for 'zzz' outside 0..<283"},
        {"not UTF-8", mergesFile, "#version: 0.2\n\u0120 t\nh e \xFF\n", false, false, ""},
        {"offline", vocabFile, badVocab, false, true, "vocab id 283 for 'zzz' outside 0..<283"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TestHub hub;
        for (const auto& [path, content] : files) hub.addFile(tinynano::repository, path, c.servedBad && path == c.file ? c.content : content);
        ModelRegistry::setBaseURL(hub.baseURL());
        fs::remove_all(repoDir());
        tinynano::writeRepository(graphs_, repoDir());
        testsupport::writeFile(repoDir() / c.file, c.content);
        // Each case is a process of its own: nothing the hub served in an earlier case counts.
        TtsCachedModelLoader::forgetFetches(repoDir().parent_path());
        ModelHub::setOfflineMode(c.offline);
        testsupport::ScopedLogCapture capture;
        // A merges file that is not text fails as the file system's error, unchanged.
        const std::string description =
            c.message.empty() ? std::filesystem::filesystem_error("The file is not valid UTF-8", repoDir() / c.file,
                                                                  std::make_error_code(std::errc::illegal_byte_sequence))
                                    .what()
                              : "Chatterbox asset is malformed: " + c.message;
        if (c.servedBad || c.offline) {
            EXPECT_EQ(failure([&] { load(); }), description);
        } else {
            const auto models = load();
            EXPECT_EQ(models.tokenizer->mergeRank().size(), 15u);
        }
        // Online: the five auxiliary files moved aside and fetched again, once. Offline: nothing touched.
        EXPECT_EQ(hub.countRequests("/resolve/main/"), c.offline ? 0u : 5u);
        if (c.offline) {
            EXPECT_EQ(testsupport::readFile(repoDir() / c.file), c.content);
        }
        const auto messages = capture->messages("ChatterboxNanoModels");
        const std::string warning = c.offline ? "Offline mode: aux assets failed to load and re-fetch blocked. " + description
                                              : "Aux assets failed to load (" + description + "); re-fetching";
        EXPECT_EQ(std::count(messages.begin(), messages.end(), warning), 1) << ::testing::PrintToString(messages);
        ModelHub::setOfflineMode(false);
    }

    // A merges line that is not two symbols is kept and never applies: no damage, nothing fetched again.
    testsupport::TestHub hub;
    for (const auto& [path, content] : files) hub.addFile(tinynano::repository, path, content);
    ModelRegistry::setBaseURL(hub.baseURL());
    fs::remove_all(repoDir());
    tinynano::writeRepository(graphs_, repoDir());
    const std::string merges = testsupport::readFile(repoDir() / mergesFile);
    testsupport::writeFile(repoDir() / mergesFile, merges + "\nh e x\n");
    const auto models = load();
    EXPECT_EQ(models.tokenizer->mergeRank().size(), 16u);
    EXPECT_EQ(hub.countRequests("/resolve/main/"), 0u);
}

// ------------------------------------------------------------------------------------------ the manager

TEST_F(ChatterboxNanoSynthesisTest, ConcurrentFirstCallsShareOneLoad) {
    tinynano::writeRepository(graphs_, repoDir());
    const auto set = load();
    std::mutex mutex;
    std::condition_variable changed;
    int loads = 0;
    bool released = false;
    ChatterboxNanoManager manager(ChatterboxNanoOutputCapacity::standard, [&](ProgressHandler, const platform::CancellationToken&) {
        std::unique_lock lock(mutex);
        ++loads;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        return set;
    });
    std::thread first([&] { manager.initialize(); });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return loads == 1; });
    }
    // The second caller arrives while the first load is held at the gate; a second load would show up
    // here at once. The bound only ends the wait when it never does.
    std::string secondFailure;
    std::size_t secondSamples = 0;
    std::thread second([&] {
        try {
            secondSamples = manager.synthesize("Hi.").samples.size();
        } catch (const std::exception& error) {
            secondFailure = error.what();
        }
    });
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return loads == 2; });
        released = true;
        changed.notify_all();
    }
    first.join();
    second.join();
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(secondFailure, "");
    EXPECT_GT(secondSamples, 0u);
    EXPECT_TRUE(manager.isLoaded());
}

TEST_F(ChatterboxNanoSynthesisTest, TwoManagersOnOneFolderMeetingADamagedTableBothLoadAfterOneRepair) {
    // Managers of both capacities share the cache folder; both meet the damaged tables before either
    // repairs, and the repairs overlap as badly as they can (testsupport::OverlappingRepairs).
    tinynano::writeRepository(graphs_, repoDir());
    testsupport::writeFile(repoDir() / ModelNames::ChatterboxNano::tablesFile, std::string(7, 'x'));
    ChatterboxNanoManager standard(ChatterboxNanoOutputCapacity::standard, root_.path(), tinynano::dimensions());
    ChatterboxNanoManager extended(ChatterboxNanoOutputCapacity::extended, root_.path(), tinynano::dimensions());
    hub_.clearRequests();
    testsupport::OverlappingRepairs overlap;
    const auto [standardFailure, extendedFailure] = overlap.initializeBoth(standard, extended);
    EXPECT_EQ(standardFailure, "");
    EXPECT_EQ(extendedFailure, "");
    EXPECT_EQ(overlap.failedLoads(), 2u);
    EXPECT_TRUE(overlap.secondWaited());
    EXPECT_EQ(hub_.countRequests(std::string("/resolve/main/") + ModelNames::ChatterboxNano::tablesFile), 1u);
    EXPECT_GT(standard.synthesize("Hi.").samples.size(), 0u);
    EXPECT_GT(extended.synthesize("Hi.").samples.size(), 0u);
}

TEST_F(ChatterboxNanoSynthesisTest, ManagerLoadsOnDemandLogsAndReportsAMissingSet) {
    tinynano::writeRepository(graphs_, repoDir());
    {
        SCOPED_TRACE("a load that ends without a set");
        int loads = 0;
        ChatterboxNanoManager manager(ChatterboxNanoOutputCapacity::standard, [&](ProgressHandler, const platform::CancellationToken&) {
            ++loads;
            return ChatterboxNanoModels{};
        });
        EXPECT_EQ(failure([&] { manager.synthesize("Hi."); }), "Chatterbox synthesis failed: models unavailable");
        EXPECT_FALSE(manager.isLoaded());
        EXPECT_EQ(failure([&] { manager.synthesize("Hi."); }), "Chatterbox synthesis failed: models unavailable");
        EXPECT_EQ(loads, 2);
    }
    {
        SCOPED_TRACE("an extended manager over the cache");
        ChatterboxNanoManager manager(ChatterboxNanoOutputCapacity::extended, root_.path(), tinynano::dimensions());
        testsupport::ScopedLogCapture capture;
        const auto audio = manager.synthesize("Hello there.", 0.8f, 1000, 0.95f, 1.2f, 3);
        EXPECT_EQ(audio.sampleRate, 24000);
        EXPECT_FALSE(audio.samples.empty());
        const auto lines = capture->messages("ChatterboxNanoManager");
        ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0], "Chatterbox Nano models ready (extended capacity)");
        EXPECT_TRUE(testsupport::regexMatch(lines[1], R"(Synthesized [0-9]+\.[0-9][0-9]s \([0-9]+ tokens\): prefill [0-9]+ms, decode [0-9]+\.[0-9]ms/token, flow [0-9]+ms, vocoder [0-9]+ms)"))
            << lines[1];
        EXPECT_NE(lines[1].find(std::to_string(audio.samples.size() / 960) + " tokens"), std::string::npos) << lines[1];
        // Loaded: a second initialize returns at once and logs nothing.
        capture->clear();
        manager.initialize();
        EXPECT_TRUE(capture->messages("ChatterboxNanoManager").empty());
    }
}

// A new manager of either engine holds no model set and touches no file until it is asked to load.
TEST(ChatterboxNanoAndNeuTtsInitialState, ANewManagerHoldsNothingAndTouchesNothing) {
    testsupport::TemporaryDirectory root;
    for (const auto capacity : {ChatterboxNanoOutputCapacity::standard, ChatterboxNanoOutputCapacity::extended}) {
        const ChatterboxNanoManager nano(capacity, root.path() / "not-yet", tinynano::dimensions());
        EXPECT_FALSE(nano.isLoaded());
        EXPECT_EQ(nano.outputCapacity(), capacity);
    }
    const NeuTtsManager neu(root.path() / "not-yet");
    EXPECT_FALSE(neu.isLoaded());
    EXPECT_FALSE(fs::exists(root.path() / "not-yet"));
}

}  // namespace chatterbox_nano_synthesis_tests
