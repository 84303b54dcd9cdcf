#include "Quillo/SoundEffects.hpp"

#include <QSoundEffect>
#include <QUrl>

namespace quillo {

struct SoundEffects::Impl {
    // Made on first use, so that an application that never plays a sound never opens an audio output.
    std::unique_ptr<QSoundEffect> start, stop;
};

SoundEffects::SoundEffects() : impl_(std::make_unique<Impl>()) {}

SoundEffects::~SoundEffects() = default;

const char* SoundEffects::resource(Sound sound) {
    return sound == Sound::start ? ":/sounds/start.wav" : ":/sounds/stop.wav";
}

void SoundEffects::play(Sound sound) {
    auto& effect = sound == Sound::start ? impl_->start : impl_->stop;
    if (!effect) {
        effect = std::make_unique<QSoundEffect>();
        effect->setSource(QUrl(QStringLiteral("qrc") + QString::fromLatin1(resource(sound))));
        effect->setVolume(0.6f);
    }
    effect->play();
}

}  // namespace quillo
