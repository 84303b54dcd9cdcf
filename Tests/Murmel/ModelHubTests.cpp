/*
 * Runs the model download and load layer end to end against an in-process test hub. Each test
 * publishes files on `hub` and calls one of ModelHub's download, load, recovery or clearing entry
 * points. It then checks the files left on disk, the requests the hub recorded, the progress
 * reports collected by `handler` and the lines logged under "DownloadUtils". The fixture installs
 * a manual clock, so retry back-off and stall timers move only when a test advances them, and a
 * scripted identity model whose manifest is published as each bundle's coremldata.bin.
 * Cross-process tests start a second download through ChildDownload, and a pthread_create
 * interposer lets one test refuse thread starts on its own thread.
 */
#include "HubTestEnvironment.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/ModelCache.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/ModelNames.hpp"
#include "Platform/Crypto/Digest.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ManualClock.hpp"
#include "Support/OddFiles.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/FileContents.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn takes an explicit environment; the children started here are given this process's
// own, so they see the same variables the test run set.
extern char** environ;

using murmel::DownloadConfig;
using murmel::DownloadError;
using murmel::DownloadPhase;
using murmel::DownloadProgress;
using murmel::ModelCache;
using murmel::ModelHub;
using murmel::Repo;
using testsupport::TestHub;
namespace fs = std::filesystem;

using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Repository path on the hub that Repo::parakeetV2 is expected to resolve to; publishV2 publishes
// under it and AListingServerErrorIsNotAMissingModel overrides its listing URL.
constexpr const char* v2Remote = "Tidewell/parakeet-tdt-0.6b-v2-coreml";
// The four bundles loadV2 requests, in the order the compiling progress reports are expected to
// name them.
const std::vector<std::string> v2Models = {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                                           "JointDecision.mlmodelc"};

// Exact, whole-line match against captured log lines; a line that merely contains `line` does not
// count.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Waits (briefly, in real time) until `condition` holds; a transfer on another thread is involved.
template <typename Condition>
bool eventually(Condition condition) {
    // 1000 rounds of 5 ms give the other thread roughly five seconds of wall time; the fixture's
    // manual clock does not govern this wait.
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check after the final sleep, so a condition that became true during that sleep
    // still counts.
    return condition();
}

// A model taking a float32 multi-array "x" of shape 1×4 and answering it unchanged as "y"; its
// manifest is what publishBundle publishes by default, so every bundle published that way loads as
// this model's kind.
testsupport::ScriptedModel identityModel() {
    return testsupport::ScriptedModel(
        platform::MLModelDescription{}
            .addInput(platform::MLFeatureDescription::multiArray("x", {1, 4}, platform::MLMultiArrayDataType::float32))
            .addOutput(platform::MLFeatureDescription::multiArray("y", {1, 4}, platform::MLMultiArrayDataType::float32)),
        [](const platform::MLFeatureProvider& in, platform::MLState*) {
            // Passes the input array straight through, so no computation can make a load or
            // prediction fail.
            return platform::MLFeatureDictionary{{"y", in.featureValue("x")->multiArrayValue()}};
        });
}

// Shared fixture: members are built in declaration order, and several of them rely on an earlier
// one already existing.
class ModelHubTest : public ::testing::Test {
protected:
    // In-process hub holding published files, injected faults and canned answers; it records each
    // request for the count checks.
    TestHub hub;
    // Declared after `hub` because it is given the hub's address and must be built once the hub
    // exists.
    testsupport::HubTestEnvironment environment{&hub};
    testsupport::TemporaryDirectory directory;
    // Shared with scopedClock and driven by tests through pendingTimers, advance and sleeps;
    // timers and back-off pass only when a test advances it.
    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    // Installs `clock` as the platform clock for the fixture's lifetime, which is why it follows
    // `clock`.
    platform::Clock::Scoped scopedClock{clock};
    testsupport::ScriptedModel model = identityModel();
    // Root folder handed to ModelHub; each repository gets its own sub-folder beneath it.
    fs::path models = directory / "Models";
    // Where the v2 repository is expected to land: models/parakeet-tdt-0.6b-v2.
    fs::path v2Folder = models / "parakeet-tdt-0.6b-v2";
    // Timeout of 30 with minStallBytes and stallWindow at zero;
    // TheListingHonoursTheCallersStallWindow raises the last two to exercise the stall watchdog.
    DownloadConfig config{.timeout = 30, .minStallBytes = 0, .stallWindow = 0};

    // Guards `progress`: downloads in these tests run on std::async threads with several transfers
    // at once, so reports can arrive from more than one thread.
    std::mutex progressMutex;
    std::vector<DownloadProgress> progress;
    // Records every report in arrival order; tests read `progress` only after the call returns or
    // its future is joined.
    murmel::ProgressHandler handler = [this](const DownloadProgress& p) {
        std::lock_guard lock(progressMutex);
        progress.push_back(p);
    };

    // A compiled bundle on the hub: its manifest and a nested weights file.
    void publishBundle(const std::string& repo, const std::string& path, const std::string& revision = "main",
                       std::optional<std::string> manifest = std::nullopt) {
        // The manifest defaults to the identity model's JSON; a caller passes other text to make
        // just this bundle fail to load.
        hub.addFile(repo, path + "/coremldata.bin", manifest.value_or(model.manifest().toJSON()), true, revision);
        // 5000 generated bytes: the published size quoted by the truncation diagnosis in
        // LoadingACallersStepRecoversByRefetchingTheWholeFolder.
        hub.addFile(repo, path + "/weights/extra.bin", TestHub::generatedContent(0, 5000), false, revision);
    }

    void publishV2(std::optional<std::string> encoderManifest = std::nullopt) {
        // Only Encoder.mlmodelc receives the caller's manifest, so a broken one fails exactly one
        // of the four bundles.
        for (const auto& name : v2Models) publishBundle(v2Remote, name, "main", name == "Encoder.mlmodelc" ? encoderManifest : std::nullopt);
        // Root metadata that a full-repository download is expected to sweep into the folder
        // beside the bundles.
        hub.addFile(v2Remote, "config.json", "{\"sampleRate\": 16000}");
        // A root file the download is expected to leave behind.
        hub.addFile(v2Remote, "README.md", "not a model file");
        // A bundle nobody requests: the listing is expected to prune it without ever listing its
        // contents.
        publishBundle(v2Remote, "Unrelated.mlmodelc");
    }

    // Loads the four v2 bundles on CPU only, with no variant and with the fixture's config and
    // handler.
    ModelHub::LoadedModels loadV2() {
        return ModelHub::loadModels(Repo::parakeetV2, v2Models, models, platform::MLComputeUnits::cpuOnly, std::nullopt,
                                    config, handler);
    }

    // Repository paths fetched from the main revision, sorted so that lists compare regardless of
    // order and duplicate fetches sit side by side.
    std::vector<std::string> resolvedPaths() const {
        std::vector<std::string> paths;
        for (const auto& r : hub.requests()) {
            // Listing and other requests lack this segment and are dropped.
            const auto at = r.path.find("/resolve/main/");
            // "/resolve/main/" is 14 characters, so a request for ".../resolve/main/config.json"
            // yields "config.json".
            if (at != std::string::npos) paths.push_back(r.path.substr(at + 14));
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }
};

// A first load downloads and compiles everything, and a second load of the complete folder sends
// no request at all.
TEST_F(ModelHubTest, ARepositoryWithNestedFoldersAndBundlesDownloadsCompletelyAndLoads) {
    publishV2();
    testsupport::ScopedLogCapture capture;
    const auto loaded = loadV2();
    // Exactly the four requested bundles come back, each loaded with the compute units asked for.
    ASSERT_EQ(loaded.size(), 4u);
    for (const auto& name : v2Models) {
        ASSERT_TRUE(loaded.at(name));
        EXPECT_EQ(loaded.at(name)->kind(), model.kind());
        EXPECT_EQ(loaded.at(name)->configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
        EXPECT_TRUE(loaded.at(name)->configuration().allowLowPrecisionAccumulationOnGPU);
        EXPECT_EQ(readFile(v2Folder / name / "weights/extra.bin"), TestHub::generatedContent(0, 5000));
    }
    EXPECT_EQ(readFile(v2Folder / "config.json"), "{\"sampleRate\": 16000}");  // root metadata is swept in
    EXPECT_FALSE(fs::exists(v2Folder / "README.md"));
    EXPECT_FALSE(fs::exists(v2Folder / "Unrelated.mlmodelc"));
    EXPECT_FALSE(fs::exists(v2Folder / ModelCache::revisionMarkerName));  // "main" folders are not marked
    EXPECT_EQ(hub.countRequests("tree/main/Unrelated.mlmodelc"), 0u);     // pruned, never listed

    // listing, downloading c of t (never backwards, the first half), compiling each model, done.
    ASSERT_GE(progress.size(), 12u);
    // Listing always comes first, at zero.
    EXPECT_EQ(progress.front(), (DownloadProgress{0.0, DownloadPhase::listing()}));
    std::size_t i = 1;
    double last = 0;
    // Walks the downloading reports: the fraction never falls and stays within the first half, and
    // the total is 9, four bundles of two files each plus config.json.
    for (; i < progress.size() && progress[i].phase.kind == DownloadPhase::Kind::downloading; ++i) {
        EXPECT_GE(progress[i].fractionCompleted, last);
        EXPECT_LE(progress[i].fractionCompleted, 0.5);
        EXPECT_EQ(progress[i].phase.totalFiles, 9);
        last = progress[i].fractionCompleted;
    }
    // The last downloading report closes the first half exactly, at 9 of 9.
    EXPECT_EQ(progress[i - 1], (DownloadProgress{0.5, DownloadPhase::downloading(9, 9)}));
    const std::vector<DownloadProgress> loading(progress.begin() + static_cast<std::ptrdiff_t>(i), progress.end());
    // Compiling fills the second half in steps of 0.5 / 4 = 0.125, one per model. The Encoder is
    // second, so it is reported at 0.5 + 0.125 = 0.625, and compiling("") at 1.0 marks the end.
    EXPECT_EQ(loading, (std::vector<DownloadProgress>{{0.5, DownloadPhase::compiling("Preprocessor.mlmodelc")},
                                                      {0.625, DownloadPhase::compiling("Encoder.mlmodelc")},
                                                      {0.75, DownloadPhase::compiling("Decoder.mlmodelc")},
                                                      {0.875, DownloadPhase::compiling("JointDecision.mlmodelc")},
                                                      {1.0, DownloadPhase::compiling("")}}));
    const auto lines = capture->messages("DownloadUtils");
    // Each of these lines must appear somewhere among the captured lines; their order is not
    // checked.
    for (const char* line : {"Downloading parakeet-tdt-0.6b-v2 from HuggingFace...", "Found 9 files to download",
                             "Downloaded 9/9 files", "Downloaded all required models for parakeet-tdt-0.6b-v2"}) {
        EXPECT_TRUE(contains(lines, line)) << line;
    }

    // A complete folder loads without any request.
    hub.clearRequests();
    // Clear the earlier reports and log lines, so the checks below see only the second load.
    progress.clear();
    capture->clear();
    // The folder is complete now, so the load must not touch the hub.
    EXPECT_EQ(loadV2().size(), 4u);
    EXPECT_TRUE(hub.requests().empty());
    // With nothing to fetch, reporting starts at the halfway point with zero of zero files and no
    // listing phase.
    EXPECT_EQ(progress.front(), (DownloadProgress{0.5, DownloadPhase::downloading(0, 0)}));
    EXPECT_TRUE(contains(capture->messages("DownloadUtils"), "Found parakeet-tdt-0.6b-v2 locally, no download needed"));
}

TEST_F(ModelHubTest, OfflineModeUsesWhatIsCachedAndNamesWhatIsMissing) {
    publishV2();
    loadV2();
    hub.clearRequests();
    // From here on every network operation is expected to be refused before any request is made.
    ModelHub::setOfflineMode(true);
    // A complete cache still loads in offline mode.
    EXPECT_EQ(loadV2().size(), 4u);

    // Two kinds of incomplete bundle: one removed outright and one with a leftover .partial file
    // beside its weights.
    fs::remove_all(v2Folder / "Encoder.mlmodelc");
    writeFile(v2Folder / "Decoder.mlmodelc/weights/extra.bin.partial", "half");
    testsupport::ScopedLogCapture capture;
    try {
        loadV2();
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.code(), DownloadError::Code::modelMissing);
        // The missing names are expected in sorted order, Decoder before Encoder, whatever order
        // loadV2 asked for them in.
        EXPECT_STREQ(e.what(), "Murmel offline mode: required models missing for parakeet-tdt-0.6b-v2: "
                               "Decoder.mlmodelc, Encoder.mlmodelc");
    }
    EXPECT_TRUE(contains(capture->messages("DownloadUtils"),
                         "Offline mode: required models missing or incomplete at " + v2Folder.string() +
                             ": [\"Decoder.mlmodelc\", \"Encoder.mlmodelc\"]"));
    // Offline mode only reports; the incomplete Decoder bundle keeps its files.
    EXPECT_TRUE(fs::exists(v2Folder / "Decoder.mlmodelc/coremldata.bin"));  // nothing is deleted
    EXPECT_TRUE(hub.requests().empty());

    // Every network operation names itself.
    const auto url = *platform::URL::parse(hub.baseURL() + "/x.json");
    // Each entry point paired with the name its refusal must carry; fetchWithAuth is expected to
    // be named by the full URL.
    const std::vector<std::pair<std::function<void()>, std::string>> operations = {
        {[&] { ModelHub::download(Repo::parakeetV2, models, std::nullopt); }, "download(parakeet-tdt-0.6b-v2)"},
        {[&] { ModelHub::downloadSubdirectory(Repo::kokoro, "voices", directory.path()); }, "download(kokoro/voices)"},
        {[&] { ModelHub::fetchFile(url, "x.json", 4, 1); }, "fetchFile(x.json)"},
        {[&] { ModelHub::fetchWithAuth(url); }, "fetchWithAuth(" + url.absoluteString() + ")"},
    };
    for (const auto& [operation, name] : operations) {
        try {
            operation();
            // Reaching this line means the operation ran while offline.
            ADD_FAILURE() << name;
        } catch (const DownloadError& e) {
            // Offline refusals come as DownloadError with a fixed wording.
            EXPECT_EQ(e.what(), "Murmel offline mode: " + name + " blocked");
        }
    }
    // None of the four operations reached the hub.
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ModelHubTest, ACorruptedCachedBundleIsPurgedFetchedAgainAndLoaded) {
    publishV2();
    loadV2();
    const std::string manifest = readFile(v2Folder / "Encoder.mlmodelc/coremldata.bin");
    // Corrupt one bundle's manifest so that the first load from the cache throws.
    writeFile(v2Folder / "Encoder.mlmodelc/coremldata.bin", "{ not a manifest");
    // A file the load never asked for: purging must spare it.
    writeFile(v2Folder / "user-notes.txt", "kept: only the requested entries are purged");
    hub.clearRequests();
    progress.clear();
    testsupport::ScopedLogCapture capture;

    // The load is expected to recover by deleting the requested bundles, fetching them again and
    // loading them a second time.
    EXPECT_EQ(loadV2().size(), 4u);
    EXPECT_EQ(readFile(v2Folder / "Encoder.mlmodelc/coremldata.bin"), manifest);
    EXPECT_TRUE(fs::exists(v2Folder / "user-notes.txt"));
    const auto lines = capture->messages("DownloadUtils");
    // rfind(prefix, 0) == 0 tests for the prefix only; the text after it is the load error's own
    // message.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("First load failed: ", 0) == 0; }));
    EXPECT_TRUE(contains(lines, "Deleting Preprocessor.mlmodelc, Encoder.mlmodelc, Decoder.mlmodelc, "
                                "JointDecision.mlmodelc and re-downloading…"));
    // 8 fetches: the four purged bundles of two files each; config.json was not purged, so it is
    // not fetched again.
    EXPECT_EQ(resolvedPaths().size(), 8u);  // the four bundles again; config.json stayed
    // The second pass reports from the start again.
    EXPECT_EQ(std::count(progress.begin(), progress.end(), DownloadProgress{0.0, DownloadPhase::listing()}), 1);
    // The recovered load still ends with the final compiling report.
    EXPECT_EQ(progress.back(), (DownloadProgress{1.0, DownloadPhase::compiling("")}));
}

TEST_F(ModelHubTest, ASecondFailureLogsTheSizeDiagnosisOnce) {
    // The hub itself serves a broken Encoder manifest, so a fresh download cannot help.
    publishV2(std::string("{ broken on the hub too"));
    testsupport::ScopedLogCapture capture;
    // The second load failure comes through as the model error itself, not as a download error.
    EXPECT_THROW(loadV2(), platform::MLModelError);
    const auto lines = capture->messages("DownloadUtils");
    // Downloading starts twice, once at first and once after the purge, and no third time.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("Downloading parakeet-tdt-0.6b-v2 from", 0) == 0; }),
              2);
    // All 8 bundle files match their listed sizes, so the diagnosis blames the hardware or variant
    // rather than the cache.
    EXPECT_TRUE(contains(lines, "Load still failing but all 8 required parakeet-tdt-0.6b-v2 files match their "
                                "published HuggingFace sizes — the download is intact and re-downloading cannot fix "
                                "this. The model likely cannot run on this hardware/OS; try a different precision or "
                                "variant."));
}

TEST_F(ModelHubTest, LoadingACallersStepRecoversByRefetchingTheWholeFolder) {
    publishV2();
    testsupport::ScopedLogCapture capture;
    int calls = 0;
    // The caller's step needs the Encoder bundle and config.json; only these count as required for
    // the download and the diagnosis.
    const std::set<std::string> required = {"Encoder.mlmodelc", "config.json"};
    // Each run truncates a weights file and fails: the folder is fetched again once, then the diagnosis
    // finds the truncated file.
    const auto failing = [&]() -> int {
        // Counts attempts: the first run plus one retry after the folder is fetched again.
        ++calls;
        // Cuts the weights to 3 of the published 5000 bytes, which the size diagnosis then reports
        // as "3/5000 bytes".
        std::filesystem::resize_file(v2Folder / "Encoder.mlmodelc/weights/extra.bin", 3);
        throw std::runtime_error("weights do not fit");
    };
    // loadWithRecovery rethrows the step's own exception after the second failure.
    EXPECT_THROW(ModelHub::loadWithRecovery(Repo::parakeetV2, models, required, std::nullopt, config, handler, failing),
                 std::runtime_error);
    EXPECT_EQ(calls, 2);
    const auto lines = capture->messages("DownloadUtils");
    EXPECT_TRUE(contains(lines, "First load failed: weights do not fit"));
    EXPECT_TRUE(contains(lines, "Deleting cache and re-downloading…"));
    EXPECT_TRUE(contains(lines, "Successfully deleted corrupted cache at " + v2Folder.string()));
    // The diagnosis names each file smaller than its published size, with its size on disk and its
    // listed size.
    EXPECT_TRUE(contains(lines, "Load still failing and 1 parakeet-tdt-0.6b-v2 file(s) are smaller than their published "
                                "HuggingFace size — the cache is truncated; clear it (ModelHub.clearCache) and "
                                "re-download: Encoder.mlmodelc/weights/extra.bin (3/5000 bytes)"));

    // A result comes back as it is; failures the cache cannot explain keep it.
    EXPECT_EQ(ModelHub::loadWithRecovery(Repo::parakeetV2, models, required, std::nullopt, config, handler, [] { return 7; }), 7);
    // An error declaring through ModelCachePreservingError that the cache is not at fault: the
    // cache must be kept and nothing fetched.
    struct OutsideTheCache : std::runtime_error, murmel::ModelCachePreservingError {
        OutsideTheCache() : std::runtime_error("unsupported on this machine") {}
        bool preservesModelCache() const override { return true; }
    };
    hub.clearRequests();
    capture->clear();
    // Not retried and not purged: the step's own exception comes straight out.
    EXPECT_THROW(ModelHub::loadWithRecovery(Repo::parakeetV2, models, required, std::nullopt, config, handler,
                                            []() -> int { throw OutsideTheCache(); }),
                 OutsideTheCache);
    // Cancellation is likewise passed through without touching the cache.
    EXPECT_THROW(ModelHub::loadWithRecovery(Repo::parakeetV2, models, required, std::nullopt, config, handler,
                                            [] { throw platform::CancellationError(); }),
                 platform::CancellationError);
    // Neither preserving failure triggered a download.
    EXPECT_TRUE(hub.requests().empty());
    // The folder from the first part of the test is still on disk.
    EXPECT_TRUE(fs::exists(v2Folder / "Encoder.mlmodelc/coremldata.bin"));
    EXPECT_TRUE(contains(capture->messages("DownloadUtils"),
                         "Load failed for a reason outside the model cache; preserving it. unsupported on this machine"));
    EXPECT_TRUE(contains(capture->messages("DownloadUtils"),
                         "Load cancelled; preserving model cache. The operation was cancelled."));
}

TEST_F(ModelHubTest, ALegacyFolderWithoutTheRevisionMarkerIsAdoptedByHash) {
    // This repository is pinned to a revision other than main, so its folder is expected to get a
    // revision marker.
    const std::string revision = Repo(Repo::diarizer).revision();
    const std::string remote = "Tidewell/speaker-diarization-coreml";
    const std::string weights = TestHub::generatedContent(0, 4000);
    for (const char* bundle : {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}) {
        hub.addFile(remote, std::string(bundle) + "/coremldata.bin", model.manifest().toJSON(), false, revision);
        hub.addFile(remote, std::string(bundle) + "/weights.bin", weights, true, revision);
    }
    hub.addFile(remote, "config.json", "{}", false, revision);
    const fs::path folder = models / "speaker-diarization";
    // A folder from before revision markers existed: wespeaker's files match what is published.
    writeFile(folder / "wespeaker_v2.mlmodelc/coremldata.bin", model.manifest().toJSON());
    writeFile(folder / "wespeaker_v2.mlmodelc/weights.bin", weights);
    writeFile(folder / "pyannote_segmentation.mlmodelc/coremldata.bin", model.manifest().toJSON());
    // pyannote's weights are generated from another seed, so their content differs from the
    // published file of the same size.
    writeFile(folder / "pyannote_segmentation.mlmodelc/weights.bin", TestHub::generatedContent(1, 4000));
    // A file the hub does not list, from an older layout.
    writeFile(folder / "stale.bin", "from an older release");

    // Adopting the folder writes the marker, removes files the hub does not list and fetches only
    // what differs.
    ModelHub::download(Repo::diarizer, models, std::nullopt, {}, config);
    // The marker holds the revision followed by a newline.
    EXPECT_EQ(readFile(folder / ModelCache::revisionMarkerName), revision + "\n");
    EXPECT_FALSE(fs::exists(folder / "stale.bin"));
    EXPECT_EQ(readFile(folder / "pyannote_segmentation.mlmodelc/weights.bin"), weights);
    std::vector<std::string> fetched;
    for (const auto& r : hub.requests()) {
        // "/resolve/" plus the revision plus "/" is 9 + revision.size() + 1 characters, which the
        // substr below skips to keep the path.
        const auto at = r.path.find("/resolve/" + revision + "/");
        if (at != std::string::npos) fetched.push_back(r.path.substr(at + 10 + revision.size()));
    }
    std::sort(fetched.begin(), fetched.end());
    // Only the differing bundle, both of its files, and config.json, which the folder lacked, are
    // fetched; wespeaker is taken over as it stands.
    EXPECT_EQ(fetched, (std::vector<std::string>{"config.json", "pyannote_segmentation.mlmodelc/coremldata.bin",
                                                 "pyannote_segmentation.mlmodelc/weights.bin"}));

    // Once marked, a load needs nothing more.
    hub.clearRequests();
    // With the marker in place, loading one bundle sends no request.
    EXPECT_EQ(ModelHub::loadModels(Repo::diarizer, {"wespeaker_v2.mlmodelc"}, models, platform::MLComputeUnits::all,
                                   std::nullopt, config)
                  .size(),
              1u);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ModelHubTest, AVariantFolderTakesSharedFilesFromTheRepositoryRoot) {
    const std::string remote = "Tidewell/parakeet-realtime-eou-120m-coreml";
    for (const char* name : {"160ms/streaming_encoder.mlmodelc", "160ms/decoder.mlmodelc", "160ms/joint_decision.mlmodelc",
                             "320ms/decoder.mlmodelc"}) {
        publishBundle(remote, name);
    }
    // Shared root files: vocab.json is expected in the variant folder, unrelated.json is not.
    hub.addFile(remote, "vocab.json", "{\"0\": \"a\"}");
    hub.addFile(remote, "unrelated.json", "{}");
    // Only the 160ms variant is requested; the 320ms one is published as a decoy.
    ModelHub::download(Repo::parakeetEou160, models, std::nullopt, {}, config);
    // The variant lands in a sub-folder of the repository's folder, named after the variant.
    const fs::path folder = models / "parakeet-eou-streaming/160ms";
    EXPECT_EQ(readFile(folder / "vocab.json"), "{\"0\": \"a\"}");
    EXPECT_TRUE(fs::exists(folder / "decoder.mlmodelc/weights/extra.bin"));
    EXPECT_FALSE(fs::exists(folder / "unrelated.json"));
    // Nothing of the other variant is created or fetched.
    EXPECT_FALSE(fs::exists(models / "parakeet-eou-streaming/320ms"));
    EXPECT_EQ(hub.countRequests("/resolve/main/320ms/"), 0u);
}

TEST_F(ModelHubTest, SubfolderDownloadsRunFourFilesAtOnce) {
    const std::string remote = "Tidewell/kokoro-82m-coreml";
    // Eight files of 20000 bytes, each generated from its own letter as seed.
    for (char c = 'a'; c <= 'h'; ++c) hub.addFile(remote, std::string("voices/") + c + ".bin", TestHub::generatedContent(c, 20000));
    // Excluded below by the caller's skip predicate.
    hub.addFile(remote, "voices/skip-me.bin", "not wanted");
    // The first four transfers stall after 100 bytes, so they stay in flight until releaseStalls.
    hub.addFault({.fault = TestHub::Fault::stallAfterHeaders, .pathContains = "/resolve/main/voices/", .times = 4, .afterBytes = 100});
    testsupport::ScopedLogCapture capture;
    const fs::path to = directory / "kokoro";
    // Runs on another thread, because this thread must watch the hub while transfers are stalled.
    auto running = std::async(std::launch::async, [&] {
        ModelHub::downloadSubdirectory(Repo::kokoro, "voices", to, config, handler,
                                       [](const std::string& path) { return path == "voices/skip-me.bin"; });
    });
    // Wait until four transfers have been started.
    ASSERT_TRUE(eventually([&] { return hub.countRequests("/resolve/") >= 4; }));
    // Gives a fifth transfer time to start if the limit were above four.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(hub.countRequests("/resolve/"), 4u) << "no fifth transfer while four are in flight";
    // Lets the stalled transfers finish; the remaining four then run unhindered.
    hub.releaseStalls();
    running.get();

    for (char c = 'a'; c <= 'h'; ++c) {
        EXPECT_TRUE(readFile(to / "voices" / (std::string(1, c) + ".bin")) == TestHub::generatedContent(c, 20000));
    }
    EXPECT_FALSE(fs::exists(to / "voices/skip-me.bin"));
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress[0], (DownloadProgress{0.0, DownloadPhase::listing()}));
    // After listing, downloading starts at 0 of 8: skip-me.bin is not counted.
    EXPECT_EQ(progress[1], (DownloadProgress{0.0, DownloadPhase::downloading(0, 8)}));
    // The fraction never falls while transfers finish in any order.
    for (std::size_t i = 2; i < progress.size(); ++i) EXPECT_GE(progress[i].fractionCompleted, progress[i - 1].fractionCompleted);
    EXPECT_EQ(progress.back(), (DownloadProgress{1.0, DownloadPhase::downloading(8, 8)}));
    const auto lines = capture->messages("DownloadUtils");
    // "5/8" is expected among the count lines, so counts are logged as files finish, not only at
    // the end.
    for (const char* line : {"Found 8 files in voices", "Downloaded 5/8 voices files", "Downloaded 8/8 voices files",
                             "Downloaded voices from kokoro"}) {
        EXPECT_TRUE(contains(lines, line)) << line;
    }
}

// Thread starts of this test binary pass through here: a test arms its own thread to let a number of
// starts through and refuse the next, as a process out of threads would (other threads are untouched).
namespace {
// Per thread, so arming it in one test leaves the hub's and harness's threads alone; -1 lets every
// start through, 0 refuses, and a positive value counts down.
thread_local int modelHubThreadStartsLeft = -1;  // -1: not armed
}  // namespace

// Defined in the test binary, so it takes the place of the library's pthread_create for every
// thread start made by this process.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    // The library's own pthread_create, looked up once; every start that is let through goes to
    // it.
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    // EAGAIN is the code pthread_create returns when resources for a new thread are lacking.
    if (modelHubThreadStartsLeft == 0) return EAGAIN;
    // Counts the starts let through: armed with 1, the first start passes and the next one sees 0.
    if (modelHubThreadStartsLeft > 0) --modelHubThreadStartsLeft;
    return next(thread, attributes, start, argument);
}

// A sub-folder download whose second transfer thread cannot be started: the first is stopped and
// joined, and the failure is reported as a download error of the sub-folder.
TEST_F(ModelHubTest, AThreadThatCannotStartEndsTheSubfolderDownloadWithADownloadError) {
    const std::string remote = "Tidewell/kokoro-82m-coreml";
    for (char c = 'a'; c <= 'f'; ++c) hub.addFile(remote, std::string("voices/") + c + ".bin", TestHub::generatedContent(c, 1000));
    // Four concurrent transfers for six files, so the download tries to start more than one
    // thread.
    config.maxConcurrentFiles = 4;
    // Armed when the transfers are about to start, on the thread that starts them.
    murmel::ProgressHandler arming = [caller = std::this_thread::get_id()](const DownloadProgress& p) {
        // Arms only on the test's own thread and only at the downloading(0, 6) report, which the
        // comment above takes as the moment transfers start; the last condition keeps it armed
        // once.
        if (std::this_thread::get_id() == caller && p.phase == DownloadPhase::downloading(0, 6) && modelHubThreadStartsLeft < 0) {
            // One start allowed: the first transfer thread runs and the second is refused.
            modelHubThreadStartsLeft = 1;
        }
    };
    try {
        ModelHub::downloadSubdirectory(Repo::kokoro, "voices", directory.path(), config, arming);
        // Disarmed on both paths, so later thread starts on this thread are not refused.
        modelHubThreadStartsLeft = -1;
        FAIL() << "the download went on without its threads";
    } catch (const DownloadError& e) {
        // Disarm before any check, since a failing EXPECT must not leave the interposer armed.
        modelHubThreadStartsLeft = -1;
        EXPECT_EQ(e.code(), DownloadError::Code::downloadFailed);
        // The error is reported for the sub-folder as a whole, not for one of its files.
        EXPECT_EQ(e.path(), "voices");
    }
    // The hub is usable again at once: the folder's lock went with the failed call.
    ModelHub::downloadSubdirectory(Repo::kokoro, "voices", directory.path(), config);
    EXPECT_EQ(readFile(directory / "voices" / "f.bin"), TestHub::generatedContent('f', 1000));
}

TEST_F(ModelHubTest, TheFirstFailingSubfolderFileEndsTheDownload) {
    const std::string remote = "Tidewell/kokoro-82m-coreml";
    for (char c = 'a'; c <= 'f'; ++c) hub.addFile(remote, std::string("voices/") + c + ".bin", TestHub::generatedContent(c, 1000));
    // The third file in letter order answers 404.
    hub.addFault({.fault = TestHub::Fault::notFound404, .pathContains = "voices/c.bin"});
    // Zero is expected to behave like one, so files go strictly in order.
    config.maxConcurrentFiles = 0;  // still one at a time
    try {
        ModelHub::downloadSubdirectory(Repo::kokoro, "voices", directory.path(), config);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.code(), DownloadError::Code::downloadFailed);
        EXPECT_EQ(e.path(), "voices/c.bin");
    }
    // Three requests, a through c: nothing after the failing file is started.
    EXPECT_EQ(hub.countRequests("/resolve/"), 3u);
    // An empty sub-folder reports completion at once.
    progress.clear();
    // A folder whose only file is skipped by the predicate below, leaving nothing to fetch.
    hub.addFile(remote, "empty/.keep", "");
    ModelHub::downloadSubdirectory(Repo::kokoro, "empty", directory.path(), config, handler,
                                   [](const std::string&) { return true; });
    // With zero files, completion is reported as 1.0 with zero of zero.
    EXPECT_EQ(progress.back(), (DownloadProgress{1.0, DownloadPhase::downloading(0, 0)}));
}

TEST_F(ModelHubTest, ConcurrentLoadsOfOneRepositoryDoNotShareTransfers) {
    publishV2();
    // Two loads of the same repository at once into the same folder, each on its own thread.
    auto first = std::async(std::launch::async, [&] { return ModelHub::loadModels(Repo::parakeetV2, v2Models, models, platform::MLComputeUnits::all, std::nullopt, config); });
    auto second = std::async(std::launch::async, [&] { return ModelHub::loadModels(Repo::parakeetV2, v2Models, models, platform::MLComputeUnits::all, std::nullopt, config); });
    EXPECT_EQ(first.get().size(), 4u);
    EXPECT_EQ(second.get().size(), 4u);
    const auto paths = resolvedPaths();
    // 9 distinct files fetched once between them, so one load waited for the other instead of
    // fetching too.
    EXPECT_EQ(paths.size(), 9u);
    // adjacent_find on the sorted list finds any path requested twice.
    EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end()) << "a file was fetched twice";
}

TEST_F(ModelHubTest, ACachedFileOfAnotherSizeThanListedIsFetchedAgain) {
    publishV2();
    ModelHub::download(Repo::parakeetV2, models, std::nullopt, {}, config);
    const fs::path weights = v2Folder / "Encoder.mlmodelc/weights/extra.bin";
    // Shrinks a cached file to 3000 bytes, below the listed size of 5000.
    fs::resize_file(weights, 3000);
    hub.clearRequests();
    ModelHub::download(Repo::parakeetV2, models, std::nullopt, {}, config);
    EXPECT_EQ(readFile(weights), TestHub::generatedContent(0, 5000));
    // Only the file whose size differs from the listing is fetched again.
    EXPECT_EQ(resolvedPaths(), std::vector<std::string>{"Encoder.mlmodelc/weights/extra.bin"});
}

TEST_F(ModelHubTest, TheListingHonoursTheCallersStallWindow) {
    publishV2();
    // The first listing request stalls after one byte.
    hub.addFault({.fault = TestHub::Fault::stallAfterHeaders, .pathContains = "/api/models/", .times = 1, .afterBytes = 1});
    // Less than 4096 bytes over a 120 window counts as a stall.
    config.minStallBytes = 4096;
    config.stallWindow = 120;
    auto running = std::async(std::launch::async, [&] { ModelHub::download(Repo::parakeetV2, models, std::nullopt, {}, config); });
    // Two timers: the watchdog's window and the listing's deadline.
    ASSERT_TRUE(eventually([&] { return hub.countRequests("/api/models/") == 1 && clock->pendingTimers() == 2; }));
    // Advancing the manual clock by exactly the window fires the watchdog on the stalled listing,
    // and the download is expected to go on and finish.
    clock->advance(120);
    // A real-time bound, so a watchdog that never fires fails the test instead of hanging it.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    running.get();
    EXPECT_EQ(readFile(v2Folder / "config.json"), "{\"sampleRate\": 16000}");
    // Releases the abandoned stalled response on the hub side.
    hub.releaseStalls();
}

TEST_F(ModelHubTest, AListingServerErrorIsNotAMissingModel) {
    publishV2();
    // Every listing request answers HTTP 500 with an empty list.
    hub.setAnswer("/api/models/" + std::string(v2Remote) + "/tree/main", {.status = 500, .body = "[]"});
    try {
        // A server error must not be taken as an empty repository or a missing model.
        ModelHub::download(Repo::parakeetV2, models, std::nullopt, {}, config);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.code(), DownloadError::Code::downloadFailed);
        EXPECT_EQ(std::string(e.what()), "Failed to download the file list of " + std::string(v2Remote) +
                                             " at main: HTTP 500: server error");
    }
    // Three retries with doubling back-off, 1, 2 then 4, taken on the manual clock before the
    // error surfaces.
    EXPECT_EQ(clock->sleeps(), (std::vector<double>{1, 2, 4}));
}

TEST_F(ModelHubTest, ASubfolderListingMayNotPlaceFilesBesideTheSubfolder) {
    const std::string remote = "Tidewell/kokoro-82m-coreml";
    hub.addFile(remote, "voices/a.bin", "a");
    hub.addFile(remote, "voices.bin", "beside");
    hub.addFile(remote, "other/b.bin", "elsewhere");
    const fs::path to = directory / "kokoro";
    for (const char* stray : {"voices.bin", "other/b.bin"}) {
        // Lists one proper file and one outside "voices/", beside it or in another folder.
        hub.setAnswer("/api/models/" + remote + "/tree/main/voices",
                      {.body = nlohmann::json::array({{{"type", "file"}, {"path", "voices/a.bin"}, {"size", 1}},
                                                      {{"type", "file"}, {"path", stray}, {"size", 6}}})
                                   .dump()});
        try {
            ModelHub::downloadSubdirectory(Repo::kokoro, "voices", to, config);
            ADD_FAILURE() << stray;
        } catch (const DownloadError& e) {
            // The whole listing is refused, not just the stray entry.
            EXPECT_EQ(e.code(), DownloadError::Code::invalidResponse);
        }
        // The stray file is not written outside the sub-folder.
        EXPECT_FALSE(fs::exists(to / stray)) << stray;
    }
    // Refused before any transfer, so the proper file is not fetched either.
    EXPECT_EQ(hub.countRequests("/resolve/"), 0u);
}

// The second process of the cross-process tests: HubDownloadChild (run through `wrapper`, a command that
// ends by running its remaining arguments, when one is given), its exit status and what it printed.
class ChildDownload {
public:
    // `wrapper`: a program and its arguments that start the child; `options`: the child's own, after its
    // hub and folder.
    ChildDownload(const std::string& hubURL, const fs::path& models, std::vector<std::string> wrapper = {},
                  const std::vector<std::string>& options = {}) {
        // Pipe carrying the child's standard output back to this process.
        int fds[2];
        // O_CLOEXEC keeps both ends out of the child except through the dup2 below, whose copy on
        // stdout stays open across exec.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's stdout becomes the pipe's write end.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        // The wrapper comes first, so it runs and ends by running the child command that follows.
        std::vector<std::string> arguments = std::move(wrapper);
        // The child program's path is fixed at build time; it is given the hub's URL and the
        // models root.
        for (const std::string& argument : {std::string(QUILLO_HUB_DOWNLOAD_CHILD), hubURL, models.string()}) {
            arguments.push_back(argument);
        }
        arguments.insert(arguments.end(), options.begin(), options.end());
        std::vector<char*> argv;
        // argv points into `arguments`, which must outlive posix_spawn; it ends with the nullptr
        // exec requires.
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // The wrapper's program when one is given, else the child itself; posix_spawn takes a path
        // and does not search PATH.
        const std::string program = arguments.front();
        const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The parent closed its write end, so reads reach end-of-file once the child and anything
        // it started have exited.
        output_ = fds[0];
        // On a failed spawn no child exists to wait for, so the read end is closed and output_ set
        // to -1 would be needed; the destructor checks output_.
        if (spawned != 0) {
            ::close(output_);
            throw std::runtime_error("cannot start " + program);
        }
    }
    // Reaps the child if a test never waited, so it does not outlive the test as a zombie.
    ~ChildDownload() {
        if (output_ >= 0) wait();
    }

    // Waits for the child; returns its exit status (-1 when it did not exit normally, its signal in
    // signal()).
    int wait() {
        // Reads everything the child printed before reaping it, so a child blocked on a full pipe
        // cannot deadlock the wait.
        char buffer[4096];
        // read returns 0 only at end-of-file; a read interrupted by a signal is retried and any
        // other error ends the loop.
        for (ssize_t n; (n = ::read(output_, buffer, sizeof buffer)) != 0;) {
            if (n > 0) printed_.append(buffer, static_cast<std::size_t>(n));
            else if (errno != EINTR) break;
        }
        ::close(output_);
        output_ = -1;
        int status = 0;
        // Retries waitpid interrupted by a signal until the child is reaped.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // Keeps the terminating signal, if any, for signal().
        signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        // -1 for a child ended by a signal, its exit code otherwise.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& printed() const { return printed_; }
    int signal() const { return signal_; }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    int signal_ = 0;
    std::string printed_;
};

TEST_F(ModelHubTest, TwoProcessesDownloadingOneRepositoryBothEndWithTheVerifiedFiles) {
    // Slow transfers, so that the two downloads overlap; each round lets the other process start
    // first every other time, and only once the first one is busy on the hub.
    const std::string remote = "Tidewell/silero-vad-coreml";
    const std::string bundle = murmel::ModelNames::VAD::sileroVadFile;
    const std::map<std::string, std::string> published = {
        {bundle + "/coremldata.bin", model.manifest().toJSON()},
        {bundle + "/weights/weight.bin", TestHub::generatedContent(7, 30000)},
        {"config.json", "{\"threshold\": 0.5}"},
    };
    std::string expected;
    for (const auto& [path, content] : published) {
        // Files whose path contains "weights" are published with the fourth argument set, the
        // others without.
        hub.addFile(remote, path, content, path.find("weights") != std::string::npos);
        // The child is expected to print "path sha256-hex" per file in the map's sorted path
        // order, which this builds to compare with.
        expected += path + " " + platform::Digest::hex(platform::Digest::Algorithm::sha256, content) + "\n";
    }
    // Every body drips after its first 4096 bytes, one step per 0.01, so the two downloads
    // overlap.
    hub.addFault({.fault = TestHub::Fault::dripBody, .pathContains = "/resolve/", .afterBytes = 4096, .dripInterval = 0.01});
    const fs::path folder = models / "silero-vad";
    const auto verify = [&](const std::string& who) {
        for (const auto& [path, content] : published) {
            EXPECT_TRUE(fs::exists(folder / path) && readFile(folder / path) == content) << who << ": " << path;
        }
    };
    // This process's side: a full download of the VAD repository into the same models root as the
    // child.
    const auto download = [&] { ModelHub::download(Repo::vad, models, std::nullopt, {}, config); };
    // 20 rounds, alternating which process starts first, from an empty models root each time.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(models);
        hub.clearRequests();
        std::optional<ChildDownload> child;
        // Even rounds: the child starts first, and this process begins only once the child's first
        // transfer reached the hub.
        if (round % 2 == 0) {
            child.emplace(hub.baseURL(), models);
            ASSERT_TRUE(eventually([&] { return hub.countRequests("/resolve/") >= 1; }));
            download();
        } else {
            auto running = std::async(std::launch::async, download);
            ASSERT_TRUE(eventually([&] { return hub.countRequests("/resolve/") >= 1; }));
            child.emplace(hub.baseURL(), models);
            running.get();
        }
        verify("this process");
        // Exit 0 means the child finished its download without error.
        EXPECT_EQ(child->wait(), 0);
        // The child's printed digests describe what it found when it finished, which must equal
        // what was published.
        EXPECT_EQ(child->printed(), expected) << "what the other process found when it finished";
        verify("both ended");
        // Stops after the first failing round so one problem does not repeat twenty times.
        if (::testing::Test::HasFailure()) break;
    }
}

// What a child download printed when it ran out of room: the error names the file, says the partial download was
// removed and gives `cause`; the lines after it (the folder's files after the error) hold no partial file.
void expectLackOfRoomReported(const std::string& printed, const std::string& bundle, const std::string& cause) {
    // The first line is the child's error: it names the weights file and the cause passed in.
    EXPECT_NE(printed.find("error: filesystem error: Not enough disk space to download " + bundle +
                           "/weights/weight.bin; the partial download was removed: " + cause),
              std::string::npos)
        << printed;
    // Skips that first line; the rest list the folder's files after the error.
    std::istringstream lines(printed.substr(printed.find('\n') + 1));
    for (std::string line; std::getline(lines, line);) {
        // Neither a partial download nor its .partial.etag companion may be left behind.
        EXPECT_FALSE(line.ends_with(".partial") || line.ends_with(".partial.etag")) << "left behind: " << line;
    }
}

// A disk that fills up during a download: the error says so, and the partial file, which only takes room
// the user needs, is gone. The download runs in a second process with a 64 KiB file system of its own
// (a user and mount namespace), so nothing here needs privileges.
TEST_F(ModelHubTest, AFullDiskIsReportedAsSuchAndThePartialFileRemoved) {
    const std::string unshare = "/usr/bin/unshare";
    // Tries the namespaces once; where they cannot be created the test is skipped.
    if (!fs::exists(unshare) || std::system((unshare + " --user --map-root-user --mount /bin/true 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "no user and mount namespaces here (unshare --user --mount fails), so no small file system";
    }
    const std::string remote = "Tidewell/silero-vad-coreml";
    const std::string bundle = murmel::ModelNames::VAD::sileroVadFile;
    hub.addFile(remote, bundle + "/coremldata.bin", model.manifest().toJSON());
    hub.addFile(remote, bundle + "/weights/weight.bin", TestHub::generatedContent(3, 256 * 1024), true);
    hub.addFile(remote, "config.json", "{\"threshold\": 0.5}");
    fs::create_directories(models);
    // unshare gives the shell root in a user and mount namespace; the shell mounts a 64 KiB tmpfs
    // over the models root, passed as $0, then execs the child command, passed as "$@".
    ChildDownload child(hub.baseURL(), models,
                        {unshare, "--user", "--map-root-user", "--mount", "/bin/sh", "-c",
                         "mount -t tmpfs -o size=65536 tmpfs \"$0\" && exec \"$@\"", models.string()});
    // 256 KiB of weights cannot fit in 64 KiB, so the child is expected to exit with code 1.
    EXPECT_EQ(child.wait(), 1);
    const std::string& printed = child.printed();
    expectLackOfRoomReported(printed, bundle, "No space left on device");
    // One request for the weights: running out of room is not retried.
    EXPECT_EQ(hub.countRequests("weight.bin"), 1u) << "a full disk is not a fault that trying again mends";
}

// A download larger than the largest file the process may write ("ulimit -f", a service's LimitFSIZE=): the
// write fails, and the error says that there is no room, as for a full disk, and the partial file is
// gone. The kernel also sends SIGXFSZ, which by default ended the process without a word.
TEST_F(ModelHubTest, AFileSizeLimitIsReportedAsALackOfRoomAndDoesNotEndTheProcess) {
    const std::string remote = "Tidewell/silero-vad-coreml";
    const std::string bundle = murmel::ModelNames::VAD::sileroVadFile;
    hub.addFile(remote, bundle + "/coremldata.bin", model.manifest().toJSON());
    hub.addFile(remote, bundle + "/weights/weight.bin", TestHub::generatedContent(3, 256 * 1024), true);
    hub.addFile(remote, "config.json", "{\"threshold\": 0.5}");
    fs::create_directories(models);
    // The child is started with a 64 KiB file-size limit of its own.
    ChildDownload child(hub.baseURL(), models, {}, {"--file-size-limit=65536"});
    // Exit code 1, not a signal: the write past the limit became an error instead of ending the
    // process.
    EXPECT_EQ(child.wait(), 1) << "ended by signal " << child.signal();
    const std::string& printed = child.printed();
    expectLackOfRoomReported(printed, bundle, "File too large");
    EXPECT_EQ(hub.countRequests("weight.bin"), 1u) << "a file-size limit is not a fault that trying again mends";
}

// A download keeps a write past the file-size limit from ending the process without touching the process's
// disposition of SIGXFSZ: an ignored signal stays ignored across exec, so a program the process starts
// later, by any thread, would otherwise never be stopped by its own limit.
TEST_F(ModelHubTest, AProgramStartedAfterADownloadGetsTheDefaultFileSizeLimitSignal) {
    struct sigaction saved {};
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    // Sets SIGXFSZ to its default disposition and keeps the previous one in `saved`, to restore
    // afterwards.
    ASSERT_EQ(::sigaction(SIGXFSZ, &defaultAction, &saved), 0);
    const std::string remote = "Tidewell/silero-vad-coreml";
    const std::string bundle = murmel::ModelNames::VAD::sileroVadFile;
    hub.addFile(remote, bundle + "/coremldata.bin", model.manifest().toJSON());
    hub.addFile(remote, bundle + "/weights/weight.bin", TestHub::generatedContent(3, 64 * 1024), true);
    hub.addFile(remote, "config.json", "{\"threshold\": 0.5}");
    // 64 KiB of weights, downloaded in this process with no size limit of its own.
    ModelHub::download(Repo::vad, models, std::nullopt, {}, config);

    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGXFSZ, nullptr, &after), 0);
    // The download left this process's disposition of SIGXFSZ at its default handler.
    EXPECT_TRUE(after.sa_handler == SIG_DFL && (after.sa_flags & SA_SIGINFO) == 0) << "this process's disposition";

    // The signals a program started now ignores, as the kernel lists them for it ("SigIgn", a hex mask).
    int fds[2];
    // Carries the spawned cat's output; O_CLOEXEC keeps the read end out of the child.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // cat's stdout becomes the pipe's write end.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::string cat = "/bin/cat", status = "/proc/self/status";
    char* argv[] = {cat.data(), status.data(), nullptr};
    pid_t pid = -1;
    // cat reads /proc/self/status of its own process, so the SigIgn line describes the spawned
    // program.
    const int spawned = posix_spawn(&pid, cat.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string printed;
    char buffer[4096];
    // Reads only when the spawn succeeded; on failure the loop is skipped and the assertion below
    // reports it.
    for (ssize_t n; spawned == 0 && (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) printed.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
    }
    ::close(fds[0]);
    ASSERT_EQ(spawned, 0);
    int exitStatus = 0;
    // Reaps cat, retrying waitpid when interrupted by a signal.
    while (::waitpid(pid, &exitStatus, 0) < 0 && errno == EINTR) {
    }
    ::sigaction(SIGXFSZ, &saved, nullptr);
    // Searching with the leading newline matches the field at the start of a line.
    const auto at = printed.find("\nSigIgn:");
    ASSERT_NE(at, std::string::npos) << printed;
    // Skips "\nSigIgn:" (8 characters) and the one separator character after it, then parses the
    // hex mask up to the end of that line.
    const unsigned long long ignored = std::stoull(printed.substr(at + 9, printed.find('\n', at + 1) - at - 9), nullptr, 16);
    // Signal n is bit n - 1 of the mask; the bit for SIGXFSZ must be clear.
    EXPECT_EQ(ignored & (1ULL << (SIGXFSZ - 1)), 0u) << "the child ignores SIGXFSZ";
}

// Listed files that would take one place in the folder (one the partial download of the other, one a
// folder of the other, here across the variant folder and the repository root) are refused before
// anything is fetched or changed: downloading them, one would replace or delete the other.
TEST_F(ModelHubTest, ListedFilesThatWouldTakeOnePlaceAreRefusedBeforeAnythingChanges) {
    publishV2();
    // A listed file whose name is exactly extra.bin's partial-download name, so the two would
    // share one path.
    hub.addFile(v2Remote, "Encoder.mlmodelc/weights/extra.bin.partial", "not the partial download of extra.bin");
    // A local file the refused download must leave as it is.
    writeFile(v2Folder / "Encoder.mlmodelc/weights/extra.bin", "kept");
    try {
        ModelHub::download(Repo::parakeetV2, models, std::nullopt, {}, config);
        ADD_FAILURE() << "downloaded";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.code(), DownloadError::Code::invalidResponse) << e.what();
    }
    // Still the local content: the refusal came before any file was touched.
    EXPECT_EQ(readFile(v2Folder / "Encoder.mlmodelc/weights/extra.bin"), "kept");
    EXPECT_EQ(hub.countRequests("/resolve/"), 0u);

    const std::string eou = "Tidewell/parakeet-realtime-eou-120m-coreml";
    for (const char* name : {"160ms/streaming_encoder.mlmodelc", "160ms/decoder.mlmodelc", "160ms/joint_decision.mlmodelc"}) {
        publishBundle(eou, name);
    }
    // A file under a folder named "vocab.json" inside the variant folder.
    hub.addFile(eou, "160ms/vocab.json/x.bin", "a file under a folder named like the root's vocab.json");
    // The root vocab.json is taken into the variant folder, where the folder above already claims
    // that name.
    hub.addFile(eou, "vocab.json", "{\"0\": \"a\"}");
    hub.clearRequests();
    try {
        ModelHub::download(Repo::parakeetEou160, models, std::nullopt, {}, config);
        ADD_FAILURE() << "downloaded";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.code(), DownloadError::Code::invalidResponse) << e.what();
    }
    EXPECT_EQ(hub.countRequests("/resolve/"), 0u);
}

// Names the client writes itself beside what it downloads, listed by the hub in any folder: the
// validator's temporary file listed before its file would be deleted by the download of that file
// (success reported without it), a revision marker listed in a sub-folder would replace the client's
// (every later run wipes the folder), a lock file would be the one the client locks. The listing is
// refused before anything is fetched or changed.
TEST_F(ModelHubTest, ListedNamesTheClientWritesItselfAreRefusedInEveryFolder) {
    const std::string kokoro = "Tidewell/kokoro-82m-coreml";
    const fs::path to = directory / "kokoro";
    struct Case {
        std::string name;
        std::string path;  // published beside the repository's files
        bool subfolder;    // a sub-folder download of Kokoro's "voices", else the whole v2 repository
    };
    const std::vector<Case> cases = {
        {"a validator's temporary file", "voices/w.bin.partial.etag.tmp1", true},
        {"a revision marker in the sub-folder", "voices/.murmel-revision", true},
        {"a revision marker's temporary file", "voices/.murmel-revision.tmp.1.0", true},
        {"a lock file in the sub-folder", "voices/.nested.lock", true},
        {"a validator's temporary file in a bundle", "Encoder.mlmodelc/weights/extra.bin.partial.etag.tmp1", false},
        {"a revision marker in a bundle", "Encoder.mlmodelc/.murmel-revision", false},
        {"a lock file in a bundle", "Decoder.mlmodelc/.weights.lock", false},
        {"a folder named like a partial download", "Decoder.mlmodelc/weights.partial/a.bin", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh hub per case, so files from one case cannot appear in another case's listing.
        TestHub own;
        // Points the registry at this case's hub instead of the fixture's.
        murmel::ModelRegistry::setBaseURL(own.baseURL());
        own.addFile(kokoro, "voices/w.bin", "voice");
        for (const auto& name : v2Models) {
            own.addFile(v2Remote, name + "/coremldata.bin", model.manifest().toJSON(), true);
            own.addFile(v2Remote, name + "/weights/extra.bin", TestHub::generatedContent(0, 5000));
        }
        // The client-owned name is published in the Kokoro sub-folder or in a v2 bundle, according
        // to the case.
        own.addFile(c.subfolder ? kokoro : v2Remote, c.path, "the hub's");
        // Clears both targets so each case starts from empty folders.
        fs::remove_all(to);
        fs::remove_all(models);
        try {
            if (c.subfolder) ModelHub::downloadSubdirectory(Repo::kokoro, "voices", to, config);
            else ModelHub::download(Repo::parakeetV2, models, std::nullopt, {}, config);
            ADD_FAILURE() << "downloaded";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.code(), DownloadError::Code::invalidResponse) << e.what();
        }
        // Refused at the listing: no transfer started for any case.
        EXPECT_EQ(own.countRequests("/resolve/"), 0u);
    }
}

// A link planted where the cache keeps a folder's lock file: the lock is taken on a file of the
// cache's own, and nothing is created where the link points.
TEST_F(ModelHubTest, ALinkAtTheLockFileIsNotFollowed) {
    publishV2();
    fs::create_directories(models);
    const fs::path lock = models / ".parakeet-tdt-0.6b-v2.lock";
    const fs::path target = directory / "created-through-the-lock";
    // A link at the lock file's path, pointing at a path that does not exist yet.
    fs::create_symlink(target, lock);
    ModelHub::download(Repo::parakeetV2, models, std::nullopt, {}, config);
    // symlink_status does not follow links, so this checks that nothing was created at the link's
    // target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "the lock made the file its link points to";
    // The link was replaced by a regular file of the cache's own.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
    // The download still completed every requested bundle.
    EXPECT_TRUE(ModelCache::incompleteFiles(v2Folder, {v2Models.begin(), v2Models.end()}).empty());
}

// Anything else that is no regular file where the cache keeps a folder's lock file is refused at once,
// with what stands there named, and left as it is: nothing waits on it (a FIFO, a device) and nothing is
// fetched without the lock.
TEST_F(ModelHubTest, SomethingElseAtTheLockFileIsRefusedAtOnce) {
    publishV2();
    fs::create_directories(models);
    const fs::path lock = models / ".parakeet-tdt-0.6b-v2.lock";
    for (const auto& kind : testsupport::oddFileKinds()) {
        SCOPED_TRACE(kind);
        // Clears whatever the previous kind left at the lock path.
        fs::remove_all(lock);
        std::string whyNot;
        // Some kinds cannot be made in every environment; the reason is printed and that kind is
        // skipped.
        if (!testsupport::makeOddFile(lock, kind, whyNot)) {
            std::cout << "(" << whyNot << ")\n";
            continue;
        }
        hub.clearRequests();
        try {
            ModelHub::download(Repo::parakeetV2, models, std::nullopt, {}, config);
            ADD_FAILURE() << "downloaded with " << kind << " as its lock file";
        } catch (const fs::filesystem_error& error) {
            // The error names the lock file's path and the kind of file found there.
            EXPECT_EQ(error.path1(), lock);
            EXPECT_NE(std::string(error.what()).find("Cannot open the cache lock file: not a regular file but " + kind),
                      std::string::npos)
                << error.what();
        }
        EXPECT_TRUE(hub.requests().empty());
        // Whatever stands at the lock path is left there and not replaced by a regular file.
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(lock)));
    }
}

TEST_F(ModelHubTest, NamesThatWouldLeaveTheCacheFolderAreRefused) {
    writeFile(directory / "outside.json", "must stay");
    // A path that climbs out, an absolute path, and one that climbs out through an inner
    // component.
    for (const char* variant : {"../../outside.json", "/etc/passwd", "a/../../b"}) {
        EXPECT_THROW(ModelHub::loadModels(Repo::sortformer, {}, models, platform::MLComputeUnits::all, std::string(variant)),
                     std::invalid_argument)
            << variant;
        EXPECT_THROW(ModelHub::download(Repo::nemotron3Diarization, models, std::string(variant)), std::invalid_argument);
    }
    // A bundle name that climbs out is refused just like a variant.
    EXPECT_THROW(ModelHub::loadModels(Repo::parakeetV2, {"../Encoder.mlmodelc"}, models, platform::MLComputeUnits::all,
                                      std::nullopt),
                 std::invalid_argument);
    // Likewise for a sub-folder name.
    EXPECT_THROW(ModelHub::downloadSubdirectory(Repo::kokoro, "../voices", directory.path()), std::invalid_argument);
    // Likewise for a required-file name, before the step ever runs.
    EXPECT_THROW(ModelHub::loadWithRecovery(Repo::kokoro, models, {"../x.json"}, std::nullopt, config, handler, [] {}),
                 std::invalid_argument);
    // All of these were refused before any request.
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(readFile(directory / "outside.json"), "must stay");
}

TEST(ModelHubIncludeRuleTest, WhatARepositoryListingDescendsIntoAndKeeps) {
    struct Case {
        std::optional<std::string> subPath;
        std::set<std::string> patterns;
        bool sweeps;
        std::string path;
        bool isDirectory;
        bool included;
    };
    // Patterns end in "/"; "assets/vocab.json/" names a nested entry, so its parent "assets" is
    // expected to be descended into.
    const std::set<std::string> rootPatterns = {"Encoder.mlmodelc/", "assets/vocab.json/"};
    const std::set<std::string> subPatterns = {"160ms/decoder.mlmodelc/", "160ms/vocab.json/"};
    // Each row: variant folder, patterns, whether root files are swept in, the listed path,
    // whether it is a directory, and the expected verdict; with no patterns everything is kept.
    const std::vector<Case> cases = {
        {std::nullopt, rootPatterns, true, "Encoder.mlmodelc", true, true},
        {std::nullopt, rootPatterns, true, "Encoder.mlmodelc/weights", true, true},
        {std::nullopt, rootPatterns, true, "assets", true, true},
        {std::nullopt, rootPatterns, true, "Other.mlmodelc", true, false},
        {std::nullopt, {}, true, "anything", true, true},
        {std::nullopt, rootPatterns, true, "Encoder.mlmodelc/coremldata.bin", false, true},
        {std::nullopt, rootPatterns, true, "assets/vocab.json", false, true},
        {std::nullopt, rootPatterns, true, "config.json", false, true},
        {std::nullopt, rootPatterns, true, "notes.txt", false, true},
        {std::nullopt, rootPatterns, false, "config.json", false, false},
        {std::nullopt, rootPatterns, true, "README.md", false, false},
        {std::string("160ms"), subPatterns, true, "160ms/decoder.mlmodelc", true, true},
        {std::string("160ms"), subPatterns, true, "160ms/encoder.mlmodelc", true, false},
        {std::string("160ms"), subPatterns, true, "160ms/voices", true, true},
        {std::string("160ms"), subPatterns, true, "160ms/decoder.mlmodelc/weights/w.bin", false, true},
        {std::string("160ms"), subPatterns, true, "160ms/encoder.mlmodelc/coremldata.bin", false, false},
        {std::string("160ms"), subPatterns, true, "160ms/tokenizer.model", false, true},
        {std::string("160ms"), subPatterns, true, "160ms/voices/a.bin", false, true},
        {std::string("160ms"), subPatterns, true, "160ms/notes.txt", false, false},
        {std::string("160ms"), subPatterns, true, "320ms/vocab.json", false, false},
        {std::string("160ms"), {}, true, "160ms/notes.txt", false, true},
    };
    for (const auto& c : cases) {
        // repoIncludeRule builds the predicate once per row, which is then asked about the one
        // path.
        EXPECT_EQ(ModelHub::repoIncludeRule(c.subPath, c.patterns, c.sweeps)(c.path, c.isDirectory), c.included)
            << c.path << (c.isDirectory ? " (directory)" : "");
    }
}

TEST(ModelHubClearingTest, ClearingRemovesTheModelsRootAndTheSynthesisCache) {
    testsupport::TemporaryDirectory home;
    // HOME and XDG_DATA_HOME point into a temporary folder for this test's scope, so the cache
    // locations derived from them fall inside it.
    platform::Environment::Scoped homeVariable("HOME", home.path().string());
    platform::Environment::Scoped data("XDG_DATA_HOME", (home / "data").string());
    writeFile(home / "data/Murmel/Models/kokoro/vocab.json", "{}");
    writeFile(home / "data/Murmel/Other/keep.txt", "kept");
    writeFile(home / ".cache/murmel/voices/a.bin", "a");
    // Clearing a repository that was never downloaded is expected to throw nothing.
    ModelHub::clearCache(Repo::parakeetV2, home / "data/Murmel/Models");  // never downloaded: no error
    ModelHub::clearCache(Repo::kokoro, home / "data/Murmel/Models");
    EXPECT_FALSE(fs::exists(home / "data/Murmel/Models/kokoro"));
    testsupport::ScopedLogCapture capture;
    // Removes the models root and the synthesis cache under ~/.cache/murmel, but not siblings such
    // as Other.
    ModelHub::clearAllCaches();
    EXPECT_FALSE(fs::exists(home / "data/Murmel/Models"));
    EXPECT_FALSE(fs::exists(home / ".cache/murmel"));
    EXPECT_TRUE(fs::exists(home / "data/Murmel/Other/keep.txt"));
    // Exactly one line is logged, and clearCache above logged nothing while capture was not yet
    // active.
    EXPECT_EQ(capture->messages("DownloadUtils"), std::vector<std::string>{"All model caches cleared"});
}

}  // namespace
