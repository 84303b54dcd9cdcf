#include "Quillo/HistoryList.hpp"
#include "Quillo/QtText.hpp"

#include "Quillo/HistoryView.hpp"
#include "Quillo/ScrollBarLook.hpp"

#include <QLabel>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>
#include <optional>

namespace quillo {

QLabel* HistoryList::makeHeader(const std::string& title, QWidget* parent) {
    auto* header = new QLabel(q(HistoryModel::headerText(title)), parent);
    header->setObjectName("sectionHeader");
    QFont font = header->font();
    font.setPointSizeF(10.5);
    font.setWeight(QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    header->setFont(font);
    header->setForegroundRole(QPalette::PlaceholderText);
    header->setContentsMargins(18, 14, 18, 6);
    // On the window's background, so that rows scroll underneath the pinned one unseen.
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::Window);
    return header;
}

HistoryList::HistoryList(RowFactory makeRow, RowHeight estimate, QWidget* parent)
    : QAbstractScrollArea(parent), makeRow_(std::move(makeRow)), estimate_(std::move(estimate)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setBackgroundRole(QPalette::Window);
    ScrollBarLook::apply(this);
    pinned_ = makeHeader("", viewport());
    pinned_->setObjectName("pinnedHeader");
    pinned_->hide();
}

HistoryList::~HistoryList() { clear(); }

void HistoryList::clear() {
    for (auto& [id, row] : rows_) delete row;
    rows_.clear();
    for (auto& [group, header] : headers_) delete header;
    headers_.clear();
}

int HistoryList::headerHeight() {
    if (headerHeight_ < 0) headerHeight_ = pinned_->sizeHint().height();
    return headerHeight_;
}

const HistoryItem& HistoryList::itemOf(const Entry& entry) const {
    return groups_[static_cast<std::size_t>(entry.group)].second[static_cast<std::size_t>(entry.item)];
}

std::size_t HistoryList::firstReaching(int y) const {
    // Tops grow down the list: the first entry whose bottom lies below `y`.
    const auto it = std::upper_bound(entries_.begin(), entries_.end(), y, [](int value, const Entry& e) { return value < e.top + e.height; });
    return static_cast<std::size_t>(it - entries_.begin());
}

void HistoryList::setGroups(std::vector<HistoryModel::Group> groups, Position position) {
    // What is at the top of the view now, to find again: the first entry reaching below the top.
    const int scrolled = verticalScrollBar()->value();
    std::optional<Uuid> anchorItem;
    std::string anchorTitle;
    int anchorOffset = 0;
    if (position == Position::keep) {
        if (const std::size_t first = firstReaching(scrolled); first < entries_.size()) {
            anchorOffset = entries_[first].top - scrolled;
            if (entries_[first].item >= 0) {
                anchorItem = itemOf(entries_[first]).id;
            } else {
                anchorTitle = groups_[static_cast<std::size_t>(entries_[first].group)].first;
            }
        }
    }

    groups_ = std::move(groups);
    for (auto& [group, header] : headers_) {
        header->hide();
        header->deleteLater();
    }
    headers_.clear();
    layOut();
    // Rows whose item is gone or changed go; the others stay as they are (hover and all).
    for (auto it = rows_.begin(); it != rows_.end();) {
        const auto entry = entryOfItem_.find(it->first);
        if (entry != entryOfItem_.end() && static_cast<HistoryRow*>(it->second)->item() == itemOf(entries_[entry->second])) {
            ++it;
            continue;
        }
        // Later, not now: the row may be the one whose action led here.
        it->second->hide();
        it->second->deleteLater();
        it = rows_.erase(it);
    }

    int target = 0;
    if (position == Position::keep) {
        target = scrolled;
        if (anchorItem) {
            if (const auto found = entryOfItem_.find(*anchorItem); found != entryOfItem_.end()) target = entries_[found->second].top - anchorOffset;
        } else if (!anchorTitle.empty()) {
            for (const Entry& e : entries_) {
                if (e.item < 0 && groups_[static_cast<std::size_t>(e.group)].first == anchorTitle) {
                    target = e.top - anchorOffset;
                    break;
                }
            }
        }
    }
    setScroll(target);
    place();
}

void HistoryList::remeasure() {
    clear();
    exact_.clear();
    headerHeight_ = -1;
    layOut();
    place();
}

void HistoryList::layOut() {
    const int width = viewport()->width();
    if (width != exactWidth_) {
        exact_.clear();  // heights at another width
        exactWidth_ = width;
    }
    entries_.clear();
    entryOfItem_.clear();
    int y = 0;
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        const int header = headerHeight();
        entries_.push_back({static_cast<int>(g), -1, y, header, true});
        y += header;
        const auto& items = groups_[g].second;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto exact = exact_.find(items[i].id);
            const int height = exact != exact_.end() ? exact->second : std::max(1, estimate_(items[i], width));
            entryOfItem_[items[i].id] = entries_.size();
            entries_.push_back({static_cast<int>(g), static_cast<int>(i), y, height, exact != exact_.end()});
            y += height;
        }
    }
    updateRange(y);
}

void HistoryList::updateRange(int listHeight) {
    contentHeight_ = groups_.empty() ? 0 : listHeight + bottomPadding;
    QScrollBar* bar = verticalScrollBar();
    const QSignalBlocker quiet(bar);
    bar->setRange(0, std::max(0, contentHeight_ - viewport()->height()));
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(24);
}

void HistoryList::setScroll(int value) {
    const QSignalBlocker quiet(verticalScrollBar());
    verticalScrollBar()->setValue(std::clamp(value, 0, verticalScrollBar()->maximum()));
}

int HistoryList::rowTop(const Uuid& id) const {
    const auto found = entryOfItem_.find(id);
    return found == entryOfItem_.end() ? -1 : entries_[found->second].top;
}

bool HistoryList::measureAround(bool keepAtEnd) {
    // The rows near the view are made, and their own layout gives their height. Rows above the first one
    // in view that turn out taller or shorter than estimated move the view by as much, so that what is on
    // screen stays where it is; a view at the end of the list stays at its end.
    const int width = viewport()->width();
    int scrolled = verticalScrollBar()->value();
    const std::size_t anchor = firstReaching(scrolled);
    const int to = scrolled + viewport()->height() + overscan;
    bool changed = false;
    int shiftAbove = 0;
    for (std::size_t i = firstReaching(scrolled - overscan); i < entries_.size() && entries_[i].top < to; ++i) {
        Entry& entry = entries_[i];
        if (entry.item < 0 || entry.exact) continue;
        const HistoryItem& item = itemOf(entry);
        QWidget* row = nullptr;
        if (const auto found = rows_.find(item.id); found != rows_.end()) {
            row = found->second;
        } else {
            row = makeRow_(item, viewport());
            row->show();  // its layout counts only the parts that show
            rows_[item.id] = row;
        }
        const int actual = std::max(1, row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height());
        entry.exact = true;
        exact_[item.id] = actual;
        if (actual == entry.height) continue;
        const int delta = actual - entry.height;
        entry.height = actual;
        for (std::size_t next = i + 1; next < entries_.size(); ++next) entries_[next].top += delta;
        if (i < anchor) shiftAbove += delta;
        changed = true;
    }
    if (changed) {
        updateRange(entries_.empty() ? 0 : entries_.back().top + entries_.back().height);
        scrolled += shiftAbove;
        setScroll(keepAtEnd ? verticalScrollBar()->maximum() : scrolled);
    }
    return changed;
}

void HistoryList::place() {
    // A view at the end (the thumb dragged to the bottom) stays there while the list's height changes
    // under it: a new width (the scroll bar that just appeared) or rows made there that turn out taller
    // than estimated would otherwise leave the last row some pixels below the view.
    const QScrollBar* bar = verticalScrollBar();
    const bool atEnd = bar->maximum() > 0 && bar->value() >= bar->maximum();
    if (viewport()->width() != exactWidth_) {
        // A new width: every height is estimated again, and the row at the top of the view stays at the top.
        const std::size_t first = firstReaching(bar->value());
        std::optional<Uuid> anchor;
        if (first < entries_.size() && entries_[first].item >= 0) anchor = itemOf(entries_[first]).id;
        layOut();
        if (atEnd) {
            setScroll(bar->maximum());
        } else if (anchor) {
            setScroll(rowTop(*anchor));
        }
    }
    // Measuring may bring further rows into the neighbourhood of the view (rows shorter than estimated):
    // measure until nothing changes, a few rounds at most.
    for (int round = 0; round < 4 && measureAround(atEnd); ++round) {
    }

    const int scrolled = verticalScrollBar()->value();
    const int width = viewport()->width();
    const int to = scrolled + viewport()->height() + overscan;
    std::unordered_map<Uuid, QWidget*> keptRows;
    std::map<int, QLabel*> keptHeaders;
    for (std::size_t i = firstReaching(scrolled - overscan); i < entries_.size() && entries_[i].top < to; ++i) {
        const Entry& entry = entries_[i];
        if (entry.item < 0) {
            QLabel* header = nullptr;
            if (const auto found = headers_.find(entry.group); found != headers_.end()) {
                header = found->second;
                headers_.erase(found);
            } else {
                header = makeHeader(groups_[static_cast<std::size_t>(entry.group)].first, viewport());
            }
            header->setGeometry(0, entry.top - scrolled, width, entry.height);
            header->show();
            keptHeaders[entry.group] = header;
            continue;
        }
        const HistoryItem& item = itemOf(entry);
        QWidget* row = nullptr;
        if (const auto found = rows_.find(item.id); found != rows_.end()) {
            row = found->second;
            rows_.erase(found);
        } else {
            row = makeRow_(item, viewport());
        }
        row->setGeometry(0, entry.top - scrolled, width, entry.height);
        row->show();
        keptRows[item.id] = row;
    }
    // What left the neighbourhood of the view goes (later: it may be handling the event that led here).
    for (auto& [id, row] : rows_) {
        row->hide();
        row->deleteLater();
    }
    for (auto& [group, header] : headers_) {
        header->hide();
        header->deleteLater();
    }
    rows_ = std::move(keptRows);
    headers_ = std::move(keptHeaders);

    // The pinned header: the title of the group at the top of the view, pushed up by the next header.
    if (groups_.empty()) {
        pinned_->hide();
        return;
    }
    const std::size_t top = firstReaching(scrolled);
    const int group = top < entries_.size() ? entries_[top].group : static_cast<int>(groups_.size()) - 1;
    int y = 0;
    for (std::size_t i = top; i < entries_.size(); ++i) {
        if (entries_[i].item < 0 && entries_[i].group > group) {
            y = std::min(0, entries_[i].top - scrolled - headerHeight());
            break;
        }
    }
    pinned_->setText(q(HistoryModel::headerText(groups_[static_cast<std::size_t>(group)].first)));
    pinned_->setGeometry(0, y, width, headerHeight());
    pinned_->show();
    pinned_->raise();
}

std::vector<QWidget*> HistoryList::rowWidgets() const {
    std::vector<std::pair<std::size_t, QWidget*>> ordered;
    for (const auto& [id, row] : rows_) {
        if (const auto found = entryOfItem_.find(id); found != entryOfItem_.end()) ordered.emplace_back(found->second, row);
    }
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<QWidget*> result;
    for (const auto& [index, row] : ordered) result.push_back(row);
    return result;
}

void HistoryList::scrollContentsBy(int, int) { place(); }

void HistoryList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    place();
}

void HistoryList::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    place();
}

}  // namespace quillo
