#pragma once
// The fixed numbers of the StyleTTS2 engine: output rate and frame hop, the token-axis sizes of its
// BERT and diffusion-sampler models, the reference mel's analysis settings, the Karras schedule of the
// style sampler and the style-blend defaults.
#include <array>
#include <cstdint>

namespace murmel {

struct StyleTTS2Constants {
    StyleTTS2Constants() = delete;

    // Hz of every waveform the engine returns.
    static constexpr int sampleRate = 24000;
    // Samples between acoustic frames at 24000 Hz (12.5 ms).
    static constexpr int hopSamples = 300;
    // Samples cut from the end of every decoded waveform.
    static constexpr int tailTrimSamples = 50;
    // Token axis of the default BERT and sampler models: sequences of up to 57 ids are padded to 57.
    static constexpr int defaultBertTokens = 57;
    // Token axes of the bucket models for longer sequences, searched in this order.
    static constexpr std::array<int, 3> bucketTokenSizes = {64, 128, 256};
    // The largest bucket (0 when there is none).
    static constexpr int largestBucket() {
        int largest = 0;
        for (const int size : bucketTokenSizes) largest = size > largest ? size : largest;
        return largest;
    }
    static constexpr int maxPhonemeChunkChars();

    // The reference mel: a 2048-point power spectrum of a 1200-sample Hann window every 300 samples,
    // 80 bands of a filterbank built for 16000 Hz, ln(x + 1e-5), then (x - (-4)) / 4.
    static constexpr int melFilterSampleRate = 16000;
    static constexpr int melNFFT = 2048;
    static constexpr int melWinLength = 1200;
    static constexpr int melHopLength = 300;
    static constexpr int melNMels = 80;
    static constexpr float melLogEpsilon = 1e-5f;
    static constexpr float melLogMean = -4.0f;
    static constexpr float melLogStd = 4.0f;

    // The Karras schedule of the style sampler (the fused sampler model runs its own loop).
    static constexpr int diffusionSteps = 5;
    static constexpr double sigmaMin = 0.0001;
    static constexpr double sigmaMax = 3.0;
    static constexpr double rhoSchedule = 9.0;

    // Weights of the sampled style in the acoustic (alpha) and prosodic (beta) halves of the style.
    static constexpr float defaultAlpha = 0.3f;
    static constexpr float defaultBeta = 0.7f;
    // Values of a style vector, and where its acoustic half ends and its prosodic half begins.
    static constexpr int styleDim = 256;
    static constexpr int refSplit = 128;
    // The aligned prosody and text features move one frame to the right before F0/energy and decoding.
    static constexpr bool applyHifiganAsrShift = true;
};

constexpr int StyleTTS2Constants::maxPhonemeChunkChars() { return (bucketTokenSizes.empty() ? 256 : largestBucket()) - 1; }

}  // namespace murmel
