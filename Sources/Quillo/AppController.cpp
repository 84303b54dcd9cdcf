/*
 * Wires the dictation flow together: a hotkey monitor turns key events into beginRecording,
 * finishRecording and cancelRecording; the recorded samples go to a transcriber on background
 * threads; and the post-processed result is handed to the inserter or left on the clipboard.
 * Dependencies left empty are filled with system implementations by completed before any member is
 * built. Other threads report back only by posting to the scheduler, and every posted closure
 * checks a QPointer first, so results that arrive after destruction are dropped. Phase, model
 * state, level and live text are published through Qt signals, while a live preview re-transcribes
 * recent audio on a timer during recording.
 */
#include "Quillo/AppController.hpp"

#include "Platform/Input/SyntheticInput.hpp"
#include "Platform/Text/MessageText.hpp"
#include "Platform/UserDefaults.hpp"
#include "Quillo/DebugHooks.hpp"
#include "Quillo/DictationEngines.hpp"
#include "Quillo/OwnTextField.hpp"
#include "Quillo/QtClipboard.hpp"
#include "Quillo/QtScheduler.hpp"
#include "Quillo/SettingsStore.hpp"
#include "Quillo/SoundEffects.hpp"
#include "Quillo/SystemKeySource.hpp"
#include "Quillo/SystemPermissions.hpp"
#include "QuilloCore/Localization.hpp"
#include "QuilloCore/TextPostProcessor.hpp"

#include <QPointer>

namespace quillo {

namespace {

// Work handed to other threads holds the scheduler weakly: a task still queued in the scheduler must not
// keep the scheduler itself alive.
void postTo(const std::weak_ptr<Scheduler>& scheduler, std::function<void()> work) {
    // If the scheduler is already gone, the work is dropped without a word; for example, a
    // transcription that finishes after shutdown posts nothing.
    if (const auto alive = scheduler.lock()) alive->post(std::move(work));
}

}  // namespace

namespace {

std::string microphoneMessage() {
    // Linux asks no permission for a microphone: what is missing is an input device.
    return L("Микрофон не найден — подключите его или откройте Quillo → Настройка",
             "No microphone found — connect one or open Quillo → Finish setup");
}
std::string stillLoadingMessage() { return L("Модель ещё загружается…", "The model is still loading…"); }
std::string notDownloadedMessage() {
    return L("Модель не загружена — откройте Quillo → Настройка", "Model not downloaded — open Quillo → Finish setup");
}
std::string clipboardMessage() {
    // Typing needs the X server's XTest extension, which no setting turns on: say where to paste, and
    // where Quillo can paste by itself. The overlay shows two lines of it: it must fit there.
    return L("Текст в буфере обмена: вставьте его клавишами Ctrl+V. Сам Quillo вставляет текст в сеансе X11 с XTest",
             "Text copied to the clipboard: paste it with Ctrl+V. Quillo pastes by itself in an X11 session (through XTest)");
}

// Rethrowing is how the exception inside an exception_ptr is reached; anything not derived from
// std::exception gets a generic localized message.
std::string describeError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // The library's errors are printable already; one of the standard library's (a file-system
        // error quoting a raw path) is made so here, where it reaches the user.
        return platform::messageText(e.what());
    } catch (...) {
        return L("Неизвестная ошибка", "Unknown error");
    }
}

}  // namespace

// One run of the live preview. Its settings are read once when it starts.
struct AppController::LiveTask {
    // Set by cancelLivePreview. Queued attempts and background results check it, because closures
    // keep the task alive after liveTask_ lets go of it.
    bool cancelled = false;
    // An attempt is skipped when the recorder's current count still equals this, meaning no new
    // audio has arrived.
    std::size_t previousCount = 0;  // samples the recorder had collected at the previous attempt
    // This field and the two below are copied when the preview starts, so a settings change during
    // a recording does not alter its preview.
    DictationLanguage language;
    std::vector<Replacement> replacements;
    bool brandVocabulary = true;
};

AppController& AppController::shared() {
    // The controller is allocated on first call and never deleted, so no destructor runs for it at
    // exit.
    static AppController* controller = new AppController();
    return *controller;
}

// Fills each empty dependency with the system one, so tests can pass fakes for any subset.
// DictationEngines::standard() is fetched only when one of the three engine parts is missing, and
// then only the missing parts are taken from it.
AppController::Dependencies AppController::completed(Dependencies d) {
    if (!d.settings) d.settings = &SettingsStore::shared();
    if (!d.recorder || !d.transcriber || !d.modelDownloaded) {
        auto engines = DictationEngines::standard();
        if (!d.recorder) d.recorder = engines.recorder;
        if (!d.transcriber) d.transcriber = engines.transcriber;
        if (!d.modelDownloaded) d.modelDownloaded = engines.modelDownloaded;
    }
    if (!d.scheduler) d.scheduler = std::make_shared<QtScheduler>();
    if (!d.keySource) d.keySource = std::make_shared<SystemKeySource>();
    if (!d.permissions) d.permissions = std::make_shared<SystemPermissions>();
    if (!d.clipboard) d.clipboard = std::make_shared<QtClipboard>();
    if (!d.sendPaste) d.sendPaste = [] { platform::SyntheticInput::sendPasteShortcut(); };
    if (!d.pastesPrimarySelection) d.pastesPrimarySelection = [] { return platform::SyntheticInput::pasteChord().pastesPrimarySelection(); };
    if (!d.insertIntoOwnField) d.insertIntoOwnField = &OwnTextField::insert;
    if (!d.sounds) d.sounds = std::make_shared<SoundEffects>();
    if (!d.installDebugHooks) d.installDebugHooks = [](AppController& controller) { DebugHooks::install(controller); };
    return d;
}

AppController::AppController() : AppController(Dependencies{}) {}

// Delegates through completed, so the member initialisers of the tagged constructor never see an
// empty dependency.
AppController::AppController(Dependencies dependencies) : AppController(completed(std::move(dependencies)), Completed{}) {}

// The scheduler and clipboard are copied rather than moved, because the inserter and the hotkey
// clock receive the same objects.
AppController::AppController(Dependencies d, Completed)
    : settings_(d.settings),
      recorder_(std::move(d.recorder)),
      transcriber_(std::move(d.transcriber)),
      modelDownloaded_(std::move(d.modelDownloaded)),
      scheduler_(d.scheduler),
      permissions_(std::move(d.permissions)),
      clipboard_(d.clipboard),
      sounds_(std::move(d.sounds)),
      installDebugHooks_(std::move(d.installDebugHooks)),
      inserter_({d.clipboard, std::move(d.insertIntoOwnField), std::move(d.sendPaste), d.scheduler, std::move(d.pastesPrimarySelection)}),
      hotkey_(std::move(d.keySource), [scheduler = d.scheduler] { return scheduler->now(); }) {
    // A QPointer turns null when its QObject is destroyed; closures test it instead of capturing
    // this.
    QPointer<AppController> self(this);
    // Level reports come from the audio thread.
    recorder_->setOnLevel([self, scheduler = std::weak_ptr<Scheduler>(scheduler_)](float level) {
        postTo(scheduler, [self, level] {
            if (self) self->setLevel(level);
        });
    });
    // The monitor lives inside this object, so its callback never outlives it.
    hotkey_.setOnEvent([this](HotkeyMonitor::Event event) {
        switch (event) {
            case HotkeyMonitor::Event::start: beginRecording(); break;
            case HotkeyMonitor::Event::stop: finishRecording(); break;
            case HotkeyMonitor::Event::cancel: cancelRecording(); break;
        }
    });
}

AppController::~AppController() {
    // Cancels the preview and clears the level callback so the recorder no longer calls into this
    // controller.
    cancelLivePreview();
    recorder_->setOnLevel({});
}

bool AppController::allSet() const {
    // All three must hold: microphone, accessibility trust and a model in the ready state.
    return micAuthorized_ && accessibilityTrusted_ && modelState_.kind == ModelState::Kind::ready;
}

// MARK: published state

void AppController::setPhase(Phase phase, bool notify) {
    phase_ = std::move(phase);
    Q_EMIT phaseChanged(phase_);
    if (notify && onPhaseChange_) onPhaseChange_(phase_);
}

void AppController::setModelState(ModelState state) {
    modelState_ = std::move(state);
    Q_EMIT modelStateChanged(modelState_);
}

void AppController::setLevel(float level) {
    level_ = level;
    Q_EMIT levelChanged(level_);
}

void AppController::setLiveText(std::string text) {
    liveText_ = std::move(text);
    Q_EMIT liveTextChanged(liveText_);
}

// Sets all published state at once and emits each signal, without calling onPhaseChange_.
void AppController::setPreviewState(const Phase& phase, const ModelState& model, bool mic, bool ax, float level) {
    setPhase(phase, false);
    setModelState(model);
    micAuthorized_ = mic;
    Q_EMIT micAuthorizedChanged(mic);
    accessibilityTrusted_ = ax;
    Q_EMIT accessibilityTrustedChanged(ax);
    setLevel(level);
}

void AppController::resetHotkeyDictation() {
    // Called whenever a dictation ends without the monitor's own stop event (error or cancel), so
    // the monitor's recording and hands-free flags match the idle phase.
    hotkey_.setRecording(false);
    hotkey_.setHandsFree(false);
}

// MARK: start, permissions, model

void AppController::start() {
    hotkey_.setTriggerKey(settings_->triggerKey());
    hotkey_.start();
    refreshPermissions();
    // Windows opened before start only counted watchers; the check below starts the polling they
    // asked for.
    started_ = true;
    // The permissions are polled only while a window that shows them is open.
    if (permissionWatchers_ > 0) schedulePermissionPoll();
    QPointer<AppController> self(this);
    // History is pruned against the scheduler's clock at every historyPruneInterval.
    historyTimer_ = scheduler_->every(historyPruneInterval, [self] {
        if (self) self->settings_->pruneHistory(self->scheduler_->now());
    });
    // A model that is not on disk is not loaded here; beginRecording starts that load when the
    // user tries to dictate.
    if (modelDownloaded_()) loadModel();
    const auto defaults = platform::UserDefaults::standard();
    // Debug hooks are opt-in through the standard user defaults; a missing or non-boolean
    // "debugHooks" value leaves them off.
    if (defaults->boolean("debugHooks").value_or(false)) installDebugHooks_(*this);
}

void AppController::refreshMicrophone() {
    micAuthorized_ = permissions_->microphoneAuthorized();
    Q_EMIT micAuthorizedChanged(micAuthorized_);
}

void AppController::refreshPermissions() {
    // The microphone state is re-emitted on every call; accessibility is emitted, and the monitor
    // restarted, only when trust changes.
    refreshMicrophone();
    const bool trusted = permissions_->accessibilityTrusted();
    if (trusted == accessibilityTrusted_) return;
    accessibilityTrusted_ = trusted;
    Q_EMIT accessibilityTrustedChanged(trusted);
    // Global key monitoring only works once the process is trusted.
    if (trusted) hotkey_.start();
}

AppController::PermissionWatch::PermissionWatch(AppController* controller) : controller_(controller) {}

// The watch is a scoped token: destroying it gives back one watcher count.
AppController::PermissionWatch::~PermissionWatch() {
    if (controller_) controller_->releasePermissionWatch();
}

std::unique_ptr<AppController::PermissionWatch> AppController::watchPermissions() {
    // Counts open windows that show permissions; only the first one, and only after start(),
    // refreshes at once and starts polling. Example: two windows give a count of 2 and one poll
    // timer; closing both brings the count to 0 and drops the timer.
    if (++permissionWatchers_ == 1 && started_) {
        // What the window is about to show may have changed since it last looked.
        refreshPermissions();
        schedulePermissionPoll();
    }
    return std::unique_ptr<PermissionWatch>(new PermissionWatch(this));
}

void AppController::releasePermissionWatch() {
    // The greater-than-zero test keeps an extra release from wrapping the count; polling stops
    // only when the last watcher is gone.
    if (permissionWatchers_ > 0 && --permissionWatchers_ == 0) permissionTimer_.reset();
}

void AppController::schedulePermissionPoll() {
    QPointer<AppController> self(this);
    permissionTimer_ = scheduler_->every(permissionPollInterval, [self] {
        if (self) self->refreshPermissions();
    });
}

void AppController::requestMicrophone() {
    QPointer<AppController> self(this);
    // The permission callback may arrive on another thread, so it posts back before re-reading
    // both permissions.
    permissions_->requestMicrophone([self, scheduler = std::weak_ptr<Scheduler>(scheduler_)] {
        postTo(scheduler, [self] {
            if (self) self->refreshPermissions();
        });
    });
}

void AppController::loadModel() {
    // Returns while a load is running or done, so calls from start and from beginRecording never
    // run two loads; a failed or not-downloaded state does start one.
    if (modelState_.kind == ModelState::Kind::loading || modelState_.kind == ModelState::Kind::ready) return;
    const bool onDisk = modelDownloaded_();
    setModelState(ModelState::loading(0, onDisk ? L("Загрузка модели в память…", "Loading model into memory…")
                                                : L("Подготовка…", "Preparing…")));
    // Each load gets a new number. Progress and completion carry it and are applied only while it
    // is still activeLoad_, so reports from a superseded load (load 1 once load 2 has begun) are
    // ignored.
    const std::uint64_t load = ++loadCount_;
    activeLoad_ = load;
    QPointer<AppController> self(this);
    std::weak_ptr<Scheduler> scheduler = scheduler_;
    // The closure gets its own transcriber handle instead of reaching through the controller from
    // the background thread.
    auto transcriber = transcriber_;
    scheduler_->runInBackground([self, scheduler, transcriber, load] {
        std::optional<std::string> error;
        try {
            transcriber->prepare([self, scheduler, load](double fraction, const std::string& message) {
                postTo(scheduler, [self, load, fraction, message] {
                    if (self) self->applyLoadProgress(load, fraction, message);
                });
            });
        } catch (...) {
            // The error is turned into text on the background thread, and only that string crosses
            // to the scheduler.
            error = describeError(std::current_exception());
        }
        postTo(scheduler, [self, load, error] {
            if (self) self->finishLoad(load, error);
        });
    });
}

void AppController::applyLoadProgress(std::uint64_t load, double fraction, const std::string& message) {
    // A report that arrives after its load ended, or that belongs to an earlier load, would put a ready
    // (or newly failed) model back to "loading" for good: ignore it.
    if (load != activeLoad_ || modelState_.kind != ModelState::Kind::loading) return;
    setModelState(ModelState::loading(fraction, message));
}

void AppController::finishLoad(std::uint64_t load, const std::optional<std::string>& error) {
    if (load != activeLoad_) return;
    // Clearing activeLoad_ makes any late progress report of this load fail the check in
    // applyLoadProgress.
    activeLoad_ = 0;
    setModelState(error ? ModelState::failed(*error) : ModelState::ready());
}

// Every user-visible error goes through here: the hotkey state is reset, the preview cleared and
// the error shown, and after errorClearDelay the phase returns to idle unless something else has
// replaced the error. Example: a new recording begun before the delay is left alone by the timer.
void AppController::fail(const std::string& message) {
    resetHotkeyDictation();
    setLiveText("");
    setPhase(Phase::error(message), true);
    QPointer<AppController> self(this);
    scheduler_->after(errorClearDelay, [self] {
        if (self && self->phase_.kind == Phase::Kind::error) self->setPhase(Phase::idle(), true);
    });
}

// MARK: the dictation

void AppController::beginRecording() {
    // A key press dismisses a shown error and starts over at once; the recursion goes one level
    // deep, because the phase is now idle.
    if (phase_.kind == Phase::Kind::error) {
        setPhase(Phase::idle(), true);
        beginRecording();
        return;
    }
    // A press during recording or transcription is ignored here.
    if (phase_.kind != Phase::Kind::idle) return;
    if (!micAuthorized_) {
        // Nothing polls while no window shows the permissions: a microphone connected since the last
        // look is found now, before the dictation is refused.
        refreshMicrophone();
        if (!micAuthorized_) {
            fail(microphoneMessage());
            return;
        }
    }
    switch (modelState_.kind) {
        case ModelState::Kind::ready: break;
        case ModelState::Kind::notDownloaded:
            fail(notDownloadedMessage());
            // The refusal also starts a load, so the next attempt may find the model ready.
            loadModel();
            return;
        case ModelState::Kind::loading:
        case ModelState::Kind::failed:
            // A failed load is retried only from the onboarding or the settings window.
            fail(stillLoadingMessage());
            return;
    }
    const std::string& uid = settings_->micDeviceUID();
    // An empty UID is passed as nullopt rather than as an empty device name.
    recorder_->setInputDeviceUID(uid.empty() ? std::nullopt : std::optional<std::string>(uid));
    try {
        // If the recorder cannot start, only the error is shown: no sound plays and no recording
        // phase is entered.
        recorder_->start();
    } catch (...) {
        fail(describeError(std::current_exception()));
        return;
    }
    if (settings_->playSounds()) sounds_->play(SoundPlayer::Sound::start);
    setLiveText("");
    // phase_.since keeps the start time, which finishRecording uses to measure the length.
    setPhase(Phase::recording(scheduler_->now()), true);
    startLivePreview();
}

void AppController::finishRecording() {
    // Only a recording can be finished; a stop event in any other phase is ignored.
    if (phase_.kind != Phase::Kind::recording) return;
    const Date startedAt = phase_.since;
    // The preview is cancelled before the recorder stops, so no later attempt reads from a stopped
    // recorder.
    cancelLivePreview();
    // The samples sit in one shared const vector, read by both the background transcription and
    // the posted completion.
    auto samples = std::make_shared<const std::vector<float>>(recorder_->stop());
    setLevel(0);
    if (settings_->playSounds()) sounds_->play(SoundPlayer::Sound::stop);
    const double duration = scheduler_->now().secondsSince(startedAt);
    // Recordings that are too short in time or hold too few samples return to idle silently, for
    // example after an accidental tap of the key.
    if (duration <= shortestRecording || samples->size() <= fewestSamples) {
        setPhase(Phase::idle(), true);
        return;
    }
    setPhase(Phase::transcribing(), true);

    // Settings are read here, on the controller's thread, and captured by value, so the background
    // thread never touches the settings store.
    const DictationLanguage language = settings_->language();
    auto replacements = settings_->replacements();
    const bool brandVocabulary = settings_->brandVocabulary();
    QPointer<AppController> self(this);
    std::weak_ptr<Scheduler> scheduler = scheduler_;
    auto transcriber = transcriber_;
    scheduler_->runInBackground([=] {
        try {
            const TranscriptionOutput output = transcriber->transcribe(*samples, language);
            postTo(scheduler, [=] {
                if (self) self->completeDictation(*samples, output.text, replacements, brandVocabulary);
            });
        } catch (...) {
            const std::string message = describeError(std::current_exception());
            postTo(scheduler, [self, message] {
                if (self) self->fail(message);
            });
        }
    });
}

void AppController::completeDictation(const std::vector<float>& samples, const std::string& recognised,
                                      const std::vector<Replacement>& replacements, bool brandVocabulary) {
    // Post-processing runs on the controller's thread, once the transcription has been posted
    // back.
    const std::string text = TextPostProcessor::process(recognised, replacements, brandVocabulary);
    // Typing may have become possible since the last look (nothing polls while the windows are closed):
    // look again before settling for the clipboard.
    if (!text.empty() && !accessibilityTrusted_) refreshPermissions();
    // Empty text (silence, or everything removed by post-processing) adds no history and leaves
    // the clipboard alone.
    if (!text.empty()) {
        settings_->addToHistory(text, std::span<const float>(samples));
        if (accessibilityTrusted_) {
            // The trailing space separates this dictation from the next one; a setting decides
            // whether the previous clipboard is restored.
            inserter_.insert(text + " ", settings_->restoreClipboard());
        } else {
            ClipboardItem item;
            item.representations.emplace_back(ClipboardItem::plainTextType, text);
            clipboard_->setItems({item});
        }
    }
    setLiveText("");
    setPhase(Phase::idle(), true);
    // The phase goes idle first; fail then shows the clipboard notice and schedules its own return
    // to idle.
    if (!text.empty() && !accessibilityTrusted_) fail(clipboardMessage());
}

void AppController::cancelRecording() {
    // Unlike finishRecording, the samples returned by stop are thrown away and nothing is
    // transcribed.
    if (phase_.kind != Phase::Kind::recording) return;
    cancelLivePreview();
    recorder_->stop();
    setLevel(0);
    setLiveText("");
    resetHotkeyDictation();
    setPhase(Phase::idle(), true);
}

// MARK: live preview

void AppController::cancelLivePreview() {
    // Marking the task before dropping it matters: closures still holding it see cancelled and
    // stop rescheduling.
    if (liveTask_) liveTask_->cancelled = true;
    liveTask_.reset();
}

void AppController::startLivePreview() {
    // Cancelling first leaves at most one chain of attempts running.
    cancelLivePreview();
    auto task = std::make_shared<LiveTask>();
    task->language = settings_->language();
    task->replacements = settings_->replacements();
    task->brandVocabulary = settings_->brandVocabulary();
    liveTask_ = task;
    scheduleLiveAttempt(task);
}

// Attempts form a chain: the next one is scheduled only when the previous result has been posted
// back, so two attempts never overlap.
void AppController::scheduleLiveAttempt(const std::shared_ptr<LiveTask>& task) {
    QPointer<AppController> self(this);
    scheduler_->after(livePreviewInterval, [self, task] {
        if (self && !task->cancelled) self->runLiveAttempt(task);
    });
}

void AppController::runLiveAttempt(const std::shared_ptr<LiveTask>& task) {
    // Only the most recent livePreviewWindow of audio is transcribed, which keeps each attempt's
    // cost bounded as the recording grows.
    auto samples = std::make_shared<const std::vector<float>>(recorder_->currentSamples(livePreviewWindow));
    // Too little audio, or nothing new since the last attempt, skips the transcription but keeps
    // the chain going.
    if (samples->size() <= livePreviewMinimumSamples || recorder_->collectedSampleCount() == task->previousCount) {
        scheduleLiveAttempt(task);
        return;
    }
    QPointer<AppController> self(this);
    std::weak_ptr<Scheduler> scheduler = scheduler_;
    auto transcriber = transcriber_;
    scheduler_->runInBackground([self, scheduler, transcriber, task, samples] {
        std::optional<std::string> text;
        try {
            text = transcriber->transcribe(*samples, task->language).text;
        } catch (...) {
            // A failed attempt is ignored; the next one comes after the interval.
        }
        postTo(scheduler, [self, task, text] {
            if (!self) return;
            if (text && !task->cancelled) {
                std::string processed = TextPostProcessor::process(*text, task->replacements, task->brandVocabulary);
                // A result arriving after the recording has ended does not overwrite the cleared
                // live text.
                if (self->phase_.kind == Phase::Kind::recording) self->setLiveText(std::move(processed));
            }
            // Stored after every attempt, failed or not, so the next transcription waits for audio
            // collected after this point.
            task->previousCount = self->recorder_->collectedSampleCount();
            if (!task->cancelled) self->scheduleLiveAttempt(task);
        });
    });
}

}  // namespace quillo
