#pragma once
// A loaded Nemotron 3 diarization model with everything a call needs, allocated once and refilled for
// every chunk. Two graph forms exist (the configuration's splitGraph):
// - monolithic: inputs "chunk" [1, chunkMelFrames, 128] float32, "chunk_lengths" [1] int32, "spkcache"
//   [1, spkcacheLen, 512], "spkcache_lengths", "fifo" [1, fifoLen, 512], "fifo_lengths"; outputs
//   "speaker_preds" [1, packedFrames, 8], "speaker_preds_10ms" [1, packedFrames × 8, 8] and
//   "chunk_pre_encode_embs" [1, chunkEncFrames, 512];
// - split: the caller stacks the chunk's mel frames eight at a time and projects them with the stored
//   1024 × 512 matrix, packs the live cache rows, the live FIFO rows and the projected rows into "packed"
//   [1, packedFrames, 512], and passes "attn_bias" [1, 1, 1, packedFrames] (0 filled, −30000 padding)
//   and "output_mask" [1, packedFrames, 1] (1 filled, 0 padding); outputs the two probability arrays.
// Outputs are written into preallocated arrays of the element type the model declares (float16 when it
// declares none); a model that refuses them is called again without, and from then on never with them.
//
// Not thread-safe: a value and its copies share their arrays; callers serialise their calls.
#include "Murmel/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "Murmel/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"
#include "Murmel/Shared/ANEMemoryOptimizer.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Platform/ML/MLComputeUnits.hpp"
#include "Platform/ML/MLModel.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace murmel {

class Nemotron3Models {
public:
    struct Output {
        std::vector<float> predictions;         // packedFrames × numSpeakers
        std::vector<float> highResPredictions;  // packedFrames × upsampleFactor × numSpeakers
        std::vector<float> chunkEmbeddings;     // chunkEncFrames × preEncoderDims
        int chunkLength = 0;                    // encoder frames holding real audio
        double inputPrepSeconds = 0, predictSeconds = 0, readbackSeconds = 0;
    };

    // Allocates every array for `config`. Throws the allocator's and the runtime's errors.
    Nemotron3Models(const Nemotron3Config& config, std::shared_ptr<platform::MLModel> model,
                    std::vector<float> silenceEmbedding, std::optional<std::vector<float>> preEncodeProjection,
                    double compilationDuration);

    // The model the configuration names, from `cacheDirectory` (default: the library's models folder) /
    // "nemotron-3-diarization", fetching the model folder and the missing assets from the hub. A cache of
    // another weights version (or without its marker) is removed first. Throws the hub's DownloadError,
    // the loading errors below, a file-system error when the stale cache cannot be removed, and
    // Nemotron3Error::modelLoadFailed when the weights marker cannot be written.
    static Nemotron3Models loadFromHuggingFace(const Nemotron3Config& config,
                                               std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
                                               platform::MLComputeUnits computeUnits = platform::MLComputeUnits::all,
                                               ProgressHandler progressHandler = {});
    // The model `directory` / modelFileName (or its ".mlpackage", compiled) and the assets in `directory`;
    // no download. Throws Nemotron3Error::modelLoadFailed for a missing model or asset, an asset of the
    // wrong size, and the runtime's load and compile errors unchanged.
    static Nemotron3Models load(const Nemotron3Config& config, const std::filesystem::path& directory,
                                platform::MLComputeUnits computeUnits = platform::MLComputeUnits::all);
    // Removes `repositoryFolder` unless its weights marker names the current weights version.
    static void discardStaleCache(const std::filesystem::path& repositoryFolder);

    // One monolithic call over `chunk` (mel frames, cut or zero-padded to the input) with `chunkLength`
    // real mel frames. Throws the model's errors and Nemotron3Error::inferenceFailed("Missing
    // chunk_pre_encode_embs output").
    Output run(std::span<const float> chunk, int chunkLength, const Nemotron3StreamingState& state,
               const Nemotron3Config& config);
    // One split-graph call; `chunk` holds at least chunkMelFrames × melFeatures floats. Throws
    // Nemotron3Error::invalidState("runSplit called on a non-split configuration") on a monolithic value.
    Output runSplit(std::span<const float> chunk, int chunkLength, const Nemotron3StreamingState& state,
                    const Nemotron3Config& config);

    // The array's values, row-major and dense, whatever its strides and floating-point element type.
    static std::vector<float> floats(const platform::MLMultiArray& array);

    const std::shared_ptr<platform::MLModel>& model() const noexcept { return model_; }
    const std::vector<float>& silenceEmbedding() const noexcept { return silenceEmbedding_; }
    const std::optional<std::vector<float>>& preEncodeProjection() const noexcept { return preEncodeProjection_; }
    double compilationDuration() const noexcept { return compilationDuration_; }
    // Whether calls still write into the preallocated output arrays.
    bool usesOutputBackings() const { return !predictionOptions_->outputBackings.empty(); }

private:
    static Nemotron3Models load(const Nemotron3Config& config, const std::filesystem::path& modelURL,
                                const std::filesystem::path& assetsDirectory, platform::MLComputeUnits computeUnits);
    std::shared_ptr<platform::MLFeatureProvider> predict(const platform::MLFeatureProvider& inputs) const;
    std::shared_ptr<platform::MLMultiArray> outputBacking(const std::string& name, platform::MLMultiArray::Shape shape) const;
    std::vector<float> outputValues(const platform::MLFeatureProvider& outputs, const std::string& name,
                                    const std::shared_ptr<platform::MLMultiArray>& backing) const;

    std::shared_ptr<platform::MLModel> model_;
    std::vector<float> silenceEmbedding_;
    std::optional<std::vector<float>> preEncodeProjection_;
    double compilationDuration_ = 0;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::shared_ptr<platform::MLMultiArray> chunkArray_, chunkLengthArray_, spkcacheArray_, spkcacheLengthArray_,
        fifoArray_, fifoLengthArray_, packedArray_, attnBiasArray_, outputMaskArray_;
    std::shared_ptr<platform::MLMultiArray> predsBacking_, hiresBacking_, embsBacking_;
    std::shared_ptr<platform::MLPredictionOptions> predictionOptions_;
};

}  // namespace murmel
