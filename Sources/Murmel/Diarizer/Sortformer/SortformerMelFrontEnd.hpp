#pragma once
// The log-mel front end every Sortformer model was trained with: 16 kHz, 128 bands, FFT 512, hop 160,
// window 400 (symmetric Hann), pre-emphasis 0.97, log(x + 2^-24), no frame-count rounding.
#include "Murmel/Shared/Audio/AudioMelSpectrogram.hpp"

namespace murmel {

inline AudioMelSpectrogram makeSortformerMelFrontEnd() {
    return AudioMelSpectrogram(16000, 128, 512, 160, 400, 0.97f, 0, 5.9604645e-8f,
                               AudioMelSpectrogram::LogFloorMode::additive, false);
}

}  // namespace murmel
