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
    int numSpeakers = 0;
    int preEncoderDims = 0;
    int subsamplingFactor = 0;       // mel frames per encoder frame
    int chunkLen = 0;                // encoder frames per chunk
    int chunkLeftContext = 0;        // encoder frames
    int chunkRightContext = 0;       // encoder frames
    int fifoLen = 0;                 // encoder frames
    int spkcacheLen = 0;             // encoder frames
    int spkcacheUpdatePeriod = 0;    // encoder frames
    int spkcacheSilFramesPerSpk = 0;
    bool debugMode = false;
    int sampleRate = 0;              // Hz
    int melWindow = 0;               // samples
    int melStride = 0;               // samples
    int melFeatures = 0;
    float silenceThreshold = 0;
    float predScoreThreshold = 0;
    float scoresBoostLatest = 0;
    float strongBoostRate = 0;
    float weakBoostRate = 0;
    float minPosScoresRate = 0;
    int maxIndex = 0;

    bool operator==(const SortformerConfig&) const = default;
};

}  // namespace murmel
