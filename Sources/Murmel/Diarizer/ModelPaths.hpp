#pragma once
// Where the online diarizer's two compiled models lie.
#include <filesystem>

namespace murmel {

struct ModelPaths {
    std::filesystem::path segmentationPath;
    std::filesystem::path embeddingPath;
};

}  // namespace murmel
