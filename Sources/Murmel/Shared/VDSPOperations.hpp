#pragma once
// Vector normalisation and a stable log-sum-exp for speaker embeddings and scores.
#include <vector>

namespace murmel {

class VDSPOperations {
public:
    // `vector` scaled to unit Euclidean length (a new list); an empty list is returned unchanged and an
    // all-zero vector stays zero (the norm is floored at 1e-12).
    static std::vector<float> l2Normalize(const std::vector<float>& vector);
    // ln(Σ exp(xᵢ)) without overflow: m + ln(Σ exp(xᵢ − m)) with m the largest element. An empty list and
    // a list of only −∞ give −∞; any +∞ gives +∞; any NaN gives NaN.
    static float logSumExp(const std::vector<float>& values);
};

}  // namespace murmel
