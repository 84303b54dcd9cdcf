#pragma once
// The history window's list: the day groups of the history, each under its header, built lazily. Only
// the rows on screen (and a little around it) exist as widgets; the others are known by an estimate of
// their height, made exact when their row is made, so a history of thousands opens, searches and scrolls
// about as quickly as one of ten. A row found taller or shorter than estimated above the view moves the
// view with it, so what is on screen never jumps. The header of the group at the top stays pinned while
// its rows scroll under it, until the next header pushes it up. A new list of groups keeps what was on
// screen where it was (a deletion, an addition, a language switch do not jump to the top) unless the
// caller asks for the top. Main thread only.
#include <QAbstractScrollArea>

#include "Quillo/HistoryModel.hpp"

#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

class QLabel;

namespace quillo {

class HistoryList : public QAbstractScrollArea {
    Q_OBJECT

public:
    // Makes the row of an item (the view's HistoryRow with its actions) as a child of `parent`.
    using RowFactory = std::function<QWidget*(const HistoryItem& item, QWidget* parent)>;
    // An estimate of the height in pixels of an item's row laid out `width` pixels wide, known cheaply
    // without making the row (the row's own layout decides once it is made).
    using RowHeight = std::function<int(const HistoryItem& item, int width)>;

    // Room below the last row, in pixels.
    static constexpr int bottomPadding = 12;
    // Rows are made this many pixels beyond the visible part, so that a small scroll finds them ready.
    static constexpr int overscan = 200;

    HistoryList(RowFactory makeRow, RowHeight estimate, QWidget* parent = nullptr);
    ~HistoryList() override;

    enum class Position { keep, top };
    // Shows `groups`. `keep`: what is at the top of the view stays there (the same row or header at the
    // same offset; when it is gone, the same scroll position); `top`: from the start.
    void setGroups(std::vector<HistoryModel::Group> groups, Position position);
    const std::vector<HistoryModel::Group>& groups() const { return groups_; }

    // The rows that exist as widgets now, top to bottom.
    std::vector<QWidget*> rowWidgets() const;
    // The header pinned to the top of the view (hidden while there are no groups).
    QLabel* pinnedHeader() const { return pinned_; }
    // The height of the whole list, in pixels.
    int contentHeight() const { return contentHeight_; }
    // The top of the row of `id` within the whole list; -1 when it is not listed.
    int rowTop(const Uuid& id) const;
    // Drops every row and header widget (before what the rows observe goes away).
    void clear();
    // Makes and measures every row again (what they show changed: the interface language, fonts).
    void remeasure();

    // A section header as the list shows it (the group's title upper-cased).
    static QLabel* makeHeader(const std::string& title, QWidget* parent);

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Entry {
        int group;
        int item;  // index in the group; -1 for the group's header
        int top;
        int height;
        bool exact;  // the height is the row's own (or a header's), not an estimate
    };
    // The entries with their heights (exact where known, else estimated) and tops.
    void layOut();
    // Makes the rows near the view that are not measured yet and takes their heights; true when any
    // height changed. `keepAtEnd`: the view stays at the end of the list however its height changed.
    bool measureAround(bool keepAtEnd);
    void place();
    int headerHeight();
    void updateRange(int listHeight);
    void setScroll(int value);
    const HistoryItem& itemOf(const Entry& entry) const;
    std::size_t firstReaching(int y) const;

    RowFactory makeRow_;
    RowHeight estimate_;
    std::vector<HistoryModel::Group> groups_;
    std::vector<Entry> entries_;
    std::unordered_map<Uuid, std::size_t> entryOfItem_;
    int contentHeight_ = 0;
    int headerHeight_ = -1;
    // Rows' own heights, by item, at the width `exactWidth_`.
    std::unordered_map<Uuid, int> exact_;
    int exactWidth_ = -1;
    std::unordered_map<Uuid, QWidget*> rows_;
    std::map<int, QLabel*> headers_;  // by group index
    QLabel* pinned_;
};

}  // namespace quillo
