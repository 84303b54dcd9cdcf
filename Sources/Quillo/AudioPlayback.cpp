/*
 * Plays at most one recording at a time and publishes which entry is loaded, whether it plays and
 * how far it has got. toggle() either pauses or resumes the loaded player, or unloads it and opens
 * a new one through the opener. Each opened player gets a serial number, and its end-of-media
 * callback posts through the scheduler to the main thread, where finished() unloads only the
 * player whose serial is still the latest. updateTimer() keeps a repeating timer exactly while a
 * player plays and someone watches, and each tick turns the position into progress. The alive_
 * flag, cleared in the destructor, makes end reports posted afterwards do nothing.
 */
#include "Quillo/AudioPlayback.hpp"

#include "Quillo/QtScheduler.hpp"
#include "QuilloCore/SpeechServices.hpp"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

#include <cmath>
#include <cstdio>

namespace quillo {
namespace {

// Wraps QMediaPlayer; its duration is the one read from the file before opening, not one asked
// from the player.
class QtMediaPlayer : public MediaPlayer {
public:
    QtMediaPlayer(const std::filesystem::path& url, double duration, std::function<void()> finished)
        : duration_(duration) {
        player_.setAudioOutput(&output_);
        // The connection's context object is player_, so it goes away with the player; the lambda
        // holds its own copy of `finished`.
        QObject::connect(&player_, &QMediaPlayer::mediaStatusChanged, &player_,
                         [finished](QMediaPlayer::MediaStatus status) {
                             if (status == QMediaPlayer::EndOfMedia && finished) finished();
                         });
        player_.setSource(QUrl::fromLocalFile(QString::fromStdString(url.string())));
    }
    ~QtMediaPlayer() override { player_.stop(); }
    void play() override { player_.play(); }
    void pause() override { player_.pause(); }
    void stop() override { player_.stop(); }
    bool isPlaying() const override { return player_.playbackState() == QMediaPlayer::PlayingState; }
    // Qt reports the position in milliseconds, so 1500 becomes 1.5 seconds.
    double currentTime() const override { return static_cast<double>(player_.position()) / 1000.0; }
    double duration() const override { return duration_; }

private:
    // Declared before player_, so it is destroyed after it and the output the player was given
    // stays valid for the player's whole life.
    QAudioOutput output_;
    QMediaPlayer player_;
    double duration_;
};

}  // namespace

// A null scheduler or opener is replaced by the Qt scheduler or the Qt Multimedia opener.
AudioPlayback::AudioPlayback(std::shared_ptr<Scheduler> scheduler, Opener opener)
    : scheduler_(scheduler ? std::move(scheduler) : std::make_shared<QtScheduler>()),
      opener_(opener ? std::move(opener) : mediaOpener()) {}

// Posted end reports check this flag, and the timer is dropped before the player stops, so no tick
// or finished() runs on a destroyed object.
AudioPlayback::~AudioPlayback() {
    *alive_ = false;
    timer_.reset();
    if (player_) player_->stop();
}

std::optional<double> AudioPlayback::fileDuration(const std::filesystem::path& url) {
    // Reading audio files takes the speech module; without it no recording can be played.
    try {
        return SpeechServices::shared().audioFileDuration(url);
    } catch (const SpeechModuleError& error) {
        // The failure is logged and reported as no duration, which makes the opener return null.
        std::fprintf(stderr, "Quillo: %s\n", error.what());
        return std::nullopt;
    }
}

AudioPlayback::Opener AudioPlayback::mediaOpener() {
    return [](const std::filesystem::path& url, std::function<void()> finished) -> std::unique_ptr<MediaPlayer> {
        // The file is checked (and its duration read) before the player gets it, so that a missing or
        // non-audio file fails at once, as the toggle expects.
        const auto duration = fileDuration(url);
        if (!duration) return nullptr;
        return std::make_unique<QtMediaPlayer>(url, *duration, std::move(finished));
    };
}

// Example: duration 125.4 and progress 0.5 on the loaded entry give 62.7, rounded to 63 and shown
// as "1:03"; not loaded, 125 gives "2:05". NaN, infinite or negative values show "0:00", and the
// cap at 1e15 keeps llround within long long.
std::string AudioPlayback::timeLabel(double duration, bool isCurrent, double progress) {
    double seconds = isCurrent ? duration * progress : duration;
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    const long long s = std::llround(std::min(seconds, 1e15));
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

void AudioPlayback::toggle(const Uuid& id, const std::filesystem::path& url) {
    // Same entry with a player loaded: only pause or resume, without reopening the file.
    if (currentID_ == id && player_) {
        const bool wasPlaying = player_->isPlaying();
        if (wasPlaying) {
            player_->pause();
        } else {
            player_->play();
        }
        // The flag is set from the state read before the call, not by asking the player again.
        isPlaying_ = !wasPlaying;
        updateTimer();
        Q_EMIT changed();
        return;
    }
    // The old player is unloaded, and changed() emitted, before the new file is opened.
    stop();
    // The serial advances even when opening fails, so a late report from any earlier player no
    // longer matches.
    const std::uint64_t serial = ++serial_;
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<Scheduler> scheduler = scheduler_;
    // Only weak pointers are captured, so a late callback holds neither the scheduler nor the
    // alive flag alive and finds out whether this object still exists.
    auto player = opener_(url, [this, alive, scheduler, serial] {
        // May run on any thread: only hop to the main thread here.
        if (const auto hop = scheduler.lock()) {
            hop->post([this, alive, serial] {
                if (const auto living = alive.lock(); living && *living) finished(serial);
            });
        }
    });
    // Opening failed: stop() has already left the object idle.
    if (!player) return;
    player->play();
    player_ = std::move(player);
    currentID_ = id;
    isPlaying_ = true;
    updateTimer();
    Q_EMIT changed();
}

// A timer that already exists is kept rather than restarted while it is still wanted.
void AudioPlayback::updateTimer() {
    const bool wanted = player_ && isPlaying_ && watched_;
    if (wanted && !timer_) {
        timer_ = scheduler_->every(progressInterval, [this] { tick(); });
    } else if (!wanted) {
        timer_.reset();
    }
}

void AudioPlayback::setWatched(bool watched) {
    if (watched == watched_) return;
    watched_ = watched;
    // One tick brings the progress up to date before polling resumes.
    if (watched_ && player_) tick();  // what happened while nobody looked
    updateTimer();
}

void AudioPlayback::tick() {
    if (!player_) return;
    const double duration = player_->duration();
    // With 3 s played of 12, progress becomes 0.25; a duration of zero or less leaves the progress
    // unchanged rather than dividing by it.
    if (duration > 0) progress_ = player_->currentTime() / duration;
    Q_EMIT changed();
}

void AudioPlayback::stop() {
    if (player_) player_->stop();
    player_.reset();
    timer_.reset();
    currentID_.reset();
    isPlaying_ = false;
    progress_ = 0;
    Q_EMIT changed();
}

void AudioPlayback::finished(std::uint64_t serial) {
    // Only the player that reported its end is unloaded: by the time the report arrives here, the user
    // may have started another recording, which must go on playing.
    if (serial != serial_ || !player_) return;
    stop();
}

}  // namespace quillo
