// The status menu's view model: the icon per phase, the status line per model state, the menu's entries
// for the current state in both interface languages, and its actions.
#include "Quillo/QtTestApplication.hpp"
#include "Quillo/ShellTestSupport.hpp"
#include "Quillo/StatusMenu.hpp"

#include <QAction>
#include <QClipboard>
#include <QMenu>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <gtest/gtest.h>

namespace {

using quillo::StatusMenu;
using Entry = StatusMenu::Entry;
using Action = Entry::Action;
using Phase = quillo::AppController::Phase;
using ModelState = quillo::AppController::ModelState;

std::vector<std::string> titles(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const Entry& e : entries) out.push_back(e.kind == Entry::Kind::separator ? "---" : e.title);
    return out;
}

TEST(StatusMenuIcon, FollowsThePhaseAndWhetherAllIsSet) {
    struct Case {
        Phase phase;
        bool allSet;
        const char* symbol;
    };
    const Case cases[] = {
        {Phase::recording(quillo::Date{1}), false, "mic.fill"},
        {Phase::error("x"), true, "exclamationmark.triangle"},
        {Phase::transcribing(), true, "ellipsis.circle"},
        {Phase::idle(), true, "waveform"},
        {Phase::idle(), false, "waveform.badge.exclamationmark"},
    };
    quillotest::testApplication();
    for (const Case& c : cases) {
        EXPECT_EQ(StatusMenu::iconName(c.phase, c.allSet), c.symbol);
        EXPECT_FALSE(StatusMenu::icon(c.symbol).isNull()) << c.symbol;
    }
    EXPECT_TRUE(StatusMenu::icon("no.such.symbol").isNull());
}

TEST(StatusMenuLine, ShowsTheModelStateInBothLanguages) {
    testsupport::ScopedUserDefaults defaults;
    struct Case {
        ModelState state;
        const char* en;
        const char* ru;
    };
    const Case cases[] = {
        {ModelState::loading(0.427, "Downloading 3/7"), "Downloading 3/7 42%", "Downloading 3/7 42%"},
        {ModelState::loading(1.0, "m"), "m 100%", "m 100%"},
        {ModelState::loading(0.999, "m"), "m 99%", "m 99%"},
        {ModelState::loading(std::nan(""), "m"), "m 0%", "m 0%"},
        {ModelState::loading(std::numeric_limits<double>::infinity(), "m"), "m 100%", "m 100%"},
        {ModelState::failed("disk full"), "Model error: disk full", "Ошибка модели: disk full"},
        // A hub's error is cut to its first line and sixty characters.
        {ModelState::failed("Failed to download the file list of Tidewell/parakeet-ultra-coreml at main: HTTP 404: not found"),
         "Model error: Failed to download the file list of Tidewell/parakeet-ultra-…",
         "Ошибка модели: Failed to download the file list of Tidewell/parakeet-ultra-…"},
        {ModelState::failed("first line\nsecond line"), "Model error: first line", "Ошибка модели: first line"},
        {ModelState::notDownloaded(), "Model not downloaded", "Модель не загружена"},
        {ModelState::ready(), "Ready · hold Right Alt to dictate", "Готов · Правый Alt: зажать — диктовать"},
    };
    for (const Case& c : cases) {
        defaults->set("uiLanguage", "en");
        EXPECT_EQ(StatusMenu::statusLine(c.state, quillo::TriggerKey::rightOption), c.en);
        defaults->set("uiLanguage", "ru");
        EXPECT_EQ(StatusMenu::statusLine(c.state, quillo::TriggerKey::rightOption), c.ru);
    }
}

TEST(StatusMenuTitle, CutsHistoryTextsAfterSixtyUserPerceivedCharacters) {
    const std::string sixty(60, 'a');
    EXPECT_EQ(StatusMenu::shortened(sixty), sixty);
    EXPECT_EQ(StatusMenu::shortened(sixty + "b"), sixty + "…");
    // Cyrillic letters are two bytes each, and "é" written as e + a combining accent is one character.
    std::string cyrillic;
    for (int i = 0; i < 60; ++i) cyrillic += "ж";
    EXPECT_EQ(StatusMenu::shortened(cyrillic), cyrillic);
    std::string accents;
    for (int i = 0; i < 61; ++i) accents += "e\xCC\x81";
    std::string sixtyAccents;
    for (int i = 0; i < 60; ++i) sixtyAccents += "e\xCC\x81";
    EXPECT_EQ(StatusMenu::shortened(accents), sixtyAccents + "…");
    EXPECT_EQ(StatusMenu::shortened(""), "");
}

// Where the menu opens for an icon in a tray at each edge of a screen: beside the icon, never over it
// where either side has the room, on the screen always. The positions are worked out by hand.
TEST(StatusMenuPlace, OpensBesideTheIconOnTheSideWithRoom) {
    struct Case {
        const char* what;
        QRect screen, icon;
        QSize menu;
        QPoint expected;
    };
    const QRect fullHd(0, 0, 1920, 1080);
    const QRect small(0, 0, 640, 480);
    const Case cases[] = {
        // Below the icon, its left edge at the icon's.
        {"tray at the top left", fullHd, QRect(10, 4, 24, 24), QSize(220, 300), QPoint(10, 28)},
        // Its right edge at the icon's right edge where the left one would put it past the screen's.
        {"tray at the top right", fullHd, QRect(1890, 4, 24, 24), QSize(220, 300), QPoint(1914 - 220, 28)},
        // Above the icon: its last row right over the icon's first.
        {"tray at the bottom right", fullHd, QRect(1800, 1052, 24, 24), QSize(220, 300), QPoint(1824 - 220, 752)},
        {"tray at the bottom left", fullHd, QRect(4, 1052, 24, 24), QSize(220, 300), QPoint(4, 752)},
        {"tray at the bottom of a second screen", QRect(1920, 0, 1280, 1024), QRect(3100, 1000, 22, 22), QSize(220, 300),
         QPoint(3122 - 220, 700)},
        {"tray at the bottom of a screen above another", QRect(0, -768, 1024, 768), QRect(990, -28, 24, 24), QSize(220, 300),
         QPoint(1014 - 220, -328)},
        // A side panel: below the icon, where there is room.
        {"tray in a panel at the left", fullHd, QRect(2, 500, 24, 24), QSize(220, 300), QPoint(2, 524)},
        // Exactly as tall as the room above or below.
        {"room above for the menu to the pixel", small, QRect(100, 456, 24, 24), QSize(200, 456), QPoint(100, 0)},
        {"room below for the menu to the pixel", small, QRect(100, 0, 24, 24), QSize(200, 456), QPoint(100, 24)},
        // No room on either side: on the side with more, moved onto the screen.
        {"taller than the room on both sides", small, QRect(600, 200, 24, 24), QSize(200, 400), QPoint(424, 80)},
        {"taller than the screen", small, QRect(600, 456, 24, 24), QSize(200, 600), QPoint(424, 0)},
        // The pointer, where the tray does not tell where the icon is: a point of an icon at the bottom.
        {"at the pointer near the bottom", small, QRect(630, 470, 1, 1), QSize(200, 300), QPoint(431, 170)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QPoint at = StatusMenu::menuPosition(c.screen, c.icon, c.menu);
        EXPECT_EQ(at, c.expected);
        const QRect opened(at, c.menu);
        if (c.menu.height() <= c.screen.height()) {
            EXPECT_TRUE(c.screen.contains(opened)) << "off the screen";
        }
        const bool roomOnASide = c.menu.height() <= c.screen.bottom() - c.icon.bottom() || c.menu.height() <= c.icon.top() - c.screen.top();
        if (roomOnASide) {
            EXPECT_FALSE(opened.intersects(c.icon)) << "over the icon";
        }
    }
}

// Where a tray that does not tell where its icon is was clicked: in a panel along the bottom or the top
// of the screen (outside the work area), the panel's height under the pointer, so that the menu opens
// above or below the whole panel; elsewhere the pointer's point.
TEST(StatusMenuPlace, FindsTheIconFromThePointerInAPanel) {
    const QRect screen(0, 0, 1920, 1080);
    struct Case {
        const char* what;
        QRect available;
        QPoint pointer;
        QRect expected;
    };
    const Case cases[] = {
        {"a panel 40 high at the bottom", QRect(0, 0, 1920, 1040), QPoint(1800, 1060), QRect(QPoint(1800, 1040), QPoint(1800, 1079))},
        {"a panel 30 high at the top", QRect(0, 30, 1920, 1050), QPoint(1700, 12), QRect(QPoint(1700, 0), QPoint(1700, 29))},
        {"a panel at the left", QRect(48, 0, 1872, 1080), QPoint(20, 900), QRect(20, 900, 1, 1)},
        {"no panel that keeps its room", screen, QPoint(1900, 1070), QRect(1900, 1070, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(StatusMenu::iconAtPointer(c.pointer, screen, c.available), c.expected);
    }
    // A menu for the bottom panel's icon opens right over the panel, and not over the pointer.
    const QRect icon = StatusMenu::iconAtPointer(QPoint(1800, 1060), screen, QRect(0, 0, 1920, 1040));
    EXPECT_EQ(StatusMenu::menuPosition(screen, icon, QSize(220, 300)), QPoint(1801 - 220, 740));
}

struct StatusMenuFixture : quillotest::ControllerFixture, ::testing::Test {
    StatusMenuFixture() { quillotest::testApplication(); }
    void addHistory(int count) {
        for (int i = 0; i < count; ++i) settings->addToHistory("text " + std::to_string(i), std::nullopt);
    }
};

TEST_F(StatusMenuFixture, ListsTheFiveNewestDictationsUnderTheHeader) {
    auto& c = ready();
    addHistory(7);
    const auto entries = StatusMenu::entries(c);
    EXPECT_EQ(titles(entries),
              (std::vector<std::string>{"Ready · hold Right Alt to dictate", "---", "Start dictation", "---",
                                        "Recent (click to copy)", "text 6", "text 5", "text 4", "text 3", "text 2",
                                        "---", "History…", "Settings…", "Quit Quillo"}));
    EXPECT_FALSE(entries[0].enabled);
    EXPECT_FALSE(entries[4].enabled);
    EXPECT_EQ(entries[5].action, Action::copyHistory);
    EXPECT_EQ(entries[5].copyText, "text 6");
    EXPECT_EQ(entries[11].shortcut, "Ctrl+Y");
    EXPECT_EQ(entries[12].shortcut, "Ctrl+,");
    EXPECT_EQ(entries[13].shortcut, "Ctrl+Q");
}

TEST_F(StatusMenuFixture, AnEmptyHistoryHasNeitherTheSeparatorNorTheHeader) {
    permissions->ax = false;
    auto& c = ready();
    store.defaults->set("uiLanguage", "ru");
    EXPECT_EQ(titles(StatusMenu::entries(c)),
              (std::vector<std::string>{"Готов · Правый Alt: зажать — диктовать", "Завершить настройку…", "---",
                                        "Начать диктовку", "---", "История…", "Настройки…", "Выйти из Quillo"}));
}

TEST_F(StatusMenuFixture, WhileRecordingTheToggleStopsAndFinishSetupShowsWhenSomethingIsMissing) {
    permissions->ax = false;
    auto& c = ready();
    c.beginRecording();
    const auto entries = StatusMenu::entries(c);
    EXPECT_EQ(entries[1].title, "Finish setup…");
    EXPECT_EQ(entries[3].title, "Stop dictation");
    StatusMenu menu(c);
    menu.toggle();
    EXPECT_EQ(recorder->stops, 1);
}

TEST_F(StatusMenuFixture, DuringTranscribingOrErrorTheToggleStartsADictation) {
    auto& c = ready();
    c.fail("boom");
    EXPECT_EQ(StatusMenu::entries(c)[2].title, "Start dictation");
    StatusMenu menu(c);
    menu.toggle();  // beginRecording clears the error and starts
    EXPECT_EQ(c.phase().kind, Phase::Kind::recording);
}

TEST_F(StatusMenuFixture, TheBuiltMenuCopiesTheFullTextAndOpensWindowsThroughItsCallbacks) {
    auto& c = ready();
    const std::string longText = std::string(61, 'x');
    settings->addToHistory(longText, std::nullopt);
    StatusMenu menu(c);
    int settingsOpened = 0, historyOpened = 0;
    menu.openSettings = [&] { ++settingsOpened; };
    menu.openHistory = [&] { ++historyOpened; };
    Q_EMIT menu.menu()->aboutToShow();
    QAction* copy = nullptr;
    for (QAction* action : menu.menu()->actions()) {
        if (action->text().startsWith(QStringLiteral("xxx"))) copy = action;
        if (action->text() == QStringLiteral("Settings…")) action->trigger();
        if (action->text() == QStringLiteral("History…")) action->trigger();
    }
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text().toStdString(), std::string(60, 'x') + "…");
    copy->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), longText);
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(historyOpened, 1);
    menu.onboarding();  // no callback set: nothing happens
}

// A failed model load with a hub's long error: the menu stays about as wide as its other entries (one
// entry of some 175 characters made it about 1,190 px wide; a history entry of sixty characters is some
// 450 px), and the whole message is the entry's tool tip.
TEST_F(StatusMenuFixture, AModelFailureKeepsTheMenuNarrowAndItsWholeMessageInTheToolTip) {
    auto& c = ready();
    const std::string message =
        "Failed to download the file list of Tidewell/parakeet-ultra-coreml at main: HTTP 404: not found (the hub has no "
        "such repository, revision or folder). The model hub at http://127.0.0.1:8000 has no file list at "
        "http://127.0.0.1:8000/api/models/Tidewell/parakeet-ultra-coreml/tree/main";
    StatusMenu menu(c, false);
    Q_EMIT menu.menu()->aboutToShow();
    const int readyWidth = menu.menu()->sizeHint().width();
    c.setPreviewState(Phase::idle(), ModelState::failed(message), true, true, 0);
    Q_EMIT menu.menu()->aboutToShow();
    const int failedWidth = menu.menu()->sizeHint().width();
    EXPECT_LT(failedWidth, 600) << "the menu grew to the whole error";
    EXPECT_LT(failedWidth, readyWidth * 2);
    QAction* status = menu.menu()->actions().front();
    EXPECT_EQ(status->text().toStdString(), "Model error: Failed to download the file list of Tidewell/parakeet-ultra-…");
    EXPECT_EQ(status->toolTip().toStdString(), message);
    EXPECT_TRUE(menu.menu()->toolTipsVisible());
}

// Nothing polls the permissions while every window is closed: the menu reads them as it opens, so a
// microphone connected since no longer leaves "Finish setup…" in it.
TEST_F(StatusMenuFixture, OpeningTheMenuReadsThePermissionsAfresh) {
    permissions->mic = false;
    auto& c = ready();
    ASSERT_EQ(c.permissionWatchers(), 0);
    StatusMenu menu(c);
    const auto shown = [&] {
        std::vector<std::string> texts;
        for (QAction* action : menu.menu()->actions()) texts.push_back(action->text().toStdString());
        return texts;
    };
    Q_EMIT menu.menu()->aboutToShow();
    EXPECT_EQ(shown().at(1), "Finish setup…");
    permissions->mic = true;
    Q_EMIT menu.menu()->aboutToShow();
    EXPECT_TRUE(c.micAuthorized());
    EXPECT_EQ(shown().at(1), "");  // the separator that followed it
    EXPECT_TRUE(c.allSet());
}

TEST_F(StatusMenuFixture, TheIconFollowsPhaseAndModelChangesOnTheNextTurn) {
    permissions->ax = false;
    auto& c = ready();
    StatusMenu menu(c);
    EXPECT_EQ(menu.currentIconName(), "waveform.badge.exclamationmark");
    // A permission alone changes nothing until the phase or the model state changes.
    permissions->ax = true;
    c.refreshPermissions();
    quillotest::processEventsUntil([] { return false; }, 30);
    EXPECT_EQ(menu.currentIconName(), "waveform.badge.exclamationmark");
    c.beginRecording();
    EXPECT_EQ(menu.currentIconName(), "waveform.badge.exclamationmark");  // not yet: on the next turn
    EXPECT_TRUE(quillotest::processEventsUntil([&] { return menu.currentIconName() == "mic.fill"; }, 2000));
    c.cancelRecording();
    EXPECT_TRUE(quillotest::processEventsUntil([&] { return menu.currentIconName() == "waveform"; }, 2000));
}

}  // namespace
