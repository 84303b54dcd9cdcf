#pragma once
// How a model is loaded: its compute units, whether the GPU may accumulate in low precision, and which
// function of a multi-function model folder to load.
#include "Platform/ML/MLComputeUnits.hpp"

#include <optional>
#include <string>

namespace platform {

struct MLModelConfiguration {
    MLComputeUnits computeUnits = MLComputeUnits::all;
    bool allowLowPrecisionAccumulationOnGPU = false;
    // The function to load from a multi-function folder; none loads the folder's default function.
    std::optional<std::string> functionName;
    // The threads one prediction may use on the CPU; 0 lets the runtime choose from the hardware.
    int intraOpThreadCount = 0;
};

}  // namespace platform
