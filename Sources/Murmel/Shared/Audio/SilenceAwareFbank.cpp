/*
 * Flags feature frames whose samples are all exactly zero, then subtracts from each band its mean
 * over the other frames. silentFrames builds a prefix count of non-zero samples, so each
 * 400-sample frame, stepped by 160, is tested in constant time. recenter takes those flags with a
 * strided feature buffer. It first checks that the buffer reaches the last element it would touch,
 * and only then changes anything, band by band.
 */
#include "Murmel/Shared/Audio/SilenceAwareFbank.hpp"

#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace murmel::SilenceAwareFbank {

namespace {
constexpr std::int64_t kFrameLength = 400;  // samples
constexpr std::int64_t kHop = 160;          // samples
}  // namespace

std::vector<bool> silentFrames(std::span<const float> audio, std::int64_t frameCount) {
    if (frameCount < 0) throw platform::InvalidArgument("silentFrames: frame count must not be negative, got " + std::to_string(frameCount));
    const auto count = static_cast<std::int64_t>(audio.size());
    // nonZero[i] = how many of the first i samples are not exactly 0.
    std::vector<std::int64_t> nonZero(audio.size() + 1, 0);
    // Samples 0, 0.5, 0 give nonZero = 0, 0, 1, 1.
    for (std::size_t i = 0; i < audio.size(); ++i) nonZero[i + 1] = nonZero[i] + (audio[i] != 0.0f ? 1 : 0);

    std::vector<bool> silent(static_cast<std::size_t>(frameCount));
    for (std::int64_t f = 0; f < frameCount; ++f) {
        // f × 160 cannot overflow for any frame count a vector of flags can hold.
        const std::int64_t start = std::min(f * kHop, count);
        const std::int64_t end = std::min(start + kFrameLength, count);
        // Equal prefix counts at both ends mean no non-zero sample in [start, end).
        silent[static_cast<std::size_t>(f)] = nonZero[static_cast<std::size_t>(end)] == nonZero[static_cast<std::size_t>(start)];
    }
    return silent;
}

bool recenter(std::span<float> features, std::int64_t bandCount, std::int64_t bandStride, std::int64_t frameStride,
              const std::vector<bool>& silent) {
    if (bandCount < 0 || bandStride < 0 || frameStride < 0) {
        throw platform::InvalidArgument("recenter: band count and strides must not be negative");
    }
    const auto frames = static_cast<std::int64_t>(silent.size());
    if (bandCount > 0 && frames > 0) {
        // The highest element touched, computed without overflow.
        const auto limit = static_cast<std::int64_t>(features.size());
        // The first two terms bound each index by division before anything is multiplied. The last
        // term then checks that the largest index, (bandCount - 1) × bandStride + (frames - 1) ×
        // frameStride, is at most limit - 1.
        const bool fits = (bandStride == 0 || bandCount - 1 <= (limit - 1) / bandStride) &&
                          (frameStride == 0 || frames - 1 <= (limit - 1) / frameStride) && limit > 0 &&
                          (bandCount - 1) * bandStride <= limit - 1 - (frames - 1) * frameStride;
        if (!fits) {
            throw platform::InvalidArgument("recenter: " + std::to_string(features.size()) + " feature values cannot hold " +
                                        std::to_string(frames) + " frames of " + std::to_string(bandCount) +
                                        " bands at strides " + std::to_string(bandStride) + " and " + std::to_string(frameStride));
        }
    }

    std::vector<std::int64_t> selected;
    for (std::int64_t t = 0; t < frames; ++t) {
        if (!silent[static_cast<std::size_t>(t)]) selected.push_back(t);
    }
    // With no non-silent frame there is no mean to take; with no silent frame the features are
    // left as they are. Both cases return false before anything is written.
    if (selected.empty() || static_cast<std::int64_t>(selected.size()) == frames) return false;

    for (std::int64_t b = 0; b < bandCount; ++b) {
        float* band = features.data() + b * bandStride;
        double sum = 0.0;
        for (const std::int64_t t : selected) sum += band[t * frameStride];
        // The sum is kept in double precision. The mean is subtracted from silent frames as well,
        // so every frame of a band gets the same shift.
        const auto mean = static_cast<float>(sum / static_cast<double>(selected.size()));
        for (std::int64_t t = 0; t < frames; ++t) band[t * frameStride] -= mean;
    }
    return true;
}

}  // namespace murmel::SilenceAwareFbank
