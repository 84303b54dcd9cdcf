/*
 * Locates, fetches and loads the two FSMN-VAD models. download returns the repository folder under
 * the default models directory, fetching it from the model hub unless both compiled models are
 * already there. load reads the two models from a folder with different compute units, and
 * downloadAndLoad chains the two steps.
 */
#include "Murmel/VAD/FsmnVadModels.hpp"

#include "Murmel/ASR/RecognizerModelFiles.hpp"
#include "Murmel/ModelNames.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/ML/MLModel.hpp"

namespace murmel {

namespace {

const AppLogger& fsmnVadLogger() {
    // A function-local static, created on first use and shared by every later call.
    static const AppLogger shared("FsmnVadModels");
    return shared;
}

}  // namespace

std::filesystem::path FsmnVadModels::modelsRootDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

bool FsmnVadModels::modelsExist(const std::filesystem::path& folder) {
    // An error while checking, such as an unreadable folder, counts as a missing file, so download
    // fetches again.
    std::error_code ignored;
    return std::filesystem::exists(folder / ModelNames::FsmnVad::preprocessorFile, ignored) &&
           std::filesystem::exists(folder / ModelNames::FsmnVad::scorerFile, ignored);
}

std::filesystem::path FsmnVadModels::download(bool force, ProgressHandler progressHandler) {
    const auto root = modelsRootDirectory();
    const auto folder = root / Repo(Repo::fsmnVad).folderName();
    if (force) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    } else if (modelsExist(folder)) {
        fsmnVadLogger().info("FSMN-VAD models already present at: " + folder.string());
        return folder;
    }
    fsmnVadLogger().info("Downloading FSMN-VAD models from HuggingFace...");
    // The hub is given the models root, not the folder. The returned path is computed beforehand
    // from the repository name, the same way whether or not a download ran.
    ModelHub::download(Repo::fsmnVad, root, std::nullopt, {}, DownloadConfig::defaultConfig(), std::move(progressHandler));
    return folder;
}

FsmnVadModels FsmnVadModels::downloadAndLoad(ProgressHandler progressHandler) {
    return load(download(false, std::move(progressHandler)));
}

FsmnVadModels FsmnVadModels::load(const std::filesystem::path& folder) {
    platform::MLModelConfiguration cpuOnly;
    cpuOnly.computeUnits = platform::MLComputeUnits::cpuOnly;
    platform::MLModelConfiguration cpuAndNeuralEngine;
    // Only the scorer is allowed the neural engine; the preprocessor runs on the CPU alone.
    cpuAndNeuralEngine.computeUnits = platform::MLComputeUnits::cpuAndNeuralEngine;
    FsmnVadModels models;
    models.preprocessor = RecognizerModelFiles::loadModel("FSMN-VAD", ModelNames::FsmnVad::preprocessor, folder, cpuOnly);
    models.scorer = RecognizerModelFiles::loadModel("FSMN-VAD", ModelNames::FsmnVad::scorer, folder, cpuAndNeuralEngine);
    fsmnVadLogger().info("Loaded FSMN-VAD models");
    return models;
}

}  // namespace murmel
