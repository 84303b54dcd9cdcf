#pragma once
// The application's permanent presence: one icon in the desktop's status area (a system tray icon) that
// shows the controller's state, with a menu (opened by a click on the icon with either button) rebuilt
// from the current state every time it opens: the model's status line, a way back into setup, start and
// stop of dictation, the five newest dictations to copy, and the history, settings and quit entries. Opens windows only through the callbacks the
// application delegate sets. Main thread only.
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include "Quillo/AppController.hpp"
#include "Quillo/TriggerKey.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QIcon;
class QMenu;
class QSystemTrayIcon;

namespace quillo {

class StatusMenu : public QObject {
    Q_OBJECT

public:
    // One entry of the menu as it is built: a separator, a disabled line, or an item with an action.
    struct Entry {
        enum class Kind { separator, item };
        enum class Action { none, onboarding, toggle, copyHistory, history, settings, quit };
        Kind kind = Kind::item;
        std::string title;
        bool enabled = true;
        Action action = Action::none;
        std::string shortcut;  // "Ctrl+Y", "Ctrl+,", "Ctrl+Q" or empty
        std::string copyText;  // copyHistory: the item's full text
        std::string toolTip;   // the whole text of a title that is shortened (a model failure), else empty
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // Longest history text shown whole, in user-perceived characters.
    static constexpr int titleCharacters = 60;

    // The symbol for the phase: "mic.fill", "exclamationmark.triangle", "ellipsis.circle", "waveform" or
    // "waveform.badge.exclamationmark".
    static std::string iconName(const AppController::Phase& phase, bool allSet);
    // The status line for the model state, in the interface language. A failure's message is shortened
    // (its first line, up to 60 user-perceived characters): the menu is as wide as its widest entry, and a
    // hub's error ran to some 175 characters. The whole message is the entry's tool tip, and the onboarding
    // ("Finish setup…") shows it with the note on where models come from.
    static std::string statusLine(const AppController::ModelState& state, TriggerKey key);
    // A text as a menu title: whole up to 60 user-perceived characters, else the first 60 and "…".
    static std::string shortened(const std::string& text);
    // The whole menu for the current state of `controller` and its settings store.
    static std::vector<Entry> entries(AppController& controller);
    // The icon image of a symbol name (a monochrome template; an unknown name gives a null icon).
    static QIcon icon(const std::string& name);
    // Where a menu of `menu` size opens for the status icon at `icon` on the screen `screen` (the whole
    // screen, panels included; all in the same coordinates): below the icon where it fits there (a panel at
    // the top), else above it (a panel at the bottom), else on the side with more room, kept on the screen;
    // its left edge at the icon's, or its right edge at the icon's where it would run off the screen.
    static QPoint menuPosition(const QRect& screen, const QRect& icon, const QSize& menu);
    // Where the icon is taken to be when the tray does not tell (a tray over D-Bus), from the pointer that
    // clicked it: the panel's height under the pointer where it is in a panel along the top or the bottom
    // of the screen (outside `available`, the screen's work area), else the pointer's own point.
    static QRect iconAtPointer(const QPoint& pointer, const QRect& screen, const QRect& available);

    // Builds the status item, its menu and the icon updates. `statusItem`: whether to make the tray
    // icon; by default when the desktop has a status area.
    explicit StatusMenu(AppController& controller, std::optional<bool> statusItem = std::nullopt);
    ~StatusMenu() override;

    std::function<void()> openSettings, openHistory, openOnboarding;

    // Sets the status item's icon from the controller's state.
    void updateIcon();
    // Rebuilds `menu()` from the current state; runs every time the menu is about to open.
    void menuNeedsUpdate();
    // The menu (also offered by the settings window where the desktop has no status area).
    QMenu* menu() const { return menu_.get(); }
    // The tray icon; null when the desktop shows no status icons.
    QSystemTrayIcon* statusItem() const { return item_.get(); }
    // The symbol the icon shows now.
    const std::string& currentIconName() const { return iconName_; }

    // Opens the menu at the status item, as a click on the icon does.
    void popUpAtIcon();

    // Menu actions.
    void toggle();
    void copyHistory(const std::string& text);
    void history();
    void settings();
    void onboarding();
    void quit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Moves the menu, as it shows, beside the status icon when it was opened at the icon.
    void placeBesideIcon();

    AppController& controller_;
    bool openingAtIcon_ = false;  // popUpAtIcon is opening the menu
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> item_;
    std::string iconName_;
};

}  // namespace quillo
