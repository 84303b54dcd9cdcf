#pragma once
// How a model is loaded: its compute units, whether the GPU may accumulate in low precision, and which
// function of a multi-function model folder to load.
#include "Platform/ML/MLComputeUnits.hpp"

#include <cstdint>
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
    // The most, in bytes, that the intermediate values and working memory of one prediction (and the
    // constants loading evaluates ahead) may hold at once; a prediction or load that would pass it fails
    // with MLModelError before allocating. 0: what the machine lets this process have (the least of its
    // memory, its control group's limit and its address-space and data limits, less a share for the
    // rest of the program), which also bounds a larger value. At least 0.
    std::int64_t memoryLimitBytes = 0;
};

}  // namespace platform
