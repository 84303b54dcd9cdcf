#pragma once
// The running application: at launch it starts the controller, routes its phase changes to the overlay,
// creates the status menu and opens onboarding while setup is incomplete; from then on it opens the
// settings, history and onboarding windows on request. Where the desktop shows no status icons, the
// settings window opens at launch instead, says so once, and offers the status menu's entries. Main
// thread only.
#include <QObject>

#include "Quillo/GeneralTab.hpp"
#include "Quillo/OverlayPanel.hpp"

#include <functional>
#include <memory>

class QWidget;

namespace quillo {

class AppController;
class SettingsStore;
class StatusMenu;

class AppDelegate : public QObject {
    Q_OBJECT

public:
    struct Options {
        // Whether the desktop shows status icons; asked of Qt when empty.
        std::function<bool()> trayAvailable;
        GeneralTab::LoginItemAccess login = GeneralTab::systemLoginItem();
    };

    // Over the shared controller and its store.
    AppDelegate();
    // Over the given controller and store (tests).
    AppDelegate(AppController* controller, SettingsStore* settings, Options options);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    void showSettings();
    void showOnboarding();
    void showHistory();

    StatusMenu* statusMenu() const { return statusMenu_.get(); }
    OverlayPanel& overlay() { return overlay_; }
    QWidget* settingsWindow() const { return settingsWindow_; }
    QWidget* historyWindow() const { return historyWindow_; }
    QWidget* onboardingWindow() const { return onboardingWindow_; }
    // The desktop has no status area: the settings window stands in for the status item.
    bool withoutStatusItem() const { return withoutStatusItem_; }

private:
    void installEditMenu(QWidget* window, bool withQuit = true);
    void present(QWidget* window);

    AppController* controller_;
    SettingsStore* settings_;
    Options options_;
    std::unique_ptr<StatusMenu> statusMenu_;
    OverlayPanel overlay_;
    QWidget* settingsWindow_ = nullptr;
    QWidget* historyWindow_ = nullptr;
    QWidget* onboardingWindow_ = nullptr;
    bool withoutStatusItem_ = false;
};

}  // namespace quillo
