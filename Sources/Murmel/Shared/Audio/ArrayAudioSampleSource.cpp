/*
 * Copies the range that copyRange gives for the request out of the in-memory samples into the
 * caller's buffer.
 */
#include "Murmel/Shared/Audio/ArrayAudioSampleSource.hpp"

namespace murmel {

void ArrayAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
    const auto [start, length] = copyRange(offset, count, sampleCount());
    if (length == 0) return;
    std::copy_n(samples.data() + start, length, destination);
}

}  // namespace murmel
