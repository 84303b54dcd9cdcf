#pragma once
// The application's one persistent store: every user setting, the replacement rules and the dictation
// history, kept in the user defaults under one plain key each (the two lists as JSON data). Every
// assignment is written at once and announced by the property's signal, which carries the new value and
// is emitted once the property holds it. Used from the main thread only.
// <QObject> comes first: the meta-object compiler cannot read <compare> when it is met before Qt's headers.
#include <QObject>

#include "Quillo/Date.hpp"
#include "Quillo/HistoryItem.hpp"
#include "Quillo/HistoryRetention.hpp"
#include "Quillo/TriggerKey.hpp"
#include "QuilloCore/DictationLanguage.hpp"
#include "QuilloCore/Localization.hpp"
#include "QuilloCore/Replacement.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {
class UserDefaults;
}

namespace quillo {

class RecordingStorage;

class SettingsStore : public QObject {
    Q_OBJECT

public:
    // What the store is built on; an empty member means the application's own.
    struct Dependencies {
        std::shared_ptr<platform::UserDefaults> defaults;  // default: platform::UserDefaults::standard()
        std::shared_ptr<RecordingStorage> recordings;      // default: the recordings folder on disk
        std::function<Date()> clock;                       // default: Date::now
    };

    // The application's store, made on first use (thread-safe) and kept for the life of the process.
    static SettingsStore& shared();

    // Reads every key once (a missing, mistyped or unknown value gives the setting's default and is left
    // as stored), prunes the history and sweeps the recordings no item names. The application uses
    // shared(); tests make their own over a temporary defaults file.
    explicit SettingsStore(Dependencies dependencies = {});
    ~SettingsStore() override;

    TriggerKey triggerKey() const { return triggerKey_; }
    void setTriggerKey(TriggerKey value);
    DictationLanguage language() const { return language_; }
    void setLanguage(DictationLanguage value);
    bool playSounds() const { return playSounds_; }
    void setPlaySounds(bool value);
    bool restoreClipboard() const { return restoreClipboard_; }
    void setRestoreClipboard(bool value);
    // The chosen input device's UID; empty means the system's default input.
    const std::string& micDeviceUID() const { return micDeviceUID_; }
    void setMicDeviceUID(std::string value);
    bool brandVocabulary() const { return brandVocabulary_; }
    void setBrandVocabulary(bool value);
    const std::vector<Replacement>& replacements() const { return replacements_; }
    void setReplacements(std::vector<Replacement> value);
    // Newest first, at most 1000 items after every addition.
    const std::vector<HistoryItem>& history() const { return history_; }
    void setHistory(std::vector<HistoryItem> value);
    HistoryRetention historyRetention() const { return historyRetention_; }
    // Writes the new value, then prunes the history at once.
    void setHistoryRetention(HistoryRetention value);
    UILanguage uiLanguage() const { return uiLanguage_; }
    void setUiLanguage(UILanguage value);
    bool keepAudio() const { return keepAudio_; }
    void setKeepAudio(bool value);
    bool onboardingDone() const { return onboardingDone_; }
    void setOnboardingDone(bool value);

    // Prepends an item for `text`; with keepAudio on and samples given (16 kHz mono), saves them as its
    // recording and sets its duration. Then caps the history at 1000 items (deleting the recordings of the
    // dropped ones) and prunes it.
    void addToHistory(const std::string& text, std::optional<std::span<const float>> samples);
    // Removes, with their recordings, the items older than the retention allows at `now`.
    void pruneHistory(Date now);
    // Deletes the item's recording and removes every item with its id; the list is written even when none matched.
    void removeHistory(const HistoryItem& item);
    // Deletes every item's recording and empties the history.
    void clearHistory();

    // The rules a new store starts with: none.
    static std::vector<Replacement> defaultReplacements() { return {}; }

Q_SIGNALS:
    void triggerKeyChanged(quillo::TriggerKey value);
    void languageChanged(quillo::DictationLanguage value);
    void playSoundsChanged(bool value);
    void restoreClipboardChanged(bool value);
    void micDeviceUIDChanged(const std::string& value);
    void brandVocabularyChanged(bool value);
    void replacementsChanged(const std::vector<quillo::Replacement>& value);
    void historyChanged(const std::vector<quillo::HistoryItem>& value);
    void historyRetentionChanged(quillo::HistoryRetention value);
    void uiLanguageChanged(quillo::UILanguage value);
    void keepAudioChanged(bool value);
    void onboardingDoneChanged(bool value);

private:
    void saveReplacements();
    void saveHistory();

    std::shared_ptr<platform::UserDefaults> d_;
    std::shared_ptr<RecordingStorage> recordings_;
    std::function<Date()> clock_;

    TriggerKey triggerKey_;
    DictationLanguage language_;
    bool playSounds_ = true;
    bool restoreClipboard_ = true;
    std::string micDeviceUID_;
    bool brandVocabulary_ = true;
    std::vector<Replacement> replacements_;
    std::vector<HistoryItem> history_;
    HistoryRetention historyRetention_;
    UILanguage uiLanguage_ = UILanguage::system;
    bool keepAudio_ = true;
    bool onboardingDone_ = false;
};

}  // namespace quillo
