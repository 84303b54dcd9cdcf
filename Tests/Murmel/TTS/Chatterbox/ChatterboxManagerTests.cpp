// The Chatterbox manager: loading on demand, one load in flight for concurrent first calls (the hub
// holds its answers until the test lets them go, so the calls overlap whatever the scheduling), retry
// after a failed load, cancellation of a waiting caller, two managers on one folder meeting one damaged
// file, and the log lines.
#include "Murmel/ModelNames.hpp"
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxManager.hpp"
#include "Murmel/TTS/Chatterbox/TinyChatterbox.hpp"
#include "Murmel/TTS/OverlappingRepairs.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Support/FileContents.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/PredictionTap.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace chatterbox_manager_tests {

using namespace murmel;
namespace fs = std::filesystem;

class ChatterboxManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        const auto made = tinychatterbox::generated(whyNot);
        if (!made) GTEST_SKIP() << whyNot;
        tinychatterbox::serveRepository(*made, hub_);
        ModelRegistry::setBaseURL(hub_.baseURL());
        ModelHub::setOfflineMode(false);
    }
    void TearDown() override {
        hub_.clearFaults();
        hub_.releaseStalls();
        ModelRegistry::setBaseURL(std::nullopt);
    }

    // Waits (without a time limit deciding anything) until `condition` holds.
    static void waitUntil(const std::function<bool()>& condition) {
        while (!condition()) std::this_thread::yield();
    }

    testsupport::TestHub hub_;
    testsupport::TemporaryDirectory root_;
};

TEST_F(ChatterboxManagerTest, ConcurrentFirstCallsShareOneLoad) {
    ChatterboxManager manager(root_.path(), tinychatterbox::dimensions());
    testsupport::PredictionTap tap;
    // The first listing is held until released: the first caller's load stays in flight meanwhile.
    hub_.addFault({.fault = testsupport::TestHub::Fault::ignoreRange, .pathContains = "/api/models/", .times = 1, .holdHead = true});
    constexpr int callers = 6;
    std::atomic<int> entered{0};
    std::vector<std::string> failures(callers);
    std::vector<std::thread> threads;
    for (int k = 0; k < callers; ++k) {
        threads.emplace_back([&, k] {
            ++entered;
            try {
                if (k % 2 == 0) {
                    manager.initialize();
                } else {
                    EXPECT_FALSE(manager.synthesize("hi").samples.empty());
                }
            } catch (const std::exception& error) {
                failures[k] = error.what();
            }
        });
    }
    waitUntil([&] { return entered == callers && hub_.countRequests("/api/models/") >= 1; });
    hub_.clearFaults();
    hub_.releaseStalls();
    for (auto& thread : threads) thread.join();
    for (const auto& failure : failures) EXPECT_EQ(failure, "");
    EXPECT_EQ(tap.loads(), 4) << "the four models were loaded more than once";
    EXPECT_EQ(hub_.countRequests("/resolve/main/tables/tables.safetensors"), 1u);
    EXPECT_TRUE(manager.isLoaded());
}

TEST_F(ChatterboxManagerTest, AWaitingCallerCanBeCancelledAndAFailedLoadIsRetried) {
    ChatterboxManager manager(root_.path(), tinychatterbox::dimensions());
    hub_.addFault({.fault = testsupport::TestHub::Fault::ignoreRange, .pathContains = "/api/models/", .times = 1, .holdHead = true});
    std::string firstFailure;
    std::thread first([&] {
        try {
            manager.initialize();
        } catch (const std::exception& error) {
            firstFailure = error.what();
        }
    });
    waitUntil([&] { return hub_.countRequests("/api/models/") >= 1; });
    // A second caller that finds the load in flight waits for it; its cancellation reaches it there.
    const platform::CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(manager.initialize({}, cancelled), platform::CancellationError);
    // The held load then fails (the hub answers 404 from now on): the manager stays unloaded.
    hub_.clearFaults();
    hub_.addFault({.fault = testsupport::TestHub::Fault::notFound404});
    hub_.releaseStalls();
    first.join();
    EXPECT_NE(firstFailure, "");
    EXPECT_FALSE(manager.isLoaded());
    // The next call tries again, and succeeds.
    hub_.clearFaults();
    testsupport::ScopedLogCapture capture;
    EXPECT_NO_THROW(manager.initialize());
    EXPECT_TRUE(manager.isLoaded());
    EXPECT_EQ(capture->messages("ChatterboxManager"), std::vector<std::string>{"Chatterbox Multilingual models ready"});
    // A second initialize returns at once and logs nothing.
    capture->clear();
    manager.initialize();
    EXPECT_TRUE(capture->messages("ChatterboxManager").empty());
}

TEST_F(ChatterboxManagerTest, TwoManagersOnOneFolderMeetingADamagedTableBothLoadAfterOneRepair) {
    ChatterboxManager(root_.path(), tinychatterbox::dimensions()).initialize();
    // Found by a later process: what the hub served before does not count as just served.
    TtsCachedModelLoader::forgetFetches(root_.path());
    testsupport::writeFile(root_.path() / "chatterbox-multilingual" / ModelNames::Chatterbox::tablesFile, std::string(7, 'x'));
    ChatterboxManager first(root_.path(), tinychatterbox::dimensions());
    ChatterboxManager second(root_.path(), tinychatterbox::dimensions());
    hub_.clearRequests();
    // Both meet the damaged tables before either repairs, and the repairs overlap as badly as they can.
    testsupport::OverlappingRepairs overlap;
    const auto [firstFailure, secondFailure] = overlap.initializeBoth(first, second);
    EXPECT_EQ(firstFailure, "");
    EXPECT_EQ(secondFailure, "");
    EXPECT_EQ(overlap.failedLoads(), 2u);
    EXPECT_TRUE(overlap.secondWaited());
    EXPECT_EQ(hub_.countRequests(std::string("/resolve/main/") + ModelNames::Chatterbox::tablesFile), 1u);
    EXPECT_FALSE(first.synthesize("hi").samples.empty());
    EXPECT_FALSE(second.synthesize("hi").samples.empty());
}

TEST_F(ChatterboxManagerTest, SynthesisLoadsOnDemandAndLogsItsTimings) {
    ChatterboxManager manager(root_.path(), tinychatterbox::dimensions());
    testsupport::ScopedLogCapture capture;
    const auto audio = manager.synthesize("Hello there.", "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 3);
    EXPECT_EQ(audio.sampleRate, 24000);
    EXPECT_FALSE(audio.samples.empty());
    const auto messages = capture->messages("ChatterboxManager");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Chatterbox Multilingual models ready");
    EXPECT_EQ(messages[1].rfind("Synthesized ", 0), 0u) << messages[1];
    // A failed synthesis writes no line and leaves the manager loaded.
    capture->clear();
    EXPECT_THROW(manager.synthesize("hi", "zh"), ChatterboxError);
    EXPECT_TRUE(capture->messages("ChatterboxManager").empty());
    // cleanup drops the set; the next synthesis loads it again.
    manager.cleanup();
    EXPECT_FALSE(manager.isLoaded());
    EXPECT_EQ(manager.synthesize("Hello there.", "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 3).samples, audio.samples);

    EXPECT_EQ(ChatterboxManager::timingLine(72000, 150, 0.0129, 0.6751, 151, 0.0307, 0.0409),
              "Synthesized 3.00s (150 tokens): prefill 12ms, decode 4.5ms/token, flow 30ms, vocoder 40ms");
    EXPECT_EQ(ChatterboxManager::timingLine(0, 0, 0, 0.002, 0, 0, 0), "Synthesized 0.00s (0 tokens): prefill 0ms, decode 2.0ms/token, flow 0ms, vocoder 0ms");
}

}  // namespace chatterbox_manager_tests

namespace chatterbox_manager_initial_tests {

TEST(ChatterboxManagerInitialState, ANewManagerHoldsNothingAndTouchesNothing) {
    testsupport::TemporaryDirectory root;
    const murmel::ChatterboxManager manager(root.path() / "not-yet");
    EXPECT_FALSE(manager.isLoaded());
    EXPECT_FALSE(std::filesystem::exists(root.path() / "not-yet"));
}

}  // namespace chatterbox_manager_initial_tests
