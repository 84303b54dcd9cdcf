/*
 * Locates, fetches and loads the two CAM++ models. download resolves the repository folder under
 * the default models directory. It reuses that folder when both model files exist, clears it when
 * forced, and otherwise has the model hub fetch the repository into the root. load builds a
 * CPU-only configuration and a CPU-and-GPU configuration and loads both models through the shared
 * recognizer model-file loader. downloadAndLoad runs download without force and then load.
 */
#include "Murmel/Speaker/CampPlusModels.hpp"

#include "Murmel/ASR/RecognizerModelFiles.hpp"
#include "Murmel/ModelNames.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/ML/MLModel.hpp"

namespace murmel {
namespace {

const AppLogger& campPlusLogger() {
    // The function-local static builds the logger once, on first use.
    static const AppLogger shared("CampPlusModels");
    return shared;
}

}  // namespace

std::filesystem::path CampPlusModels::modelsRootDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

bool CampPlusModels::modelsExist(const std::filesystem::path& folder) {
    // Filesystem errors such as an unreadable folder count as absent instead of throwing.
    std::error_code ignored;
    return std::filesystem::exists(folder / ModelNames::CampPlus::preprocessorFile, ignored) &&
           std::filesystem::exists(folder / ModelNames::CampPlus::modelFile, ignored);
}

std::filesystem::path CampPlusModels::download(bool force, ProgressHandler progressHandler) {
    const auto root = modelsRootDirectory();
    const auto folder = root / Repo(Repo::campPlus).folderName();
    if (force) {
        std::error_code ignored;
        // A failed removal is ignored and the download goes ahead.
        std::filesystem::remove_all(folder, ignored);
    } else if (modelsExist(folder)) {
        campPlusLogger().info("CAM++ models already present at: " + folder.string());
        return folder;
    }
    campPlusLogger().info("Downloading CAM++ models from HuggingFace...");
    // The hub is given the root, and the function returns the folder computed above, not a path
    // reported by the hub.
    ModelHub::download(Repo::campPlus, root, std::nullopt, {}, DownloadConfig::defaultConfig(), std::move(progressHandler));
    return folder;
}

CampPlusModels CampPlusModels::downloadAndLoad(ProgressHandler progressHandler) {
    return load(download(false, std::move(progressHandler)));
}

CampPlusModels CampPlusModels::load(const std::filesystem::path& folder) {
    platform::MLModelConfiguration cpuOnly;
    cpuOnly.computeUnits = platform::MLComputeUnits::cpuOnly;
    platform::MLModelConfiguration cpuAndGPU;
    cpuAndGPU.computeUnits = platform::MLComputeUnits::cpuAndGPU;
    CampPlusModels models;
    // The preprocessor is limited to the CPU while the network may also use the GPU; if the first
    // load throws, the second is never attempted.
    models.preprocessor = RecognizerModelFiles::loadModel("CAM++", ModelNames::CampPlus::preprocessor, folder, cpuOnly);
    models.model = RecognizerModelFiles::loadModel("CAM++", ModelNames::CampPlus::model, folder, cpuAndGPU);
    campPlusLogger().info("Loaded CAM++ speaker-embedding models");
    return models;
}

}  // namespace murmel
