// Start-up of the application: from the moment the process is started to the status item shown and the
// trigger key armed (no model on disk, so no model load), and the resident memory once it idles.
//
// A plain program: it starts a private X server with a tray host and a private PulseAudio server with a
// null source (so the microphone counts as present), then alternates two probes (Startup/StartupProbe.cpp)
// that do what the program's main does, each run with fresh private configuration and data folders of a
// returning user (onboarding done, so no window opens at launch): StartupProbe, linked as the Quillo
// program is, and StartupProbeLinked, with the speech stack linked in as before the speech module. The
// time is taken from just before fork to the probe's "ready" line, printed once the launch returned; the
// probe reports its resident set after two idle seconds. Prints the median, minimum and maximum of each,
// the shared objects loaded at "ready", the processor time before main and to the launch, and the ratio
// of the wall times run by run.
//
//   StartupBenchmark [RUNS]     (RUNS of each probe, alternating; 9 by default)
#include "BenchmarkFigures.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/PrivateSessionBus.hpp"
#include "Support/RunCommand.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/XvfbServer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Summary {
    double median, low, high;
};
Summary summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

struct Probe {
    std::string name, path;
    std::vector<double> startup, rss, objects, processorBeforeMain, processor;
    int shown = 0, armed = 0, opened = 0;
};

}  // namespace

int main(int argc, char** argv) {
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

    std::vector<Probe> probes(2);
    probes[0].name = "program (speech module on first use)";
    probes[0].path = QUILLO_STARTUP_PROBE;
    probes[1].name = "speech stack linked in (before)";
    probes[1].path = QUILLO_STARTUP_PROBE_LINKED;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    for (int run = 0; run < runs; ++run) {
        for (std::size_t turn = 0; turn < probes.size(); ++turn) {
            // Alternate which probe goes first, so neither always follows the other.
            Probe& probe = probes[(turn + run) % probes.size()];
            testsupport::TemporaryDirectory home;
            std::map<std::string, std::string> environment{
                {"DISPLAY", *server.display()}, {"HOME", home.path().string()}, {"XDG_CONFIG_HOME", (home / "config").string()},
                {"XDG_DATA_HOME", (home / "data").string()}, {"XDG_RUNTIME_DIR", home.path().string()}, {"PATH", "/usr/bin:/bin"},
                {"LANG", "C.UTF-8"}, {"QT_QPA_PLATFORM", "xcb"}, {"PULSE_SERVER", pulseServer}};
            platform::UserDefaults(home / "config" / "Quillo" / "defaults.json").set("onboardingDone", true);
            if (bus.address()) environment["DBUS_SESSION_BUS_ADDRESS"] = *bus.address();
            const auto start = std::chrono::steady_clock::now();
            testsupport::ChildProcess process({probe.path}, environment, /*keepStandardError=*/true);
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
            int itemShown = 0, windowOpened = 0, objects = 0;
            std::size_t monitors = 0;
            long kilobytes = -1;
            double processorBeforeMain = -1, processor = -1;
            std::sscanf(out.c_str(), "ready %d %zu %d %d %lf %lf\nrss %ld", &itemShown, &monitors, &windowOpened, &objects,
                        &processorBeforeMain, &processor, &kilobytes);
            probe.opened += windowOpened;
            if (ready < 0 || kilobytes < 0) {
                std::fprintf(stderr, "%s, run %d: no figures (output: %s)\n", probe.name.c_str(), run, out.c_str());
                continue;
            }
            probe.startup.push_back(ready);
            probe.rss.push_back(static_cast<double>(kilobytes) / 1024.0);
            probe.objects.push_back(objects);
            probe.processorBeforeMain.push_back(processorBeforeMain);
            probe.processor.push_back(processor);
            probe.shown += itemShown;
            probe.armed += monitors > 0;
        }
    }
    for (const Probe& probe : probes) {
        if (probe.startup.empty()) return 1;
        const Summary s = summarise(probe.startup), r = summarise(probe.rss), o = summarise(probe.objects);
        std::printf("%s: runs %zu (status item shown in %d, trigger key armed in %d, a window opened at launch in %d)\n",
                    probe.name.c_str(), probe.startup.size(), probe.shown, probe.armed, probe.opened);
        std::printf("  start-up to status item and armed trigger: median %.1f ms (min %.1f, max %.1f); goal < 300 ms\n", s.median,
                    s.low, s.high);
        std::printf("  shared objects loaded at that point: %.0f\n", o.median);
        // Processor time suffers less than wall time from a loaded machine.
        const Summary b = summarise(probe.processorBeforeMain), p = summarise(probe.processor);
        std::printf("  processor time before main: median %.1f ms (min %.1f, max %.1f); to the launch: median %.1f ms (min %.1f, max %.1f)\n",
                    b.median, b.low, b.high, p.median, p.low, p.high);
        std::printf("  idle resident memory without a model: median %.1f MB (min %.1f, max %.1f); goal < 100 MB\n", r.median, r.low,
                    r.high);
    }
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(probes[0].startup.size(), probes[1].startup.size()); ++i) {
        ratios.push_back(probes[0].startup[i] / probes[1].startup[i]);
    }
    if (!ratios.empty()) {
        const Summary q = summarise(ratios);
        std::printf("program / before, run by run: median %.2f (min %.2f, max %.2f)\n", q.median, q.low, q.high);
    }
    // Resident sizes in MB of 10^6 bytes, as the goal counts them (the lines above divide kilobytes by 1024).
    const auto megabytes = [](const std::vector<double>& mebibytes) {
        return benchfigures::each(mebibytes, [](double v) { return v * 1048576.0 / 1e6; });
    };
    benchfigures::record("program_startup_ms", "ms", probes[0].startup);
    benchfigures::record("program_idle_rss_mb", "MB", megabytes(probes[0].rss));
    benchfigures::record("linked_startup_ms", "ms", probes[1].startup);
    benchfigures::record("linked_idle_rss_mb", "MB", megabytes(probes[1].rss));
    benchfigures::record("program_over_linked_startup", "", ratios);
    return 0;
}
