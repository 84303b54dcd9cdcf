#pragma once
// The loaded offline Sortformer model with its reusable inputs: "mel" [1, melFeatures, windowMelFrames]
// float32 (band-major, zeros after the valid frames) and "mel_length" [1] int32; output "speaker_preds"
// float32, windowOutputFrames × numSpeakers values, frame-major. Calls must not overlap (the diarizer
// serialises them). A copy shares the model and the arrays.
#include "Murmel/Diarizer/Sortformer/Offline/OfflineSortformerConfig.hpp"
#include "Murmel/Shared/ANEMemoryOptimizer.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Platform/ML/MLModel.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace murmel {

class OfflineSortformerModels {
public:
    // Allocates the two input arrays. Throws the allocator's error.
    OfflineSortformerModels(const OfflineSortformerConfig& config, std::shared_ptr<platform::MLModel> main,
                            double compilationDuration);

    // A compiled folder (".mlmodelc") is loaded as it is, a package compiled first. Errors pass unchanged.
    static OfflineSortformerModels load(const OfflineSortformerConfig& config, const std::filesystem::path& modelPath,
                                        platform::MLComputeUnits computeUnits);
    // The offline bundle of the configuration's precision from the Sortformer repository. Throws the
    // hub's errors and SortformerError::modelLoadFailed when no model comes back under the file name.
    static OfflineSortformerModels loadFromHuggingFace(const OfflineSortformerConfig& config,
                                                       std::optional<std::filesystem::path> cacheDirectory,
                                                       platform::MLComputeUnits computeUnits,
                                                       ProgressHandler progressHandler = {});

    // One window: `melTimeMajor` holds at least min(windowMelFrames, validMelFrames) frames of
    // melFeatures values. Returns "speaker_preds" flattened. Throws the model's errors and
    // SortformerError::inferenceFailed("Missing speaker_preds").
    std::vector<float> runOffline(std::span<const float> melTimeMajor, int validMelFrames) const;

    const std::shared_ptr<platform::MLModel>& mainModel() const noexcept { return mainModel_; }
    double compilationDuration() const noexcept { return compilationDuration_; }
    const OfflineSortformerConfig& config() const noexcept { return config_; }

private:
    std::shared_ptr<platform::MLModel> mainModel_;
    double compilationDuration_ = 0;
    OfflineSortformerConfig config_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::shared_ptr<platform::MLMultiArray> melArray_;
    std::shared_ptr<platform::MLMultiArray> melLengthArray_;
};

}  // namespace murmel
