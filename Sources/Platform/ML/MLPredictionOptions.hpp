#pragma once
// Options of one prediction: caller arrays that named outputs are written into (output backings).
// The model writes the output through the backing's strides, converting the element type where the
// backing asks for another floating-point type, and returns that same array as the output's value.
// A backing may be an input array of the same prediction.
#include "Platform/ML/MLMultiArray.hpp"

#include <map>
#include <memory>
#include <string>

namespace platform {

struct MLPredictionOptions {
    std::map<std::string, std::shared_ptr<MLMultiArray>> outputBackings;
};

}  // namespace platform
