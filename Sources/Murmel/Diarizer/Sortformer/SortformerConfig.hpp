#pragma once
// The configuration of the Sortformer streaming diarizer: the model variant it runs and the chunking,
// speaker-cache and scoring values that model was built for. Frame counts are in model frames (one per
// `subsamplingFactor` mel frames, 80 ms) unless a name says mel frames.
#include "Murmel/ModelNames.hpp"

#include <optional>

namespace murmel {

struct SortformerConfig {
    std::optional<ModelNames::Sortformer::Variant> modelVariant;  // the model file to fetch; none: not by name
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    int numSpeakers = 4;             // speaker slots of the model
    int preEncoderDims = 512;        // floats per embedding frame
    int subsamplingFactor = 8;       // mel frames per model frame
    int chunkLen = 6;                // core model frames per chunk, ≥ 1
    int chunkLeftContext = 1;        // model frames of left context, ≥ 0
    int chunkRightContext = 7;       // model frames of right context, ≥ 0
    int fifoLen = 40;                // model frames the FIFO holds before spilling
    int spkcacheLen = 188;           // model frames of the speaker cache after compression
    int spkcacheUpdatePeriod = 31;   // fewest model frames moved from the FIFO at one spill
    int spkcacheSilFramesPerSpk = 3; // cache slots per speaker reserved for the mean silence embedding
    bool debugMode = false;          // prints a summary line after a whole-recording run
    int sampleRate = 16000;          // Hz
    int melWindow = 400;             // samples
    int melStride = 160;             // samples
    int melFeatures = 128;           // mel bands per frame
    float silenceThreshold = 0.2f;   // a frame whose probabilities sum below this is silence
    float predScoreThreshold = 0.25f;  // floor of the probabilities in the cache scores, 0 ... 1
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;
    int maxIndex = 99999;            // index of unused cache slots; above every frame × speaker index

    // The values of each released model variant (`defaultConfig` is fastV2_1).
    static SortformerConfig defaultConfig();
    static SortformerConfig fastV2();
    static SortformerConfig fastV2_1();
    static SortformerConfig balancedV2();
    static SortformerConfig balancedV2_1();
    static SortformerConfig highContextV2();
    static SortformerConfig highContextV2_1();
    static SortformerConfig efficientV2_1();

    // Every value as given after three corrections: chunkLen at least 1; spkcacheLen at least
    // (spkcacheSilFramesPerSpk + 1) × 4; spkcacheUpdatePeriod within [chunkLen, fifoLen + chunkLen].
    static SortformerConfig make(std::optional<ModelNames::Sortformer::Variant> modelVariant,
                                 ModelNames::Sortformer::ModelPrecision precision, int chunkLen, int chunkLeftContext,
                                 int chunkRightContext, int fifoLen, int spkcacheLen, int spkcacheUpdatePeriod,
                                 float silenceThreshold, int spkcacheSilFramesPerSpk, float predScoreThreshold,
                                 float scoresBoostLatest, float strongBoostRate, float weakBoostRate,
                                 float minPosScoresRate, bool debugMode);

    // subsamplingFactor × melStride / sampleRate in single precision (0.08 s).
    float frameDurationSeconds() const {
        return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
    }
    // Mel frames of a full chunk with both contexts, and of its core.
    int chunkMelFrames() const { return (chunkLen + chunkLeftContext + chunkRightContext) * subsamplingFactor; }
    int coreFrames() const { return subsamplingFactor * chunkLen; }
    // Same chunk size, FIFO and speaker cache.
    bool isCompatible(const SortformerConfig& other) const {
        return chunkMelFrames() == other.chunkMelFrames() && fifoLen == other.fifoLen &&
               spkcacheLen == other.spkcacheLen;
    }

    // Throws SortformerError::configurationError naming the first value the diarizer cannot work with
    // (a chunk length below 1, negative contexts or lengths, a probability floor outside [0, 1], ...).
    void validate() const;

    bool operator==(const SortformerConfig&) const = default;
};

}  // namespace murmel
