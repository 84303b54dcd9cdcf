#pragma once
// Cuts a growing stream into the unified streaming encoder's windows: left context, chunk and right
// look-ahead, in encoder frames. The first window waits for its look-ahead; each later one ends one chunk
// further; with the stream ended, the last window ends at the last sample and decodes its look-ahead too.
#include "Murmel/ASR/Streaming/UnifiedConfig.hpp"

#include <cstdint>
#include <optional>

namespace murmel {

struct UnifiedStreamingWindower {
    struct WindowPlan {
        std::int64_t startSample = 0;         // global index of the first sample (a frame boundary)
        std::int64_t endSample = 0;           // one past the last sample
        std::int64_t startFrame = 0;          // startSample / frameSamples
        std::int64_t rightContextFrames = 0;  // trailing look-ahead frames not to decode yet; 0 when final
        bool operator==(const WindowPlan&) const = default;
    };

    UnifiedConfig config;
    std::int64_t consumedSamples = 0;  // where the last planned window ended
    std::int64_t decodedFrames = 0;    // global frame decoded up to (the recogniser advances it)
    bool finalFlushEmitted = false;

    // The next window for `totalSamples` received so far, or nothing (more audio needed, or the final
    // window was planned).
    std::optional<WindowPlan> nextWindow(std::int64_t totalSamples, bool isFinal);
};

}  // namespace murmel
