// The history window with a long history (10,000 dictations by default; the first argument sets the
// count): how long it takes to open (made, shown and drawn), what one search keystroke costs (the query
// grows by a character, the list is filtered, grouped and drawn again), and how much processor time the
// open window uses while nothing happens, while a recording plays and while it is paused, and once the
// window is closed with the recording still playing. Qt's offscreen platform, the real settings store over
// a scratch defaults file, and a stand-in player whose position follows the wall clock.
//
// Run pinned to a core, e.g. `taskset -c 2 build-bench/Benchmarks/HistoryWindowBenchmark`.
#include "BenchmarkFigures.hpp"
#include "Platform/UserDefaults.hpp"
#include "Quillo/AudioPlayback.hpp"
#include "Quillo/HistoryView.hpp"
#include "Quillo/QtScheduler.hpp"
#include "Quillo/SettingsStore.hpp"
#include "QuilloCore/RecordingStorage.hpp"
#include "QuilloCore/RecordingStore.hpp"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace quillo;
namespace fs = std::filesystem;

struct NoRecordings : RecordingStorage {
    std::optional<std::string> save(std::span<const float>, const Uuid&) override { return std::nullopt; }
    void remove(const std::optional<std::string>&) override {}
    void removeOrphans(const std::set<std::string>&) override {}
};

// Plays for as long as it is told, its position following the wall clock.
struct ClockPlayer : MediaPlayer {
    using Clock = std::chrono::steady_clock;
    void play() override {
        if (!playing) started = Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(position));
        playing = true;
    }
    void pause() override {
        position = currentTime();
        playing = false;
    }
    void stop() override { playing = false; }
    bool isPlaying() const override { return playing; }
    double currentTime() const override {
        return playing ? std::chrono::duration<double>(Clock::now() - started).count() : position;
    }
    double duration() const override { return 3600; }
    bool playing = false;
    double position = 0;
    Clock::time_point started;
};

double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double wallSeconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Runs the event loop until every posted event, layout and paint is handled.
void settle() {
    for (int round = 0; round < 6; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Processor time used per second of wall time while the event loop runs for `seconds`, in % of a core.
double cpuPercentOver(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    const double cpu0 = processSeconds(), wall0 = wallSeconds();
    loop.exec();
    return 100.0 * (processSeconds() - cpu0) / (wallSeconds() - wall0);
}

struct Spread {
    double min, median, max;
};
Spread spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? static_cast<std::size_t>(std::strtoul(argv[1], nullptr, 10)) : 10000;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir scratch;
    qputenv("XDG_DATA_HOME", scratch.path().toUtf8());
    int qtArgc = 1;
    char name[] = "HistoryWindowBenchmark";
    char* qtArgv[] = {name, nullptr};
    QApplication app(qtArgc, qtArgv);

    auto defaults = std::make_shared<platform::UserDefaults>(fs::path(scratch.path().toStdString()) / "defaults.json");
    platform::UserDefaults::setStandard(defaults);
    defaults->set("uiLanguage", "en");
    SettingsStore store({defaults, std::make_shared<NoRecordings>(), [] { return Date::now(); }});
    store.setHistoryRetention(HistoryRetention::forever);
    // Dictations of one to several lines, one every ten minutes back from now (some 70 days), every tenth
    // with a recording on disk.
    fs::create_directories(RecordingStore::directory());
    const Date now = Date::now();
    std::vector<HistoryItem> history;
    history.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string text = "Dictation " + std::to_string(i) + ":";
        for (std::size_t word = 0; word < 3 + i % 37; ++word) text += word % 2 ? " напиши в Telegram" : " the pull request";
        HistoryItem item{Uuid(), now.addingSeconds(-600.0 * static_cast<double>(i)), text, std::nullopt, std::nullopt};
        if (i % 10 == 0) {
            item.audioFile = item.id.uuidString() + ".m4a";
            item.duration = 4.0;
            std::ofstream(RecordingStore::directory() / *item.audioFile) << "x";
        }
        history.push_back(std::move(item));
    }
    store.setHistory(history);

    const auto newView = [&] {
        return std::make_unique<HistoryView>(store, std::string(), std::nullopt,
                                             std::make_unique<AudioPlayback>(nullptr, [](const fs::path&, std::function<void()>) {
                                                 return std::unique_ptr<MediaPlayer>(std::make_unique<ClockPlayer>());
                                             }));
    };

    std::printf("History window, %zu dictations (offscreen platform; processor time of this process)\n\n", count);
    // The parts of a rebuild over the whole history, each alone.
    {
        const auto timed = [](const char* what, const std::function<void()>& work) {
            std::vector<double> runs;
            for (int run = 0; run < 3; ++run) {
                const double t0 = wallSeconds();
                work();
                runs.push_back(wallSeconds() - t0);
            }
            std::printf("  %-34s median %8.1f ms\n", what, spread(runs).median * 1e3);
        };
        timed("filter (query \"telegram\")", [&] { (void)HistoryModel::filtered(store.history(), "telegram"); });
        timed("day groups", [&] { (void)HistoryModel::groups(store.history(), now, UILanguage::en); });
        timed("row heights estimated at 560", [&] {
            for (const HistoryItem& item : store.history()) (void)HistoryRow::estimatedHeight(item.text, false, 560);
        });
        timed("recordings looked up", [&] {
            for (const HistoryItem& item : store.history()) (void)HistoryView::audioURL(item);
        });
        std::printf("\n");
    }
    std::vector<double> opens;
    for (int run = 0; run < 5; ++run) {
        const double t0 = wallSeconds();
        auto view = newView();
        view->resize(560, 620);
        view->show();
        settle();
        opens.push_back(wallSeconds() - t0);
    }
    const Spread open = spread(opens);
    benchfigures::record("history_open_ms", "ms", benchfigures::each(opens, [](double s) { return s * 1e3; }));
    std::printf("open (made, shown, drawn)           min %8.1f ms   median %8.1f ms   max %8.1f ms\n", open.min * 1e3, open.median * 1e3,
                open.max * 1e3);

    auto view = newView();
    view->resize(560, 620);
    view->show();
    settle();
    // Keystrokes of a search that narrows step by step, and back to the whole history.
    const std::string typed = "telegram";
    std::vector<double> keys;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t length = 1; length <= typed.size(); ++length) {
            const double t0 = wallSeconds();
            view->setQuery(typed.substr(0, length));
            settle();
            keys.push_back(wallSeconds() - t0);
        }
        const double t0 = wallSeconds();
        view->setQuery("");
        settle();
        keys.push_back(wallSeconds() - t0);
    }
    const Spread key = spread(keys);
    benchfigures::record("history_keystroke_ms", "ms", benchfigures::each(keys, [](double s) { return s * 1e3; }));
    std::printf("search keystroke                    min %8.1f ms   median %8.1f ms   max %8.1f ms\n", key.min * 1e3, key.median * 1e3,
                key.max * 1e3);

    const double seconds = 5;
    std::printf("\nprocessor use over %.0f s (%% of one core)\n", seconds);
    const auto cpuFigure = [&](const char* what, const char* name) {
        const double percent = cpuPercentOver(seconds);
        std::printf("%-36s%6.2f %%\n", what, percent);
        benchfigures::record(name, "%", percent);
    };
    cpuFigure("open, idle", "history_cpu_open_idle_percent");
    const HistoryItem& withAudio = store.history()[0];
    view->player().toggle(withAudio.id, RecordingStore::directory() / *withAudio.audioFile);
    cpuFigure("open, a recording playing", "history_cpu_open_playing_percent");
    view->player().toggle(withAudio.id, RecordingStore::directory() / *withAudio.audioFile);
    cpuFigure("open, the recording paused", "history_cpu_open_paused_percent");
    view->player().toggle(withAudio.id, RecordingStore::directory() / *withAudio.audioFile);
    view->hide();
    cpuFigure("closed, the recording playing", "history_cpu_closed_playing_percent");
    view.reset();
    platform::UserDefaults::setStandard(nullptr);
    return 0;
}
