// Every text the windows show on Linux, in both interface languages: no keys, programs, settings pages or
// hardware of another system (the trigger key is right Alt or right Super here, files are shown in the
// file manager, a missing microphone is missing, not refused, and typing needs an X11 session with XTest,
// which no settings page turns on). The windows are walked in the states that bring out their conditional
// texts: every onboarding step, the microphone step without any input device, the accessibility step
// untrusted, a failed model load, the settings tabs, a history row with its recording, and the status
// menu; and so are the controller's messages as the overlay shows them (no microphone, no model, a model
// still loading, a dictation left on the clipboard) and what a second start says beside a copy that does
// not answer.
#include "Quillo/HistoryView.hpp"
#include "Quillo/OnboardingView.hpp"
#include "Quillo/OverlayView.hpp"
#include "Quillo/QtTestApplication.hpp"
#include "Quillo/SettingsView.hpp"
#include "Quillo/SingleInstance.hpp"
#include "Quillo/ShellTestSupport.hpp"
#include "Quillo/StatusMenu.hpp"
#include "Platform/Environment.hpp"
#include "QuilloCore/RecordingStore.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using quillo::OnboardingView;
using Step = OnboardingView::Step;
using Phase = quillo::AppController::Phase;

// Every text a widget tree shows or offers: labels, buttons, tooltips, placeholders, list entries, tab
// titles and the titles of its actions and menus.
void collectWindowTexts(QWidget* root, std::vector<QString>& out) {
    std::vector<QWidget*> widgets{root};
    for (QWidget* w : root->findChildren<QWidget*>()) widgets.push_back(w);
    for (QWidget* w : widgets) {
        out.push_back(w->toolTip());
        if (auto* label = qobject_cast<QLabel*>(w)) out.push_back(label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(w)) out.push_back(button->text());
        if (auto* edit = qobject_cast<QLineEdit*>(w)) out.push_back(edit->placeholderText());
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < combo->count(); ++i) out.push_back(combo->itemText(i));
        }
        if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            for (int i = 0; i < tabs->count(); ++i) out.push_back(tabs->tabText(i));
        }
        for (QAction* action : w->actions()) out.push_back(action->text());
        if (auto* menu = qobject_cast<QMenu*>(w)) {
            for (QAction* action : menu->actions()) out.push_back(action->text());
        }
    }
}

struct WindowTexts : quillotest::ControllerFixture, ::testing::Test {
    WindowTexts() { quillotest::testApplication(); }
};

TEST_F(WindowTexts, NameNothingThatIsNotOnLinux) {
    testsupport::TemporaryDirectory data;
    platform::Environment::Scoped dataHome("XDG_DATA_HOME", data.path().string());
    std::filesystem::create_directories(quillo::RecordingStore::directory());
    std::ofstream(quillo::RecordingStore::directory() / "A.m4a") << "x";
    settings->setHistory({{quillo::Uuid(), store.now, "hello", std::string("A.m4a"), 2.0}});

    permissions->mic = false;
    permissions->ax = false;
    modelOnDisk = false;
    transcriber->prepareError = "A server with the specified hostname could not be found";
    make().start();
    const OnboardingView::Desktop desktop{[] { return false; }, [] {}};

    const char* const foreign[] = {"Mac", "Finder", "Neural Engine", "⌥", "⌘", "Option", "Command", "System Settings",
                                   "Privacy", "switch next to", "denied", "Конфиденциальность", "переключатель рядом",
                                   "запрещ", "Allow Quillo", "Разрешите Quillo", "in Accessibility", "«Универсальном доступе»",
                                   "Open Settings", "«Открыть настройки»"};
    for (const char* language : {"en", "ru"}) {
        SCOPED_TRACE(language);
        settings->setUiLanguage(*quillo::UILanguage::fromRawValue(language));
        std::vector<QString> texts;
        for (int raw = 0; raw < OnboardingView::stepCount; ++raw) {
            OnboardingView view(*controller, *settings, [] {}, *OnboardingView::step(raw), desktop);
            if (raw == static_cast<int>(Step::microphone)) {
                // Asked for, and still no input device: the step says what is missing.
                view.findChild<QPushButton*>("allowMicrophone")->click();
                scheduler->drain();
                ASSERT_TRUE(view.microphoneRefused());
                view.findChild<QPushButton*>("openMicrophoneSettings")->click();
            }
            if (raw == static_cast<int>(Step::model)) {
                controller->loadModel();
                scheduler->runAllBackground();
                ASSERT_EQ(controller->modelState().kind, quillo::AppController::ModelState::Kind::failed);
            }
            collectWindowTexts(&view, texts);
        }
        quillo::SettingsView settingsView(*controller, *settings, 0, {[] { return false; }, [](bool) {}});
        collectWindowTexts(&settingsView, texts);
        quillo::HistoryView history(*settings, {}, std::nullopt, nullptr, scheduler);
        history.resize(560, 620);
        history.show();
        ASSERT_FALSE(history.rows().empty());
        ASSERT_NE(history.rows()[0]->strip(), nullptr);
        for (const std::string& title : history.rows()[0]->contextMenuTitles()) texts.push_back(QString::fromStdString(title));
        collectWindowTexts(&history, texts);
        for (const auto& entry : quillo::StatusMenu::entries(*controller)) texts.push_back(QString::fromStdString(entry.title));
        for (quillo::TriggerKey key : quillo::TriggerKey::allCases()) texts.push_back(QString::fromStdString(key.title()));
        for (bool stopped : {false, true}) {
            texts.push_back(QString::fromStdString(quillo::SingleInstance::notAnsweringMessage(4242, stopped)));
        }
        texts.push_back(QString::fromStdString(quillo::SingleInstance::notAnsweringMessage(std::nullopt, false)));

        // The controller's messages, as the overlay shows them and as the controller publishes them.
        quillo::OverlayView overlay(*controller);
        std::vector<std::string> messages;
        const auto read = [&] {
            ASSERT_EQ(controller->phase().kind, Phase::Kind::error);
            messages.push_back(controller->phase().message);
            const std::vector<QString> shown = overlay.shownTexts();
            // The pill cuts a message after two lines: each of these must fit, or its advice is lost.
            ASSERT_FALSE(shown.empty());
            EXPECT_EQ(shown.front().toStdString(), controller->phase().message) << "the overlay cuts the message";
            for (const QString& text : shown) texts.push_back(text);
            texts.push_back(QString::fromStdString(controller->phase().message));
            scheduler->advance(quillo::AppController::errorClearDelay);
        };
        controller->beginRecording();  // no microphone
        read();
        permissions->mic = true;
        controller->beginRecording();  // the model failed to load: "still loading"
        read();
        using ModelState = quillo::AppController::ModelState;
        controller->setPreviewState(Phase::idle(), ModelState::notDownloaded(), true, false, 0);
        controller->beginRecording();  // no model yet (its download starts behind the message)
        read();
        scheduler->runAllBackground();
        // Typing impossible: the dictation lands on the clipboard, and the message says where.
        controller->setPreviewState(Phase::idle(), ModelState::ready(), true, false, 0);
        record(1.0);
        controller->finishRecording();
        scheduler->runAllBackground();
        read();
        ASSERT_EQ(messages.size(), 4u);
        for (const std::string& message : messages) texts.push_back(QString::fromStdString(message));
        permissions->mic = false;  // as at the start, for the next language
        settings->setHistory({{quillo::Uuid(), store.now, "hello", std::string("A.m4a"), 2.0}});
        controller->setPreviewState(Phase::idle(), ModelState::failed("offline"), false, false, 0);

        for (const QString& text : texts) {
            for (const char* word : foreign) EXPECT_FALSE(text.contains(QString::fromUtf8(word))) << text.toStdString();
        }
        // What stands in their place.
        const auto shows = [&](const char* en, const char* ru) {
            const QString wanted = QString::fromUtf8(std::string(language) == "en" ? en : ru);
            return std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.contains(wanted); });
        };
        EXPECT_TRUE(shows("Right Alt", "Правый Alt"));
        EXPECT_TRUE(shows("No microphone was found", "Микрофон не найден"));
        EXPECT_TRUE(shows("Show in the file manager", "Показать в файловом менеджере"));
        EXPECT_TRUE(shows("Show audio in the file manager", "Показать аудио в файловом менеджере"));
        EXPECT_TRUE(shows("XTest", "XTest"));
        EXPECT_TRUE(shows("X11 session", "сеанс X11"));
        EXPECT_TRUE(shows("Check again", "Проверить снова"));
        // What happens after the X11 session is chosen, said in the active voice ("шаг будет пройден сам"
        // put the emphatic "сам" beside a passive).
        EXPECT_TRUE(shows("this step is then done by itself", "этот шаг завершится сам"));
        EXPECT_TRUE(shows("paste it with Ctrl+V", "вставьте его клавишами Ctrl+V"));
        EXPECT_TRUE(shows("No microphone found", "Микрофон не найден"));
        EXPECT_TRUE(shows("kill -KILL 4242", "kill -KILL 4242"));
        EXPECT_TRUE(shows("REGISTRY_URL", "REGISTRY_URL"));
    }
}

}  // namespace
