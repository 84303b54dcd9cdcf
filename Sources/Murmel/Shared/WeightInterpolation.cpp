/*
 * Precomputes, for each output index, the two input indices around its position and their linear
 * weights, then applies them to any number of rows.
 */
#include "Murmel/Shared/WeightInterpolation.hpp"

#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace murmel {

WeightInterpolation::InterpolationCoefficients::InterpolationCoefficients(int inputLength, int outputLength)
    : outputLength_(outputLength) {
    if (inputLength < 1 || outputLength < 1) {
        throw platform::InvalidArgument("Interpolation lengths must be at least 1 (input " + std::to_string(inputLength) +
                                    ", output " + std::to_string(outputLength) + ").");
    }
    const auto count = static_cast<std::size_t>(outputLength);
    lower_.resize(count);
    upper_.resize(count);
    lowerWeight_.resize(count);
    upperWeight_.resize(count);
    const float ratio = static_cast<float>(outputLength) / static_cast<float>(inputLength);
    const float last = static_cast<float>(inputLength - 1);
    for (std::size_t i = 0; i < count; ++i) {
        // This is the centre of output cell i, measured in input indices: (i + 0.5) × in/out −
        // 0.5, clamped to [0, in − 1]. For 4 → 2 the outputs sit at 0.5 and 2.5, so each is the
        // mean of two inputs. For 2 → 4, output 0 falls at −0.25 and clamps to input 0.
        const float p = std::clamp((static_cast<float>(i) + 0.5f) / ratio - 0.5f, 0.0f, last);
        const int lower = static_cast<int>(std::floor(p));
        // At the clamped end upper equals lower and its weight is 0, so no index past inputLength
        // − 1 is used.
        const int upper = std::min(lower + 1, inputLength - 1);
        const float weight = p - static_cast<float>(lower);
        lower_[i] = lower;
        upper_[i] = upper;
        upperWeight_[i] = weight;
        lowerWeight_[i] = 1.0f - weight;
        maxUpperIndex_ = std::max(maxUpperIndex_, upper);
    }
}

std::vector<float> WeightInterpolation::InterpolationCoefficients::interpolate(const std::vector<float>& row) const {
    if (row.empty()) return {};
    // Only the highest index used is checked, so rows longer than the input are accepted and their
    // extra values ignored.
    if (row.size() <= static_cast<std::size_t>(maxUpperIndex_)) {
        throw platform::InvalidArgument("An interpolation row needs more than " + std::to_string(maxUpperIndex_) + " values; it has " +
                                    std::to_string(row.size()) + ".");
    }
    std::vector<float> result(static_cast<std::size_t>(outputLength_));
    for (std::size_t i = 0; i < result.size(); ++i) {
        result[i] = row[static_cast<std::size_t>(lower_[i])] * lowerWeight_[i] + row[static_cast<std::size_t>(upper_[i])] * upperWeight_[i];
    }
    return result;
}

}  // namespace murmel
