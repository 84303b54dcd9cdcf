#pragma once
// The player strip under a history row's text: play/pause, a progress bar, the time label and a button
// that shows the file in the file manager. Follows the window's shared AudioPlayback. Children are named
// "play", "time" and "reveal" for tests.
#include <QWidget>

#include "Quillo/HistoryItem.hpp"

#include <filesystem>

class QLabel;
class QToolButton;

namespace quillo {

class AudioPlayback;

class AudioStrip : public QWidget {
    Q_OBJECT

public:
    AudioStrip(const HistoryItem& item, std::filesystem::path url, AudioPlayback& player, QWidget* parent = nullptr);
    ~AudioStrip() override;

    bool isCurrent() const;
    // The time label's text now.
    std::string timeLabel() const;
    // Shows and selects `url` in the desktop's file manager (or opens its folder where none answers).
    static void reveal(const std::filesystem::path& url);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    HistoryItem item_;
    std::filesystem::path url_;
    AudioPlayback& player_;
    QToolButton* play_;
    QWidget* bar_;
    QLabel* time_;
    QToolButton* reveal_;
};

}  // namespace quillo
