#pragma once
// Transcription of audio longer than one model window (240000 samples). The processor owns the audio
// of one long transcription (through a sample source, in memory or on disk), plans overlapping windows
// whose starts fall into pauses, decodes them on a pool of recognisers sharing one loaded model set,
// folds their token streams left to right, removes words repeated in two letter cases at the seams and
// re-decodes seam gaps that swallowed speech.
//
// Positions and lengths are samples of 16 kHz mono audio; frames are encoder frames of 1280 samples
// (0.08 s). Planning reads the source in small blocks, never the whole audio at once.
#include "Murmel/ASR/ASRConfig.hpp"
#include "Murmel/ASR/AsrModelVersion.hpp"
#include "Murmel/ASR/Language.hpp"
#include "Murmel/ASR/TDT/TdtDecoderState.hpp"
#include "Murmel/ASR/TimedToken.hpp"
#include "Murmel/ASR/TokenVocabulary.hpp"
#include "Murmel/Shared/ASRResult.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/AudioSampleSource.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace murmel {

class AsrManager;

// The fixed thresholds of dual-decode arbitration.
struct DualDecodeThresholds {
    int probeSeams = 3;              // seams probed: windows 1, 2 and 3
    int warmupPrefixFrames = 7;      // longest warm-up prefix of a plan-B window (0.56 s)
    float minConfidenceGain = 0.001f;  // plan B must beat plan A's mean confidence by more than this
    float maxShrinkRatio = 0.9f;     // plan B may keep at most this share of plan A's tokens
    float minShrinkRatio = 0.6f;     // below this share of plan A's tokens plan B is refused
    float minGrowthRatio = 1.15f;    // plan C must have at least this many times plan A's tokens
    float confidenceTolerance = 0.03f;  // plan C's mean confidence within ± this of plan A's
    float minAgreement = 0.75f;      // share of plan A's probe tokens that plan C must confirm
};

class ChunkProcessor {
public:
    // One planned window start.
    struct ChunkStartDecision {
        std::int64_t start = 0;        // first sample of the window's own audio
        bool useWarmupPrefix = false;  // the window may be preceded by a decoder warm-up prefix
        bool pauseCut = false;         // placed in a detected pause
        bool operator==(const ChunkStartDecision&) const = default;
    };

    // One window to decode.
    struct PlannedWindow {
        int index = 0;
        std::int64_t start = 0;          // first sample of the window's own audio
        std::int64_t warmupSamples = 0;  // samples before start decoded only to warm the decoder up
        std::int64_t contextSamples = 0; // samples before start given to the spectrogram as context
        std::int64_t chunkEnd = 0;       // end (exclusive) of the span the window is sized for
        std::int64_t audioEnd = 0;       // end (exclusive) of the audio read; at most chunkEnd
        bool isLastChunk = false;
        bool operator==(const PlannedWindow&) const = default;
    };

    // A window's decoded span in frames.
    struct WindowFrames {
        int decodeStart = 0;
        int end = 0;
        bool operator==(const WindowFrames&) const = default;
        static WindowFrames of(const PlannedWindow& window);
    };

    // The two windows joined at a seam, for timing realignment.
    struct SeamWindows {
        WindowFrames left;
        WindowFrames right;
    };

    // A token of an overlap region with its position in its window's list and its span in seconds.
    struct IndexedToken {
        int index = 0;
        TimedToken token;
        double start = 0;  // timestamp × 0.08
        double end = 0;    // (timestamp + 1) × 0.08
    };

    struct Layout {
        std::int64_t chunkSamples = 0;
        std::int64_t strideSamples = 0;
        std::int64_t melContextSamples = 0;
        std::int64_t warmupPrefixSamples = 0;
        bool operator==(const Layout&) const = default;
    };

    struct BoundaryCandidate {
        std::int64_t start = 0;
        float score = 0;
        float medianScore = 0;
    };

    // A comparable word text and the frame of its first token.
    struct NeighborWord {
        std::string text;
        int timestamp = 0;
        bool operator==(const NeighborWord&) const = default;
    };

    struct ProbePlacement {
        std::int64_t start = 0;
        std::vector<float> audio;
        bool isLastChunk = false;
    };

    // One seam gap to re-decode.
    struct SeamGapProbe {
        int gapStartFrame = 0;
        int gapEndFrame = 0;
        std::optional<NeighborWord> leadWord;
        NeighborWord tailWord;
        std::vector<ProbePlacement> placements;
    };

    static constexpr DualDecodeThresholds dualDecodeThresholds{};

    // What the probe of the three window plans found, and the plan it chose ('A', 'B' or 'C').
    struct DualDecodeProbe {
        int countA = 0, countB = 0, countC = 0;
        float meanA = 0, meanB = 0, meanC = 0;  // mean token confidence; −∞ without tokens
        float ratioB = 1, ratioC = 1;           // token counts against plan A's; 1 when A has none
        float agreement = 1;                    // share of A's tokens that C confirms; 1 when A has none
        char choice = 'A';
        bool operator==(const DualDecodeProbe&) const = default;
    };

    using TokenIdSet = std::unordered_set<int>;
    using CaseVariantIds = std::unordered_map<int, int>;
    using ProgressHandler = std::function<void(double)>;
    using Workers = std::vector<std::shared_ptr<AsrManager>>;

    struct ChunkTokens {
        std::vector<int> tokens;
        std::vector<int> timestamps;     // global frames
        std::vector<float> confidences;
        std::vector<int> durations;
    };

    // The source is shared with copies of the processor. `totalSamples` is the audio's length.
    ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource, std::int64_t totalSamples,
                   double overlapSeconds = 2.0, std::int64_t melContextSamples = 1280, int noMelWarmupPrefixFrames = 0);

    std::int64_t totalSamples() const noexcept { return totalSamples_; }
    double overlapSeconds() const noexcept { return overlapSeconds_; }

    // MARK: planning (every reading operation passes the source's failure on unchanged)

    // (chunk, stride, mel context, warm-up) for a model window of 240000 samples.
    Layout chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const;
    // min(chunk / 2, overlapSeconds × 16000) rounded down to whole frames.
    std::int64_t overlapSamples(std::int64_t chunkSamples) const;
    // 0, stride, 2·stride … below totalSamples, all flags false.
    std::vector<ChunkStartDecision> regularChunkStarts(std::int64_t strideSamples) const;
    // Window starts moved into pauses near the stride grid.
    std::vector<ChunkStartDecision> silenceAlignedChunkStarts(std::int64_t chunkSamples, std::int64_t strideSamples,
                                                              bool canUseWarmupPrefix, bool preferLatePause) const;
    // Sum of squares of every frame (the last may be short).
    std::vector<float> frameEnergySums() const;
    // The middle of the latest pause of at least 3 quiet boundaries in the last 5 s of the window at
    // `previousStart`; absent when there is none.
    std::optional<std::int64_t> latestPauseCut(std::int64_t previousStart, std::int64_t chunkSamples,
                                               const std::vector<float>& frameEnergySums) const;
    // The quietest frame boundary within `searchRadiusFrames` of `targetFrame` that lies in
    // (previousStart, latestCoveredStart], with the median score of all candidates.
    BoundaryCandidate bestBoundaryCandidate(int targetFrame, int searchRadiusFrames, std::int64_t previousStart,
                                            std::int64_t latestCoveredStart, std::int64_t halfEnergyWindowSamples) const;
    // Whether sound begins within 0.2 s of `position`.
    bool shouldUseWarmupPrefix(std::int64_t position) const;
    // Mean square of [centre − h, centre + h) within the audio; 0 when empty.
    float boundaryEnergyScore(std::int64_t centeredAt, std::int64_t halfWindowSamples) const;
    // The end of the last frame (aligned to the audio's end) with a level of at least 0.0005;
    // totalSamples when there is none.
    std::int64_t speechEndSamples() const;
    static std::vector<PlannedWindow> planWindows(const std::vector<ChunkStartDecision>& chunkStarts,
                                                  std::int64_t chunkSamples, std::int64_t strideSamples,
                                                  std::int64_t warmupPrefixSamples, std::int64_t melContextSamples,
                                                  std::int64_t totalSamples, std::int64_t speechEnd, bool endAligned,
                                                  bool pauseCutWindows);
    static std::int64_t lastChunkWarmupSamples(std::int64_t chunkStart, std::int64_t defaultWarmupSamples,
                                               std::int64_t chunkSamples, std::int64_t totalSamples,
                                               std::int64_t speechEndSamples);

    // MARK: transcription

    // Plans, decodes on `parallelChunkConcurrency` workers, merges and repairs; the result's processing
    // time counts from `startTime`. Throws the planning, reading and decoding failures unchanged,
    // ASRError processingFailed for misaligned decoder output and platform::CancellationError.
    ASRResult process(AsrManager& manager, std::chrono::steady_clock::time_point startTime,
                      const ProgressHandler& progressHandler, std::optional<Language> language,
                      const platform::CancellationToken& cancellation = {}) const;
    // The recogniser followed by count − 1 clones sharing its models; absent for count < 1 or without models.
    static std::optional<Workers> makeWorkerPool(const std::shared_ptr<AsrManager>& manager, int count);
    // One window: padded to maxModelSamples and decoded with frames offset by chunkStart / 1280, chunkStart
    // being the position of the first of `samples` (context included) in the whole audio.
    static ChunkTokens transcribeChunk(const std::vector<float>& samples, std::int64_t contextSamples,
                                       std::int64_t chunkStart, bool isLastChunk, AsrManager& worker,
                                       TdtDecoderState& decoderState, int maxModelSamples,
                                       std::optional<Language> language, std::optional<int> emitTokensAfterFrame,
                                       std::optional<int> initialTimeIndexOverride,
                                       const platform::CancellationToken& cancellation = {});

    // The recogniser's result from the merged tokens of the whole audio, its time counted from `startTime`.
    ASRResult finishTranscription(AsrManager& manager, const std::vector<TimedToken>& merged,
                                  std::chrono::steady_clock::time_point startTime) const;
    // The long-audio path that probes three window plans (pause-aligned, pause-aligned with warm-up
    // prefixes, regular) at their first seams, chooses one and decodes the rest of it. Every window is
    // decoded from a fresh decoder state on the first worker (the manager when `workers` is empty).
    // `modelVersion` is accepted and not consulted. Throws as process.
    ASRResult processWithDualDecodeArbitration(AsrManager& manager, const Workers& workers, int decoderLayers,
                                               int maxModelSamples, std::optional<AsrModelVersion> modelVersion,
                                               std::chrono::steady_clock::time_point startTime,
                                               const ProgressHandler& progressHandler, std::optional<Language> language,
                                               const platform::CancellationToken& cancellation = {}) const;
    // The probe's statistics and choice from the windows decoded at the probed seams (one list per
    // probed window and plan; the lists of one plan in window order). A token of plan A is confirmed
    // when plan C's window of the same seam holds a token with its id within `toleranceFrames`.
    static DualDecodeProbe arbitrateProbe(const std::vector<std::vector<TimedToken>>& probeA,
                                          const std::vector<std::vector<TimedToken>>& probeB,
                                          const std::vector<std::vector<TimedToken>>& probeC, int toleranceFrames);
    // The debug line of the probe: "[dual-decode probe] A=(n=… , conf=…) … -> A".
    static std::string dualDecodeProbeLine(const DualDecodeProbe& probe);

    // MARK: merging (pure)

    // Joins the merged list so far with the next window's tokens.
    std::vector<TimedToken> mergeChunks(const std::vector<TimedToken>& left, const std::vector<TimedToken>& right,
                                        const std::optional<TokenIdSet>& spliceSafeTokenIds,
                                        const std::optional<CaseVariantIds>& caseVariantIds,
                                        const std::optional<SeamWindows>& seam) const;
    static std::vector<TimedToken> mergeUsingMatches(const std::vector<std::pair<int, int>>& matches,
                                                     const std::vector<IndexedToken>& overlapLeft,
                                                     const std::vector<IndexedToken>& overlapRight,
                                                     const std::vector<TimedToken>& left,
                                                     const std::vector<TimedToken>& right,
                                                     const std::optional<TokenIdSet>& spliceSafeTokenIds,
                                                     const std::optional<SeamWindows>& seam);
    static std::vector<TimedToken> mergeByMidpoint(const std::vector<TimedToken>& left,
                                                   const std::vector<TimedToken>& right, double leftEndTime,
                                                   double rightStartTime, double frameDuration,
                                                   const std::optional<TokenIdSet>& spliceSafeTokenIds);
    static std::optional<int> wordInitialIndex(const std::vector<TimedToken>& tokens, int endingAt,
                                               const TokenIdSet& safeIds);
    static bool popSeamWord(std::vector<TimedToken>& tokens, const TokenIdSet& safeIds);
    // Every scalar is punctuation or a symbol (true for "").
    static bool isSpliceSafePiece(std::string_view piece);
    static std::optional<TokenIdSet> spliceSafeTokenIds(const TokenVocabulary& vocabulary);
    static std::optional<CaseVariantIds> caseVariantCanonicalIds(const TokenVocabulary& vocabulary);
    static std::vector<TimedToken> enforceMonotonicTimestamps(std::vector<TimedToken> tokens);

    // Drops one of two neighbouring words that differ only in letter case and start within the
    // overlap of each other. With `seams`, only where both words lie within a seam's reach: from the
    // right window's first decoded frame to the left window's last frame, widened by the overlap on
    // each side. Away from every seam such a pair is the speaker's own ("Will will come") and stays.
    // Without `seams` the whole list counts as one seam.
    std::vector<TimedToken> collapseSeamWordDuplicates(const std::vector<TimedToken>& tokens,
                                                       const TokenVocabulary& vocabulary,
                                                       const std::optional<std::vector<SeamWindows>>& seams = std::nullopt) const;

    // MARK: seam-gap repair

    // 0.3 × the 75th-percentile frame level, within [0.0005, 0.008]; 0.008 for silent audio.
    float adaptiveSpeechRmsThreshold() const;
    std::vector<TimedToken> repairSeamGaps(const std::vector<TimedToken>& tokens, const Workers& workers,
                                           int decoderLayers, int maxModelSamples,
                                           const std::vector<double>& ladderSeconds, double minGapSeconds,
                                           float speechRmsThreshold,
                                           const std::optional<TokenIdSet>& spliceSafeTokenIds,
                                           const TokenVocabulary& vocabulary, std::optional<Language> language,
                                           const platform::CancellationToken& cancellation = {}) const;
    static int seamGapMinGapFrames(double minGapSeconds, const std::optional<TokenIdSet>& spliceSafeTokenIds);
    static std::vector<std::pair<std::int64_t, std::int64_t>> seamGapProbePlacements(std::int64_t gapStartSample,
                                                                                    std::int64_t gapEndSample,
                                                                                    bool isLongGap,
                                                                                    std::int64_t windowSamples,
                                                                                    std::int64_t padSamples);
    static std::vector<TimedToken> recoverSeamGap(const SeamGapProbe& probe, AsrManager& worker, int decoderLayers,
                                                  int maxModelSamples,
                                                  const std::optional<TokenIdSet>& spliceSafeTokenIds,
                                                  const TokenVocabulary& vocabulary, std::optional<Language> language,
                                                  const platform::CancellationToken& cancellation = {});
    static std::vector<TimedToken> spliceCandidate(const ChunkTokens& window, int gapStartFrame, int gapEndFrame,
                                                   const std::optional<NeighborWord>& leadWord,
                                                   const NeighborWord& tailWord,
                                                   const std::optional<TokenIdSet>& spliceSafeTokenIds,
                                                   const TokenVocabulary& vocabulary);
    static bool isConfidentSplice(const std::vector<TimedToken>& tokens);
    static NeighborWord neighborWord(const std::vector<TimedToken>& tokens, int from, int step,
                                     const std::optional<TokenIdSet>& spliceSafeTokenIds,
                                     const TokenVocabulary& vocabulary);
    static TimedToken wordNeighbor(const std::vector<TimedToken>& tokens, int from, int step,
                                   const TokenVocabulary& vocabulary);
    static std::string comparableWord(const std::vector<int>& ids, const TokenVocabulary& vocabulary);

private:
    // Reads [offset, offset + count) clipped to the audio.
    std::vector<float> readSamples(std::int64_t offset, std::int64_t count) const;
    // One window of the arbitration path: [start − warm-up, end) decoded from a fresh decoder state.
    std::vector<TimedToken> decodeOneChunk(std::int64_t chunkStart, int chunkIndex, std::int64_t chunkSamples,
                                           std::int64_t warmupSamples, std::int64_t speechEndSamples,
                                           AsrManager& worker, int decoderLayers, int maxModelSamples,
                                           std::optional<Language> language,
                                           const platform::CancellationToken& cancellation) const;
    std::vector<PlannedWindow> planWindowsFor(const AsrManager& manager) const;
    std::vector<TimedToken> mergeWindows(const AsrManager& manager, const Workers& workers, int decoderLayers,
                                         const std::vector<std::vector<TimedToken>>& windows,
                                         const std::vector<WindowFrames>& frames, std::optional<Language> language,
                                         const platform::CancellationToken& cancellation) const;

    std::shared_ptr<const AudioSampleSource> sampleSource_;
    std::int64_t totalSamples_ = 0;
    AppLogger logger_{"ChunkProcessor"};
    double overlapSeconds_ = 2.0;
    std::int64_t melContextSamples_ = 1280;
    int noMelWarmupPrefixFrames_ = 0;
};

}  // namespace murmel
