/*
 * Runs the first-start window, which leads the user through the welcome, microphone,
 * accessibility, model and try-it steps and marks onboarding done at the end. `render()` rebuilds
 * the current step's content inside a scroll area and its action buttons in a bar below it, then
 * sets the footer's Back and primary buttons from the static `footer()`. Controller signals for
 * the microphone, the accessibility flag and the model state either move the view on through
 * `next()`, which skips steps whose need is already met, or redraw it. The view compares each
 * signal with the last value it saw, so repeated polls of an unchanged value do nothing. A
 * permission watch is held only while the window is shown.
 */
#include "Quillo/OnboardingView.hpp"
#include "Quillo/QtText.hpp"

#include "Quillo/DesktopSettings.hpp"
#include "Quillo/ModelProgress.hpp"
#include "Quillo/ModelSourceNote.hpp"
#include "Quillo/ScrollBarLook.hpp"
#include "Quillo/SettingsStore.hpp"
#include "Quillo/TryItStep.hpp"
#include "QuilloCore/Localization.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace quillo {
namespace {


// Plain text format, so a message such as a model error is never read as rich text; `secondary`
// gives the placeholder colour used for lesser text throughout the view.
QLabel* label(const std::string& text, const QFont& f, bool secondary, QWidget* parent) {
    auto* l = new QLabel(q(text), parent);
    l->setFont(f);
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    if (secondary) l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}

// One line of text that never wraps: where the whole text is wider than the room it gets, its middle gives
// way to "…" (so that its start and its end, a percentage, stay), and the whole text is its tool tip. It
// asks for the width of the whole text and takes less.
class OneLineLabel : public QLabel {
public:
    // The full text is kept in `whole_` so it can be cut again from scratch at every new width;
    // the label never grows taller than one line.
    OneLineLabel(QString whole, const QFont& font, QWidget* parent) : QLabel(parent), whole_(std::move(whole)) {
        setFont(font);
        setTextFormat(Qt::PlainText);
        setWordWrap(false);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setText(whole_);  // cut to its width once it has one (a resize event comes before it shows)
    }
    // Asks for the width of the full text plus margins, so a layout with room to spare shows it
    // whole.
    QSize sizeHint() const override {
        const QMargins m = contentsMargins();
        return {fontMetrics().horizontalAdvance(whole_) + m.left() + m.right(), fontMetrics().height() + m.top() + m.bottom()};
    }
    // Lets the layout squeeze it down to a single "…", rather than forcing the column wider.
    QSize minimumSizeHint() const override {
        const QMargins m = contentsMargins();
        return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + m.left() + m.right(), sizeHint().height()};
    }

protected:
    // Each new width cuts the full text again, so a label that grows back shows more of the text.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        fit();
    }
    // A new font changes the text's width. Before the label is shown, the resize event that comes
    // first does the fitting, so only a visible label refits here.
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange && testAttribute(Qt::WA_WState_Visible)) fit();
    }

private:
    // `elidedText` keeps both ends. For example, "Preparing the model for this computer… · 50%" in
    // a narrow label becomes "Preparing the m… · 50%". `setText` runs only on a real change, and
    // the tool tip is set only when something was cut.
    void fit() {
        const QString shown = fontMetrics().elidedText(whole_, Qt::ElideMiddle, contentsRect().width());
        if (shown != text()) setText(shown);
        setToolTip(shown == whole_ ? QString() : whole_);
    }
    QString whole_;
};

// Line drawings of the few symbols the steps show, in `colour`, fitted into `box`.
void drawSymbol(QPainter& p, const QString& name, const QRectF& box, const QColor& colour) {
    // Every shape is laid out on a unit square of side `s`, centred in `box`; `at(x, y)` maps unit
    // coordinates into it. A name not listed below draws nothing.
    const double s = std::min(box.width(), box.height());
    const QPointF o(box.center().x() - s / 2, box.center().y() - s / 2);
    const auto at = [&](double x, double y) { return o + QPointF(x * s, y * s); };
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke is 8% of the side, but never thinner than 1.4 px: a 22 px box gives 1.76 px, a 15
    // px box 1.4 px.
    p.setPen(QPen(colour, std::max(1.4, s * 0.08), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // A shield outline with a padlock inside. Arc angles are in sixteenths of a degree, so 0 to
    // 180*16 draws the top half, the lock's shackle.
    if (name == QLatin1String("lock.shield")) {
        QPainterPath shield;
        shield.moveTo(at(0.5, 0.05));
        shield.lineTo(at(0.88, 0.2));
        shield.cubicTo(at(0.88, 0.6), at(0.7, 0.82), at(0.5, 0.95));
        shield.cubicTo(at(0.3, 0.82), at(0.12, 0.6), at(0.12, 0.2));
        shield.closeSubpath();
        p.drawPath(shield);
        p.drawRect(QRectF(at(0.36, 0.45), at(0.64, 0.68)));
        p.drawArc(QRectF(at(0.4, 0.3), at(0.6, 0.55)), 0, 180 * 16);
    } else if (name == QLatin1String("character.bubble")) {
        QPainterPath bubble;
        // A rounded speech bubble, a two-line tail below it, and a bold "A" sized to 42% of the
        // side inside the bubble.
        bubble.addRoundedRect(QRectF(at(0.06, 0.12), at(0.94, 0.72)), s * 0.14, s * 0.14);
        p.drawPath(bubble);
        p.drawLine(at(0.3, 0.72), at(0.22, 0.92));
        p.drawLine(at(0.22, 0.92), at(0.46, 0.72));
        QFont f;
        f.setPixelSize(static_cast<int>(s * 0.42));
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRectF(at(0.06, 0.12), at(0.94, 0.72)), Qt::AlignCenter, QStringLiteral("A"));
    } else if (name == QLatin1String("bolt")) {
        QPainterPath bolt;
        bolt.moveTo(at(0.58, 0.04));
        bolt.lineTo(at(0.22, 0.56));
        bolt.lineTo(at(0.48, 0.56));
        bolt.lineTo(at(0.4, 0.96));
        bolt.lineTo(at(0.78, 0.42));
        bolt.lineTo(at(0.52, 0.42));
        bolt.closeSubpath();
        p.drawPath(bolt);
    } else if (name == QLatin1String("mic")) {
        p.drawRoundedRect(QRectF(at(0.36, 0.06), at(0.64, 0.6)), s * 0.14, s * 0.14);
        // Starting at 180° and sweeping 180° gives the lower half of the ellipse, the cradle under
        // the microphone head.
        p.drawArc(QRectF(at(0.22, 0.2), at(0.78, 0.74)), 180 * 16, 180 * 16);
        p.drawLine(at(0.5, 0.74), at(0.5, 0.92));
    } else if (name == QLatin1String("keyboard")) {
        p.drawRoundedRect(QRectF(at(0.04, 0.22), at(0.96, 0.78)), s * 0.08, s * 0.08);
        // Two rows of five key dots, at x = 0.18, 0.34, … 0.82, with a space bar line beneath.
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 5; ++col) p.drawPoint(at(0.18 + col * 0.16, 0.38 + row * 0.14));
        p.drawLine(at(0.3, 0.64), at(0.7, 0.64));
    } else if (name == QLatin1String("arrow.down.circle")) {
        p.drawEllipse(QRectF(at(0.06, 0.06), at(0.94, 0.94)));
        p.drawLine(at(0.5, 0.26), at(0.5, 0.72));
        p.drawLine(at(0.32, 0.55), at(0.5, 0.73));
        p.drawLine(at(0.68, 0.55), at(0.5, 0.73));
    } else if (name == QLatin1String("exclamationmark.triangle")) {
        QPainterPath triangle;
        triangle.moveTo(at(0.5, 0.08));
        triangle.lineTo(at(0.95, 0.88));
        triangle.lineTo(at(0.05, 0.88));
        triangle.closeSubpath();
        p.drawPath(triangle);
        p.drawLine(at(0.5, 0.36), at(0.5, 0.6));
        p.drawPoint(at(0.5, 0.74));
    } else if (name == QLatin1String("cpu")) {
        p.drawRoundedRect(QRectF(at(0.22, 0.22), at(0.78, 0.78)), s * 0.06, s * 0.06);
        p.drawRect(QRectF(at(0.38, 0.38), at(0.62, 0.62)));
        // Three pins on each side of the chip, at 0.36, 0.5 and 0.64 along it.
        for (double t : {0.36, 0.5, 0.64}) {
            p.drawLine(at(t, 0.06), at(t, 0.22));
            p.drawLine(at(t, 0.78), at(t, 0.94));
            p.drawLine(at(0.06, t), at(0.22, t));
            p.drawLine(at(0.78, t), at(0.94, t));
        }
    }
    // Undoes the pen, brush, font and antialiasing set here, so the caller's painter state is
    // unchanged.
    p.restore();
}

// A symbol drawn at a fixed size.
class Symbol : public QWidget {
public:
    Symbol(QString name, QSize size, QWidget* parent) : QWidget(parent), name_(std::move(name)) { setFixedSize(size); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The box is inset by 1 px so the stroke's outer half is not clipped at the widget's edge.
        drawSymbol(p, name_, QRectF(rect()).adjusted(1, 1, -1, -1), palette().color(QPalette::PlaceholderText));
    }

private:
    QString name_;
};

// The five segments above the content: strong up to the current step, faint after it.
class StepIndicator : public QWidget {
public:
    // A fixed 3 px band, so the segments are thin bars whatever the window's height.
    explicit StepIndicator(QWidget* parent) : QWidget(parent) { setFixedHeight(3); }
    void setCurrent(int current) {
        current_ = current;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const double gap = 6;
        // Width shared by `stepCount` segments with 6 px gaps between them. For example, five
        // steps across 400 px gives (400 − 24) / 5 = 75.2 px each.
        const double segment = (width() - gap * (OnboardingView::stepCount - 1)) / OnboardingView::stepCount;
        for (int i = 0; i < OnboardingView::stepCount; ++i) {
            QColor colour = palette().color(QPalette::WindowText);
            // The current step and every step before it are strong; later ones stay faint.
            colour.setAlphaF(i <= current_ ? 0.85f : 0.12f);
            p.setBrush(colour);
            p.drawRoundedRect(QRectF(i * (segment + gap), 0, segment, height()), 1.5, 1.5);
        }
    }

private:
    int current_ = 0;
};

// A 52-point tile with a symbol: a green check when the step is done.
class IconTile : public QWidget {
public:
    // `done` is fixed when built; a step that becomes done is shown through a rebuilt tile, not
    // through a change to this one.
    IconTile(QString glyph, bool done, QWidget* parent) : QWidget(parent), glyph_(std::move(glyph)), done_(done) {
        setFixedSize(52, 52);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor green(52, 199, 89);
        QColor fill = done_ ? green : palette().color(QPalette::WindowText);
        // The green at 15% opacity when done, otherwise the text colour at 6%, as a faint tile
        // background.
        fill.setAlphaF(done_ ? 0.15f : 0.06f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 14, 14);
        QColor ink = done_ ? green : palette().color(QPalette::WindowText);
        if (!done_) ink.setAlphaF(0.8f);
        p.setPen(QPen(ink, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // A check mark drawn in the 52 px tile's own coordinates.
        if (done_) {
            p.drawLine(QPointF(17, 27), QPointF(23, 33));
            p.drawLine(QPointF(23, 33), QPointF(35, 19));
        } else {
            // The symbol sits in the central 22 px square: 15 + 22 + 15 = 52.
            drawSymbol(p, glyph_, QRectF(15, 15, 22, 22), ink);
        }
    }

private:
    QString glyph_;
    bool done_;
};

// The step's scroll area asks for the height its content needs at its width, so that the step's buttons
// below it follow the content directly; where the room is smaller, it takes what is left and scrolls, and
// the buttons stay whole below it.
class StepScrollArea : public QScrollArea {
public:
    // `contentWidth` is the fixed width the view gives its column; the height hint is worked out
    // from it.
    StepScrollArea(int contentWidth, QWidget* parent) : QScrollArea(parent), contentWidth_(contentWidth) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    QSize sizeHint() const override {
        const QWidget* content = widget();
        // With no content yet it asks for no height.
        if (!content) return {contentWidth_, 0};
        // The height at the width left beside a scroll bar: enough at the full width too, so that a scroll
        // bar, once shown while the layout settles, goes again (at the full width alone, the texts wrapped
        // beside the bar came out taller than the room asked for, and the bar stayed).
        const int width = contentWidth_ - verticalScrollBar()->sizeHint().width();
        const int height = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
        // Never less than the content's minimum height, even when height-for-width reports less.
        return {contentWidth_, std::max(height, content->minimumSizeHint().height())};
    }
    // Only 60 px is required, so on a short window the area gives up room and scrolls, rather than
    // pushing the button bar and footer off.
    QSize minimumSizeHint() const override { return {contentWidth_, 60}; }

private:
    int contentWidth_;
};

// The layout the microphone, Accessibility and model steps share: the texts (and `notes`, under the
// step's text) in the scrolling content, and the step's buttons (`buttons`) in `buttonBar`, below it.
QWidget* stepScreen(const QString& glyph, const std::string& title, const std::string& text, bool done,
                    const std::function<void(QVBoxLayout*, QWidget*)>& notes, QWidget* buttonBar,
                    const std::function<void(QVBoxLayout*, QWidget*)>& buttons) {
    // Built without a parent: the caller hands it to the scroll area, which adopts it.
    auto* screen = new QWidget();
    auto* layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(new IconTile(glyph, done, screen));
    QFont titleFont = sizedFont(24, QFont::Bold);
    layout->addWidget(label(title, titleFont, false, screen));
    auto* body = label(text, sizedFont(14), true, screen);
    // The name lets the step's text label be found by name.
    body->setObjectName("stepText");
    layout->addWidget(body);
    if (!done) {
        // The notes in a box of their own, which takes the height its contents need: the room left over
        // goes below everything, never into the wrapped texts.
        auto* box = new QWidget(screen);
        box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        auto* notesLayout = new QVBoxLayout(box);
        notesLayout->setSpacing(10);
        notesLayout->setContentsMargins(0, 8, 0, 0);
        if (notes) notes(notesLayout, box);
        // A box left empty by `notes` is deleted, so it adds no spacing or margin to the step.
        if (notesLayout->count() > 0) {
            layout->addWidget(box);
        } else {
            delete box;
        }
        if (buttons) buttons(static_cast<QVBoxLayout*>(buttonBar->layout()), buttonBar);
    }
    // The stretch takes any leftover height below the content, keeping the texts at the top.
    layout->addStretch(1);
    return screen;
}

// A step's button, of the size and type of the window's other actions.
QPushButton* actionButton(const std::string& title, QWidget* parent) {
    // Not auto-default, so Return does not land on it; the view's own key handler sends Return to
    // the footer's primary button.
    auto* button = new QPushButton(q(title), parent);
    button->setAutoDefault(false);
    button->setFont(sizedFont(13));
    button->setMinimumHeight(32);
    // 24 px beyond the natural width, as padding on each side of the title.
    button->setMinimumWidth(button->sizeHint().width() + 24);
    // A Maximum width policy keeps the button at its own size instead of stretching across the
    // column.
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return button;
}

}  // namespace

// Maps a stored number back to a step, or gives nothing when it is out of range: −1 and
// `stepCount` both give nullopt.
std::optional<OnboardingView::Step> OnboardingView::step(int rawValue) {
    if (rawValue < 0 || rawValue >= stepCount) return std::nullopt;
    return static_cast<Step>(rawValue);
}

// Looks at each requirement after `current` in turn and stops at the first one not met. From raw 0
// the microphone is checked, from 1 accessibility, from 2 the model, and from 3 or beyond the
// result is always try-it. Example: from the welcome step, with the microphone allowed,
// accessibility missing and any model state, the result is the accessibility step.
OnboardingView::Step OnboardingView::next(Step current, bool mic, bool ax, const AppController::ModelState& model) {
    int i = static_cast<int>(current);
    while (true) {
        if (i == 0) {
            if (!mic) return Step::microphone;
            i = 1;
        } else if (i == 1) {
            if (!ax) return Step::accessibility;
            i = 2;
        } else if (i == 2) {
            if (model.kind != AppController::ModelState::Kind::ready) return Step::model;
            i = 3;
        } else {
            return Step::tryIt;
        }
    }
}

// The primary button is left out (nullopt) on a step whose requirement is unmet, so the user
// cannot continue past it by hand. Only the first and last steps have no Back button.
OnboardingView::Footer OnboardingView::footer(Step step, bool mic, bool ax, const AppController::ModelState& model) {
    const std::string next = L("Дальше", "Continue");
    switch (step) {
        case Step::welcome: return {false, L("Начать", "Get started")};
        case Step::microphone: return {true, mic ? std::optional(next) : std::nullopt};
        case Step::accessibility: return {true, ax ? std::optional(next) : std::nullopt};
        case Step::model:
            return {true, model.kind == AppController::ModelState::Kind::ready ? std::optional(next) : std::nullopt};
        case Step::tryIt: return {false, L("Готово", "Done")};
    }
    // Reached only with a value outside the enum; gives no Back button and no primary button.
    return {};
}

// The message, a middle dot and the percentage from `percentOf`. For example, "Downloading" at a
// fraction for which `percentOf` gives 42 becomes "Downloading · 42%".
std::string OnboardingView::progressLine(double fraction, const std::string& message) {
    return message + " · " + std::to_string(percentOf(fraction)) + "%";
}

// The first callable reports whether sound settings could be opened. The second looks for the
// top-level window named "onboarding" and shows, raises and activates it; if no window has that
// name, it does nothing.
OnboardingView::Desktop OnboardingView::systemDesktop() {
    return {[] { return DesktopSettings::openSoundSettings(); },
            [] {
                for (QWidget* window : QApplication::topLevelWidgets()) {
                    if (window->objectName() == QLatin1String("onboarding")) {
                        window->show();
                        window->raise();
                        window->activateWindow();
                        return;
                    }
                }
            }};
}

// The three `last…` fields start from the controller's present values, so the signal handlers
// below react only to later changes.
OnboardingView::OnboardingView(AppController& controller, SettingsStore& settings, std::function<void()> onDone, Step step,
                               Desktop desktop, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      settings_(settings),
      onDone_(std::move(onDone)),
      desktop_(std::move(desktop)),
      step_(step),
      lastMic_(controller.micAuthorized()),
      lastAx_(controller.accessibilityTrusted()),
      lastModelReady_(controller.modelState().kind == AppController::ModelState::Kind::ready) {
    // A fixed window size; the content area's width below is derived from it.
    setFixedSize(width, height);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(36, 28, 36, 26);  // the content is `width` - 72 wide
    layout->setSpacing(0);
    auto* indicator = new StepIndicator(this);
    indicator_ = indicator;
    layout->addWidget(indicator_);
    layout->addSpacing(30);
    // The step's content scrolls when it is taller than the room above the footer (a long error from the
    // model hub, large fonts): it is never cut off and never runs into the footer. A step that fits shows
    // no scroll bar.
    contentArea_ = new StepScrollArea(width - 72, this);
    contentArea_->setObjectName("stepContent");
    contentArea_->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width and wraps to it, so horizontal scrolling is turned
    // off.
    contentArea_->setWidgetResizable(true);
    contentArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport is left unfilled so the window's background shows through behind the step.
    contentArea_->viewport()->setAutoFillBackground(false);
    ScrollBarLook::apply(contentArea_);
    layout->addWidget(contentArea_);
    // The step's buttons, right below its content and never scrolled away with it: a long error from the
    // model hub scrolls, "Retry" stays whole.
    buttonBar_ = new QWidget(this);
    buttonBar_->setObjectName("stepButtons");
    // Fixed vertically, so the bar takes exactly its buttons' height and the scroll area gets the
    // rest.
    buttonBar_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* buttons = new QVBoxLayout(buttonBar_);
    buttons->setContentsMargins(0, 16, 0, 0);
    buttons->setSpacing(10);
    layout->addWidget(buttonBar_);
    // This stretch sits between the buttons and the footer, so the footer stays at the bottom and
    // the buttons follow the content.
    layout->addStretch(1);
    auto* footerWidget = new QWidget(this);
    footerWidget->setFixedHeight(34);
    auto* footerLayout = new QHBoxLayout(footerWidget);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    back_ = new QPushButton(footerWidget);
    back_->setObjectName("back");
    back_->setFlat(true);
    back_->setAutoDefault(false);
    // A flat Back button in the placeholder colour, so it reads as secondary next to the primary
    // action.
    back_->setForegroundRole(QPalette::PlaceholderText);
    primary_ = new QPushButton(footerWidget);
    primary_->setObjectName("primary");
    primary_->setAutoDefault(false);
    // Default but not auto-default; the Return handling is done in `keyPressEvent`.
    primary_->setDefault(true);
    primary_->setFont(sizedFont(13, QFont::DemiBold));
    primary_->setMinimumHeight(30);
    footerLayout->addWidget(back_);
    footerLayout->addStretch();
    footerLayout->addWidget(primary_);
    layout->addWidget(footerWidget);

    // Built once and kept for the whole view, so text typed in the try-it field survives moving
    // back and forth between steps.
    tryIt_ = new TryItStep(controller_, settings_, this);
    tryIt_->hide();

    // Goes to the previous raw step, never below welcome. Going back can land on a step already
    // met, which then shows its done state with Continue.
    connect(back_, &QPushButton::clicked, this, [this] {
        if (step_ != Step::welcome) setStep(static_cast<Step>(static_cast<int>(step_) - 1));
    });
    connect(primary_, &QPushButton::clicked, this, [this] { primaryPressed(); });

    // The automatic advance reacts to changes only, never to the value present when it is installed.
    // The permission poll republishes both flags every 1.5 s: the view is redrawn only when what it shows
    // changes, so that buttons are not replaced under the pointer and the try-it field keeps its focus.
    connect(&controller_, &AppController::micAuthorizedChanged, this, [this](bool value) {
        // `micRefused_` is set once: after the user asked for access, the first false value marks
        // the refusal. For example, the user clicks Allow, the poll then publishes false, and the
        // step is redrawn with the note and the sound settings button; later false values change
        // nothing.
        const bool changed = value != lastMic_;
        lastMic_ = value;
        const bool refusedNow = micRequested_ && !value && !micRefused_;
        if (refusedNow) micRefused_ = true;
        // A newly granted microphone on its own step advances at once; any other change, or the
        // first refusal, only redraws.
        if (changed && value && step_ == Step::microphone) {
            advance();
        } else if (changed || refusedNow) {
            render();
        }
    });
    connect(&controller_, &AppController::accessibilityTrustedChanged, this, [this](bool value) {
        const bool changed = value != lastAx_;
        lastAx_ = value;
        if (changed && value && step_ == Step::accessibility) {
            // The window is raised first, since the accessibility flag can change while another
            // program is in front.
            if (desktop_.bringToFront) desktop_.bringToFront();
            advance();
        } else if (changed) {
            render();
        }
    });
    connect(&controller_, &AppController::modelStateChanged, this, [this](const AppController::ModelState& state) {
        const bool ready = state.kind == AppController::ModelState::Kind::ready;
        const bool changed = ready != lastModelReady_;
        lastModelReady_ = ready;
        // On the model step, every state update redraws, so the progress bar and line follow the
        // download; on other steps model updates are ignored, except for the advance on becoming
        // ready.
        if (changed && ready && step_ == Step::model) {
            advance();
        } else if (step_ == Step::model) {
            render();
        }
    });
    // All texts are rebuilt when the interface language changes.
    connect(&settings_, &SettingsStore::uiLanguageChanged, this, [this] { render(); });
    render();
}

OnboardingView::~OnboardingView() = default;

// Reads the live requirement states, not the `last…` copies, so a step met since the last signal
// is skipped too.
void OnboardingView::advance() {
    setStep(next(step_, controller_.micAuthorized(), controller_.accessibilityTrusted(), controller_.modelState()));
}

// Every step change rebuilds the content and footer.
void OnboardingView::setStep(Step step) {
    step_ = step;
    render();
}

void OnboardingView::primaryPressed() {
    switch (step_) {
        case Step::welcome:
            // The model starts loading from the first step, and the view moves on right away, so
            // the download runs while permissions are being granted.
            controller_.loadModel();
            advance();
            break;
        case Step::tryIt:
            // The flag is stored before `onDone_` runs, so it is already saved when the caller
            // acts on completion.
            settings_.setOnboardingDone(true);
            if (onDone_) onDone_();
            break;
        default: advance(); break;
    }
}

// Reached only for keys that no focused child consumed. For example, a multi-line field keeps its
// own Return, as the comment inside notes.
void OnboardingView::keyPressEvent(QKeyEvent* event) {
    // Return presses the primary button whenever it is shown (the multi-line field keeps its own Return).
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !primary_->isHidden()) {
        primary_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OnboardingView::showEvent(QShowEvent* event) {
    // Started only if no watch is held, so repeated show events do not start a second watch.
    // Hiding resets it, so permissions are polled only while the window is shown.
    if (!permissionWatch_) permissionWatch_ = controller_.watchPermissions();
    QWidget::showEvent(event);
}

void OnboardingView::hideEvent(QHideEvent* event) {
    permissionWatch_.reset();
    QWidget::hideEvent(event);
}

// Tears down the previous step's widgets and builds the current step's, except on try-it, where
// the existing widget is kept.
void OnboardingView::render() {
    static_cast<StepIndicator*>(indicator_)->setCurrent(static_cast<int>(step_));
    if (step_ == Step::tryIt && content_ == tryIt_) {
        // The try-it step keeps its field (and the focus in it); only its texts are read again.
        tryIt_->refresh();
        renderFooter();
        return;
    }
    if (content_) {
        // Takes the widget out of the scroll area without deleting it; the branches below decide
        // whether it is kept or destroyed.
        contentArea_->takeWidget();
        if (content_ == tryIt_) {
            // Kept for later with its text: back under this view (the scroll area let go of it).
            tryIt_->setParent(this);
            tryIt_->hide();
        } else {
            // Out of the view at once (its button may be the one being clicked); deleted afterwards.
            content_->hide();
            // Detached and hidden at once, but destroyed only later, because the click that
            // triggered this render may still be running in one of its buttons.
            content_->setParent(nullptr);
            content_->deleteLater();
        }
        content_ = nullptr;
    }
    // The step's buttons are handled the same way, since the clicked one may be among them.
    for (QWidget* button : buttonBar_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Out of the view at once (it may be the one being clicked); deleted afterwards.
        button->hide();
        button->setParent(nullptr);
        button->deleteLater();
    }
    content_ = buildStep();
    content_->setAutoFillBackground(false);
    contentArea_->setWidget(content_);
    content_->show();
    // With no buttons, the bar is hidden so its 16 px top margin takes no room.
    buttonBar_->setVisible(!buttonBar_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty());
    // The new content's height changes the area's size hint, so the layout is told to ask again.
    contentArea_->updateGeometry();
    renderFooter();
}

void OnboardingView::renderFooter() {
    // Footer state comes from the controller's live values, not from the `last…` copies.
    const Footer f = footer(step_, controller_.micAuthorized(), controller_.accessibilityTrusted(), controller_.modelState());
    back_->setText(q(L("Назад", "Back")));
    back_->setVisible(f.back);
    primary_->setVisible(f.primary.has_value());
    // Two spaces on each side widen the button around its title.
    if (f.primary) primary_->setText(QStringLiteral("  ") + q(*f.primary) + QStringLiteral("  "));
}

QWidget* OnboardingView::buildStep() {
    switch (step_) {
        case Step::welcome: return welcome();
        case Step::microphone: return microphone();
        case Step::accessibility: return accessibility();
        case Step::model: return model();
        // The kept try-it widget only has its texts refreshed; it is not rebuilt.
        case Step::tryIt:
            tryIt_->refresh();
            return tryIt_;
    }
    // Reached only with a value outside the enum.
    return welcome();
}

QWidget* OnboardingView::welcome() {
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    layout->addWidget(label("Quillo", sizedFont(40, QFont::Bold), false, page));
    layout->addWidget(label(L("Говорите — текст появляется там, где стоит курсор. В любом приложении на этом компьютере.",
                              "Speak, and the text appears wherever your cursor is. In any app on this computer."),
                            sizedFont(16), true, page));
    auto* points = new QVBoxLayout();
    points->setSpacing(14);
    points->setContentsMargins(0, 8, 0, 0);
    // Each row pairs a symbol name known to `drawSymbol` with a title and a line of text.
    const struct {
        const char* glyph;
        std::string title, text;
    } rows[] = {
        {"lock.shield", L("Голос не покидает компьютер", "Your voice never leaves this computer"),
         L("Распознавание работает на самом компьютере, без интернета.", "Speech recognition runs on the computer itself, no internet needed.")},
        {"character.bubble", L("Понимает 25 языков", "Speaks 25 languages"),
         L("Ваш язык определит сам, можно мешать языки в одной фразе — GitHub и Figma пишутся правильно.",
           "Detects yours by itself — mix languages in one sentence, and names like GitHub and Figma come out right.")},
        {"bolt", L("Мгновенно", "Instant"), L("Текст виден, пока вы ещё говорите.", "See your words while you're still speaking.")},
    };
    for (const auto& row : rows) {
        auto* line = new QHBoxLayout();
        line->setSpacing(14);
        // The symbol is aligned with the top of its title, so it does not drift down when the text
        // below wraps.
        line->addWidget(new Symbol(QString::fromLatin1(row.glyph), QSize(22, 20), page), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        texts->addWidget(label(row.title, sizedFont(13.5, QFont::DemiBold), false, page));
        texts->addWidget(label(row.text, sizedFont(12.5), true, page));
        line->addLayout(texts, 1);
        points->addLayout(line);
    }
    layout->addLayout(points);
    layout->addStretch();
    return page;
}

QWidget* OnboardingView::microphone() {
    return stepScreen(
        QStringLiteral("mic"), L("Доступ к микрофону", "Microphone access"),
        L("Quillo слушает только пока вы держите клавишу диктовки.", "Quillo listens only while you hold the dictation key."),
        controller_.micAuthorized(),
        [this](QVBoxLayout* notes, QWidget* parent) {
            // The notes appear only after a refusal has been seen. The second note is added only
            // after opening the sound settings failed.
            if (!micRefused_) return;
            // Linux asks no permission for a microphone: what is missing is an input device.
            notes->addWidget(label(L("Микрофон не найден. Подключите его или включите в настройках звука рабочего "
                                     "стола (PulseAudio или PipeWire) — шаг закроется сам.",
                                     "No microphone was found. Connect one, or turn it on in your desktop's sound "
                                     "settings (PulseAudio or PipeWire); this step completes by itself."),
                                   sizedFont(12), true, parent));
            if (noSoundSettings_) {
                notes->addWidget(label(L("Здесь нет настроек звука, которые Quillo умеет открыть: откройте их из меню "
                                         "рабочего стола.",
                                         "Quillo cannot open sound settings on this desktop: open them from your "
                                         "desktop's menu."),
                                       sizedFont(12), true, parent));
            }
        },
        buttonBar_,
        [this](QVBoxLayout* buttons, QWidget* parent) {
            if (micRefused_) {
                auto* open = actionButton(L("Открыть настройки звука", "Open sound settings"), parent);
                open->setObjectName("openMicrophoneSettings");
                connect(open, &QPushButton::clicked, this, [this] {
                    // Records a failure both when no opener is given and when it reports false;
                    // the redraw then shows the matching note.
                    noSoundSettings_ = !(desktop_.openSoundSettings && desktop_.openSoundSettings());
                    render();
                });
                buttons->addWidget(open);
            } else {
                auto* allow = actionButton(L("Разрешить микрофон", "Allow microphone"), parent);
                allow->setObjectName("allowMicrophone");
                connect(allow, &QPushButton::clicked, this, [this] {
                    // The flag is set before the request, so a false value published in reply
                    // counts as a refusal.
                    micRequested_ = true;
                    controller_.requestMicrophone();
                });
                buttons->addWidget(allow);
            }
        });
}

QWidget* OnboardingView::accessibility() {
    // Quillo types through the X server's XTest extension, which no desktop settings page turns on: what
    // the user can do is log in to an X11 session (a Wayland session offers no synthetic input to other
    // programs), and come back.
    return stepScreen(
        QStringLiteral("keyboard"), L("Универсальный доступ", "Accessibility"),
        L("Нужен, чтобы ловить клавишу диктовки в любом приложении и вставлять туда текст.",
          "Lets Quillo notice the dictation key in any app and type the text there."),
        controller_.accessibilityTrusted(),
        [](QVBoxLayout* notes, QWidget* parent) {
            // Numbered instructions: each number is a 20 px circle aligned with the top of its
            // line.
            auto* steps = new QVBoxLayout();
            steps->setSpacing(8);
            steps->setContentsMargins(0, 0, 0, 4);
            const std::string instructions[] = {
                L("Quillo печатает через XTest — расширение X-сервера, которого на этом экране нет",
                  "Quillo types through XTest, an extension of the X server that this display does not offer"),
                L("Выйдите из системы и на экране входа выберите сеанс X11 (в его названии есть «Xorg» или «X11»): "
                  "в нём XTest есть",
                  "Log out, and on the login screen choose an X11 session (“Xorg” or “X11” in its name): it offers XTest"),
                L("Запустите там Quillo — этот шаг завершится сам", "Start Quillo there — this step is then done by itself"),
            };
            int number = 1;
            for (const std::string& text : instructions) {
                auto* row = new QHBoxLayout();
                row->setSpacing(10);
                auto* circle = label(std::to_string(number++), sizedFont(11, QFont::Bold), false, parent);
                circle->setFixedSize(20, 20);
                circle->setAlignment(Qt::AlignCenter);
                // A 10 px radius on a 20 px square makes the number's background a full circle.
                circle->setStyleSheet(QStringLiteral("QLabel { border-radius: 10px; background: palette(midlight); }"));
                row->addWidget(circle, 0, Qt::AlignTop);
                row->addWidget(label(text, sizedFont(13), false, parent), 1);
                steps->addLayout(row);
            }
            notes->addLayout(steps);
        },
        buttonBar_,
        [this](QVBoxLayout* buttons, QWidget* parent) {
            // Looks at once rather than at the next poll.
            auto* check = actionButton(L("Проверить снова", "Check again"), parent);
            check->setObjectName("checkTyping");
            // Asks for the permissions again at once; any change arrives through the same signal
            // handlers as the regular poll.
            connect(check, &QPushButton::clicked, this, [this] { controller_.refreshPermissions(); });
            buttons->addWidget(check);
        });
}

QWidget* OnboardingView::model() {
    using Kind = AppController::ModelState::Kind;
    // Each model state gets its own screen; states not met here still reach the fallback at the
    // end.
    const AppController::ModelState& state = controller_.modelState();
    const std::string about = L("Около 600 МБ, один раз. Потом всё работает без интернета.", "About 600 MB, once. After that everything works offline.");
    switch (state.kind) {
        case Kind::notDownloaded:
        case Kind::failed: {
            // Not downloaded and failed share one screen: failed swaps in the warning symbol, the
            // error message as body text, an extra note, and "Retry" in place of "Download".
            const bool failed = state.kind == Kind::failed;
            return stepScreen(
                failed ? QStringLiteral("exclamationmark.triangle") : QStringLiteral("arrow.down.circle"),
                failed ? L("Не получилось загрузить модель", "Couldn't download the model") : L("Модель распознавания", "Speech model"),
                failed ? state.message : about, false,
                [failed, message = state.message](QVBoxLayout* notes, QWidget* parent) {
                    if (!failed) return;
                    // The note is built from the error message and can be selected with the mouse
                    // so it can be copied.
                    auto* note = label(ModelSourceNote::text(message), sizedFont(12), true, parent);
                    note->setObjectName("modelSourceNote");
                    note->setTextInteractionFlags(Qt::TextSelectableByMouse);
                    notes->addWidget(note);
                },
                buttonBar_,
                [this, failed](QVBoxLayout* buttons, QWidget* parent) {
                    auto* button = actionButton(failed ? L("Повторить", "Retry") : L("Скачать", "Download"), parent);
                    button->setObjectName("loadModel");
                    // Both buttons start the same load call, whether it is a first download or a
                    // retry.
                    connect(button, &QPushButton::clicked, this, [this] { controller_.loadModel(); });
                    buttons->addWidget(button);
                });
        }
        case Kind::loading:
            // While loading there are no buttons, only a progress bar and a one-line status under
            // the text.
            return stepScreen(QStringLiteral("arrow.down.circle"), L("Загружаем модель", "Downloading the model"), about, false,
                              [state](QVBoxLayout* notes, QWidget* parent) {
                                  auto* box = new QWidget(parent);
                                  // The bar and line are capped at 380 px wide, narrower than the
                                  // content column.
                                  box->setMaximumWidth(380);
                                  auto* column = new QVBoxLayout(box);
                                  column->setContentsMargins(0, 0, 0, 0);
                                  column->setSpacing(6);
                                  auto* bar = new QProgressBar(box);
                                  bar->setObjectName("modelProgress");
                                  // The range runs up to 1000 and is set from the integer
                                  // percentage times ten. For example, a `percentOf` of 42 gives
                                  // 420, that is 42% of the bar.
                                  bar->setRange(0, 1000);
                                  bar->setValue(percentOf(state.fraction) * 10);
                                  bar->setTextVisible(false);
                                  bar->setFixedHeight(6);
                                  column->addWidget(bar);
                                  QFont mono = sizedFont(11.5);
                                  // The monospace family plus the style hint let the system pick
                                  // its monospace font when no font is literally named
                                  // "monospace".
                                  mono.setFamily(QStringLiteral("monospace"));
                                  mono.setStyleHint(QFont::Monospace);
                                  // One line, in both languages and at any message ("Preparing the model for
                                  // this computer… · 50%" is wider than the column in this font).
                                  auto* line = new OneLineLabel(q(progressLine(state.fraction, state.message)), mono, box);
                                  line->setForegroundRole(QPalette::PlaceholderText);
                                  line->setObjectName("progressLine");
                                  column->addWidget(line);
                                  notes->addWidget(box);
                              },
                              buttonBar_, {});
        case Kind::ready:
            // Passed as done, so the screen shows only the tile with its check, the title and the
            // text. The modelStateChanged handler normally advances past this step once the model
            // is ready.
            return stepScreen(QStringLiteral("cpu"), L("Модель готова", "Model ready"),
                              L("Parakeet работает на процессоре этого компьютера.", "Parakeet runs on this computer's processor."), true,
                              {}, buttonBar_, {});
    }
    // Reached only with a state kind outside the enum: an empty widget.
    return new QWidget();
}

}  // namespace quillo
