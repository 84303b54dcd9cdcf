#pragma once
#include "Murmel/Shared/DecimalInteger.hpp"
// The loaded streaming Sortformer model: one compiled model that takes one chunk's log-mel features with
// the speaker-cache and FIFO embeddings of the streaming state and returns the speaker probabilities of
// every frame it saw and the chunk's pre-encoder embeddings. Its six input arrays are allocated once
// and overwritten for every chunk, so calls must not overlap (the diarizer serialises them). A copy
// shares the model and the arrays.
//
// Model contract: inputs "chunk" [1, chunkMelFrames, melFeatures] float32, "chunk_lengths" [1] int32,
// "spkcache" [1, spkcacheLen, preEncoderDims], "spkcache_lengths", "fifo" [1, fifoLen, preEncoderDims],
// "fifo_lengths"; outputs "speaker_preds(_out)" float32, "chunk_pre_encoder_lengths(_out)" int32,
// "chunk_pre_encoder_embs(_out)" float32 (float16 accepted under the "_out" name). Creator metadata
// "chunk_len", "chunk_left_context", "chunk_right_context", "fifo_len", "spkcache_len" name the geometry
// the model was exported for.
#include "Murmel/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Murmel/Shared/ANEMemoryOptimizer.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Platform/ML/MLModel.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace murmel {

class SortformerModels {
public:
    struct EmbeddedConfig {
        int chunkLen = 0;
        int chunkLeftContext = 0;
        int chunkRightContext = 0;
        int fifoLen = 0;
        int spkcacheLen = 0;
        bool operator==(const EmbeddedConfig&) const = default;
    };
    struct MainModelOutput {
        std::vector<float> predictions;      // frame-major, numSpeakers per frame
        std::vector<float> chunkEmbeddings;  // frame-major, preEncoderDims per frame
        int chunkLength = 0;                 // valid embedding frames
    };

    // Allocates the input arrays for `config`. Throws the allocator's error.
    SortformerModels(const SortformerConfig& config, std::shared_ptr<platform::MLModel> main,
                     double compilationDuration);

    // Loads the model at `mainModelPath`: a compiled folder (".mlmodelc") as it is, a package compiled
    // first. No compute units: recommendedComputeUnits(config). Load errors pass unchanged.
    static SortformerModels load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                                 std::optional<platform::MLComputeUnits> computeUnits = std::nullopt);
    // Downloads (or finds in the cache) the variant the configuration names and loads it; no directory:
    // the library's models root. Throws SortformerError::modelLoadFailed("Unsupported Sortformer
    // configuration") for a configuration without variant (before any network access), the hub's
    // errors unchanged, and modelLoadFailed when the hub returns no model under the file name.
    static SortformerModels loadFromHuggingFace(const SortformerConfig& config,
                                                std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
                                                std::optional<platform::MLComputeUnits> computeUnits = std::nullopt,
                                                ProgressHandler progressHandler = {});
    // CPU only for the high-context fp16 models on machines with less than 8 GiB (with one warning),
    // all compute units otherwise. `physicalMemoryBytes` replaces the machine's figure.
    static platform::MLComputeUnits recommendedComputeUnits(const SortformerConfig& config,
                                                            std::optional<std::uint64_t> physicalMemoryBytes = std::nullopt);
    // Low-precision GPU accumulation allowed; CPU and Neural Engine when "CI" is set (any value), all
    // compute units otherwise.
    static platform::MLModelConfiguration defaultConfiguration();

    // The geometry in the model's creator metadata; nothing when a key is missing or not a decimal integer.
    std::optional<EmbeddedConfig> embeddedConfig() const;

    // One prediction. The arrays get the given values (cut to their size, zeros after them) and counts.
    // Throws the model's errors unchanged, SortformerError::inferenceFailed for a missing output.
    MainModelOutput runMainModel(std::span<const float> chunk, int chunkLength, std::span<const float> spkcache,
                                 int spkcacheLength, std::span<const float> fifo, int fifoLength,
                                 const SortformerConfig& config) const;

    const std::shared_ptr<platform::MLModel>& mainModel() const noexcept { return mainModel_; }
    double compilationDuration() const noexcept { return compilationDuration_; }

private:
    std::shared_ptr<platform::MLModel> mainModel_;
    double compilationDuration_ = 0;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::shared_ptr<platform::MLMultiArray> chunkArray_;
    std::shared_ptr<platform::MLMultiArray> chunkLengthArray_;
    std::shared_ptr<platform::MLMultiArray> fifoArray_;
    std::shared_ptr<platform::MLMultiArray> fifoLengthArray_;
    std::shared_ptr<platform::MLMultiArray> spkcacheArray_;
    std::shared_ptr<platform::MLMultiArray> spkcacheLengthArray_;
};

}  // namespace murmel
