#pragma once
// The fixed values of the Rodozaz engine and the names a client picks it by: the model version, the
// weight precision and the voice. A voice is only an id handed to the models (version 1.2) and an accent
// for the English front end; there is no voice file.
#include "Murmel/Repo.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

namespace RodozazConstants {
inline constexpr int sampleRate = 24000;
// Samples the acoustic model renders per frame (25 ms).
inline constexpr int samplesPerFrame = 600;
// The most frames of one chunk (100 s of audio).
inline constexpr int maxFrames = 4000;
// The longest phoneme chunk in Unicode scalars; with the two framing 0 ids a chunk has at most 512 ids.
inline constexpr int maxPhonemeLength = 510;
// Channels of the text model's "d" and of the acoustic model's "en".
inline constexpr int prosodyChannels = 224;
// Channels of the text model's "asr_tok" and of the acoustic model's "asr".
inline constexpr int textChannels = 512;
inline constexpr float defaultSpeed = 1.0f;
// Fewest and most token ids of one chunk.
inline constexpr int minTokens = 3;
inline constexpr int maxTokens = maxPhonemeLength + 2;
}  // namespace RodozazConstants

enum class RodozazVoice { afHeart, bfIsabella, amPuck, bmFable };

namespace RodozazVoices {
inline constexpr std::array<RodozazVoice, 4> allCases{RodozazVoice::afHeart, RodozazVoice::bfIsabella,
                                                      RodozazVoice::amPuck, RodozazVoice::bmFable};
// "af_heart", "bf_isabella", "am_puck", "bm_fable".
std::string rawValue(RodozazVoice voice);
// Exactly one of the raw values (case matters); anything else is no voice.
std::optional<RodozazVoice> fromRawValue(std::string_view raw);
// The id the version-1.2 models take: the case's position (0…3).
inline constexpr std::int32_t ordinal(RodozazVoice voice) { return static_cast<std::int32_t>(voice); }
// True for the voices whose raw value begins with "b".
bool isBritish(RodozazVoice voice);
}  // namespace RodozazVoices

enum class RodozazVersion { v10, v12 };

namespace RodozazVersions {
inline constexpr std::array<RodozazVersion, 2> allCases{RodozazVersion::v10, RodozazVersion::v12};
// "1.0" or "1.2".
std::string rawValue(RodozazVersion version);
// Exactly "1.0" or "1.2"; anything else is no version.
std::optional<RodozazVersion> fromRawValue(std::string_view raw);
// The voices the version offers, in case order: only afHeart for 1.0, all four for 1.2.
std::vector<RodozazVoice> voices(RodozazVersion version);
// Whether the models of the version take a "voice" input.
inline constexpr bool takesVoiceId(RodozazVersion version) { return version == RodozazVersion::v12; }
}  // namespace RodozazVersions

enum class RodozazVariant { int8, fp32 };

namespace RodozazVariants {
inline constexpr std::array<RodozazVariant, 2> allCases{RodozazVariant::int8, RodozazVariant::fp32};
// "int8" or "fp32"; the same as the sub-folder name.
std::string rawValue(RodozazVariant variant);
inline std::string subdirectory(RodozazVariant variant) { return rawValue(variant); }
std::optional<RodozazVariant> fromRawValue(std::string_view raw);
// The version-1.0 repository of the precision.
Repo repo(RodozazVariant variant);
// The repository of the version and precision.
Repo repo(RodozazVariant variant, RodozazVersion version);
}  // namespace RodozazVariants

}  // namespace murmel
