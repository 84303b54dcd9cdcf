#pragma once
// The player strip under a history row's text: play/pause, a progress bar, the time label and a button
// that shows the file in the file manager. Follows the window's shared AudioPlayback: only the strip of
// the loaded entry (and the one that just lost it) redraws when the playback changes, and a hidden strip
// catches up when shown. Children are named "play", "progress", "time" and "reveal" for tests.
#include <QWidget>

#include "Quillo/HistoryItem.hpp"

#include <filesystem>
#include <optional>

class QLabel;
class QToolButton;

namespace quillo {

class AudioPlayback;

class AudioStrip : public QWidget {
    Q_OBJECT

public:
    // The strip's height in pixels.
    static constexpr int stripHeight = 22;

    AudioStrip(const HistoryItem& item, std::filesystem::path url, AudioPlayback& player, QWidget* parent = nullptr);
    ~AudioStrip() override;

    bool isCurrent() const;
    // The time label's text now.
    std::string timeLabel() const;
    // Shows and selects `url` in the desktop's file manager (or opens its folder where none answers).
    static void reveal(const std::filesystem::path& url);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    // The recording's length: the item's, else read from the file once.
    double duration() const;

    HistoryItem item_;
    std::filesystem::path url_;
    AudioPlayback& player_;
    QToolButton* play_;
    QWidget* bar_;
    QLabel* time_;
    QToolButton* reveal_;
    // Whether the strip last drew itself as the loaded entry's; whether a change came while it was hidden.
    bool drawnCurrent_ = false;
    bool stale_ = false;
    mutable std::optional<double> fileDuration_;
};

}  // namespace quillo
