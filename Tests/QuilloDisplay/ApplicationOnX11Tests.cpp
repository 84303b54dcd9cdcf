// The application on a private headless X server.
//
// The real Quillo program, started with private configuration and data folders: it shows onboarding on
// its first start; with a status area (an XEmbed tray host on the display) its status item's menu quits
// it cleanly; without one, its settings window is open from the start.
//
// The windows driven on the display in this process, over the same delegate the program uses, with a
// controller whose engines are stand-ins: onboarding to its end with a dictation into the try-it field,
// the settings and history windows opened from the status menu, a replacement rule added and deleted in
// the dictionary tab as the store keeps it, the history searched, and a kept AAC recording played through
// a private PulseAudio server into a null sink while its time label moves.
#include "Platform/Environment.hpp"
#include "Platform/UserDefaults.hpp"
#include "Quillo/AppDelegate.hpp"
#include "Quillo/AudioPlayback.hpp"
#include "Quillo/AudioStrip.hpp"
#include "Quillo/DictionaryTab.hpp"
#include "Quillo/HistoryList.hpp"
#include "Quillo/HistoryView.hpp"
#include "Quillo/OnboardingView.hpp"
#include "Quillo/OwnTextField.hpp"
#include "Quillo/QtTestApplication.hpp"
#include "Quillo/ShellTestSupport.hpp"
#include "Quillo/Snapshot.hpp"
#include "Quillo/StatusMenu.hpp"
#include "Quillo/TryItStep.hpp"
#include "QuilloCore/RecordingStorage.hpp"
#include "QuilloCore/Transcriber.hpp"
#include "QuilloDisplay/DisplayClient.hpp"
#include "QuilloDisplay/X11Session.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/PrivatePulseAudio.hpp"
#include "Support/PrivateSessionBus.hpp"
#include "Support/RunCommand.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QStyleOptionSlider>
#include <QStyle>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using quillotest::processEventsUntil;
using quillotest::X11Session;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return true;
}

using testsupport::PrivatePulseAudio;

// A status area on the display: an XEmbed tray host along its top edge (or `edge`).
std::unique_ptr<testsupport::ChildProcess> startTrayHost(const std::string& display, const std::string& edge = "top") {
    return std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"/usr/bin/trayer", "--edge", edge, "--align", "right", "--widthtype", "pixel", "--width", "120",
                                 "--height", "32", "--transparent", "false"},
        std::map<std::string, std::string>{{"DISPLAY", display}, {"HOME", "/tmp"}, {"PATH", "/usr/bin:/bin"}});
}

class ApplicationOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        auto& session = X11Session::shared();
        if (!session.server.display()) GTEST_SKIP() << "no headless X server: " << session.server.failure();
        display = session.display;
    }
    std::string display;
};

// The environment of a start of the program in the test's session (display and bus) for the user whose
// home is `home` (configuration and data below it), with no sound server.
std::map<std::string, std::string> sessionEnvironment(const std::string& display, const std::string& bus, const fs::path& home) {
    return {{"DISPLAY", display}, {"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_DATA_HOME", (home / "data").string()}, {"XDG_RUNTIME_DIR", home.string()}, {"PATH", "/usr/bin:/bin"},
            {"LANG", "C.UTF-8"}, {"QT_QPA_PLATFORM", "xcb"}, {"DBUS_SESSION_BUS_ADDRESS", bus},
            {"PULSE_SERVER", "unix:/nonexistent"}};
}

// Starts the real program with private folders on the test's display and session bus.
struct RealProgram {
    testsupport::TemporaryDirectory home;
    std::unique_ptr<testsupport::ChildProcess> process;

    // `prepare` may write the private folders before the program starts; `settings` overrides variables.
    RealProgram(const std::string& display, const std::string& bus, const std::string& program = QUILLO_EXECUTABLE,
                const std::map<std::string, std::string>& settings = {},
                const std::function<void(const fs::path& home)>& prepare = {}) {
        std::map<std::string, std::string> environment = sessionEnvironment(display, bus, home.path());
        for (const auto& [name, value] : settings) environment[name] = value;
        if (prepare) prepare(home.path());
        process = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{program}, environment,
                                                              /*keepStandardError=*/true);
    }
};

TEST_F(ApplicationOnX11, TheRealProgramShowsOnboardingAndQuitsFromItsStatusMenu) {
    testsupport::PrivateSessionBus bus;
    if (!bus.address()) GTEST_SKIP() << "no private session bus: " << bus.failure();
    if (!testsupport::commandExists("trayer")) GTEST_SKIP() << "no tray host (trayer; scripts/bootstrap installs it)";
    quillotest::DisplayClient x(display);
    ASSERT_TRUE(x);
    const auto tray = startTrayHost(display);
    ASSERT_TRUE(waitFor([&] { return x.trayHostRunning(); }, std::chrono::seconds(10))) << "the tray host did not start";

    RealProgram program(display, *bus.address());
    const pid_t pid = program.process->pid();
    ASSERT_TRUE(waitFor([&] { return x.named(pid, "Quillo").has_value(); }, std::chrono::seconds(20)))
        << "the onboarding window did not appear";
    EXPECT_FALSE(x.named(pid, "Quillo Settings").has_value()) << "with a status area, no settings window at start";

    // The status item: the program's small window inside the tray.
    std::optional<quillotest::DisplayClient::Window_> icon;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const auto& w : x.windowsOf(pid)) {
                if (w.width >= 8 && w.width <= 64 && w.height >= 8 && w.height <= 64) icon = w;
            }
            return icon.has_value();
        },
        std::chrono::seconds(10)))
        << "no status item in the tray";
    x.click(icon->x + icon->width / 2, icon->y + icon->height / 2, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    x.key("Up");  // the last entry: "Quit Quillo"
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    x.key("Return");
    const auto status = program.process->wait(std::chrono::seconds(15));
    ASSERT_TRUE(status.has_value()) << "the program did not quit";
    EXPECT_EQ(*status, 0);
}

// A click on the status item, with the first button (ours to handle) or the second (the tray's context
// click, which Qt answers itself), opens its menu at the icon, beside it and never over it: below the icon
// with the tray at the top of the screen, above it with the tray at the bottom (the menu moved itself up
// only as far as the screen's edge, over the tray and its icon; the context click's menu opened at the
// pointer, over half the icon). The menu is the real one (its last entry quits).
TEST_F(ApplicationOnX11, AClickOnTheStatusItemOpensItsMenuBesideTheIcon) {
    testsupport::PrivateSessionBus bus;
    if (!bus.address()) GTEST_SKIP() << "no private session bus: " << bus.failure();
    if (!testsupport::commandExists("trayer")) GTEST_SKIP() << "no tray host (trayer; scripts/bootstrap installs it)";
    quillotest::DisplayClient x(display);
    ASSERT_TRUE(x);
    for (const auto& [edge, button] : std::vector<std::pair<std::string, unsigned>>{{"top", 1}, {"bottom", 1}, {"top", 3}, {"bottom", 3}}) {
        SCOPED_TRACE("the tray at the " + edge + ", button " + std::to_string(button));
        ASSERT_TRUE(waitFor([&] { return !x.trayHostRunning(); }, std::chrono::seconds(10))) << "the last tray host is still there";
        const auto tray = startTrayHost(display, edge);
        ASSERT_TRUE(waitFor([&] { return x.trayHostRunning(); }, std::chrono::seconds(10))) << "the tray host did not start";

        RealProgram program(display, *bus.address(), QUILLO_EXECUTABLE, {}, [](const fs::path& home) {
            platform::UserDefaults defaults(home / "config" / "Quillo" / "defaults.json");
            defaults.set("uiLanguage", "en");
        });
        const pid_t pid = program.process->pid();
        ASSERT_TRUE(waitFor([&] { return x.named(pid, "Quillo").has_value(); }, std::chrono::seconds(20)))
            << "the onboarding window did not appear";
        std::optional<quillotest::DisplayClient::Window_> icon;
        ASSERT_TRUE(waitFor(
            [&] {
                for (const auto& w : x.windowsOf(pid)) {
                    if (w.width >= 8 && w.width <= 64 && w.height >= 8 && w.height <= 64) icon = w;
                }
                return icon.has_value();
            },
            std::chrono::seconds(10)))
            << "no status item in the tray";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the launch settles
        std::set<unsigned long> before;
        for (const auto& w : x.windowsOf(pid)) before.insert(w.id);

        x.click(icon->x + icon->width / 2, icon->y + icon->height / 2, button);
        std::optional<quillotest::DisplayClient::Window_> menu;
        ASSERT_TRUE(waitFor(
            [&] {
                for (const auto& w : x.windowsOf(pid)) {
                    if (!before.count(w.id) && w.width > 64 && w.height > 64) menu = w;
                }
                return menu.has_value();
            },
            std::chrono::seconds(5)))
            << "a click on the status item opened no menu";
        // Across, it overlaps the icon's column; up and down, it meets the icon's edge (within the tray's
        // margin) on the side away from the screen's edge, and covers none of it.
        EXPECT_LE(menu->x, icon->x + icon->width) << "the menu opened away from the icon";
        EXPECT_GE(menu->x + menu->width, icon->x) << "the menu opened away from the icon";
        if (edge == "top") {
            EXPECT_GE(menu->y, icon->y + icon->height) << "the menu covers the icon";
            EXPECT_LE(menu->y, icon->y + icon->height + 8) << "the menu opened away from the icon";
        } else {
            EXPECT_LE(menu->y + menu->height, icon->y) << "the menu covers the icon";
            EXPECT_GE(menu->y + menu->height, icon->y - 8) << "the menu opened away from the icon";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        x.key("Up");  // the last entry: "Quit Quillo"
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        x.key("Return");
        const auto status = program.process->wait(std::chrono::seconds(15));
        ASSERT_TRUE(status.has_value()) << "the menu did not quit the program";
        EXPECT_EQ(*status, 0);
    }
}

TEST_F(ApplicationOnX11, WithoutAStatusAreaTheRealProgramOpensItsSettingsWindow) {
    testsupport::PrivateSessionBus bus;
    if (!bus.address()) GTEST_SKIP() << "no private session bus: " << bus.failure();
    quillotest::DisplayClient x(display);
    ASSERT_TRUE(x);
    ASSERT_FALSE(x.trayHostRunning());
    RealProgram program(display, *bus.address());
    const pid_t pid = program.process->pid();
    std::optional<quillotest::DisplayClient::Window_> settings;
    ASSERT_TRUE(waitFor([&] { return (settings = x.named(pid, "Quillo Settings")).has_value(); }, std::chrono::seconds(20)))
        << "the settings window did not appear";
    EXPECT_TRUE(waitFor([&] { return x.named(pid, "Quillo").has_value(); }, std::chrono::seconds(5)))
        << "onboarding shows too on a first start";
    // The status menu's Quit, through its key equivalent in the settings window, ends the program cleanly.
    x.focus(settings->id);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    x.key("q", /*control=*/true);
    const auto status = program.process->wait(std::chrono::seconds(15));
    ASSERT_TRUE(status.has_value()) << "the program did not quit";
    EXPECT_EQ(*status, 0);
}

// One Quillo per session. On a desktop without a status area the settings window is the way back to
// Quillo; once it is closed, starting Quillo again (from the application menu, or autostart beside a
// manual start) must not run a second copy that reacts to the same keys and saves its own history over
// the first one's: the second start asks the first to show its settings window and ends.
TEST_F(ApplicationOnX11, ASecondStartShowsTheFirstOnesSettingsAndEnds) {
    testsupport::PrivateSessionBus bus;
    if (!bus.address()) GTEST_SKIP() << "no private session bus: " << bus.failure();
    quillotest::DisplayClient x(display);
    ASSERT_TRUE(x);
    ASSERT_FALSE(x.trayHostRunning());
    const auto sameUser = [](const fs::path& home) {
        platform::UserDefaults defaults(home / "config" / "Quillo" / "defaults.json");
        defaults.set("onboardingDone", true);
    };
    RealProgram first(display, *bus.address(), QUILLO_EXECUTABLE, {}, sameUser);
    const pid_t pid = first.process->pid();
    std::optional<quillotest::DisplayClient::Window_> settings;
    ASSERT_TRUE(waitFor([&] { return (settings = x.named(pid, "Quillo Settings")).has_value(); }, std::chrono::seconds(20)))
        << "the settings window did not appear";
    x.close(settings->id);
    ASSERT_TRUE(waitFor([&] { return !x.named(pid, "Quillo Settings").has_value(); }, std::chrono::seconds(10)))
        << "the settings window did not close";

    // The same session (bus and display) and the same user's folders.
    const auto environment = sessionEnvironment(display, *bus.address(), first.home.path());
    testsupport::ChildProcess second({QUILLO_EXECUTABLE}, environment, /*keepStandardError=*/true);
    const auto status = second.wait(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value()) << "the second start kept running";
    EXPECT_EQ(*status, 0);
    EXPECT_NE(second.output().find("already running"), std::string::npos) << second.output();
    EXPECT_TRUE(waitFor([&] { return x.named(pid, "Quillo Settings").has_value(); }, std::chrono::seconds(10)))
        << "the first copy did not show its settings window";
    EXPECT_TRUE(first.process->running()) << first.process->output();

    // Once the first copy has ended, a start is the one copy again.
    x.focus(x.named(pid, "Quillo Settings")->id);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    x.key("q", /*control=*/true);
    ASSERT_TRUE(first.process->wait(std::chrono::seconds(15)).has_value()) << "the first copy did not quit";
    testsupport::ChildProcess third({QUILLO_EXECUTABLE}, environment, /*keepStandardError=*/true);
    EXPECT_TRUE(waitFor([&] { return x.named(third.pid(), "Quillo Settings").has_value(); }, std::chrono::seconds(20)))
        << "a start after the first copy ended did not run: " << third.output();
}

// A first copy that hangs (here: stopped) holds the session. A later start must neither end quietly nor
// leave a request in the first one's queue that opens a window whenever it resumes: it ends with a failure
// and says which process does not answer and how to end it, on its standard error and in a small window
// (a start from the desktop's menu has no terminal).
TEST_F(ApplicationOnX11, ASecondStartBesideAStoppedFirstSaysWhichProcessAndHowToEndIt) {
    testsupport::PrivateSessionBus bus;
    if (!bus.address()) GTEST_SKIP() << "no private session bus: " << bus.failure();
    quillotest::DisplayClient x(display);
    ASSERT_TRUE(x);
    ASSERT_FALSE(x.trayHostRunning());
    RealProgram first(display, *bus.address(), QUILLO_EXECUTABLE, {}, [](const fs::path& home) {
        platform::UserDefaults defaults(home / "config" / "Quillo" / "defaults.json");
        defaults.set("onboardingDone", true);
        defaults.set("uiLanguage", "en");
    });
    const pid_t pid = first.process->pid();
    std::optional<quillotest::DisplayClient::Window_> settings;
    ASSERT_TRUE(waitFor([&] { return (settings = x.named(pid, "Quillo Settings")).has_value(); }, std::chrono::seconds(20)))
        << "the settings window did not appear";
    x.close(settings->id);
    ASSERT_TRUE(waitFor([&] { return !x.named(pid, "Quillo Settings").has_value(); }, std::chrono::seconds(10)));
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);

    const auto environment = sessionEnvironment(display, *bus.address(), first.home.path());
    // Its standard error, where the message goes, read with its output.
    testsupport::ChildProcess second({"/bin/sh", "-c", "exec \"$0\" 2>&1", QUILLO_EXECUTABLE}, environment);
    std::optional<quillotest::DisplayClient::Window_> notice;
    ASSERT_TRUE(waitFor([&] { return (notice = x.named(second.pid(), "Quillo")).has_value(); }, std::chrono::seconds(20)))
        << "no window says that the first copy does not answer: " << second.output();
    EXPECT_LT(notice->width, 700);
    EXPECT_LT(notice->height, 400);
    EXPECT_TRUE(second.running()) << "the window went before anyone read it";
    x.focus(notice->id);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    x.key("Return");
    const auto status = second.wait(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value()) << "the second start kept running";
    EXPECT_NE(*status, 0) << "a start that could not reach the running copy reported success";
    const std::string id = std::to_string(pid);
    const std::string said = second.output();
    EXPECT_NE(said.find("(process " + id + ")"), std::string::npos) << said;
    EXPECT_NE(said.find("stopped"), std::string::npos) << said;
    EXPECT_NE(said.find("kill -KILL " + id), std::string::npos) << said;
    EXPECT_NE(said.find("kill -CONT " + id), std::string::npos) << said;

    // Resumed, the first copy finds no request waiting: no window opens.
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_FALSE(x.named(pid, "Quillo Settings").has_value()) << "a request queued while it was stopped opened a window";
    EXPECT_TRUE(first.process->running()) << first.process->output();
}

// An idle Quillo leaves the machine alone: with every window closed nothing polls (the permissions were
// read every 1.5 s, each time over a new connection to the sound server and one to the display, about 1 %
// of a core for as long as the program ran). While a window that shows them is open they are polled
// again, over the one sound-server connection the program keeps.
TEST_F(ApplicationOnX11, WithEveryWindowClosedTheRealProgramLeavesTheSoundServerAlone) {
    testsupport::PrivateSessionBus bus;
    if (!bus.address()) GTEST_SKIP() << "no private session bus: " << bus.failure();
    if (!testsupport::commandExists("trayer")) GTEST_SKIP() << "no tray host (trayer; scripts/bootstrap installs it)";
    if (!testsupport::commandExists("dbus-send")) GTEST_SKIP() << "no dbus-send (scripts/bootstrap installs it)";
    PrivatePulseAudio pulse;  // a microphone: with it, XTest and onboarding done, no window opens at start
    if (pulse.server().empty()) GTEST_SKIP() << "no private PulseAudio: " << pulse.failure();
    quillotest::DisplayClient x(display);
    ASSERT_TRUE(x);
    const auto tray = startTrayHost(display);
    ASSERT_TRUE(waitFor([&] { return x.trayHostRunning(); }, std::chrono::seconds(10))) << "the tray host did not start";
    RealProgram program(display, *bus.address(), QUILLO_EXECUTABLE, {{"PULSE_SERVER", pulse.server()}}, [](const fs::path& home) {
        platform::UserDefaults defaults(home / "config" / "Quillo" / "defaults.json");
        defaults.set("onboardingDone", true);
        defaults.set("uiLanguage", "en");
    });
    const pid_t pid = program.process->pid();
    ASSERT_TRUE(waitFor(
        [&] {
            const auto windows = x.windowsOf(pid);
            return std::any_of(windows.begin(), windows.end(), [](const auto& w) { return w.width <= 64 && w.height <= 64; });
        },
        std::chrono::seconds(20)))
        << "no status item in the tray";
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the launch settles
    const auto onboarding = x.named(pid, "Quillo");  // the status item's window bears the name too, at icon size
    EXPECT_FALSE(onboarding && onboarding->width > 64) << "onboarding opened";
    EXPECT_FALSE(x.named(pid, "Quillo Settings").has_value()) << "the settings window opened";
    const int atStart = pulse.clientsAccepted();
    EXPECT_LE(atStart, 1) << "the permissions at start are read over one connection";

    std::this_thread::sleep_for(std::chrono::milliseconds(4600));  // three polls' worth
    EXPECT_EQ(pulse.clientsAccepted(), atStart) << "the sound server was asked while every window was closed";

    // The settings window (its microphone list) polls, over the connection kept since the start.
    const auto show = testsupport::runCommand({"dbus-send", "--bus=" + *bus.address(), "--print-reply", "--dest=com.ambertrail.quillo",
                                               "/com/ambertrail/quillo", "com.ambertrail.quillo.Application.ShowSettings"});
    ASSERT_EQ(show.status, 0) << show.output;
    ASSERT_TRUE(waitFor([&] { return x.named(pid, "Quillo Settings").has_value(); }, std::chrono::seconds(10)))
        << "the settings window did not show";
    std::this_thread::sleep_for(std::chrono::milliseconds(4600));
    EXPECT_LE(pulse.clientsAccepted(), std::max(atStart, 1)) << "a new connection for every poll";
    EXPECT_TRUE(program.process->running()) << program.process->output();
}

// Without a compositing manager (none runs on the test's server) the overlay is cut to its pill: a
// screenshot over a screen of one colour shows that colour all around the pill, not a black box of the
// overlay's whole size. The overlay shows because a dictation starts without a microphone.
TEST_F(ApplicationOnX11, WithoutACompositorTheOverlayCoversNothingButItsPill) {
    testsupport::PrivateSessionBus bus;
    if (!bus.address()) GTEST_SKIP() << "no private session bus: " << bus.failure();
    if (!testsupport::commandExists("dbus-send")) GTEST_SKIP() << "no dbus-send (scripts/bootstrap installs it)";
    quillotest::DisplayClient x(display);
    ASSERT_TRUE(x);
    RealProgram program(display, *bus.address(), QUILLO_EXECUTABLE, {}, [](const fs::path& home) {
        platform::UserDefaults defaults(home / "config" / "Quillo" / "defaults.json");
        defaults.set("debugHooks", true);
        defaults.set("uiLanguage", "en");
    });
    const pid_t pid = program.process->pid();
    ASSERT_TRUE(waitFor([&] { return x.named(pid, "Quillo Settings").has_value(); }, std::chrono::seconds(20)))
        << "the program did not start";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const unsigned green = 0x20C040;
    x.cover(green);  // over the program's windows; the overlay, shown later, comes on top

    const auto start = testsupport::runCommand({"dbus-send", "--bus=" + *bus.address(), "--type=signal", "/",
                                                "com.ambertrail.quillo.debug", "string:start"});
    ASSERT_EQ(start.status, 0);
    std::optional<quillotest::DisplayClient::Window_> overlay;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const auto& w : x.windowsOf(pid)) {
                if (w.width == 640 && w.height == 190) overlay = w;
            }
            return overlay.has_value();
        },
        std::chrono::seconds(10)))
        << "the overlay did not show";
    // The error stays 3.5 s: the first frame drawn is enough.
    std::vector<unsigned> pixels;
    const auto at = [&](int column, int row) { return pixels[static_cast<std::size_t>(row * overlay->width + column)]; };
    const int pillRow = overlay->height - 4 - 20;  // inside the pill, which stands on the overlay's bottom edge
    ASSERT_TRUE(waitFor(
        [&] {
            pixels = x.screenshot(overlay->x, overlay->y, overlay->width, overlay->height);
            return !pixels.empty() && at(overlay->width / 2, pillRow) != green;
        },
        std::chrono::seconds(3)))
        << "the pill was not drawn";
    const auto dark = [](unsigned rgb) { return ((rgb >> 16) & 0xFF) < 0x60 && ((rgb >> 8) & 0xFF) < 0x60 && (rgb & 0xFF) < 0x60; };
    EXPECT_TRUE(dark(at(overlay->width / 2, pillRow)));
    // Above the pill (no live text while failing) and beside it, the screen under the overlay shows.
    std::size_t covered = 0;
    for (int row = 0; row < overlay->height; ++row) {
        for (int column = 0; column < overlay->width; ++column) {
            const bool besidePill = row < overlay->height - 80 || column < 30 || column >= overlay->width - 30;
            if (besidePill && at(column, row) != green) ++covered;
        }
    }
    EXPECT_EQ(covered, 0u) << "the overlay hides the screen around its pill";
    EXPECT_TRUE(program.process->running()) << program.process->output();
}

// The shared objects mapped into process `pid`, by file name.
std::set<std::string> mappedLibraries(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> names;
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.rfind('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) names.insert(line.substr(slash + 1));
    }
    return names;
}

bool mapsLibraryStartingWith(pid_t pid, const std::string& prefix) {
    for (const auto& name : mappedLibraries(pid)) {
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// The speech and audio-file stack is not loaded at start: the program opens its speech module on the
// first dictation (which, without a model, begins the model's preparation), from the build tree and from
// an installation made by `cmake --install`.
TEST_F(ApplicationOnX11, TheRealProgramOpensItsSpeechModuleOnlyWhenFirstNeeded) {
    testsupport::PrivateSessionBus bus;
    if (!bus.address()) GTEST_SKIP() << "no private session bus: " << bus.failure();
    if (!testsupport::commandExists("dbus-send")) GTEST_SKIP() << "no dbus-send (scripts/bootstrap installs it)";
    PrivatePulseAudio pulse;  // a microphone, so that a dictation gets as far as the model
    if (pulse.server().empty()) GTEST_SKIP() << "no private PulseAudio: " << pulse.failure();
    quillotest::DisplayClient x(display);
    ASSERT_TRUE(x);

    testsupport::TemporaryDirectory prefix;
    const auto install = testsupport::runCommand({"cmake", "--install", QUILLO_BUILD_DIR, "--prefix", prefix.path().string()});
    ASSERT_EQ(install.status, 0) << install.output;

    for (const std::string& executable : {std::string(QUILLO_EXECUTABLE), (prefix / "bin" / "Quillo").string()}) {
        SCOPED_TRACE(executable);
        // A returning user without a model; the hub is unreachable, so the preparation fails quickly.
        RealProgram program(display, *bus.address(), executable,
                            {{"PULSE_SERVER", pulse.server()}, {"REGISTRY_URL", "http://127.0.0.1:9"}},
                            [](const fs::path& home) {
                                platform::UserDefaults defaults(home / "config" / "Quillo" / "defaults.json");
                                defaults.set("onboardingDone", true);
                                defaults.set("debugHooks", true);
                            });
        const pid_t pid = program.process->pid();
        // Its first window (the status item, or the settings window without a status area), and a moment
        // for the launch to finish.
        ASSERT_TRUE(waitFor([&] { return !x.windowsOf(pid).empty(); }, std::chrono::seconds(20))) << "the program did not start";
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_TRUE(mapsLibraryStartingWith(pid, "libQt6Widgets")) << "the maps are not read";
        EXPECT_FALSE(mapsLibraryStartingWith(pid, "libQuilloSpeech")) << "the speech module was opened at start";
#ifndef QUILLO_LINKS_EVERY_NAMED_LIBRARY
        EXPECT_FALSE(mapsLibraryStartingWith(pid, "libavcodec")) << "FFmpeg was loaded at start";
        EXPECT_FALSE(mapsLibraryStartingWith(pid, "libdnnl")) << "oneDNN was loaded at start";
        EXPECT_FALSE(mapsLibraryStartingWith(pid, "libcurl")) << "curl was loaded at start";
#endif

        const auto start = testsupport::runCommand({"dbus-send", "--bus=" + *bus.address(), "--type=signal", "/",
                                                    "com.ambertrail.quillo.debug", "string:start"});
        ASSERT_EQ(start.status, 0);
        EXPECT_TRUE(waitFor([&] { return mapsLibraryStartingWith(pid, "libQuilloSpeech"); }, std::chrono::seconds(20)))
            << "the first dictation did not open the speech module";
        // The loader maps the module before the libraries it needs, so a look at the maps can fall between
        // the two: wait for one of those as well rather than read the maps once.
        EXPECT_TRUE(waitFor([&] { return mapsLibraryStartingWith(pid, "libdnnl"); }, std::chrono::seconds(20)))
            << "the speech module was opened without the graph engine's libraries";
        EXPECT_TRUE(program.process->running()) << program.process->output();
    }
}

// A sine tone of `seconds` at 16 kHz.
std::vector<float> tone(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440 * i / 16000.0));
    return samples;
}

void pressReturn(QWidget* widget) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
}

// Lets posted events (layouts, deferred updates) and what they post in turn run.
void settleEvents() {
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// What the style needs to place a vertical scroll bar's parts.
QStyleOptionSlider sliderOption(const QScrollBar* bar) {
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.subControls = QStyle::SC_All;
    return option;
}

// The onboarding window on the display, as the program makes it, with a failed model load whose error runs
// over several lines (the hub's 404 for its file list) and the note on where models come from: its texts
// scroll, and wherever they are scrolled its one action, "Retry", shows whole (it was cut by the edge of the
// scroll area, whole only once scrolled to the very end), at the height of the window's other actions.
TEST_F(ApplicationOnX11, TheFailedModelStepShowsAWholeRetryButton) {
    for (const char* language : {"en", "ru"}) {
        SCOPED_TRACE(language);
        quillotest::ControllerFixture f;
        f.store.defaults->set("uiLanguage", language);
        f.modelOnDisk = false;
        f.transcriber->prepareError = "Failed to download the file list of Tidewell/parakeet-ultra-coreml at main: HTTP 404: not "
                                      "found (the hub has no such repository, revision or folder)";
        f.make();
        quillo::AppDelegate::Options options;
        options.trayAvailable = [] { return true; };
        options.login = {[] { return false; }, [](bool) {}};
        quillo::AppDelegate delegate(f.controller.get(), f.settings.get(), options);
        delegate.applicationDidFinishLaunching();
        QWidget* onboarding = delegate.onboardingWindow();
        ASSERT_NE(onboarding, nullptr);
        auto* flow = onboarding->findChild<quillo::OnboardingView*>();
        pressReturn(flow);  // "Get started": the download starts, and everything else is granted
        f.scheduler->runAllBackground();
        ASSERT_EQ(flow->currentStep(), quillo::OnboardingView::Step::model);
        ASSERT_EQ(f.controller->modelState().kind, quillo::AppController::ModelState::Kind::failed);
        ASSERT_TRUE(processEventsUntil([&] { return onboarding->isVisible(); }, 5000));
        settleEvents();
        auto* area = flow->findChild<QScrollArea*>("stepContent");
        ASSERT_NE(area, nullptr);
        auto* retry = flow->findChild<QPushButton*>("loadModel");
        ASSERT_NE(retry, nullptr);
        QScrollBar* bar = area->verticalScrollBar();
        for (const int position : {0, bar->maximum()}) {
            bar->setValue(position);
            QCoreApplication::processEvents();
            EXPECT_EQ(retry->visibleRegion(), QRegion(retry->rect())) << "Retry is cut, scrolled to " << position << " of " << bar->maximum();
            const QRect inWindow(retry->mapTo(onboarding, QPoint(0, 0)), retry->size());
            EXPECT_TRUE(onboarding->rect().contains(inWindow));
            EXPECT_LE(inWindow.bottom(), flow->backButton()->mapTo(onboarding, QPoint(0, 0)).y()) << "Retry runs into the footer";
        }
        EXPECT_GE(retry->height(), flow->primaryButton()->height());
        EXPECT_GE(retry->font().pointSizeF(), flow->primaryButton()->font().pointSizeF());
    }
}

// The model step's progress line on the display, in every state a model load passes through, in both
// languages: one line that shows whole glyphs ("Preparing the model for this computer… · 50%" is wider than
// the step's column and wrapped into a label one line high, cut through the middle of its letters). A text
// that does not fit loses its middle, keeps its percentage, and is whole in its tool tip.
TEST_F(ApplicationOnX11, TheModelStepsProgressLineIsOneWholeLineInEveryState) {
    using murmel::DownloadPhase;
    for (const char* language : {"en", "ru"}) {
        SCOPED_TRACE(language);
        quillotest::ControllerFixture f;
        f.store.defaults->set("uiLanguage", language);
        f.make();
        quillo::AppDelegate::Options options;
        options.trayAvailable = [] { return true; };
        options.login = {[] { return false; }, [](bool) {}};
        quillo::AppDelegate delegate(f.controller.get(), f.settings.get(), options);
        delegate.applicationDidFinishLaunching();  // the model on disk is loaded into memory (left pending)
        ASSERT_EQ(f.controller->modelState().kind, quillo::AppController::ModelState::Kind::loading);
        QWidget* onboarding = delegate.onboardingWindow();
        ASSERT_NE(onboarding, nullptr);
        auto* flow = onboarding->findChild<quillo::OnboardingView*>();
        pressReturn(flow);
        ASSERT_EQ(flow->currentStep(), quillo::OnboardingView::Step::model);
        ASSERT_TRUE(processEventsUntil([&] { return onboarding->isVisible(); }, 5000));

        const std::vector<std::string> messages = {
            f.controller->modelState().message,  // loading into memory
            quillo::Transcriber::progressMessage(DownloadPhase::listing()),
            quillo::Transcriber::progressMessage(DownloadPhase::downloading(3, 7)),
            quillo::Transcriber::progressMessage(DownloadPhase::downloading(12, 12)),
            quillo::Transcriber::progressMessage(DownloadPhase::compiling("Encoder")),
        };
        for (const std::string& message : messages) {
            for (const double fraction : {0.0, 0.5, 0.999, 1.0}) {
                const std::string whole = quillo::OnboardingView::progressLine(fraction, message);
                SCOPED_TRACE(whole);
                f.controller->setPreviewState(quillo::AppController::Phase::idle(),
                                              quillo::AppController::ModelState::loading(fraction, message), true, true, 0);
                settleEvents();
                auto* line = flow->findChild<QLabel*>("progressLine");
                ASSERT_NE(line, nullptr);
                ASSERT_TRUE(line->isVisible());
                const QFontMetrics metrics = line->fontMetrics();
                EXPECT_FALSE(line->wordWrap()) << "the line wraps";
                EXPECT_GE(line->contentsRect().height(), metrics.height()) << "the line is cut below";
                EXPECT_EQ(line->visibleRegion(), QRegion(line->rect())) << "the line is cut by what holds it";
                EXPECT_LT(line->height(), 2 * metrics.lineSpacing()) << "more than one line";
                EXPECT_LE(metrics.horizontalAdvance(line->text()), line->contentsRect().width()) << "the text runs past its label";
                EXPECT_LE(line->width(), 380) << "wider than the step's column";
                const QRect inWindow(line->mapTo(onboarding, QPoint(0, 0)), line->size());
                EXPECT_TRUE(onboarding->rect().contains(inWindow));
                const std::string shown = line->text().toStdString();
                if (shown == whole) {
                    EXPECT_TRUE(line->toolTip().isEmpty());
                } else {
                    EXPECT_NE(shown.find("…"), std::string::npos) << shown;
                    const std::string percent = whole.substr(whole.rfind(' ') + 1);
                    EXPECT_TRUE(shown.ends_with(" " + percent)) << shown << " has lost its percentage";
                    EXPECT_EQ(line->toolTip().toStdString(), whole);
                }
            }
        }
    }
}

// A button that opens a menu shows its text and its arrow side by side: the settings window's "Quillo"
// button (where the desktop has no status area) and the history's retention button were as wide as their
// text alone, and the arrow covered the text's last letter.
TEST_F(ApplicationOnX11, MenuButtonsMakeRoomForTheirTextAndArrow) {
    for (const char* language : {"en", "ru"}) {
        SCOPED_TRACE(language);
        quillotest::ControllerFixture f;
        f.store.defaults->set("uiLanguage", language);
        f.settings->setOnboardingDone(true);
        f.make();
        quillo::AppDelegate::Options options;
        options.trayAvailable = [] { return false; };
        options.login = {[] { return false; }, [](bool) {}};
        quillo::AppDelegate delegate(f.controller.get(), f.settings.get(), options);
        delegate.applicationDidFinishLaunching();
        delegate.showHistory();
        ASSERT_TRUE(processEventsUntil([&] { return delegate.settingsWindow()->isVisible() && delegate.historyWindow()->isVisible(); }, 5000));
        settleEvents();
        auto* menuButton = delegate.settingsWindow()->findChild<QAbstractButton*>("statusMenuButton");
        auto* retention = delegate.historyWindow()->findChild<QAbstractButton*>("retention");
        for (QAbstractButton* button : {menuButton, retention}) {
            ASSERT_NE(button, nullptr);
            SCOPED_TRACE(button->objectName().toStdString() + ": " + button->text().toStdString());
            ASSERT_TRUE(button->isVisible());
            QStyle* style = button->style();
            // The style's margins on both sides, the icon and its spacing, the text, the arrow, and a gap
            // of a few pixels between the text and the arrow.
            const int needed = 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                               (button->icon().isNull() ? 0 : button->iconSize().width() + 4) +
                               button->fontMetrics().horizontalAdvance(button->text()) +
                               style->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, button) + 4;
            EXPECT_GE(button->width(), needed) << "too narrow for its text and arrow";
            EXPECT_GE(button->width(), button->sizeHint().width());
            const QRect inWindow(button->mapTo(button->window(), QPoint(0, 0)), button->size());
            EXPECT_TRUE(button->window()->rect().contains(inWindow));
        }
    }
}

// Checks every shown word-wrapped text of `window`: as tall as its lines wrapped at its width need (the
// font's own measure of them), inside what holds it up to the scroll area it sits in, and, in a scroll
// area that scrolls to a widget, whole on the screen once scrolled to (or, longer than the area's view,
// within reach of its scrolling). Returns how many it checked.
int expectWrappedTextsWhole(QWidget* window) {
    int checked = 0;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->wordWrap() || !label->isVisible() || label->text().isEmpty()) continue;
        ++checked;
        SCOPED_TRACE(window->objectName().toStdString() + ": " + label->text().left(48).toStdString());
        const QRect contents = label->contentsRect();
        const int needed =
            label->fontMetrics().boundingRect(QRect(0, 0, contents.width(), 1 << 20), Qt::TextWordWrap, label->text()).height();
        EXPECT_GE(contents.height(), needed) << "the wrapped lines are cut";
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "lower than its own measure";
        QScrollArea* area = nullptr;
        for (QWidget* holder = label->parentWidget(); holder && holder != window; holder = holder->parentWidget()) {
            if (qobject_cast<QAbstractScrollArea*>(holder)) {
                area = qobject_cast<QScrollArea*>(holder);
                break;
            }
            if (holder->objectName() == QLatin1String("qt_scrollarea_viewport")) continue;
            EXPECT_TRUE(holder->rect().contains(QRect(label->mapTo(holder, QPoint(0, 0)), label->size())))
                << "cut by " << holder->metaObject()->className() << " " << holder->objectName().toStdString();
        }
        if (area) {
            area->ensureWidgetVisible(label, 0, 0);
            QCoreApplication::processEvents();
        }
        if (area && label->height() > area->viewport()->height()) {
            // Longer than the view it scrolls in (the notice below the settings tabs, on a short screen): each
            // of its lines can be scrolled into the view.
            const int top = label->mapTo(area->widget(), QPoint(0, 0)).y();
            EXPECT_LE(top, area->verticalScrollBar()->maximum()) << "its first lines cannot be scrolled to";
            EXPECT_GE(area->verticalScrollBar()->maximum() + area->viewport()->height(), top + label->height())
                << "its last lines cannot be scrolled to";
            continue;
        }
        if (area || !label->parentWidget() || label->parentWidget()->objectName() != QLatin1String("qt_scrollarea_viewport")) {
            // Whole lines: nothing cut at the top or the bottom; across, as much as the scroll area shows
            // (a form wider than the window at a large font scrolls sideways too).
            const QRegion shown = label->visibleRegion();
            EXPECT_EQ(shown.rectCount(), 1) << "partly covered";
            EXPECT_EQ(shown.boundingRect().top(), 0) << "cut at the top";
            EXPECT_EQ(shown.boundingRect().height(), label->height()) << "cut at the bottom";
            EXPECT_EQ(shown.boundingRect().width(), area ? std::min(label->width(), area->viewport()->width()) : label->width())
                << "cut at the side";
        }
    }
    return checked;
}

// The word-wrapped texts of the settings window (the General tab's two hints, the Fn key's note, the note on
// where models come from beside a failed download, the Dictionary tab's explanation, the credits, the notice
// of a desktop without a status area), of the onboarding's model step and of the history (a row, the empty
// state), with the desktop's font at Qt's own size and larger, in both languages: each has the height its
// wrapped lines need. The General tab's rows need more than the window's fixed height leaves at a larger
// font, and its form squeezed the hints into a line and a half, cut at the top and the bottom; now the tab
// scrolls.
TEST_F(ApplicationOnX11, WrappedTextsGetTheHeightTheirLinesNeedAtAnyFontSize) {
    const QFont original = QApplication::font();
    struct Restore {
        QFont font;
        ~Restore() { QApplication::setFont(font); }
    } restore{original};
    for (const double scale : {1.0, 1.5, 2.0}) {
        for (const char* language : {"en", "ru"}) {
            SCOPED_TRACE(std::string(language) + " at " + std::to_string(scale) + " times the font size");
            QFont font = original;
            font.setPointSizeF(original.pointSizeF() * scale);
            QApplication::setFont(font);
            quillotest::ControllerFixture f;
            f.store.defaults->set("uiLanguage", language);
            f.settings->setTriggerKey(quillo::TriggerKey::fn);
            f.modelOnDisk = false;
            f.transcriber->prepareError = "Failed to download the file list of Tidewell/parakeet-ultra-coreml at main: HTTP 404";
            f.make();
            f.settings->addToHistory("A dictation long enough to wrap onto a few lines of its row in the history window, "
                                     "whatever the width of the window and the size of its font",
                                     std::nullopt);
            quillo::AppDelegate::Options options;
            options.trayAvailable = [] { return false; };
            options.login = {[] { return false; }, [](bool) {}};
            quillo::AppDelegate delegate(f.controller.get(), f.settings.get(), options);
            delegate.applicationDidFinishLaunching();
            QWidget* onboarding = delegate.onboardingWindow();
            ASSERT_NE(onboarding, nullptr);
            pressReturn(onboarding->findChild<quillo::OnboardingView*>());  // the download starts, and fails
            f.scheduler->runAllBackground();
            ASSERT_EQ(f.controller->modelState().kind, quillo::AppController::ModelState::Kind::failed);
            delegate.showHistory();
            QWidget* settings = delegate.settingsWindow();
            ASSERT_TRUE(processEventsUntil([&] { return settings->isVisible() && delegate.historyWindow()->isVisible(); }, 5000));
            auto* tabs = settings->findChild<QTabWidget*>("tabs");
            ASSERT_NE(tabs, nullptr);
            for (int tab = 0; tab < tabs->count(); ++tab) {
                SCOPED_TRACE(tabs->tabText(tab).toStdString());
                tabs->setCurrentIndex(tab);
                settleEvents();
                // The General tab: two hints, the Fn note and the model note; the other tabs one text each;
                // and the notice below the tabs.
                EXPECT_GE(expectWrappedTextsWhole(settings), tab == 0 ? 5 : 2);
            }
            settleEvents();
            EXPECT_GE(expectWrappedTextsWhole(onboarding), 2);
            EXPECT_GE(expectWrappedTextsWhole(delegate.historyWindow()), 1);
            // The history's empty state: a search that finds nothing.
            delegate.historyWindow()->findChild<QLineEdit*>("search")->setText(QStringLiteral("no such dictation"));
            settleEvents();
            ASSERT_TRUE(delegate.historyWindow()->findChild<QLabel*>("emptySubtitle")->isVisible());
            EXPECT_GE(expectWrappedTextsWhole(delegate.historyWindow()), 1);
        }
    }
}

// The mean grey of `image` over the pixels of `area` that are not in `except`.
double meanGrey(const QImage& image, const QRect& area, const QRect& except = {}) {
    double sum = 0;
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (except.contains(x, y) || !image.rect().contains(x, y)) continue;
            sum += qGray(image.pixel(x, y));
            ++count;
        }
    }
    return count ? sum / count : -1;
}

// The scroll bars of the onboarding's model step (a long hub error) and of the history: the handle stands
// out from its track towards the text colour, darker in the light appearance and lighter in the dark one
// (a near-white handle on a grey groove read as inverted beside the program's other controls).
TEST_F(ApplicationOnX11, ScrollBarHandlesStandOutFromTheirTrackTowardsTheText) {
    const QPalette original = QApplication::palette();
    struct Restore {
        QPalette palette;
        ~Restore() { QApplication::setPalette(palette); }
    } restore{original};
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(quillo::Snapshot::appearance(dark));
        quillotest::ControllerFixture f;
        f.modelOnDisk = false;
        f.transcriber->prepareError = "Failed to download the file list of Tidewell/parakeet-ultra-coreml at main: HTTP 404: not "
                                      "found (the hub has no such repository, revision or folder)";
        f.make();
        for (int i = 0; i < 40; ++i) f.settings->addToHistory("Dictation number " + std::to_string(i), std::nullopt);
        quillo::AppDelegate::Options options;
        options.trayAvailable = [] { return true; };
        options.login = {[] { return false; }, [](bool) {}};
        quillo::AppDelegate delegate(f.controller.get(), f.settings.get(), options);
        delegate.applicationDidFinishLaunching();
        QWidget* onboarding = delegate.onboardingWindow();
        ASSERT_NE(onboarding, nullptr);
        auto* flow = onboarding->findChild<quillo::OnboardingView*>();
        pressReturn(flow);  // the download starts and fails
        f.scheduler->runAllBackground();
        ASSERT_EQ(flow->currentStep(), quillo::OnboardingView::Step::model);
        delegate.showHistory();
        ASSERT_TRUE(processEventsUntil([&] { return onboarding->isVisible() && delegate.historyWindow()->isVisible(); }, 5000));
        settleEvents();
        QScrollBar* bars[] = {flow->findChild<QScrollArea*>("stepContent")->verticalScrollBar(),
                              delegate.historyWindow()->findChild<quillo::HistoryList*>()->verticalScrollBar()};
        for (QScrollBar* bar : bars) {
            ASSERT_TRUE(processEventsUntil([&] { return bar->isVisible() && bar->maximum() > 0; }, 3000)) << "nothing to scroll";
            const QStyleOptionSlider option = sliderOption(bar);
            const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
            const QRect groove = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar);
            ASSERT_FALSE(handle.isEmpty());
            ASSERT_GT(groove.height(), handle.height() + 8) << "no track beside the handle";
            const QImage image = bar->grab().toImage();
            // The handle's middle, and the track around it.
            const QRect middle(handle.center().x() - 1, handle.top() + handle.height() / 4, 3, handle.height() / 2);
            const double onHandle = meanGrey(image, middle);
            const double onTrack = meanGrey(image, groove, handle.adjusted(-1, -1, 1, 1));
            if (dark) {
                EXPECT_GT(onHandle, onTrack + 30) << "the handle does not stand out lighter: " << onHandle << " on " << onTrack;
            } else {
                EXPECT_LT(onHandle, onTrack - 30) << "the handle does not stand out darker: " << onHandle << " on " << onTrack;
            }
        }
    }
}

// The history window of a long history on the display: its scroll bar's thumb dragged with the pointer to
// the bottom shows the last row whole (it stayed some 40 px below the view until the next wheel step: the
// rows made at the end were taller than estimated, and the list grew under the thumb).
TEST_F(ApplicationOnX11, DraggingTheHistorysThumbToTheBottomShowsTheLastRow) {
    quillotest::DisplayClient x(display);
    ASSERT_TRUE(x);
    quillotest::ControllerFixture f;
    f.make();
    f.settings->setHistoryRetention(quillo::HistoryRetention::forever);
    std::vector<quillo::HistoryItem> items;
    for (int i = 0; i < 1000; ++i) {
        std::string text = "Dictation " + std::to_string(i) + ":";
        for (int word = 0; word < i % 40; ++word) text += " слово word";
        items.push_back({quillo::Uuid(), f.scheduler->now().addingSeconds(-1500.0 * i), text, std::nullopt, std::nullopt});
    }
    f.settings->setHistory(items);
    quillo::HistoryView view(*f.settings, {}, std::nullopt, nullptr, f.scheduler);
    view.setWindowTitle(QStringLiteral("History — Quillo"));
    view.setGeometry(20, 10, 560, 460);
    view.show();
    quillo::HistoryList& list = *view.list();
    QScrollBar* bar = list.verticalScrollBar();
    ASSERT_TRUE(processEventsUntil([&] { return view.isVisible() && bar->isVisible() && bar->maximum() > 0; }, 5000));
    const auto settle = [] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
        processEventsUntil([&] { return std::chrono::steady_clock::now() >= until; }, 200);
    };
    settle();

    // The thumb, where the style draws it, in screen coordinates.
    const QStyleOptionSlider option = sliderOption(bar);
    const QRect thumb = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    ASSERT_FALSE(thumb.isEmpty());
    const QRect groove = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar);
    // The pointer stops where the thumb meets the end of its groove, as a hand does (a pointer that goes on
    // past the end moves the thumb again, to the grown end).
    const QPoint from = bar->mapToGlobal(thumb.center());
    const QPoint to = bar->mapToGlobal(QPoint(thumb.center().x(), groove.bottom() - thumb.height() / 2 + 1));
    x.drag(from.x(), from.y(), to.x(), to.y(), 12, settle);
    ASSERT_TRUE(processEventsUntil([&] { return !bar->isSliderDown(); }, 3000)) << "the thumb was not released";
    settle();

    EXPECT_GT(bar->value(), 0) << "the drag did not move the thumb";
    const auto rows = view.rows();
    ASSERT_FALSE(rows.empty());
    ASSERT_EQ(rows.back()->item().id, f.settings->history().back().id) << "the last row is not made";
    const QRect last(rows.back()->mapTo(list.viewport(), QPoint(0, 0)), rows.back()->size());
    EXPECT_LE(last.bottom(), list.viewport()->height() - 1)
        << "the last row ends " << last.bottom() - list.viewport()->height() + 1 << " px below the view";
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(ApplicationOnX11, TheWindowsAreDrivenThroughOnboardingSettingsAndHistory) {
    testsupport::TemporaryDirectory data;
    platform::Environment::Scoped xdg("XDG_DATA_HOME", data.path().string());
    // The sound server outlives the test: Qt Multimedia keeps its connection until the process ends.
    static PrivatePulseAudio pulse;
    if (!pulse.server().empty()) qputenv("PULSE_SERVER", pulse.server().c_str());

    quillotest::ControllerFixture f;
    // A store over real recordings (AAC files in the private data folder).
    f.settings = std::make_unique<quillo::SettingsStore>(
        quillo::SettingsStore::Dependencies{f.store.defaults.shared(), quillo::RecordingStorage::standard(), [] { return quillo::Date::now(); }});
    f.scheduler = std::make_shared<quillotest::ManualScheduler>(quillo::Date::now());
    f.make([](quillo::AppController::Dependencies& d) { d.insertIntoOwnField = &quillo::OwnTextField::insert; });
    quillo::AppDelegate::Options options;
    options.trayAvailable = [] { return false; };
    options.login = {[] { return false; }, [](bool) {}};
    quillo::AppDelegate delegate(f.controller.get(), f.settings.get(), options);
    delegate.applicationDidFinishLaunching();
    f.scheduler->runAllBackground();  // the model loads
    ASSERT_NE(delegate.settingsWindow(), nullptr);
    EXPECT_TRUE(delegate.settingsWindow()->isVisible());

    // Onboarding, to its end: everything is granted, so "Get started" leads straight to the try-it step,
    // where a dictation lands in the focused field of our own window.
    QWidget* onboarding = delegate.onboardingWindow();
    ASSERT_NE(onboarding, nullptr);
    auto* flow = onboarding->findChild<quillo::OnboardingView*>();
    ASSERT_NE(flow, nullptr);
    delegate.showOnboarding();
    pressReturn(flow);
    ASSERT_EQ(flow->currentStep(), quillo::OnboardingView::Step::tryIt);
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == onboarding && flow->tryIt()->field()->hasFocus(); }, 5000))
        << "the try-it field did not get the focus";
    f.transcriber->text = "привет мир";
    f.record(1.0);
    f.controller->finishRecording();
    f.scheduler->runAllBackground();
    EXPECT_EQ(flow->tryIt()->field()->toPlainText(), QStringLiteral("привет мир "));
    EXPECT_EQ(flow->findChild<QLabel*>("tryItTitle")->text(), QStringLiteral("It works"));
    pressReturn(flow);  // "Done"
    EXPECT_TRUE(f.settings->onboardingDone());
    EXPECT_FALSE(onboarding->isVisible());

    // Settings and history, opened from the status menu.
    delegate.statusMenu()->settings();
    QWidget* settingsWindow = delegate.settingsWindow();
    auto* dictionary = settingsWindow->findChild<quillo::DictionaryTab*>();
    ASSERT_NE(dictionary, nullptr);
    dictionary->findChild<QLineEdit*>("from")->setText(QStringLiteral(" гитхаб "));
    dictionary->findChild<QLineEdit*>("to")->setText(QStringLiteral("GitHub"));
    dictionary->findChild<QPushButton*>("add")->click();
    EXPECT_NE(f.store.stored("replacements").find("\"from\":\"гитхаб\",\"to\":\"GitHub\""), std::string::npos);
    auto* rules = dictionary->findChild<QTableWidget*>("rules");
    ASSERT_EQ(rules->rowCount(), 1);
    qobject_cast<QToolButton*>(rules->cellWidget(0, 2))->click();
    ASSERT_TRUE(processEventsUntil([&] { return rules->rowCount() == 0; }, 3000));
    EXPECT_EQ(f.store.stored("replacements"), "[]");

    f.settings->addToHistory("Новая елка", std::nullopt);
    f.settings->addToHistory("Café au lait", std::nullopt);
    f.settings->addToHistory("Ёлка горит", tone(2.6));  // kept with its recording
    ASSERT_TRUE(f.settings->history()[0].audioFile.has_value());
    delegate.statusMenu()->history();
    QWidget* historyWindow = delegate.historyWindow();
    ASSERT_NE(historyWindow, nullptr);
    auto* history = historyWindow->findChild<quillo::HistoryView*>();
    auto* search = history->findChild<QLineEdit*>("search");
    const auto shown = [&] {
        std::vector<std::string> texts;
        for (auto* row : history->rows()) texts.push_back(row->item().text);
        return texts;
    };
    search->setText(QStringLiteral("ёлка"));
    EXPECT_EQ(shown(), std::vector<std::string>{"Ёлка горит"});
    search->setText(QStringLiteral("  ЕЛКА "));
    EXPECT_EQ(shown(), std::vector<std::string>{"Новая елка"});
    search->setText(QStringLiteral("cafe"));
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(history->findChild<QLabel*>("emptyTitle")->text(), QStringLiteral("Nothing found"));
    search->setText(QStringLiteral("café"));
    EXPECT_EQ(shown(), std::vector<std::string>{"Café au lait"});
    search->clear();
    ASSERT_EQ(shown().size(), 4u);  // with the dictation of the try-it step

    // Playback of the kept recording.
    auto* strip = qobject_cast<quillo::AudioStrip*>(history->rows()[0]->strip());
    ASSERT_NE(strip, nullptr) << "the recording was not written";
    auto* time = strip->findChild<QLabel*>("time");
    EXPECT_EQ(time->text(), QStringLiteral("0:03"));  // the whole duration, 2.6 s rounded
    if (pulse.server().empty()) GTEST_SKIP() << "playback not tried: " << pulse.failure();
    strip->findChild<QToolButton*>("play")->click();
    EXPECT_EQ(history->player().currentID(), f.settings->history()[0].id);
    // The window's own timer re-publishes the progress as the sound plays into the null sink.
    const bool moved = processEventsUntil(
        [&] { return time->text() == QStringLiteral("0:01") || time->text() == QStringLiteral("0:02"); }, 8000);
    EXPECT_TRUE(moved) << "the time label stayed at " << time->text().toStdString();
    // Played to its end, the strip returns to the idle look.
    EXPECT_TRUE(processEventsUntil([&] { return !history->player().currentID().has_value(); }, 8000));
    EXPECT_EQ(time->text(), QStringLiteral("0:03"));
}

}  // namespace


