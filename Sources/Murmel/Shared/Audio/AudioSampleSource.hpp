#pragma once
// Random access to mono float samples by position, so long recordings can be read window by window
// without holding them whole in memory.
#include <algorithm>
#include <cstdint>
#include <utility>

namespace murmel {

class AudioSampleSource {
public:
    virtual ~AudioSampleSource() = default;

    // Number of samples available.
    virtual std::int64_t sampleCount() const = 0;

    // Copies min(count, sampleCount − start) samples, start = max(0, offset), into `destination` (room
    // for `count` floats). Copies nothing when count ≤ 0, the source is empty or start ≥ sampleCount;
    // slots past the copied run are left untouched. May throw the source's read error.
    virtual void copySamples(float* destination, std::int64_t offset, std::int64_t count) const = 0;

protected:
    // The (start, length) a copy covers under the rule above; length 0 means nothing to copy.
    static std::pair<std::int64_t, std::int64_t> copyRange(std::int64_t offset, std::int64_t count,
                                                           std::int64_t sampleCount) {
        const std::int64_t start = std::max<std::int64_t>(0, offset);
        if (count <= 0 || sampleCount <= 0 || start >= sampleCount) return {start, 0};
        return {start, std::min(count, sampleCount - start)};
    }
};

}  // namespace murmel
