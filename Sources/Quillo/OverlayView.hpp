#pragma once
// What the floating overlay draws while a dictation runs: a pill with a red dot, the level meter and the
// elapsed time while recording, a spinner and "Transcribing…" while transcribing, a warning and the
// message on failure; above it, a dark card with the live preview text. It follows the controller's
// published phase, level and live text, and redraws the elapsed time once a second.
#include <QRegion>
#include <QWidget>

#include "Quillo/AppController.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace quillo {

// The level meter inside the pill: one bar per weight, each `level` × 18 × weight + 4 points high.
struct LevelBars {
    static constexpr std::array<double, 7> weights{0.45, 0.75, 1.0, 0.85, 0.6, 0.9, 0.5};
    static constexpr double barWidth = 3;
    static constexpr double spacing = 3;
    static constexpr double rowHeight = 22;
    // Bar heights in points for an input level of 0 to 1.
    static std::vector<double> heights(float level, const std::vector<double>& weights);
};

class OverlayView : public QWidget {
    Q_OBJECT

public:
    static constexpr int width = 640;
    static constexpr int height = 190;

    // `clock` gives the tick dates of the elapsed-time timeline; the system clock when empty.
    explicit OverlayView(AppController& controller, std::function<Date()> clock = {}, QWidget* parent = nullptr);
    ~OverlayView() override;

    // The elapsed time from `start` to `tick` as "%d:%02d" of whole minutes and seconds (truncated,
    // never negative; minutes do not wrap into hours).
    static std::string elapsed(Date start, Date tick);
    // The live-text card shows while recording or transcribing when there is live text.
    static bool showsLiveCard(const AppController::Phase& phase, const std::string& liveText);
    // The text as the card shows it: whole when it fits in three lines of `lineWidth` pixels with `font`,
    // otherwise its end after an ellipsis. Exposed for tests.
    static QString liveCardText(const QString& text, const QFont& font, double lineWidth);
    // The error message cut after its second line at `lineWidth`.
    static QString errorText(const QString& text, const QFont& font, double lineWidth);

    // The texts drawn now: the pill's (the elapsed time, "Transcribing…" or the error as cut to its two
    // lines) and the live card's when it shows.
    std::vector<QString> shownTexts() const;

    // A backdrop colour drawn under everything (the snapshot command's); none by default.
    void setBackdrop(const QColor& colour);

    // Where no compositing manager blends translucent windows, their clear pixels show black: the window
    // is then cut to its pill and card (a mask that follows every change of their size) and drawn
    // without shadows. Off by default.
    void setShaped(bool shaped);
    bool shaped() const { return shaped_; }
    // The pill and card as drawn now, in the view's coordinates (empty while idle).
    QRegion shape() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // What is drawn for the current state: the pill with its text, and the card with its text.
    struct Frame {
        AppController::Phase::Kind phase = AppController::Phase::Kind::idle;
        QRectF pill;
        double contentHeight = 0;
        QString text;  // the elapsed time, "Transcribing…" or the error message as shown
        std::optional<QRectF> card;
        QString cardText;
    };
    Frame frame() const;
    void phaseUpdated();
    // The size of the pill or card may have changed: the mask follows, then the view redraws.
    void changed();
    void reshape();

    AppController& controller_;
    std::function<Date()> clock_;
    QTimer* timeline_;
    QTimer* spinner_;
    int spinnerStep_ = 0;
    bool hasBackdrop_ = false;
    bool shaped_ = false;
    QColor backdrop_;
};

}  // namespace quillo
