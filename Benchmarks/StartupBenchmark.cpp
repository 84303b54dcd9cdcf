// Start-up of the application: from the moment the process is started to the status item shown and the
// trigger key armed (no model on disk, so no model load), and the resident memory once it idles.
//
// A plain program: it starts a private X server with a tray host, then runs itself as the application
// (QApplication, the delegate's launch, as main does) several times with private configuration and data
// folders. The parent takes the time from just before fork to the child's "ready" line; the child
// reports its resident set after two idle seconds. Prints the median, minimum and maximum of each.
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
#include <fstream>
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

int child(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    quillo::AppDelegate delegate;
    QTimer::singleShot(0, &delegate, [&] {
        delegate.applicationDidFinishLaunching();
        auto& controller = quillo::AppController::shared();
        const bool shown = delegate.statusMenu()->statusItem() && delegate.statusMenu()->statusItem()->isVisible();
        std::printf("ready %d %zu\n", shown ? 1 : 0, controller.hotkey().monitorCount());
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
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 1;
    self[length] = '\0';

    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    std::vector<double> startup, rss;
    int shown = 0, armed = 0;
    for (int run = 0; run < runs; ++run) {
        testsupport::TemporaryDirectory home;
        std::map<std::string, std::string> environment{
            {"DISPLAY", *server.display()}, {"HOME", home.path().string()}, {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_DATA_HOME", (home / "data").string()}, {"XDG_RUNTIME_DIR", home.path().string()}, {"PATH", "/usr/bin:/bin"},
            {"LANG", "C.UTF-8"}, {"QT_QPA_PLATFORM", "xcb"}, {"PULSE_SERVER", "unix:/nonexistent"}};
        if (bus.address()) environment["DBUS_SESSION_BUS_ADDRESS"] = *bus.address();
        const auto start = std::chrono::steady_clock::now();
        testsupport::ChildProcess process({self, "--child"}, environment);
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
        int itemShown = 0;
        std::size_t monitors = 0;
        long kilobytes = -1;
        std::sscanf(out.c_str(), "ready %d %zu\nrss %ld", &itemShown, &monitors, &kilobytes);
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
    std::printf("runs: %zu (status item shown in %d, trigger key armed in %d)\n", startup.size(), shown, armed);
    std::printf("start-up to status item and armed trigger: median %.1f ms (min %.1f, max %.1f); goal < 300 ms\n", s.median, s.low, s.high);
    std::printf("idle resident memory without a model: median %.1f MB (min %.1f, max %.1f); goal < 100 MB\n", r.median, r.low, r.high);
    return 0;
}
