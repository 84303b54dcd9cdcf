/*
 * Builds the onboarding's try-it step: a title, a sentence with the trigger key on a key cap, a
 * framed plain-text field and a hint. refresh() rewrites every text from the settings and the
 * field's contents. It runs once in the constructor, on each edit of the field, and when the
 * trigger key or the interface language changes. The frame has no background of its own: an event
 * filter paints its rounded box, whose border turns green while succeeded() holds, and refresh()
 * asks for that repaint.
 */
#include "Quillo/TryItStep.hpp"
#include "Quillo/QtText.hpp"
#include "Quillo/ScrollBarLook.hpp"

#include "Quillo/SettingsStore.hpp"
#include "QuilloCore/Localization.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace quillo {
TryItStep::TryItStep(AppController&, SettingsStore& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    title_ = new QLabel(this);
    title_->setObjectName("tryItTitle");
    title_->setFont(sizedFont(24, QFont::Bold));
    layout->addWidget(title_);

    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    hold_ = new QLabel(this);
    keyCap_ = new QLabel(this);
    keyCap_->setObjectName("keyCap");
    keyCap_->setFont(sizedFont(12, QFont::DemiBold));
    keyCap_->setContentsMargins(8, 3, 8, 3);
    // The cap's border and fill come from palette roles, so they follow a light or dark theme.
    keyCap_->setStyleSheet(QStringLiteral("QLabel { border: 1px solid palette(mid); border-radius: 6px; background: palette(alternate-base); }"));
    rest_ = new QLabel(this);
    rest_->setWordWrap(true);
    for (QLabel* label : {hold_, rest_}) {
        label->setFont(sizedFont(14));
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    // Centred vertically, each at its own height: the key cap must not stretch to the height of the
    // sentence beside it when that wraps.
    row->addWidget(hold_, 0, Qt::AlignVCenter);
    row->addWidget(keyCap_, 0, Qt::AlignVCenter);
    row->addWidget(rest_, 1, Qt::AlignVCenter);
    layout->addLayout(row);

    frame_ = new QWidget(this);
    // The fixed height keeps the step's layout steady; long text scrolls inside the field instead.
    frame_->setFixedHeight(130);
    // Its Paint events reach eventFilter, which draws the rounded box.
    frame_->installEventFilter(this);
    auto* frameLayout = new QVBoxLayout(frame_);
    frameLayout->setContentsMargins(10, 10, 10, 10);
    field_ = new QTextEdit(frame_);
    field_->setObjectName("tryItField");
    field_->setAcceptRichText(false);
    field_->setFrameShape(QFrame::NoFrame);
    // With the viewport and the editor transparent, the frame's painted fill shows through behind
    // the text.
    field_->viewport()->setAutoFillBackground(false);
    field_->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    field_->setFont(sizedFont(15));
    ScrollBarLook::apply(field_);
    frameLayout->addWidget(field_);
    layout->addWidget(frame_);

    hint_ = new QLabel(this);
    hint_->setWordWrap(true);
    hint_->setFont(sizedFont(12));
    hint_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(hint_);
    layout->addStretch();

    connect(field_, &QTextEdit::textChanged, this, [this] { refresh(); });
    connect(&settings_, &SettingsStore::triggerKeyChanged, this, [this] { refresh(); });
    connect(&settings_, &SettingsStore::uiLanguageChanged, this, [this] { refresh(); });
    refresh();
}

// Trimming removes white space at both ends, so " \n" fails while " a " succeeds.
bool TryItStep::succeeded(const std::string& text) { return !QString::fromStdString(text).trimmed().isEmpty(); }

bool TryItStep::succeeded() const { return succeeded(field_->toPlainText().toStdString()); }

void TryItStep::refresh() {
    title_->setText(q(succeeded() ? L("Работает", "It works") : L("Попробуйте", "Try it")));
    hold_->setText(q(L("Зажмите", "Hold")));
    keyCap_->setText(q(settings_.triggerKey().title()));
    rest_->setText(q(L("и скажите что-нибудь. Отпустите — текст появится ниже.", "and say something. Release — the text appears below.")));
    hint_->setText(q(L("Короткое нажатие — режим «без рук»: говорите сколько угодно, нажмите ещё раз, чтобы закончить. Esc — отмена.",
                       "Quick tap — hands-free mode: talk as long as you like, tap again to finish. Esc cancels.")));
    frame_->update();
}

void TryItStep::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The field takes the keyboard focus as soon as the step shows, so a dictation lands in it.
    QTimer::singleShot(0, field_, [field = field_] { field->setFocus(Qt::OtherFocusReason); });
}

bool TryItStep::eventFilter(QObject* watched, QEvent* event) {
    if (watched == frame_ && event->type() == QEvent::Paint) {
        QPainter p(frame_);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.04f);
        p.setBrush(fill);
        // Green at half opacity once there is text, otherwise the text colour at a tenth; the fill
        // is the text colour at 4%.
        QColor border = succeeded() ? QColor(52, 199, 89) : palette().color(QPalette::WindowText);
        border.setAlphaF(succeeded() ? 0.5f : 0.1f);
        p.setPen(QPen(border, 1));
        // Inset by half a pixel so the 1-pixel pen lies inside the frame rather than being cut off
        // at its edges.
        p.drawRoundedRect(QRectF(frame_->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        // Returning true means the frame's own painting is skipped.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace quillo
