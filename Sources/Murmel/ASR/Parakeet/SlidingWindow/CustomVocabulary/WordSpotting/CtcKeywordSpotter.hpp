#pragma once
// Finds custom-vocabulary terms in audio: runs the CTC model set over 16 kHz mono audio in 15 s
// windows (2 s overlap, overlapping frames averaged in the probability domain) into a matrix of
// per-frame log-probabilities, and scores every term's token ids against it with the keyword DP.
// Immutable after construction; copies share the loaded models.
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace murmel {

class CtcKeywordSpotter {
public:
    using Matrix = std::vector<std::vector<float>>;  // frames × classes, natural logs

    struct KeywordDetection {
        CustomVocabularyTerm term;
        float score = 0;       // average log-probability per non-wildcard token
        int totalFrames = 0;   // rows of the matrix it was found in
        int startFrame = 0;
        int endFrame = 0;      // one past the last frame that emitted a term token
        double startTime = 0;  // seconds from the start of the audio
        double endTime = 0;
    };
    struct SpotKeywordsResult {
        std::vector<KeywordDetection> detections;
        Matrix logProbs;
        double frameDuration = 0;  // seconds per row
        int totalFrames = 0;
    };
    struct CtcLogProbResult {
        Matrix logProbs;
        double frameDuration = 0;
        int totalFrames = 0;
        int audioSamplesUsed = 0;
    };

    // `blankId`: the blank's class index in every row (the vocabulary size for the boosting session).
    CtcKeywordSpotter(CtcModels models, int blankId);

    AppLogger logger{"CtcKeywordSpotter"};
    CtcModels models;
    int blankId;
    int sampleRate = 16000;
    int maxModelSamples = 240000;     // 15 s model window
    int chunkOverlapSamples = 32000;  // 2 s
    bool debugMode = false;
    float temperature = 1.0f;
    float blankBias = 0.0f;

    // Computes the matrix of `audioSamples` (16 kHz mono) and spots every term of `customVocabulary`
    // in it; `minScore` absent uses −15 for every term. Throws the models' errors and ASRError.
    SpotKeywordsResult spotKeywordsWithLogProbs(const std::vector<float>& audioSamples,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore) const;
    // Spots the terms in a matrix the caller already has. Never throws.
    SpotKeywordsResult spotKeywordsFromLogProbs(const Matrix& logProbs, double frameDuration,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore) const;
    // The detections of spotKeywordsFromLogProbs alone, without a copy of the matrix in the result (the
    // copy of a 15 s matrix costs more than spotting a few terms in it). Never throws.
    std::vector<KeywordDetection> keywordDetections(const Matrix& logProbs, double frameDuration,
                                                    const CustomVocabularyContext& customVocabulary,
                                                    std::optional<float> minScore) const;

    // One model window (at most `maxModelSamples` samples).
    CtcLogProbResult computeWithStagedModels(const float* samples, std::size_t count) const;
    // Audio longer than one window: chunks of `maxModelSamples` every maxModelSamples − overlap samples.
    CtcLogProbResult computeLogProbsChunked(const std::vector<float>& audioSamples) const;
    // The sample ranges computeLogProbsChunked runs, [start, end).
    std::vector<std::pair<std::size_t, std::size_t>> chunkPlan(std::size_t sampleCount) const;
    // Keeps the rows that cover `audioSampleCount` real samples of a padded window.
    Matrix trimLogProbs(Matrix logProbs, int audioSampleCount) const;
    // Averages two frames in the probability domain: log((e^a + e^b) / 2) element-wise.
    static void averageInto(std::vector<float>& accumulated, const std::vector<float>& row);

    // A zero-filled [1, maxSamples] (rank 2) or [maxSamples] array of `dataType` holding the first
    // samples; returns it with the number copied.
    static std::pair<std::shared_ptr<platform::MLMultiArray>, int> makePaddedAudioArray(const float* samples, std::size_t count,
                                                                                      int maxSamples, int rank,
                                                                                      platform::MLMultiArrayDataType dataType);
    // Log-softmax rows from a CTC head output of rank 3 [1, T, V] or rank 4 [1, V, 1, T], read
    // through its strides. Throws ASRError::processingFailed for any other rank.
    static Matrix makeLogProbs(const platform::MLMultiArray& output, float temperature, float blankBias, int blankId);
    static std::vector<float> logSoftmax(const std::vector<float>& values, float temperature);
    static Matrix applyLogSoftmax(const Matrix& rawLogits, int blankId, float temperature, float blankBias);

private:
    std::vector<KeywordDetection> termLoop(const Matrix& logProbs, double frameDuration,
                                           const CustomVocabularyContext& customVocabulary, std::optional<float> minScore) const;
};

}  // namespace murmel
