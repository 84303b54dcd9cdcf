#pragma once
// The batch recogniser: holds a loaded Parakeet TDT model set and turns 16 kHz mono samples, an audio
// buffer or an audio file into an ASRResult. Up to one window (240000 samples, 15 s) runs once through
// the preprocessor, the encoder (or the shortest encoder-ladder function covering the audio) and the
// greedy TDT decoder; a v3-family model that returns nothing for audible speech is decoded again with
// other length declarations.
//
// One mutex guards the manager's fields; it is released while models run, so calls on one manager may
// interleave there. Models are shared by reference with worker clones. The decoder state belongs to the
// caller and must not serve two transcriptions at once.
#include "Murmel/ASR/ASRConfig.hpp"
#include "Murmel/ASR/AsrModels.hpp"
#include "Murmel/ASR/Language.hpp"
#include "Murmel/ASR/ProgressEmitter.hpp"
#include "Murmel/ASR/TDT/TdtDecoderV3.hpp"
#include "Murmel/Shared/ASRResult.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class AVAudioPCMBuffer;
}

namespace murmel {

class AsrManager : public std::enable_shared_from_this<AsrManager> {
public:
    // One decoded window of the long-audio path, as reported to the window callback.
    struct WindowProgress {
        int index = 0;
        int windowCount = 0;
        double startSeconds = 0;
        double endSeconds = 0;
        std::string text;  // the window's own tokens as text
    };
    using WindowHandler = std::function<void(const WindowProgress&)>;

    // Which lengths are declared to the models; the empty set declares the actual ones.
    struct InferenceLengthPolicy {
        static constexpr int encoderFull = 1;       // every mel frame is valid for the encoder
        static constexpr int preprocessorFull = 2;  // every sample of the window is valid
        static constexpr int trimmedTail = 4;       // the tail of the audio is silenced, a shorter length declared
        int rawValue = 0;
        bool contains(int option) const { return (rawValue & option) != 0; }
        // The contained names joined by "+" ("encoderFull+trimmedTail"); "actual" for the empty set.
        std::string description() const;
        bool operator==(const InferenceLengthPolicy&) const = default;
    };
    // The policies tried, in order, after an empty first pass.
    static const std::vector<InferenceLengthPolicy>& recoveryPolicies();

    struct InferenceResult {
        TdtHypothesis hypothesis;
        int encoderSequenceLength = 0;
    };

    // With a set, adopts it as loadModels does (without logging). Prewarms the shared array cache with
    // one window's arrays and opens a progress session.
    explicit AsrManager(ASRConfig config = ASRConfig::defaultConfig(), std::optional<AsrModels> models = std::nullopt);

    // Adopts the set's models, ladder and vocabulary; derives the punctuation ids. Never fails.
    void loadModels(const AsrModels& models);
    bool isAvailable() const;

    const ASRConfig& config() const noexcept { return config_; }
    // 1 for tdtCtc110m, otherwise 2 (also with no set loaded).
    int decoderLayerCount() const;
    // The configuration's override; else true with no set or for v2 and tdtCtc110m, false otherwise.
    bool melChunkContext() const;
    std::optional<AsrModelVersion> modelVersion() const;
    std::optional<AsrModels> asrModels() const;
    bool hasEncoderLadder() const;
    std::vector<double> encoderLadderSeconds() const;
    TokenVocabulary vocabulary() const;
    // The loaded vocabulary without a copy: it is replaced, never changed, when models are loaded.
    std::shared_ptr<const TokenVocabulary> sharedVocabulary() const;
    TokenIdSet punctuationTokenIds() const;

    // Transcribes 16 kHz mono samples; updates `decoderState` in place for input of one window (240000
    // samples); longer input is decoded in overlapping windows, each from a fresh state, and merged.
    // Throws ASRError notInitialized / invalidAudioData (below 0.3 s), the models' and decoder's
    // failures, platform::CancellationError.
    ASRResult transcribe(const std::vector<float>& samples, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt,
                         const platform::CancellationToken& cancellation = {});
    // A buffer in any format, converted to 16 kHz mono first (AudioConverterError).
    ASRResult transcribe(const platform::AVAudioPCMBuffer& buffer, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt,
                         const platform::CancellationToken& cancellation = {});
    // An audio file. With streaming enabled, one whose length (declared, or estimated from its packets'
    // timestamps) exceeds config().streamingThreshold samples, or whose length cannot be told, is served
    // from disk by transcribeDiskBacked; others are read and converted whole (the file reader's and
    // converter's errors).
    ASRResult transcribe(const std::filesystem::path& url, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt,
                         const platform::CancellationToken& cancellation = {});
    // An audio file through a disk-backed sample source and the long-audio path, whatever its length;
    // the temporary sample file is removed afterwards. Throws ASRError notInitialized, AudioSourceError,
    // ASRError invalidAudioData (below 0.3 s) and the long-audio path's failures.
    ASRResult transcribeDiskBacked(const std::filesystem::path& url, std::optional<Language> language = std::nullopt,
                                   const platform::CancellationToken& cancellation = {});

    // The open progress session's stream, or a new session's.
    ProgressEmitter::Stream transcriptionProgressStream();

    void setWindowHandler(WindowHandler handler);
    // Calls the window callback (when set) with frames turned into seconds and the tokens into text.
    void reportWindow(int index, int windowCount, int startFrame, int endFrame, const std::vector<int>& tokenIds);
    // A manager sharing this one's models and vocabulary; null when no set is loaded.
    std::shared_ptr<AsrManager> makeWorkerClone() const;

    // Empties the shared array cache; models and vocabulary stay.
    void reset();
    // Drops the models and the ladder (vocabulary kept) and empties the shared array cache.
    void cleanup();

    // Pieces concatenated, "▁" as spaces, unknown ids, empty pieces and "<unk>" skipped, trimmed.
    std::string convertTokensToText(const std::vector<int>& tokenIds) const;
    // The piece with every "▁" replaced by a space.
    static std::string normalizedTimingToken(std::string_view piece);

    // Greedy TDT decoding of one window with the loaded decoder and joint (the v2 decoder for v2 and
    // tdtCtc110m, the v3 decoder otherwise). Throws ASRError notInitialized and the decoder's failures.
    TdtHypothesis tdtDecodeWithTimings(const std::shared_ptr<platform::MLMultiArray>& encoderOutput,
                                       int encoderSequenceLength, int actualAudioFrames, TdtDecoderState& decoderState,
                                       int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
                                       std::optional<Language> language, std::optional<int> emitTokensAfterGlobalFrame,
                                       std::optional<int> initialTimeIndexOverride,
                                       const platform::CancellationToken& cancellation = {});

    // One window through preprocessor, encoder and decoder, with the empty-decode recovery of the
    // v3 family. `originalLength`: real samples at the start (absent: all); `actualAudioFrames`:
    // encoder frames holding audio (absent: ceil(real samples / 1280)). The caller's state is replaced
    // only by an accepted recovery. Throws as tdtDecodeWithTimings, ASRError processingFailed for
    // malformed model outputs, the models' failures and platform::CancellationError.
    InferenceResult executeMLInferenceWithTimings(const std::vector<float>& samples, std::optional<int> originalLength,
                                                  std::optional<int> actualAudioFrames, TdtDecoderState& decoderState,
                                                  int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
                                                  std::optional<Language> language,
                                                  std::optional<int> emitTokensAfterGlobalFrame,
                                                  std::optional<int> initialTimeIndexOverride,
                                                  const platform::CancellationToken& cancellation = {});

    // The preprocessor's input: "audio_signal" [1, N] from the shared array cache and "audio_length".
    std::shared_ptr<platform::MLFeatureProvider> preparePreprocessorInput(const std::vector<float>& samples,
                                                                          std::optional<int> actualLength) const;
    // The provider with "mel" cut to `frames` frames (32-bit float, batch 1); unchanged when there is
    // no rank-3 "mel" or it already has that many. Throws ASRError processingFailed "Cannot slice mel ".
    static std::shared_ptr<platform::MLFeatureProvider> slicingMel(std::shared_ptr<platform::MLFeatureProvider> provider,
                                                                   int frames);
    // The provider with "mel_length" declaring every mel frame valid.
    static std::shared_ptr<platform::MLFeatureProvider> declaringFullMelLength(
        std::shared_ptr<platform::MLFeatureProvider> provider);
    // Samples padded with zeros to whole encoder frames when that stays within one window; with the
    // resulting length.
    static std::pair<std::vector<float>, int> frameAlignedAudio(std::vector<float> samples, bool allowAlignment);
    // The length frameAlignedAudio gives `count` samples.
    static int frameAlignedLength(std::size_t count, bool allowAlignment);

    // The whole-buffer entry: validates, pads a buffer of up to one window and decodes it; a longer one
    // goes to the long-audio path (ChunkProcessor), which does not use `decoderState`.
    ASRResult transcribeWithState(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                  std::optional<Language> language,
                                  const platform::CancellationToken& cancellation = {});
    // One decoder output as a result: "<unk>" dropped, text, token timings, confidence; duration from
    // `audioSampleCount`. `encoderSequenceLength` is not used.
    ASRResult processTranscriptionResult(const std::vector<int>& tokenIds, const std::vector<int>& timestamps,
                                         const std::vector<float>& confidences, const std::vector<int>& tokenDurations,
                                         int encoderSequenceLength, std::int64_t audioSampleCount, double processingTime) const;

    // One window of a stream decoded against the tokens accepted so far.
    struct ChunkResult {
        std::vector<int> tokens;          // the window's new tokens
        std::vector<int> timestamps;      // their window frames (add the window's offset for stream frames)
        std::vector<float> confidences;   // one per token
        int encoderSequenceLength = 0;    // the encoder's valid frames of this window
        int droppedPreviousTokens = 0;    // tokens to remove from the end of the accepted list
        bool operator==(const ChunkResult&) const = default;
    };
    // Decodes one window of at most 240000 samples (padded to one window; aligned to whole encoder frames
    // for a stream's first window). With `previousTokens` and their stream frames it re-decodes the last
    // word after `stableTokenFloor` from a fresh decoder state, reconciles the seam and removes repeated
    // tokens; otherwise `decoderState` carries over. `globalFrameOffset`: the window's first encoder frame
    // in the stream. Throws ASRError processingFailed for a longer window or a state that cannot be
    // allocated, and the inference's failures unchanged.
    ChunkResult transcribeChunk(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                const std::vector<int>& previousTokens,
                                const std::optional<std::vector<int>>& previousTokenTimestamps, int globalFrameOffset,
                                bool isLastChunk, std::optional<Language> language, int stableTokenFloor,
                                const platform::CancellationToken& cancellation = {});
    // The text of the last word of the ids (from the last boundary-marked piece); "" for no ids.
    std::string trailingWordText(const std::vector<int>& tokenIds) const;
    // The same over the first min(count, size) ids, without copying them.
    std::string trailingWordText(const std::vector<int>& tokenIds, std::size_t count) const;
    // How many leading ids lie before the last word: the index of the last boundary-marked piece, 0 when none.
    int stableStreamingTokenCount(const std::vector<int>& tokenIds) const;

    // The seam rules over vocabulary pieces ("▁" or a space marks a word start). Mismatched list lengths
    // never fail: each rule then returns its neutral result.
    struct SeamWord {
        std::string core;
        int frame = 0;
        bool operator==(const SeamWord&) const = default;
    };
    struct RedecodePlan {
        int initialTimeIndex = 0;       // window frame to start decoding at
        int emitTokensAfterFrame = 0;   // window frame before which decoded tokens are withheld
        bool operator==(const RedecodePlan&) const = default;
    };
    struct SeamDrops {
        int droppedPrevious = 0;  // tokens to remove from the end of the previous list
        int droppedCurrent = 0;   // tokens to remove from the front of the current list
        bool operator==(const SeamDrops&) const = default;
    };
    // The ids as pieces; an id without an entry is the empty piece.
    static std::vector<std::string> pieces(const TokenVocabulary& vocabulary, const std::vector<int>& tokenIds);
    // Non-empty stripped text made only of punctuation (Unicode category P).
    static bool isPunctuationPiece(std::string_view piece);
    // Whether pieces[index] starts a word (marked, and not punctuation unless a joiner before a word
    // piece). `index` must be below the count.
    static bool startsWordPiece(const std::vector<std::string>& pieces, std::size_t index);
    // The index just after the word starting at `from`.
    static std::size_t wordExtent(const std::vector<std::string>& pieces, std::size_t from);
    // The word's pieces joined, lower-cased, trimmed of whitespace and punctuation; "" when nothing is left.
    static std::string wordCore(std::span<const std::string> pieces);
    // The words starting below min(pieces, timestamps, upTo) with the frame of their first piece.
    static std::vector<SeamWord> words(const std::vector<std::string>& pieces, const std::vector<int>& timestamps,
                                       std::size_t upTo);
    // The pieces of the first word; empty when no piece starts a word.
    static std::vector<std::string> firstWordPieces(const std::vector<std::string>& pieces);
    // The index of the last boundary-marked piece; absent when there is none or it is the first.
    static std::optional<int> trailingWordStartIndex(const std::vector<std::string>& pieces);
    // The same over the pieces of the first `count` ids (count at most their number), looking up only
    // the pieces from the end back to that start: a long transcript's other pieces are never built.
    static std::optional<int> trailingWordStartIndex(const TokenVocabulary& vocabulary, const std::vector<int>& tokenIds,
                                                     std::size_t count);
    // max(floor, trailing word start) when that is below the count; otherwise absent.
    static std::optional<int> redecodeWordStart(const std::vector<std::string>& pieces, int stableTokenFloor);
    // Decode from frame 0 and withhold tokens before (last word start − offset − 5) when re-decoding a
    // window with timed previous tokens; absent otherwise.
    static std::optional<RedecodePlan> redecodePlan(bool redecode, const std::vector<int>& previousTokens,
                                                    const std::optional<std::vector<int>>& previousTokenTimestamps,
                                                    int globalFrameOffset, std::optional<int> lastWordStartFrame);
    // How many leading current tokens repeat, at matching frames, the published previous tokens from
    // `wordStart` up to `flooredStart`; 0 unless all of them do.
    static int reemittedStableWordHead(const std::vector<int>& previousTokens, const std::vector<int>& previousTimestamps,
                                       int wordStart, int flooredStart, const std::vector<int>& currentTokens,
                                       const std::vector<int>& currentTimestamps, int frameTolerance);
    // How many tokens to drop from the end of the previous list (its trailing word, from
    // `trailingWordStart`) and from the front of the re-decoded current list so that the seam holds
    // each word once. Frames are stream frames.
    static SeamDrops reconcileFinalWindowSeam(const std::vector<int>& previousTokens,
                                              const std::vector<int>& previousTimestamps, int trailingWordStart,
                                              const std::vector<int>& currentTokens,
                                              const std::vector<int>& currentTimestamps,
                                              const std::vector<std::string>& currentPieces,
                                              const std::vector<std::string>& previousPieces,
                                              const std::vector<std::string>& suppressedPieces,
                                              const std::vector<int>& suppressedTimestamps, int jitterFrames,
                                              int frameTolerance);

    // A multi-array of `shape` whose element 0 is `value`.
    static std::shared_ptr<platform::MLMultiArray> createScalarArray(int value, const std::vector<std::int64_t>& shape,
                                                                     platform::MLMultiArrayDataType dataType);
    // A dictionary provider of the pairs; a later duplicate name wins.
    static std::shared_ptr<platform::MLFeatureProvider> createFeatureProvider(
        const std::vector<std::pair<std::string, std::shared_ptr<platform::MLMultiArray>>>& features);
    // The named multi-array, or ASRError processingFailed(errorMessage).
    static std::shared_ptr<platform::MLMultiArray> extractFeatureValue(const platform::MLFeatureProvider& provider,
                                                                       const std::string& key,
                                                                       const std::string& errorMessage);

    const AppLogger& logger() const noexcept { return logger_; }

private:
    // What one transcription reads, taken under the lock.
    // The set, vocabulary and punctuation are shared, not copied: loading replaces them whole.
    struct Snapshot {
        std::shared_ptr<const AsrModels> models;
        std::shared_ptr<platform::MLModel> preprocessor, encoder, decoder, joint;
        std::vector<EncoderLadderFunction> ladder;
        std::shared_ptr<const TokenVocabulary> vocabulary;
        std::shared_ptr<const TokenIdSet> punctuation;
    };
    Snapshot snapshot() const;
    // Passes long-audio progress fractions to the progress emitter while it lives.
    std::function<void(double)> progressHandler();
    bool isAvailableLocked() const;
    void adoptLocked(const AsrModels& models);

    InferenceResult runInference(const Snapshot& loaded, const std::vector<float>& samples,
                                 std::optional<int> originalLength, std::optional<int> actualAudioFrames,
                                 InferenceLengthPolicy policy, TdtDecoderState& decoderState,
                                 int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
                                 std::optional<Language> language, std::optional<int> emitTokensAfterGlobalFrame,
                                 std::optional<int> initialTimeIndexOverride,
                                 const platform::CancellationToken& cancellation);
    TdtHypothesis decode(const Snapshot& loaded, const std::shared_ptr<platform::MLMultiArray>& encoderOutput,
                         int encoderSequenceLength, int actualAudioFrames, TdtDecoderState& decoderState,
                         int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
                         std::optional<Language> language, std::optional<int> emitTokensAfterGlobalFrame,
                         std::optional<int> initialTimeIndexOverride,
                         const platform::CancellationToken& cancellation) const;
    std::shared_ptr<platform::MLFeatureProvider> prepareEncoderInput(
        const platform::MLModel& encoder, std::shared_ptr<platform::MLFeatureProvider> preprocessorOutput,
        const platform::MLFeatureProvider& originalInput) const;
    std::string textOf(const TokenVocabulary& vocabulary, const std::vector<int>& tokenIds) const;
    // frameAlignedAudio's samples padded with zeros to one whole window (at least maxModelSamples), in
    // a buffer of the calling thread that the next call overwrites; `length` gets the aligned length.
    static const std::vector<float>& paddedWindow(const std::vector<float>& samples, bool allowAlignment, int& length);
    // The ids as pieces of the loaded vocabulary, read under the lock.
    std::vector<std::string> piecesOf(const std::vector<int>& tokenIds) const;

    AppLogger logger_{"ASR"};
    const ASRConfig config_;
    mutable std::mutex mutex_;
    std::shared_ptr<const AsrModels> asrModels_;
    std::shared_ptr<platform::MLModel> preprocessorModel_, encoderModel_, decoderModel_, jointModel_;
    std::vector<EncoderLadderFunction> encoderLadder_;
    std::shared_ptr<const TokenVocabulary> vocabulary_ = std::make_shared<const TokenVocabulary>();
    std::shared_ptr<const TokenIdSet> punctuationTokenIds_;
    platform::MLPredictionOptions predictionOptions_;
    WindowHandler windowHandler_;
    std::shared_ptr<ProgressEmitter> progressEmitter_ = std::make_shared<ProgressEmitter>();
};

}  // namespace murmel
