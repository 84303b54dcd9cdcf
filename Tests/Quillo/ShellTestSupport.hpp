#pragma once
// Fakes for the application shell: a scheduler whose time moves when told, a recorder, a transcriber, a
// clipboard, a key source, permissions and sounds, and a fixture that builds a controller over them.
#include "Quillo/AppController.hpp"
#include "Quillo/Clipboard.hpp"
#include "Quillo/KeySource.hpp"
#include "Quillo/Permissions.hpp"
#include "Quillo/Scheduler.hpp"
#include "Quillo/SettingsStoreTestSupport.hpp"
#include "Quillo/SoundPlayer.hpp"
#include "QuilloCore/AudioRecording.hpp"
#include "QuilloCore/Transcribing.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillotest {

using quillo::Date;

// Timers run only when the test advances the time; posted blocks run when drained; background work runs
// on the test's thread when the test asks, so every interleaving is chosen by the test.
class ManualScheduler : public quillo::Scheduler {
public:
    explicit ManualScheduler(Date start = Date{700000000}) : now_(start) {}

    Date now() const override { return now_; }
    void after(double seconds, std::function<void()> work) override {
        timers_.push_back(std::make_shared<Entry>(Entry{now_.addingSeconds(seconds), next_++, 0, std::move(work), true}));
    }
    std::unique_ptr<Timer> every(double seconds, std::function<void()> tick) override {
        auto entry = std::make_shared<Entry>(Entry{now_.addingSeconds(seconds), next_++, seconds, std::move(tick), true});
        timers_.push_back(entry);
        return std::make_unique<Handle>(entry);
    }
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(work));
    }
    void runInBackground(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        background_.push_back(std::move(work));
    }

    // Runs the posted blocks (and those they post) in order.
    void drain() {
        while (true) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (posted_.empty()) return;
                work = std::move(posted_.front());
                posted_.pop_front();
            }
            work();
        }
    }
    // Moves the time forward, running every timer that falls due (in order of due time, then of
    // scheduling) at its due time, and draining the posted blocks around each.
    void advance(double seconds) {
        const Date target = now_.addingSeconds(seconds + 1e-9);
        drain();
        while (true) {
            std::erase_if(timers_, [](const auto& e) { return !e->alive; });
            auto due = std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) {
                return a->due < b->due || (a->due == b->due && a->order < b->order);
            });
            if (due == timers_.end() || (*due)->due > target) break;
            auto entry = *due;
            now_ = std::max(now_, entry->due);
            if (entry->interval > 0) {
                entry->due = entry->due.addingSeconds(entry->interval);
                entry->order = next_++;
            } else {
                entry->alive = false;
            }
            auto work = entry->work;  // the block may destroy the timer's handle
            work();
            drain();
        }
        now_ = std::max(now_, target);
        drain();
    }
    std::size_t pendingBackground() const {
        std::lock_guard lock(mutex_);
        return background_.size();
    }
    // Runs the oldest background job, then drains; false when there was none.
    bool runNextBackground() {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (background_.empty()) return false;
            work = std::move(background_.front());
            background_.pop_front();
        }
        work();
        drain();
        return true;
    }
    void runAllBackground() {
        while (runNextBackground()) {
        }
    }
    // How many timers are live (one-shot or repeating).
    std::size_t liveTimers() const {
        return static_cast<std::size_t>(std::count_if(timers_.begin(), timers_.end(), [](const auto& e) { return e->alive; }));
    }

private:
    struct Entry {
        Date due;
        std::uint64_t order;
        double interval;  // 0: one-shot
        std::function<void()> work;
        bool alive;
    };
    struct Handle : Timer {
        explicit Handle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
        ~Handle() override { entry_->alive = false; }
        std::shared_ptr<Entry> entry_;
    };

    Date now_;
    std::uint64_t next_ = 0;
    std::vector<std::shared_ptr<Entry>> timers_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
    std::deque<std::function<void()>> background_;
};

// A recorder whose samples the test feeds; sample i of a recording has the value i, so a transcription
// shows which stretch it was given.
class FakeRecorder : public quillo::AudioRecording {
public:
    std::optional<std::string> inputDeviceUID() const override { return uid; }
    void setInputDeviceUID(std::optional<std::string> value) override { uid = std::move(value); }
    void setOnLevel(std::function<void(float)> value) override { onLevel = std::move(value); }
    bool isRecording() const override { return recording; }
    void start() override {
        if (startError) throw std::runtime_error(*startError);
        if (recording) return;
        ++starts;
        recording = true;
        samples.clear();
    }
    std::vector<float> stop() override {
        if (!recording) return {};
        ++stops;
        recording = false;
        return std::exchange(samples, {});
    }
    std::vector<float> currentSamples(std::optional<double> lastSeconds) const override {
        std::lock_guard lock(mutex);
        if (!lastSeconds) return samples;
        const auto n = static_cast<std::size_t>(*lastSeconds * 16000);
        if (samples.size() <= n) return samples;
        return std::vector<float>(samples.end() - static_cast<std::ptrdiff_t>(n), samples.end());
    }
    std::size_t collectedSampleCount() const override {
        std::lock_guard lock(mutex);
        return samples.size();
    }
    // Appends `seconds` of audio (16 kHz) while recording.
    void feed(double seconds) {
        std::lock_guard lock(mutex);
        if (!recording) return;
        const auto n = static_cast<std::size_t>(seconds * 16000);
        for (std::size_t i = 0; i < n; ++i) samples.push_back(static_cast<float>(samples.size()));
    }

    std::optional<std::string> uid = std::string("unset");
    std::function<void(float)> onLevel;
    bool recording = false;
    std::optional<std::string> startError;
    int starts = 0, stops = 0;
    mutable std::mutex mutex;
    std::vector<float> samples;
};

// A transcriber that answers with a set text and notes what it was given.
class FakeTranscriber : public quillo::Transcribing {
public:
    struct Call {
        std::size_t count;
        float first, last;  // the values of the first and last sample (their index in the recording)
        quillo::DictationLanguage language;
    };

    bool isReady() const override {
        std::lock_guard lock(mutex);
        return ready;
    }
    void prepare(Progress progress) override {
        std::vector<std::pair<double, std::string>> reports;
        std::optional<std::string> error;
        {
            std::lock_guard lock(mutex);
            ++prepares;
            lastProgress = progress;
            reports = progressReports;
            error = prepareError;
        }
        for (const auto& [fraction, message] : reports) progress(fraction, message);
        if (error) throw std::runtime_error(*error);
        std::lock_guard lock(mutex);
        ready = true;
    }
    quillo::TranscriptionOutput transcribe(std::span<const float> samples, quillo::DictationLanguage language) override {
        std::lock_guard lock(mutex);
        calls.push_back({samples.size(), samples.empty() ? -1.f : samples.front(), samples.empty() ? -1.f : samples.back(), language});
        if (transcribeError) throw std::runtime_error(*transcribeError);
        return {text, static_cast<double>(samples.size()) / 16000, 0.01};
    }

    mutable std::mutex mutex;
    bool ready = false;
    int prepares = 0;
    std::vector<std::pair<double, std::string>> progressReports;
    std::optional<std::string> prepareError;
    Progress lastProgress;  // kept so a test can report late
    std::string text = "hello";
    std::optional<std::string> transcribeError;
    std::vector<Call> calls;
};

// A clipboard in memory. Other applications' writes and reads are simulated by the test.
class FakeClipboard : public quillo::Clipboard {
public:
    std::vector<quillo::ClipboardItem> items() const override { return contents; }
    void setItems(const std::vector<quillo::ClipboardItem>& items) override {
        contents = items;
        ++changes;
        taken = false;
        ++writes;
    }
    std::int64_t changeCount() const override { return changes; }
    bool contentsTaken() const override { return taken; }
    std::vector<quillo::ClipboardItem> selectionItems() const override { return selection; }
    void setSelectionItems(const std::vector<quillo::ClipboardItem>& items) override {
        selection = items;
        ++selectionChanges;
    }
    std::int64_t selectionChangeCount() const override { return selectionChanges; }
    // The user selects something elsewhere.
    void selectElsewhere(std::vector<quillo::ClipboardItem> items) {
        selection = std::move(items);
        ++selectionChanges;
    }

    // Another application copies something.
    void copyElsewhere(std::vector<quillo::ClipboardItem> items) {
        contents = std::move(items);
        ++changes;
        taken = false;
    }
    // The plain text on the clipboard, or "(none)".
    std::string text() const {
        if (contents.empty()) return "(none)";
        const std::string* data = contents.front().data(quillo::ClipboardItem::plainTextType);
        return data ? *data : "(none)";
    }

    std::vector<quillo::ClipboardItem> contents;
    std::vector<quillo::ClipboardItem> selection;
    std::int64_t selectionChanges = 0;
    std::int64_t changes = 0;
    bool taken = false;
    int writes = 0;
};

inline quillo::ClipboardItem imageItem() {
    return {{{"image/png", std::string("\x89PNG\r\n\x1a\n-pixels", 15)}, {"text/html", "<img>"}}};
}

inline quillo::ClipboardItem textItem(const std::string& text) { return {{{quillo::ClipboardItem::plainTextType, text}}}; }

class FakeKeySource : public quillo::KeySource {
public:
    std::unique_ptr<Monitor> install(Handler value) override {
        ++installs;
        if (refuse) return nullptr;
        handler = std::move(value);
        return std::make_unique<FakeMonitor>(this, ++generation);
    }
    void send(platform::KeyEvent event) {
        if (handler) handler(event);
    }

    Handler handler;
    int installs = 0;
    int removals = 0;
    bool refuse = false;

private:
    struct FakeMonitor : Monitor {
        FakeMonitor(FakeKeySource* source, int generation) : source_(source), generation_(generation) {}
        ~FakeMonitor() override {
            ++source_->removals;
            if (source_->generation == generation_) source_->handler = nullptr;
        }
        FakeKeySource* source_;
        int generation_;
    };
    int generation = 0;
};

class FakePermissions : public quillo::Permissions {
public:
    bool microphoneAuthorized() override { return mic; }
    bool accessibilityTrusted() override { return ax; }
    void requestMicrophone(std::function<void()> answered) override {
        ++requests;
        answered();
    }
    bool mic = true;
    bool ax = true;
    int requests = 0;
};

class FakeSounds : public quillo::SoundPlayer {
public:
    void play(Sound sound) override { played.push_back(sound); }
    std::vector<Sound> played;
};

// A controller over fakes, a fresh settings store and English interface texts.
struct ControllerFixture {
    using Phase = quillo::AppController::Phase;
    using ModelState = quillo::AppController::ModelState;

    StoreFixture store;
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    std::shared_ptr<FakeTranscriber> transcriber = std::make_shared<FakeTranscriber>();
    std::shared_ptr<FakeKeySource> keys = std::make_shared<FakeKeySource>();
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeSounds> sounds = std::make_shared<FakeSounds>();
    bool modelOnDisk = true;
    bool ownFieldFocused = false;
    std::vector<std::string> ownFieldText;
    int pastes = 0;
    int debugHookInstalls = 0;
    std::vector<Phase> phaseChanges;  // what onPhaseChange received
    std::unique_ptr<quillo::SettingsStore> settings;
    std::unique_ptr<quillo::AppController> controller;

    ControllerFixture() {
        store.defaults->set("uiLanguage", "en");
        settings = store.make();
    }

    // `adjust` may replace any of the fakes before the controller is made.
    quillo::AppController& make(const std::function<void(quillo::AppController::Dependencies&)>& adjust = {}) {
        quillo::AppController::Dependencies d;
        d.settings = settings.get();
        d.recorder = recorder;
        d.transcriber = transcriber;
        d.modelDownloaded = [this] { return modelOnDisk; };
        d.scheduler = scheduler;
        d.keySource = keys;
        d.permissions = permissions;
        d.clipboard = clipboard;
        d.sendPaste = [this] { ++pastes; };
        d.pastesPrimarySelection = [] { return false; };
        d.insertIntoOwnField = [this](const std::string& text) {
            if (!ownFieldFocused) return false;
            ownFieldText.push_back(text);
            return true;
        };
        d.sounds = sounds;
        d.installDebugHooks = [this](quillo::AppController&) { ++debugHookInstalls; };
        if (adjust) adjust(d);
        controller = std::make_unique<quillo::AppController>(std::move(d));
        controller->setOnPhaseChange([this](const Phase& phase) { phaseChanges.push_back(phase); });
        return *controller;
    }

    // A started controller with both permissions and a loaded model.
    quillo::AppController& ready() {
        auto& c = make();
        c.start();
        scheduler->runAllBackground();
        return c;
    }

    // Begins a dictation and records `seconds` of audio, moving the time along.
    void record(double seconds) {
        controller->beginRecording();
        recorder->feed(seconds);
        scheduler->advance(seconds);
    }
};

}  // namespace quillotest
