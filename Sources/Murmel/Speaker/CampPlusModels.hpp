#pragma once
// The two models of the CAM++ speaker embedder: the preprocessor ("CamPlusPreprocessor_v2", waveform
// [1, N] to "features" [1, T, 80]) and the network ("CamPlusPlus_v2", "feats" to "embedding"), fetched
// from the hub's "campplus" repository into the models root and loaded from there.
#include "Murmel/Shared/Download/ProgressReporter.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace platform {
class MLModel;
struct MLModelConfiguration;
}  // namespace platform

namespace murmel {

struct CampPlusModels {
    std::shared_ptr<platform::MLModel> preprocessor;
    std::shared_ptr<platform::MLModel> model;

    // download(false) then load.
    static CampPlusModels downloadAndLoad(ProgressHandler progressHandler = {});
    // The repository folder below the models root: returned as it is when both compiled models are
    // there and `force` is false; otherwise (after removing the folder when `force`) downloaded. Throws
    // the hub's errors.
    static std::filesystem::path download(bool force = false, ProgressHandler progressHandler = {});
    // Both models from `folder`: the preprocessor on the CPU only, the network on CPU and GPU. A model
    // present only as a package ("<name>.mlpackage") is compiled to a temporary folder, removed again
    // once it is loaded. Throws ASRError::processingFailed ("CAM++ model not found: <name>") and the
    // platform's load errors.
    static CampPlusModels load(const std::filesystem::path& folder);
    // True when `folder` holds both compiled models.
    static bool modelsExist(const std::filesystem::path& folder);

private:
    static std::filesystem::path modelsRootDirectory();
};

}  // namespace murmel
