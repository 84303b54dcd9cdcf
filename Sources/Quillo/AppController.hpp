#pragma once
// The application's state machine and the owner of the dictation machinery: it publishes the dictation
// phase, the speech model's state, the input level, the two permission flags and the live-preview text;
// owns the transcriber, the recorder and the trigger-key monitor; loads the model; shows failures as an
// error phase that clears itself; and runs a dictation from the trigger key to inserted text. Lives on
// the main thread; everything that arrives from other threads is posted there first.
// <QObject> comes first: the meta-object compiler cannot read <compare> when it is met before Qt's headers.
#include <QObject>
#include <QPointer>

#include "Quillo/Clipboard.hpp"
#include "Quillo/Date.hpp"
#include "Quillo/HotkeyMonitor.hpp"
#include "Quillo/KeySource.hpp"
#include "Quillo/Permissions.hpp"
#include "Quillo/Scheduler.hpp"
#include "Quillo/SoundPlayer.hpp"
#include "Quillo/TextInserter.hpp"
#include "QuilloCore/AudioRecording.hpp"
#include "QuilloCore/Replacement.hpp"
#include "QuilloCore/Transcribing.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillo {

class SettingsStore;

class AppController : public QObject {
    Q_OBJECT

public:
    // The dictation phase. Equal when of the same kind with equal payload.
    struct Phase {
        enum class Kind { recording, error, idle, transcribing };
        Kind kind = Kind::idle;
        Date since{};         // recording: the moment recording started
        std::string message;  // error: the user-facing message

        static Phase recording(Date since) { return {Kind::recording, since, {}}; }
        static Phase error(std::string message) { return {Kind::error, {}, std::move(message)}; }
        static Phase idle() { return {}; }
        static Phase transcribing() { return {Kind::transcribing, {}, {}}; }
        friend bool operator==(const Phase&, const Phase&) = default;
    };

    // The state of the speech model. Equal when of the same kind with equal payload.
    struct ModelState {
        enum class Kind { loading, failed, notDownloaded, ready };
        Kind kind = Kind::notDownloaded;
        double fraction = 0;  // loading: 0 to 1
        std::string message;  // loading: the progress message; failed: the error's description

        static ModelState loading(double fraction, std::string message) { return {Kind::loading, fraction, std::move(message)}; }
        static ModelState failed(std::string description) { return {Kind::failed, 0, std::move(description)}; }
        static ModelState notDownloaded() { return {}; }
        static ModelState ready() { return {Kind::ready, 0, {}}; }
        friend bool operator==(const ModelState&, const ModelState&) = default;
    };

    // What the controller is built on; an empty member means the application's own.
    struct Dependencies {
        SettingsStore* settings = nullptr;                   // SettingsStore::shared()
        std::shared_ptr<AudioRecording> recorder;            // DictationEngines::standard()
        std::shared_ptr<Transcribing> transcriber;           // DictationEngines::standard()
        std::function<bool()> modelDownloaded;               // DictationEngines::standard()
        std::shared_ptr<Scheduler> scheduler;                // QtScheduler over the system clock
        std::shared_ptr<KeySource> keySource;                // SystemKeySource on $DISPLAY
        std::shared_ptr<Permissions> permissions;            // SystemPermissions
        std::shared_ptr<Clipboard> clipboard;                // QtClipboard
        std::function<void()> sendPaste;                     // the paste chord through XTest on $DISPLAY
        std::function<bool()> pastesPrimarySelection;        // the focused window's class (PasteChord)
        std::function<bool(const std::string&)> insertIntoOwnField;  // OwnTextField::insert
        std::shared_ptr<SoundPlayer> sounds;                 // SoundEffects
        std::function<void(AppController&)> installDebugHooks;  // DebugHooks::install
    };

    // Keeps the permissions fresh while it lives: they are read again at once, then every
    // permissionPollInterval, for as long as any watch is held. A window that shows the permissions (the
    // onboarding, the settings window's microphone list) holds one while it is open; with every such window
    // closed nothing is polled, since each reading asks the sound server and the display. Main thread only;
    // a watch may outlive the controller.
    class PermissionWatch {
    public:
        ~PermissionWatch();
        PermissionWatch(const PermissionWatch&) = delete;
        PermissionWatch& operator=(const PermissionWatch&) = delete;

    private:
        friend class AppController;
        explicit PermissionWatch(AppController* controller);
        QPointer<AppController> controller_;
    };

    // Seconds between permission polls (while watched), between history prunings, and from a failure to its
    // clearing.
    static constexpr double permissionPollInterval = 1.5;
    static constexpr double historyPruneInterval = 60;
    static constexpr double errorClearDelay = 3.5;
    // The live preview: seconds between attempts, the window it transcribes (seconds), and the fewest
    // samples an attempt needs (more than this).
    static constexpr double livePreviewInterval = 0.45;
    static constexpr double livePreviewWindow = 20;
    static constexpr std::size_t livePreviewMinimumSamples = 8000;
    // A recording is transcribed only when it lasted more than this many seconds and delivered more than
    // this many samples.
    static constexpr double shortestRecording = 0.25;
    static constexpr std::size_t fewestSamples = 4000;

    // The application's one controller, made on first use on the main thread and never released.
    static AppController& shared();

    AppController();
    explicit AppController(Dependencies dependencies);
    ~AppController() override;
    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    // Published state (each change is announced by the matching signal).
    const Phase& phase() const { return phase_; }
    const ModelState& modelState() const { return modelState_; }
    float level() const { return level_; }
    bool micAuthorized() const { return micAuthorized_; }
    bool accessibilityTrusted() const { return accessibilityTrusted_; }
    const std::string& liveText() const { return liveText_; }
    // Both permissions granted and the model ready.
    bool allSet() const;

    HotkeyMonitor& hotkey() { return hotkey_; }
    // The clock and timers of the controller, which the windows share.
    const std::shared_ptr<Scheduler>& scheduler() const { return scheduler_; }
    SettingsStore& settings() { return *settings_; }
    // Called with every phase change of the dictation operations (not by setPreviewState).
    void setOnPhaseChange(std::function<void(const Phase&)> callback) { onPhaseChange_ = std::move(callback); }

    // Starts the trigger-key monitor, the permission and history timers, the model load when the model is
    // on disk, and the debug hooks when the "debugHooks" user default is set. Call once.
    void start();
    // Re-reads both permissions; reinstalls the key monitor when Accessibility has just been granted.
    void refreshPermissions();
    // A watch that keeps the permissions polled while it lives (see PermissionWatch).
    std::unique_ptr<PermissionWatch> watchPermissions();
    // How many watches are held now.
    int permissionWatchers() const { return permissionWatchers_; }
    // Asks for microphone access, then refreshes the permissions on the main thread.
    void requestMicrophone();
    // Starts loading the speech model unless it is already loading or ready.
    void loadModel();
    // Shows `message` as a failure; back to idle 3.5 s later if still in an error then.
    void fail(const std::string& message);
    // Writes the published state for a snapshot of the views, without calling the phase-change callback.
    void setPreviewState(const Phase& phase, const ModelState& model, bool mic, bool ax, float level);
    // Writes the published live text for a snapshot of the overlay.
    void setPreviewLiveText(const std::string& text) { setLiveText(text); }

    // The dictation: begin acts from idle (an error is cleared first), finish and cancel from recording.
    void beginRecording();
    void finishRecording();
    void cancelRecording();

Q_SIGNALS:
    void phaseChanged(const quillo::AppController::Phase& phase);
    void modelStateChanged(const quillo::AppController::ModelState& state);
    void levelChanged(float level);
    void micAuthorizedChanged(bool value);
    void accessibilityTrustedChanged(bool value);
    void liveTextChanged(const std::string& text);

private:
    struct LiveTask;
    struct Completed {};
    AppController(Dependencies dependencies, Completed);
    static Dependencies completed(Dependencies dependencies);

    void setPhase(Phase phase, bool notify);
    void setModelState(ModelState state);
    void setLevel(float level);
    void setLiveText(std::string text);
    void resetHotkeyDictation();
    void refreshMicrophone();
    void releasePermissionWatch();
    void schedulePermissionPoll();
    void finishLoad(std::uint64_t load, const std::optional<std::string>& error);
    void applyLoadProgress(std::uint64_t load, double fraction, const std::string& message);
    void completeDictation(const std::vector<float>& samples, const std::string& recognised,
                           const std::vector<Replacement>& replacements, bool brandVocabulary);
    void startLivePreview();
    void scheduleLiveAttempt(const std::shared_ptr<LiveTask>& task);
    void runLiveAttempt(const std::shared_ptr<LiveTask>& task);
    void cancelLivePreview();

    Phase phase_;
    ModelState modelState_;
    float level_ = 0;
    bool micAuthorized_ = false;
    bool accessibilityTrusted_ = false;
    std::string liveText_;

    SettingsStore* settings_;
    std::shared_ptr<AudioRecording> recorder_;
    std::shared_ptr<Transcribing> transcriber_;
    std::function<bool()> modelDownloaded_;
    std::shared_ptr<Scheduler> scheduler_;
    std::shared_ptr<Permissions> permissions_;
    std::shared_ptr<Clipboard> clipboard_;
    std::shared_ptr<SoundPlayer> sounds_;
    std::function<void(AppController&)> installDebugHooks_;
    TextInserter inserter_;
    HotkeyMonitor hotkey_;

    std::unique_ptr<Scheduler::Timer> permissionTimer_;  // only while a watch is held after start()
    int permissionWatchers_ = 0;
    bool started_ = false;
    std::unique_ptr<Scheduler::Timer> historyTimer_;
    std::shared_ptr<LiveTask> liveTask_;
    std::function<void(const Phase&)> onPhaseChange_;
    // The model load in progress (0: none); progress of any other load is stale and ignored.
    std::uint64_t activeLoad_ = 0;
    std::uint64_t loadCount_ = 0;
};

}  // namespace quillo
