#include "Murmel/Shared/VDSPOperations.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace murmel {

std::vector<float> VDSPOperations::l2Normalize(const std::vector<float>& vector) {
    if (vector.empty()) return vector;
    float dot = 0;
    for (const float x : vector) dot += x * x;
    const float scale = 1.0f / std::max(std::sqrt(dot), 1e-12f);
    std::vector<float> result(vector.size());
    for (std::size_t i = 0; i < vector.size(); ++i) result[i] = vector[i] * scale;
    return result;
}

float VDSPOperations::logSumExp(const std::vector<float>& values) {
    if (values.empty()) return -std::numeric_limits<float>::infinity();
    float largest = -std::numeric_limits<float>::infinity();
    for (const float x : values) {
        if (std::isnan(x)) return x;
        largest = std::max(largest, x);
    }
    // With an infinite maximum, x − m is NaN for the infinite elements: the answer is the maximum itself
    // (every element −∞ gives −∞; a +∞ dominates the sum).
    if (std::isinf(largest)) return largest;
    float sum = 0;
    for (const float x : values) sum += std::exp(x - largest);
    return largest + std::log(sum);
}

}  // namespace murmel
