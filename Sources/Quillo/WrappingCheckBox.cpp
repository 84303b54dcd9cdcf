/*
 * Pairs a QCheckBox without text with a word-wrapped QLabel. Mouse releases on the label are
 * filtered into clicks on the box, and alignBox keeps the box as tall as one line of text,
 * rerunning when the font or style changes.
 */
#include "Quillo/WrappingCheckBox.hpp"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace quillo {

WrappingCheckBox::WrappingCheckBox(const QString& name, QWidget* parent)
    : QWidget(parent), box_(new QCheckBox(this)), label_(new QLabel(this)) {
    box_->setObjectName(name);
    label_->setObjectName(name + QStringLiteral("Text"));
    label_->setWordWrap(true);
    // As the label's buddy, the box takes the focus when the label's mnemonic is used.
    label_->setBuddy(box_);
    label_->installEventFilter(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(box_, 0, Qt::AlignTop);
    row->addWidget(label_, 1);
    alignBox();
}

void WrappingCheckBox::setText(const QString& text) {
    label_->setText(text);
    box_->setAccessibleName(text);
}

bool WrappingCheckBox::eventFilter(QObject* watched, QEvent* event) {
    // A disabled box ignores clicks on its text as it would on its own. The release must land
    // inside the label, so a press dragged off it does nothing.
    if (watched == label_ && event->type() == QEvent::MouseButtonRelease && box_->isEnabled()) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && label_->rect().contains(mouse->position().toPoint())) {
            box_->setFocus(Qt::MouseFocusReason);
            // click() toggles the box and emits its signals as a real click would.
            box_->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void WrappingCheckBox::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) alignBox();
    QWidget::changeEvent(event);
}

// The box is as high as the text's first line, so that the style centres its indicator on that line.
void WrappingCheckBox::alignBox() { box_->setMinimumHeight(label_->fontMetrics().height()); }

}  // namespace quillo
