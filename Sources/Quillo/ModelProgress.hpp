#pragma once
// The whole percentage of a model load's fraction, as the status menu, the settings window and the
// onboarding show it: fraction × 100 truncated towards zero. A fraction is 0 to 1 by contract, but it
// comes from other threads' reports: a value that is not a number shows 0 and anything outside the
// range (infinities included) is held to 0 to 100, so the conversion to an integer is always defined.
#include <cmath>

namespace quillo {

inline int percentOf(double fraction) {
    if (std::isnan(fraction)) return 0;
    const double percent = fraction * 100;
    if (percent <= 0) return 0;
    if (percent >= 100) return 100;
    return static_cast<int>(percent);
}

}  // namespace quillo
