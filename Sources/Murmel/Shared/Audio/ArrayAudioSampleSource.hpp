#pragma once
// A sample source over samples held in memory.
#include "Murmel/Shared/Audio/AudioSampleSource.hpp"

#include <vector>

namespace murmel {

struct ArrayAudioSampleSource : AudioSampleSource {
    std::vector<float> samples;

    explicit ArrayAudioSampleSource(std::vector<float> samples) : samples(std::move(samples)) {}

    std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples.size()); }
    // Never fails.
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;
};

}  // namespace murmel
