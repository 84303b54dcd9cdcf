#pragma once
// The pipeline generation of the Kokoro engine: the seven-model chain or the bucketed pipeline.
#include <array>
#include <optional>
#include <string_view>

namespace murmel {

enum class KokoroAneVersion { legacy, v3 };

inline constexpr std::array<KokoroAneVersion, 2> allKokoroAneVersions{KokoroAneVersion::legacy, KokoroAneVersion::v3};

// "legacy", "v3".
std::string_view rawValue(KokoroAneVersion version);
// The version of exactly "legacy" or "v3"; nothing for any other text.
std::optional<KokoroAneVersion> kokoroAneVersionFromRawValue(std::string_view rawValue);

}  // namespace murmel
