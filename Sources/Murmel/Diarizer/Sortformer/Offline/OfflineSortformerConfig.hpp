#pragma once
// The fixed window geometry of the offline Sortformer model: windows of 384 output frames (30.72 s)
// that overlap by a configurable number of output frames.
#include "Murmel/ModelNames.hpp"

namespace murmel {

struct OfflineSortformerConfig {
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    int windowOutputFrames = 384;  // model output frames per window
    int subsamplingFactor = 8;     // mel frames per output frame
    int numSpeakers = 4;
    int melFeatures = 128;
    int sampleRate = 16000;        // Hz
    int melWindow = 400;           // samples
    int melStride = 160;           // samples
    int overlapOutputFrames = 100; // output frames shared by consecutive windows

    OfflineSortformerConfig() = default;
    OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision precision, int overlapOutputFrames)
        : precision(precision), overlapOutputFrames(overlapOutputFrames) {}
    // fp16 with an overlap of 100 output frames.
    static OfflineSortformerConfig offlineV2_1() { return {}; }

    // 0.08 s, in single precision.
    float frameDurationSeconds() const {
        return (static_cast<float>(subsamplingFactor) * static_cast<float>(melStride)) / static_cast<float>(sampleRate);
    }
    int windowMelFrames() const { return windowOutputFrames * subsamplingFactor; }

    bool operator==(const OfflineSortformerConfig&) const = default;
};

}  // namespace murmel
