// The overlay: the elapsed-time text, the meter's bar heights, when the live card shows, how long texts
// are cut, and the panel's life: made on the first non-idle phase, hidden on idle, reused, never focused.
#include "Quillo/OverlayPanel.hpp"
#include "Quillo/OverlayView.hpp"
#include "Quillo/QtTestApplication.hpp"
#include "Quillo/ShellTestSupport.hpp"

#include <QFontMetricsF>
#include <QImage>
#include <QTextLayout>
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
    // A last word longer than three lines (an address) keeps as much of its end as fits, not just "…".
    for (const QString& head : {QString(), QStringLiteral("open ")}) {
        QString address = QStringLiteral("https://example.org/");
        for (int i = 0; i < 60; ++i) address += QStringLiteral("segment%1/").arg(i);
        const QString cut = OverlayView::liveCardText(head + address, font, width);
        EXPECT_TRUE(cut.startsWith(QStringLiteral("…")));
        EXPECT_TRUE(address.endsWith(cut.mid(1))) << cut.toStdString();
        EXPECT_GT(cut.size(), 60);  // most of three lines
        // Lines as the card breaks them: at word boundaries, inside a word when it is longer than a line.
        const auto lines = [&](const QString& text) {
            QTextLayout layout(text, font);
            QTextOption anywhere;
            anywhere.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(anywhere);
            layout.beginLayout();
            int count = 0;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine(), ++count) line.setLineWidth(width);
            layout.endLayout();
            return count;
        };
        EXPECT_LE(lines(cut), 3);
        // As much as fits: one more character of the address would take a fourth line.
        EXPECT_GT(lines(QStringLiteral("…") + address.right(cut.size())), 3);
    }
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

// Where translucent windows are not blended (an X display without a compositing manager) the panel is
// cut to what it draws: every drawn pixel lies inside the mask, and the mask holds little beyond them.
// The mask follows the card as live text comes and goes, and is dropped once blending is back.
TEST_F(OverlayPanelFixture, WithoutBlendingThePanelIsCutToItsPillAndCard) {
    auto& c = ready();
    bool blended = false;
    quillo::OverlayPanel overlay([&] { return blended; });
    overlay.setController(&c);
    c.setPreviewState(Phase::recording(Date::now()), quillo::AppController::ModelState::ready(), true, true, 0.5f);
    overlay.update(Phase::recording(Date::now()));
    auto* view = static_cast<OverlayView*>(overlay.panel());
    ASSERT_NE(view, nullptr);
    const auto check = [&](const char* what) -> long {
        SCOPED_TRACE(what);
        const QRegion mask = view->mask();
        EXPECT_FALSE(mask.isEmpty());
        EXPECT_EQ(mask, view->shape());
        const QImage image = view->grab().toImage();
        const auto drawn = [&](int x, int y) { return image.rect().contains(x, y) && qAlpha(image.pixel(x, y)) > 0; };
        long drawnOutside = 0, maskedFarFromDrawing = 0, masked = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const bool inside = mask.contains(QPoint(x, y));
                drawnOutside += !inside && qAlpha(image.pixel(x, y)) > 128;
                masked += inside;
                if (inside && !drawn(x, y)) {
                    // The mask may take the two points around the smoothed edges, no more.
                    bool near = false;
                    for (int dy = -2; dy <= 2 && !near; ++dy)
                        for (int dx = -2; dx <= 2 && !near; ++dx) near = drawn(x + dx, y + dy);
                    maskedFarFromDrawing += !near;
                }
            }
        }
        EXPECT_EQ(drawnOutside, 0);
        EXPECT_EQ(maskedFarFromDrawing, 0);
        return masked;
    };
    const long pillOnly = check("pill");
    c.setPreviewLiveText("Проверь, пожалуйста, почему падает API на стейджинг сервере, и напиши в Telegram");
    const long withCard = check("pill and card");
    EXPECT_GT(withCard, 2 * pillOnly);
    c.setPreviewLiveText("");
    EXPECT_EQ(check("pill again"), pillOnly);

    blended = true;  // a compositing manager started: the next show drops the mask
    overlay.update(Phase::transcribing());
    EXPECT_TRUE(view->mask().isEmpty());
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
