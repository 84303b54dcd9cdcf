#pragma once
// The settings window's content: three tabs, General (selection value 0), Dictionary (1) and About (3),
// 560 × 440 points where its texts fit. Every text follows the interface language at once. The tab widget
// is named "tabs". Where a page needs more room (a larger font, a longer language, a longer state of the
// model row), the view grows to it, up to the screen's free area, and never shrinks while shown; each page
// scrolls beyond that. The view sets its own fixed size: a window that holds it follows it.
#include <QWidget>

#include "Quillo/AppController.hpp"
#include "Quillo/GeneralTab.hpp"

#include <array>
#include <string>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QTabWidget;
class QVBoxLayout;

namespace quillo {

class DictionaryTab;
class SettingsStore;

// The About tab: the name, the version line and the credits.
class AboutTab : public QWidget {
    Q_OBJECT

public:
    explicit AboutTab(SettingsStore& settings, QWidget* parent = nullptr);
    // L("Версия", "Version"), a space and the application's version, or "dev" when it has none.
    static std::string versionLine();

private:
    void retranslate();
    QLabel* version_;
    QLabel* credits_;
};

class SettingsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int width = 560;
    static constexpr int height = 440;
    // The selection values of the tabs, in order.
    static constexpr std::array<int, 3> selectionValues{0, 1, 3};

    SettingsView(AppController& controller, SettingsStore& settings, int tab,
                 GeneralTab::LoginItemAccess login = GeneralTab::systemLoginItem(), QWidget* parent = nullptr);
    ~SettingsView() override;

    // The selection value of the shown tab.
    int tab() const;
    void setTab(int selectionValue);
    GeneralTab* general() const { return general_; }
    DictionaryTab* dictionary() const { return dictionary_; }
    // A word-wrapped notice and a button beside it, below the tabs (the way to the status menu on a desktop
    // without a status area). With the space around it, the notice takes at most a third of the view's
    // height where the screen leaves no more, and scrolls within that.
    void setFooter(QLabel* notice, QAbstractButton* button);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void retranslate();
    void showTabIcons(bool shown);
    // Sizes the view to what its pages, its tab bar and its footer need (see above).
    void fit();
    void fitLater();

    SettingsStore& settings_;
    QVBoxLayout* layout_;
    QTabWidget* tabs_;
    GeneralTab* general_;
    DictionaryTab* dictionary_;
    AboutTab* about_;
    std::array<QScrollArea*, 3> pages_{};
    QScrollArea* noticeArea_ = nullptr;
    QLabel* notice_ = nullptr;
    QAbstractButton* footerButton_ = nullptr;
    bool fitPending_ = false;
};

}  // namespace quillo
