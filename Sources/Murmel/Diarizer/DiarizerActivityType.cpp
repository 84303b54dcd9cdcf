/*
 * Maps a raw prediction to the value averaged into a segment's activity: unchanged for sigmoids,
 * clamped log-odds for logits.
 */
#include "Murmel/Diarizer/DiarizerActivityType.hpp"

#include <cmath>

namespace murmel {

float evaluate(DiarizerActivityType type, float prediction) {
    if (type == DiarizerActivityType::sigmoids) return prediction;
    constexpr float low = 0.000001f;
    constexpr float high = 0.999999f;
    float x = prediction;
    if (x <= low) {
        x = low;
    } else if (x > high) {
        x = high;
    }
    // Example: 0.5 gives ln 1 = 0.
    return std::log(x / (1.0f - x));
}

}  // namespace murmel
