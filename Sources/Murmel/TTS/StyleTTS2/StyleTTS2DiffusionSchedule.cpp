/*
 * Builds the Karras sigma list: both ends are raised to 1/rho, interpolated linearly over numSteps
 * points, then raised back to the power rho. The extra last slot keeps its zero fill. Example:
 * numSteps 3 gives sigmaMax, the midpoint level, sigmaMin, then 0.
 */
#include "Murmel/TTS/StyleTTS2/StyleTTS2DiffusionSchedule.hpp"

#include "Platform/PrintableError.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace murmel {

std::vector<double> StyleTTS2DiffusionSchedule::karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho) {
    // One step would divide by numSteps - 1 = 0.
    if (numSteps < 2) throw platform::InvalidArgument("karrasSigmas needs at least 2 steps, got " + std::to_string(numSteps));
    const double a = std::pow(sigmaMax, 1.0 / rho);
    const double b = std::pow(sigmaMin, 1.0 / rho);
    std::vector<double> sigmas(static_cast<std::size_t>(numSteps) + 1, 0.0);
    for (int i = 0; i < numSteps; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(numSteps - 1);
        sigmas[static_cast<std::size_t>(i)] = std::pow(a + t * (b - a), rho);
    }
    return sigmas;
}

}  // namespace murmel
