// The application delegate on the offscreen platform: what opens at launch (onboarding while setup is
// incomplete; the settings window, with its notice and the status menu, where there is no status area),
// windows made once and reused, and phase changes reaching the overlay.
#include "Quillo/AppDelegate.hpp"
#include "Quillo/QtTestApplication.hpp"
#include "Quillo/ShellTestSupport.hpp"
#include "Quillo/StatusMenu.hpp"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using quillo::AppDelegate;

struct Delegate : quillotest::ControllerFixture, ::testing::Test {
    Delegate() { quillotest::testApplication(); }
    AppDelegate::Options options(bool tray) {
        AppDelegate::Options o;
        o.trayAvailable = [tray] { return tray; };
        o.login = {[] { return false; }, [](bool) {}};
        return o;
    }
};

TEST_F(Delegate, OpensOnboardingUntilSetupIsCompleteAndNothingOnceItIs) {
    struct Case {
        bool onboardingDone, mic, ax, opens;
    };
    for (const Case c : {Case{false, true, true, true}, Case{true, true, false, true}, Case{true, false, true, true},
                         Case{true, true, true, false}}) {
        settings->setOnboardingDone(c.onboardingDone);
        permissions->mic = c.mic;
        permissions->ax = c.ax;
        make();
        AppDelegate delegate(controller.get(), settings.get(), options(true));
        delegate.applicationDidFinishLaunching();
        EXPECT_EQ(delegate.onboardingWindow() != nullptr, c.opens);
        if (c.opens) {
            EXPECT_TRUE(delegate.onboardingWindow()->isVisible());
            EXPECT_EQ(delegate.onboardingWindow()->objectName(), QStringLiteral("onboarding"));
            EXPECT_EQ(delegate.onboardingWindow()->windowTitle(), QStringLiteral("Quillo"));
        }
        EXPECT_EQ(delegate.settingsWindow(), nullptr);
        EXPECT_FALSE(delegate.withoutStatusItem());
        EXPECT_EQ(keys->installs > 0, true);  // the trigger key is armed by start()
    }
}

TEST_F(Delegate, WithoutAStatusAreaTheSettingsWindowOpensWithTheMenu) {
    settings->setOnboardingDone(true);
    make();
    AppDelegate delegate(controller.get(), settings.get(), options(false));
    delegate.applicationDidFinishLaunching();
    ASSERT_NE(delegate.settingsWindow(), nullptr);
    EXPECT_TRUE(delegate.withoutStatusItem());
    EXPECT_TRUE(delegate.settingsWindow()->isVisible());
    EXPECT_EQ(delegate.settingsWindow()->windowTitle(), QStringLiteral("Quillo Settings"));
    EXPECT_EQ(delegate.statusMenu()->statusItem(), nullptr);
    auto* notice = delegate.settingsWindow()->findChild<QLabel*>("noStatusItemNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->text().contains(QStringLiteral("no status icons")));
    auto* button = delegate.settingsWindow()->findChild<QPushButton*>("statusMenuButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->menu(), delegate.statusMenu()->menu());

    // The menu's History entry opens the history window; opening it twice shows one window.
    Q_EMIT delegate.statusMenu()->menu()->aboutToShow();
    for (QAction* action : delegate.statusMenu()->menu()->actions()) {
        if (action->text() == QStringLiteral("History…")) action->trigger();
    }
    QWidget* history = delegate.historyWindow();
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->windowTitle(), QStringLiteral("History — Quillo"));
    history->close();
    EXPECT_FALSE(history->isVisible());
    delegate.showHistory();
    EXPECT_EQ(delegate.historyWindow(), history);
    EXPECT_TRUE(history->isVisible());
    QWidget* settingsWindow = delegate.settingsWindow();
    delegate.showSettings();
    EXPECT_EQ(delegate.settingsWindow(), settingsWindow);
}

// Without a status area the settings window carries a notice; it follows a live switch of the interface
// language like the rest of the window, and the window grows to the notice's wrapped lines.
TEST_F(Delegate, TheNoStatusAreaNoticeFollowsTheInterfaceLanguage) {
    settings->setOnboardingDone(true);
    make();
    AppDelegate delegate(controller.get(), settings.get(), options(false));
    delegate.applicationDidFinishLaunching();
    auto* notice = delegate.settingsWindow()->findChild<QLabel*>("noStatusItemNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->text().contains(QStringLiteral("no status icons")));
    settings->setUiLanguage(quillo::UILanguage::ru);
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(notice->text().startsWith(QStringLiteral("Рабочий стол не показывает значки"))) << notice->text().toStdString();
    EXPECT_GE(notice->height(), notice->heightForWidth(notice->width()));
    const QRect inWindow(notice->mapTo(delegate.settingsWindow(), QPoint(0, 0)), notice->size());
    EXPECT_LE(inWindow.bottom(), delegate.settingsWindow()->height());
}

// The history window's frame is remembered between runs. A drag moves or resizes it step by step: the
// frame is written once the steps have stopped for a moment (or the window hides), not at every step.
TEST_F(Delegate, TheHistoryFrameIsWrittenOnceADragEnds) {
    settings->setOnboardingDone(true);
    make();
    AppDelegate delegate(controller.get(), settings.get(), options(true));
    delegate.applicationDidFinishLaunching();
    delegate.showHistory();
    QWidget* window = delegate.historyWindow();
    const auto stored = [&] { return store.defaults->string("QuilloHistory").value_or("(none)"); };
    const auto frameText = [&] {
        const QRect f = window->geometry();
        return QStringLiteral("%1 %2 %3 %4").arg(f.x()).arg(f.y()).arg(f.width()).arg(f.height()).toStdString();
    };
    scheduler->advance(1);
    const std::string before = stored();
    for (int step = 0; step < 20; ++step) {  // a drag: 20 steps 0.1 s apart
        window->setGeometry(100 + step, 80 + step, 600 + step, 640);
        QCoreApplication::processEvents();
        scheduler->advance(0.1);
        EXPECT_EQ(stored(), before) << "written during the drag, at step " << step;
    }
    scheduler->advance(0.5);
    EXPECT_EQ(stored(), frameText());
    EXPECT_EQ(stored(), "119 99 619 640");
    // A move just before the window closes is not lost.
    window->setGeometry(40, 30, 560, 620);
    QCoreApplication::processEvents();
    window->close();
    EXPECT_EQ(stored(), "40 30 560 620");
    scheduler->advance(1);
    EXPECT_EQ(stored(), "40 30 560 620");
}

TEST_F(Delegate, PhaseChangesReachTheOverlay) {
    settings->setOnboardingDone(true);
    make();
    AppDelegate delegate(controller.get(), settings.get(), options(true));
    delegate.applicationDidFinishLaunching();
    scheduler->runAllBackground();  // the model on disk loads
    EXPECT_EQ(delegate.overlay().panel(), nullptr);
    controller->beginRecording();
    ASSERT_NE(delegate.overlay().panel(), nullptr);
    EXPECT_TRUE(delegate.overlay().panel()->isVisible());
    controller->cancelRecording();
    EXPECT_FALSE(delegate.overlay().panel()->isVisible());
}

}  // namespace
