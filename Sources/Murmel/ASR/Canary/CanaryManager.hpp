#pragma once
// Transcribes (or translates to or from English) 16 kHz mono speech with the Canary model set: a window
// of at most 15 s runs through the preprocessor and the encoder, then greedy decoding from the task
// prompt with the decoder (which recomputes the whole fixed-length sequence every step) and the
// projection. Longer audio is cut into 15 s windows 12 s apart whose token streams are joined where
// they repeat each other, or cut at pauses found by voice activity detection and packed into windows.
//
// Calls on one manager run one at a time; the models are shared and never changed.
#include "Murmel/ASR/Canary/CanaryConfig.hpp"
#include "Murmel/ASR/Canary/CanaryModels.hpp"
#include "Murmel/VAD/VadTypes.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace platform {
class MLMultiArray;
}  // namespace platform

namespace murmel {

class VadManager;

class CanaryManager {
public:
    // A half-open range [lo, hi) of sample indices.
    using SampleRange = std::pair<std::int64_t, std::int64_t>;

    static constexpr int mergeWindowTokens = 32;
    static constexpr int mergeMinMatch = 4;

    // Keeps the prompt as given (normally the ten tokens of CanaryConfig::makePrompt).
    CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt);
    // The prompt of the language pair; throws the error of CanaryConfig::makePrompt.
    CanaryManager(CanaryModels models, CanaryLanguage source, CanaryLanguage target, bool pnc);

    // Downloads and loads the precision's models; English transcription with punctuation.
    static std::unique_ptr<CanaryManager> load(CanaryPrecision precision = CanaryPrecision::int4,
                                               ProgressHandler progressHandler = {});
    // The same with the prompt of the pair, checked after the load.
    static std::unique_ptr<CanaryManager> load(CanaryPrecision precision, CanaryLanguage source, CanaryLanguage target,
                                               bool pnc, ProgressHandler progressHandler = {});

    const std::vector<std::int32_t>& prompt() const { return prompt_; }

    // Samples of any length: one window up to 240000, overlapping windows beyond (a translation prompt
    // logs that seams are unreliable for translations). Throws ASRError::processingFailed for a missing
    // or malformed model output, and the runtime's errors.
    std::string transcribe(std::span<const float> audio);
    // The file converted to 16 kHz mono (the converter's errors unchanged), then transcribe(samples).
    std::string transcribe(const std::filesystem::path& audioURL);
    // The text of the speech segments (times in seconds, clipped to the audio), packed into windows of
    // at most 15 s, each decoded on its own; the non-empty texts joined with one space. Throws
    // std::invalid_argument for a segment time that is not finite.
    std::string transcribe(std::span<const float> audio, const std::vector<VadSegment>& speechSegments);
    // The segments that `vad` finds with `segmentation`, then transcribe(audio, segments).
    std::string transcribe(std::span<const float> audio, const VadManager& vad, const VadSegmentationConfig& segmentation);
    std::string transcribe(const std::filesystem::path& audioURL, const VadManager& vad, const VadSegmentationConfig& segmentation);

    // Joins two token streams as TokenStreamMerge::merge does: the longest common run (at least
    // `minMatch`) of the last `windowTokens` of `prefix` and the first `windowTokens` of `suffix`, its copy
    // nearest the seam when it occurs twice, appears once; what `prefix` holds after that run is dropped
    // (the next window heard it in full), and `suffix` continues after it. A run away from the seam, or
    // none, concatenates the streams.
    static std::vector<std::int64_t> mergeTokenStreams(const std::vector<std::int64_t>& prefix,
                                                       const std::vector<std::int64_t>& suffix, int windowTokens,
                                                       int minMatch);
    // Joins consecutive ranges (sorted, not overlapping) into packs of at most `maxSamples` from the first
    // range's start to the last one's end; empty ranges are skipped; a range alone longer stays one pack.
    static std::vector<SampleRange> packSegments(const std::vector<SampleRange>& ranges, std::int64_t maxSamples);
    // The windows [start, end) of the overlapping path for `sampleCount` samples.
    static std::vector<SampleRange> overlappingWindows(std::int64_t sampleCount);

    // The flat index of the largest element (memory order through the strides; ties to the lowest index,
    // NaN never wins, 0 when nothing exceeds the most negative finite float).
    static std::int64_t argmax(const platform::MLMultiArray& array);
    // The element at memory offset `offset` of any element type as a float. Throws
    // ASRError::processingFailed when the offset lies outside the array's memory.
    static float floatAt(const platform::MLMultiArray& array, std::int64_t offset);

    // The generated tokens of one window (at most 240000 samples; more are cut off with a warning).
    std::vector<std::int64_t> transcribeWindow(std::span<const float> audio) const;

private:
    std::vector<std::int64_t> transcribeOverlapping(std::span<const float> audio) const;
    std::string transcribeSegmentsLocked(std::span<const float> audio, const std::vector<VadSegment>& speechSegments) const;
    std::pair<std::shared_ptr<platform::MLMultiArray>, std::shared_ptr<platform::MLMultiArray>> runPreprocessor(
        std::span<const float> audio) const;
    std::pair<std::shared_ptr<platform::MLMultiArray>, std::int64_t> runEncoder(const std::shared_ptr<platform::MLMultiArray>& mel,
                                                                                const platform::MLMultiArray& melLength) const;
    std::pair<std::shared_ptr<platform::MLMultiArray>, std::shared_ptr<platform::MLMultiArray>> makeDecoderContext(
        const platform::MLMultiArray& encoder, std::int64_t encoderLength) const;
    std::vector<std::int64_t> greedyDecode(const std::shared_ptr<platform::MLMultiArray>& embeddings,
                                           const std::shared_ptr<platform::MLMultiArray>& encoderMask) const;
    std::string detokenize(const std::vector<std::int64_t>& tokens) const;

    CanaryModels models_;
    std::vector<std::int32_t> prompt_;
    mutable std::mutex lock_;
};

}  // namespace murmel
