#include "Platform/Input/GlobalKeyMonitor.hpp"
#include "Platform/Input/SyntheticInput.hpp"
#include "Platform/Input/PasteChord.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/FocusedTestWindow.hpp"
#include "Support/KeyboardGrab.hpp"
#include "Support/XvfbServer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using platform::GlobalKeyMonitor;
using platform::KeyEvent;
using platform::SyntheticInput;

namespace {

class EventLog {
public:
    void add(const KeyEvent& e) {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
        changed_.notify_all();
    }
    // Waits (bounded) until `count` events arrived; returns what arrived.
    std::vector<KeyEvent> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return events_.size() >= count; });
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<KeyEvent> events_;
};

}  // namespace

TEST(GlobalKeyMonitor, NoDisplayGivesNoMonitor) {
    EXPECT_EQ(GlobalKeyMonitor::start([](const KeyEvent&) {}, std::string(":7391")), nullptr);
    EXPECT_FALSE(SyntheticInput::isTrusted(std::string(":7391")));
}

TEST(GlobalKeyMonitor, SeesModifierAndKeyEventsSentThroughXTest) {
    testsupport::XvfbServer server;
    if (!server.display()) GTEST_SKIP() << "no headless X server: " << server.failure();
    const std::string display = *server.display();
    ASSERT_TRUE(SyntheticInput::isTrusted(display));

    EventLog log;
    auto monitor = GlobalKeyMonitor::start([&](const KeyEvent& e) { log.add(e); }, display);
    ASSERT_NE(monitor, nullptr);

    // Right Alt down, a letter, Escape, right Alt up, then right Super down/up.
    ASSERT_TRUE(SyntheticInput::sendKey("Alt_R", true, display));
    ASSERT_TRUE(SyntheticInput::sendKey("a", true, display));
    ASSERT_TRUE(SyntheticInput::sendKey("a", false, display));
    ASSERT_TRUE(SyntheticInput::sendKey("Escape", true, display));
    ASSERT_TRUE(SyntheticInput::sendKey("Escape", false, display));
    ASSERT_TRUE(SyntheticInput::sendKey("Alt_R", false, display));
    ASSERT_TRUE(SyntheticInput::sendKey("Super_R", true, display));
    ASSERT_TRUE(SyntheticInput::sendKey("Super_R", false, display));

    const auto events = log.waitFor(6);
    ASSERT_EQ(events.size(), 6u);
    using K = KeyEvent::Kind;
    EXPECT_EQ(events[0].kind, K::flagsChanged);
    EXPECT_EQ(events[0].keyCode, KeyEvent::rightOptionKey);
    EXPECT_TRUE(events[0].modifierFlags & KeyEvent::optionFlag);
    EXPECT_EQ(events[1].kind, K::keyDown);
    EXPECT_EQ(events[1].keyCode, KeyEvent::otherKey);
    EXPECT_EQ(events[2].keyCode, KeyEvent::escapeKey);
    EXPECT_EQ(events[3].keyCode, KeyEvent::rightOptionKey);
    EXPECT_FALSE(events[3].modifierFlags & KeyEvent::optionFlag);
    EXPECT_EQ(events[4].keyCode, KeyEvent::rightCommandKey);
    EXPECT_TRUE(events[4].modifierFlags & KeyEvent::commandFlag);
    EXPECT_FALSE(events[5].modifierFlags & KeyEvent::commandFlag);

    monitor->stop();
    monitor->stop();  // idempotent
}

TEST(GlobalKeyMonitor, OptionFlagFollowsEitherAltKey) {
    testsupport::XvfbServer server;
    if (!server.display()) GTEST_SKIP() << "no headless X server: " << server.failure();
    const std::string display = *server.display();
    EventLog log;
    auto monitor = GlobalKeyMonitor::start([&](const KeyEvent& e) { log.add(e); }, display);
    ASSERT_NE(monitor, nullptr);
    // With left Alt held, releasing right Alt still shows the Option flag.
    SyntheticInput::sendKey("Alt_L", true, display);
    SyntheticInput::sendKey("Alt_R", true, display);
    SyntheticInput::sendKey("Alt_R", false, display);
    SyntheticInput::sendKey("Alt_L", false, display);
    const auto events = log.waitFor(4);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2].keyCode, KeyEvent::rightOptionKey);
    EXPECT_TRUE(events[2].modifierFlags & KeyEvent::optionFlag);
    EXPECT_FALSE(events[3].modifierFlags & KeyEvent::optionFlag);
}

// While another application holds a keyboard grab (an open menu, a window switcher, a password prompt),
// the trigger key is still seen, its release included, so a dictation stops on release and the next press
// starts the next one.
TEST(GlobalKeyMonitor, SeesTheTriggerKeyWhileAnotherClientHoldsAKeyboardGrab) {
    testsupport::XvfbServer server;
    if (!server.display()) GTEST_SKIP() << "no headless X server: " << server.failure();
    const std::string display = *server.display();
    testsupport::ScopedLogCapture capture;
    EventLog log;
    auto monitor = GlobalKeyMonitor::start([&](const KeyEvent& e) { log.add(e); }, display);
    ASSERT_NE(monitor, nullptr);
    EXPECT_TRUE(capture->messages("GlobalKeyMonitor").empty());  // the server offers what is asked

    using Kind = testsupport::KeyboardGrab::Kind;
    std::size_t expected = 0;
    for (const Kind kind : {Kind::active, Kind::passive}) {
        SCOPED_TRACE(kind == Kind::active ? "active grab" : "passive grab on the trigger key");
        testsupport::KeyboardGrab grab(display, kind);
        ASSERT_TRUE(grab.held());
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(SyntheticInput::sendKey("Alt_R", true, display));
            ASSERT_TRUE(SyntheticInput::sendKey("Alt_R", false, display));
            expected += 2;
            const auto events = log.waitFor(expected);
            ASSERT_EQ(events.size(), expected);
            EXPECT_EQ(events[expected - 2].keyCode, KeyEvent::rightOptionKey);
            EXPECT_TRUE(events[expected - 2].modifierFlags & KeyEvent::optionFlag);
            EXPECT_EQ(events[expected - 1].keyCode, KeyEvent::rightOptionKey);
            EXPECT_FALSE(events[expected - 1].modifierFlags & KeyEvent::optionFlag);
        }
        EXPECT_GT(grab.eventsReceived(), 0);  // the grab was real: its owner got the keys
    }
}

TEST(PasteChord, TerminalEmulatorsPasteWithShiftAndEveryoneElseWithout) {
    using platform::PasteChord;
    using Keys = PasteChord::Keys;
    struct Case {
        const char *instance, *klass;
        Keys keys;
    };
    const Case cases[] = {
        {"gnome-terminal-server", "Gnome-terminal", Keys::controlShiftV},
        {"konsole", "konsole", Keys::controlShiftV},
        {"xfce4-terminal", "Xfce4-terminal", Keys::controlShiftV},
        {"Alacritty", "Alacritty", Keys::controlShiftV},
        {"kitty", "kitty", Keys::controlShiftV},
        {"", "org.wezfurlong.wezterm", Keys::controlShiftV},
        {"tilix", "", Keys::controlShiftV},
        {"st-256color", "St", Keys::controlShiftV},
        // xterm and rxvt-unicode paste the primary selection with Shift+Insert.
        {"xterm", "XTerm", Keys::shiftInsert},
        {"xterm", "UXTerm", Keys::shiftInsert},
        {"urxvt", "URxvt", Keys::shiftInsert},
        {"", "Rxvt", Keys::shiftInsert},
        {"gedit", "Gedit", Keys::controlV},
        {"Navigator", "firefox", Keys::controlV},
        {"libreoffice", "libreoffice-writer", Keys::controlV},
        {"terminal", "Terminal-ish", Keys::controlV},  // only names in the table count, not look-alikes
        {"xterm-like", "", Keys::controlV},
        {"", "", Keys::controlV},
    };
    for (const auto& c : cases) {
        const PasteChord chord = PasteChord::forWindowClass(c.instance, c.klass);
        EXPECT_EQ(chord.keys, c.keys) << c.instance << " / " << c.klass;
        EXPECT_EQ(chord.pastesPrimarySelection(), c.keys == Keys::shiftInsert) << c.instance << " / " << c.klass;
    }
}

// The paste chord reaches the focused window as that application expects it: Ctrl+Shift+V in a terminal
// (recognised by its window class, also when the focus rests on a child window), Ctrl+V elsewhere.
TEST(SyntheticInput, SendsThePasteChordTheFocusedApplicationExpects) {
    testsupport::XvfbServer server;
    if (!server.display()) GTEST_SKIP() << "no headless X server: " << server.failure();
    const std::string display = *server.display();
    using Press = testsupport::FocusedTestWindow::Keystroke;
    struct Case {
        const char *instance, *klass;
        bool child;
        std::vector<Press> expected;
    };
    const std::vector<Press> ctrlV{{"Control_L", false, false}, {"v", true, false}};
    const std::vector<Press> ctrlShiftV{{"Control_L", false, false}, {"Shift_L", true, false}, {"v", true, true}};
    const std::vector<Press> shiftInsert{{"Shift_L", false, false}, {"Insert", false, true}};
    const Case cases[] = {
        {"gnome-terminal-server", "Gnome-terminal", false, ctrlShiftV},
        {"kitty", "kitty", true, ctrlShiftV},
        {"xterm", "XTerm", false, shiftInsert},
        {"gedit", "Gedit", false, ctrlV},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.klass);
        testsupport::FocusedTestWindow window(display, c.instance, c.klass, c.child);
        ASSERT_TRUE(window.ready());
        const auto focused = SyntheticInput::focusedWindowClass(display);
        ASSERT_TRUE(focused);
        EXPECT_EQ(focused->first, c.instance);
        EXPECT_EQ(focused->second, c.klass);
        ASSERT_TRUE(SyntheticInput::sendPasteShortcut(display));
        EXPECT_EQ(window.presses(c.expected.size()), c.expected);
    }
}
