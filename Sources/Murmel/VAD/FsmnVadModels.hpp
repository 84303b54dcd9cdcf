#pragma once
// The two models of the FSMN voice activity detector: the feature front end ("FsmnVadPreprocessor",
// 16 kHz samples to 400-wide feature frames every 10 ms) and the frame scorer ("FsmnVad", frames to
// per-frame class scores, column 0 the silence probability); where they live, how they are fetched
// from the model hub (repository "fsmn-vad") and how they are loaded.
#include "Murmel/Shared/Download/ProgressReporter.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace platform {
class MLModel;
struct MLModelConfiguration;
}  // namespace platform

namespace murmel {

struct FsmnVadModels {
    std::shared_ptr<platform::MLModel> preprocessor;  // "waveform" [1, N] to "features" [1, T, 400]
    std::shared_ptr<platform::MLModel> scorer;        // "feats" [1, B, 400] to "scores" [1, F, C]

    // The repository folder below the models root (application support, "Murmel/Models"): when `force`
    // is false and both compiled models are there it is returned as it is; otherwise (after removing
    // the folder when `force`) the repository is downloaded. Throws the hub's errors.
    static std::filesystem::path download(bool force = false, ProgressHandler progressHandler = {});
    // download(false) then load.
    static FsmnVadModels downloadAndLoad(ProgressHandler progressHandler = {});
    // Both models from `folder`, without network: the preprocessor on the CPU only, the scorer on CPU
    // and neural engine. Throws ASRError::processingFailed ("FSMN-VAD model not found: <stem>") for a
    // model with neither a compiled folder nor a package, and the platform's load errors.
    static FsmnVadModels load(const std::filesystem::path& folder);
    // True when `folder` holds both "FsmnVadPreprocessor.mlmodelc" and "FsmnVad.mlmodelc".
    static bool modelsExist(const std::filesystem::path& folder);

private:
    static std::filesystem::path modelsRootDirectory();
};

}  // namespace murmel
