/*
 * Arithmetic for one flow-matching pass, with no model calls. The synthesizer calls
 * featuresLength, passes its result to tokensIndex, takes the schedule from timeSteps, and runs
 * one in-place update per step.
 */
#include "Murmel/TTS/LuxTts/LuxTtsSolver.hpp"

#include <cmath>
#include <stdexcept>

#include "Murmel/TTS/LuxTts/LuxTtsError.hpp"
#include "Platform/PrintableError.hpp"

namespace murmel::LuxTtsSolver {

std::int64_t featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                            double speed) noexcept {
    const double frames = static_cast<double>(promptFrames);
    // Example: P = 200, Tp = 20, Tt = 30, speed 1. That is 200 / 20 = 10 frames per token, times
    // 30 gives 300 generated frames, and the total is 500.
    const double generated =
        std::ceil(frames / static_cast<double>(promptTokenCount) * static_cast<double>(textTokenCount) / speed);
    const double total = frames + generated;
    // Clamped in double: converting a NaN or an out-of-range value to an integer is undefined.
    if (!(total <= static_cast<double>(saturatedLength))) return saturatedLength;
    if (total < -static_cast<double>(saturatedLength)) return -saturatedLength;
    return static_cast<std::int64_t>(total);
}

std::vector<double> timeSteps(int numSteps, double tShift) {
    if (numSteps < 1) throw platform::InvalidArgument("timeSteps needs at least one step");
    std::vector<double> steps(static_cast<std::size_t>(numSteps) + 1);
    for (int i = 0; i <= numSteps; ++i) {
        const double tau = static_cast<double>(i) / numSteps;
        // Example with tShift 0.5 and τ = 1/2: 0.25 / (−0.25 + 1) = 1/3. τ = 0 gives 0 and τ = 1
        // gives 1 for any shift.
        steps[static_cast<std::size_t>(i)] = tShift * tau / ((tShift - 1.0) * tau + 1.0);
    }
    return steps;
}

std::vector<std::int32_t> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength) {
    if (tokensCount < 1) throw platform::InvalidArgument("tokensIndex needs at least one token");
    // Example: L = 10 and n = 3 give each = 3. Frames 0–8 map to 0,0,0,1,1,1,2,2,2 and frame 9
    // maps to the pad slot 3.
    const std::int64_t each = featuresLength / tokensCount;
    if (each < 1) throw LuxTtsError::degenerateDuration(featuresLength, tokensCount);
    // Prefilled with the pad slot, so the L mod n leftover frames need no second loop.
    std::vector<std::int32_t> map(static_cast<std::size_t>(featuresLength), static_cast<std::int32_t>(tokensCount));
    for (std::int64_t f = 0; f < each * tokensCount; ++f) map[static_cast<std::size_t>(f)] = static_cast<std::int32_t>(f / each);
    return map;
}

std::vector<double> anchorEulerUpdate(const std::vector<double>& x, const std::vector<double>& v, double tCur,
                                      double tNext, bool isLast) {
    if (x.size() != v.size()) throw platform::InvalidArgument("anchorEulerUpdate needs x and v of equal length");
    std::vector<double> next(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double data = x[i] + (1.0 - tCur) * v[i];
        const double noise = x[i] - tCur * v[i];
        next[i] = isLast ? data : tNext * data + (1.0 - tNext) * noise;
    }
    return next;
}

void anchorEulerUpdateInPlace(float* x, const float* v, std::int64_t count, double tCur, double tNext, bool isLast) noexcept {
    // t_next(x + (1 − t)v) + (1 − t_next)(x − t·v) = x + (t_next − t)·v; the data estimate is x + (1 − t)·v.
    const float b = static_cast<float>(isLast ? 1.0 - tCur : tNext - tCur);
    for (std::int64_t i = 0; i < count; ++i) x[i] += b * v[i];
}

}  // namespace murmel::LuxTtsSolver
