// The application as the start-up benchmark runs it: what main does (the QApplication, the delegate's
// launch), plus the figures. Built twice: as StartupProbe, linked as the Quillo program is (the speech
// module left for first use), and as StartupProbeLinked, with the speech stack linked in as the program
// had it before the module. Prints "ready <status item shown> <key monitors> <window opened> <shared
// objects> <processor ms before main> <processor ms to the launch>" once the launch returned and "rss <kB>" after two idle seconds; its phases go to standard
// error.
#include "Quillo/AppController.hpp"
#include "Quillo/AppDelegate.hpp"
#include "Quillo/StatusMenu.hpp"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include <link.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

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

// The shared objects in the process now, the program's own entry and the vDSO left out.
int sharedObjects() {
    int count = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            if (info->dlpi_name && info->dlpi_name[0] && std::string(info->dlpi_name).find("linux-vdso") == std::string::npos) {
                ++*static_cast<int*>(data);
            }
            return 0;
        },
        &count);
    return count;
}

// Processor time of this process so far, in milliseconds.
double processorTime() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    const double beforeMain = sinceProcessStart();
    const double beforeMainProcessor = processorTime();
    const auto t0 = std::chrono::steady_clock::now();
    const auto ms = [&] { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(); };
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillo"));
    QApplication::setDesktopFileName(QStringLiteral("quillo"));
    QApplication::setQuitOnLastWindowClosed(false);
    const double appMade = ms();
    quillo::AppDelegate delegate;
    const double delegateMade = ms();
    QTimer::singleShot(0, &delegate, [&] {
        const double loopStarted = ms();
        delegate.applicationDidFinishLaunching();
        std::fprintf(stderr, "phases: before main %.0f ms (processor %.1f ms); from main: application %.1f ms, controller %.1f ms, loop %.1f ms, launched %.1f ms\n", beforeMain, beforeMainProcessor, appMade,
                     delegateMade, loopStarted, ms());
        auto& controller = quillo::AppController::shared();
        const bool shown = delegate.statusMenu()->statusItem() && delegate.statusMenu()->statusItem()->isVisible();
        std::printf("ready %d %zu %d %d %.2f %.2f\n", shown ? 1 : 0, controller.hotkey().monitorCount(),
                    delegate.onboardingWindow() ? 1 : 0, sharedObjects(), beforeMainProcessor, processorTime());
        std::fflush(stdout);
        QTimer::singleShot(2000, &app, [] {
            std::printf("rss %ld\n", residentKilobytes());
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    });
    return app.exec();
}
