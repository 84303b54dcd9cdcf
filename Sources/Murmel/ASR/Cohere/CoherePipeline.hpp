#pragma once
// The Cohere recogniser: an encoder over a fixed 35 s log-mel window and an autoregressive decoder whose
// key/value caches live outside the model (passed in and out every step), decoded greedily with a
// repetition penalty and n-gram blocking. Audio longer than one window is cut into 35 s windows that
// start every 30 s, and their token streams are joined where the overlap produced the same tokens.
//
// Calls on one pipeline run one at a time; the loaded models are shared read-only.
#include "Murmel/ASR/Cohere/CohereAsrConfig.hpp"
#include "Murmel/ASR/Cohere/CohereMelSpectrogram.hpp"
#include "Platform/ML/MLComputeUnits.hpp"
#include "Platform/ML/MLFeatureDescription.hpp"
#include "Platform/ML/MLMultiArrayDataType.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class MLModel;
class MLMultiArray;
}  // namespace platform

namespace murmel {

class CoherePipeline {
public:
    enum class DecoderVariant { v3, v2, v1 };
    using Vocabulary = std::map<std::int64_t, std::string>;
    using Language = CohereAsrConfig::Language;

    struct LoadedModels {
        std::shared_ptr<platform::MLModel> encoder;
        std::shared_ptr<platform::MLModel> decoder;
        Vocabulary vocabulary;
        DecoderVariant decoderVariant = DecoderVariant::v3;
        std::int64_t cacheLength = 0;  // key/value slots of the decoder's caches
        platform::MLMultiArrayDataType cacheDataType = platform::MLMultiArrayDataType::float16;
        platform::MLComputeUnits encoderComputeUnits = platform::MLComputeUnits::cpuAndNeuralEngine;
        platform::MLComputeUnits decoderComputeUnits = platform::MLComputeUnits::cpuAndNeuralEngine;
    };

    struct TranscriptionResult {
        std::string text;
        std::vector<std::int64_t> tokenIds;  // without prompt and end token; for long audio the joined stream
        double encoderSeconds = 0;           // wall clock
        double decoderSeconds = 0;
        double totalSeconds = 0;
        int cappedWindows = 0;  // windows that ran out of decoding steps before the end token
    };

    static constexpr int melFramesPerWindow = 3500;
    static constexpr int encoderFramesPerWindow = 438;
    static constexpr int promptLength = 10;
    static constexpr int mergeWindowTokens = 48;
    static constexpr int mergeMinMatch = 4;
    static constexpr platform::MLComputeUnits defaultEncoderComputeUnits = platform::MLComputeUnits::cpuAndNeuralEngine;
    static constexpr platform::MLComputeUnits defaultDecoderComputeUnits = platform::MLComputeUnits::cpuAndNeuralEngine;

    explicit CoherePipeline(CohereMelSpectrogram mel);

    // Audio of any length: up to 35 s as one window, longer through transcribeLong (never only its first
    // 35 s). `maxNewTokens` limits the tokens of a window (absent: as many as the cache allows),
    // `repetitionPenalty` 1 and `noRepeatNgram` ≤ 0 turn those off. Throws CohereAsrError (invalidInput
    // for fewer samples than one hop, encodingFailed, decodingFailed) and the runtime's errors.
    TranscriptionResult transcribe(std::span<const float> audio, const LoadedModels& models, Language language,
                                   std::optional<int> maxNewTokens = std::nullopt, float repetitionPenalty = 1.0f,
                                   int noRepeatNgram = 0);
    // The same, always windowed when longer than 35 s.
    TranscriptionResult transcribeLong(std::span<const float> audio, const LoadedModels& models, Language language,
                                       std::optional<int> maxNewTokens = std::nullopt, float repetitionPenalty = 1.0f,
                                       int noRepeatNgram = 0);

    // Loads "cohere_encoder.mlmodelc", the variant's decoder and "vocab.json" from the three folders,
    // reading the decoder's cache length and cache element type. Units: the model's own choice, else
    // `computeUnits`, else the default. Throws CohereAsrError (modelNotFound for a missing decoder or a
    // vocabulary that is no object of strings; decodingFailed for a decoder that is not cache-external),
    // the runtime's load errors, and the vocabulary's read or parse error.
    static LoadedModels loadModels(const std::filesystem::path& encoderDir, const std::filesystem::path& decoderDir,
                                   const std::filesystem::path& vocabDir, DecoderVariant decoderVariant = DecoderVariant::v3,
                                   std::optional<platform::MLComputeUnits> computeUnits = std::nullopt,
                                   std::optional<platform::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                   std::optional<platform::MLComputeUnits> decoderComputeUnits = std::nullopt);
    // The slots of the decoder's "k_cache_0" (and, for v3 and v2, the matching static "attention_mask").
    static std::int64_t probeCacheLength(const platform::MLModel& decoder, DecoderVariant variant, const std::string& path);
    // The largest size a dimension accepts: the declared size, the largest enumerated one or the upper
    // end of its range; 0 for a dimension out of range and for a range without a usable upper end.
    static std::int64_t maxExtent(const std::vector<std::int64_t>& shape,
                                  const std::optional<platform::MLMultiArrayShapeConstraint>& shapeConstraint, int dimension);
    // "cpu-only", "cpu-gpu", "all", "cpu-ane" or "unknown".
    static std::string describe(platform::MLComputeUnits units);
    static std::string compiledFileName(DecoderVariant variant);
    static bool usesStaticSelfMask(DecoderVariant variant);
    static std::string variantName(DecoderVariant variant);

    static std::string convertTokensToText(const std::vector<std::int64_t>& tokens, const Vocabulary& vocabulary);
    static std::optional<std::uint8_t> parseByteFallback(const std::string& piece);

    static std::int64_t encoderValidFrames(std::int64_t featureLength, std::int64_t encoderSeqLen, std::int64_t melFrames,
                                           std::int64_t encoderFrames);
    static std::shared_ptr<platform::MLMultiArray> buildCrossAttentionMask(std::int64_t encoderSeqLen, std::int64_t encoderValid,
                                                                           platform::MLMultiArrayDataType dtype);
    static std::shared_ptr<platform::MLMultiArray> buildSelfAttentionMask(std::int64_t step, std::int64_t length, bool useStatic,
                                                                          platform::MLMultiArrayDataType dtype);
    static void zeroFill(platform::MLMultiArray& array);
    static std::vector<float> copyLogitsFloat32(const platform::MLMultiArray& logits);
    static void applyRepetitionPenalty(std::vector<float>& scores, const std::vector<std::int64_t>& history, float penalty);
    static void applyNoRepeatNgram(std::vector<float>& scores, const std::vector<std::int64_t>& history, int n);

    // Joins two token streams at the longest common run (at least `minMatch`) of the last and first
    // `windowTokens`, kept once from `prefix`, when it sits at the seam; else concatenates.
    static std::vector<std::int64_t> mergeTokenStreams(const std::vector<std::int64_t>& prefix,
                                                       const std::vector<std::int64_t>& suffix, int windowTokens, int minMatch);
    // The windows [start, end) of audio longer than 35 s: 560000 samples every 480000.
    static std::vector<std::pair<std::int64_t, std::int64_t>> longAudioWindows(std::int64_t sampleCount);

private:
    struct DecodeOutput {
        std::vector<std::int64_t> tokens;
        bool hitCap = false;
    };

    TranscriptionResult transcribeWindow(std::span<const float> audio, const LoadedModels& models, Language language,
                                         std::optional<int> maxNewTokens, float repetitionPenalty, int noRepeatNgram) const;
    TranscriptionResult transcribeWindows(std::span<const float> audio, const LoadedModels& models, Language language,
                                          std::optional<int> maxNewTokens, float repetitionPenalty, int noRepeatNgram) const;
    std::pair<std::shared_ptr<platform::MLMultiArray>, std::int64_t> runEncoder(const std::vector<std::vector<float>>& paddedMel,
                                                                                int featureLength, const platform::MLModel& encoder) const;
    DecodeOutput decodeCacheExternal(const std::shared_ptr<platform::MLMultiArray>& encoderHidden, std::int64_t encoderValidFrames,
                                     Language language, std::int64_t maxNewTokens, float repetitionPenalty, int noRepeatNgram,
                                     const platform::MLModel& decoder, std::int64_t cacheLength,
                                     platform::MLMultiArrayDataType cacheDType, bool useStaticSelfMask) const;

    CohereMelSpectrogram melExtractor_;
    mutable std::mutex lock_;
};

}  // namespace murmel
