#pragma once
// Linear interpolation of per-frame weights between two frame rates, with pixel-centre alignment: input
// and output samples are the centres of equal cells spanning the same length. Coefficients are computed
// once per pair of lengths and reused for every row.
#include <cstddef>
#include <vector>

namespace murmel {

class WeightInterpolation {
public:
    class InterpolationCoefficients {
    public:
        // Both lengths at least 1; throws std::invalid_argument otherwise.
        InterpolationCoefficients(int inputLength, int outputLength);

        // One row of input values to `outputLength()` values. An empty row gives an empty result; a
        // non-empty row not longer than `maxUpperIndex()` throws std::invalid_argument.
        std::vector<float> interpolate(const std::vector<float>& row) const;

        int outputLength() const noexcept { return outputLength_; }
        int maxUpperIndex() const noexcept { return maxUpperIndex_; }
        const std::vector<int>& lowerIndices() const noexcept { return lower_; }
        const std::vector<int>& upperIndices() const noexcept { return upper_; }
        const std::vector<float>& lowerWeights() const noexcept { return lowerWeight_; }
        const std::vector<float>& upperWeights() const noexcept { return upperWeight_; }

    private:
        std::vector<int> lower_, upper_;
        std::vector<float> lowerWeight_, upperWeight_;
        int maxUpperIndex_ = 0;
        int outputLength_ = 0;
    };
};

}  // namespace murmel
