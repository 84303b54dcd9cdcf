/*
 * Plans each window from where the last one ended. The end moves one chunk on, and the first
 * window also waits for the look-ahead. The start lies up to left + chunk + right frames earlier,
 * rounded up to a frame boundary. Once a final window is planned, nothing more is returned.
 */
#include "Murmel/ASR/Streaming/UnifiedStreamingWindower.hpp"

#include <algorithm>

namespace murmel {

std::optional<UnifiedStreamingWindower::WindowPlan> UnifiedStreamingWindower::nextWindow(std::int64_t totalSamples,
                                                                                         bool isFinal) {
    if (finalFlushEmitted) return std::nullopt;
    const std::int64_t fs = config.frameSamples;
    std::int64_t target = consumedSamples + config.chunkFrames * fs;
    if (consumedSamples == 0) target += config.rightFrames * fs;
    std::int64_t end = 0;
    bool final = false;
    if (target < totalSamples) {
        end = target;
    } else if (target == totalSamples) {
        end = target;
        final = isFinal;
    } else if (!isFinal) {
        return std::nullopt;
    } else if (consumedSamples < totalSamples || (consumedSamples == totalSamples && totalSamples >= 1)) {
        end = totalSamples;
        final = true;
    } else {
        return std::nullopt;
    }
    if (final) finalFlushEmitted = true;
    std::int64_t start = std::max<std::int64_t>(0, end - (config.leftFrames + config.chunkFrames + config.rightFrames) * fs);
    // Rounds up to a frame boundary: start 1000 with 160-sample frames becomes 1120.
    start = (start + fs - 1) / fs * fs;
    consumedSamples = end;
    return WindowPlan{start, end, start / fs, final ? 0 : config.rightFrames};
}

}  // namespace murmel
