/*
 * Lays out a form with heights computed at the widths the rows actually get. arrange() is the
 * single routine for both measuring and placing: heightForWidth calls it without placing and
 * setGeometry with placing, so the reported height is the laid-out one. Rows are pairs of label
 * and field items that the layout owns and deletes. itemAt, takeAt and count walk these pairs in
 * order, label before field, skipping empty slots.
 */
#include "Quillo/WrappingFormLayout.hpp"

#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace quillo {
namespace {

// The height `item` needs at `width`.
int heightAt(const QLayoutItem* item, int width) {
    const int height = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    // The upper end is raised to the minimum where the maximum is smaller, since std::clamp needs
    // low ≤ high; for example, min 40, max 30 and wanted 20 give 40.
    return std::clamp(height, item->minimumSize().height(), std::max(item->minimumSize().height(), item->maximumSize().height()));
}

// A row whose field is missing or reports itself empty (a hidden widget) is skipped by arrange and
// by the size methods.
bool shown(const QLayoutItem* item) { return item && !item->isEmpty(); }

}  // namespace

WrappingFormLayout::WrappingFormLayout(QWidget* parent) : QLayout(parent) {}

WrappingFormLayout::~WrappingFormLayout() {
    for (const Row& row : rows_) {
        delete row.label;
        delete row.field;
    }
}

void WrappingFormLayout::addRow(QWidget* label, QWidget* field) {
    addChildWidget(label);
    addChildWidget(field);
    rows_.push_back({new QWidgetItem(label), new QWidgetItem(field)});
    invalidate();
}

void WrappingFormLayout::addRow(QWidget* widget) {
    addChildWidget(widget);
    rows_.push_back({nullptr, new QWidgetItem(widget)});
    invalidate();
}

QWidget* WrappingFormLayout::labelForField(QWidget* field) const {
    for (const Row& row : rows_) {
        // Only labelled rows match; a full-width row, or one whose field was taken, gives nullptr.
        if (row.label && row.field && row.field->widget() == field) return row.label->widget();
    }
    return nullptr;
}

void WrappingFormLayout::addItem(QLayoutItem* item) {
    rows_.push_back({nullptr, item});
    invalidate();
}

QLayoutItem* WrappingFormLayout::itemAt(int index) const {
    for (const Row& row : rows_) {
        for (QLayoutItem* item : {row.label, row.field}) {
            // index counts down over filled slots only; with rows (L0, F0) and (none, F1), index 2
            // is F1.
            if (item && index-- == 0) return item;
        }
    }
    return nullptr;
}

QLayoutItem* WrappingFormLayout::takeAt(int index) {
    for (auto it = rows_.begin(); it != rows_.end(); ++it) {
        for (QLayoutItem** item : {&it->label, &it->field}) {
            if (*item && index-- == 0) {
                QLayoutItem* taken = std::exchange(*item, nullptr);
                // A row is erased only once both slots are empty. A row whose field was taken
                // stays but takes no room, since shown() fails for it.
                if (!it->label && !it->field) rows_.erase(it);
                invalidate();
                return taken;
            }
        }
    }
    return nullptr;
}

int WrappingFormLayout::count() const {
    int n = 0;
    for (const Row& row : rows_) n += (row.label ? 1 : 0) + (row.field ? 1 : 0);
    return n;
}

int WrappingFormLayout::horizontalSpacing() const {
    // A spacing set on the layout wins; otherwise the parent's style decides, and 6 pixels are
    // used when there is no parent.
    if (spacing() >= 0) return spacing();
    const QWidget* parent = parentWidget();
    return parent ? parent->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, parent) : 6;
}

int WrappingFormLayout::verticalSpacing() const {
    if (spacing() >= 0) return spacing();
    const QWidget* parent = parentWidget();
    return parent ? parent->style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing, nullptr, parent) : 6;
}

int WrappingFormLayout::arrange(const QRect& area, bool place) const {
    const int across = horizontalSpacing(), down = verticalSpacing();
    int labelWidth = 0, fieldMinimum = 0;
    for (const Row& row : rows_) {
        if (!row.label || !shown(row.field)) continue;
        labelWidth = std::max(labelWidth, row.label->sizeHint().width());
        fieldMinimum = std::max(fieldMinimum, row.field->minimumSize().width());
    }
    // One decision for the whole form: for example, 120 + 6 + 200 = 326 fits a width of 330 side
    // by side, but at 320 every label moves above its field.
    const bool sideBySide = labelWidth + across + fieldMinimum <= area.width();
    int y = area.y();
    bool first = true;
    for (const Row& row : rows_) {
        if (!shown(row.field)) continue;
        // Spacing goes only between shown rows, never before the first.
        if (!first) y += down;
        first = false;
        if (!row.label) {
            const int height = heightAt(row.field, area.width());
            if (place) row.field->setGeometry(QRect(area.x(), y, area.width(), height));
            y += height;
            continue;
        }
        const int fieldRoom = sideBySide ? area.width() - labelWidth - across : area.width();
        const int fieldWidth = row.field->expandingDirections() & Qt::Horizontal
                                   ? fieldRoom
                                   : std::clamp(row.field->sizeHint().width(), std::min(row.field->minimumSize().width(), fieldRoom), fieldRoom);
        // Heights are measured at the widths actually given, so wrapped text gets all its lines.
        const int fieldHeight = heightAt(row.field, fieldWidth);
        const int labelHeight = heightAt(row.label, labelWidth);
        if (sideBySide) {
            // The label beside the field's middle.
            const int height = std::max(fieldHeight, labelHeight);
            if (place) {
                row.label->setGeometry(QRect(area.x(), y + (height - labelHeight) / 2, labelWidth, labelHeight));
                row.field->setGeometry(QRect(area.x() + labelWidth + across, y + (height - fieldHeight) / 2, fieldWidth, fieldHeight));
            }
            y += height;
        } else {
            // The label close above its own field.
            if (place) row.label->setGeometry(QRect(area.x(), y, std::min(labelWidth, area.width()), labelHeight));
            // The gap between label and field is half the spacing, at least 2 pixels; a spacing of
            // 10 gives 5, a spacing of 3 gives 2.
            y += labelHeight + std::max(2, down / 2);
            if (place) row.field->setGeometry(QRect(area.x(), y, fieldWidth, fieldHeight));
            y += fieldHeight;
        }
    }
    return y - area.y();
}

int WrappingFormLayout::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    // Only the height matters here: arrange starts at y = 0 with the width inside the margins,
    // floored at 0.
    const QRect area(0, 0, std::max(0, width - margins.left() - margins.right()), 0);
    return arrange(area, false) + margins.top() + margins.bottom();
}

void WrappingFormLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect.marginsRemoved(contentsMargins()), true);
}

QSize WrappingFormLayout::minimumSize() const {
    // Across, every label and field at its own minimum, one below the other where need be. Up and down, the
    // least the rows need at any width: what they need on one line each (a scroll area gives its content at
    // least this height, and the height for its width where that is more).
    int width = 0;
    for (const Row& row : rows_) {
        if (!shown(row.field)) continue;
        width = std::max(width, row.field->minimumSize().width());
        if (row.label) width = std::max(width, row.label->sizeHint().width());
    }
    const QMargins margins = contentsMargins();
    width += margins.left() + margins.right();
    // At a very wide width rows sit side by side and wrapped texts take their fewest lines, which
    // gives the least height.
    return {width, heightForWidth(QWIDGETSIZE_MAX / 2)};
}

QSize WrappingFormLayout::sizeHint() const {
    int labelWidth = 0, fieldWidth = 0, wide = 0;
    for (const Row& row : rows_) {
        if (!shown(row.field)) continue;
        if (row.label) {
            labelWidth = std::max(labelWidth, row.label->sizeHint().width());
            fieldWidth = std::max(fieldWidth, row.field->sizeHint().width());
        } else {
            // Full-width rows add only their minimum width, not their preferred one.
            wide = std::max(wide, row.field->minimumSize().width());
        }
    }
    const QMargins margins = contentsMargins();
    const int width = std::max(labelWidth + horizontalSpacing() + fieldWidth, wide) + margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

// The layout takes any extra width; its height comes from heightForWidth.
Qt::Orientations WrappingFormLayout::expandingDirections() const { return Qt::Horizontal; }

}  // namespace quillo
