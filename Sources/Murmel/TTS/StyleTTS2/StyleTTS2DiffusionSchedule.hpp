#pragma once
// The Karras noise-level schedule of a diffusion sampler, with a final zero: numSteps levels from
// sigmaMax down to sigmaMin, evenly spaced in sigma^(1/rho), then 0.
#include <vector>

namespace murmel {

struct StyleTTS2DiffusionSchedule {
    StyleTTS2DiffusionSchedule() = delete;

    // numSteps + 1 levels. Throws std::invalid_argument for fewer than 2 steps.
    static std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho);
};

}  // namespace murmel
