#pragma once
// Recentres filter-bank features on the frames that hold sound, so that stretches of exact digital
// silence do not shift the band means. Frames are 400 samples (25 ms at 16 kHz) with a hop of 160.
#include <cstdint>
#include <span>
#include <vector>

namespace murmel::SilenceAwareFbank {

// One entry per feature frame, true when every sample the frame covers is exactly 0; a frame lying
// wholly or partly beyond the audio counts only the samples it has (none: silent). `frameCount` must
// not be negative (std::invalid_argument otherwise).
std::vector<bool> silentFrames(std::span<const float> audio, std::int64_t frameCount);

// Subtracts from every band, in every frame, that band's mean over the non-silent frames. The element of
// band b in frame t is features[b × bandStride + t × frameStride]; there are `silent.size()` frames.
// Changes nothing and returns false when no frame or every frame is non-silent; true when it recentred.
// Throws std::invalid_argument, changing nothing, when a count or stride is negative or `features` is
// too short for that many frames and bands.
bool recenter(std::span<float> features, std::int64_t bandCount, std::int64_t bandStride, std::int64_t frameStride,
              const std::vector<bool>& silent);

}  // namespace murmel::SilenceAwareFbank
