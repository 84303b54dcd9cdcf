#include "Quillo/ShellTestSupport.hpp"

#include <gtest/gtest.h>

using quillotest::ControllerFixture;
using Phase = quillo::AppController::Phase;
using ModelState = quillo::AppController::ModelState;

TEST(AppController, StartsIdleWithNothingLoaded) {
    ControllerFixture f;
    auto& c = f.make();
    EXPECT_EQ(c.phase(), Phase::idle());
    EXPECT_EQ(c.modelState(), ModelState::notDownloaded());
    EXPECT_EQ(c.level(), 0.f);
    EXPECT_FALSE(c.micAuthorized());
    EXPECT_FALSE(c.accessibilityTrusted());
    EXPECT_EQ(c.liveText(), "");
    EXPECT_FALSE(c.allSet());
}

TEST(AppController, StartLoadsAModelThatIsOnDisk) {
    ControllerFixture f;
    f.transcriber->progressReports = {{0.5, "Preparing the model for this computer…"}, {1.0, "Preparing the model for this computer…"}};
    auto& c = f.make();
    std::vector<ModelState> states;
    QObject::connect(&c, &quillo::AppController::modelStateChanged, [&](const ModelState& s) { states.push_back(s); });
    c.start();
    EXPECT_EQ(c.modelState(), ModelState::loading(0, "Loading model into memory…"));
    // Installed once by start() and again when the first permission read found the process trusted.
    EXPECT_EQ(f.keys->installs, 2);
    EXPECT_EQ(c.hotkey().monitorCount(), 1u);
    EXPECT_TRUE(c.micAuthorized());
    EXPECT_TRUE(c.accessibilityTrusted());
    f.scheduler->runAllBackground();
    EXPECT_EQ(c.modelState(), ModelState::ready());
    EXPECT_TRUE(c.allSet());
    const std::vector<ModelState> expected = {ModelState::loading(0, "Loading model into memory…"),
                                              ModelState::loading(0.5, "Preparing the model for this computer…"),
                                              ModelState::loading(1.0, "Preparing the model for this computer…"), ModelState::ready()};
    EXPECT_EQ(states, expected);
}

TEST(AppController, WithoutTheModelNothingLoadsUntilAsked) {
    ControllerFixture f;
    f.modelOnDisk = false;
    auto& c = f.make();
    c.start();
    EXPECT_EQ(c.modelState(), ModelState::notDownloaded());
    EXPECT_EQ(f.scheduler->pendingBackground(), 0u);
    c.loadModel();
    EXPECT_EQ(c.modelState(), ModelState::loading(0, "Preparing…"));
    c.loadModel();  // already loading
    f.scheduler->runAllBackground();
    EXPECT_EQ(f.transcriber->prepares, 1);
    EXPECT_EQ(c.modelState(), ModelState::ready());
    c.loadModel();  // ready is final
    EXPECT_EQ(f.scheduler->pendingBackground(), 0u);
    EXPECT_EQ(c.modelState(), ModelState::ready());
}

TEST(AppController, AFailedLoadStaysFailedUntilLoadedAgain) {
    ControllerFixture f;
    f.transcriber->prepareError = "The network connection was lost.";
    f.transcriber->progressReports = {{0.2, "Downloading model 1/5"}};
    auto& c = f.make();
    c.start();
    f.scheduler->runAllBackground();
    EXPECT_EQ(c.modelState(), ModelState::failed("The network connection was lost."));
    f.scheduler->advance(60);  // not retried by itself
    EXPECT_EQ(f.transcriber->prepares, 1);

    f.transcriber->prepareError.reset();
    f.transcriber->progressReports.clear();
    c.loadModel();
    EXPECT_EQ(c.modelState(), ModelState::loading(0, "Loading model into memory…"));
    f.scheduler->runAllBackground();
    EXPECT_EQ(c.modelState(), ModelState::ready());
}

TEST(AppController, LateProgressNeverTurnsAReadyModelBackToLoading) {
    ControllerFixture f;
    auto& c = f.make();
    c.start();
    f.scheduler->runAllBackground();
    ASSERT_EQ(c.modelState(), ModelState::ready());
    // The library reports once more after the load returned, from another thread.
    f.transcriber->lastProgress(1.0, "Preparing the model for this computer…");
    f.scheduler->drain();
    EXPECT_EQ(c.modelState(), ModelState::ready());
}

TEST(AppController, ProgressOfAnEarlierLoadIsIgnored) {
    ControllerFixture f;
    f.transcriber->prepareError = "offline";
    auto& c = f.make();
    c.start();
    f.scheduler->runAllBackground();
    auto firstLoadProgress = f.transcriber->lastProgress;
    ASSERT_EQ(c.modelState(), ModelState::failed("offline"));

    f.transcriber->prepareError.reset();
    c.loadModel();  // the second load, not yet running
    firstLoadProgress(0.9, "Downloading model 4/5");
    f.scheduler->drain();
    EXPECT_EQ(c.modelState(), ModelState::loading(0, "Loading model into memory…"));
    f.scheduler->runAllBackground();
    EXPECT_EQ(c.modelState(), ModelState::ready());
}

// A permission reader that counts how often it is asked (each asking costs a sound-server query and an
// X connection on this desktop).
struct CountingPermissions : quillotest::FakePermissions {
    bool microphoneAuthorized() override {
        ++micReads;
        return mic;
    }
    bool accessibilityTrusted() override {
        ++axReads;
        return ax;
    }
    int micReads = 0, axReads = 0;
};

TEST(AppController, PermissionsArePolledOnlyWhileWatchedAndTrustReinstallsTheKeyMonitorOnce) {
    ControllerFixture f;
    auto permissions = std::make_shared<CountingPermissions>();
    permissions->ax = false;
    permissions->mic = false;
    auto& c = f.make([&](quillo::AppController::Dependencies& d) { d.permissions = permissions; });
    int micWrites = 0;
    QObject::connect(&c, &quillo::AppController::micAuthorizedChanged, [&](bool) { ++micWrites; });
    c.start();
    EXPECT_FALSE(c.accessibilityTrusted());
    EXPECT_EQ(f.keys->installs, 1);
    EXPECT_EQ(micWrites, 1);
    EXPECT_EQ(permissions->micReads, 1);

    // No window shows the permissions: nothing is asked however long the program runs.
    permissions->ax = true;
    permissions->mic = true;
    f.scheduler->advance(600);
    EXPECT_EQ(permissions->micReads, 1);
    EXPECT_EQ(permissions->axReads, 1);
    EXPECT_FALSE(c.micAuthorized());
    EXPECT_EQ(f.scheduler->liveTimers(), 1u);  // the history pruning only

    // A window that shows them opens: they are read at once, then every 1.5 s.
    auto watch = c.watchPermissions();
    EXPECT_EQ(c.permissionWatchers(), 1);
    EXPECT_TRUE(c.accessibilityTrusted());
    EXPECT_TRUE(c.micAuthorized());
    EXPECT_EQ(f.keys->installs, 2);
    EXPECT_EQ(micWrites, 2);
    auto second = c.watchPermissions();  // a second window: no second poll
    EXPECT_EQ(micWrites, 2);
    f.scheduler->advance(1.4);
    EXPECT_EQ(micWrites, 2);
    f.scheduler->advance(0.1);  // the 1.5 s tick
    EXPECT_EQ(micWrites, 3);  // written (and announced) on every tick
    f.scheduler->advance(3);
    EXPECT_EQ(f.keys->installs, 2);  // still trusted: nothing reinstalled
    EXPECT_EQ(micWrites, 5);
    permissions->ax = false;  // revoked: the flag follows, the monitors stay
    f.scheduler->advance(1.5);
    EXPECT_FALSE(c.accessibilityTrusted());
    EXPECT_EQ(f.keys->installs, 2);
    EXPECT_EQ(f.keys->removals, 1);

    // Both windows closed: the polling stops.
    second.reset();
    f.scheduler->advance(1.5);
    EXPECT_EQ(micWrites, 7);
    watch.reset();
    EXPECT_EQ(c.permissionWatchers(), 0);
    const int reads = permissions->micReads;
    f.scheduler->advance(60);
    EXPECT_EQ(permissions->micReads, reads);
    EXPECT_EQ(f.scheduler->liveTimers(), 1u);
}

// With nothing polling, a microphone connected while every window was closed is found when a dictation
// begins, and a display that allows typing is found before a dictation settles for the clipboard.
TEST(AppController, UnpolledPermissionsAreReadAgainBeforeTheyRefuse) {
    ControllerFixture f;
    f.permissions->mic = false;
    f.permissions->ax = false;
    auto& c = f.make();
    c.start();
    f.scheduler->runAllBackground();
    ASSERT_FALSE(c.micAuthorized());
    f.permissions->mic = true;
    f.permissions->ax = true;
    f.record(1.0);
    EXPECT_EQ(f.recorder->starts, 1);
    c.finishRecording();
    f.scheduler->runAllBackground();
    EXPECT_TRUE(c.accessibilityTrusted());
    EXPECT_EQ(f.pastes, 1);  // typed, not left on the clipboard with a message
    EXPECT_EQ(c.phase(), Phase::idle());
}

TEST(AppController, RequestingTheMicrophoneRefreshesOnTheMainQueue) {
    ControllerFixture f;
    f.permissions->mic = false;
    auto& c = f.make();
    c.refreshPermissions();
    f.permissions->mic = true;
    c.requestMicrophone();
    EXPECT_EQ(f.permissions->requests, 1);
    EXPECT_FALSE(c.micAuthorized());  // the answer hops to the main queue first
    f.scheduler->drain();
    EXPECT_TRUE(c.micAuthorized());
}

TEST(AppController, HistoryIsPrunedEveryMinute) {
    ControllerFixture f;
    f.settings->setHistoryRetention(quillo::HistoryRetention::hour);
    f.store.now = f.scheduler->now();
    f.settings->addToHistory("old", std::nullopt);
    auto& c = f.make();
    c.start();
    f.scheduler->advance(3600 - 60);  // the item is 59 min old at the last tick
    EXPECT_EQ(f.settings->history().size(), 1u);
    f.scheduler->advance(120);
    EXPECT_TRUE(f.settings->history().empty());
}

TEST(AppController, DebugHooksAreInstalledOnlyWhenTheDefaultIsSet) {
    {
        ControllerFixture f;
        f.make().start();
        EXPECT_EQ(f.debugHookInstalls, 0);
    }
    {
        ControllerFixture f;
        f.store.defaults->set("debugHooks", true);
        f.make().start();
        EXPECT_EQ(f.debugHookInstalls, 1);
    }
}

TEST(AppController, AFailureClearsItselfAfterThreeAndAHalfSeconds) {
    ControllerFixture f;
    auto& c = f.ready();
    c.fail("first");
    EXPECT_EQ(c.phase(), Phase::error("first"));
    f.scheduler->advance(3.4);
    EXPECT_EQ(c.phase(), Phase::error("first"));
    f.scheduler->advance(0.1);
    EXPECT_EQ(c.phase(), Phase::idle());
    EXPECT_EQ(f.phaseChanges, (std::vector<Phase>{Phase::error("first"), Phase::idle()}));
}

TEST(AppController, TwoFailuresTwoSecondsApartShowTheSecondForOneAndAHalf) {
    ControllerFixture f;
    auto& c = f.ready();
    c.fail("first");
    f.scheduler->advance(2);
    c.fail("second");
    f.scheduler->advance(1.5);  // the first failure's block finds an error and clears it
    EXPECT_EQ(c.phase(), Phase::idle());
    f.scheduler->advance(2);  // the second's block finds idle and does nothing
    EXPECT_EQ(f.phaseChanges, (std::vector<Phase>{Phase::error("first"), Phase::error("second"), Phase::idle()}));
}

TEST(AppController, AFailureFollowedByARecordingLeavesTheRecordingAlone) {
    ControllerFixture f;
    auto& c = f.ready();
    c.fail("first");
    f.scheduler->advance(1);
    c.beginRecording();
    ASSERT_EQ(c.phase().kind, Phase::Kind::recording);
    f.scheduler->advance(3);
    EXPECT_EQ(c.phase().kind, Phase::Kind::recording);
}

TEST(AppController, AFailureResetsTheKeyMonitorAndTheLiveText) {
    ControllerFixture f;
    auto& c = f.ready();
    c.hotkey().setRecording(true);
    c.hotkey().setHandsFree(true);
    c.fail("boom");
    EXPECT_FALSE(c.hotkey().recording());
    EXPECT_FALSE(c.hotkey().handsFree());
    EXPECT_EQ(c.liveText(), "");
}

TEST(AppController, PreviewStateChangesTheViewsButNeverMovesTheOverlay) {
    ControllerFixture f;
    auto& c = f.make();
    int phaseSignals = 0;
    QObject::connect(&c, &quillo::AppController::phaseChanged, [&](const Phase&) { ++phaseSignals; });
    c.setPreviewState(Phase::error("x"), ModelState::loading(0.4, "Downloading model 2/5"), true, false, 0.7f);
    EXPECT_EQ(c.phase(), Phase::error("x"));
    EXPECT_EQ(c.modelState(), ModelState::loading(0.4, "Downloading model 2/5"));
    EXPECT_TRUE(c.micAuthorized());
    EXPECT_FALSE(c.accessibilityTrusted());
    EXPECT_FLOAT_EQ(c.level(), 0.7f);
    EXPECT_EQ(phaseSignals, 1);
    EXPECT_TRUE(f.phaseChanges.empty());
}

TEST(AppController, LevelReportsHopToTheMainQueue) {
    ControllerFixture f;
    auto& c = f.make();
    ASSERT_TRUE(f.recorder->onLevel);
    f.recorder->onLevel(0.25f);  // from the audio thread
    f.recorder->onLevel(0.5f);
    EXPECT_EQ(c.level(), 0.f);
    f.scheduler->drain();
    EXPECT_EQ(c.level(), 0.5f);  // in the order posted
}
