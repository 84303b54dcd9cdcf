#pragma once
// The history window's content: a search field and the retention menu above the dictations, newest
// first, grouped by day, each with its time, its whole text (click to copy), a copy mark, a context menu
// and, when its recording is on disk, a player strip. Follows the settings store live while it shows;
// while hidden (the window closed) it does nothing and catches up when shown again. The list is lazy
// (HistoryList): only the rows on screen exist. Children carry object names ("search", "retention",
// "emptyTitle", "emptySubtitle", "list") for tests.
#include <QWidget>

#include "Quillo/HistoryModel.hpp"
#include "Quillo/Scheduler.hpp"
#include "QuilloCore/Uuid.hpp"

#include <filesystem>
#include <functional>
#include <unordered_map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace quillo {

class AudioPlayback;
class HistoryList;
class HistoryRow;
class SettingsStore;

class HistoryView : public QWidget {
    Q_OBJECT

public:
    // Seconds the copy mark stays on a copied item.
    static constexpr double copyMarkDuration = 1.2;

    // `player`: the playback object the view owns (a new one when null); `scheduler`: the clock and the
    // delay of the copy mark (Qt's when null).
    HistoryView(SettingsStore& settings, std::string query = {}, std::optional<Uuid> copiedID = std::nullopt,
                std::unique_ptr<AudioPlayback> player = nullptr, std::shared_ptr<Scheduler> scheduler = nullptr,
                QWidget* parent = nullptr);
    ~HistoryView() override;

    const std::string& query() const { return query_; }
    void setQuery(const std::string& query);
    const std::optional<Uuid>& copiedID() const { return copiedID_; }
    AudioPlayback& player() { return *player_; }

    // What the list shows now: the day groups of the filtered history (empty when an empty state shows).
    const std::vector<HistoryModel::Group>& shownGroups() const;
    // The rows that exist now (those on screen and around it), in order.
    std::vector<HistoryRow*> rows() const;
    HistoryList* list() const { return list_; }

    // The row actions.
    void copy(const HistoryItem& item);
    void remove(const HistoryItem& item);
    void clearAll();
    // The recording of an item when its file is on disk.
    static std::optional<std::filesystem::path> audioURL(const HistoryItem& item);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    enum class Pending { nothing, keepPosition, fromTop, remake };
    // Shows the store's history again: at once while the view shows, otherwise when it shows next.
    void rebuild(Pending how);
    void rebuildNow(Pending how);
    void retranslate();
    void refreshMarks();
    int rowHeight(const HistoryItem& item, int width);

    SettingsStore& settings_;
    std::string query_;
    std::optional<Uuid> copiedID_;
    std::shared_ptr<Scheduler> scheduler_;
    std::unique_ptr<AudioPlayback> player_;
    Pending pending_ = Pending::nothing;

    QLineEdit* search_ = nullptr;
    QPushButton* retention_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptySubtitle_ = nullptr;
    HistoryList* list_ = nullptr;
};

// One dictation in the list.
class HistoryRow : public QWidget {
    Q_OBJECT

public:
    HistoryRow(const HistoryItem& item, bool copied, AudioPlayback& player, std::function<void()> onCopy,
               std::function<void()> onDelete, QWidget* parent = nullptr);

    // About the height of the row of `text` laid out `width` pixels wide, with or without a player strip,
    // worked out cheaply without making the row (the row's own layout gives the exact height).
    static int estimatedHeight(const std::string& text, bool strip, int width);

    const HistoryItem& item() const { return item_; }
    void setCopied(bool copied);
    bool copied() const { return copied_; }
    // The strip, when the recording is on disk.
    QWidget* strip() const { return strip_; }
    // The context menu's entries, in order ("" for the divider).
    std::vector<std::string> contextMenuTitles() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshMark();

    HistoryItem item_;
    bool copied_;
    bool hover_ = false;
    std::function<void()> onCopy_, onDelete_;
    QLabel* text_;
    QToolButton* mark_;
    QWidget* strip_ = nullptr;
};

}  // namespace quillo
