#pragma once
// The dictation sounds played through Qt Multimedia from the application's resources
// (":/sounds/start.wav", ":/sounds/stop.wav"). Make and use it on the main thread.
#include "Quillo/SoundPlayer.hpp"

#include <memory>

namespace quillo {

class SoundEffects : public SoundPlayer {
public:
    SoundEffects();
    ~SoundEffects() override;
    void play(Sound sound) override;

    // The resource path of each sound.
    static const char* resource(Sound sound);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillo
