#pragma once
// The library's default model configuration and where model repositories live on disk.
#include "Murmel/Repo.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"

#include <filesystem>
#include <string_view>

namespace murmel {

class MLModelConfigurationUtils {
public:
    // A new configuration with `computeUnits` and low-precision accumulation on the GPU allowed.
    static platform::MLModelConfiguration defaultConfiguration(platform::MLComputeUnits computeUnits);

    // The models root: the application-support folder, then "Murmel", then "Models". Creates nothing.
    static std::filesystem::path defaultModelsDirectory();
    // The folder of one repository directly inside the models root (`repositoryFolderName` is the
    // repository's folder name, one path component). Creates nothing.
    static std::filesystem::path defaultModelsDirectory(std::string_view repositoryFolderName);
    // The folder of `repo`: the models root, then its folder name (which may hold "/"). Creates nothing.
    static std::filesystem::path defaultModelsDirectory(Repo repo);
};

}  // namespace murmel
