// The overlay: the elapsed-time text, the meter's bar heights, when the live card shows, how long texts
// are cut, and the panel's life: made on the first non-idle phase, hidden on idle, reused, never focused.
#include "Quillo/OverlayPanel.hpp"
#include "Quillo/OverlayView.hpp"
#include "Quillo/QtTestApplication.hpp"
#include "Quillo/ShellTestSupport.hpp"

#include <QFontMetricsF>
#include <QRect>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using quillo::Date;
using quillo::LevelBars;
using quillo::OverlayView;
using Phase = quillo::AppController::Phase;

TEST(OverlayElapsed, FormatsWholeMinutesAndSecondsNeverNegative) {
    const Date start{1000};
    const std::pair<double, const char*> cases[] = {
        {7, "0:07"}, {7.99, "0:07"}, {65, "1:05"}, {720, "12:00"}, {3600, "60:00"}, {-5, "0:00"}, {0, "0:00"}, {-0.5, "0:00"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(OverlayView::elapsed(start, start.addingSeconds(seconds)), text) << seconds;
}

TEST(OverlayLevelBars, HeightsAreLevelTimesEighteenTimesWeightPlusFour) {
    const std::vector<double> weights(LevelBars::weights.begin(), LevelBars::weights.end());
    EXPECT_EQ(LevelBars::heights(0, weights), std::vector<double>(7, 4.0));
    const std::vector<double> full{12.1, 17.5, 22, 19.3, 14.8, 20.2, 13};
    const auto heights = LevelBars::heights(1, weights);
    ASSERT_EQ(heights.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_NEAR(heights[i], full[i], 1e-9) << i;
    // The level is widened to double before the multiplication.
    EXPECT_EQ(LevelBars::heights(0.7f, {1.0})[0], static_cast<double>(0.7f) * 18 * 1.0 + 4);
}

TEST(OverlayLiveCard, ShowsOnlyWhileRecordingOrTranscribingWithText) {
    EXPECT_TRUE(OverlayView::showsLiveCard(Phase::recording(Date{}), "hi"));
    EXPECT_TRUE(OverlayView::showsLiveCard(Phase::transcribing(), "hi"));
    EXPECT_FALSE(OverlayView::showsLiveCard(Phase::recording(Date{}), ""));
    EXPECT_FALSE(OverlayView::showsLiveCard(Phase::error("x"), "hi"));
    EXPECT_FALSE(OverlayView::showsLiveCard(Phase::idle(), "hi"));
}

TEST(OverlayLiveCard, ALongTextKeepsItsEndAfterAnEllipsisInThreeLines) {
    quillotest::testApplication();
    QFont font;
    font.setPointSizeF(15);
    QString text;
    for (int i = 0; i < 80; ++i) text += QStringLiteral("word%1 ").arg(i);
    text += QStringLiteral("last");
    const double width = 528;
    const QString shown = OverlayView::liveCardText(text, font, width);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("…")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("word79 last")));
    const QRectF bounds = QFontMetricsF(font).boundingRect(QRectF(0, 0, width, 1e4), Qt::TextWordWrap, shown);
    EXPECT_LT(bounds.height(), 3.5 * QFontMetricsF(font).lineSpacing());
    EXPECT_EQ(OverlayView::liveCardText(QStringLiteral("short"), font, width), QStringLiteral("short"));
    // An error message is cut after its second line.
    QFont small;
    small.setPointSizeF(12);
    const QString error = OverlayView::errorText(text, small, 300);
    EXPECT_TRUE(error.startsWith(QStringLiteral("word0")));
    EXPECT_LT(QFontMetricsF(small).boundingRect(QRectF(0, 0, 300, 1e4), Qt::TextWordWrap, error).height(),
              2.5 * QFontMetricsF(small).lineSpacing());
}

TEST(OverlayPanelPlacement, CentresThePanelTwentyEightPointsAboveTheBottom) {
    const QPoint at = quillo::OverlayPanel::placement(QRect(0, 24, 1920, 1056), QSize(640, 190));
    EXPECT_EQ(at, QPoint(640, 24 + 1056 - 28 - 190));
}

struct OverlayPanelFixture : quillotest::ControllerFixture, ::testing::Test {
    OverlayPanelFixture() { quillotest::testApplication(); }
};

TEST_F(OverlayPanelFixture, IsMadeOnTheFirstDictationHiddenOnIdleAndReused) {
    auto& c = ready();
    quillo::OverlayPanel overlay;
    overlay.setController(&c);
    overlay.update(Phase::idle());
    EXPECT_EQ(overlay.panel(), nullptr);  // idle first: nothing is made

    overlay.update(Phase::recording(Date{}));
    QWidget* panel = overlay.panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->size(), QSize(OverlayView::width, OverlayView::height));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    overlay.update(Phase::transcribing());
    EXPECT_TRUE(panel->isVisible());
    overlay.update(Phase::idle());
    EXPECT_FALSE(panel->isVisible());
    overlay.update(Phase::error("x"));
    EXPECT_EQ(overlay.panel(), panel);
    EXPECT_TRUE(panel->isVisible());
}

TEST_F(OverlayPanelFixture, DrawsEveryPhaseWithoutFailing) {
    auto& c = ready();
    OverlayView view(c, [this] { return scheduler->now(); });
    const auto pixelsOf = [&] {
        QImage image = view.grab().toImage();
        int painted = 0;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2) painted += qAlpha(image.pixel(x, y)) > 0;
        return painted;
    };
    EXPECT_EQ(pixelsOf(), 0);  // idle draws nothing
    c.setPreviewState(Phase::recording(scheduler->now().addingSeconds(-7)), quillo::AppController::ModelState::ready(), true, true, 0.7f);
    const int recording = pixelsOf();
    EXPECT_GT(recording, 0);
    c.setPreviewState(Phase::transcribing(), quillo::AppController::ModelState::ready(), true, true, 0);
    EXPECT_GT(pixelsOf(), 0);
    c.setPreviewState(Phase::error(std::string(400, 'e')), quillo::AppController::ModelState::ready(), true, true, 0);
    EXPECT_GT(pixelsOf(), 0);
}

}  // namespace
