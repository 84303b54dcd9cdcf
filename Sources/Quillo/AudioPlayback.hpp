#pragma once
// The history window's one audio player: plays at most one recording at a time and publishes which
// entry is loaded, whether it plays and how far it has got (re-published every 0.05 s while it plays and
// someone watches; a paused recording does not move, and a closed window shows nothing).
// All state lives on the main thread; the end-of-playback report may come from any thread and is handed
// to the main thread, where it unloads only the player that finished.
#include <QObject>

#include "Quillo/Scheduler.hpp"
#include "QuilloCore/Uuid.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillo {

// One opened recording. Made by an opener, which fails (returns null) when the file cannot be read.
class MediaPlayer {
public:
    virtual ~MediaPlayer() = default;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    virtual double currentTime() const = 0;  // seconds
    virtual double duration() const = 0;     // seconds
};

class AudioPlayback : public QObject {
    Q_OBJECT

public:
    // Opens `url`; `finished` is to be called (on any thread) when playback reaches the end. Null when
    // the file cannot be opened.
    using Opener = std::function<std::unique_ptr<MediaPlayer>(const std::filesystem::path& url, std::function<void()> finished)>;

    static constexpr double progressInterval = 0.05;

    // `scheduler` runs the progress timer and the main-thread hop; `opener` opens recordings (Qt
    // Multimedia by default).
    explicit AudioPlayback(std::shared_ptr<Scheduler> scheduler = nullptr, Opener opener = nullptr);
    ~AudioPlayback() override;

    const std::optional<Uuid>& currentID() const { return currentID_; }
    bool isPlaying() const { return isPlaying_; }
    double progress() const { return progress_; }

    // Plays, pauses or resumes entry `id` whose recording is at `url`; a recording that cannot be opened
    // leaves the object idle.
    void toggle(const Uuid& id, const std::filesystem::path& url);
    // Unloads whatever is loaded and returns to idle.
    void stop();
    // Whether anyone shows the progress (the history window is open). Unwatched, the progress is not
    // polled; watched again, it is brought up to date at once. Watched from the start.
    void setWatched(bool watched);

    // The recording's duration in seconds, read from its file; nothing when it cannot be read.
    static std::optional<double> fileDuration(const std::filesystem::path& url);
    // The strip's time label: `duration` (× `progress` when the entry is the loaded one), rounded to
    // whole seconds with halves away from zero, as "%d:%02d".
    static std::string timeLabel(double duration, bool isCurrent, double progress);
    // The Qt Multimedia opener.
    static Opener mediaOpener();

Q_SIGNALS:
    // Any of the published values was set (also when it kept its value).
    void changed();

private:
    void finished(std::uint64_t serial);
    void tick();
    // Polls the progress exactly while a recording plays and someone watches.
    void updateTimer();

    std::shared_ptr<Scheduler> scheduler_;
    Opener opener_;
    std::optional<Uuid> currentID_;
    bool isPlaying_ = false;
    double progress_ = 0;
    bool watched_ = true;
    std::unique_ptr<MediaPlayer> player_;
    std::unique_ptr<Scheduler::Timer> timer_;
    // Counts opened players; the end-of-playback report names its player by this number.
    std::uint64_t serial_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillo
