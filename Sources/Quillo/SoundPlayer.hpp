#pragma once
// The two short sounds of a dictation.
namespace quillo {

class SoundPlayer {
public:
    enum class Sound { start, stop };
    virtual ~SoundPlayer() = default;
    // Plays the sound without waiting for it; a sound that cannot be played is skipped silently.
    virtual void play(Sound sound) = 0;
};

}  // namespace quillo
