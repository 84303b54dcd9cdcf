#pragma once
// The fixed numbers of the batch recogniser.
#include "Murmel/ASR/TokenVocabulary.hpp"

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

namespace murmel {

struct ASRConstants {
    static constexpr int sampleRate = 16000;                    // Hz of every model input
    static constexpr double maxDurationSeconds = 15.0;          // longest audio decoded as one window
    static constexpr int maxModelSamples = 240000;              // one window's model input, samples
    static constexpr double minimumAudioDurationSeconds = 0.3;  // shortest accepted input
    static constexpr int melHopSize = 160;                      // samples per mel frame
    static constexpr int encoderSubsampling = 8;                // mel frames per encoder frame
    static constexpr int encoderHiddenSize = 1024;              // encoder output width (512 for the 110M model)
    static constexpr int decoderHiddenSize = 640;               // LSTM state width of the prediction network
    static constexpr int samplesPerEncoderFrame = 1280;         // 160 × 8
    static constexpr double secondsPerEncoderFrame = 0.08;      // 1280 / 16000
    static constexpr double highWERThreshold = 0.15;
    static constexpr std::array<int, 3> punctuationTokens{7883, 7956, 8020};  // before a vocabulary is loaded
    static constexpr std::string_view sentencePieceWordBoundary = "\u2581";
    static constexpr std::string_view sentencePieceUnknownToken = "<unk>";
    static constexpr int standardOverlapFrames = 25;
    static constexpr int duplicateFrameTolerance = 25;
    static constexpr float minConfidence = 0.1f;
    static constexpr float maxConfidence = 1.0f;

    // ".", "?", "!", "。", "？", "！": pieces that end a sentence.
    static const std::set<std::string>& sentenceFinalPunctuation();
    // Encoder frames covering `samples`: samples / 1280 rounded up (0 gives 0).
    static int calculateEncoderFrames(int samples);
    // The shortest accepted input at `sampleRate` Hz: rate × 0.3, truncated (4800 at 16 kHz).
    static int minimumRequiredSamples(int sampleRate);
    // The ids whose piece, without one leading "▁" (or else one leading space), is sentence-final
    // punctuation.
    static std::unordered_set<int> punctuationTokenIds(const TokenVocabulary& vocabulary);
};

}  // namespace murmel
