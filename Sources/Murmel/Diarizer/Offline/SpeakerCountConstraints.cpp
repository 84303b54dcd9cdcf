/*
 * Turns an optional exact count, minimum and maximum into bounds clamped to [1, N], reconciles
 * crossed bounds with a warning, and reports an exact count whenever the two bounds coincide.
 */
#include "Murmel/Diarizer/Offline/SpeakerCountConstraints.hpp"

#include "Murmel/Shared/AppLogger.hpp"

#include <algorithm>
#include <string>

namespace murmel {

namespace {

const AppLogger& constraintsLogger() {
    static const AppLogger logger("SpeakerCountConstraints");
    return logger;
}

}  // namespace

SpeakerCountConstraints SpeakerCountConstraints::resolve(int numEmbeddings, std::optional<int> numSpeakers,
                                                         std::optional<int> minSpeakers, std::optional<int> maxSpeakers) {
    const int n = numEmbeddings;
    // An exact count overrides both bounds; for example N 5 with only a maximum of 8 gives upper 5
    // and lower 1.
    int upper = numSpeakers ? *numSpeakers : (maxSpeakers ? *maxSpeakers : n);
    // The max after the min keeps each bound at 1 or more even when N is 0.
    upper = std::max(std::min(upper, n), 1);
    int lower = numSpeakers ? *numSpeakers : (minSpeakers ? *minSpeakers : 1);
    lower = std::max(std::min(lower, n), 1);
    // Example: N 10, minimum 4, maximum 2 gives lower 4 above upper 2, so lower becomes 2.
    if (lower > upper) {
        constraintsLogger().warning("minSpeakers (" + std::to_string(lower) + ") > maxSpeakers (" + std::to_string(upper) +
                                    "); clamping minSpeakers to " + std::to_string(upper));
        lower = upper;
    }
    // Meeting bounds yield an exact count even when none was given: N 3 with minimum 3 gives
    // numSpeakers 3.
    const std::optional<int> resolved = lower == upper ? std::optional<int>(lower) : numSpeakers;
    constraintsLogger().debug("Resolved constraints: numSpeakers=" + (resolved ? std::to_string(*resolved) : "nil") +
                              ", min=" + std::to_string(lower) + ", max=" + std::to_string(upper));
    return {resolved, lower, upper};
}

}  // namespace murmel
