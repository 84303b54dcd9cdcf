// The PocketTts model store, resource downloader and manager over the tiny repository on the test hub:
// what an empty cache fetches and a warm one does not, precision and placement switches, the repair of
// incomplete folders and damaged single files, cancellation, one load for concurrent first calls, the
// voice-cloning encoders, and the manager's lifecycle and files.
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/ModelNames.hpp"
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/SentencePieceModels.hpp"
#include "Murmel/Shared/Download/ModelCache.hpp"
#include "Murmel/Shared/Download/RetryPolicy.hpp"
#include "Murmel/TTS/PocketTts/Assets/PocketTtsResourceDownloader.hpp"
#include "Murmel/TTS/PocketTts/Assets/PocketTtsConstantsLoader.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsManager.hpp"
#include "Murmel/TTS/PocketTts/TinyPocketTts.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Platform/Environment.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/FileContents.hpp"
#include "Support/ManualClock.hpp"
#include "Support/OddFiles.hpp"
#include "Support/PredictionTap.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <thread>

namespace pockettts_download_tests {

using namespace murmel;
using testsupport::readFile;
using testsupport::TestHub;
using testsupport::writeFile;
namespace fs = std::filesystem;

std::string pocketDownloadMessage(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

// Waits until `condition` holds; the deadline only ends a test that would otherwise hang.
bool pocketDownloadEventually(const std::function<bool()>& condition) {
    // The condition is checked before the clock, so one that already holds returns true at once
    // without sleeping; otherwise it is polled every 5 ms, and false comes back only after 60
    // seconds have passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Each test gets a fresh hub, a hub environment bound to it, an empty temporary directory and a
// log capture. Members initialise in declaration order, so `hub` exists before `environment` takes
// its address and `directory` exists before the paths built from it.
class PocketTtsHub : public ::testing::Test {
protected:
    TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    testsupport::TemporaryDirectory directory;
    // The cache layout the stores are expected to produce under the temporary directory: the
    // shared repository folder, with each language pack under its "v2.1" subfolder; tests read
    // files here directly to damage or check them.
    fs::path repoDir = directory / "Models" / "pocket-tts";
    fs::path english = repoDir / "v2.1" / "english_2026-10";
    fs::path german = repoDir / "v2.1" / "german";
    // Collects the messages that `logged()` searches, per log category, for the life of the test.
    testsupport::ScopedLogCapture log;
    // Empty until `publishRepository` succeeds; `projectedReference` dereferences it, so it may
    // only run in a test that passed the skip macro.
    std::optional<fs::path> graphs;

    // The tiny repository on the hub, after `edit` changed it; false with `whyNot` when it cannot be made.
    bool publishRepository(std::string& whyNot, const std::function<void(const fs::path&)>& edit = {}) {
        graphs = tinypockettts::generated(whyNot);
        if (!graphs) return false;
        const auto models = sptest::trainedModels(whyNot);
        if (!models) return false;
        testsupport::TemporaryDirectory staging;
        tinypockettts::writeRepository(*graphs, staging.path(), *models / "plain.model");
        if (edit) edit(staging.path());
        tinypockettts::publish(hub, staging.path());
        return true;
    }

    // Only request paths containing "/resolve/" count as file downloads; listing requests such as
    // "/api/models/" are left out. Paths keep the order the hub recorded them in, and repeats are
    // kept, which `TwoFirstCallsLoadOnce` relies on to spot a file fetched twice.
    std::vector<std::string> fetched() const {
        std::vector<std::string> paths;
        for (const auto& request : hub.requests()) {
            if (request.path.find("/resolve/") != std::string::npos) paths.push_back(request.path);
        }
        return paths;
    }
    // A substring count over the downloads, so a folder part like "flowlm_stepv2.mlmodelc/" counts
    // every file fetched inside that folder, and a bare file name counts it wherever in the
    // repository it lies.
    std::size_t fetchedCount(const std::string& part) const {
        const auto paths = fetched();
        return static_cast<std::size_t>(std::count_if(paths.begin(), paths.end(), [&](const auto& p) { return p.find(part) != std::string::npos; }));
    }
    // Builds the download path the hub sees for a repository file, for `setAnswer` and
    // `countRequests`; for example "v2.1/german/x.bin" becomes "/" + the remote repository +
    // "/resolve/main/v2.1/german/x.bin".
    std::string resolvePath(const std::string& file) const { return std::string("/") + tinypockettts::remoteRepo + "/resolve/main/" + file; }

    // Every call builds a new store over the same directory with the same compute units and final
    // argument as the managers in these tests, so a later store shares nothing in memory with an
    // earlier one and sees only what was left on disk.
    std::shared_ptr<PocketTtsModelStore> store(PocketTtsLanguage language = PocketTtsLanguage::english,
                                               PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                                               PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu) {
        return std::make_shared<PocketTtsModelStore>(language, directory.path(), precision, placement, PocketTtsComputeUnits{}, 2);
    }
    // Half a second of a tone to clone from, and the NumPy encoder's frames for it followed by the
    // projection product.
    static std::vector<float> cloningSamples() {
        // 30000 samples of a sine with amplitude 0.25 and a step of 0.031 radians per sample; the
        // same vector feeds both the store and the NumPy reference, so their outputs can be
        // compared value by value.
        std::vector<float> samples(30000);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.25f * static_cast<float>(std::sin(0.031 * static_cast<double>(i)));
        return samples;
    }
    // Writes the samples as raw native floats, runs the Python script's "clone" command over the
    // generated graphs with the "project" mode, and reads the "values" array of the JSON it
    // writes. A non-zero exit is only an EXPECT failure, so the parse still runs afterwards.
    std::vector<double> projectedReference(const std::vector<float>& samples) const {
        const fs::path input = directory / "samples.f32", output = directory / "clone.json";
        writeFile(input, std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)));
        EXPECT_EQ(testsupport::runCommand({"/usr/bin/python3", tinypockettts::script().string(), "clone", graphs->string(), input.string(),
                                           output.string(), "project"})
                      .status,
                  0);
        return nlohmann::json::parse(readFile(output))["values"].get<std::vector<double>>();
    }
    // True when any message captured under `category` contains `part` anywhere; the tests pass
    // message fragments rather than whole lines.
    bool logged(const std::string& category, const std::string& part) const {
        const auto messages = log->messages(category);
        return std::any_of(messages.begin(), messages.end(), [&](const auto& m) { return m.find(part) != std::string::npos; });
    }
};

// Publishes the tiny repository, passing an optional edit through `__VA_OPT__`, and skips the test
// with the helper's reason when it cannot be built. GTEST_SKIP returns from the test body, so
// nothing after the macro runs; the braces keep `pocketWhyNot` out of the test's own scope.
#define POCKETTTS_HUB_OR_SKIP(...)                                         \
    {                                                                      \
        std::string pocketWhyNot;                                          \
        if (!publishRepository(pocketWhyNot __VA_OPT__(, ) __VA_ARGS__)) GTEST_SKIP() << pocketWhyNot; \
    }

TEST_F(PocketTtsHub, AnEmptyCacheFetchesOnlyTheChosenModelsAndAWarmOneNothing) {
    POCKETTTS_HUB_OR_SKIP();
    PocketTtsManager manager("alba", PocketTtsLanguage::english, directory.path(), PocketTtsPrecision::fp16,
                             PocketTtsModelPlacement::gpu, {}, 2);
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    // None of the downloads may touch the int8 step model, the ANE or state placements, either
    // per-language encoder, the shared encoder or the German pack, since English fp16 on the GPU
    // loads none of them.
    for (const auto& path : fetched()) {
        for (const char* unused : {"flowlm_stepv2.mlmodelc", "cond_prefill_ane.mlmodelc", "flowlm_step_ane.mlmodelc", "pocket_state.mlmodelc",
                                   "mimi_encoderv3.mlmodelc", "mimi_encoderv2.mlmodelc", "cond_step.mlmodelc", "v2.1/german"}) {
            EXPECT_EQ(path.find(unused), std::string::npos) << path;
        }
    }
    EXPECT_EQ(fetchedCount("/resolve/main/encoder_recover_pinv.bin"), 1u);
    EXPECT_EQ(fetchedCount("cond_prefill.mlmodelc/coremldata.bin"), 1u);
    EXPECT_TRUE(fs::exists(english / "constants_bin" / "alba.safetensors"));
    EXPECT_EQ(readFile(repoDir / "encoder_recover_pinv.bin"), readFile(*graphs / "encoder_recover_pinv.bin"));
    EXPECT_FALSE(fs::exists(english / "flowlm_stepv2.mlmodelc"));
    // A WAV result must be longer than its 44-byte header and start with "RIFF".
    const auto wav = manager.synthesize("Hello there.", std::nullopt, std::nullopt, false);
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");

    // A warm cache: a new manager loads without a single request, the voice included.
    hub.clearRequests();
    PocketTtsManager again("alba", PocketTtsLanguage::english, directory.path(), PocketTtsPrecision::fp16,
                           PocketTtsModelPlacement::gpu, {}, 2);
    again.initialize();
    again.modelStore()->voiceData("alba");
    // The streamed message is only evaluated when the expectation fails, so `front()` is never
    // called on an empty request list.
    EXPECT_TRUE(hub.requests().empty()) << hub.requests().front().path;
    // A repeated load on the same store does nothing at all.
    testsupport::PredictionTap tap;
    again.initialize();
    EXPECT_EQ(tap.loads(), 0);
}

TEST_F(PocketTtsHub, AnotherPrecisionDownloadsItsStepModelAndRemovesTheUnusedOne) {
    POCKETTTS_HUB_OR_SKIP();
    // The fp16 store leaves `flowlm_step.mlmodelc` on disk; the int8 store that follows must
    // download `flowlm_stepv2.mlmodelc`, delete the fp16 folder, log the removal, and load its
    // step model from the new folder.
    store()->loadIfNeeded();
    ASSERT_TRUE(fs::exists(english / "flowlm_step.mlmodelc"));
    hub.clearRequests();
    auto int8 = store(PocketTtsLanguage::english, PocketTtsPrecision::int8);
    int8->loadIfNeeded();
    EXPECT_GE(fetchedCount("flowlm_stepv2.mlmodelc/"), 1u);
    EXPECT_TRUE(fs::exists(english / "flowlm_stepv2.mlmodelc" / "coremldata.bin"));
    EXPECT_FALSE(fs::exists(english / "flowlm_step.mlmodelc"));
    EXPECT_TRUE(logged("PocketTtsResourceDownloader", "Removed unused PocketTTS variant on disk: flowlm_step.mlmodelc"));
    EXPECT_EQ(int8->flowlmStep()->url().filename(), "flowlm_stepv2.mlmodelc");
}

TEST_F(PocketTtsHub, EveryPlacementLoadsItsOwnModels) {
    POCKETTTS_HUB_OR_SKIP();
    struct Case {
        PocketTtsModelPlacement placement;
        // A null conditioning name marks the state placement, which loads state models in place of
        // a conditioning model.
        const char* conditioning;  // nullptr: none
    };
    for (const Case& c : {Case{PocketTtsModelPlacement::gpu, "cond_prefill.mlmodelc"}, Case{PocketTtsModelPlacement::ane, "cond_prefill_ane.mlmodelc"},
                          Case{PocketTtsModelPlacement::aneState, nullptr}}) {
        // Labels each iteration's failures with the conditioning folder, or "aneState" for the
        // state case.
        SCOPED_TRACE(c.conditioning ? c.conditioning : "aneState");
        auto loaded = store(PocketTtsLanguage::english, PocketTtsPrecision::fp16, c.placement);
        loaded->loadIfNeeded();
        EXPECT_EQ(loaded->repoDir(), english);
        EXPECT_EQ(loaded->mimiDecoder()->url().filename(), "mimi_decoder.mlmodelc");
        EXPECT_NO_THROW(loaded->constants());
        if (c.conditioning) {
            EXPECT_EQ(loaded->condStep()->url().filename(), c.conditioning);
            // On both the GPU and ANE placements the step and prefill handles are expected to be
            // one model with the same layer keys.
            EXPECT_EQ(loaded->condStep(), loaded->condPrefill());
            EXPECT_TRUE(loaded->hasCondPrefill());
            EXPECT_EQ(loaded->condPrefillStepLayerKeys(), loaded->condStepLayerKeys());
        } else {
            EXPECT_NO_THROW(loaded->stateModels());
            EXPECT_FALSE(loaded->hasCondPrefill());
            // Asking the state placement for a conditioning step throws; the test pins the exact
            // text.
            EXPECT_EQ(pocketDownloadMessage([&] { loaded->condStep(); }), "Model PocketTTS cond_step model not loaded not found");
        }
    }
}

TEST_F(PocketTtsHub, AnIncompleteModelFolderIsDownloadedAgain) {
    POCKETTTS_HUB_OR_SKIP();
    store()->loadIfNeeded();
    struct Damage {
        const char* label;
        std::function<void()> apply;
    };
    // Each damage is applied to a cache the previous iteration left complete: a model folder
    // without its manifest, a graph replaced by a half-length ".partial" file as an interrupted
    // transfer leaves, and a missing constants table.
    const Damage damages[] = {
        {"manifest missing", [&] { fs::remove(english / "mimi_decoder.mlmodelc" / "coremldata.bin"); }},
        {"unfinished transfer", [&] {
             const fs::path graph = english / "flow_decoder_fused.mlmodelc" / "model.onnx";
             const std::string whole = readFile(graph);
             fs::remove(graph);
             writeFile(fs::path(graph) += ".partial", whole.substr(0, whole.size() / 2));
         }},
        {"table missing", [&] { fs::remove(english / "constants_bin" / "text_embed_table.bin"); }},
    };
    // A new store per damage, so repair happens in `loadIfNeeded()`: something must be downloaded,
    // and afterwards no file the fp16 GPU placement requires may be incomplete.
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.label);
        damage.apply();
        hub.clearRequests();
        auto repaired = store();
        repaired->loadIfNeeded();
        EXPECT_FALSE(fetched().empty());
        EXPECT_TRUE(ModelCache::incompleteFiles(english, PocketTtsResourceDownloader::requiredFiles(PocketTtsPrecision::fp16,
                                                                                                  PocketTtsModelPlacement::gpu))
                        .empty());
    }
    // The shared encoder as an empty folder is fetched whole.
    fs::create_directories(repoDir / "mimi_encoderv2.mlmodelc");
    const auto encoder = PocketTtsResourceDownloader::ensureMimiEncoder(directory.path());
    EXPECT_TRUE(fs::exists(encoder / "coremldata.bin"));
}

TEST_F(PocketTtsHub, ABackfillOfTheWrongSizeIsRefusedAndACachedOneIsFetchedAgain) {
    POCKETTTS_HUB_OR_SKIP();
    store()->loadIfNeeded();
    const fs::path bos = english / "constants_bin" / "bos_before_voice.bin";
    const std::string good = readFile(bos);
    // The backfilled table is expected to be 4096 bytes; the size checks below are measured
    // against this.
    ASSERT_EQ(good.size(), 4096u);

    // The hub answers with a body of the wrong size: nothing is written, the load goes on.
    fs::remove(bos);
    // Overrides only this file's download with an 11-byte body, so every other file is served
    // normally.
    hub.setAnswer(resolvePath("v2.1/english_2026-10/constants_bin/bos_before_voice.bin"),
                  TestHub::Answer{200, "not a table", "application/octet-stream"});
    // A failed backfill is logged and skipped, not thrown, and nothing is written in place of the
    // refused body.
    EXPECT_NO_THROW(store()->loadIfNeeded());
    EXPECT_FALSE(fs::exists(bos));
    EXPECT_TRUE(logged("PocketTtsResourceDownloader", "Failed to backfill bos_before_voice.bin for english: "));

    // A cached file of the wrong size (left by an older version) is replaced by a good one.
    writeFile(bos, "short");
    hub.setAnswer(resolvePath("v2.1/english_2026-10/constants_bin/bos_before_voice.bin"), TestHub::Answer{200, good, "application/octet-stream"});
    auto loaded = store();
    loaded->loadIfNeeded();
    EXPECT_EQ(readFile(bos), good);
    // The replaced table is both on disk and parsed into the constants, not merely downloaded.
    EXPECT_TRUE(loaded->constants().bosBeforeVoice.has_value());

    // The same for the speaker projection.
    const fs::path projection = english / "constants_bin" / "speaker_proj_weight.bin";
    const std::string goodProjection = readFile(projection);
    // Dropping the first 4 bytes leaves the projection one float short, which must be treated like
    // the short table above and fetched again.
    writeFile(projection, goodProjection.substr(4));
    store()->loadIfNeeded();
    EXPECT_EQ(readFile(projection), goodProjection);
}

TEST_F(PocketTtsHub, AVoiceIsWrittenOnlyOnceItParsesAndADamagedOneIsFetchedAgain) {
    POCKETTTS_HUB_OR_SKIP();
    auto loaded = store();
    loaded->loadIfNeeded();
    // The hub serves 64 filler bytes for an unknown voice; parsing them fails, and the loop below
    // checks that no file or leftover with "bob" in its name remains.
    hub.setAnswer(resolvePath("v2.1/english_2026-10/constants_bin/bob.safetensors"),
                  TestHub::Answer{200, std::string(64, 'x'), "application/octet-stream"});
    EXPECT_ANY_THROW(loaded->voiceData("bob"));
    for (const auto& entry : fs::directory_iterator(english / "constants_bin")) {
        EXPECT_EQ(entry.path().filename().string().find("bob"), std::string::npos) << entry.path();
    }
    // "--" is refused as a voice name with an exact message before anything is fetched.
    EXPECT_EQ(pocketDownloadMessage([&] { loaded->voiceData("--"); }), "Processing failed: Invalid voice name: --");

    const fs::path alba = english / "constants_bin" / "alba.safetensors";
    const std::string good = readFile(alba);
    // A cached voice cut to half its length must be detected on the next request and fetched
    // exactly once.
    writeFile(alba, good.substr(0, good.size() / 2));
    hub.clearRequests();
    auto fresh = store();
    fresh->loadIfNeeded();
    const auto voice = fresh->voiceData("al-ba");  // the same file as "alba"
    EXPECT_EQ(fetchedCount("constants_bin/alba.safetensors"), 1u);
    EXPECT_EQ(readFile(alba), good);
    ASSERT_TRUE(voice.cacheSnapshot.has_value());
    // The mended voice parses into a cache snapshot of two layers.
    EXPECT_EQ(voice.cacheSnapshot->layers.size(), 2u);
}

TEST_F(PocketTtsHub, ACancellationDuringTheReprojectionFetchReachesTheCaller) {
    POCKETTTS_HUB_OR_SKIP();
    TestHub::FaultRule hold;
    hold.fault = TestHub::Fault::ignoreRange;
    hold.pathContains = "encoder_recover_pinv.bin";
    hold.holdHead = true;
    hub.addFault(hold);
    platform::CancellationToken cancellation;
    // `ensureModels` runs on its own thread so the test thread can cancel while the projection
    // request is held.
    auto running = std::async(std::launch::async, [&] {
        PocketTtsResourceDownloader::ensureModels(PocketTtsLanguage::english, directory.path(), PocketTtsPrecision::fp16,
                                                  PocketTtsModelPlacement::gpu, {}, cancellation);
    });
    // Cancels only once the projection request has reached the hub, so the cancellation lands
    // during that fetch and not before it.
    ASSERT_TRUE(pocketDownloadEventually([&] { return hub.countRequests("encoder_recover_pinv.bin") > 0; }));
    cancellation.cancel();
    std::exception_ptr error;
    try {
        // `get()` rethrows whatever the download thread threw; it returns before the stall is
        // released, so the cancellation must end the download while the response is still held.
        running.get();
    } catch (...) {
        error = std::current_exception();
    }
    hub.releaseStalls();
    ASSERT_TRUE(error) << "the cancellation was swallowed";
    EXPECT_TRUE(RetryPolicy::isCancellation(error));
    // A cancelled fetch leaves no projection file behind.
    EXPECT_FALSE(fs::exists(repoDir / "encoder_recover_pinv.bin"));
}

TEST_F(PocketTtsHub, AFailedLoadLeavesNothingHalfLoadedAndTheNextOneTriesAgain) {
    POCKETTTS_HUB_OR_SKIP();
    store()->loadIfNeeded();
    const fs::path table = english / "constants_bin" / "text_embed_table.bin";
    const std::string good = readFile(table);
    // 1000 bytes is not a whole row of the table, so the constants cannot load from it.
    writeFile(table, good.substr(0, 1000));  // not a whole row
    PocketTtsManager manager("alba", PocketTtsLanguage::english, directory.path(), PocketTtsPrecision::fp16,
                             PocketTtsModelPlacement::gpu, {}, 2);
    // Offline the damaged table cannot be mended: the load fails and keeps it.
    HFClient::setOfflineMode(true);
    EXPECT_ANY_THROW(manager.initialize());
    EXPECT_EQ(readFile(table), good.substr(0, 1000));
    EXPECT_FALSE(manager.isAvailable());
    const auto contents = manager.modelStore()->contents();
    // After the failed load the store holds no conditioning model and no constants, yet keeps its
    // language folder.
    EXPECT_FALSE(contents.condStepModel);
    EXPECT_FALSE(contents.constantsBundle);
    EXPECT_EQ(manager.modelStore()->repoDir(), english);
    // The refusal says the manager is not initialised (not "Model PocketTTS model not initialized not found").
    EXPECT_EQ(pocketDownloadMessage([&] { manager.synthesize("Hello."); }), "PocketTTS model not initialized");
    // The second call loads again instead of reporting success over missing constants.
    EXPECT_ANY_THROW(manager.initialize());
    EXPECT_FALSE(manager.isAvailable());
    // Online the table is fetched again, and the load completes.
    HFClient::setOfflineMode(false);
    hub.clearRequests();
    manager.initialize();
    EXPECT_EQ(readFile(table), good);
    // Online, only the damaged table is fetched again, once.
    EXPECT_EQ(hub.countRequests("text_embed_table.bin"), 1u);
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_NO_THROW(manager.modelStore()->constants());
}

// `bytes` with a NaN as its first float.
std::string pocketWithNaN(std::string bytes) {
    // Overwrites the first four bytes with a quiet NaN; `bytes` must hold at least one float's
    // worth of data.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(bytes.data(), &nan, sizeof nan);
    return bytes;
}

TEST_F(PocketTtsHub, ADamagedTableThatCannotBeMendedSaysWhyBesideItsOwnError) {
    POCKETTTS_HUB_OR_SKIP();
    store()->loadIfNeeded();
    const fs::path table = english / "constants_bin" / "text_embed_table.bin";
    const std::string good = readFile(table);
    const std::string damaged = pocketWithNaN(good);
    // The loader's own error: the table's byte count divided by 4 is its number of float values,
    // and the NaN sits at index 0.
    const std::string own = "malformed(text_embed_table.bin holds nan at 0 of " + std::to_string(good.size() / 4) + " values); ";
    // What the hub served before counts for a later process no more.
    TtsCachedModelLoader::forgetFetches(directory.path());
    struct Step {
        const char* label;
        std::function<void()> arrange;
        std::string message;  // the whole message, or its beginning when `prefix`
        bool prefix = false;
    };
    // The steps run in order and their state carries over: offline; online with model listing
    // answering 404; faults cleared and the hub serving the same damaged bytes; then a plain
    // repeat, which must report that the damaged copy was already fetched rather than fetch it
    // again.
    const std::vector<Step> steps{
        {"offline", [] { HFClient::setOfflineMode(true); }, own + TtsCachedModelLoader::offlineNote},
        {"the hub cannot be listed",
         [&] {
             HFClient::setOfflineMode(false);
             // The 404 applies to listing requests only, so a fresh copy cannot be located.
             hub.addFault({.fault = TestHub::Fault::notFound404, .pathContains = "/api/models/"});
         },
         own + "no fresh copy could be fetched: ", true},
        {"the hub serves the same damage",
         [&] {
             hub.clearFaults();
             hub.addFile(tinypockettts::remoteRepo, "v2.1/english_2026-10/constants_bin/text_embed_table.bin", damaged);
         },
         own + TtsCachedModelLoader::freshCopyFailedNote},
        {"the next request", [] {}, own + TtsCachedModelLoader::fetchedBeforeNote},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        step.arrange();
        // Every step starts from the same damaged table, whatever the previous step left on disk.
        writeFile(table, damaged);
        PocketTtsManager manager("alba", PocketTtsLanguage::english, directory.path(), PocketTtsPrecision::fp16,
                                 PocketTtsModelPlacement::gpu, {}, 2);
        const std::string message = pocketDownloadMessage([&] { manager.initialize(); });
        if (step.prefix) {
            // `rfind(x, 0) == 0` is a starts-with check; the rest of the message carries the
            // fetch's own failure.
            EXPECT_EQ(message.rfind(step.message, 0), 0u) << message;
        } else {
            EXPECT_EQ(message, step.message);
        }
    }
    // Leaves global offline mode off for later tests.
    HFClient::setOfflineMode(false);
}

// A damaged voice file is mended as the pack's other files are; what cannot be mended says that the voice
// is damaged (its own error), and beside it why no fresh copy helped.
TEST_F(PocketTtsHub, ADamagedVoiceThatCannotBeMendedSaysWhyBesideItsOwnError) {
    POCKETTTS_HUB_OR_SKIP();
    // Replaces the platform clock with a manual one for the scope of this test.
    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    platform::Clock::Scoped scopedClock{clock};
    {
        auto first = store();
        first->loadIfNeeded();
        first->voiceData("alba");
    }
    const fs::path alba = english / "constants_bin" / "alba.safetensors";
    const std::string good = readFile(alba);
    const std::string damaged = good.substr(0, good.size() / 2);
    writeFile(alba, damaged);
    // The reader's own error for the damaged file, taken straight from `loadVoice`; every expected
    // message starts with it, followed by "; " and the reason no fresh copy helped.
    const std::string own = pocketDownloadMessage([&] { PocketTtsConstantsLoader::loadVoice("alba", english); });
    ASSERT_NE(own, "(no error)");
    TtsCachedModelLoader::forgetFetches(directory.path());
    struct Step {
        const char* label;
        std::function<void()> arrange;
        std::string message;  // the whole message, or its beginning when `prefix`
        bool prefix = false;
    };
    const std::vector<Step> steps{
        {"offline", [] { HFClient::setOfflineMode(true); }, own + "; " + TtsCachedModelLoader::offlineNote},
        {"the hub unreachable",
         [&] {
             HFClient::setOfflineMode(false);
             // Port 1 on the loopback address refuses connections, so the fetch fails instead of
             // reaching the hub.
             ModelRegistry::setBaseURL("http://127.0.0.1:1");
         },
         own + "; no fresh copy could be fetched: ", true},
        {"the hub serves the same damage",
         [&] {
             ModelRegistry::setBaseURL(hub.baseURL());
             // The hub now serves the damaged voice itself, so the fresh copy fails the same check
             // and is refused.
             hub.addFile(tinypockettts::remoteRepo, "v2.1/english_2026-10/constants_bin/alba.safetensors", damaged);
         },
         own + "; no fresh copy could be fetched: ", true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        writeFile(alba, damaged);
        // The store loads before `arrange`, so only the voice request meets the offline,
        // unreachable or damaged hub.
        auto loaded = store();
        loaded->loadIfNeeded();
        step.arrange();
        const std::string message = pocketDownloadMessage([&] { loaded->voiceData("alba"); });
        if (step.prefix) {
            EXPECT_EQ(message.rfind(step.message, 0), 0u) << message;
            // The message must go on past the prefix, carrying the reason the fetch failed.
            EXPECT_GT(message.size(), step.message.size()) << "the fetch's failure";
        } else {
            EXPECT_EQ(message, step.message);
        }
        EXPECT_EQ(readFile(alba), damaged) << "the damaged copy stays until a whole one has arrived";
    }
    // Restores online mode and the hub's address for later tests.
    HFClient::setOfflineMode(false);
    ModelRegistry::setBaseURL(hub.baseURL());
}

// Something that is no file in a voice's place (a FIFO, a folder) is a damaged voice as well: offline, the
// reader's own error says beside it why no fresh copy came, and what stands there stays.
TEST_F(PocketTtsHub, AnOddFileInAVoicesPlaceSaysWhyItWasNotFetchedAgain) {
    POCKETTTS_HUB_OR_SKIP();
    {
        auto first = store();
        first->loadIfNeeded();
        first->voiceData("alba");
    }
    const fs::path alba = english / "constants_bin" / "alba.safetensors";
    // Each kind replaces the voice file with something that is not a regular file; `remove_all`
    // first clears what the previous iteration left, a folder included.
    for (const std::string kind : {"a FIFO", "a folder"}) {
        SCOPED_TRACE(kind);
        fs::remove_all(alba);
        std::string whyNot;
        ASSERT_TRUE(testsupport::makeOddFile(alba, kind, whyNot)) << whyNot;
        TtsCachedModelLoader::forgetFetches(directory.path());
        auto loaded = store();
        loaded->loadIfNeeded();
        // Offline only around the voice request, so the store's own load and later iterations run
        // online.
        HFClient::setOfflineMode(true);
        const std::string message = pocketDownloadMessage([&] { loaded->voiceData("alba"); });
        HFClient::setOfflineMode(false);
        EXPECT_NE(message.find(TtsCachedModelLoader::offlineNote), std::string::npos) << message;
        EXPECT_NE(message.find(alba.string()), std::string::npos) << message;
        // `symlink_status` checks for the entry without following it, so a FIFO counts as present;
        // it must still be there and still not a regular file.
        EXPECT_TRUE(fs::exists(fs::symlink_status(alba)) && !fs::is_regular_file(alba)) << "what stands there stays";
    }
}

// A damaged voice whose copy on the hub is damaged too is fetched once per process: later requests fail at
// once with the same error, asking the hub nothing, until cleanup() forgets what was fetched; once the hub
// serves a whole copy, the request after that mends the file.
TEST_F(PocketTtsHub, AVoiceTheHubServesDamagedIsFetchedOncePerProcess) {
    POCKETTTS_HUB_OR_SKIP();
    {
        auto first = store();
        first->loadIfNeeded();
        first->voiceData("alba");
    }
    const fs::path alba = english / "constants_bin" / "alba.safetensors";
    const std::string good = readFile(alba);
    const std::string damaged = good.substr(0, good.size() / 2);
    writeFile(alba, damaged);
    // The loader's own error for the half-length voice, used as the prefix of every failure below.
    const std::string own = pocketDownloadMessage([&] { PocketTtsConstantsLoader::loadVoice("alba", english); });
    ASSERT_NE(own, "(no error)");
    // What the hub served is no longer just served, as in a later process; what the manager's cleanup() does.
    const auto cleanup = [&] { TtsCachedModelLoader::forgetFetches(PocketTtsResourceDownloader::modelsRoot(directory.path())); };
    cleanup();
    const std::string served = resolvePath("v2.1/english_2026-10/constants_bin/alba.safetensors");
    // The hub serves the same damaged bytes, so every fetched copy is refused.
    hub.setAnswer(served, TestHub::Answer{200, damaged, "application/octet-stream"});
    auto loaded = store();
    loaded->loadIfNeeded();
    // Clears earlier requests so the counts below begin at zero.
    hub.clearRequests();

    const std::string first = pocketDownloadMessage([&] { loaded->voiceData("alba"); });
    EXPECT_EQ(first.rfind(own + "; no fresh copy could be fetched: ", 0), 0u) << first;
    // The first failure fetches once; the two later requests must repeat that error without asking
    // the hub.
    EXPECT_EQ(hub.countRequests(served), 1u);
    for (int later = 0; later < 2; ++later) {
        EXPECT_EQ(pocketDownloadMessage([&] { loaded->voiceData("alba"); }), first);
        EXPECT_EQ(hub.countRequests(served), 1u) << "fetched again while the hub serves the refused copy";
    }
    EXPECT_EQ(readFile(alba), damaged);

    // Forgetting the fetches allows exactly one more download, which fails the same way and raises
    // the count to 2.
    cleanup();
    EXPECT_EQ(pocketDownloadMessage([&] { loaded->voiceData("alba"); }), first);
    EXPECT_EQ(hub.countRequests(served), 2u) << "fetched again after cleanup()";
    // With a whole copy on the hub and the fetches forgotten, the next request mends the file with
    // a third download.
    hub.setAnswer(served, TestHub::Answer{200, good, "application/octet-stream"});
    cleanup();
    EXPECT_EQ(pocketDownloadMessage([&] { loaded->voiceData("alba"); }), "(no error)");
    EXPECT_EQ(hub.countRequests(served), 3u);
    EXPECT_EQ(readFile(alba), good);
}

TEST_F(PocketTtsHub, ADamagedMimiInitialStateIsFetchedAgainLikeThePacksOtherFiles) {
    POCKETTTS_HUB_OR_SKIP();
    store()->loadIfNeeded();
    const fs::path file = english / "constants_bin" / "mimi_init_state" / "conv0_prev.bin";
    const std::string good = readFile(file);
    // 384 bytes hold 96 floats, which is where both expected fault texts come from: "nan at 0 of
    // 96 values", and 380 bytes once one float is dropped.
    ASSERT_EQ(good.size(), 384u);
    struct Damage {
        const char* label;
        std::string content;
        std::string fault;
    };
    const std::vector<Damage> damages{
        {"a value that is not a number", pocketWithNaN(good), "holds nan at 0 of 96 values"},
        {"a float short", good.substr(4), "380 bytes, expected 384"},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.label);
        // Forgotten per iteration, so the second damage is fetched again instead of being taken as
        // already served.
        TtsCachedModelLoader::forgetFetches(directory.path());
        writeFile(file, damage.content);
        PocketTtsManager manager("alba", PocketTtsLanguage::english, directory.path(), PocketTtsPrecision::fp16,
                                 PocketTtsModelPlacement::gpu, {}, 2);
        // Offline the load fails on it, naming the file, and keeps it.
        HFClient::setOfflineMode(true);
        // The offline error names the file relative to the pack, its fault, and the offline note.
        EXPECT_EQ(pocketDownloadMessage([&] { manager.initialize(); }),
                  "Model constants_bin/mimi_init_state/conv0_prev.bin (" + damage.fault + ") is corrupted; " +
                      TtsCachedModelLoader::offlineNote);
        EXPECT_EQ(readFile(file), damage.content);
        // Online it is fetched again with the pack, and the manager speaks.
        HFClient::setOfflineMode(false);
        hub.clearRequests();
        manager.initialize();
        EXPECT_EQ(readFile(file), good);
        // Online, only this one file is fetched again, once.
        EXPECT_EQ(hub.countRequests("mimi_init_state/conv0_prev.bin"), 1u);
        EXPECT_FALSE(manager.synthesize("Hello there.", std::nullopt, std::nullopt, false).empty());
    }
}

TEST_F(PocketTtsHub, TwoFirstCallsLoadOnce) {
    POCKETTTS_HUB_OR_SKIP();
    // Holds the first model listing request only (`times` is 1) until `releaseStalls()`, so the
    // first `initialize()` stops in mid-load.
    TestHub::FaultRule gate;
    gate.fault = TestHub::Fault::ignoreRange;
    gate.pathContains = "/api/models/";
    gate.times = 1;
    gate.holdHead = true;
    hub.addFault(gate);
    testsupport::PredictionTap tap;
    PocketTtsManager manager("alba", PocketTtsLanguage::english, directory.path(), PocketTtsPrecision::fp16,
                             PocketTtsModelPlacement::gpu, {}, 2);
    auto first = std::async(std::launch::async, [&] { manager.initialize(); });
    // The second call starts only after the first has reached the hub, so both race on one load in
    // progress.
    ASSERT_TRUE(pocketDownloadEventually([&] { return hub.countRequests("/api/models/") > 0; }));
    auto second = std::async(std::launch::async, [&] { manager.initialize(); });
    // The store's log shows the second call is waiting on the first load rather than starting its
    // own.
    ASSERT_TRUE(pocketDownloadEventually([&] { return logged("PocketTtsModelStore", "Waiting for the PocketTTS load in progress"); }));
    hub.releaseStalls();
    first.get();
    second.get();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(tap.loads(), 4);  // conditioning, flow-LM step, flow decoder, Mimi decoder: once each
    auto paths = fetched();
    // Sorting puts repeats side by side, so `adjacent_find` finds any download made twice.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end()) << "a file was fetched twice";
}

TEST_F(PocketTtsHub, APackEncoderIsUsedWhenItCanBeHadAndCloningRefusesTheGarbledFallback) {
    // The German pack's own encoder is published without its manifest, so it can never be
    // complete.
    POCKETTTS_HUB_OR_SKIP([](const fs::path& repo) {
        // The pack's own encoder without its manifest: never complete, however often it is fetched.
        fs::remove(repo / "v2.1" / "german" / "mimi_encoderv3.mlmodelc" / "coremldata.bin");
    });
    auto loaded = store(PocketTtsLanguage::german);
    // Before any encoder load the store reports no encoder available.
    EXPECT_FALSE(loaded->isMimiEncoderAvailable());
    loaded->loadIfNeeded();
    EXPECT_EQ(fetchedCount("encoder_recover_pinv.bin"), 0u);  // a 6-layer pack never fetches the projection
    hub.clearRequests();
    loaded->loadMimiEncoderIfNeeded();
    EXPECT_EQ(fetchedCount("german/mimi_encoderv3.mlmodelc/model.onnx"), 2u);  // the first download and the one retry
    EXPECT_TRUE(logged("PocketTtsResourceDownloader", "Per-language Mimi encoder bundle for german is corrupt after resume"));
    EXPECT_TRUE(logged("PocketTtsResourceDownloader", "Per-language Mimi encoder unavailable or incomplete for german"));
    // After the pack's encoder fails, the shared `mimi_encoderv2` is loaded, so an encoder is
    // available but it is not the pack's own.
    EXPECT_FALSE(loaded->mimiEncoderIsPackLocal());
    EXPECT_EQ(loaded->mimiEncoder()->url().filename(), "mimi_encoderv2.mlmodelc");
    EXPECT_TRUE(loaded->isMimiEncoderAvailable());
    const std::vector<float> second(24000, 0.1f);
    // German cloning refuses the shared-encoder fallback and says so, mentioning garbled output.
    const auto message = pocketDownloadMessage([&] { loaded->cloneVoice(second); });
    EXPECT_NE(message.find("Processing failed: PocketTTS voice cloning for the german pack needs its own mimi_encoderv3.mlmodelc"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("garbled"), std::string::npos);
}

TEST_F(PocketTtsHub, ThePacksOwnEncoderClonesWithoutProjection) {
    POCKETTTS_HUB_OR_SKIP();
    auto loaded = store(PocketTtsLanguage::german);
    loaded->loadIfNeeded();
    hub.clearRequests();
    loaded->loadMimiEncoderIfNeeded();
    // With its manifest present, the pack's own encoder loads and the shared one is never fetched.
    EXPECT_TRUE(loaded->mimiEncoderIsPackLocal());
    EXPECT_EQ(fetchedCount("mimi_encoderv2.mlmodelc"), 0u);
    const auto voice = loaded->cloneVoice(std::vector<float>(24000, 0.1f));
    // 24000 samples through the pack encoder give a prompt of length 13, with no projection file
    // fetched.
    EXPECT_EQ(voice.promptLength, 13);
    EXPECT_EQ(fetchedCount("encoder_recover_pinv.bin"), 0u);
}

TEST_F(PocketTtsHub, EnglishClonesThroughTheSharedEncoderAndProjectionAndTheVoiceSpeaks) {
    POCKETTTS_HUB_OR_SKIP();
    PocketTtsManager manager("alba", PocketTtsLanguage::english, directory.path(), PocketTtsPrecision::fp16,
                             PocketTtsModelPlacement::gpu, {}, 2);
    // Cloning needs no initialize(), but the projection is looked for in the pack's folder.
    EXPECT_FALSE(manager.isVoiceCloningAvailable());
    manager.initialize();
    hub.clearRequests();
    const auto samples = cloningSamples();
    const auto voice = manager.cloneVoice(samples);
    EXPECT_EQ(fetchedCount("mimi_encoderv3.mlmodelc"), 0u);  // the English packs always take the shared encoder
    EXPECT_GE(fetchedCount("/resolve/main/mimi_encoderv2.mlmodelc/"), 1u);
    EXPECT_TRUE(manager.isVoiceCloningAvailable());
    EXPECT_FALSE(manager.modelStore()->mimiEncoderIsPackLocal());

    // The NumPy encoder followed by the projection product.
    EXPECT_EQ(voice.promptLength, 16);
    EXPECT_LT(tinypockettts::relativeDeviation(voice.audioPrompt, projectedReference(samples)), 1e-5);

    const fs::path saved = directory / "cloned.bin";
    // Saving and loading must round-trip the prompt exactly, and the loaded voice must synthesise
    // a WAV.
    manager.saveClonedVoice(voice, saved);
    const auto loaded = manager.loadClonedVoice(saved);
    EXPECT_EQ(loaded.audioPrompt, voice.audioPrompt);
    const auto wav = manager.synthesize("Hello there.", loaded, std::nullopt, false);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    // Cloning from a missing WAV throws and creates no output file.
    EXPECT_ANY_THROW(manager.cloneVoiceToFile(directory / "missing.wav", directory / "never.bin"));
    EXPECT_FALSE(fs::exists(directory / "never.bin"));
}

TEST_F(PocketTtsHub, AnEnglishVoiceClonedBeforeInitializeIsProjectedAsOneClonedAfter) {
    POCKETTTS_HUB_OR_SKIP();
    const auto samples = cloningSamples();
    PocketTtsManager before("alba", PocketTtsLanguage::english, directory.path(), PocketTtsPrecision::fp16,
                            PocketTtsModelPlacement::gpu, {}, 2);
    // Cloning runs before any `initialize()`: it loads the pack itself but leaves the manager
    // unavailable and must not log missing projection assets.
    const auto early = before.cloneVoice(samples);
    EXPECT_FALSE(before.isAvailable()) << "cloning loads the pack but does not initialise the manager";
    EXPECT_FALSE(logged("PocketTtsModelStore", "speaker projection assets missing"));

    PocketTtsManager after("alba", PocketTtsLanguage::english, directory.path(), PocketTtsPrecision::fp16,
                           PocketTtsModelPlacement::gpu, {}, 2);
    after.initialize();
    // A second manager that initialised first must produce the identical prompt for the same
    // samples.
    EXPECT_EQ(early.audioPrompt, after.cloneVoice(samples).audioPrompt);
    // And both are the NumPy encoder followed by the projection product.
    EXPECT_LT(tinypockettts::relativeDeviation(early.audioPrompt, projectedReference(samples)), 1e-5);
}

TEST_F(PocketTtsHub, TheManagerRefusesWorkUntilInitialisedAndKeepsAnOldFileWhenSynthesisFails) {
    POCKETTTS_HUB_OR_SKIP();
    PocketTtsManager manager("alba", PocketTtsLanguage::english, directory.path(), PocketTtsPrecision::fp16,
                             PocketTtsModelPlacement::gpu, {}, 2);
    const fs::path output = directory / "out.wav";
    writeFile(output, "old audio");
    // Synthesis, streaming, sessions and file output all refuse with the same exact message before
    // initialisation.
    const std::string notInitialized = "PocketTTS model not initialized";
    EXPECT_EQ(pocketDownloadMessage([&] { manager.synthesize("Hi there."); }), notInitialized);
    EXPECT_EQ(pocketDownloadMessage([&] { manager.synthesizeStreaming("Hi there."); }), notInitialized);
    EXPECT_EQ(pocketDownloadMessage([&] { manager.makeSession(); }), notInitialized);
    EXPECT_EQ(pocketDownloadMessage([&] { manager.synthesizeToFile("Hi there.", output); }), notInitialized);
    // The refused file write leaves the existing file untouched.
    EXPECT_EQ(readFile(output), "old audio");

    manager.initialize();
    // An unknown voice fails the synthesis (the hub has no such file): the old file stays as it was.
    EXPECT_ANY_THROW(manager.synthesizeToFile("Hi there.", output, std::string("nobody")));
    EXPECT_EQ(readFile(output), "old audio");
    // No temporary sibling such as "out.wav.…" may remain after the failed write.
    for (const auto& entry : fs::directory_iterator(directory.path())) {
        EXPECT_EQ(entry.path().filename().string().find("out.wav."), std::string::npos) << entry.path();
    }
    // The default voice, replaced by one the hub does not have, is what a call without a voice uses.
    manager.setDefaultVoice("nobody");
    EXPECT_ANY_THROW(manager.synthesize("Hi there."));
    manager.setDefaultVoice("alba");
    manager.synthesizeToFile("Hi there.", output, std::nullopt, std::nullopt, false);
    EXPECT_EQ(readFile(output).substr(0, 4), "RIFF");
    // The log names only the file name, not the full path.
    EXPECT_TRUE(logged("PocketTtsManager", "Saved synthesized audio to: out.wav"));

    // `cleanup()` makes the manager refuse work again, while the store keeps its loaded models.
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(pocketDownloadMessage([&] { manager.synthesize("Hi there."); }), notInitialized);
    testsupport::PredictionTap tap;
    manager.initialize();  // the store kept its models
    EXPECT_EQ(tap.loads(), 0);
    EXPECT_TRUE(manager.isAvailable());
}

TEST_F(PocketTtsHub, TheStatePlacementWithoutItsPublishedModelFailsAfterTheDownload) {
    // The state placement's model is removed before publishing, so the download completes without
    // it.
    POCKETTTS_HUB_OR_SKIP([](const fs::path& repo) { fs::remove_all(repo / "v2.1" / "english_2026-10" / "pocket_state.mlmodelc"); });
    auto loaded = store(PocketTtsLanguage::english, PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState);
    const auto message = pocketDownloadMessage([&] { loaded->loadIfNeeded(); });
    // The error is raised after the download and starts with the exact explanation of the missing
    // model.
    EXPECT_EQ(message.rfind("Model pocket_state.mlmodelc is required for the `.aneState` placement but is not published upstream. "
                            "Install the ", 0),
              0u)
        << message;
    // It also names the model to install instead and the exact folder where it is expected.
    EXPECT_NE(message.find("pocket_flowlm_mf_state.mlmodelc at " + (english / "pocket_state.mlmodelc").string() + "."), std::string::npos);
    EXPECT_TRUE(fs::exists(english / "mimi_decoder.mlmodelc"));  // nothing removed
}

TEST(PocketTtsDownloaderRules, TheSkipRuleKeepsOnlyWhatThePlacementLoads) {
    // The GPU and ANE model sets for fp16 are the inputs the skip rule is checked against.
    const auto gpu = ModelNames::PocketTTS::requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    const auto ane = ModelNames::PocketTTS::requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::ane);
    const std::set<std::string> gpuSet(gpu.begin(), gpu.end()), aneSet(ane.begin(), ane.end());
    struct Case {
        const char* path;
        bool skippedForGpu;
        bool skippedForAne;
    };
    // Skipped for both placements: folders other than constants_bin, `.mlpackage` sources and
    // their contents, verification audio, `.DS_Store` files and the per-language encoder. Each
    // conditioning model is kept only for its own placement, and a model name nested inside
    // another model's folder does not cause a skip.
    for (const Case& c : {Case{"v2.1/german/constants/a.bin", true, true}, Case{"v2.1/german/constants_bin/a.bin", false, false},
                          Case{"v2.1/german/x.mlpackage", true, true}, Case{"v2.1/german/x.mlpackage/Data/w.bin", true, true},
                          Case{"v2.1/german/verify.wav", true, true}, Case{"v2.1/german/sub/.DS_Store", true, true},
                          Case{"v2.1/german/cond_prefill.mlmodelc/coremldata.bin", false, true},
                          Case{"v2.1/german/cond_prefill_ane.mlmodelc", true, false}, Case{"v2.1/german/tokenizer.model", false, false},
                          Case{"v2.1/german/mimi_encoderv3.mlmodelc/coremldata.bin", true, true},
                          Case{"v2.1/german/mimi_decoder.mlmodelc/cond_prefill_ane.mlmodelc/x", false, false}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(PocketTtsResourceDownloader::shouldSkipAsset(c.path, gpuSet), c.skippedForGpu);
        EXPECT_EQ(PocketTtsResourceDownloader::shouldSkipAsset(c.path, aneSet), c.skippedForAne);
    }
    // Only the listed packs need the reprojection; english2026Apr and german do not.
    EXPECT_TRUE(PocketTtsResourceDownloader::isReprojectionPack(PocketTtsLanguage::english));
    EXPECT_TRUE(PocketTtsResourceDownloader::isReprojectionPack(PocketTtsLanguage::spanish24L));
    EXPECT_FALSE(PocketTtsResourceDownloader::isReprojectionPack(PocketTtsLanguage::english2026Apr));
    EXPECT_FALSE(PocketTtsResourceDownloader::isReprojectionPack(PocketTtsLanguage::german));
}

TEST(PocketTtsDownloaderRules, WithoutAFolderThePacksLiveInTheSynthesisCache) {
    testsupport::TemporaryDirectory home;
    // HOME is set to a temporary folder only for this scope.
    platform::Environment::Scoped scopedHome("HOME", home.path().string());
    // With no folder given, packs go under ~/.cache/murmel/Models/pocket-tts/v2.1; with one, under
    // that folder's Models/pocket-tts/v2.1. Each language has its own pack folder name, for
    // example english2026Apr maps to "english" and german24L to "german_24l".
    EXPECT_EQ(PocketTtsResourceDownloader::languageRoot(PocketTtsLanguage::english, std::nullopt),
              home / ".cache" / "murmel" / "Models" / "pocket-tts" / "v2.1" / "english_2026-10");
    EXPECT_EQ(PocketTtsResourceDownloader::languageRoot(PocketTtsLanguage::english2026Apr, std::nullopt),
              home / ".cache" / "murmel" / "Models" / "pocket-tts" / "v2.1" / "english");
    EXPECT_EQ(PocketTtsResourceDownloader::languageRoot(PocketTtsLanguage::german24L, home.path()),
              home / "Models" / "pocket-tts" / "v2.1" / "german_24l");
}

TEST(PocketTtsDownloaderRules, NewStoresAndManagersHoldNothing) {
    // A manager over a folder that does not exist, built with default settings, must hold nothing
    // and fail only when asked for models.
    PocketTtsManager manager("alba", PocketTtsLanguage::french24L, fs::path("/nonexistent"));
    EXPECT_FALSE(manager.isAvailable());
    const auto& store = *manager.modelStore();
    const auto contents = store.contents();
    EXPECT_FALSE(contents.condStepModel || contents.condPrefillModel || contents.flowlmStepModel || contents.flowDecoderModel ||
                 contents.mimiDecoderModel);
    EXPECT_FALSE(contents.stateModelsStore || contents.constantsBundle || contents.languageRootDirectory || contents.condLayerKeys ||
                 contents.condPrefillLayerKeys || contents.flowlmLayerKeys || contents.mimiDecoderKeysCache);
    // Asking for the encoder before loading it throws with the exact message.
    EXPECT_EQ(pocketDownloadMessage([&] { store.mimiEncoder(); }),
              "Model Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first. not found");
    EXPECT_FALSE(store.mimiEncoderIsPackLocal());
    EXPECT_FALSE(store.isMimiEncoderAvailable());
    EXPECT_FALSE(manager.isVoiceCloningAvailable());
    // A voice request before the store has loaded fails with the exact message, and without a load
    // no speaker projection is found.
    EXPECT_EQ(pocketDownloadMessage([&] { manager.modelStore()->voiceData("alba"); }), "Model PocketTTS repository not loaded not found");
    EXPECT_FALSE(manager.modelStore()->loadSpeakerProjection().has_value());
}

}  // namespace pockettts_download_tests
