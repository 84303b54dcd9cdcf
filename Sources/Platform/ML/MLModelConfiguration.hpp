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
    // Bytes that outputs whose size the values decide may take in one prediction, all together, beyond
    // 16 times what the model brings itself (its stored tensors) and the prediction's inputs: the whole
    // of what Pad, Tile, Expand, ConstantOfShape and Range produce, and of every other output the part
    // by which it is larger than the largest input of its node (broadcasting, matrix products,
    // concatenation, resizing, one-hot, ...). The values a prediction holds at once (each from the node
    // that makes it until its last reader has run) may take twice that all together. The same bounds
    // what loading evaluates ahead. Past either a prediction (or load) fails with MLModelError before
    // allocating. At least 0.
    std::int64_t expansionLimitBytes = std::int64_t{64} << 20;
};

}  // namespace platform
