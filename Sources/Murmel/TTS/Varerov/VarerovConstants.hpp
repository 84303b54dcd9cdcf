#pragma once
// The fixed values of the Varerov engine and its two model sizes. Both sizes share the file names, the
// frame buckets, the hop length, the sample rate, the encoder length and the symbol table; only the
// number of channels of the prior differs.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "Murmel/Repo.hpp"

namespace murmel {

enum class VarerovVariant { micro, nano };

namespace VarerovVariants {
inline constexpr std::array<VarerovVariant, 2> allCases{VarerovVariant::micro, VarerovVariant::nano};

// "micro" or "nano"; also the size's sub-folder of the model repository.
inline std::string rawValue(VarerovVariant variant) { return variant == VarerovVariant::micro ? "micro" : "nano"; }
inline std::string subdirectory(VarerovVariant variant) { return rawValue(variant); }

// Exactly "micro" or "nano"; anything else (other cases included) is no size.
inline std::optional<VarerovVariant> fromRawValue(std::string_view raw) {
    if (raw == "micro") return VarerovVariant::micro;
    if (raw == "nano") return VarerovVariant::nano;
    return std::nullopt;
}

inline Repo repo(VarerovVariant variant) { return variant == VarerovVariant::micro ? Repo::varerovMicro : Repo::varerovNano; }
}  // namespace VarerovVariants

namespace VarerovConstants {
inline constexpr int sampleRate = 24000;
// Output samples per synthesizer frame.
inline constexpr int hopLength = 256;
// The encoder always runs on this many token positions, so it is also the most ids per chunk.
inline constexpr int encoderTokens = 512;
// Frame counts of the eight synthesizer models, ascending.
inline constexpr std::array<int, 8> frameBuckets{256, 384, 512, 640, 768, 896, 1024, 2048};
inline constexpr int maxFrames = frameBuckets.back();
inline constexpr int maxPhonemeChunkChars = 240;
inline constexpr float defaultNoiseScale = 0.667f;
inline constexpr float defaultSpeed = 1.0f;
// Fade at both ends of each chunk's audio (120 samples at 24000 Hz).
inline constexpr double edgeFadeMs = 5.0;

// Channels of the prior and of the synthesizer input.
inline constexpr int interChannels(VarerovVariant variant) { return variant == VarerovVariant::micro ? 192 : 128; }
}  // namespace VarerovConstants

}  // namespace murmel
