#pragma once
// The log-mel front end every Sortformer and Nemotron 3 model was trained with: 16 kHz, 128 bands, FFT
// 512, hop 160, window 400 (symmetric Hann), pre-emphasis 0.97 (`preemph`; 0 for a caller that applies
// it itself), log(x + 2^-24), no frame-count rounding.
#include "Murmel/Shared/Audio/AudioMelSpectrogram.hpp"

namespace murmel {

inline AudioMelSpectrogram makeSortformerMelFrontEnd(float preemph = 0.97f) {
    return AudioMelSpectrogram(16000, 128, 512, 160, 400, preemph, 0, 5.9604645e-8f,
                               AudioMelSpectrogram::LogFloorMode::additive, false);
}

}  // namespace murmel
