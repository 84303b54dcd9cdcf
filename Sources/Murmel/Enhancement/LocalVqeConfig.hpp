#pragma once
// Which speech-enhancement model to use: its variant, the chunk it was built for, and where it runs.
#include "Murmel/ModelNames.hpp"
#include "Platform/ML/MLComputeUnits.hpp"

namespace murmel {

struct LocalVqeConfig {
    LocalVqeVariant variant = LocalVqeVariant::v13;
    LocalVqeChunk chunk = LocalVqeChunk::batch256ms;
    platform::MLComputeUnits computeUnits = platform::MLComputeUnits::cpuOnly;

    // v13, batch256ms, CPU only.
    static LocalVqeConfig defaultConfig() { return {}; }
    bool operator==(const LocalVqeConfig&) const = default;
};

}  // namespace murmel
