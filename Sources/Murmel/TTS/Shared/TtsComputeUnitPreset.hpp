#pragma once
// Named compute-unit presets of the synthesis engines, with the spellings a user may type for them.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/ML/MLComputeUnits.hpp"

namespace murmel {

enum class TtsComputeUnitPreset { default_, allAne, cpuAndGpu, cpuOnly, aneTailGpu };

namespace tts_compute_unit_preset {

inline constexpr std::array<TtsComputeUnitPreset, 5> allCases = {
    TtsComputeUnitPreset::default_, TtsComputeUnitPreset::allAne, TtsComputeUnitPreset::cpuAndGpu,
    TtsComputeUnitPreset::cpuOnly, TtsComputeUnitPreset::aneTailGpu};

// "default", "allAne", "cpuAndGpu", "cpuOnly", "aneTailGpu".
std::string_view rawValue(TtsComputeUnitPreset preset);
// Exact, case-sensitive match of a raw value; anything else gives none.
std::optional<TtsComputeUnitPreset> fromRawValue(std::string_view raw);
// The canonical command-line spelling: "default", "all-ane", "cpu-and-gpu", "cpu-only", "ane-tail-gpu".
std::string_view cliValue(TtsComputeUnitPreset preset);
// A spelling typed by a user, lower-cased first (nothing else is normalised: no trimming, no underscores
// read as hyphens); an unknown spelling gives none.
std::optional<TtsComputeUnitPreset> fromCliValue(std::string_view typed);
// The units every model of the engine runs on; none for the presets that mix units per model
// (`default_` and `aneTailGpu`), whose assignment the engine decides.
std::optional<platform::MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset);

}  // namespace tts_compute_unit_preset

}  // namespace murmel
