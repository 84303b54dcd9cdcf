#pragma once
// The settings window's General tab: interface language, trigger key, microphone, speech language, four
// switches, launch at login, and the speech model's state with a button to download or retry. Every
// control writes straight into the settings store, which stores each change at once. Its controls carry
// object names ("uiLanguage", "triggerKey", "microphone", "language", "brandVocabulary", "keepAudio",
// "playSounds", "restoreClipboard", "launchAtLogin", "modelText", "modelButton") for tests. Its texts wrap
// where the tab is narrower than they are long (the switches' texts included), and a picker goes below its
// label where the two do not fit side by side, so that a larger font or a longer language cuts nothing.
#include <QWidget>

#include "Quillo/AppController.hpp"

#include <filesystem>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace quillo {

class SettingsStore;
class WrappingCheckBox;
class WrappingFormLayout;

class GeneralTab : public QWidget {
    Q_OBJECT

public:
    // What the model row shows: a text, or one of the two buttons with its title; after a failure, a note
    // below on where models come from.
    struct ModelRow {
        enum class Kind { text, downloadButton, retryButton };
        Kind kind;
        std::string text;
        std::string note;
        friend bool operator==(const ModelRow&, const ModelRow&) = default;
    };
    static ModelRow modelRow(const AppController::ModelState& state);

    // How launching at login is read and changed (the XDG autostart entry by default); change throws on failure.
    struct LoginItemAccess {
        std::function<bool()> isEnabled;
        std::function<void(bool)> change;
    };
    static LoginItemAccess systemLoginItem();

    GeneralTab(AppController& controller, SettingsStore& settings, LoginItemAccess login = systemLoginItem(),
               QWidget* parent = nullptr);
    ~GeneralTab() override;

    // Sets a new trigger key: stores it, hands it to the key monitor and clears the monitor's dictation
    // flags, without restarting the monitor or touching the phase.
    void chooseTriggerKey(TriggerKey key);
    // Runs the login item change for a new switch value; on failure the switch shows the system's state.
    void changeLaunchAtLogin(bool value);
    // Re-reads every text, choice and state.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    void refreshMicrophones();
    void refreshModelRow();

    AppController& controller_;
    SettingsStore& settings_;
    LoginItemAccess login_;
    bool updating_ = false;
    // Held while the tab shows: its microphone list follows the devices.
    std::unique_ptr<AppController::PermissionWatch> permissionWatch_;

    WrappingFormLayout* form_ = nullptr;
    QComboBox* uiLanguage_ = nullptr;
    QComboBox* triggerKey_ = nullptr;
    QLabel* triggerNote_ = nullptr;
    QLabel* keyHelp_ = nullptr;
    QComboBox* microphone_ = nullptr;
    QComboBox* language_ = nullptr;
    QLabel* languageHelp_ = nullptr;
    WrappingCheckBox* brandVocabulary_ = nullptr;
    WrappingCheckBox* keepAudio_ = nullptr;
    WrappingCheckBox* playSounds_ = nullptr;
    WrappingCheckBox* restoreClipboard_ = nullptr;
    WrappingCheckBox* launchAtLogin_ = nullptr;
    QLabel* modelText_ = nullptr;
    QPushButton* modelButton_ = nullptr;
    QLabel* modelNote_ = nullptr;
};

}  // namespace quillo
