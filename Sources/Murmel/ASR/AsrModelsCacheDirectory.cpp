// Apart from AsrModels.cpp: a program asks where the models go at start, long before it loads one, and
// this file links no more than the path rules.
#include "Murmel/ASR/AsrModels.hpp"

#include "Murmel/Shared/MLModelConfigurationUtils.hpp"

namespace murmel {

std::filesystem::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repo(version));
}

}  // namespace murmel
