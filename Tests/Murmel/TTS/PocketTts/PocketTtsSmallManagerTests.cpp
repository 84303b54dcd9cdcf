// The small family's downloader and manager over the tiny pack on the test hub: the skip rule, the
// required files, a cold and a warm cache, the repair of a download cut short, a cancellation, the
// manager before and after loading, voices, and what each synthesis operation returns or writes.
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/SentencePieceModels.hpp"
#include "Murmel/Shared/Download/RetryPolicy.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallDownloader.hpp"
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallManager.hpp"
#include "Murmel/TTS/PocketTts/TinyPocketTts.hpp"
#include "Murmel/TTS/PocketTts/TinyPocketTtsSmall.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/FileContents.hpp"
#include "Support/PredictionTap.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <thread>

namespace pockettts_small_manager_tests {

using namespace murmel;
using testsupport::TestHub;
namespace fs = std::filesystem;

// Waits until `condition` holds; the deadline only ends a test that would otherwise hang.
bool smallManagerEventually(const std::function<bool()>& condition) {
    // The condition is tested before the clock, so one that already holds returns true without
    // sleeping; otherwise it is polled every 5 ms, and false comes back only once 60 s have passed
    // with it still unmet.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The pack's folder inside the repository. The skip-rule cases, the staging tree and the expected
// log lines all build on it, and packDir below mirrors it under the cache's Models/pocket-tts
// folder.
const std::string smallSubdirectory = "v4/english_2m_2026-10";

// Each case pairs a repository path with whether the downloader leaves it out. The skipped paths
// are OS litter, samples, package sources, the flowlm_step graph, the constants folder and the
// manifest. Compiled graphs, constants_bin tables, voices and arch.json are kept. The last four
// cases show that the rule still applies with no folder in front or with doubled slashes, and that
// ".WAV" in capitals is not treated like ".wav".
TEST(PocketTtsSmallDownloaderRules, TheSkipRuleKeepsOnlyWhatPacksRead) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {smallSubdirectory + "/.DS_Store", true},
        {smallSubdirectory + "/samples/alba.wav", true},
        {smallSubdirectory + "/pocket_state.mlpackage/Data/weights.bin", true},
        {smallSubdirectory + "/flowlm_step.mlmodelc/coremldata.bin", true},
        {smallSubdirectory + "/constants/bos_emb.npy", true},
        {smallSubdirectory + "/manifest.json", true},
        {smallSubdirectory + "/pocket_state.mlmodelc/coremldata.bin", false},
        {smallSubdirectory + "/pocket_state.mlmodelc/weights/weight.bin", false},
        {smallSubdirectory + "/mimi_decoder.mlmodelc/model.mil", false},
        {smallSubdirectory + "/constants_bin/alba.safetensors", false},
        {smallSubdirectory + "/constants_bin/text_embed_table.bin", false},
        {smallSubdirectory + "/voices/cond.safetensors", false},
        {smallSubdirectory + "/arch.json", false},
        {"manifest.json", true},
        {"a.WAV", false},
        {".DS_Store", true},
        {"//x//.DS_Store", true},
    };
    // The path is streamed into the failure so a broken case names itself.
    for (const auto& [path, skipped] : cases) EXPECT_EQ(PocketTtsSmallDownloader::shouldSkipAsset(path), skipped) << path;

    // A named model's list holds nine entries, with the graphs' files first and the constants_bin
    // tables after them. The model's default voice file comes last, so english7m ends in alba and
    // ruradu31m in default. Called with no model, the list has eight entries.
    const auto files = PocketTtsSmallDownloader::requiredFiles(PocketTtsSmallModel::english7m);
    ASSERT_EQ(files.size(), 9u);
    EXPECT_EQ(files[0], "pocket_state.mlmodelc/coremldata.bin");
    EXPECT_EQ(files[3], "mimi_decoder.mlmodelc/model.mil");
    EXPECT_EQ(files[7], "constants_bin/text_embed_table.bin");
    EXPECT_EQ(files[8], "constants_bin/alba.safetensors");
    EXPECT_EQ(PocketTtsSmallDownloader::requiredFiles(PocketTtsSmallModel::ruradu31m).back(), "constants_bin/default.safetensors");
    EXPECT_EQ(PocketTtsSmallDownloader::requiredFiles().size(), 8u);
}

// Every test gets its own hub, an environment that points downloads at it, a fresh cache directory
// and a log capture. Nothing the hub has served or the cache holds carries over from one test to
// the next.
class PocketTtsSmallHub : public ::testing::Test {
protected:
    TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    testsupport::TemporaryDirectory directory;
    // Where english_2m's pack is expected to land after a download into `directory`, checked
    // against packDirectory() and used to damage files in place.
    fs::path packDir = directory / "Models" / "pocket-tts" / "v4" / "english_2m_2026-10";
    testsupport::ScopedLogCapture log;

    // The tiny pack at its repository place, next to files the skip rule leaves and another pack, after
    // `edit` changed the tree.
    bool publish(std::string& whyNot, const std::function<void(const fs::path&)>& edit = {}) {
        // Either generator can fail where its tools are missing. publish then returns false with
        // the reason in whyNot, and the macro below turns that into a skip rather than a failure.
        const auto graphs = tinysmall::generated(whyNot);
        if (!graphs) return false;
        const auto models = sptest::trainedModels(whyNot);
        if (!models) return false;
        testsupport::TemporaryDirectory staging;
        const fs::path pack = staging / smallSubdirectory;
        // The tiny graphs are written as a complete pack in staging, with the trained plain.model
        // as their tokenizer.
        tinysmall::writePack(*graphs, 64, pack, *models / "plain.model");
        // Each extra path is one the skip rule leaves out, so the download test can check that
        // none of them is ever requested.
        for (const char* extra : {".DS_Store", "samples/alba.wav", "pocket_state.mlpackage/Manifest.json", "flowlm_step.mlmodelc/coremldata.bin",
                                  "constants/bos_emb.npy", "manifest.json"}) {
            testsupport::writeFile(pack / extra, "unused");
        }
        // A sibling pack in the same repository. Because fetched() must never show english_7m, the
        // download is shown to stay inside its own subdirectory.
        testsupport::writeFile(staging / "v4" / "english_7m_2026-10" / "arch.json", "{}");
        // The edit runs after the extras and before publishing, so a test can take a required file
        // out of what the hub will serve.
        if (edit) edit(pack);
        tinypockettts::publish(hub, staging.path());
        return true;
    }

    // Only requests whose path has "/resolve/" are collected. The tests treat these as file
    // transfers and ignore every other request the hub logs.
    std::vector<std::string> fetched() const {
        std::vector<std::string> paths;
        for (const auto& request : hub.requests()) {
            if (request.path.find("/resolve/") != std::string::npos) paths.push_back(request.path);
        }
        return paths;
    }
    // True when any message captured under `category` contains `part` as a substring, so a log
    // line can be checked by its prefix, as with the load time.
    bool logged(const std::string& category, const std::string& part) const {
        const auto messages = log->messages(category);
        return std::any_of(messages.begin(), messages.end(), [&](const auto& m) { return m.find(part) != std::string::npos; });
    }
    // Each call builds a separate english_2m manager on CPU only, with no voice override (nullopt
    // keeps the model's default). Tests create several to show that state comes from the cache and
    // not from one object.
    std::unique_ptr<PocketTtsSmallManager> manager() const {
        return std::make_unique<PocketTtsSmallManager>(PocketTtsSmallModel::english2m, std::nullopt, platform::MLComputeUnits::cpuOnly);
    }
};

// Calls publish with the optional edit passed through, where __VA_OPT__ drops the comma when no
// edit is given. It skips the test when the tiny pack cannot be generated.
#define POCKETTTS_SMALL_HUB_OR_SKIP(...)                                                   \
    {                                                                                      \
        std::string smallWhyNot;                                                           \
        if (!publish(smallWhyNot __VA_OPT__(, ) __VA_ARGS__)) GTEST_SKIP() << smallWhyNot; \
    }

TEST_F(PocketTtsSmallHub, AnEmptyCacheDownloadsThePackAndAWarmOneNothing) {
    POCKETTTS_SMALL_HUB_OR_SKIP();
    // The tap is created before the first manager so that tap.loads() counts every model load in
    // this test.
    testsupport::PredictionTap tap;
    auto first = manager();
    first->initialize(directory.path());
    EXPECT_TRUE(first->isInitialized());
    EXPECT_EQ(first->packDirectory(), packDir);
    EXPECT_TRUE(logged("PocketTtsSmallDownloader", "Downloading PocketTTS english_2m_2026-10 pack (v4/english_2m_2026-10)..."));
    // "8-d, 2L" reflects the tiny pack's width and layer count, which the log line reports from
    // the loaded pack.
    EXPECT_TRUE(logged("PocketTtsSmallManager", "Loaded PocketTTS english_2m_2026-10 (8-d, 2L, mimi fp16-fused) in "));
    const auto paths = fetched();
    EXPECT_FALSE(paths.empty());
    for (const auto& path : paths) {
        // No transferred path may contain any part that the skip rule names, nor the sibling pack.
        for (const char* skipped : {".DS_Store", ".wav", ".mlpackage", "flowlm_step", "/constants/", "manifest.json", "english_7m"}) {
            EXPECT_EQ(path.find(skipped), std::string::npos) << path;
        }
    }
    // An empty list means every required file for english_2m is present and whole on disk after
    // the first download.
    EXPECT_TRUE(PocketTtsSmallDownloader::incompleteFiles(packDir, PocketTtsSmallModel::english2m).empty());
    // Both voices are listed in sorted order, one from constants_bin and one from the voices
    // folder.
    EXPECT_EQ(first->availableVoices(), (std::vector<std::string>{"alba", "cond"}));
    EXPECT_FALSE(first->synthesizeSamples("Good morning.", std::nullopt, std::nullopt, 3).empty());

    // A warm cache asks the hub nothing; a second initialisation of the loaded pack loads nothing.
    hub.clearRequests();
    // A new manager on the same directory must find the pack on disk, so the hub sees no request
    // at all.
    auto second = manager();
    second->initialize(directory.path());
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(logged("PocketTtsSmallDownloader", "PocketTTS english_2m_2026-10 pack found in cache"));
    // Loads are counted before and after a second initialize on the same manager, and the counts
    // must match, so an already loaded manager does not reload.
    const long loads = tap.loads();
    second->initialize(directory.path());
    EXPECT_EQ(tap.loads(), loads);
}

TEST_F(PocketTtsSmallHub, ADownloadCutShortIsRepairedByTheNextCall) {
    POCKETTTS_SMALL_HUB_OR_SKIP();
    // One complete download first. Each damage below is then applied to this pack, repaired and
    // synthesised before the next damage runs.
    manager()->initialize(directory.path());
    struct Damage {
        std::vector<std::string> incomplete;
        std::function<void()> apply;
        std::string refetched;
    };
    // Each entry gives the exact list incompleteFiles must report, the damage to apply, and a path
    // that must appear among the refetched transfers. Removing a file that a graph's descriptors
    // name is reported under those descriptors. An empty arch.json counts as incomplete, just like
    // a missing file.
    const std::vector<Damage> damages = {
        // The program of a compiled model, which its manifest names.
        {{"pocket_state.mlmodelc/model.mil"}, [&] { fs::remove(packDir / "pocket_state.mlmodelc" / "generate_decode.onnx"); },
         "pocket_state.mlmodelc/generate_decode.onnx"},
        // A transfer cut off halfway: the file missing, its unfinished part beside it.
        {{"mimi_decoder.mlmodelc/coremldata.bin", "mimi_decoder.mlmodelc/model.mil"},
         [&] {
             // The finished file is removed and a ".partial" file is left in its place. The repair
             // must still fetch the whole file rather than take the fragment as done.
             fs::remove(packDir / "mimi_decoder.mlmodelc" / "model.onnx");
             testsupport::writeFile(packDir / "mimi_decoder.mlmodelc" / "model.onnx.partial", "half");
         },
         "mimi_decoder.mlmodelc/model.onnx"},
        {{"pocket_state.mlmodelc/coremldata.bin", "pocket_state.mlmodelc/model.mil"},
         [&] { fs::remove(packDir / "pocket_state.mlmodelc" / "coremldata.bin"); }, "pocket_state.mlmodelc/coremldata.bin"},
        {{"arch.json"}, [&] { testsupport::writeFile(packDir / "arch.json", ""); }, "arch.json"},
        {{"constants_bin/alba.safetensors"}, [&] { fs::remove(packDir / "constants_bin" / "alba.safetensors"); },
         "constants_bin/alba.safetensors"},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.refetched);
        damage.apply();
        // The report is compared as an ordered list, so both which files are named and their order
        // are fixed.
        EXPECT_EQ(PocketTtsSmallDownloader::incompleteFiles(packDir, PocketTtsSmallModel::english2m), damage.incomplete);
        // Requests are cleared per damage so that fetched() shows only what this repair
        // transferred.
        hub.clearRequests();
        auto repaired = manager();
        repaired->initialize(directory.path());
        EXPECT_TRUE(PocketTtsSmallDownloader::incompleteFiles(packDir, PocketTtsSmallModel::english2m).empty());
        if (!damage.refetched.empty()) {
            const auto paths = fetched();
            // A match only needs to be part of a path, because fetched() holds full request paths
            // with repository and revision segments around the file's name.
            EXPECT_TRUE(std::any_of(paths.begin(), paths.end(), [&](const auto& p) { return p.find(damage.refetched) != std::string::npos; }));
        }
        // The repaired pack must also load and synthesise, not merely pass the completeness check.
        EXPECT_FALSE(repaired->synthesizeSamples("Good morning.", std::nullopt, std::nullopt, 5).empty());
    }
}

// The hub serves a pack without its text table, so the download finishes yet the check that
// follows it still finds a file missing. That is reported as downloadFailed, naming the file, and
// the manager stays uninitialised.
TEST_F(PocketTtsSmallHub, APackStillIncompleteAfterTheDownloadIsAnError) {
    POCKETTTS_SMALL_HUB_OR_SKIP([](const fs::path& pack) { fs::remove(pack / "constants_bin" / "text_embed_table.bin"); });
    auto made = manager();
    try {
        made->initialize(directory.path());
        ADD_FAILURE() << "an incomplete pack was loaded";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.code(), PocketTTSError::Code::downloadFailed);
        EXPECT_EQ(error.message(), "PocketTTS english_2m_2026-10 pack is incomplete after the download: constants_bin/text_embed_table.bin");
    }
    EXPECT_FALSE(made->isInitialized());
}

TEST_F(PocketTtsSmallHub, ACancellationDuringTheDownloadReachesTheCaller) {
    POCKETTTS_SMALL_HUB_OR_SKIP();
    // The fault stalls the text table's transfer (holdHead) without the hub ever finishing it on
    // its own, so the download is certain to be in flight when the cancel arrives.
    TestHub::FaultRule hold;
    hold.fault = TestHub::Fault::ignoreRange;
    hold.pathContains = "text_embed_table.bin";
    hold.holdHead = true;
    hub.addFault(hold);
    platform::CancellationToken cancellation;
    auto made = manager();
    // initialize runs on another thread so that this thread can watch the hub and cancel while the
    // download is blocked.
    auto running = std::async(std::launch::async, [&] { made->initialize(directory.path(), {}, cancellation); });
    // If the stalled request never shows up within the wait, the test stops here instead of
    // cancelling at an unknown point.
    ASSERT_TRUE(smallManagerEventually([&] { return hub.countRequests("text_embed_table.bin") > 0; }));
    cancellation.cancel();
    std::exception_ptr error;
    try {
        // get() rethrows whatever initialize threw. Stalls are released only after it returns, so
        // the cancellation itself must end the blocked transfer.
        running.get();
    } catch (...) {
        error = std::current_exception();
    }
    hub.releaseStalls();
    ASSERT_TRUE(error) << "the cancellation was swallowed";
    // The exception must be one that RetryPolicy treats as a cancellation, so it is not retried or
    // wrapped as a download failure.
    EXPECT_TRUE(RetryPolicy::isCancellation(error));
    EXPECT_FALSE(made->isInitialized());
}

TEST_F(PocketTtsSmallHub, TheManagerHoldsNothingUntilLoadedAndKeepsItsPackWhenALoadFails) {
    POCKETTTS_SMALL_HUB_OR_SKIP();
    auto made = manager();
    // english_2m defaults to alba and ruradu31m to default, while a voice given to the constructor
    // replaces the model's default.
    EXPECT_EQ(made->defaultVoice(), "alba");
    EXPECT_EQ(PocketTtsSmallManager(PocketTtsSmallModel::ruradu31m).defaultVoice(), "default");
    EXPECT_EQ(PocketTtsSmallManager(PocketTtsSmallModel::ruradu31m, "x").defaultVoice(), "x");
    EXPECT_FALSE(made->isInitialized());
    EXPECT_FALSE(made->constants());
    EXPECT_FALSE(made->models());
    EXPECT_FALSE(made->packDirectory());
    EXPECT_TRUE(made->voiceCache().empty());
    EXPECT_FALSE(made->arch());
    // Every operation must refuse before initialize with the same message and the modelNotFound
    // code.
    const std::vector<std::function<void()>> calls = {
        [&] { made->makeSession(); },
        [&] { made->availableVoices(); },
        [&] { made->synthesizeSamples("Hello."); },
        [&] { made->synthesize("Hello."); },
        [&] { made->synthesizeToFile("Hello.", directory / "out.wav"); },
        [&] { made->synthesizeStreaming("Hello."); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "worked before loading";
        } catch (const PocketTTSError& error) {
            // The not-initialised refusal in its own words, not as a model named "... not initialized".
            EXPECT_STREQ(error.what(), "PocketTTS small model not initialized");
            EXPECT_EQ(error.code(), PocketTTSError::Code::modelNotFound);
        }
    }
    // The refused file synthesis must not leave a file behind.
    EXPECT_FALSE(fs::exists(directory / "out.wav"));

    made->initialize(directory.path());
    // Opening a session for cond puts that voice into the cache. The session is cancelled at once
    // because only the cache matters here.
    made->makeSession("cond")->cancel();
    ASSERT_EQ(made->voiceCache().size(), 1u);
    const auto constants = made->constants();
    // A folder that fails to load stores nothing: the loaded pack and its voices stay.
    testsupport::TemporaryDirectory broken;
    // A copy of the good pack, so the damage to it cannot touch packDir.
    fs::copy(packDir, broken.path(), fs::copy_options::recursive);
    fs::remove(broken / "pocket_state.mlmodelc" / "coremldata.bin");
    // A failing load may surface as any exception type. With arch.json also removed, the failure
    // must be a PocketTTSError.
    EXPECT_THROW(made->load(broken.path()), std::exception);
    fs::remove(broken / "arch.json");
    EXPECT_THROW(made->load(broken.path()), PocketTTSError);
    // The constants are compared by identity: the failed loads replaced neither them, the pack
    // directory nor the cached voice.
    EXPECT_EQ(made->constants(), constants);
    EXPECT_EQ(made->packDirectory(), packDir);
    EXPECT_EQ(made->voiceCache().size(), 1u);
    // A voice that cannot be read caches nothing.
    EXPECT_THROW(made->makeSession("nobody"), std::exception);
    EXPECT_EQ(made->voiceCache().count("nobody"), 0u);
    made->setDefaultVoice("cond");
    EXPECT_EQ(made->defaultVoice(), "cond");
    // arch() now holds the tiny pack's descriptor with its two layers.
    EXPECT_EQ(made->arch()->numLayers, 2);
}

TEST_F(PocketTtsSmallHub, ADamagedTableThatCannotBeMendedNamesItsFileAndWhatFetchesItAgain) {
    POCKETTTS_SMALL_HUB_OR_SKIP();
    manager()->initialize(directory.path());
    const fs::path table = packDir / "constants_bin" / "text_embed_table.bin";
    // The intact bytes, read after a full download. They give the float count for the expected
    // message.
    const std::string good = testsupport::readFile(table);
    std::string damaged = good;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A quiet NaN overwrites the first float, so the table's check fails at index 0.
    std::memcpy(damaged.data(), &nan, sizeof nan);
    // The loader's own failure text. It is four bytes per float, so the count is the file's size
    // over four, and the note each step appends follows it.
    const std::string own = "malformed(text_embed_table.bin holds nan at 0 of " + std::to_string(good.size() / 4) + " values); ";
    // What the hub served before counts for a later process no more.
    TtsCachedModelLoader::forgetFetches(directory.path());
    // The manager has no cleanup(): only a new process fetches again what the hub served.
    struct Step {
        const char* label;
        std::function<void()> arrange;
        std::string message;
    };
    // The steps run in order and share state. Offline, the damage can only be reported with the
    // offline note. Online, with the hub serving the same bytes, the fresh copy fails too. On the
    // next call the file already counts as fetched, so no new download is tried.
    const std::vector<Step> steps{
        {"offline", [] { HFClient::setOfflineMode(true); }, own + TtsCachedModelLoader::offlineNote},
        {"the hub serves the same damage",
         [&] {
             // The hub's copy is replaced with the damaged bytes, so a fresh download reproduces
             // the fault instead of mending it.
             HFClient::setOfflineMode(false);
             hub.addFile(tinypockettts::remoteRepo, smallSubdirectory + "/constants_bin/text_embed_table.bin", damaged);
         },
         own + TtsCachedModelLoader::freshCopyFailedNoteWithoutCleanup},
        {"the next request", [] {}, own + TtsCachedModelLoader::fetchedBeforeNoteWithoutCleanup},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        step.arrange();
        // Written again before each step, because a step that fetched may have replaced the local
        // file.
        testsupport::writeFile(table, damaged);
        // A placeholder that shows in the comparison if initialize succeeds when it should have
        // failed.
        std::string message = "(no error)";
        try {
            manager()->initialize(directory.path());
        } catch (const std::exception& error) {
            message = error.what();
        }
        EXPECT_EQ(message, step.message);
    }
    // Offline mode is a global setting, so it is switched off here whatever the steps left behind.
    HFClient::setOfflineMode(false);
}

TEST_F(PocketTtsSmallHub, AVoiceNameWithSlashesFindsItsFileAndIsCachedAsGiven) {
    POCKETTTS_SMALL_HUB_OR_SKIP();
    auto made = manager();
    made->initialize(directory.path());
    testsupport::PredictionTap tap;
    // The cache key is the name as given, while the file lookup finds alba's snapshot despite the
    // slash.
    made->makeSession("al/ba", std::nullopt, 1)->cancel();
    // A KV-cache voice needs no model call to become a snapshot.
    EXPECT_EQ(tap.predictions(), 0);
    EXPECT_EQ(made->voiceCache().count("al/ba"), 1u);
    EXPECT_EQ(made->voiceCache().count("alba"), 0u);
    // The snapshot's position comes from the alba file in the tiny pack, and it is stored under
    // the given name "al/ba".
    EXPECT_EQ(made->voiceCache().at("al/ba").position, 3.0f);
}

TEST_F(PocketTtsSmallHub, OnlyTheFileIsDeEssedAndEveryFormGivesTheSameFrames) {
    POCKETTTS_SMALL_HUB_OR_SKIP();
    auto made = manager();
    made->initialize(directory.path());
    const std::string text = "Good morning, friend.";
    // The streamed frames are concatenated in order and compared with the one-shot samples for the
    // same arguments, so both paths must produce identical audio.
    auto stream = made->synthesizeStreaming(text, std::nullopt, std::nullopt, 17);
    std::vector<float> streamed;
    for (const auto& frame : stream.collect()) streamed.insert(streamed.end(), frame.samples.begin(), frame.samples.end());
    const auto samples = made->synthesizeSamples(text, std::nullopt, std::nullopt, 17);
    EXPECT_EQ(samples, streamed);
    // The last argument selects de-essing. The two outputs must differ, which shows the filter
    // changes the bytes.
    const auto plain = made->synthesize(text, std::nullopt, std::nullopt, 17, false);
    const auto deEssed = made->synthesize(text, std::nullopt, std::nullopt, 17, true);
    EXPECT_NE(plain, deEssed);
    made->synthesizeToFile(text, directory / "out.wav", std::nullopt, std::nullopt, 17);
    const auto file = testsupport::readFile(directory / "out.wav");
    // The file written to disk must equal the de-essed bytes from synthesize, so file output
    // always de-esses while synthesizeSamples and streaming do not.
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.end()), deEssed);
    // 16-bit mono at 24000 Hz, every frame's samples.
    ASSERT_GE(file.size(), 44u);
    std::uint32_t rate = 0;
    // Offset 24 of the 44-byte WAV header holds the sample rate. The memcpy reads it in host byte
    // order.
    std::memcpy(&rate, file.data() + 24, 4);
    EXPECT_EQ(rate, 24000u);
    // The data after the header is two bytes per sample, meaning 16-bit mono, with exactly one
    // sample for each one synthesizeSamples gave.
    EXPECT_EQ(file.size() - 44, samples.size() * 2);
    // The synthesis log line starts with the pack's raw name followed by a colon.
    EXPECT_TRUE(logged("PocketTtsSmallManager", "english_2m_2026-10: "));
}

}  // namespace pockettts_small_manager_tests
