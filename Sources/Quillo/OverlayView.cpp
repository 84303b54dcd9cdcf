/*
 * Builds one Frame from the controller's current phase and live text: the pill's geometry and
 * text, and the live card's rectangle and text when it shows. paintEvent, shape and shownTexts all
 * call frame(), so what is drawn, what the mask cuts and what tests read agree. Two timers drive
 * redraws: a one-second timeline while recording and an 80 ms spinner while transcribing. Every
 * change that can resize the pill or card goes through changed(), which refits the mask before
 * repainting.
 */
#include "Quillo/OverlayView.hpp"

#include "QuilloCore/Localization.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quillo {
namespace {

// Sizes in points; the 560-point card sits inside the 640-point-wide view with 40 points to spare
// on each side.
constexpr double pillPaddingX = 16, pillPaddingY = 10, pillSpacing = 10;
constexpr double cardMaxWidth = 560, cardPaddingX = 16, cardPaddingY = 12, stackSpacing = 8, bottomMargin = 4;
const QColor recordingRed = QColor::fromRgbF(0.95f, 0.27f, 0.23f, 1.0f);

// Lines `text` takes at `lineWidth`, word-wrapped.
int lineCount(const QString& text, const QFont& font, double lineWidth) {
    // Lines are only created and counted, never positioned, because only their number matters
    // here.
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(lineWidth);
        ++lines;
    }
    layout.endLayout();
    return lines;
}

// The application's default font at the given size and weight.
QFont systemFont(double points, QFont::Weight weight) {
    QFont font;
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

// A monospaced family gives every digit the same advance, so the pill, measured from the time
// text, keeps its width as seconds tick.
QFont monospacedTimeFont() {
    QFont f = systemFont(12, QFont::Medium);
    f.setStyleHint(QFont::Monospace);
    f.setFamily(QStringLiteral("monospace"));
    return f;
}

QFont liveCardFont() { return systemFont(15, QFont::Normal); }

// Lays the card's text out in lines of `lineWidth`, broken as lineCount() breaks them (at word boundaries,
// inside a word only when it is longer than a line) with 2 points between lines; returns the height.
double layOutCardText(QTextLayout& layout, const QString& text, double lineWidth) {
    // Uses the same font and wrap mode as lineCount(), so a text cut to three lines there also
    // lays out in three lines here; the caller keeps `layout` so its lines can be drawn
    // afterwards.
    layout.setText(text);
    layout.setFont(liveCardFont());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(lineWidth);
        // The gap goes only between lines: two lines of height h give 2h + 2.
        if (y > 0) y += 2;
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

void drawCapsuleBackground(QPainter& p, const QRectF& rect, double radius, double shadowOpacity) {
    // A soft shadow 4 points down, then the fill and a 1-point inner border.
    for (int i = shadowOpacity > 0 ? 6 : 0; i >= 1; --i) {
        QColor shadow(0, 0, 0);
        shadow.setAlphaF(static_cast<float>(shadowOpacity / 8.0));
        p.setBrush(shadow);
        p.setPen(Qt::NoPen);
        const double grow = i * 2.0;
        p.drawRoundedRect(rect.adjusted(-grow / 2, -grow / 2 + 4, grow / 2, grow / 2 + 4), radius + grow / 2, radius + grow / 2);
    }
    QColor fill(0, 0, 0);
    fill.setAlphaF(0.82f);
    p.setBrush(fill);
    p.drawRoundedRect(rect, radius, radius);
    QColor border(255, 255, 255);
    border.setAlphaF(0.12f);
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    // Inset by half a point so the 1-point pen lies wholly inside the fill's edge.
    p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
}

}  // namespace

std::vector<double> LevelBars::heights(float level, const std::vector<double>& weights) {
    std::vector<double> result;
    result.reserve(weights.size());
    // Level 0 leaves every bar 4 points high, so bars never vanish; level 0.5 at weight 1.0 gives
    // 13 points, and level 1 at weight 1.0 gives 22, the row height.
    for (double weight : weights) result.push_back(static_cast<double>(level) * 18 * weight + 4);
    return result;
}

OverlayView::OverlayView(AppController& controller, std::function<Date()> clock, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      clock_(clock ? std::move(clock) : std::function<Date()>(&Date::now)),
      timeline_(new QTimer(this)),
      spinner_(new QTimer(this)) {
    // Fixed size, so placement from the panel's size is stable.
    setFixedSize(width, height);
    setAttribute(Qt::WA_TranslucentBackground);
    timeline_->setInterval(1000);
    // Each tick recomputes the elapsed text, which can change the pill's width and so the mask.
    connect(timeline_, &QTimer::timeout, this, [this] { changed(); });
    spinner_->setInterval(80);
    connect(spinner_, &QTimer::timeout, this, [this] {
        // Twelve steps at 80 ms make one turn in 960 ms.
        spinnerStep_ = (spinnerStep_ + 1) % 12;
        update();
    });
    connect(&controller_, &AppController::phaseChanged, this, [this] { phaseUpdated(); });
    // A level change alters only bar heights inside a pill of fixed width, so it repaints without
    // reshaping; live text can resize the card and goes through changed().
    connect(&controller_, &AppController::levelChanged, this, [this] { update(); });
    connect(&controller_, &AppController::liveTextChanged, this, [this] { changed(); });
    // Starts the right timer for whatever phase the controller is already in.
    phaseUpdated();
}

OverlayView::~OverlayView() = default;

std::string OverlayView::elapsed(Date start, Date tick) {
    const double seconds = std::trunc(tick.secondsSince(start));
    // Negative spans give 0; the 1e15 cap keeps the conversion to long long in range. 125.9
    // seconds gives "2:05", 3700 gives "61:40".
    const long long whole = seconds > 0 ? static_cast<long long>(std::min(seconds, 1e15)) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

bool OverlayView::showsLiveCard(const AppController::Phase& phase, const std::string& liveText) {
    using Kind = AppController::Phase::Kind;
    return (phase.kind == Kind::recording || phase.kind == Kind::transcribing) && !liveText.empty();
}

QString OverlayView::liveCardText(const QString& text, const QFont& font, double lineWidth) {
    if (lineCount(text, font, lineWidth) <= 3) return text;
    // Drop words from the start until the rest, after an ellipsis, fits in three lines.
    QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    while (!words.isEmpty()) {
        words.removeFirst();
        // Removing the last remaining word leaves nothing to try, so the loop hands over to the
        // grapheme search below.
        if (words.isEmpty()) break;
        const QString candidate = QStringLiteral("…") + words.join(QLatin1Char(' '));
        if (lineCount(candidate, font, lineWidth) <= 3) return candidate;
    }
    // The last word alone takes more than three lines (a long address): keep as much of its end as fits,
    // cut between user-perceived characters, rather than nothing but the ellipsis.
    const QString last = text.trimmed();
    std::vector<qsizetype> starts;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, last);
    // Collects the offset where each grapheme starts; the loop ends when the finder reaches the
    // end of the text.
    for (qsizetype at = 0; at >= 0 && at < last.size(); at = graphemes.toNextBoundary()) starts.push_back(at);
    // Assumes shorter tails never take more lines than longer ones; starts[0] is the whole text,
    // which did not fit, and high == size stands for "no tail fits". With ten starts, the first
    // probe is starts[5].
    std::size_t low = 0, high = starts.size();  // the first start that fits lies in (low, high]
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        if (lineCount(QStringLiteral("…") + last.mid(starts[middle]), font, lineWidth) <= 3) {
            high = middle;
        } else {
            low = middle;
        }
    }
    // Only the ellipsis remains when no tail fits or the trimmed text is empty.
    return high < starts.size() ? QStringLiteral("…") + last.mid(starts[high]) : QStringLiteral("…");
}

QString OverlayView::errorText(const QString& text, const QFont& font, double lineWidth) {
    if (lineCount(text, font, lineWidth) <= 2) return text;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    // Lays out the first lines only to learn where the first line ends; the remainder is then
    // elided to one line's width, so the result wraps to at most two lines.
    QTextLine first = layout.createLine();
    first.setLineWidth(lineWidth);
    QTextLine second = layout.createLine();
    second.setLineWidth(lineWidth);
    layout.endLayout();
    const QString head = text.left(first.textLength());
    const QString rest = text.mid(first.textLength());
    return head + QFontMetricsF(font).elidedText(rest, Qt::ElideRight, lineWidth);
}

void OverlayView::setBackdrop(const QColor& colour) {
    // Painted over the whole view before the pill and card.
    hasBackdrop_ = true;
    backdrop_ = colour;
    update();
}

void OverlayView::phaseUpdated() {
    using Kind = AppController::Phase::Kind;
    const Kind kind = controller_.phase().kind;
    if (kind == Kind::recording) {
        // The elapsed-time timeline runs only while recording and the spinner only while
        // transcribing.
        timeline_->start();
    } else {
        timeline_->stop();
    }
    if (kind == Kind::transcribing) {
        spinner_->start();
    } else {
        spinner_->stop();
    }
    changed();
}

std::vector<QString> OverlayView::shownTexts() const {
    const Frame f = frame();
    std::vector<QString> texts;
    if (f.phase == AppController::Phase::Kind::idle) return texts;
    texts.push_back(f.text);
    if (f.card) texts.push_back(f.cardText);
    return texts;
}

OverlayView::Frame OverlayView::frame() const {
    using Kind = AppController::Phase::Kind;
    // Recomputed on every call, from the controller's current state and the clock.
    const AppController::Phase& phase = controller_.phase();
    Frame f;
    f.phase = phase.kind;
    if (phase.kind == Kind::idle) return f;

    // Measure the pill's content first.
    const QFont timeFont = monospacedTimeFont();
    const QFont transcribingFont = systemFont(13, QFont::Medium);
    const QFont errorFont = systemFont(12, QFont::Normal);
    double contentWidth = 0;
    if (phase.kind == Kind::recording) {
        f.text = QString::fromStdString(elapsed(phase.since, clock_()));
        // Seven 3-point bars with six 3-point gaps: 39 points. The recording content is then 8
        // (dot) + 10 + 39 + 10 + the time's width.
        const double bars = LevelBars::weights.size() * LevelBars::barWidth + (LevelBars::weights.size() - 1) * LevelBars::spacing;
        contentWidth = 8 + pillSpacing + bars + pillSpacing + QFontMetricsF(timeFont).horizontalAdvance(f.text);
        f.contentHeight = LevelBars::rowHeight;
    } else if (phase.kind == Kind::transcribing) {
        f.text = QString::fromStdString(L("Распознаю…", "Transcribing…"));
        contentWidth = 16 + pillSpacing + QFontMetricsF(transcribingFont).horizontalAdvance(f.text);
        f.contentHeight = std::max(16.0, QFontMetricsF(transcribingFont).height());
    } else if (phase.kind == Kind::error) {
        // 560 − 32 − 16 − 10 = 502 points for the message beside the 16-point icon.
        const double maxText = cardMaxWidth - 2 * pillPaddingX - 16 - pillSpacing;
        f.text = errorText(QString::fromStdString(phase.message), errorFont, maxText);
        // The 1000-point-tall box only bounds the word-wrapped measurement.
        const QRectF bounds = QFontMetricsF(errorFont).boundingRect(QRectF(0, 0, maxText, 1000), Qt::TextWordWrap, f.text);
        // An empty message leaves the icon alone, without the spacing after it.
        contentWidth = 16 + (f.text.isEmpty() ? 0 : pillSpacing + bounds.width());
        f.contentHeight = std::max(16.0, bounds.height());
    }
    // The pill is centred at x = 320 with its bottom on the area's bottom, 4 points above the
    // view's.
    const QRectF area(0, 0, width, height - bottomMargin);
    f.pill = QRectF(area.center().x() - (contentWidth + 2 * pillPaddingX) / 2, area.bottom() - (f.contentHeight + 2 * pillPaddingY),
                    contentWidth + 2 * pillPaddingX, f.contentHeight + 2 * pillPaddingY);

    if (showsLiveCard(phase, controller_.liveText())) {
        const double textWidth = cardMaxWidth - 2 * cardPaddingX;
        f.cardText = liveCardText(QString::fromStdString(controller_.liveText()), liveCardFont(), textWidth);
        QTextLayout layout;
        const double textHeight = layOutCardText(layout, f.cardText, textWidth);
        // The card, 560 points wide, starts at x = 40 and ends 8 points above the pill; its height
        // is the text's plus 24.
        f.card = QRectF(width / 2.0 - cardMaxWidth / 2, f.pill.top() - stackSpacing - (textHeight + 2 * cardPaddingY), cardMaxWidth,
                        textHeight + 2 * cardPaddingY);
    }
    return f;
}

QRegion OverlayView::shape() const {
    const Frame f = frame();
    if (f.phase == AppController::Phase::Kind::idle) return {};
    // Two points wider than the shapes, so that no pixel of their smoothed edges is cut off.
    QPainterPath path;
    const QRectF pill = f.pill.adjusted(-2, -2, 2, 2);
    // A radius of half the height makes the pill a capsule.
    path.addRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    // 18 is the card's 16-point radius plus the 2-point growth.
    if (f.card) path.addRoundedRect(f.card->adjusted(-2, -2, 2, 2), 18, 18);
    // The curves become a polygon with integer points, which is why the 2-point margin is needed.
    return QRegion(path.toFillPolygon().toPolygon(), Qt::WindingFill);
}

void OverlayView::setShaped(bool shaped) {
    shaped_ = shaped;
    reshape();
}

void OverlayView::reshape() {
    if (!shaped_) {
        // The mask is cleared only when one is set.
        if (!mask().isEmpty()) clearMask();
        return;
    }
    QRegion region = shape();
    // An empty mask means "no mask" to Qt: an idle panel keeps one pixel, which is hidden anyway.
    if (region.isEmpty()) region = QRegion(0, 0, 1, 1);
    // Setting the mask only when it differs avoids resetting it on every one-second tick.
    if (region != mask()) setMask(region);
}

void OverlayView::changed() {
    // The mask is updated before the repaint so the new size is not cut by the old mask.
    reshape();
    update();
}

void OverlayView::paintEvent(QPaintEvent*) {
    using Kind = AppController::Phase::Kind;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (hasBackdrop_) p.fillRect(rect(), backdrop_);
    const Frame f = frame();
    if (f.phase == Kind::idle) return;
    // Without a compositor the window is cut to the shapes themselves: a shadow around them would be
    // drawn on black, so there is none.
    drawCapsuleBackground(p, f.pill, f.pill.height() / 2, shaped_ ? 0 : 0.35);

    double x = f.pill.left() + pillPaddingX;
    const double midY = f.pill.center().y();
    if (f.phase == Kind::recording) {
        p.setPen(Qt::NoPen);
        p.setBrush(recordingRed);
        // An 8-point dot centred on the pill's middle line.
        p.drawEllipse(QRectF(x, midY - 4, 8, 8));
        x += 8 + pillSpacing;
        QColor bar(255, 255, 255);
        bar.setAlphaF(0.9f);
        p.setBrush(bar);
        const std::vector<double> weights(LevelBars::weights.begin(), LevelBars::weights.end());
        for (double h : LevelBars::heights(controller_.level(), weights)) {
            p.drawRoundedRect(QRectF(x, midY - h / 2, LevelBars::barWidth, h), 1.5, 1.5);
            x += LevelBars::barWidth + LevelBars::spacing;
        }
        // The loop added bar spacing after the last bar; that is swapped for the pill spacing
        // before the time.
        x += pillSpacing - LevelBars::spacing;
        QColor text(255, 255, 255);
        text.setAlphaF(0.75f);
        p.setPen(text);
        p.setFont(monospacedTimeFont());
        p.drawText(QRectF(x, f.pill.top(), f.pill.right() - x, f.pill.height()), Qt::AlignVCenter | Qt::AlignLeft, f.text);
    } else if (f.phase == Kind::transcribing) {
        for (int i = 0; i < 12; ++i) {
            QColor tick(255, 255, 255);
            // Tick i gets 0.25 + 0.75 × ((i − spinnerStep_) mod 12) / 11: the tick before
            // spinnerStep_ is fully opaque and the one at spinnerStep_ is dimmest, so the bright
            // tick moves one place every 80 ms.
            tick.setAlphaF(static_cast<float>(0.25 + 0.75 * ((i + 12 - spinnerStep_) % 12) / 11.0));
            p.save();
            p.translate(x + 8, midY);
            p.rotate(i * 30.0);
            p.setPen(QPen(tick, 1.6, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(0, -3.5), QPointF(0, -7));
            p.restore();
        }
        x += 16 + pillSpacing;
        p.setPen(Qt::white);
        p.setFont(systemFont(13, QFont::Medium));
        p.drawText(QRectF(x, f.pill.top(), f.pill.right() - x, f.pill.height()), Qt::AlignVCenter | Qt::AlignLeft, f.text);
    } else if (f.phase == Kind::error) {
        QPainterPath triangle;
        // A 16-by-14 yellow triangle with a black stroke and dot for the warning mark.
        triangle.moveTo(x + 8, midY - 7);
        triangle.lineTo(x + 16, midY + 7);
        triangle.lineTo(x, midY + 7);
        triangle.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 204, 0));
        p.drawPath(triangle);
        p.setPen(QPen(Qt::black, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(x + 8, midY - 2), QPointF(x + 8, midY + 2));
        p.drawPoint(QPointF(x + 8, midY + 4.8));
        x += 16 + pillSpacing;
        p.setPen(Qt::white);
        p.setFont(systemFont(12, QFont::Normal));
        p.drawText(QRectF(x, f.pill.top() + pillPaddingY, f.pill.right() - pillPaddingX - x + 1, f.contentHeight),
                   Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, f.text);
    }

    if (f.card) {
        drawCapsuleBackground(p, *f.card, 16, shaped_ ? 0 : 0.30);
        QColor colour(255, 255, 255);
        colour.setAlphaF(0.95f);
        p.setPen(colour);
        QTextLayout layout;
        // Laid out again with the same text and width as in frame(), so the drawn lines match the
        // measured card height.
        layOutCardText(layout, f.cardText, cardMaxWidth - 2 * cardPaddingX);
        layout.draw(&p, f.card->topLeft() + QPointF(cardPaddingX, cardPaddingY));
    }
}

}  // namespace quillo
