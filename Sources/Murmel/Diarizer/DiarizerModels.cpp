/*
 * Finds, downloads and loads the online diarizer's two models and records how long that took. The
 * directory-based download, downloadIfNeeded and load calls all go through download, which asks
 * ModelHub for both model names and checks that both came back. The load taking two paths skips
 * the hub and loads compiled models directly with the full configuration.
 */
#include "Murmel/Diarizer/DiarizerModels.hpp"

#include "Murmel/Diarizer/DiarizerError.hpp"
#include "Murmel/ModelNames.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/Environment.hpp"
#include "Platform/ML/MLModel.hpp"

#include <chrono>

namespace murmel {
namespace {

double diarizerModelsSecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

const std::set<std::string>& DiarizerModels::requiredModelNames() {
    // Built once on first use; as a std::set the names come out in sorted order, not declaration
    // order.
    static const std::set<std::string> names{ModelNames::Diarizer::segmentationFile, ModelNames::Diarizer::embeddingFile};
    return names;
}

std::filesystem::path DiarizerModels::defaultModelsDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo(Repo::diarizer));
}

platform::MLModelConfiguration DiarizerModels::defaultConfiguration() {
    // Only whether "CI" is set matters, not its value.
    return MLModelConfigurationUtils::defaultConfiguration(platform::Environment::get("CI").has_value()
                                                               ? platform::MLComputeUnits::cpuAndNeuralEngine
                                                               : platform::MLComputeUnits::all);
}

DiarizerModels DiarizerModels::download(const std::optional<std::filesystem::path>& directory,
                                        const std::optional<platform::MLModelConfiguration>& configuration,
                                        ProgressHandler progressHandler) {
    const AppLogger logger("DiarizerModels");
    logger.info("Checking for diarizer models...");
    const auto start = std::chrono::steady_clock::now();
    // Resolving defaults inside the timed section counts them in compilationDuration.
    const auto folder = directory.value_or(defaultModelsDirectory());
    const auto settings = configuration.value_or(defaultConfiguration());
    const std::vector<std::string> names(requiredModelNames().begin(), requiredModelNames().end());
    // The hub gets the parent of the repository folder, and only the compute units of the
    // configuration are passed on.
    auto models = ModelHub::loadModels(Repo::diarizer, names, folder.parent_path(), settings.computeUnits, std::nullopt,
                                       DownloadConfig::defaultConfig(), std::move(progressHandler));
    const auto segmentation = models.find(ModelNames::Diarizer::segmentationFile);
    const auto embedding = models.find(ModelNames::Diarizer::embeddingFile);
    // Both entries must exist and be non-null; otherwise the whole call fails with
    // modelDownloadFailed rather than returning one model.
    if (segmentation == models.end() || !segmentation->second || embedding == models.end() || !embedding->second) {
        throw DiarizerError::modelDownloadFailed();
    }
    // The duration covers download and loading together, measured from the start of this call.
    return {segmentation->second, embedding->second, diarizerModelsSecondsSince(start)};
}

DiarizerModels DiarizerModels::downloadIfNeeded(const std::optional<std::filesystem::path>& directory,
                                                const std::optional<platform::MLModelConfiguration>& configuration,
                                                ProgressHandler progressHandler) {
    // Identical to download, which already fetches only what is missing.
    return download(directory, configuration, std::move(progressHandler));
}

DiarizerModels DiarizerModels::load(const std::optional<std::filesystem::path>& directory,
                                    const std::optional<platform::MLModelConfiguration>& configuration,
                                    ProgressHandler progressHandler) {
    // Resolving the default here gives the same folder that download would pick itself.
    return download(directory.value_or(defaultModelsDirectory()), configuration, std::move(progressHandler));
}

DiarizerModels DiarizerModels::load(const std::filesystem::path& localSegmentationModel,
                                    const std::filesystem::path& localEmbeddingModel,
                                    const std::optional<platform::MLModelConfiguration>& configuration) {
    const AppLogger logger("DiarizerModels");
    logger.info("Loading predownloaded models");
    const auto settings = configuration.value_or(defaultConfiguration());
    const auto start = std::chrono::steady_clock::now();
    // The segmentation model loads first; if it throws, the embedding model is never loaded.
    auto segmentation = platform::MLModel::load(localSegmentationModel, settings);
    auto embedding = platform::MLModel::load(localEmbeddingModel, settings);
    // Here the duration covers only the two loads, because the timer starts after the
    // configuration is resolved.
    return {std::move(segmentation), std::move(embedding), diarizerModelsSecondsSince(start)};
}

}  // namespace murmel
