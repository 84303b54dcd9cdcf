/*
 * Loads the one main Sortformer model, either from a local path or as a downloaded bundle, chooses
 * its compute units, and allocates six input arrays once. runMainModel copies the chunk, FIFO and
 * speaker cache into those arrays, runs a prediction and reads predictions, pre-encoder length and
 * embeddings, trying each output under alternative names. The arrays are reused, so each call
 * overwrites the previous call's inputs. embeddedConfig reads the chunking settings stored in the
 * model's metadata.
 */
#include "Murmel/Diarizer/Sortformer/SortformerModels.hpp"

#include "Murmel/Diarizer/Sortformer/SortformerError.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/Environment.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <limits>
#include <unistd.h>

namespace murmel {

namespace {

using platform::MLMultiArrayDataType;

const AppLogger& sortformerModelsLogger() {
    // A function-local static, so one logger is created on first use and shared afterwards.
    static const AppLogger logger("SortformerModels");
    return logger;
}

std::string sortformerSecondsText(double seconds) {
    return fixedDecimal(seconds, 2);
}

double sortformerSecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The output's values when it is a multi-array of `type`.
std::optional<std::vector<float>> floatsOf(const platform::MLFeatureProvider& outputs, const std::string& name,
                                           MLMultiArrayDataType type) {
    const auto value = outputs.featureValue(name);
    // Returns nothing when the output is missing, is not a multi-array or has another data type,
    // so the caller can try another name or type.
    if (!value || !value->multiArrayValue() || value->multiArrayValue()->dataType() != type) return std::nullopt;
    return value->multiArrayValue()->floatValues();
}

std::optional<int> firstInt32Of(const platform::MLFeatureProvider& outputs, const std::string& name) {
    const auto value = outputs.featureValue(name);
    if (!value || !value->multiArrayValue()) return std::nullopt;
    const auto& array = *value->multiArrayValue();
    // Only the first element is read, and only from a non-empty int32 array.
    if (array.dataType() != MLMultiArrayDataType::int32 || array.count() < 1) return std::nullopt;
    return static_cast<int>(array.value(0));
}

}  // namespace

SortformerModels::SortformerModels(const SortformerConfig& config, std::shared_ptr<platform::MLModel> main,
                                   double compilationDuration)
    : mainModel_(std::move(main)),
      compilationDuration_(compilationDuration),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    // Validation may throw before any array exists. The array shapes are fixed here: chunk 1 ×
    // chunkMelFrames × melFeatures, FIFO and cache with preEncoderDims columns, and one int32 for
    // each length.
    config.validate();
    const auto f32 = MLMultiArrayDataType::float32;
    const auto i32 = MLMultiArrayDataType::int32;
    chunkArray_ = memoryOptimizer_->createAlignedArray({1, config.chunkMelFrames(), config.melFeatures}, f32);
    fifoArray_ = memoryOptimizer_->createAlignedArray({1, config.fifoLen, config.preEncoderDims}, f32);
    spkcacheArray_ = memoryOptimizer_->createAlignedArray({1, config.spkcacheLen, config.preEncoderDims}, f32);
    chunkLengthArray_ = memoryOptimizer_->createAlignedArray({1}, i32);
    fifoLengthArray_ = memoryOptimizer_->createAlignedArray({1}, i32);
    spkcacheLengthArray_ = memoryOptimizer_->createAlignedArray({1}, i32);
}

SortformerModels SortformerModels::load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                                        std::optional<platform::MLComputeUnits> computeUnits) {
    const auto& logger = sortformerModelsLogger();
    logger.info("Loading Sortformer models from local paths (combined pipeline mode)");
    const auto start = std::chrono::steady_clock::now();
    logger.info("Compiling main model...");
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits.value_or(recommendedComputeUnits(config));
    // An already compiled .mlmodelc bundle is loaded directly, and anything else is compiled
    // first. The measured duration includes that compilation.
    const auto model = mainModelPath.extension() == ".mlmodelc"
                           ? platform::MLModel::load(mainModelPath, configuration)
                           : platform::MLModel::compileAndLoad(mainModelPath, configuration);
    logger.info("Loaded main Sortformer model (computeUnits=" +
                std::to_string(static_cast<int>(configuration.computeUnits)) + ")");
    const double duration = sortformerSecondsSince(start);
    logger.info("Models loaded in " + sortformerSecondsText(duration) + "s");
    return SortformerModels(config, model, duration);
}

SortformerModels SortformerModels::loadFromHuggingFace(const SortformerConfig& config,
                                                       std::optional<std::filesystem::path> cacheDirectory,
                                                       std::optional<platform::MLComputeUnits> computeUnits,
                                                       ProgressHandler progressHandler) {
    const auto& logger = sortformerModelsLogger();
    logger.info("Loading Sortformer models from HuggingFace...");
    const auto start = std::chrono::steady_clock::now();
    const auto directory = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    // The bundle file name comes from the variant and precision, so a configuration without a
    // variant cannot be downloaded.
    if (!config.modelVariant) throw SortformerError::modelLoadFailed("Unsupported Sortformer configuration");
    const std::string file = ModelNames::Sortformer::fileName(*config.modelVariant, config.precision);
    logger.info("Downloading Sortformer models from HuggingFace from bundle: " + file + "...");
    const auto units = computeUnits.value_or(recommendedComputeUnits(config));
    const auto models = ModelHub::loadModels(Repo::sortformer, {file}, directory, units, file, DownloadConfig{},
                                             std::move(progressHandler));
    const auto found = models.find(file);
    // A bundle missing from the result, or present but empty, is reported as a load failure.
    if (found == models.end() || !found->second) {
        throw SortformerError::modelLoadFailed("Failed to load Sortformer models from HuggingFace");
    }
    const double duration = sortformerSecondsSince(start);
    logger.info("Sortformer models loaded from HuggingFace in " + sortformerSecondsText(duration) + "s");
    return SortformerModels(config, found->second, duration);
}

platform::MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config,
                                                                   std::optional<std::uint64_t> physicalMemoryBytes) {
    using Variant = ModelNames::Sortformer::Variant;
    const bool highContext = config.modelVariant && (*config.modelVariant == Variant::highContextV2 ||
                                                     *config.modelVariant == Variant::highContextV2_1);
    // Only the fp16 builds of the two high-context variants are restricted. Every other
    // configuration uses all units.
    if (!highContext || config.precision != ModelNames::Sortformer::ModelPrecision::fp16) {
        return platform::MLComputeUnits::all;
    }
    std::uint64_t bytes = 0;
    if (physicalMemoryBytes) {
        bytes = *physicalMemoryBytes;
    } else {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        // If sysconf cannot report memory, the default of all units is kept.
        if (pages <= 0 || pageSize <= 0) return platform::MLComputeUnits::all;
        // Memory is pages × page size. Example: 2,097,152 pages × 4096 bytes is 8 GiB, which still
        // selects all units.
        bytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    }
    // Divides by 2^30 bytes per GiB. Below 8 GiB the model is loaded on the CPU only.
    const double gigabytes = static_cast<double>(bytes) / 1073741824.0;
    if (gigabytes >= 8.0) return platform::MLComputeUnits::all;
    const std::string memory = fixedDecimal(gigabytes, 1);
    const std::string name = *config.modelVariant == Variant::highContextV2 ? "highContextV2" : "highContextV2_1";
    sortformerModelsLogger().warning("Large fp16 Sortformer model " + name + " on a machine with " + memory +
                           " GB of memory: loading it on the CPU only to avoid a Neural Engine compile hang of "
                           "several minutes. Use the palettized precision (a Neural-Engine-friendly build of "
                           "about 330 MB) or pass compute units explicitly.");
    return platform::MLComputeUnits::cpuOnly;
}

platform::MLModelConfiguration SortformerModels::defaultConfiguration() {
    platform::MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    // All units by default. When the CI environment variable is set, the Neural Engine is used
    // together with the CPU.
    configuration.computeUnits = platform::Environment::get("CI") ? platform::MLComputeUnits::cpuAndNeuralEngine
                                                                   : platform::MLComputeUnits::all;
    return configuration;
}

std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig() const {
    const auto& entries = mainModel_->modelDescription().metadata.creatorDefined;
    int values[5] = {};
    // All five keys are required, in the field order of EmbeddedConfig.
    const char* keys[5] = {"chunk_len", "chunk_left_context", "chunk_right_context", "fifo_len", "spkcache_len"};
    for (int i = 0; i < 5; ++i) {
        const auto found = entries.find(keys[i]);
        if (found == entries.end()) return std::nullopt;
        const auto value = parseDecimalInteger(found->second);
        // A missing key, unparsable text or a value outside the int range gives no config at all,
        // never a partial one.
        if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
            return std::nullopt;
        }
        values[i] = static_cast<int>(*value);
    }
    return EmbeddedConfig{values[0], values[1], values[2], values[3], values[4]};
}

SortformerModels::MainModelOutput SortformerModels::runMainModel(std::span<const float> chunk, int chunkLength,
                                                                 std::span<const float> spkcache, int spkcacheLength,
                                                                 std::span<const float> fifo, int fifoLength,
                                                                 const SortformerConfig&) const {
    // The spans are copied into the arrays made at construction, starting at offset 0. Their
    // lengths are written next as single int32 values.
    memoryOptimizer_->optimizedCopy(chunk, *chunkArray_, 0, true);
    memoryOptimizer_->optimizedCopy(fifo, *fifoArray_, 0, true);
    memoryOptimizer_->optimizedCopy(spkcache, *spkcacheArray_, 0, true);
    chunkLengthArray_->data<std::int32_t>()[0] = chunkLength;
    fifoLengthArray_->data<std::int32_t>()[0] = fifoLength;
    spkcacheLengthArray_->data<std::int32_t>()[0] = spkcacheLength;

    // The keys are the model's input names, and each maps to its preallocated array.
    const platform::MLDictionaryFeatureProvider inputs(platform::MLFeatureDictionary{
        {"chunk", chunkArray_},
        {"chunk_lengths", chunkLengthArray_},
        {"spkcache", spkcacheArray_},
        {"spkcache_lengths", spkcacheLengthArray_},
        {"fifo", fifoArray_},
        {"fifo_lengths", fifoLengthArray_},
    });
    const auto outputs = mainModel_->prediction(inputs);

    MainModelOutput result;
    // Each output is looked up under the "_out" name first and then the plain name. Embeddings are
    // also accepted as float16 under the "_out" name. Any output still missing throws
    // inferenceFailed.
    auto predictions = floatsOf(*outputs, "speaker_preds_out", MLMultiArrayDataType::float32);
    if (!predictions) predictions = floatsOf(*outputs, "speaker_preds", MLMultiArrayDataType::float32);
    if (!predictions) throw SortformerError::inferenceFailed("Missing speaker_preds or speaker_preds_out");
    auto length = firstInt32Of(*outputs, "chunk_pre_encoder_lengths_out");
    if (!length) length = firstInt32Of(*outputs, "chunk_pre_encoder_lengths");
    if (!length) {
        throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out");
    }
    auto embeddings = floatsOf(*outputs, "chunk_pre_encoder_embs_out", MLMultiArrayDataType::float32);
    if (!embeddings) embeddings = floatsOf(*outputs, "chunk_pre_encoder_embs", MLMultiArrayDataType::float32);
    if (!embeddings) embeddings = floatsOf(*outputs, "chunk_pre_encoder_embs_out", MLMultiArrayDataType::float16);
    if (!embeddings) throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_embs_out");
    result.predictions = std::move(*predictions);
    result.chunkEmbeddings = std::move(*embeddings);
    // This is the frame count the caller uses to trim padded embeddings.
    result.chunkLength = *length;
    return result;
}

}  // namespace murmel
