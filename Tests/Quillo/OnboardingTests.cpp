// The onboarding: advance() and the footer per step and state, the progress line, the automatic advance
// on changes (and never on the value already present), Back, Done, and the try-it field's success.
#include "Quillo/ModelSourceNote.hpp"
#include "Quillo/OnboardingView.hpp"
#include "Quillo/QtTestApplication.hpp"
#include "Quillo/ShellTestSupport.hpp"
#include "Quillo/TryItStep.hpp"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>

#include <gtest/gtest.h>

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
                                    [] { return false; }, [this] { ++fronts; }};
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
    EXPECT_EQ(note->text().toStdString(), quillo::ModelSourceNote::text());
    EXPECT_TRUE(note->text().contains(QStringLiteral("REGISTRY_URL")));
    EXPECT_EQ(v->findChild<QPushButton*>("loadModel")->text(), QStringLiteral("Retry"));
}

}  // namespace
