/*
 * These tests drive a HotkeyMonitor through a fake key source and a clock the test controls, and
 * check the events it emits and its recording and hands-free flags. Harness builds the monitor
 * from the fake source and a lambda that returns `now`, collects every emitted event in a vector,
 * and starts the monitor. play moves the clock forward before sending each event, so hold lengths
 * come only from the steps' delays. The first test runs a table of key sequences. The others cover
 * switching the trigger key, start and stop of the installed monitor, flags the controller clears,
 * and the Fn note.
 */
#include "Quillo/HotkeyMonitor.hpp"
#include "Quillo/ShellTestSupport.hpp"

#include <gtest/gtest.h>

using platform::KeyEvent;
using quillo::HotkeyMonitor;
using quillo::TriggerKey;
using Event = HotkeyMonitor::Event;

namespace {

// One step of a key sequence: wait `after` seconds, then send the event.
struct KeyStep {
    // Seconds added to the harness clock before the event is sent; a first step of 0 sends the
    // event at the starting time.
    double after;
    KeyEvent event;
};

// `held` is the modifier flags after the change: a nonzero flag reads as a press and 0 as a
// release, whichever side's key code comes with it.
KeyEvent flags(std::uint16_t code, std::uint64_t held) { return {KeyEvent::Kind::flagsChanged, code, held}; }
KeyEvent key(std::uint16_t code) { return {KeyEvent::Kind::keyDown, code, 0}; }

const KeyEvent rightOptionDown = flags(KeyEvent::rightOptionKey, KeyEvent::optionFlag);
const KeyEvent rightOptionUp = flags(KeyEvent::rightOptionKey, 0);
const KeyEvent escape = key(KeyEvent::escapeKey);
const KeyEvent letter = key(KeyEvent::otherKey);

struct Harness {
    // Shared so the test can inject events through send and read the installs and removals counts
    // after the monitor has registered.
    std::shared_ptr<quillotest::FakeKeySource> keys = std::make_shared<quillotest::FakeKeySource>();
    quillo::Date now{700000000};
    // Members are initialized in declaration order, so keys and now exist before the monitor. The
    // lambda reads `now` by reference to the harness, so each play step moves the monitor's clock.
    HotkeyMonitor monitor{keys, [this] { return now; }};
    std::vector<Event> events;

    Harness() {
        // The handler is set before start, so no event from the first key step is lost.
        monitor.setOnEvent([this](Event e) { events.push_back(e); });
        // Every harness has already installed once, so later install counts start from 1.
        monitor.start();
    }
    void play(const std::vector<KeyStep>& steps) {
        for (const auto& step : steps) {
            now = now.addingSeconds(step.after);
            keys->send(step.event);
        }
    }
};

struct Case {
    const char* name;
    std::vector<KeyStep> steps;
    std::vector<Event> expected;
    // The monitor's state expected after the last step.
    bool recording, handsFree;
};

}  // namespace

TEST(HotkeyMonitor, FollowsTheTriggerKeyTable) {
    // Trace of the threshold cases: a press followed by a release 0.29 s later is a tap, so only
    // start is emitted and recording and hands-free stay true. A release after 0.31 s is a hold,
    // which emits start and then stop.
    const std::vector<Case> cases = {
        {"hold 1 s: start on press, stop on release", {{0, rightOptionDown}, {1.0, rightOptionUp}}, {Event::start, Event::stop}, false, false},
        {"a hold just over the threshold is not a tap", {{0, rightOptionDown}, {0.31, rightOptionUp}}, {Event::start, Event::stop}, false, false},
        {"a hold just under the threshold is a tap", {{0, rightOptionDown}, {0.29, rightOptionUp}}, {Event::start}, true, true},
        {"tap: hands-free, no event on release", {{0, rightOptionDown}, {0.2, rightOptionUp}}, {Event::start}, true, true},
        {"the next press ends hands-free; its release emits nothing",
         {{0, rightOptionDown}, {0.2, rightOptionUp}, {3, rightOptionDown}, {1, rightOptionUp}},
         {Event::start, Event::stop}, false, false},
        {"Esc while held cancels", {{0, rightOptionDown}, {0.5, escape}, {0.5, rightOptionUp}}, {Event::start, Event::cancel}, false, false},
        {"Esc during hands-free cancels", {{0, rightOptionDown}, {0.1, rightOptionUp}, {2, escape}}, {Event::start, Event::cancel}, false, false},
        {"Esc when not recording is ignored", {{0, escape}}, {}, false, false},
        {"a letter while held cancels", {{0, rightOptionDown}, {0.5, letter}}, {Event::start, Event::cancel}, false, false},
        {"typing during hands-free emits nothing", {{0, rightOptionDown}, {0.1, rightOptionUp}, {1, letter}, {1, letter}}, {Event::start}, true, true},
        {"a letter when idle is ignored", {{0, letter}}, {}, false, false},
        {"left Option never triggers", {{0, flags(KeyEvent::leftOptionKey, KeyEvent::optionFlag)}, {1, flags(KeyEvent::leftOptionKey, 0)}}, {}, false, false},
        {"right Command does not trigger right Option", {{0, flags(KeyEvent::rightCommandKey, KeyEvent::commandFlag)}, {1, flags(KeyEvent::rightCommandKey, 0)}}, {}, false, false},
        {"a repeated down is ignored", {{0, rightOptionDown}, {0.1, rightOptionDown}, {1, rightOptionUp}}, {Event::start, Event::stop}, false, false},
        {"an up without a down is ignored", {{0, rightOptionUp}}, {}, false, false},
        // With left Option held, releasing right Option still shows the Option flag: a second down,
        // ignored; the dictation goes on until the next right-Option event.
        {"down and up are read from the flag, not the side",
         {{0, flags(KeyEvent::leftOptionKey, KeyEvent::optionFlag)}, {0.1, rightOptionDown}, {1, flags(KeyEvent::rightOptionKey, KeyEvent::optionFlag)}},
         {Event::start}, true, false},
    };
    for (const auto& c : cases) {
        // A fresh harness per case keeps one case's flags and clock from leaking into the next.
        Harness h;
        h.play(c.steps);
        EXPECT_EQ(h.events, c.expected) << c.name;
        EXPECT_EQ(h.monitor.recording(), c.recording) << c.name;
        EXPECT_EQ(h.monitor.handsFree(), c.handsFree) << c.name;
    }
}

TEST(HotkeyMonitor, EachTriggerKeyHasItsCodeAndFlagAndChangesWithoutRestart) {
    Harness h;
    h.monitor.setTriggerKey(TriggerKey::rightCommand);
    // Once the trigger is right Command, right Option emits nothing.
    h.play({{0, rightOptionDown}, {1, rightOptionUp}});
    EXPECT_TRUE(h.events.empty());
    h.play({{0, flags(KeyEvent::rightCommandKey, KeyEvent::commandFlag)}, {1, flags(KeyEvent::rightCommandKey, 0)}});
    EXPECT_EQ(h.events, (std::vector<Event>{Event::start, Event::stop}));

    h.monitor.setTriggerKey(TriggerKey::fn);
    h.play({{0, flags(KeyEvent::functionKey, KeyEvent::functionFlag)}});
    EXPECT_EQ(h.events.back(), Event::start);
    // Switching to Fn worked while the single install stayed in place.
    EXPECT_EQ(h.keys->installs, 1);  // no restart was needed

    EXPECT_EQ(HotkeyMonitor::keyCode(TriggerKey::rightOption), 61);
    EXPECT_EQ(HotkeyMonitor::modifierFlag(TriggerKey::rightOption), 0x80000u);
    EXPECT_EQ(HotkeyMonitor::keyCode(TriggerKey::rightCommand), 54);
    EXPECT_EQ(HotkeyMonitor::modifierFlag(TriggerKey::rightCommand), 0x100000u);
    EXPECT_EQ(HotkeyMonitor::keyCode(TriggerKey::fn), 63);
    EXPECT_EQ(HotkeyMonitor::modifierFlag(TriggerKey::fn), 0x800000u);
}

TEST(HotkeyMonitor, ADictationStartedElsewhereIsEndedByTheNextHold) {
    // A dictation begun from the status menu leaves `recording` false here: the next press emits start
    // (which the busy controller ignores) and its release after 0.3 s emits stop.
    Harness h;
    // A 0.5 s hold is past the tap threshold, so its release emits stop.
    h.play({{0, rightOptionDown}, {0.5, rightOptionUp}});
    EXPECT_EQ(h.events, (std::vector<Event>{Event::start, Event::stop}));
}

TEST(HotkeyMonitor, ClearedFlagsLetTheNextPressStartAfresh) {
    Harness h;
    h.play({{0, rightOptionDown}, {0.1, rightOptionUp}});  // hands-free
    // Clearing both flags means the next press is handled as a fresh start rather than ending
    // hands-free mode.
    h.monitor.setRecording(false);                         // the controller failed or cancelled
    h.monitor.setHandsFree(false);
    h.play({{1, rightOptionDown}});
    EXPECT_EQ(h.events, (std::vector<Event>{Event::start, Event::start}));
}

TEST(HotkeyMonitor, StartReinstallsAndStopRemovesTheMonitor) {
    Harness h;  // started once
    EXPECT_EQ(h.monitor.monitorCount(), 1u);
    // A second start removes the existing monitor before installing again, so one monitor remains.
    h.monitor.start();
    EXPECT_EQ(h.keys->installs, 2);
    EXPECT_EQ(h.keys->removals, 1);
    EXPECT_EQ(h.monitor.monitorCount(), 1u);
    h.monitor.stop();
    EXPECT_EQ(h.monitor.monitorCount(), 0u);
    // With the monitor removed, sent keys produce no events.
    h.play({{0, rightOptionDown}});
    EXPECT_TRUE(h.events.empty());

    // When installation fails, the monitor count stays 0 and no error is raised.
    h.keys->refuse = true;  // a monitor the system refuses is simply missing
    h.monitor.start();
    EXPECT_EQ(h.monitor.monitorCount(), 0u);
}

TEST(HotkeyMonitor, OnlyFnCarriesAnAvailabilityNote) {
    // The note is localized, so the language is pinned to English for the text match.
    testsupport::ScopedUserDefaults defaults;
    defaults->set("uiLanguage", "en");
    EXPECT_EQ(HotkeyMonitor::availabilityNote(TriggerKey::rightOption), "");
    EXPECT_EQ(HotkeyMonitor::availabilityNote(TriggerKey::rightCommand), "");
    EXPECT_NE(HotkeyMonitor::availabilityNote(TriggerKey::fn).find("Fn key sends no event"), std::string::npos);
}
