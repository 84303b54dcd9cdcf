/*
 * Exercises the controller's dictation path through the fixture's fakes: why a dictation is
 * refused, which device and sounds a recording uses, and which recordings are dropped as too
 * short. It also covers how a finished transcription is stored and then inserted (by paste, into
 * our own field, or left on the clipboard), and how errors, cancellation and the trigger key
 * change the phase. It tests the live preview too, which retranscribes recent audio while
 * recording. Time moves only through the fixture scheduler's advance, and background jobs run only
 * when a test runs them, so each step's intermediate state can be checked.
 */
#include "Quillo/ShellTestSupport.hpp"
#include "Quillo/TextInserter.hpp"

#include <gtest/gtest.h>

using quillotest::ControllerFixture;
using Phase = quillo::AppController::Phase;
using ModelState = quillo::AppController::ModelState;
using Sound = quillo::SoundPlayer::Sound;

namespace {

// These texts must match the controller's error messages word for word, since the tests compare
// whole phases.
const std::string micMessage = "No microphone found — connect one or open Quillo → Finish setup";
const std::string loadingMessage = "The model is still loading…";
const std::string notDownloadedMessage = "Model not downloaded — open Quillo → Finish setup";
const std::string clipboardMessage = "Text copied to the clipboard: paste it with Ctrl+V. Quillo pastes by itself in an X11 session (through XTest)";

}  // namespace

TEST(DictationFlow, BeginRefusesWithTheRightMessage) {
    struct Case {
        const char* name;
        bool mic;
        bool modelOnDisk;
        // Set only where the model is on disk, so that the load begun by start() fails.
        std::optional<std::string> prepareError;  // with a model on disk: the load at start fails
        bool finishLoad;                          // run the load that start() began
        std::string message;
        ModelState::Kind modelAfter;
        int preparesAfter;
    };
    // The order of checks shows here: a missing microphone is reported before a missing model, and
    // a model that is not downloaded begins loading while the recording is still refused.
    const std::vector<Case> cases = {
        {"no microphone wins over a missing model", false, false, std::nullopt, false, micMessage, ModelState::Kind::notDownloaded, 0},
        {"not downloaded: message and the download starts", true, false, std::nullopt, false, notDownloadedMessage, ModelState::Kind::loading, 0},
        {"still loading", true, true, std::nullopt, false, loadingMessage, ModelState::Kind::loading, 0},
        {"a failed load says still loading and is not retried", true, true, std::string("offline"), true, loadingMessage, ModelState::Kind::failed, 1},
    };
    for (const auto& c : cases) {
        ControllerFixture f;
        f.permissions->mic = c.mic;
        f.modelOnDisk = c.modelOnDisk;
        f.transcriber->prepareError = c.prepareError;
        auto& controller = f.make();
        controller.start();
        // Only here does the load run, turning the model state to failed; in the other rows it
        // stays loading or not downloaded.
        if (c.finishLoad) f.scheduler->runAllBackground();
        controller.beginRecording();
        EXPECT_EQ(controller.phase(), Phase::error(c.message)) << c.name;
        EXPECT_EQ(controller.modelState().kind, c.modelAfter) << c.name;
        EXPECT_EQ(f.transcriber->prepares, c.preparesAfter) << c.name;
        // A refused begin never starts the recorder and plays no sound.
        EXPECT_EQ(f.recorder->starts, 0) << c.name;
        EXPECT_TRUE(f.sounds->played.empty()) << c.name;
    }
}

TEST(DictationFlow, BeginRecordsFromTheChosenDevice) {
    ControllerFixture f;
    auto& c = f.ready();
    c.beginRecording();
    // The recording phase carries the start time from the scheduler clock; the controller later
    // measures the recording's length from it.
    EXPECT_EQ(c.phase(), Phase::recording(f.scheduler->now()));
    EXPECT_EQ(f.phaseChanges, (std::vector<Phase>{Phase::recording(f.scheduler->now())}));
    EXPECT_EQ(f.recorder->uid, std::nullopt);  // empty setting: the default input
    EXPECT_EQ(f.sounds->played, (std::vector<Sound>{Sound::start}));
    // A second begin during a recording changes nothing, so the recorder's start count stays at 1.
    c.beginRecording();  // busy: ignored
    EXPECT_EQ(f.recorder->starts, 1);
    c.cancelRecording();

    // The next begin reads the settings again: the device name is passed to the recorder, and with
    // sounds off the played list keeps only the first start sound.
    f.settings->setMicDeviceUID("alsa_input.usb-mic");
    f.settings->setPlaySounds(false);
    c.beginRecording();
    EXPECT_EQ(f.recorder->uid, std::optional<std::string>("alsa_input.usb-mic"));
    EXPECT_EQ(f.sounds->played.size(), 1u);
}

TEST(DictationFlow, ARecorderThatCannotStartShowsItsError) {
    ControllerFixture f;
    auto& c = f.ready();
    f.recorder->startError = "Microphone unavailable";
    c.beginRecording();
    EXPECT_EQ(c.phase(), Phase::error("Microphone unavailable"));
    // The start sound is played only after the recorder has started, so a failed start stays
    // silent.
    EXPECT_TRUE(f.sounds->played.empty());
}

TEST(DictationFlow, BeginWhileAnErrorShowsStartsAtOnce) {
    ControllerFixture f;
    auto& c = f.ready();
    c.fail("earlier");
    c.beginRecording();
    const quillo::Date now = f.scheduler->now();
    // A begin during an error first clears the error to idle, then records, with no wait for the
    // error's 3.5 s timer.
    EXPECT_EQ(f.phaseChanges, (std::vector<Phase>{Phase::error("earlier"), Phase::idle(), Phase::recording(now)}));
}

TEST(DictationFlow, TooShortRecordingsAreDroppedWithBothSounds) {
    struct Case {
        const char* name;
        double seconds;     // from begin to finish
        double audio;       // seconds of audio delivered
    };
    // The fixture feeds 16000 samples a second (0.5 s gives 8000 below), so 0.25 s is 4000
    // samples. The third row shows that enough elapsed time does not save a recording with too few
    // samples, and 0.25 s itself counts as too short.
    const std::vector<Case> cases = {
        {"stopped 0.2 s after it started", 0.2, 0.2},
        {"exactly 0.25 s", 0.25, 0.25},
        {"long enough but only 4000 samples", 1.0, 0.25},
    };
    for (const auto& c : cases) {
        ControllerFixture f;
        auto& controller = f.ready();
        controller.beginRecording();
        f.recorder->feed(c.audio);
        f.scheduler->advance(c.seconds);
        controller.finishRecording();
        EXPECT_EQ(controller.phase(), Phase::idle()) << c.name;
        // A dropped recording still plays the stop sound after the start sound.
        EXPECT_EQ(f.sounds->played, (std::vector<Sound>{Sound::start, Sound::stop})) << c.name;
        f.scheduler->runAllBackground();
        // Nothing is sent to the transcriber, not even a late job.
        EXPECT_TRUE(f.transcriber->calls.empty()) << c.name;
        EXPECT_TRUE(f.settings->history().empty()) << c.name;
    }
}

TEST(DictationFlow, ATrustedDictationIsStoredAndInsertedWithOneSpace) {
    ControllerFixture f;
    auto& c = f.ready();
    f.settings->setLanguage(quillo::DictationLanguage::ru);
    f.clipboard->setItems({quillotest::textItem("before")});
    // Two seconds of audio, i.e. 32000 samples.
    f.record(2);
    c.finishRecording();
    // At finish the phase moves to transcribing and the level is reset at once, before any
    // background job runs.
    EXPECT_EQ(c.phase(), Phase::transcribing());
    EXPECT_EQ(c.level(), 0.f);
    f.scheduler->runAllBackground();

    ASSERT_FALSE(f.transcriber->calls.empty());
    const auto& final = f.transcriber->calls.back();
    // Unlike a live preview, the final transcription gets every sample and the language chosen in
    // the settings.
    EXPECT_EQ(final.count, 32000u);  // the whole recording
    EXPECT_EQ(final.language, quillo::DictationLanguage::ru);
    EXPECT_EQ(c.phase(), Phase::idle());
    ASSERT_EQ(f.settings->history().size(), 1u);
    EXPECT_EQ(f.settings->history()[0].text, "hello");
    EXPECT_EQ(f.store.recordings->savedSampleCounts, (std::vector<std::size_t>{32000}));
    // Through the clipboard and the paste shortcut, the old contents back after the paste was taken.
    EXPECT_EQ(f.clipboard->text(), "hello ");
    EXPECT_EQ(f.pastes, 1);
    f.clipboard->taken = true;
    f.scheduler->advance(quillo::TextInserter::restoreDelay);
    EXPECT_EQ(f.clipboard->text(), "before");
    EXPECT_EQ(f.phaseChanges.back(), Phase::idle());
}

TEST(DictationFlow, AFocusedFieldOfOurOwnGetsTheTextDirectly) {
    ControllerFixture f;
    auto& c = f.ready();
    // With our own field focused, the text goes in through the fixture's own-field hook, and the
    // clipboard is never written.
    f.ownFieldFocused = true;
    f.record(1);
    c.finishRecording();
    f.scheduler->runAllBackground();
    EXPECT_EQ(f.ownFieldText, (std::vector<std::string>{"hello "}));
    EXPECT_EQ(f.clipboard->writes, 0);
    EXPECT_EQ(f.pastes, 0);
}

TEST(DictationFlow, WithoutAccessibilityTheTextGoesToTheClipboardAndAMessageShows) {
    ControllerFixture f;
    f.permissions->ax = false;
    auto& c = f.ready();
    f.record(1);
    c.finishRecording();
    f.scheduler->runAllBackground();
    ASSERT_EQ(f.clipboard->contents.size(), 1u);
    // Without typing permission, the clipboard holds exactly one plain text item with no added
    // space.
    EXPECT_EQ(f.clipboard->contents[0], quillotest::textItem("hello"));  // no space, no other type
    EXPECT_EQ(f.pastes, 0);
    EXPECT_EQ(f.settings->history().size(), 1u);
    EXPECT_EQ(c.phase(), Phase::error(clipboardMessage));
    const std::vector<Phase> tail(f.phaseChanges.end() - 3, f.phaseChanges.end());
    // The last three phases are transcribing, idle, then the clipboard message. The message clears
    // after 3.5 s, and the clipboard keeps the text.
    EXPECT_EQ(tail, (std::vector<Phase>{Phase::transcribing(), Phase::idle(), Phase::error(clipboardMessage)}));
    f.scheduler->advance(3.5);
    EXPECT_EQ(c.phase(), Phase::idle());
    EXPECT_EQ(f.clipboard->text(), "hello");  // never restored
}

TEST(DictationFlow, TheTextIsPostProcessedWithTheSettingsOfTheStop) {
    ControllerFixture f;
    auto& c = f.ready();
    f.transcriber->text = "say quillo please";
    f.record(1);
    // The replacement is set before the stop and removed after it. The result still uses it,
    // because the settings are taken at the stop.
    f.settings->setReplacements({{quillo::Uuid(), "quillo", "Quillo"}});
    c.finishRecording();
    f.settings->setReplacements({});  // changed during the transcription: too late
    f.scheduler->runAllBackground();
    ASSERT_EQ(f.settings->history().size(), 1u);
    EXPECT_EQ(f.settings->history()[0].text, "say Quillo please");
}

TEST(DictationFlow, AnEmptyTextEndsQuietly) {
    ControllerFixture f;
    auto& c = f.ready();
    // A whitespace-only result stores nothing, writes nothing, and shows no error, even after 5 s.
    f.transcriber->text = "  ";
    f.record(1);
    c.finishRecording();
    f.scheduler->runAllBackground();
    EXPECT_EQ(c.phase(), Phase::idle());
    EXPECT_TRUE(f.settings->history().empty());
    EXPECT_EQ(f.clipboard->writes, 0);
    f.scheduler->advance(5);
    EXPECT_EQ(f.phaseChanges.back(), Phase::idle());
}

TEST(DictationFlow, ATranscriptionErrorIsShownAndNothingIsStored) {
    ControllerFixture f;
    auto& c = f.ready();
    f.record(1);
    c.finishRecording();
    // The error is set after the stop but before the job runs, so it applies to the final
    // transcription.
    f.transcriber->transcribeError = "The speech model isn't loaded yet";
    f.scheduler->runAllBackground();
    EXPECT_EQ(c.phase(), Phase::error("The speech model isn't loaded yet"));
    EXPECT_TRUE(f.settings->history().empty());
}

TEST(DictationFlow, FinishAndCancelAreIgnoredOutsideRecording) {
    ControllerFixture f;
    auto& c = f.ready();
    // While idle, finish and cancel change no phase.
    c.finishRecording();
    c.cancelRecording();
    EXPECT_TRUE(f.phaseChanges.empty());
    f.record(1);
    c.finishRecording();
    // During transcribing, finish, cancel and begin are all ignored. The one recording still ends
    // in a single history item, with a single recorder start.
    c.finishRecording();  // during transcribing
    c.cancelRecording();
    c.beginRecording();
    EXPECT_EQ(c.phase(), Phase::transcribing());
    f.scheduler->runAllBackground();
    EXPECT_EQ(f.settings->history().size(), 1u);
    EXPECT_EQ(f.recorder->starts, 1);
}

TEST(DictationFlow, CancelDiscardsTheRecordingSilently) {
    ControllerFixture f;
    auto& c = f.ready();
    f.record(2);
    // Running the background lets a preview job set the live text before the cancel.
    f.scheduler->runAllBackground();  // a live preview has shown text
    ASSERT_EQ(c.liveText(), "hello");
    c.hotkey().setRecording(true);
    f.recorder->onLevel(0.8f);
    f.scheduler->drain();
    // Cancel resets the live text, the level and the key monitor's recording flag, stops the
    // recorder, and plays no stop sound. Nothing is stored later, even after timers and jobs run.
    c.cancelRecording();
    EXPECT_EQ(c.phase(), Phase::idle());
    EXPECT_EQ(c.liveText(), "");
    EXPECT_EQ(c.level(), 0.f);
    EXPECT_FALSE(c.hotkey().recording());
    EXPECT_FALSE(f.recorder->recording);
    EXPECT_EQ(f.sounds->played, (std::vector<Sound>{Sound::start}));
    f.scheduler->advance(5);
    f.scheduler->runAllBackground();
    EXPECT_TRUE(f.settings->history().empty());
}

TEST(DictationFlow, TheTriggerKeyDrivesTheController) {
    ControllerFixture f;
    auto& c = f.ready();
    using platform::KeyEvent;
    // Pressing the right Option key, with its flag set, begins a recording; the release, with no
    // flags, finishes it.
    f.keys->send({KeyEvent::Kind::flagsChanged, KeyEvent::rightOptionKey, KeyEvent::optionFlag});
    EXPECT_EQ(c.phase().kind, Phase::Kind::recording);
    // One second of audio and elapsed time keeps the recording above the too-short limit.
    f.recorder->feed(1);
    f.scheduler->advance(1);
    f.keys->send({KeyEvent::Kind::flagsChanged, KeyEvent::rightOptionKey, 0});
    EXPECT_EQ(c.phase(), Phase::transcribing());
    f.scheduler->runAllBackground();
    f.keys->send({KeyEvent::Kind::flagsChanged, KeyEvent::rightOptionKey, KeyEvent::optionFlag});
    EXPECT_EQ(c.phase().kind, Phase::Kind::recording);
    // Escape pressed during a recording cancels it straight back to idle.
    f.keys->send({KeyEvent::Kind::keyDown, KeyEvent::escapeKey, KeyEvent::optionFlag});
    EXPECT_EQ(c.phase(), Phase::idle());
}

// MARK: live preview

TEST(DictationFlow, LivePreviewSkipsShortAndUnchangedAudio) {
    ControllerFixture f;
    auto& c = f.ready();
    c.beginRecording();
    // A preview attempt comes at each 0.45 s tick. 8000 samples are too few, so no job is queued.
    f.recorder->feed(0.5);  // exactly 8000 samples: too few
    f.scheduler->advance(0.45);
    EXPECT_EQ(f.scheduler->pendingBackground(), 0u);

    // After 0.1 s more, the 9600 samples are enough, and one preview job is queued over all of
    // them.
    f.recorder->feed(0.1);
    f.scheduler->advance(0.45);
    ASSERT_EQ(f.scheduler->pendingBackground(), 1u);
    f.scheduler->runAllBackground();
    EXPECT_EQ(c.liveText(), "hello");
    EXPECT_EQ(f.transcriber->calls.back().count, 9600u);

    // A tick with no audio added since the last attempt queues nothing.
    f.scheduler->advance(0.45);  // no new audio since the previous attempt
    EXPECT_EQ(f.scheduler->pendingBackground(), 0u);
    f.recorder->feed(0.1);
    f.scheduler->advance(0.45);
    EXPECT_EQ(f.scheduler->pendingBackground(), 1u);
}

TEST(DictationFlow, LivePreviewFollowsTheLatestTwentySeconds) {
    ControllerFixture f;
    auto& c = f.ready();
    c.beginRecording();
    // From 30 s of audio (480000 samples), the preview takes the last 320000. The checked first
    // and last values are the samples at positions 160000 and 479999.
    f.recorder->feed(30);
    f.scheduler->advance(0.45);
    f.scheduler->runAllBackground();
    const auto preview = f.transcriber->calls.back();
    EXPECT_EQ(preview.count, 320000u);
    EXPECT_EQ(preview.first, 160000.f);  // the last 20 of 30 s
    EXPECT_EQ(preview.last, 479999.f);
    // Brings the elapsed time to 30 s, so the recording is long enough at finish.
    f.scheduler->advance(29.55);
    f.scheduler->runAllBackground();
    c.finishRecording();
    f.scheduler->runAllBackground();
    const auto final = f.transcriber->calls.back();
    // The final transcription starts at sample 0 and covers the whole recording.
    EXPECT_EQ(final.count, 480000u);
    EXPECT_EQ(final.first, 0.f);
}

TEST(DictationFlow, LivePreviewIgnoresErrorsAndTriesAgain) {
    ControllerFixture f;
    auto& c = f.ready();
    c.beginRecording();
    f.recorder->feed(1);
    // A failing preview leaves the recording running and the live text empty. The next tick with
    // new audio tries again and succeeds.
    f.transcriber->transcribeError = "busy";
    f.scheduler->advance(0.45);
    f.scheduler->runAllBackground();
    EXPECT_EQ(c.phase().kind, Phase::Kind::recording);
    EXPECT_EQ(c.liveText(), "");
    f.transcriber->transcribeError.reset();
    f.recorder->feed(0.1);
    f.scheduler->advance(0.45);
    f.scheduler->runAllBackground();
    EXPECT_EQ(c.liveText(), "hello");
}

TEST(DictationFlow, ALatePreviewResultDoesNotTouchTheLiveText) {
    ControllerFixture f;
    auto& c = f.ready();
    f.transcriber->text = "final words";
    c.beginRecording();
    f.recorder->feed(1);
    f.scheduler->advance(0.45);
    // A preview job is queued when the recording stops, and runNextBackground then runs just that
    // job.
    ASSERT_EQ(f.scheduler->pendingBackground(), 1u);  // a preview transcription under way
    int liveWrites = 0;
    QObject::connect(&c, &quillo::AppController::liveTextChanged, [&](const std::string&) { ++liveWrites; });
    c.finishRecording();
    f.scheduler->runNextBackground();  // the preview's result arrives after the stop
    EXPECT_EQ(c.liveText(), "");
    // The preview's result arrives after the stop and neither sets nor announces the live text.
    EXPECT_EQ(liveWrites, 0);
    f.scheduler->runAllBackground();
    f.scheduler->advance(2);
    // After the final job and 2 s more, no preview job is queued, and the history holds the final
    // transcription's text.
    EXPECT_EQ(f.scheduler->pendingBackground(), 0u);  // the preview loop ended
    EXPECT_EQ(f.settings->history()[0].text, "final words");
}
