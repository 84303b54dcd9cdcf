#pragma once
// The configuration of the Sortformer streaming diarizer: the model it runs and the chunking, speaker
// cache and scoring values that model was built for. ModelNames::Sortformer::defaultConfiguration
// gives the values of each released model.
#include "Murmel/ModelNames.hpp"

#include <optional>

namespace murmel {

struct SortformerConfig {
    std::optional<ModelNames::Sortformer::Variant> modelVariant;
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    int numSpeakers = 4;
    int preEncoderDims = 512;
    int subsamplingFactor = 8;       // mel frames per encoder frame
    int chunkLen = 6;                // encoder frames per chunk
    int chunkLeftContext = 1;        // encoder frames
    int chunkRightContext = 7;       // encoder frames
    int fifoLen = 40;                // encoder frames
    int spkcacheLen = 188;           // encoder frames
    int spkcacheUpdatePeriod = 31;   // encoder frames
    int spkcacheSilFramesPerSpk = 3;
    bool debugMode = false;
    int sampleRate = 16000;          // Hz
    int melWindow = 400;             // samples
    int melStride = 160;             // samples
    int melFeatures = 128;
    float silenceThreshold = 0.2f;
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;
    int maxIndex = 99999;

    bool operator==(const SortformerConfig&) const = default;
};

}  // namespace murmel
