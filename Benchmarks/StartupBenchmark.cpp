// Start-up of the application: from the moment the process is started to the status item shown and the
// trigger key armed (no model on disk, so no model load), and the resident memory once it idles.
//
// A plain program: it starts a private X server with a tray host and a private PulseAudio server with a
// null source (so the microphone counts as present), then runs itself as the application (QApplication,
// the delegate's launch, as main does) several times, each with fresh private configuration and data
// folders of a returning user (onboarding done, so no window opens at launch). The parent takes the
// time from just before fork to the child's "ready" line, printed once the launch returned; the child
// reports its resident set after two idle seconds and the time of its phases on standard error. Prints
// the median, minimum and maximum of each.
#include "Platform/UserDefaults.hpp"
#include "Quillo/AppController.hpp"
#include "Quillo/AppDelegate.hpp"
#include "Quillo/StatusMenu.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/PrivateSessionBus.hpp"
#include "Support/RunCommand.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/XvfbServer.hpp"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <ctime>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Milliseconds from the process's start (as the kernel recorded it, 10 ms steps) to now.
double sinceProcessStart() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long startTicks = 0;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) startTicks = std::stoull(field);
    }
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (now.tv_sec + now.tv_nsec / 1e9 - static_cast<double>(startTicks) / sysconf(_SC_CLK_TCK)) * 1000.0;
}

int child(int argc, char** argv) {
    const double beforeMain = sinceProcessStart();
    const auto t0 = std::chrono::steady_clock::now();
    const auto ms = [&] { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(); };
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const double appMade = ms();
    quillo::AppDelegate delegate;
    const double delegateMade = ms();
    QTimer::singleShot(0, &delegate, [&] {
        const double loopStarted = ms();
        delegate.applicationDidFinishLaunching();
        std::fprintf(stderr, "phases: before main %.0f ms; from main: application %.1f ms, controller %.1f ms, loop %.1f ms, launched %.1f ms\n", beforeMain, appMade,
                     delegateMade, loopStarted, ms());
        auto& controller = quillo::AppController::shared();
        const bool shown = delegate.statusMenu()->statusItem() && delegate.statusMenu()->statusItem()->isVisible();
        std::printf("ready %d %zu %d\n", shown ? 1 : 0, controller.hotkey().monitorCount(),
                    delegate.onboardingWindow() ? 1 : 0);
        std::fflush(stdout);
        QTimer::singleShot(2000, &app, [] {
            std::printf("rss %ld\n", residentKilobytes());
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    });
    return app.exec();
}

struct Summary {
    double median, low, high;
};
Summary summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--child") return child(argc, argv);

    testsupport::XvfbServer server;
    if (!server.display()) {
        std::fprintf(stderr, "no headless X server: %s\n", server.failure().c_str());
        return 1;
    }
    testsupport::PrivateSessionBus bus;
    std::unique_ptr<testsupport::ChildProcess> tray;
    if (testsupport::commandExists("trayer")) {
        tray = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{"/usr/bin/trayer", "--edge", "top", "--width", "10"},
            std::map<std::string, std::string>{{"DISPLAY", *server.display()}, {"PATH", "/usr/bin:/bin"}});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // A sound server with a microphone, so that the start-up is that of a user whose setup is complete.
    testsupport::TemporaryDirectory pulseFolder;
    std::unique_ptr<testsupport::ChildProcess> pulse;
    std::string pulseServer = "unix:/nonexistent";
    if (testsupport::commandExists("pulseaudio")) {
        const std::string socket = (pulseFolder / "native").string();
        pulse = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                     "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
                                     "--load=module-null-source source_name=mic"},
            std::map<std::string, std::string>{{"HOME", pulseFolder.path().string()},
                                               {"XDG_RUNTIME_DIR", pulseFolder.path().string()}, {"PATH", "/usr/bin:/bin"}});
        for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (std::filesystem::exists(socket)) pulseServer = "unix:" + socket;
    }
    if (pulseServer == "unix:/nonexistent") std::fprintf(stderr, "no private PulseAudio: the onboarding window opens in every run\n");

    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 1;
    self[length] = '\0';

    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    std::vector<double> startup, rss;
    int shown = 0, armed = 0, opened = 0;
    for (int run = 0; run < runs; ++run) {
        testsupport::TemporaryDirectory home;
        std::map<std::string, std::string> environment{
            {"DISPLAY", *server.display()}, {"HOME", home.path().string()}, {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_DATA_HOME", (home / "data").string()}, {"XDG_RUNTIME_DIR", home.path().string()}, {"PATH", "/usr/bin:/bin"},
            {"LANG", "C.UTF-8"}, {"QT_QPA_PLATFORM", "xcb"}, {"PULSE_SERVER", pulseServer}};
        platform::UserDefaults(home / "config" / "Quillo" / "defaults.json").set("onboardingDone", true);
        if (bus.address()) environment["DBUS_SESSION_BUS_ADDRESS"] = *bus.address();
        const auto start = std::chrono::steady_clock::now();
        testsupport::ChildProcess process({self, "--child"}, environment, /*keepStandardError=*/true);
        double ready = -1;
        while (process.running() && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
            const std::string out = process.output();
            if (ready < 0 && out.find("ready") != std::string::npos) {
                ready = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            }
            if (out.find("rss") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        process.wait(std::chrono::seconds(10));
        const std::string out = process.output();
        int itemShown = 0, windowOpened = 0;
        std::size_t monitors = 0;
        long kilobytes = -1;
        std::sscanf(out.c_str(), "ready %d %zu %d\nrss %ld", &itemShown, &monitors, &windowOpened, &kilobytes);
        opened += windowOpened;
        if (ready < 0 || kilobytes < 0) {
            std::fprintf(stderr, "run %d: no figures (output: %s)\n", run, out.c_str());
            continue;
        }
        startup.push_back(ready);
        rss.push_back(static_cast<double>(kilobytes) / 1024.0);
        shown += itemShown;
        armed += monitors > 0;
    }
    if (startup.empty()) return 1;
    const Summary s = summarise(startup), r = summarise(rss);
    std::printf("runs: %zu (status item shown in %d, trigger key armed in %d, a window opened at launch in %d)\n",
                startup.size(), shown, armed, opened);
    std::printf("start-up to status item and armed trigger: median %.1f ms (min %.1f, max %.1f); goal < 300 ms\n", s.median, s.low, s.high);
    std::printf("idle resident memory without a model: median %.1f MB (min %.1f, max %.1f); goal < 100 MB\n", r.median, r.low, r.high);
    return 0;
}
