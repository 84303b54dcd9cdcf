/*
 * Turns each compute-unit value into its enumerator's name for messages and logs.
 */
#include "Platform/ML/MLComputeUnits.hpp"

namespace platform {

std::string computeUnitsName(MLComputeUnits units) {
    switch (units) {
        case MLComputeUnits::cpuOnly: return "cpuOnly";
        case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case MLComputeUnits::all: return "all";
        case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    // Reached only for a raw value outside the four enumerators; a value of 7 gives "unknown(7)".
    return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}

}  // namespace platform
