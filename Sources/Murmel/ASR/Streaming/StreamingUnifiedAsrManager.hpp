#pragma once
// The live recogniser over the unified models: buffered 16 kHz samples are cut into overlapping windows
// (left context, chunk, right look-ahead), the streaming encoder runs once per window, and the greedy
// decoder decodes only the window's frames not decoded before and not look-ahead. With a vocabulary
// boosting session, text is gathered into segments of at least 15 s, each rescored once.
//
// Calls are serialised as in the other streaming recognisers: one mutex for the decoding operations,
// held across model calls, and a short-held one for what appendAudio, the reads and the setters touch. A
// window moves the windower on only when it succeeded, so a failed window is planned again by the next
// call instead of being lost.
#include "Murmel/ASR/Streaming/StreamingAsrManager.hpp"
#include "Murmel/ASR/Streaming/Tokenizer.hpp"
#include "Murmel/ASR/Streaming/UnifiedConfig.hpp"
#include "Murmel/ASR/Streaming/UnifiedMelExtractor.hpp"
#include "Murmel/ASR/Streaming/UnifiedRnntDecoder.hpp"
#include "Murmel/ASR/Streaming/UnifiedStreamingWindower.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Murmel/Shared/RescoringResult.hpp"
#include "Murmel/Shared/TokenTiming.hpp"
#include "Murmel/Shared/WordTiming.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace murmel {

class StreamingUnifiedAsrManager : public StreamingAsrManager {
public:
    // The least audio of a rescoring segment, and the audio kept before the next segment's first token.
    static constexpr double vocabSegmentSeconds = 15.0;
    static constexpr double vocabPreRollSeconds = 1.0;

    // Without a configuration: CPU and Neural Engine, low-precision GPU accumulation allowed.
    // Throws ASRError::processingFailed for a geometry with a geometryProblem().
    StreamingUnifiedAsrManager(std::optional<platform::MLModelConfiguration> configuration, UnifiedConfig config,
                               UnifiedEncoderPrecision encoderPrecision = UnifiedEncoderPrecision::int8);

    // family display name + " (" + latencyMs + "ms)".
    std::string displayName() const override;
    const UnifiedConfig& config() const { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
    platform::MLModelConfiguration mlConfiguration() const;
    std::shared_ptr<VocabularyBoostingSession> vocabularyBoosting() const;

    void loadModels() override;
    // Fetches the family's repository into `to` (a base folder; absent: application support / Murmel /
    // Models) and loads it. Pass a std::optional to pick this overload.
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
                    ProgressHandler progressHandler = {});
    // Loads the streaming encoder for the geometry, the decoder, the joint decision and "vocab.json".
    void loadModels(const std::filesystem::path& from);
    // Builds a vocabulary boosting session over the CTC models (`config` absent:
    // CtcVocabularyBoostingSession::itnDefaultConfig()) and puts it in place of the earlier one: text
    // decoded so far becomes final; later text is gathered and rescored per segment. Throws the
    // session's errors (CtcTokenizer::Error when a term needs the CTC tokenizer and it cannot be loaded),
    // and then nothing changes.
    void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                     const std::optional<VocabularyRescorer::Config>& config = std::nullopt,
                                     VocabularyBoostingSession::Thresholds thresholds = {});
    // The same with a ready-made session. Throws std::invalid_argument for a null session.
    void configureVocabularyBoosting(std::shared_ptr<VocabularyBoostingSession> session);

    void appendAudio(const platform::AVAudioPCMBuffer& buffer) override;
    void processBufferedAudio() override;
    std::string finish() override;
    std::string getPartialTranscript() const override;
    std::vector<TokenTiming> consumeTokenTimings();
    std::vector<WordTiming> consumeWordTimings();
    std::vector<RescoringResult> consumeVocabularyReplacements();
    void reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;

    // The segment cut: the whole list when forced, else the last word start at index ≥ 1; nothing for an
    // empty list or when no later word start exists.
    static std::optional<std::size_t> vocabSegmentCut(const std::vector<TokenTiming>& timings, bool force);
    // The timings starting at or after `segmentStartSeconds`, moved to start there.
    static std::vector<TokenTiming> segmentLocalTimings(const std::vector<TokenTiming>& timings, double segmentStartSeconds);

protected:
    // Every model prediction runs here (a seam for tests).
    virtual std::shared_ptr<platform::MLFeatureProvider> predict(const platform::MLModel& model,
                                                                 const platform::MLFeatureProvider& input);
    // The log-mel features of every window are computed here (a seam for measurements).
    virtual std::pair<std::shared_ptr<platform::MLMultiArray>, std::shared_ptr<platform::MLMultiArray>> melFeatures(
        std::span<const float> window, std::int64_t validCount);

private:
    using Lock = std::unique_lock<std::mutex>;
    void runWindows(bool isFinal);
    void processWindow(const UnifiedStreamingWindower::WindowPlan& plan, UnifiedStreamingWindower& windower);
    void maybeRescoreSegment(bool force);
    std::string currentTranscriptLocked() const;
    void trimSamplesLocked(std::int64_t consumedSamples);
    void storeVocabularyBoosting(std::shared_ptr<VocabularyBoostingSession> session, std::size_t terms);

    AppLogger logger_{"UnifiedStreaming"};
    AudioConverter audioConverter_{16000.0, false};
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;

    std::mutex operationMutex_;
    // Operation state (operationMutex_).
    std::shared_ptr<platform::MLModel> encoder_, decoder_, jointDecision_;
    std::optional<UnifiedMelExtractor> melExtractor_;
    std::shared_ptr<platform::MLMultiArray> promptIdArray_;
    std::unique_ptr<UnifiedRnntDecoder> rnntDecoder_;
    UnifiedStreamingWindower windower_;
    std::vector<float> windowBuffer_;  // a shorter window's samples and zeros, reused from window to window

    mutable std::mutex stateMutex_;
    platform::MLModelConfiguration mlConfiguration_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    // The buffered samples, shared with the window being read (outside this lock): while a window holds
    // them, appendAudio appends in place only where the vector has room, else moves on to a new one.
    std::shared_ptr<std::vector<float>> samples_ = std::make_shared<std::vector<float>>();
    std::int64_t samplesGlobalStart_ = 0;
    std::string transcriptCache_;
    std::vector<TokenTiming> pendingTokenTimings_;
    PartialTranscriptCallback partialCallback_;
    std::shared_ptr<VocabularyBoostingSession> vocabularyBoosting_;
    std::string rescoredTranscript_;
    std::vector<TokenTiming> vocabTimings_;
    std::vector<float> vocabAudio_;
    std::int64_t vocabAudioGlobalStart_ = 0;
    std::vector<RescoringResult> pendingVocabReplacements_;
};

}  // namespace murmel
