#pragma once
// Whole clips through a unified model in its offline mode: windows of about 15 s overlapping by 2 s,
// each encoded in one pass and decoded greedily from a fresh decoder state, their timed tokens merged by
// the batch recogniser's window merge. Also a streaming recogniser in the simplest way: appended audio
// is buffered and finish() transcribes it all at once.
//
// Calls are serialised: one mutex for the transcriptions, load, reset and clean-up (held across model
// calls), and a short-held one for the buffer, the last transcript, the callback and the session.
#include "Murmel/ASR/Streaming/StreamingAsrManager.hpp"
#include "Murmel/ASR/Streaming/Tokenizer.hpp"
#include "Murmel/ASR/Streaming/UnifiedConfig.hpp"
#include "Murmel/ASR/Streaming/UnifiedMelExtractor.hpp"
#include "Murmel/ASR/Streaming/UnifiedRnntDecoder.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Murmel/ASR/TimedToken.hpp"
#include "Murmel/ASR/TokenVocabulary.hpp"
#include "Murmel/Shared/ASRResult.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace murmel {

// The offline windows: W = 15 s in whole frames, overlap O = min(W / 2, 2 s) in whole frames, stride W − O.
struct UnifiedBatchLayout {
    UnifiedConfig config;
    std::int64_t windowSamples() const { return (15 * config.sampleRate / config.frameSamples) * config.frameSamples; }
    std::int64_t overlapSamples() const {
        return (std::min(windowSamples() / 2, 2 * config.sampleRate) / config.frameSamples) * config.frameSamples;
    }
    std::int64_t strideSamples() const { return windowSamples() - overlapSamples(); }
    // 0, then every stride whose window overlaps the end by more than the overlap; empty below 1 sample.
    std::vector<std::int64_t> chunkStarts(std::int64_t totalSamples) const;
};

class UnifiedAsrManager : public StreamingAsrManager {
public:
    struct TranscriptionWithTimings {
        std::string text;
        std::vector<TokenTiming> tokenTimings;
    };

    // Without a configuration: CPU and Neural Engine, low-precision GPU accumulation allowed.
    // Throws ASRError::processingFailed for a geometry with a geometryProblem().
    UnifiedAsrManager(std::optional<platform::MLModelConfiguration> configuration, UnifiedConfig config,
                      UnifiedEncoderPrecision encoderPrecision = UnifiedEncoderPrecision::int8);

    const UnifiedConfig& config() const { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
    platform::MLModelConfiguration mlConfiguration() const;
    const UnifiedBatchLayout& layout() const { return layout_; }

    // Loads the offline encoder, decoder, joint decision and "vocab.json" from a model folder.
    void loadModels(const std::filesystem::path& from);
    // Fetches the family's repository into `to` (a base folder) and loads it. Pass a std::optional to
    // pick this overload.
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
                    ProgressHandler progressHandler = {});
    void loadModels() override;
    // Builds a vocabulary boosting session over the CTC models (`config` absent:
    // CtcVocabularyBoostingSession::itnDefaultConfig()) and replaces the earlier one. Throws the
    // session's errors (CtcTokenizer::Error when a term needs the CTC tokenizer and it cannot be loaded),
    // and then keeps the earlier session.
    void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                     const std::optional<VocabularyRescorer::Config>& config = std::nullopt,
                                     VocabularyBoostingSession::Thresholds thresholds = {});
    // Replaces the session with a ready-made one; throws std::invalid_argument for a null one.
    void configureVocabularyBoosting(std::shared_ptr<VocabularyBoostingSession> session);
    std::shared_ptr<VocabularyBoostingSession> vocabularyBoosting() const;

    // 16 kHz mono samples to text; ASRError::notInitialized before loading.
    std::string transcribe(const std::vector<float>& samples);
    ASRResult transcribeDetailed(const std::vector<float>& samples);
    TranscriptionWithTimings transcribeWithTimings(const std::vector<float>& samples);
    // A buffer of any format, converted first.
    std::string transcribe(const platform::AVAudioPCMBuffer& buffer);

    // family display name + " (offline 15s batch)".
    std::string displayName() const override;
    void appendAudio(const platform::AVAudioPCMBuffer& buffer) override;
    // Does nothing: all work happens in finish().
    void processBufferedAudio() override {}
    // Transcribes the buffered audio, empties the buffer, keeps and reports the text.
    std::string finish() override;
    void reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    // The text of the last finish().
    std::string getPartialTranscript() const override;

    // One timing per token whose id has a piece ("▁" made a space): start = timestamp × spf, end = start
    // + spf, pulled back to the next token's start (never before its own) and to the clip's end.
    static std::vector<TokenTiming> tokenTimings(const std::vector<TimedToken>& tokens, double secondsPerFrame,
                                                 const std::unordered_map<std::int64_t, std::string>& vocabulary,
                                                 std::optional<double> clipDuration);
    // The result with the rescored text, the detected terms and the replacements that apply.
    static ASRResult applying(const VocabularyBoostingSession::RescoreOutput& output, const ASRResult& result);

protected:
    // Every model prediction runs here (a seam for tests).
    virtual std::shared_ptr<platform::MLFeatureProvider> predict(const platform::MLModel& model,
                                                                 const platform::MLFeatureProvider& input);
    // The log-mel features of every window are computed here (a seam for measurements).
    virtual std::pair<std::shared_ptr<platform::MLMultiArray>, std::shared_ptr<platform::MLMultiArray>> melFeatures(
        std::span<const float> window, std::int64_t validCount);

private:
    using Lock = std::unique_lock<std::mutex>;
    // The vocabulary as the window merge reads it, worked out once per load.
    struct MergeVocabulary {
        std::shared_ptr<const Tokenizer> tokenizer;
        TokenVocabulary vocabulary;
        std::optional<std::unordered_set<int>> spliceSafeTokenIds;
        std::optional<std::unordered_map<int, int>> caseVariantIds;
    };
    struct Decoded {
        std::vector<TimedToken> merged;
        std::string text;
        std::shared_ptr<const MergeVocabulary> vocabulary;
    };
    Decoded decode(const std::vector<float>& samples);
    // transcribe() with operationMutex_ already held.
    std::string transcribeHeld(const std::vector<float>& samples);
    std::vector<TimedToken> transcribeWindow(const std::vector<float>& samples, std::int64_t chunkStart, std::int64_t chunkEnd);
    std::optional<VocabularyBoostingSession::RescoreOutput> rescoreIfConfigured(const Decoded& decoded,
                                                                                const std::vector<float>& samples);
    std::vector<TokenTiming> timingsOf(const Decoded& decoded, std::size_t sampleCount) const;
    void storeVocabularyBoosting(std::shared_ptr<VocabularyBoostingSession> session, std::size_t terms);

    AppLogger logger_{"UnifiedOffline"};
    AudioConverter audioConverter_{16000.0, false};
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;
    const UnifiedBatchLayout layout_;

    std::mutex operationMutex_;
    std::shared_ptr<platform::MLModel> encoder_, decoder_, jointDecision_;
    std::unique_ptr<UnifiedRnntDecoder> rnntDecoder_;
    std::optional<UnifiedMelExtractor> melExtractor_;
    std::shared_ptr<platform::MLMultiArray> promptIdArray_;
    std::vector<float> windowBuffer_;  // one window's samples, reused
    std::vector<float> finishSamples_;  // the samples finish() transcribes, reused

    mutable std::mutex stateMutex_;
    platform::MLModelConfiguration mlConfiguration_;
    std::shared_ptr<const MergeVocabulary> vocabulary_;
    std::vector<float> bufferedSamples_;
    std::string lastTranscript_;
    PartialTranscriptCallback partialCallback_;
    std::shared_ptr<VocabularyBoostingSession> vocabularyBoosting_;
};

}  // namespace murmel
