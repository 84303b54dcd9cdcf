#pragma once
// The settings window's content: three tabs, General (selection value 0), Dictionary (1) and About (3),
// 560 × 440 points. Every text follows the interface language at once. The tab widget is named "tabs".
// Each tab fills its page and scrolls up and down where its rows need more height than the window leaves.
#include <QWidget>

#include "Quillo/AppController.hpp"
#include "Quillo/GeneralTab.hpp"

#include <array>
#include <string>

class QLabel;
class QTabWidget;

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

private:
    void retranslate();

    SettingsStore& settings_;
    QTabWidget* tabs_;
    GeneralTab* general_;
    DictionaryTab* dictionary_;
    AboutTab* about_;
};

}  // namespace quillo
