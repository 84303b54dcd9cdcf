// The Kokoro model store: one load for all callers, what cleanup() does to a load in progress, the
// repair of a stage that fails to load, the checks and the timing map of the bucketed generation behind
// its backend, the front ends bound to their variant, the Spanish lexicon's pause between attempts, and
// the Mandarin pipeline with its optional parts and its custom lexicon.
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/ModelNames.hpp"
#include "Murmel/Mandarin/MandarinTestData.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Murmel/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneManager.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"
#include "Murmel/TTS/KokoroAneTestHub.hpp"
#include "Platform/ML/MLModelKindRegistry.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Platform/OperatingSystem.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/FileContents.hpp"
#include "Support/ManualClock.hpp"
#include "Support/OddFiles.hpp"
#include "Support/PredictionTap.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <future>
#include <thread>

namespace kokoro_model_store_tests {

using namespace murmel;
using testsupport::readFile;
using testsupport::TestHub;
using testsupport::writeFile;
namespace fs = std::filesystem;

// Waits (up to a minute) until `condition` holds; the tests use it only to learn that another thread
// reached a point, never to decide an outcome by time.
bool kokoroStoreEventually(const std::function<bool()>& condition) {
    // A condition already true returns at once with no sleep.
    for (int k = 0; k < 6000; ++k) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Checks one last time after the final sleep, so a condition that turned true during that
    // sleep still counts.
    return condition();
}

// Runs `body` and returns the what() text of any std::exception it throws, or the sentinel "(no
// error)"; tests compare these strings whole, so a changed message text fails them.
std::string kokoroStoreErrorText(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

// Fixture shared by the store tests: a generated tiny model set, a test hub with the environment
// aimed at it, and a temporary Models folder for the cache.
class KokoroStore : public ::testing::Test {
protected:
    // When the tiny models cannot be generated, the test is skipped and `tiny` stays empty;
    // derived fixtures check for that emptiness.
    void SetUp() override {
        std::string whyNot;
        const auto generated = tinykokoro::generated(whyNot);
        if (!generated) GTEST_SKIP() << whyNot;
        tiny = *generated;
    }

    // Publishes the tiny chain for the English variant with the tiny vocabulary, which most tests
    // need before any load can fetch.
    void publishEnglish() { kokorotesthub::publishChain(hub, tiny, KokoroAneVariant::english, readFile(tiny / "vocab.json")); }

    // Only the messages logged under the "KokoroAneModelStore" category, so counts and prefixes
    // ignore other components.
    std::vector<std::string> storeLog() const { return log->messages("KokoroAneModelStore"); }

    fs::path tiny;
    // Declared before `environment`, which takes its address; members are built in declaration
    // order, so this order must stay.
    TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    testsupport::TemporaryDirectory directory;
    // Built from `directory`, which must therefore be declared first.
    fs::path models = directory / "Models";
    testsupport::ScopedLogCapture log;
};

// Runs without the fixture, because no model set is needed to check a fresh store and manager.
TEST(KokoroStoreInitialState, ANewStoreAndManagerHoldNothingAndReadNothing) {
    testsupport::HubTestEnvironment offline;
    // With the hub off, any fetch a constructor tried would fail, so the checks below also show
    // that building reads nothing.
    HFClient::setOfflineMode(true);
    testsupport::TemporaryDirectory directory;
    KokoroAneModelStore store(directory / "Models", KokoroAneComputeUnits::cpuOnly(), KokoroAneVariant::mandarin);
    EXPECT_FALSE(store.isLoaded());
    EXPECT_FALSE(store.repoDirectory());
    EXPECT_EQ(store.directory(), directory / "Models");
    EXPECT_EQ(store.computeUnits(), KokoroAneComputeUnits::cpuOnly());
    EXPECT_EQ(store.version(), KokoroAneVersion::legacy);
    EXPECT_EQ(store.mandarinCustomLexicon(), MandarinCustomLexicon::empty());
    // True only for a KokoroAneError with the modelNotLoaded code; any other exception escapes and
    // fails the test, and a call that returns counts as false.
    const auto notLoaded = [](const std::function<void()>& body) {
        try {
            body();
        } catch (const KokoroAneError& error) {
            return error.code() == KokoroAneError::Code::modelNotLoaded;
        }
        return false;
    };
    // The stage model, vocabulary, voice pack and v3 synthesis each refuse on an unloaded store in
    // the same way.
    EXPECT_TRUE(notLoaded([&] { store.model(KokoroAneStage::tail); }));
    EXPECT_TRUE(notLoaded([&] { store.vocabulary(); }));
    EXPECT_TRUE(notLoaded([&] { store.voicePack("zf_001"); }));
    EXPECT_TRUE(notLoaded([&] { store.synthesizeV3(std::vector<std::int32_t>{0, 0}, {}, {}, 1.0f); }));
    // The Models folder is not even created by constructing the store.
    EXPECT_FALSE(fs::exists(directory / "Models")) << "making a store reads and writes nothing";

    // Two managers: each with its own store (unless handed one), the variant's voice, nothing loaded,
    // and the English front end not yet prepared (preparing it needs the hub, which is off).
    KokoroAneManager first(KokoroAneVariant::english, std::nullopt, directory / "Models");
    KokoroAneManager second(KokoroAneVariant::english, std::nullopt, directory / "Models");
    // Each manager built without a store gets its own, even with the same variant and folder.
    EXPECT_NE(first.store(), second.store());
    EXPECT_EQ(first.defaultVoice(), "af_heart");
    EXPECT_FALSE(first.isAvailable());
    // Preparing the English front end needs the hub, which offline mode blocks, so it throws
    // DownloadError.
    EXPECT_THROW(first.prepareEnglishFrontend(), DownloadError);
    auto shared = std::make_shared<KokoroAneModelStore>(directory / "Models");
    // A store handed in is the one the manager keeps, by pointer identity.
    EXPECT_EQ(KokoroAneManager(KokoroAneVariant::french, std::nullopt, std::nullopt, KokoroAneComputeUnits::defaultUnits(), shared).store(),
              shared);
}

// Eight threads call loadIfNeeded at the same moment; every one must succeed while each model and
// file is read or fetched once.
TEST_F(KokoroStore, CallersArrivingTogetherShareOneLoad) {
    publishEnglish();
    // Counts model loads for the rest of the test; the counts checked below start from zero here.
    testsupport::PredictionTap tap;
    KokoroAneModelStore store(models);
    EXPECT_FALSE(store.isLoaded());
    // Before any load the message names the vocabulary file; for a voice it says the repo folder
    // is not yet known.
    EXPECT_EQ(kokoroStoreErrorText([&] { store.vocabulary(); }), "KokoroAne model 'vocab.json' not loaded. Call initialize() first.");
    EXPECT_EQ(kokoroStoreErrorText([&] { store.voicePack("af_heart"); }),
              "KokoroAne model 'voice pack (repo not initialized)' not loaded. Call initialize() first.");

    constexpr int callers = 8;
    // All eight threads wait here, so their calls overlap instead of finding a load already
    // finished.
    std::barrier start(callers);
    std::vector<std::string> failures(callers);
    std::vector<std::thread> threads;
    for (int k = 0; k < callers; ++k) {
        threads.emplace_back([&, k] {
            start.arrive_and_wait();
            // Each thread writes only its own slot, so no lock is needed; join() below orders the
            // writes before the reads.
            failures[k] = kokoroStoreErrorText([&] { store.loadIfNeeded(); });
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& failure : failures) EXPECT_EQ(failure, "(no error)");
    EXPECT_TRUE(store.isLoaded());
    // Seven stage models, one load each, despite eight callers.
    EXPECT_EQ(tap.loads(), 7) << "each stage model loaded once";
    // The default voice and a stage graph were each fetched once, so the callers shared one
    // download as well as one load.
    EXPECT_EQ(hub.countRequests("/resolve/main/ANE/af_heart.bin"), 1u);
    EXPECT_EQ(hub.countRequests("/resolve/main/ANE/KokoroTail_v2.mlmodelc/model.onnx"), 1u);
    EXPECT_EQ(store.repoDirectory(), models / "kokoro-82m-coreml" / "ANE");
    // The tiny vocabulary has 42 entries.
    EXPECT_EQ(store.vocabulary()->map.size(), 42u);
    for (const auto stage : allKokoroAneStages) EXPECT_NE(store.model(stage), nullptr);

    // The default voice came with the load; a later request for it touches neither hub nor disk.
    hub.clearRequests();
    // Deleting the cached voice file shows that the next request is answered from memory: a disk
    // read would fail.
    fs::remove(models / "kokoro-82m-coreml" / "ANE" / "af_heart.bin");
    EXPECT_EQ(store.voicePack("af_heart").storage(), tinykokoro::readFloats(tiny / "voice.bin"));
    EXPECT_TRUE(hub.requests().empty());
    // A second loadIfNeeded on a loaded store loads nothing; the count stays at 7.
    store.loadIfNeeded();
    EXPECT_EQ(tap.loads(), 7);

    const auto lines = storeLog();
    // Counts the log lines that start with a prefix, so each of these messages must appear exactly
    // once for the shared load.
    const auto logged = [&](const std::string& prefix) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); });
    };
    EXPECT_EQ(logged("Loading 7 KokoroAne CoreML models from " + (models / "kokoro-82m-coreml" / "ANE").string() + "..."), 1);
    EXPECT_EQ(logged("  loaded KokoroAlbert.mlmodelc in "), 1);
    EXPECT_EQ(logged("All 7 KokoroAne models loaded in "), 1);
    EXPECT_EQ(logged("Loaded vocab (42 entries)"), 1);
    EXPECT_EQ(logged("Loaded voice pack 'af_heart'"), 1);

    // cleanup() releases everything; the next load reads the models again.
    store.cleanup();
    EXPECT_FALSE(store.isLoaded());
    EXPECT_THROW(store.model(KokoroAneStage::albert), KokoroAneError);
    EXPECT_THROW(store.vocabulary(), KokoroAneError);
    store.loadIfNeeded();
    EXPECT_TRUE(store.isLoaded());
    // 14 is 7 from the first load plus 7 from the reload after cleanup.
    EXPECT_EQ(tap.loads(), 14);
}

// A load stalled on the vocabulary transfer is cancelled by cleanup(); the next request must start
// fresh and not inherit that cancellation.
TEST_F(KokoroStore, CleanupDuringALoadLeavesTheNextRequestWorking) {
    publishEnglish();
    // The first load hangs on the vocabulary's transfer until the test lets it go.
    hub.addFault({.fault = TestHub::Fault::stallAfterHeaders, .pathContains = "/resolve/main/ANE/vocab.json", .times = 1,
                  .afterBytes = 0, .holdHead = true});
    KokoroAneModelStore store(models);
    // Runs the first load on its own thread, because it blocks on the stalled transfer.
    auto first = std::async(std::launch::async, [&] { return kokoroStoreErrorText([&] { store.loadIfNeeded(); }); });
    // Waits until the vocabulary request has reached the hub, so the load is known to be in
    // progress before the test goes on.
    ASSERT_TRUE(kokoroStoreEventually([&] { return hub.countRequests("/resolve/main/ANE/vocab.json") > 0; }));

    // A caller that gives up waiting is told so at once; the load goes on for the others.
    const platform::CancellationToken impatient;
    // The token may be cancelled before or after this caller starts waiting; either way it ends
    // with the cancellation error.
    auto waiting = std::async(std::launch::async, [&] { return kokoroStoreErrorText([&] { store.loadIfNeeded(impatient); }); });
    impatient.cancel();
    EXPECT_EQ(waiting.get(), platform::CancellationError().what());

    // cleanup() while the load is still stalled: that load is cancelled.
    store.cleanup();
    EXPECT_EQ(first.get(), platform::CancellationError().what()) << "the load cleanup() cancelled ends with that";
    EXPECT_FALSE(store.isLoaded()) << "a cancelled load commits nothing";
    // Frees the stalled transfer only after cleanup, so the cancellation, not the transfer, ended
    // the first load.
    hub.releaseStalls();

    // The next request starts a load of its own instead of receiving the cancelled one's error.
    EXPECT_EQ(kokoroStoreErrorText([&] { store.loadIfNeeded(); }), "(no error)");
    EXPECT_TRUE(store.isLoaded());
    // A full voice pack from a fresh load confirms that the new load committed everything.
    EXPECT_EQ(store.voicePack("af_heart").storage().size(), 130560u);
}

// Holds every load of an ONNX model folder until released, for the object's lifetime.
class KokoroStoreHeldLoads {
public:
    // Keeps the factory registered for ONNX models before replacing it, so every held load can
    // still delegate to it and the destructor can put it back.
    KokoroStoreHeldLoads() : original_(*platform::MLModelKindRegistry::factory(platform::OnnxModelKind::kindName)) {
        platform::MLModelKindRegistry::registerKind(platform::OnnxModelKind::kindName,
                                                    [this](const platform::MLModelKindContext& context) {
                                                        // Each arriving load counts itself and wakes
                                                        // waitUntilReached, then blocks until release() sets
                                                        // the flag.
                                                        std::unique_lock lock(mutex_);
                                                        ++reached_;
                                                        changed_.notify_all();
                                                        changed_.wait(lock, [&] { return released_; });
                                                        // Unlocks before the real load, so other held loads
                                                        // and release() are not blocked behind a slow model
                                                        // load.
                                                        lock.unlock();
                                                        return original_(context);
                                                    });
    }
    // Releases first so no load thread stays blocked in a factory being replaced, then restores
    // the original factory for later tests.
    ~KokoroStoreHeldLoads() {
        release();
        platform::MLModelKindRegistry::registerKind(platform::OnnxModelKind::kindName, original_);
    }
    // Returns once at least one load has entered the wrapper, i.e. a load is inside a model load.
    void waitUntilReached() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return reached_ > 0; });
    }
    // Sets the flag under the mutex and wakes every waiter; after this, loads pass straight
    // through.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    platform::MLModelKindFactory original_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int reached_ = 0;
    bool released_ = false;
};

// A load cancelled by cleanup() while inside a model load is still running when the next request
// arrives; that request must run its own load.
TEST_F(KokoroStore, ARequestAfterCleanupDoesNotJoinTheCancelledLoad) {
    publishEnglish();
    // Warms the cache with a throwaway store before the hold is installed, so this load is not
    // held and later loads need no download.
    KokoroAneModelStore(models).loadIfNeeded();  // the files are cached; what follows only loads them
    KokoroAneModelStore store(models);
    // Installed after the warm-up: from here every ONNX model load blocks until release.
    KokoroStoreHeldLoads held;
    auto cancelled = std::async(std::launch::async, [&] { return kokoroStoreErrorText([&] { store.loadIfNeeded(); }); });
    // The cancelled load is now inside a model load when cleanup() is called.
    held.waitUntilReached();
    store.cleanup();
    // The cancelled load is still in the middle of loading a model when the next request arrives.
    auto next = std::async(std::launch::async, [&] { return kokoroStoreErrorText([&] { store.loadIfNeeded(); }); });
    // Gives the request time to arrive while the cancelled load is held; it passes however late it comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held.release();
    // The cancelled load reports cancellation once released, and the waiting request still
    // succeeds, so it did not join the cancelled one.
    EXPECT_EQ(cancelled.get(), platform::CancellationError().what());
    EXPECT_EQ(next.get(), "(no error)");
    EXPECT_TRUE(store.isLoaded());
}

// A manifest in binary form stands for one another platform compiles; the failure is remembered
// until cleanup().
TEST_F(KokoroStore, AModelSetForAnotherPlatformIsFetchedOnceUntilCleanup) {
    // The hub serves every stage bundle with the manifest another platform compiles (binary, not JSON):
    // the set is fetched once, and every request fails with the load's own message and asks nothing more;
    // cleanup() lets the next request fetch again.
    publishEnglish();
    std::size_t bundleFiles = 0;
    for (const auto& name : ModelNames::KokoroAne::requiredCoreMLModels()) {
        // Built with an explicit length of 17 because the bytes start with a NUL; from a plain C
        // string the content would be empty.
        hub.addFile(kokorotesthub::remoteRepo, "ANE/" + name + "/coremldata.bin", std::string("\x00\x01binary manifest", 17));
    }
    // Counts every request under the ANE folder, stage bundles and other files alike.
    const auto fetches = [&] { return hub.countRequests("/resolve/main/ANE/"); };
    KokoroAneModelStore store(models);
    const std::string first = kokoroStoreErrorText([&] { store.loadIfNeeded(); });
    EXPECT_NE(first.find("compiled for another platform"), std::string::npos) << first;
    bundleFiles = fetches();
    // More than 7, because each of the seven bundles holds several files.
    EXPECT_GT(bundleFiles, 7u);
    const auto fetchedTwice = [&] {
        auto requests = hub.requests();
        std::vector<std::string> paths;
        for (const auto& request : requests) {
            if (request.path.find("/resolve/") != std::string::npos) paths.push_back(request.path);
        }
        std::sort(paths.begin(), paths.end());
        // After sorting, any two equal neighbouring paths mean one file was fetched twice.
        return std::adjacent_find(paths.begin(), paths.end()) != paths.end();
    };
    EXPECT_FALSE(fetchedTwice()) << "a file was fetched twice by the first request";
    // Three more requests return the first request's message word for word, and the fetch count
    // does not change: the failure is remembered, not retried.
    for (int request = 0; request < 3; ++request) {
        EXPECT_EQ(kokoroStoreErrorText([&] { store.loadIfNeeded(); }), first);
        EXPECT_EQ(fetches(), bundleFiles) << "request " << request;
    }
    store.cleanup();
    // After cleanup the set is fetched again and fails the same way, which raises the count.
    EXPECT_NE(kokoroStoreErrorText([&] { store.loadIfNeeded(); }).find("compiled for another platform"), std::string::npos);
    EXPECT_GT(fetches(), bundleFiles);
    // Clears the remembered failure before the test ends.
    store.cleanup();
}

// A cached stage graph or voice pack that fails to load is fetched once and loaded again; only if
// that also fails does the error reach the caller.
TEST_F(KokoroStore, AStageOrVoiceThatDoesNotLoadIsFetchedAgainOnce) {
    publishEnglish();
    KokoroAneModelStore(models).loadIfNeeded();
    // A graph cut short passes every check of the cache short of loading it.
    const fs::path graph = models / "kokoro-82m-coreml" / "ANE" / "KokoroProsody_v2.mlmodelc" / "model.onnx";
    const std::string whole = readFile(graph);
    // Half the graph keeps a file in place, so only the load itself finds the damage.
    writeFile(graph, whole.substr(0, whole.size() / 2));
    hub.clearRequests();
    KokoroAneModelStore store(models);
    store.loadIfNeeded();
    EXPECT_TRUE(store.isLoaded());
    // The refetched graph replaced the damaged file on disk, not just in memory.
    EXPECT_EQ(readFile(graph), whole);
    // One refetch of the damaged graph only; the other stages came from the cache.
    EXPECT_EQ(hub.countRequests("/resolve/main/ANE/KokoroProsody_v2.mlmodelc/model.onnx"), 1u);
    const auto lines = storeLog();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Cached KokoroProsody_v2.mlmodelc failed to load (");
    }));

    // A cached voice pack of the right size whose values cannot serve (not a number) is fetched once more.
    const std::string voiceBytes = readFile(tiny / "voice.bin");
    kokorotesthub::publishVoice(hub, KokoroAneVariant::english, "am_test", voiceBytes);
    std::string poisoned = voiceBytes;
    const float notANumber = std::numeric_limits<float>::quiet_NaN();
    // Writes a NaN over the float at byte offset 4000 (float index 1000); the file keeps its size,
    // so a size check alone cannot catch it.
    std::memcpy(poisoned.data() + 4 * 1000, &notANumber, 4);
    writeFile(models / "kokoro-82m-coreml" / "ANE" / "am_test.bin", poisoned);
    hub.clearRequests();
    // The voice comes back with the hub's good values after one fetch.
    EXPECT_EQ(store.voicePack("am_test").storage(), tinykokoro::readFloats(tiny / "voice.bin"));
    EXPECT_EQ(hub.countRequests("/resolve/main/ANE/am_test.bin"), 1u);
    // The cached file is overwritten with the good bytes.
    EXPECT_EQ(readFile(models / "kokoro-82m-coreml" / "ANE" / "am_test.bin"), voiceBytes);
    const auto voiceLines = storeLog();
    EXPECT_TRUE(std::any_of(voiceLines.begin(), voiceLines.end(), [](const std::string& line) {
        return line.starts_with("Cached voice pack 'am_test' cannot be used (");
    }));

    // When the hub cannot mend it either, the load error reaches the caller.
    writeFile(graph, whole.substr(0, whole.size() / 2));
    hub.addFault({TestHub::Fault::notFound404, "KokoroProsody_v2"});
    KokoroAneModelStore broken(models);
    // A fresh store, so nothing loaded earlier hides the failure.
    EXPECT_ANY_THROW(broken.loadIfNeeded());
    EXPECT_FALSE(broken.isLoaded());
}

// When the cached voice is damaged and no good copy can be had, the message starts with the load's
// own error and then says why the fetch did not help.
TEST_F(KokoroStore, ADamagedCachedVoiceThatCannotBeMendedSaysItIsDamaged) {
    publishEnglish();
    KokoroAneModelStore store(models);
    store.loadIfNeeded();
    std::string poisoned = readFile(tiny / "voice.bin");
    const float notANumber = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(poisoned.data() + 4 * 1000, &notANumber, 4);
    const fs::path cached = models / "kokoro-82m-coreml" / "ANE" / "am_test.bin";
    // The load's own error first, the fetch that could not mend it beside it.
    const std::string damage = "KokoroAne voice pack is invalid: non-finite value in row 4 at column 232 (" + cached.string() + "); ";
    struct Case {
        std::string name;
        bool offline;
        // In the case where the hub has no such voice, the hub has nothing under that name for the
        // english variant.
        bool hubDamaged;  // else the hub has no such voice
        std::string fetchFailure;
    };
    const std::vector<Case> cases{
        {"the hub lacks it", false, false,
         "no fresh copy could be fetched: KokoroAne voice 'am_test' is not available for the english variant. Available: "},
        {"the hub serves it damaged too", false, true,
         "no fresh copy could be fetched: KokoroAne voice pack is invalid: the hub's voice pack 'am_test' is damaged: non-finite "
         "value in row 4 at column 232 (am_test)"},
        {"offline", true, true, "offline mode is on, so no fresh copy was fetched"},
    };
    // The same loaded store serves all three cases; the cached file is written damaged again
    // before each one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the damaged-hub cases publish the poisoned bytes; the first case publishes nothing.
        if (c.hubDamaged) kokorotesthub::publishVoice(hub, KokoroAneVariant::english, "am_test", poisoned);
        writeFile(cached, poisoned);
        HFClient::setOfflineMode(c.offline);
        const auto message = kokoroStoreErrorText([&] { store.voicePack("am_test"); });
        // Offline mode is turned off right after the call, so the next case and later tests are
        // online.
        HFClient::setOfflineMode(false);
        // rfind at position 0 is a prefix test; the rest of the message (e.g. the list of
        // available voices) is not checked.
        EXPECT_EQ(message.rfind(damage + c.fetchFailure, 0), 0u) << message;
        // A failed repair leaves the old file in place.
        EXPECT_EQ(readFile(cached), poisoned) << "the damaged copy stays until a fresh one has loaded";
    }
}

// One fetch per voice per load: later requests fail at once with the same text until cleanup()
// clears the memory.
TEST_F(KokoroStore, AVoiceTheHubServesDamagedIsFetchedOncePerProcess) {
    // A cached voice pack that cannot serve, whose copy on the hub cannot either: the first request fetches
    // it once and fails; the later ones fail at once with the same error, asking the hub nothing, until
    // cleanup(); once the hub serves a whole copy, the request after cleanup() mends the file.
    publishEnglish();
    const std::string whole = readFile(tiny / "voice.bin");
    std::string poisoned = whole;
    const float notANumber = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(poisoned.data() + 4 * 1000, &notANumber, 4);
    const struct {
        const char* label;
        std::string voice;
        std::string damaged;  // cached and served alike
    } rows[] = {
        {"cut short", "am_cut", whole.substr(0, 4096)},
        {"a value that is not a number", "am_nan", poisoned},
    };
    // One store for both rows; each row starts with loadIfNeeded, since the previous row ends
    // after a cleanup and reload.
    KokoroAneModelStore store(models);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        store.loadIfNeeded();
        const fs::path cached = models / "kokoro-82m-coreml" / "ANE" / (row.voice + ".bin");
        kokorotesthub::publishVoice(hub, KokoroAneVariant::english, row.voice, row.damaged);
        writeFile(cached, row.damaged);
        // Counts every request whose path contains the voice name.
        const auto asked = [&] { return hub.countRequests(row.voice); };
        hub.clearRequests();
        const std::string first = kokoroStoreErrorText([&] { store.voicePack(row.voice); });
        EXPECT_NE(first.find("KokoroAne voice pack is invalid: "), std::string::npos) << first;
        EXPECT_NE(first.find("; no fresh copy could be fetched: "), std::string::npos) << first;
        const std::size_t once = asked();
        // At least one request, since fetching may take more than one request.
        EXPECT_GE(once, 1u);
        for (int later = 0; later < 2; ++later) {
            EXPECT_EQ(kokoroStoreErrorText([&] { store.voicePack(row.voice); }), first);
            EXPECT_EQ(asked(), once) << "fetched again while the hub serves the refused copy";
        }
        // The refused copy from the hub is not written over the cached one.
        EXPECT_EQ(readFile(cached), row.damaged);

        store.cleanup();
        store.loadIfNeeded();
        // The same message after a reload, now from a fresh fetch.
        EXPECT_EQ(kokoroStoreErrorText([&] { store.voicePack(row.voice); }), first);
        // Exactly one more round of the same size, so cleanup() cleared the memory and nothing
        // more was asked.
        EXPECT_EQ(asked(), 2 * once) << "fetched again after cleanup()";
        // Once the hub serves the whole file, the next load after cleanup fetches it and the voice
        // loads.
        kokorotesthub::publishVoice(hub, KokoroAneVariant::english, row.voice, whole);
        store.cleanup();
        store.loadIfNeeded();
        EXPECT_EQ(kokoroStoreErrorText([&] { store.voicePack(row.voice); }), "(no error)");
        EXPECT_EQ(readFile(cached), whole);
    }
}

// The bucketed generation as a test stands it in: assets in a folder of the test, a pipeline that records
// what it is given and answers with fixed timings.
class KokoroStoreV3Backend : public KokoroAneV3Backend {
public:
    // All assets and voices resolve under `root`; every call is recorded in the public fields for
    // the test to check.
    explicit KokoroStoreV3Backend(fs::path root) : root(std::move(root)) {}

    // Records the variant and returns the same folder whatever the arguments; an empty `variants`
    // shows the store never asked for assets.
    fs::path ensureAssets(KokoroAneVariant variant, const std::optional<fs::path>&, const platform::CancellationToken&) override {
        variants.push_back(variant);
        return root;
    }
    // Records the voice name and returns `<at>/<voice>.bin`, so the voice must already exist in
    // the folder the store passes.
    fs::path ensureVoice(const std::string& voice, KokoroAneVariant, const fs::path& at,
                         const platform::CancellationToken&) override {
        voices.push_back(voice);
        return at / (voice + ".bin");
    }
    // Keeps the three folders the store passes, in order, and returns a pipeline that writes back
    // into this object.
    std::unique_ptr<Pipeline> openPipeline(const fs::path& base, const fs::path& fast, const fs::path& decoder) override {
        folders = {base, fast, decoder};
        return std::make_unique<Recording>(*this);
    }

    // Holds a reference to its backend, so the backend must outlive every pipeline it opens; the
    // test keeps it in a shared_ptr for that.
    struct Recording : Pipeline {
        explicit Recording(KokoroStoreV3Backend& owner) : owner(owner) {}
        // Copies ids, style and speed into the owner, then answers with two samples, one duration
        // per id and fixed per-stage timings.
        Output synthesize(std::span<const std::int32_t> ids, std::span<const float> style, float speed,
                          const platform::CancellationToken&) override {
            owner.ids.assign(ids.begin(), ids.end());
            owner.style.assign(style.begin(), style.end());
            owner.speed = speed;
            Output output;
            output.samples = {0.25f, -0.5f};
            output.acousticFrames = 2;
            output.predictedDurations = std::vector<std::int32_t>(ids.size(), 1);
            // These named timings let the test check how the store folds them: Albert and
            // Albert_tail are summed, as are the two decoder parts.
            output.timings = {{"Albert", 0.2}, {"Albert_tail", 0.1}, {"Decoder_a", 0.5}, {"Decoder_b", 0.25},
                              {"PostAlbert", 1}, {"Prosody", 2}, {"SourceGenerator", 3}, {"Other", 9}};
            output.usedFastVocoder = true;
            return output;
        }
        KokoroStoreV3Backend& owner;
    };

    fs::path root;
    std::vector<KokoroAneVariant> variants;
    std::vector<std::string> voices;
    std::vector<fs::path> folders;
    std::vector<std::int32_t> ids;
    std::vector<float> style;
    float speed = 0;
};

// A v3 store first checks the system, variant and compute units; only a store that passes goes
// through the backend.
TEST_F(KokoroStore, TheBucketedGenerationIsCheckedThenReachedThroughItsBackend) {
    const fs::path root = directory / "v3";
    // The test folder stands in for the assets: vocabulary, a default voice and two more voice
    // files.
    fs::create_directories(root);
    fs::copy_file(tiny / "vocab.json", root / "vocab.json");
    fs::copy_file(tiny / "index_voice.bin", root / "af_heart.bin");
    fs::copy_file(tiny / "voice.bin", root / "jf_alpha.bin");
    fs::copy_file(tiny / "voice.bin", root / "af_other.bin");
    const auto backend = std::make_shared<KokoroStoreV3Backend>(root);

    struct Refusal {
        platform::OperatingSystemVersion system;
        KokoroAneVariant variant;
        KokoroAneComputeUnits units;
        std::string message;
    };
    const std::string prefix = "KokoroAne input processing failed: ";
    // The first case pairs an old system with an unsupported variant and gets the system message,
    // so the system is checked before the variant.
    const std::vector<Refusal> refusals{
        {{14, 7, 0}, KokoroAneVariant::spanish, KokoroAneComputeUnits::allAne(), prefix + "ANE-v3 requires macOS 15 / iOS 18 or newer"},
        {{26, 0, 0}, KokoroAneVariant::spanish, KokoroAneComputeUnits::defaultUnits(),
         prefix + "ANE-v3 currently supports English, Japanese and Mandarin"},
        {{26, 0, 0}, KokoroAneVariant::french, KokoroAneComputeUnits::aneTailGpu(),
         prefix + "ANE-v3 currently supports English, Japanese and Mandarin"},
        {{26, 0, 0}, KokoroAneVariant::english, KokoroAneComputeUnits::allAne(),
         prefix + "ANE-v3 uses its validated hybrid ANE/GPU routing; use default compute units"},
        {{27, 0, 0}, KokoroAneVariant::english, KokoroAneComputeUnits::cpuAndGpu(),
         prefix + "ANE-v3 uses its validated hybrid ANE/GPU routing; use default compute units"},
        {{26, 0, 0}, KokoroAneVariant::mandarin, KokoroAneComputeUnits::aneTailCpu(),
         prefix + "ANE-v3 uses its validated hybrid ANE/GPU routing; use default compute units"},
    };
    for (const auto& refusal : refusals) {
        // Fakes the OS version only for this iteration.
        platform::OperatingSystem::ScopedVersion system(refusal.system);
        KokoroAneModelStore store(models, refusal.units, refusal.variant, KokoroAneVersion::v3, backend);
        EXPECT_EQ(kokoroStoreErrorText([&] { store.loadIfNeeded(); }), refusal.message);
        EXPECT_FALSE(store.isLoaded());
    }
    // Every refused store failed before any ensureAssets call.
    EXPECT_TRUE(backend->variants.empty()) << "a refused store reaches for no asset";

    // The default units (read when the store loads) and the hybrid preset pass on every system.
    for (const int major : {26, 27}) {
        platform::OperatingSystem::ScopedVersion system({major, 0, 0});
        for (const auto units : {KokoroAneComputeUnits::defaultUnits(), KokoroAneComputeUnits::aneTailGpu()}) {
            KokoroAneModelStore japanese(models, units, KokoroAneVariant::japanese, KokoroAneVersion::v3, backend);
            japanese.loadIfNeeded();
            EXPECT_TRUE(japanese.isLoaded()) << major;
        }
    }
    KokoroAneModelStore store(models, KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::english,
                              KokoroAneVersion::v3, backend);
    store.loadIfNeeded();
    // The pipeline opens the base, fast and decoder folders under the asset root, in that order.
    EXPECT_EQ(backend->folders, (std::vector<fs::path>{root / "base", root / "fast", root / "decoder"}));
    EXPECT_EQ(store.repoDirectory(), root);
    EXPECT_EQ(store.vocabulary()->map.size(), 42u);
    // A v3 store loads no per-stage models, so asking for one fails as unloaded.
    EXPECT_EQ(kokoroStoreErrorText([&] { store.model(KokoroAneStage::albert); }),
              "KokoroAne model 'KokoroAlbert.mlmodelc' not loaded. Call initialize() first.");
    // A voice that is not yet loaded goes through ensureVoice, which records its name.
    EXPECT_EQ(store.voicePack("af_other").storage(), tinykokoro::readFloats(tiny / "voice.bin"));
    EXPECT_EQ(backend->voices.back(), "af_other");

    // The style row goes in as it is stored: the timbre half first.
    const auto row = store.voicePack("af_heart").slice(5);
    const std::vector<std::int32_t> ids{0, 3, 4, 0};
    // Speed 0.8 and the style halves go through to the pipeline.
    const auto result = store.synthesizeV3(ids, row.styleS, row.styleTimbre, 0.8f);
    std::vector<float> expectedStyle;
    for (int c = 0; c < 256; ++c) expectedStyle.push_back(static_cast<float>(4 * 1000 + c));  // row 4: 4 × 1000 + column
    EXPECT_EQ(backend->style, expectedStyle);
    EXPECT_EQ(backend->ids, ids);
    EXPECT_EQ(backend->speed, 0.8f);
    EXPECT_EQ(result.samples, (std::vector<float>{0.25f, -0.5f}));
    EXPECT_EQ(result.sampleRate, 24000);
    // Four encoder tokens, one per input id.
    EXPECT_EQ(result.encoderTokens, 4);
    EXPECT_EQ(result.acousticFrames, 2);
    EXPECT_EQ(result.inputIds, ids);
    EXPECT_EQ(result.predictedDurations.size(), 4u);
    // 0.3 is Albert 0.2 plus Albert_tail 0.1.
    EXPECT_DOUBLE_EQ(result.timings.albert, 0.3);
    // 0.75 is Decoder_a 0.5 plus Decoder_b 0.25.
    EXPECT_DOUBLE_EQ(result.timings.decoder, 0.75);
    EXPECT_EQ(result.timings.postAlbert, 1);
    EXPECT_EQ(result.timings.prosody, 2);
    EXPECT_EQ(result.timings.generator, 3);
    // None of the timings the pipeline reports, "Other" with 9 among them, go into these five
    // fields, so they sum to 0.
    EXPECT_EQ(result.timings.alignment + result.timings.noise + result.timings.vocoder + result.timings.tail +
                  result.timings.nativeSource,
              0);
    EXPECT_TRUE(result.usedFastVocoder);
    EXPECT_FALSE(result.normalizedText);

    store.cleanup();
    // After cleanup v3 synthesis reports the 'ANE-v3' model as not loaded.
    EXPECT_EQ(kokoroStoreErrorText([&] { store.synthesizeV3(ids, row.styleS, row.styleTimbre, 1.0f); }),
              "KokoroAne model 'ANE-v3' not loaded. Call initialize() first.");
}

// Each G2P front end refuses a store of another variant before any load or fetch.
TEST_F(KokoroStore, FrontEndsBelongToTheirVariant) {
    KokoroAneModelStore english(models);
    const std::string prefix = "KokoroAne input processing failed: ";
    EXPECT_EQ(kokoroStoreErrorText([&] { english.mandarinG2PPipeline(); }), prefix + "Mandarin G2P requested on a non-mandarin store");
    EXPECT_EQ(kokoroStoreErrorText([&] { english.japaneseG2PPipeline(); }), prefix + "Japanese G2P requested on a non-japanese store");
    EXPECT_EQ(kokoroStoreErrorText([&] { english.frenchG2PPipeline(); }), prefix + "French G2P requested on a non-french store");
    KokoroAneModelStore mandarin(models, KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::mandarin);
    // The right variant but no load yet: the repo folder is unknown, so it reports not loaded.
    EXPECT_EQ(kokoroStoreErrorText([&] { mandarin.mandarinG2PPipeline(); }),
              "KokoroAne model 'Mandarin G2P (repo not initialized)' not loaded. Call initialize() first.");
    EXPECT_TRUE(hub.requests().empty()) << "a refused front end fetches nothing";
}

// After a failed fetch the Spanish lexicon is not tried again until 300 s have passed on the
// injected clock; once loaded it stays.
TEST_F(KokoroStore, TheSpanishLexiconIsTriedAgainOnlyAfterFiveMinutes) {
    const auto clock = std::make_shared<testsupport::ManualClock>();
    // Every time the store reads goes through this manual clock for the test's lifetime.
    platform::Clock::Scoped scopedClock(clock);
    KokoroAneModelStore store(models, KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::spanish);
    const std::string path = "/resolve/main/es_lexicon_cache.json";

    // The hub has no lexicon yet: one request, then an empty lexicon and spelling rules only.
    EXPECT_TRUE(store.spanishLexicon()->lower.empty());
    EXPECT_EQ(hub.countRequests(path), 1u);
    const auto lines = log->messages("KokoroAneModelStore");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Spanish lexicon unavailable (") && line.ends_with("); using spelling rules only");
    }));
    hub.addFile(kokorotesthub::remoteRepo, "es_lexicon_cache.json", R"({"lower": {"méxico": ["m", "ˈe", "x", "i", "k", "o"]}})");
    // 1 s then 298 s makes 299 s, still short of 300: no new request and still empty.
    for (const double step : {1.0, 298.0}) {
        clock->advance(step);
        EXPECT_TRUE(store.spanishLexicon()->lower.empty());
        EXPECT_EQ(hub.countRequests(path), 1u) << "no new attempt before 300 s";
    }
    // The clock now reaches 300 s, so the next read tries again and finds the new file.
    clock->advance(1.0);
    // The phoneme list is joined into one string: m, ˈe, x, i, k, o give "mˈexiko".
    EXPECT_EQ(store.spanishLexicon()->lower.at("méxico"), "mˈexiko");
    EXPECT_EQ(hub.countRequests(path), 2u);
    EXPECT_EQ(store.spanishLexicon()->lower.size(), 1u);
    EXPECT_EQ(hub.countRequests(path), 2u) << "kept once loaded";

    // cleanup() forgets the lexicon and the pause; a cached file that does not read is fetched again.
    store.cleanup();
    // A cached file cut off mid-JSON does not parse, so the read after cleanup fetches the hub's
    // copy again; the count rises to 3.
    writeFile(models / "kokoro" / "es_lexicon_cache.json", "{\"lower\": [");
    EXPECT_EQ(store.spanishLexicon()->lower.size(), 1u);
    EXPECT_EQ(hub.countRequests(path), 3u);
}

// The Mandarin model set: the tiny chain, a vocabulary, the default voice and the tiny g2pW bundle, with
// the pinyin dictionaries and the g2pW text files; the jieba tables are left to each test.
class KokoroMandarinStore : public KokoroStore {
protected:
    // Adds the Mandarin chain, the g2pW bundle and the pinyin files to the hub; skips when the
    // tiny g2pW model is not available.
    void SetUp() override {
        KokoroStore::SetUp();
        // The base SetUp may have skipped; GTEST_SKIP only left that function, so this one returns
        // too.
        if (tiny.empty()) return;
        std::string whyNot;
        const auto g2pw = mandarintest::tinyG2pw(whyNot);
        if (!g2pw) GTEST_SKIP() << whyNot;
        kokorotesthub::publishChain(hub, tiny, KokoroAneVariant::mandarin, readFile(tiny / "vocab.json"));
        testsupport::TemporaryDirectory staging;
        // The g2pW graph is compiled into a staging folder and published under ANE-zh/g2pw/.
        tinyg2p::compile(*g2pw / "g2pw.onnx", staging / "g2pw.mlmodelc");
        kokorotesthub::publishFolder(hub, staging.path(), "ANE-zh/g2pw/");
        hub.addFile(kokorotesthub::remoteRepo, "ANE-zh/g2pw/vocab.txt", readFile(*g2pw / "vocab.txt"));
        hub.addFile(kokorotesthub::remoteRepo, "ANE-zh/g2pw/POLYPHONIC_CHARS.txt", readFile(*g2pw / "POLYPHONIC_CHARS.txt"));
        // Builds one entry: the code point's low three bytes from least significant up, two fixed
        // bytes 0 and 1, one length byte, then the reading's bytes.
        const auto single = [](std::uint32_t codePoint, const std::string& reading) {
            return std::string{char(codePoint & 0xFF), char((codePoint >> 8) & 0xFF), char(codePoint >> 16), 0, 1,
                               char(reading.size())} + reading;
        };
        // Three entries, which the load reports as singles=3.
        hub.addFile(kokorotesthub::remoteRepo, "ANE-zh/assets/pinyin_single.bin",
                    single(0x4F60, "nǐ") + single(0x597D, "hǎo") + single(0x4E2D, "zhōng"));
        // One phrase entry, which the load reports as phrases=1.
        hub.addFile(kokorotesthub::remoteRepo, "ANE-zh/assets/pinyin_phrases.bin", std::string("\x06\x00", 2) + "你好\x02\x03nǐ\x04hǎo");
    }

    // The first "Loaded Mandarin G2P (" line logged by the store, or "" when there is none.
    std::string mandarinStoreLine() const {
        for (const auto& line : storeLog()) {
            if (line.starts_with("Loaded Mandarin G2P (")) return line;
        }
        return "";
    }
};

// Missing jieba tables, damaged ones, or a g2pW catalogue that does not read each turn a part off
// with at most a warning; the pipeline is still built.
TEST_F(KokoroMandarinStore, ThePipelineGoesWithoutWhatItCanDoWithout) {
    KokoroAneModelStore store(models, KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::mandarin);
    // Set before the load, so the first build takes it.
    store.setMandarinCustomLexicon(MandarinCustomLexicon::parse("中 zhong4\n"));
    store.loadIfNeeded();
    // No jieba tables on the hub: no segmentation, no error.
    const auto pipeline = store.mandarinG2PPipeline();
    EXPECT_EQ(mandarinStoreLine(), "Loaded Mandarin G2P (phrases=1, singles=3, jieba=false, g2pw=on)");
    // A second call returns the same pipeline, not a rebuild.
    EXPECT_EQ(store.mandarinG2PPipeline(), pipeline);
    EXPECT_EQ(pipeline->customLexicon(), MandarinCustomLexicon::parse("中 zhong4\n")) << "set before the build";
    const std::string before = pipeline->phonemize("你好中");
    // A new lexicon reaches the existing pipeline in place: same pointer, different phonemes.
    store.setMandarinCustomLexicon(MandarinCustomLexicon::parse("你好 ni3 hao4\n"));
    EXPECT_EQ(store.mandarinG2PPipeline(), pipeline) << "no rebuild";
    EXPECT_NE(pipeline->phonemize("你好中"), before);
    EXPECT_EQ(pipeline->customLexicon(), MandarinCustomLexicon::parse("你好 ni3 hao4\n"));

    // Truncated jieba tables from the hub: a warning and no segmentation; kept as they are, and not
    // fetched again before the next cleanup().
    hub.addFile(kokorotesthub::remoteRepo, "ANE-zh/assets/jieba_hmm_start.bin", std::string(32, '\0'));
    hub.addFile(kokorotesthub::remoteRepo, "ANE-zh/assets/jieba_hmm_trans.bin", std::string(128, '\0'));
    hub.addFile(kokorotesthub::remoteRepo, "ANE-zh/assets/jieba_hmm_emit.bin", "cut");
    // A catalogue that is not UTF-8: g2pW goes off with a warning, not an error.
    writeFile(models / "kokoro-82m-coreml" / "ANE-zh" / "g2pw" / "POLYPHONIC_CHARS.txt", "\xff\xfe");
    store.cleanup();
    // Cleared so only the rebuild's log lines are checked below.
    log->clear();
    store.loadIfNeeded();
    const auto rebuilt = store.mandarinG2PPipeline();
    // cleanup() dropped the old pipeline; this one is built anew.
    EXPECT_NE(rebuilt, pipeline);
    EXPECT_EQ(rebuilt->customLexicon(), MandarinCustomLexicon::parse("你好 ni3 hao4\n")) << "the lexicon outlives cleanup()";
    EXPECT_EQ(mandarinStoreLine(), "Loaded Mandarin G2P (phrases=1, singles=3, jieba=false, g2pw=off)");
    const auto lines = storeLog();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Jieba HMM tables failed to parse (") && line.ends_with("); HMM segmentation disabled.");
    }));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("g2pW load failed (") && line.ends_with(") — Mandarin G2P will run dict-only");
    }));
    // The served tables are cached as they came, under g2p/ although the hub serves them under
    // assets/.
    EXPECT_EQ(readFile(models / "kokoro-82m-coreml" / "ANE-zh" / "g2p" / "jieba_hmm_emit.bin"), "cut");
    hub.clearRequests();
    store.loadIfNeeded();
    store.mandarinG2PPipeline();
    // The failed tables are not asked for again while the store stays loaded.
    EXPECT_EQ(hub.countRequests("jieba_hmm"), 0u);
    // After cleanup() they are fetched again (the hub still serves the same ones).
    store.cleanup();
    store.loadIfNeeded();
    store.mandarinG2PPipeline();
    // After cleanup all three tables are fetched once more.
    EXPECT_EQ(hub.countRequests("jieba_hmm"), 3u);
}

// A cached pinyin dictionary that does not parse is fetched again; if the hub's copy does not
// parse either, the error reaches the caller and no pipeline is kept.
TEST_F(KokoroMandarinStore, ACachedDictionaryThatDoesNotParseIsFetchedAgain) {
    KokoroAneModelStore store(models, KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::mandarin);
    store.loadIfNeeded();
    const fs::path singles = models / "kokoro-82m-coreml" / "ANE-zh" / "g2p" / "pinyin_single.bin";
    // A single byte is too short to parse.
    writeFile(singles, "\x4F");
    hub.clearRequests();
    // The refetched file gives the three single entries back.
    EXPECT_EQ(store.mandarinG2PPipeline()->dict().singles().size(), 3u);
    EXPECT_EQ(hub.countRequests("/resolve/main/ANE-zh/assets/pinyin_single.bin"), 1u);

    // A FIFO in the dictionary's place is damage too: it is mended, never waited on.
    store.cleanup();
    store.loadIfNeeded();
    // A FIFO with no writer in the file's place: opening it to read could block.
    testsupport::replaceWithFifo(singles);
    hub.clearRequests();
    std::size_t singleCount = 0;
    // Fails if the build waits on the FIFO; it must be treated as damage and replaced from the
    // hub.
    EXPECT_TRUE(testsupport::returnsWithoutAWriter(singles, [&] { singleCount = store.mandarinG2PPipeline()->dict().singles().size(); }))
        << "waited on a FIFO";
    EXPECT_EQ(singleCount, 3u);
    EXPECT_EQ(hub.countRequests("/resolve/main/ANE-zh/assets/pinyin_single.bin"), 1u);

    // The hub's copy is cut short too: the parse error reaches the caller and no pipeline is kept.
    store.cleanup();
    writeFile(singles, "\x4F");
    // The hub now answers with two bytes, which is still too short.
    hub.setAnswer("/" + std::string(kokorotesthub::remoteRepo) + "/resolve/main/ANE-zh/assets/pinyin_single.bin",
                  {200, "\x4F\x60", "application/octet-stream"});
    store.loadIfNeeded();
    // Two calls both throw, so the failed build left no pipeline behind.
    EXPECT_THROW(store.mandarinG2PPipeline(), MandarinPinyinDict::LoadError);
    EXPECT_THROW(store.mandarinG2PPipeline(), MandarinPinyinDict::LoadError);
}

}  // namespace kokoro_model_store_tests
