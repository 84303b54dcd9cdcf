#pragma once
// The arithmetic of one LuxTTS flow-matching pass: how many feature frames the text gets, the shifted
// time steps, which token each frame is conditioned on, and the anchor Euler update.
#include <cstdint>
#include <vector>

namespace murmel::LuxTtsSolver {

// P + ⌈P / Tp × Tt / speed⌉ frames (the prompt's frames per token, divided by the speed), computed in
// doubles in that order. A result that is not finite or beyond 2^53 (a zero, tiny, NaN or infinite speed or
// a zero prompt token count) is returned as `saturatedLength`, so no caller converts an out-of-range double.
inline constexpr std::int64_t saturatedLength = std::int64_t{1} << 53;
std::int64_t featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                            double speed) noexcept;

// The numSteps + 1 values σ·τ / ((σ − 1)·τ + 1) for τ = i / numSteps; 0, 1/7, 1/3, 3/5, 1 for 4 and 0.5.
// Throws std::invalid_argument for numSteps < 1.
std::vector<double> timeSteps(int numSteps, double tShift);

// Frame → token slot for `featuresLength` frames: each of the n tokens owns ⌊L / n⌋ consecutive frames in
// order and the rest point at the pad slot n. Throws LuxTtsError::degenerateDuration when L < n, and
// std::invalid_argument when n < 1.
std::vector<std::int32_t> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength);

// One step toward data along v: t_next·(x + (1 − t)v) + (1 − t_next)·(x − t·v), or the data estimate
// x + (1 − t)v on the last step. Throws std::invalid_argument when x and v differ in length.
std::vector<double> anchorEulerUpdate(const std::vector<double>& x, const std::vector<double>& v, double tCur,
                                      double tNext, bool isLast);
// The same in place on floats, as the synthesizer runs it: x[i] ← a·x[i] + b·v[i].
void anchorEulerUpdateInPlace(float* x, const float* v, std::int64_t count, double tCur, double tNext, bool isLast) noexcept;

}  // namespace murmel::LuxTtsSolver
