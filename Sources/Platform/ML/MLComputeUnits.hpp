#pragma once
// Which processors a model may run on. Recorded with the model; this runtime computes on the CPU.
#include <string>

namespace platform {

enum class MLComputeUnits : int { cpuOnly = 0, cpuAndGPU = 1, all = 2, cpuAndNeuralEngine = 3 };

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine", or "unknown(<raw value>)".
std::string computeUnitsName(MLComputeUnits units);

}  // namespace platform
