/*
 * Loads the offline Sortformer model from a local path or the model hub, timing the load, and runs
 * one window of mel features through it. Each instance preallocates an aligned mel input of [1,
 * bands, window mel frames] and a one-element length input. runOffline clears these, refills them
 * from time-major features and reuses them on every call. Although runOffline is const, it writes
 * these buffers, and the diarizer calls it only while holding its lock.
 */
#include "Murmel/Diarizer/Sortformer/Offline/OfflineSortformerModels.hpp"

#include "Murmel/Diarizer/Sortformer/SortformerError.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace murmel {

namespace {

const AppLogger& offlineModelsLogger() {
    // A function-local static, created once on first use and shared by every call.
    static const AppLogger logger("OfflineSortformerModels");
    return logger;
}

std::string fixed2(double value) {
    return fixedDecimal(value, 2);
}

}  // namespace

OfflineSortformerModels::OfflineSortformerModels(const OfflineSortformerConfig& config,
                                                 std::shared_ptr<platform::MLModel> main, double compilationDuration)
    : mainModel_(std::move(main)),
      compilationDuration_(compilationDuration),
      config_(config),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    // Sized once from the config, so runOffline never allocates its input arrays.
    melArray_ = memoryOptimizer_->createAlignedArray({1, config.melFeatures, config.windowMelFrames()},
                                                     platform::MLMultiArrayDataType::float32);
    melLengthArray_ = memoryOptimizer_->createAlignedArray({1}, platform::MLMultiArrayDataType::int32);
}

OfflineSortformerModels OfflineSortformerModels::load(const OfflineSortformerConfig& config,
                                                      const std::filesystem::path& modelPath,
                                                      platform::MLComputeUnits computeUnits) {
    const auto start = std::chrono::steady_clock::now();
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    // A compiled .mlmodelc bundle loads directly. Any other extension is compiled first, and the
    // compile time is included in the reported duration.
    const auto model = modelPath.extension() == ".mlmodelc" ? platform::MLModel::load(modelPath, configuration)
                                                            : platform::MLModel::compileAndLoad(modelPath, configuration);
    const double duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    offlineModelsLogger().info("Loaded offline Sortformer model in " + fixed2(duration) + "s " + "(computeUnits=" +
                               std::to_string(static_cast<int>(computeUnits)) + ")");
    return OfflineSortformerModels(config, model, duration);
}

OfflineSortformerModels OfflineSortformerModels::loadFromHuggingFace(const OfflineSortformerConfig& config,
                                                                     std::optional<std::filesystem::path> cacheDirectory,
                                                                     platform::MLComputeUnits computeUnits,
                                                                     ProgressHandler progressHandler) {
    const auto start = std::chrono::steady_clock::now();
    // Without a cache directory, the default models directory is used.
    const auto directory = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const std::string file = ModelNames::Sortformer::offlineBundle(config.precision);
    offlineModelsLogger().info("Downloading offline Sortformer model: " + file + "...");
    // The bundle name serves as the list of files to fetch and as the key looked up in the
    // returned map.
    const auto models = ModelHub::loadModels(Repo::sortformer, {file}, directory, computeUnits, file, DownloadConfig{},
                                             std::move(progressHandler));
    const auto found = models.find(file);
    // A missing key and a null model both become modelLoadFailed.
    if (found == models.end() || !found->second) {
        throw SortformerError::modelLoadFailed("Failed to load offline Sortformer model from HuggingFace");
    }
    const double duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    offlineModelsLogger().info("Offline Sortformer model loaded from HuggingFace in " + fixed2(duration) + "s");
    return OfflineSortformerModels(config, found->second, duration);
}

std::vector<float> OfflineSortformerModels::runOffline(std::span<const float> melTimeMajor, int validMelFrames) const {
    const int w = config_.windowMelFrames();
    const int f = config_.melFeatures;
    // n is clamped to [0, window mel frames], so a negative count becomes 0. n is also the value
    // passed as mel_length.
    const int n = std::clamp(validMelFrames, 0, w);
    float* mel = melArray_->data<float>();
    // The aligned array pads each band's row to a multiple of its alignment: bands lie a row stride apart,
    // which is the window's length only when that is already a multiple.
    const auto rowStride = static_cast<std::size_t>(melArray_->strides()[1]);
    // The whole storage is cleared on every call, zeroing the row padding and every frame past the
    // valid ones. A short last window therefore never sees the previous window's features.
    std::memset(mel, 0, static_cast<std::size_t>(melArray_->storageElementCount()) * sizeof(float));
    // Also limited by the whole frames the span holds: 1000 values with 128 bands give 7 frames.
    const int available = static_cast<int>(std::min<std::size_t>(melTimeMajor.size() / static_cast<std::size_t>(f),
                                                                 static_cast<std::size_t>(n)));
    for (int t = 0; t < available; ++t) {
        for (int b = 0; b < f; ++b) {
            // Transposes [time][band] input into [band][time] rows. Example: t = 2 and b = 1 read
            // index 2 × 128 + 1 = 257 and write to 1 × rowStride + 2.
            mel[static_cast<std::size_t>(b) * rowStride + static_cast<std::size_t>(t)] =
                melTimeMajor[static_cast<std::size_t>(t) * static_cast<std::size_t>(f) + static_cast<std::size_t>(b)];
        }
    }
    melLengthArray_->data<std::int32_t>()[0] = n;
    const platform::MLDictionaryFeatureProvider inputs(
        platform::MLFeatureDictionary{{"mel", melArray_}, {"mel_length", melLengthArray_}});
    const auto outputs = mainModel_->prediction(inputs);
    const auto value = outputs->featureValue("speaker_preds");
    // Only a Float32 multiarray is accepted; any other element type is refused rather than
    // converted.
    if (!value || !value->multiArrayValue() ||
        value->multiArrayValue()->dataType() != platform::MLMultiArrayDataType::float32) {
        throw SortformerError::inferenceFailed("Missing speaker_preds");
    }
    // Every value is returned; the diarizer checks that there are enough for the rows it writes.
    return value->multiArrayValue()->floatValues();
}

}  // namespace murmel
