/*
 * Builds the library's default model configuration and the model folder paths under the platform's
 * application-support directory. Every path overload starts from the parameterless root, so
 * changing that one moves all repository folders.
 */
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"

#include "Platform/Paths.hpp"

namespace murmel {

platform::MLModelConfiguration MLModelConfigurationUtils::defaultConfiguration(platform::MLComputeUnits computeUnits) {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

std::filesystem::path MLModelConfigurationUtils::defaultModelsDirectory() {
    return platform::Paths::applicationSupportDirectory() / "Murmel" / "Models";
}

std::filesystem::path MLModelConfigurationUtils::defaultModelsDirectory(std::string_view repositoryFolderName) {
    return defaultModelsDirectory() / std::filesystem::path(repositoryFolderName);
}

std::filesystem::path MLModelConfigurationUtils::defaultModelsDirectory(Repo repo) {
    // The folder name is used as a path, so a "/" in it adds nested folders below the root.
    return defaultModelsDirectory() / std::filesystem::path(repo.folderName());
}

}  // namespace murmel
