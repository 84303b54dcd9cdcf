// The onboarding: advance() and the footer per step and state, the progress line, the automatic advance
// on changes (and never on the value already present), Back, Done, and the try-it field's success.
#include "Platform/Environment.hpp"
#include "Platform/Net/Clock.hpp"
#include "Quillo/GeneralTab.hpp"
#include "Quillo/ModelSourceNote.hpp"
#include "Quillo/OnboardingView.hpp"
#include "Quillo/QtTestApplication.hpp"
#include "Quillo/ShellTestSupport.hpp"
#include "Quillo/TryItStep.hpp"
#include "QuilloCore/Transcriber.hpp"
#include "Support/ManualClock.hpp"
#include "Support/StaticHttpServer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

namespace {

using quillo::OnboardingView;
using Step = OnboardingView::Step;
using ModelState = quillo::AppController::ModelState;
using Footer = OnboardingView::Footer;

TEST(OnboardingAdvance, GoesToTheFirstLaterStepWhoseRequirementIsUnmet) {
    const ModelState ready = ModelState::ready(), loading = ModelState::loading(0.3, "m");
    struct Case {
        Step from;
        bool mic, ax;
        ModelState model;
        Step to;
    };
    const Case cases[] = {
        {Step::welcome, false, false, loading, Step::microphone},
        {Step::welcome, true, false, loading, Step::accessibility},
        {Step::welcome, true, true, loading, Step::model},
        {Step::welcome, true, true, ready, Step::tryIt},
        {Step::microphone, false, false, ready, Step::accessibility},  // the current step's own requirement is not asked
        {Step::accessibility, false, false, loading, Step::model},
        {Step::accessibility, false, false, ready, Step::tryIt},
        {Step::model, false, false, loading, Step::tryIt},
        {Step::tryIt, false, false, loading, Step::tryIt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OnboardingView::next(c.from, c.mic, c.ax, c.model), c.to) << static_cast<int>(c.from);
    }
    EXPECT_EQ(OnboardingView::step(4), Step::tryIt);
    EXPECT_FALSE(OnboardingView::step(5));
    EXPECT_FALSE(OnboardingView::step(-1));
}

TEST(OnboardingFooter, BackAndThePrimaryButtonPerStep) {
    testsupport::ScopedUserDefaults defaults;
    defaults->set("uiLanguage", "en");
    const ModelState ready = ModelState::ready(), failed = ModelState::failed("x");
    const std::string next = "Continue";
    struct Case {
        Step step;
        bool mic, ax;
        ModelState model;
        Footer footer;
    };
    const Case cases[] = {
        {Step::welcome, false, false, failed, {false, "Get started"}},
        {Step::microphone, false, true, ready, {true, std::nullopt}},
        {Step::microphone, true, false, failed, {true, next}},
        {Step::accessibility, true, false, ready, {true, std::nullopt}},
        {Step::accessibility, false, true, failed, {true, next}},
        {Step::model, true, true, failed, {true, std::nullopt}},
        {Step::model, false, false, ready, {true, next}},
        {Step::tryIt, false, false, failed, {false, "Done"}},
    };
    for (const Case& c : cases) EXPECT_EQ(OnboardingView::footer(c.step, c.mic, c.ax, c.model), c.footer) << static_cast<int>(c.step);
    defaults->set("uiLanguage", "ru");
    EXPECT_EQ(OnboardingView::footer(Step::welcome, false, false, failed).primary, "Начать");
    EXPECT_EQ(OnboardingView::footer(Step::model, false, false, ready).primary, "Дальше");
    EXPECT_EQ(OnboardingView::footer(Step::tryIt, false, false, failed).primary, "Готово");
}

TEST(OnboardingProgress, TruncatesThePercentageAndGuardsOddFractions) {
    EXPECT_EQ(OnboardingView::progressLine(0.256, "Downloading 2/7"), "Downloading 2/7 · 25%");
    EXPECT_EQ(OnboardingView::progressLine(0.999, "m"), "m · 99%");
    EXPECT_EQ(OnboardingView::progressLine(1, "m"), "m · 100%");
    EXPECT_EQ(OnboardingView::progressLine(0, "m"), "m · 0%");
    EXPECT_EQ(OnboardingView::progressLine(std::numeric_limits<double>::quiet_NaN(), "m"), "m · 0%");
}

TEST(OnboardingTryIt, SucceedsOnAnyTextButWhiteSpace) {
    EXPECT_FALSE(quillo::TryItStep::succeeded(" \t\n "));
    EXPECT_FALSE(quillo::TryItStep::succeeded(""));
    EXPECT_TRUE(quillo::TryItStep::succeeded(" a "));
}

struct Onboarding : quillotest::ControllerFixture, ::testing::Test {
    int done = 0, fronts = 0, soundSettings = 0;
    bool hasSoundSettings = true;
    OnboardingView::Desktop desktop{[this] {
                                        ++soundSettings;
                                        return hasSoundSettings;
                                    },
                                    [this] { ++fronts; }};
    Onboarding() { quillotest::testApplication(); }
    std::unique_ptr<OnboardingView> view(Step step = Step::welcome) {
        return std::make_unique<OnboardingView>(*controller, *settings, [this] { ++done; }, step, desktop);
    }
    static void pressReturn(QWidget& widget) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(&widget, &press);
    }
};

TEST_F(Onboarding, GetStartedLoadsTheModelAndPermissionsMoveTheFlowWhenGranted) {
    permissions->mic = false;
    permissions->ax = false;
    modelOnDisk = false;
    make().start();
    auto v = view();
    v->show();  // an open window polls the permissions
    EXPECT_FALSE(v->backButton()->isVisibleTo(v.get()));
    pressReturn(*v);  // Return presses "Get started"
    EXPECT_EQ(controller->modelState().kind, ModelState::Kind::loading);
    EXPECT_EQ(v->currentStep(), Step::microphone);
    EXPECT_FALSE(v->primaryButton()->isVisibleTo(v.get()));
    pressReturn(*v);  // no primary button: nothing
    EXPECT_EQ(v->currentStep(), Step::microphone);

    // The permission poll republishes an unchanged value: no advance.
    controller->refreshPermissions();
    EXPECT_EQ(v->currentStep(), Step::microphone);
    // A refused request turns the step to the way into the settings.
    v->findChild<QPushButton*>("allowMicrophone")->click();
    scheduler->drain();  // the answer arrives on the main queue
    EXPECT_TRUE(v->microphoneRefused());
    ASSERT_NE(v->findChild<QPushButton*>("openMicrophoneSettings"), nullptr);
    v->findChild<QPushButton*>("openMicrophoneSettings")->click();
    EXPECT_EQ(soundSettings, 1);

    permissions->mic = true;
    scheduler->advance(1.5);
    EXPECT_EQ(v->currentStep(), Step::accessibility);
    permissions->ax = true;
    scheduler->advance(1.5);
    EXPECT_EQ(fronts, 1);  // brought in front of the settings
    EXPECT_EQ(v->currentStep(), Step::model);
    scheduler->runAllBackground();  // the model becomes ready while its step shows
    EXPECT_EQ(v->currentStep(), Step::tryIt);
    EXPECT_TRUE(v->tryIt()->isVisibleTo(v.get()));
}

// Laid out at the window's size, a step's content stays above the footer and each wrapped text takes the
// height its lines need, no more (the microphone step after a refusal, with its two notes; a failed model
// load with a long error and the note on where models come from), and the try-it key cap keeps its own
// height beside a sentence that wraps; in both languages.
TEST_F(Onboarding, StepsFitAboveTheFooterAndTheKeyCapKeepsItsHeight) {
    permissions->mic = false;
    permissions->ax = false;
    modelOnDisk = false;
    transcriber->prepareError = "A server with the specified hostname could not be found: https://hub.example.org/api/models/"
                                "quillo/parakeet-tdt/tree/main (the connection timed out after 30 seconds)";
    hasSoundSettings = false;
    make().start();
    const auto settle = [](QWidget& v) {
        v.show();
        for (int round = 0; round < 6; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    // Whether the step scrolls; either way its area ends above the footer and no wrapped text is squeezed.
    const auto scrolls = [](OnboardingView& v) {
        auto* area = v.findChild<QScrollArea*>("stepContent");
        EXPECT_NE(area, nullptr);
        if (!area) return false;
        const int footerTop = v.backButton()->parentWidget()->geometry().top();
        EXPECT_LE(area->geometry().bottom(), footerTop);
        for (auto* label : area->widget()->findChildren<QLabel*>()) {
            if (label->isVisibleTo(&v) && label->wordWrap()) {
                EXPECT_EQ(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
            }
        }
        return area->verticalScrollBar()->maximum() > 0;
    };
    for (const char* language : {"en", "ru"}) {
        SCOPED_TRACE(language);
        settings->setUiLanguage(*quillo::UILanguage::fromRawValue(language));
        auto microphone = view(Step::microphone);
        microphone->findChild<QPushButton*>("allowMicrophone")->click();
        scheduler->drain();
        microphone->findChild<QPushButton*>("openMicrophoneSettings")->click();
        settle(*microphone);
        EXPECT_FALSE(scrolls(*microphone));  // the refused step with both notes fits

        auto model = view(Step::model);
        controller->loadModel();
        scheduler->runAllBackground();
        settle(*model);
        ASSERT_NE(model->findChild<QLabel*>("modelSourceNote"), nullptr);
        scrolls(*model);  // a long error may make it scroll, but nothing is cut

        auto tryIt = view(Step::tryIt);
        settle(*tryIt);
        auto* keyCap = tryIt->findChild<QLabel*>("keyCap");
        ASSERT_NE(keyCap, nullptr);
        EXPECT_EQ(keyCap->height(), keyCap->sizeHint().height());
        EXPECT_LT(keyCap->height(), 2 * keyCap->fontMetrics().lineSpacing());
    }
}

// A failed model load whose error runs over several lines (a hub's 404 with the note on where models come
// from): the texts scroll, and wherever they are scrolled, the step's one action, "Retry", shows whole
// (it was cut by the edge of the scroll area, whole only once scrolled to the very end).
TEST_F(Onboarding, TheFailedModelStepShowsRetryWholeWhereverItsTextIsScrolled) {
    modelOnDisk = false;
    transcriber->prepareError =
        "Failed to download the file list of Tidewell/parakeet-ultra-coreml at main: HTTP 404: not found (the hub has no "
        "such repository, revision or folder). The model hub at http://127.0.0.1:8000 has no file list at "
        "http://127.0.0.1:8000/api/models/Tidewell/parakeet-ultra-coreml/tree/main; it answered HTTP 404 (File not found).";
    make().start();
    for (const char* language : {"en", "ru"}) {
        SCOPED_TRACE(language);
        settings->setUiLanguage(*quillo::UILanguage::fromRawValue(language));
        auto v = view(Step::model);
        controller->loadModel();
        scheduler->runAllBackground();
        ASSERT_EQ(controller->modelState().kind, ModelState::Kind::failed);
        v->show();
        for (int round = 0; round < 6; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        auto* area = v->findChild<QScrollArea*>("stepContent");
        ASSERT_NE(area, nullptr);
        auto* retry = v->findChild<QPushButton*>("loadModel");
        ASSERT_NE(retry, nullptr);
        QScrollBar* bar = area->verticalScrollBar();
        EXPECT_GT(bar->maximum(), 0) << "the long error was meant to make the step scroll";
        for (const int position : {0, bar->maximum() / 2, bar->maximum()}) {
            bar->setValue(position);
            QCoreApplication::processEvents();
            EXPECT_TRUE(retry->isVisibleTo(v.get()));
            EXPECT_EQ(retry->visibleRegion(), QRegion(retry->rect())) << "Retry is cut, scrolled to " << position;
            const QRect inView(retry->mapTo(v.get(), QPoint(0, 0)), retry->size());
            EXPECT_LE(inView.bottom(), v->backButton()->parentWidget()->geometry().top()) << "Retry runs into the footer";
        }
        controller->loadModel();  // back to failed for the next language
        scheduler->runAllBackground();
    }
}

// The steps' buttons ("Allow microphone", "Open sound settings", the accessibility step's "Check again",
// "Retry") are actions of the window like its footer's: as tall, with text as large (they were small
// buttons with text smaller than the body text).
TEST_F(Onboarding, TheStepsButtonsAreSizedLikeTheWindowsOtherActions) {
    permissions->mic = false;
    permissions->ax = false;
    modelOnDisk = false;
    transcriber->prepareError = "offline";
    make().start();
    const auto settled = [](OnboardingView& v) {
        v.show();
        for (int round = 0; round < 6; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    const auto sizedLikeTheFooter = [](OnboardingView& v, const char* name) {
        SCOPED_TRACE(name);
        auto* button = v.findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr);
        const QPushButton* reference = v.primaryButton()->isVisibleTo(&v) ? v.primaryButton() : nullptr;
        const double footerText = reference ? reference->font().pointSizeF() : 13;
        EXPECT_GE(button->font().pointSizeF(), footerText);
        EXPECT_GE(button->font().pointSizeF(), v.findChild<QLabel*>("stepText")->font().pointSizeF() - 1);
        EXPECT_GE(button->height(), 30);
        if (reference) {
            EXPECT_GE(button->height(), reference->height());
        }
        EXPECT_EQ(button->visibleRegion(), QRegion(button->rect()));
    };
    auto microphone = view(Step::microphone);
    settled(*microphone);
    sizedLikeTheFooter(*microphone, "allowMicrophone");
    microphone->findChild<QPushButton*>("allowMicrophone")->click();
    scheduler->drain();
    settled(*microphone);
    sizedLikeTheFooter(*microphone, "openMicrophoneSettings");
    auto accessibility = view(Step::accessibility);
    settled(*accessibility);
    sizedLikeTheFooter(*accessibility, "checkTyping");
    // "Check again" looks at once (after logging in to an X11 session, say), without waiting for a poll.
    permissions->ax = true;
    accessibility->findChild<QPushButton*>("checkTyping")->click();
    EXPECT_TRUE(controller->accessibilityTrusted());
    EXPECT_EQ(accessibility->currentStep(), Step::model);
    auto model = view(Step::model);
    controller->loadModel();
    scheduler->runAllBackground();
    settled(*model);
    sizedLikeTheFooter(*model, "loadModel");
}

// With REGISTRY_URL set, a failed load's note names the hub that was tried and what it lacked, rather than
// asking to set the variable that is set already: the real hub client against a folder served by a plain
// HTTP server that holds nothing (its file list answers 404), against one whose file list names a model
// folder that has no file list of its own (the note names that folder's address, not the top one, which
// answers), against an address where nothing listens,
// and against that server asked for over HTTPS (no secure connection comes about: nothing was answered, so
// nothing about the file list's form can be said); in both languages, in the onboarding and in the
// settings window's model row.
TEST_F(Onboarding, WithAHubSetTheFailureNoteNamesItAndWhatItLacked) {
    testsupport::TemporaryDirectory data, empty;
    platform::Environment::Scoped dataHome("XDG_DATA_HOME", data.path().string());
    platform::Environment::Scoped otherHub("MODEL_REGISTRY_URL", std::nullopt);
    platform::Environment::Scoped token("HF_TOKEN", std::nullopt);
    platform::Environment::Scoped offline("CI", std::nullopt);
    // The hub client's back-off between attempts passes at once.
    platform::Clock::Scoped clock(std::make_shared<testsupport::ManualClock>());
    testsupport::StaticHttpServer server(empty.path());
    if (server.url().empty()) GTEST_SKIP() << server.failure();
    testsupport::TemporaryDirectory halfSite;
    const std::filesystem::path top = halfSite.path() / "api/models/Tidewell/parakeet-ultra-coreml/tree/main";
    std::filesystem::create_directories(top);
    std::ofstream(top / "index.html") << R"([{"type":"directory","path":"Encoder.mlmodelc"}])";
    testsupport::StaticHttpServer half(halfSite.path());
    ASSERT_FALSE(half.url().empty()) << half.failure();
    const std::string folderListing = half.url() + "/api/models/Tidewell/parakeet-ultra-coreml/tree/main/Encoder.mlmodelc ";
    modelOnDisk = false;
    make([](quillo::AppController::Dependencies& d) { d.transcriber = std::make_shared<quillo::Transcriber>(); }).start();
    const std::string listing = server.url() + "/api/models/Tidewell/parakeet-ultra-coreml/tree/main";
    struct Case {
        std::string hub;
        std::vector<std::string> en, ru;  // what the note says, beside the hub's address
    };
    const Case cases[] = {
        {server.url(), {"has no file list", listing}, {"нет списка его файлов", listing}},
        {half.url(), {"has no file list", folderListing}, {"нет списка его файлов", folderListing}},
        {"http://127.0.0.1:9", {"did not answer"}, {"не ответил"}},
        {"https://" + server.url().substr(std::string("http://").size()), {"did not answer"}, {"не ответил"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hub);
        platform::Environment::Scoped hub("REGISTRY_URL", c.hub);
        controller->loadModel();
        scheduler->runAllBackground();
        ASSERT_EQ(controller->modelState().kind, ModelState::Kind::failed);
        for (const char* language : {"en", "ru"}) {
            SCOPED_TRACE(language);
            settings->setUiLanguage(*quillo::UILanguage::fromRawValue(language));
            auto v = view(Step::model);
            auto* note = v->findChild<QLabel*>("modelSourceNote");
            ASSERT_NE(note, nullptr);
            const std::string said = note->text().toStdString();
            EXPECT_NE(said.find(c.hub), std::string::npos) << said;
            for (const std::string& part : std::string(language) == "en" ? c.en : c.ru) EXPECT_NE(said.find(part), std::string::npos) << said;
            EXPECT_EQ(said.find("Set the environment variable"), std::string::npos) << said;
            EXPECT_EQ(said.find("Укажите в переменной окружения"), std::string::npos) << said;
            const std::string row = quillo::GeneralTab::modelRow(controller->modelState()).note;
            EXPECT_NE(row.find(c.hub), std::string::npos) << row;
            EXPECT_EQ(row.find("set REGISTRY_URL"), std::string::npos) << row;
        }
        settings->setUiLanguage(quillo::UILanguage::en);
    }
}

TEST_F(Onboarding, ObserversIgnoreTheValuePresentAtTheStartAndWithdrawnPermissionsDoNotGoBack) {
    auto& c = ready();
    auto v = view(Step::microphone);
    c.refreshPermissions();  // mic already granted before the view: no automatic advance
    EXPECT_EQ(v->currentStep(), Step::microphone);
    EXPECT_TRUE(v->primaryButton()->isVisibleTo(v.get()));
    v->primaryButton()->click();
    EXPECT_EQ(v->currentStep(), Step::tryIt);  // everything else is satisfied
    permissions->mic = false;
    scheduler->advance(1.5);
    EXPECT_EQ(v->currentStep(), Step::tryIt);
}

TEST_F(Onboarding, BackNeverSkipsAndDoneStoresOnboardingAndCloses) {
    auto& c = ready();
    (void)c;
    auto v = view(Step::model);
    v->backButton()->click();
    EXPECT_EQ(v->currentStep(), Step::accessibility);  // even though it is granted
    EXPECT_TRUE(v->primaryButton()->isVisibleTo(v.get()));
    v->primaryButton()->click();
    EXPECT_EQ(v->currentStep(), Step::tryIt);
    EXPECT_EQ(v->primaryButton()->text().trimmed(), QStringLiteral("Done"));
    auto* title = v->findChild<QLabel*>("tryItTitle");
    EXPECT_EQ(title->text(), QStringLiteral("Try it"));
    v->tryIt()->field()->setPlainText(QStringLiteral(" \n\t"));
    EXPECT_EQ(title->text(), QStringLiteral("Try it"));
    v->tryIt()->field()->setPlainText(QStringLiteral("hello"));
    EXPECT_EQ(title->text(), QStringLiteral("It works"));
    v->primaryButton()->click();
    EXPECT_TRUE(settings->onboardingDone());
    EXPECT_EQ(store.defaults->boolean("onboardingDone"), true);
    EXPECT_EQ(done, 1);
}

TEST_F(Onboarding, TheModelStepShowsProgressAndAFailureWithRetry) {
    modelOnDisk = false;
    transcriber->prepareError = "disk full";
    make().start();
    auto v = view(Step::model);
    ASSERT_NE(v->findChild<QPushButton*>("loadModel"), nullptr);
    v->findChild<QPushButton*>("loadModel")->click();
    ASSERT_NE(v->findChild<QLabel*>("progressLine"), nullptr);
    EXPECT_EQ(v->findChild<QLabel*>("progressLine")->text(), QStringLiteral("Preparing… · 0%"));
    scheduler->runAllBackground();
    quillotest::processEventsUntil([] { return false; }, 20);  // the old step's widgets go
    auto* text = v->findChild<QLabel*>("stepText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("disk full"));
    // Below the hub's own error: where models come from and how to point Quillo at them.
    auto* note = v->findChild<QLabel*>("modelSourceNote");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text().toStdString(), quillo::ModelSourceNote::text("disk full"));
    EXPECT_TRUE(note->text().contains(QStringLiteral("REGISTRY_URL")));
    EXPECT_EQ(v->findChild<QPushButton*>("loadModel")->text(), QStringLiteral("Retry"));
}

}  // namespace

namespace {

// Without a hub set, a failed load's note says plainly that no public hub serves models in the form Quillo
// runs here (it asked only for "a hub that offers models in Quillo's format", as if one could be found) and
// points to the README's "Models" section, which is there and names the script that writes a tiny example;
// in both languages, in the onboarding and, shorter, in the settings window's model row.
TEST_F(Onboarding, WithoutAHubTheNoteSaysNoPublicHubServesTheModelAndPointsToTheReadme) {
    platform::Environment::Scoped hub("REGISTRY_URL", std::nullopt);
    platform::Environment::Scoped otherHub("MODEL_REGISTRY_URL", std::nullopt);
    modelOnDisk = false;
    transcriber->prepareError = "A server with the specified hostname could not be found.";
    make().start();
    controller->loadModel();
    scheduler->runAllBackground();
    ASSERT_EQ(controller->modelState().kind, ModelState::Kind::failed);
    struct Case {
        const char* language;
        std::vector<std::string> note, row;
    };
    const Case cases[] = {
        {"en", {"no public hub serves models", "REGISTRY_URL", "README", "section “Models”", "script"},
         {"no public hub serves models", "REGISTRY_URL", "README", "“Models”"}},
        {"ru", {"ни один общедоступный хаб не раздаёт модели", "REGISTRY_URL", "README", "Раздел «Models»", "скрипт"},
         {"ни один общедоступный хаб не раздаёт модели", "REGISTRY_URL", "README", "«Models»"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        settings->setUiLanguage(*quillo::UILanguage::fromRawValue(c.language));
        auto v = view(Step::model);
        auto* note = v->findChild<QLabel*>("modelSourceNote");
        ASSERT_NE(note, nullptr);
        const std::string said = note->text().toStdString();
        for (const std::string& part : c.note) EXPECT_NE(said.find(part), std::string::npos) << part << " in: " << said;
        const std::string row = quillo::GeneralTab::modelRow(controller->modelState()).note;
        for (const std::string& part : c.row) EXPECT_NE(row.find(part), std::string::npos) << part << " in: " << row;
    }

    // The section the note points to, and the script it names.
    const std::filesystem::path root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    std::ifstream file(root / "README.md");
    const std::string readme((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto start = readme.find("\n## Models\n");
    ASSERT_NE(start, std::string::npos) << "the README has no section \"Models\"";
    const std::string section = readme.substr(start, readme.find("\n## ", start + 1) - start);
    const std::string script = "Tests/Fixtures/asr/tiny_tdt.py";
    EXPECT_NE(section.find(script + " site "), std::string::npos) << "the section does not show how to run the script";
    EXPECT_TRUE(std::filesystem::exists(root / script));
    for (const char* name : {"Preprocessor", "Encoder", "Decoder", "JointDecisionv3", "parakeet_vocab.json", "\"dataType\"", "\"shape\""}) {
        EXPECT_NE(section.find(name), std::string::npos) << name;
    }
}

}  // namespace
