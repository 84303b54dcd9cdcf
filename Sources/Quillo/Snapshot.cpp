/*
 * Renders the interface's screens into PNG files without reaching the microphone, the keys or the
 * clipboard: the controller is built on implementations that do nothing, and its preview state is
 * set by hand before each view is made. run walks both interface languages and both looks, builds
 * each onboarding step, each settings tab (also while the model loads and at twice the font's
 * size) and the history, then one overlay in four phases, and hands each to capture, which shows
 * it off screen and saves what it drew. fileNames lists the same names in the same order. For the
 * whole run the standard defaults are a scratch file, released when run ends.
 */
#include "Quillo/Snapshot.hpp"

#include "Platform/UserDefaults.hpp"
#include "Quillo/AppController.hpp"
#include "Quillo/AudioPlayback.hpp"
#include "Quillo/HistoryView.hpp"
#include "Quillo/OnboardingView.hpp"
#include "Quillo/OverlayView.hpp"
#include "Quillo/QtScheduler.hpp"
#include "Quillo/SettingsStore.hpp"
#include "Quillo/SettingsView.hpp"
#include "QuilloCore/RecordingStorage.hpp"
#include "QuilloCore/Transcriber.hpp"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace quillo {
namespace {

namespace fs = std::filesystem;

// Stand-ins for everything the controller would otherwise reach outside the process.
struct NoRecordings : RecordingStorage {
    // Saves no audio and reports no path, and has nothing to remove, so the store keeps no
    // recordings.
    std::optional<std::string> save(std::span<const float>, const Uuid&) override { return std::nullopt; }
    void remove(const std::optional<std::string>&) override {}
    void removeOrphans(const std::set<std::string>&) override {}
};
// Never records: its samples are always empty and its count zero.
struct NoRecorder : AudioRecording {
    std::optional<std::string> inputDeviceUID() const override { return std::nullopt; }
    void setInputDeviceUID(std::optional<std::string>) override {}
    void setOnLevel(std::function<void(float)>) override {}
    bool isRecording() const override { return false; }
    void start() override {}
    std::vector<float> stop() override { return {}; }
    std::vector<float> currentSamples(std::optional<double>) const override { return {}; }
    std::size_t collectedSampleCount() const override { return 0; }
};
// Reports that it is never ready and returns an empty output for any audio.
struct NoTranscriber : Transcribing {
    bool isReady() const override { return false; }
    void prepare(Progress) override {}
    TranscriptionOutput transcribe(std::span<const float>, DictationLanguage) override { return {}; }
};
// Installs no key monitor at all: the null result means no key press ever reaches the controller.
struct NoKeys : KeySource {
    std::unique_ptr<Monitor> install(Handler) override { return nullptr; }
};
// Denies both the microphone and accessibility, and never calls the completion of a microphone
// request.
struct NoPermissions : Permissions {
    bool microphoneAuthorized() override { return false; }
    bool accessibilityTrusted() override { return false; }
    void requestMicrophone(std::function<void()>) override {}
};
// Always empty, with change counts that stay at zero, for both the clipboard and the primary
// selection.
struct NoClipboard : Clipboard {
    std::vector<ClipboardItem> items() const override { return {}; }
    void setItems(const std::vector<ClipboardItem>&) override {}
    std::int64_t changeCount() const override { return 0; }
    bool contentsTaken() const override { return false; }
    std::vector<ClipboardItem> selectionItems() const override { return {}; }
    void setSelectionItems(const std::vector<ClipboardItem>&) override {}
    std::int64_t selectionChangeCount() const override { return 0; }
};
struct NoSounds : SoundPlayer {
    void play(Sound) override {}
};
// Plays nothing, with a time and duration of zero, so the history's playback has nothing to show.
struct NoPlayer : MediaPlayer {
    void play() override {}
    void pause() override {}
    void stop() override {}
    bool isPlaying() const override { return false; }
    double currentTime() const override { return 0; }
    double duration() const override { return 0; }
};

// Shows `view` in a window of its own size off screen, lets the event loop lay it out and paint it, and
// writes what it drew.
void capture(QWidget* view, const std::string& name, const fs::path& folder, bool borderless) {
    // The flags are set before show, because setWindowFlags on a shown widget hides it again;
    // either set of flags makes the view a top-level window.
    view->setWindowFlags(borderless ? Qt::Window | Qt::FramelessWindowHint : Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    view->setWindowTitle(QStringLiteral("Quillo"));
    // Combined with the far-off position, nothing appears on a real screen, yet the widget is laid
    // out and painted as if it were shown.
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->move(-20000, -20000);
    view->show();
    // Layout requests and deferred deletions are posted events: run them until none is left.
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    // grab renders the widget itself, so the picture has no window frame even when the flags ask
    // for a title bar.
    const QImage image = view->grab().toImage();
    if (image.isNull()) {
        std::printf("capture failed: %s\n", name.c_str());
    } else {
        image.save(QString::fromStdString((folder / (name + ".png")).string()), "PNG");
    }
    // Hidden before the caller destroys or reuses the view, so the reused overlay is shown afresh
    // for each phase.
    view->hide();
}

}  // namespace

QPalette Snapshot::appearance(bool dark) {
    // Created once on the first call and kept for the life of the process; only its standard
    // palette is read.
    static QStyle* const fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    QPalette palette = fusion->standardPalette();
    // The light look is Fusion's own palette, unchanged.
    if (!dark) return palette;
    const QColor window(38, 38, 40), base(30, 30, 32), text(236, 236, 238), mid(70, 70, 74);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, QColor(46, 46, 50));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(58, 58, 62));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Mid, mid);
    palette.setColor(QPalette::Midlight, QColor(60, 60, 64));
    palette.setColor(QPalette::Dark, QColor(20, 20, 22));
    palette.setColor(QPalette::Light, QColor(90, 90, 94));
    palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, QColor(152, 152, 158));
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    // setColor(role, …) sets every group alike: a disabled control drew like an enabled one ("Add" with
    // its fields empty). Disabled texts are dimmed and disabled buttons sink into the window.
    const QColor dimmed(122, 122, 128);
    // Only the Disabled group is overridden here; the Active and Inactive groups keep the colours
    // set above.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText}) {
        palette.setColor(QPalette::Disabled, role, dimmed);
    }
    palette.setColor(QPalette::Disabled, QPalette::Button, QColor(46, 46, 50));
    palette.setColor(QPalette::Disabled, QPalette::Base, window);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, mid);
    return palette;
}

// Per language and look this yields stepCount onboarding names plus nine others; with four overlay
// names the total is 4 × (stepCount + 9) + 4, in the order run writes them.
std::vector<std::string> Snapshot::fileNames() {
    std::vector<std::string> names;
    for (const char* language : {"en", "ru"}) {
        for (const char* look : {"light", "dark"}) {
            const std::string suffix = std::string(language) + "-" + look;
            for (int step = 0; step < OnboardingView::stepCount; ++step) names.push_back("onboarding-" + std::to_string(step) + "-" + suffix);
            names.push_back("onboarding-3-preparing-" + suffix);
            for (const char* tab : {"general", "dictionary", "about"}) names.push_back(std::string("settings-") + tab + "-" + suffix);
            names.push_back("settings-general-preparing-" + suffix);
            for (const char* tab : {"general", "dictionary", "about"}) names.push_back(std::string("settings-") + tab + "-2x-" + suffix);
            names.push_back("history-" + suffix);
        }
    }
    for (const char* state : {"overlay-live", "overlay-recording", "overlay-transcribing", "overlay-error"}) names.push_back(state);
    return names;
}

void Snapshot::run(const std::string& path) {
    std::error_code error;
    // Errors of these two calls land in `error` and are not read.
    const fs::path folder = fs::absolute(fs::path(path), error);
    fs::create_directories(folder, error);

    // The isolated store: a scratch defaults file that only this run sees, and no recordings folder.
    // Every text chosen by `L` reads the interface language from it.
    QTemporaryDir scratch;
    // A scratch folder that cannot be made falls back to the system's temporary folder.
    const fs::path scratchFolder = scratch.isValid() ? fs::path(scratch.path().toStdString()) : fs::temp_directory_path();
    auto defaults = std::make_shared<platform::UserDefaults>(scratchFolder / "defaults.json");
    // Every text picked by L reads the interface language through these defaults, so the language
    // set on the store below decides each view's texts.
    platform::UserDefaults::setStandard(defaults);
    // One moment for all samples, so their ages are exact: 90000 seconds is 25 hours, which places
    // the last sample on the day before the others.
    const Date started = Date::now();
    SettingsStore store({defaults, std::make_shared<NoRecordings>(), [] { return Date::now(); }});

    AppController::Dependencies d;
    d.settings = &store;
    d.recorder = std::make_shared<NoRecorder>();
    d.transcriber = std::make_shared<NoTranscriber>();
    d.modelDownloaded = [] { return false; };
    d.scheduler = std::make_shared<QtScheduler>();
    d.keySource = std::make_shared<NoKeys>();
    d.permissions = std::make_shared<NoPermissions>();
    d.clipboard = std::make_shared<NoClipboard>();
    d.sendPaste = [] {};
    d.pastesPrimarySelection = [] { return false; };
    d.insertIntoOwnField = [](const std::string&) { return false; };
    d.sounds = std::make_shared<NoSounds>();
    d.installDebugHooks = [](AppController&) {};
    AppController controller(std::move(d));

    const std::pair<double, const char*> samples[] = {
        {60, "Скинь мне ссылку на GitHub, я посмотрю пул реквест вечером."},
        {900, "Давай созвонимся в Zoom завтра в 10 утра."},
        {3000, "Проверь, пожалуйста, почему падает API на стейджинг сервере, и напиши в Telegram, когда починишь."},
        {90000, "Встреча переносится на четверг."},
    };
    std::vector<HistoryItem> history;
    for (const auto& [age, text] : samples) history.push_back({Uuid(), started.addingSeconds(-age), text, std::nullopt, std::nullopt});
    store.setHistory(history);

    // QApplication takes ownership of this style.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const OnboardingView::Desktop noDesktop{[] { return false; }, [] {}};
    const GeneralTab::LoginItemAccess noLogin{[] { return false; }, [](bool) {}};
    using Phase = AppController::Phase;
    using ModelState = AppController::ModelState;

    for (UILanguage language : {UILanguage::en, UILanguage::ru}) {
        // Set before any view of this language is built, so each one starts in it.
        store.setUiLanguage(language);
        for (bool dark : {false, true}) {
            QApplication::setPalette(Snapshot::appearance(dark));
            const std::string suffix = std::string(language.rawValue()) + (dark ? "-dark" : "-light");
            controller.setPreviewState(Phase::idle(), ModelState::loading(0.42, "Загрузка модели 3/7"), false, false, 0);
            for (int step = 0; step < OnboardingView::stepCount; ++step) {
                // Each view lives only for its own capture and is destroyed before the next one is
                // built.
                OnboardingView view(controller, store, [] {}, *OnboardingView::step(step), noDesktop);
                capture(&view, "onboarding-" + std::to_string(step) + "-" + suffix, folder, false);
            }
            // The model step while the model is prepared for this computer, whose progress line is the
            // longest in both languages.
            controller.setPreviewState(Phase::idle(), ModelState::loading(0.5, Transcriber::progressMessage(murmel::DownloadPhase::compiling({}))),
                                       false, false, 0);
            {
                OnboardingView view(controller, store, [] {}, OnboardingView::Step::model, noDesktop);
                capture(&view, "onboarding-3-preparing-" + suffix, folder, false);
            }
            controller.setPreviewState(Phase::idle(), ModelState::ready(), true, true, 0);
            // The values follow SettingsView::selectionValues, so About is 3; a 2 there would
            // select no tab and capture General a second time.
            const std::pair<int, const char*> tabs[] = {{0, "general"}, {1, "dictionary"}, {3, "about"}};
            for (const auto& [tab, name] : tabs) {
                SettingsView view(controller, store, tab, noLogin);
                capture(&view, std::string("settings-") + name + "-" + suffix, folder, false);
            }
            // The General tab in the first phase of a download, and every tab at twice the font's size,
            // where the window grows and its pages scroll.
            controller.setPreviewState(Phase::idle(), ModelState::loading(0, Transcriber::progressMessage(murmel::DownloadPhase::listing())),
                                       true, true, 0);
            {
                SettingsView view(controller, store, 0, noLogin);
                capture(&view, "settings-general-preparing-" + suffix, folder, false);
            }
            // Back to the ready state, so the enlarged tabs differ from the first three only in
            // their font.
            controller.setPreviewState(Phase::idle(), ModelState::ready(), true, true, 0);
            {
                const QFont usual = QApplication::font();
                QFont large = usual;
                large.setPointSizeF(usual.pointSizeF() * 2);
                // Set before the views are built, so each starts with the large font and fits
                // itself to it; the usual font is restored before the history view.
                QApplication::setFont(large);
                for (const auto& [tab, name] : tabs) {
                    SettingsView view(controller, store, tab, noLogin);
                    capture(&view, std::string("settings-") + name + "-2x-" + suffix, folder, false);
                }
                QApplication::setFont(usual);
            }
            // The playback's factory makes a player that does nothing, so no audio file is opened.
            HistoryView view(store, {}, std::nullopt,
                             std::make_unique<AudioPlayback>(nullptr, [](const fs::path&, std::function<void()>) {
                                 return std::unique_ptr<MediaPlayer>(std::make_unique<NoPlayer>());
                             }));
            // The history view has no fit of its own, so it gets a fixed size here.
            view.setFixedSize(560, 460);
            capture(&view, "history-" + suffix, folder, false);
        }
    }

    // The overlay is captured once, in English and the light palette, after both loops.
    store.setUiLanguage(UILanguage::en);
    QApplication::setPalette(Snapshot::appearance(false));
    const QColor backdrop = QColor::fromRgbF(0.36f, 0.42f, 0.47f, 1.0f);
    // A recording that began seven seconds before the overlay is shown.
    const Date recordingStart = Date::now().addingSeconds(-7);
    // One overlay for all four phases: only the controller's preview state and live text change
    // between the captures.
    OverlayView overlay(controller);
    overlay.setBackdrop(backdrop);
    controller.setPreviewState(Phase::recording(recordingStart), ModelState::ready(), true, true, 0.7f);
    controller.setPreviewLiveText("Проверь, пожалуйста, почему падает API на стейджинг сервере, и напиши в Telegram");
    capture(&overlay, "overlay-live", folder, true);
    // Cleared so that the next capture shows the recording phase without live text.
    controller.setPreviewLiveText("");
    capture(&overlay, "overlay-recording", folder, true);
    controller.setPreviewState(Phase::transcribing(), ModelState::ready(), true, true, 0);
    capture(&overlay, "overlay-transcribing", folder, true);
    controller.setPreviewState(Phase::error("Нет доступа к микрофону — откройте Quillo → Настройка"), ModelState::ready(), false, true, 0);
    capture(&overlay, "overlay-error", folder, true);

    std::printf("snapshots written to %s\n", folder.string().c_str());
    // Flushed so that the line shows at once even when the output is piped.
    std::fflush(stdout);
    // The store still holds the defaults; from here on, the standard defaults no longer point at
    // the scratch file, which is removed when run returns.
    platform::UserDefaults::setStandard(nullptr);
}

}  // namespace quillo
