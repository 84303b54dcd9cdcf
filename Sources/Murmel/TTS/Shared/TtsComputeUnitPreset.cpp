/*
 * Converts each compute-unit preset to two spellings, a stored raw value and a command-line form,
 * and parses them back. The raw value is a single exact name, while the command-line parser also
 * accepts short aliases. uniformUnits gives one compute-unit set only for the presets that use the
 * same units for every model.
 */
#include "Murmel/TTS/Shared/TtsComputeUnitPreset.hpp"

#include "Platform/Text/UnicodeScalar.hpp"

namespace murmel::tts_compute_unit_preset {

std::string_view rawValue(TtsComputeUnitPreset preset) {
    switch (preset) {
        case TtsComputeUnitPreset::default_: return "default";
        case TtsComputeUnitPreset::allAne: return "allAne";
        case TtsComputeUnitPreset::cpuAndGpu: return "cpuAndGpu";
        case TtsComputeUnitPreset::cpuOnly: return "cpuOnly";
        case TtsComputeUnitPreset::aneTailGpu: return "aneTailGpu";
    }
    // Reached only for a value outside the five enumerators, which then reads as "default".
    return "default";
}

std::optional<TtsComputeUnitPreset> fromRawValue(std::string_view raw) {
    // A linear search over allCases: it works because no two presets share a raw value.
    for (TtsComputeUnitPreset preset : allCases)
        if (rawValue(preset) == raw) return preset;
    return std::nullopt;
}

std::string_view cliValue(TtsComputeUnitPreset preset) {
    switch (preset) {
        case TtsComputeUnitPreset::default_: return "default";
        case TtsComputeUnitPreset::allAne: return "all-ane";
        case TtsComputeUnitPreset::cpuAndGpu: return "cpu-and-gpu";
        case TtsComputeUnitPreset::cpuOnly: return "cpu-only";
        case TtsComputeUnitPreset::aneTailGpu: return "ane-tail-gpu";
    }
    return "default";
}

std::optional<TtsComputeUnitPreset> fromCliValue(std::string_view typed) {
    struct Spelling {
        std::string_view text;
        TtsComputeUnitPreset preset;
    };
    // Several aliases lead to the same preset. For example, "gpu" and "cpuandgpu" both give
    // cpuAndGpu, and "m5" gives aneTailGpu.
    static constexpr Spelling spellings[] = {
        {"default", TtsComputeUnitPreset::default_},      {"all-ane", TtsComputeUnitPreset::allAne},
        {"ane", TtsComputeUnitPreset::allAne},            {"neural-engine", TtsComputeUnitPreset::allAne},
        {"cpu-and-gpu", TtsComputeUnitPreset::cpuAndGpu}, {"cpuandgpu", TtsComputeUnitPreset::cpuAndGpu},
        {"gpu", TtsComputeUnitPreset::cpuAndGpu},         {"cpu-only", TtsComputeUnitPreset::cpuOnly},
        {"cpu", TtsComputeUnitPreset::cpuOnly},           {"cpuonly", TtsComputeUnitPreset::cpuOnly},
        {"ane-tail-gpu", TtsComputeUnitPreset::aneTailGpu}, {"anetailgpu", TtsComputeUnitPreset::aneTailGpu},
        {"m5", TtsComputeUnitPreset::aneTailGpu},
    };
    // Only case is folded: "CPU" becomes "cpu" and gives cpuOnly, but "cpu_only" and " cpu" match
    // nothing.
    const std::string lowered = platform::unicode::lowercased(typed);
    for (const Spelling& s : spellings)
        if (s.text == lowered) return s.preset;
    return std::nullopt;
}

std::optional<platform::MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset) {
    switch (preset) {
        case TtsComputeUnitPreset::allAne: return platform::MLComputeUnits::cpuAndNeuralEngine;
        case TtsComputeUnitPreset::cpuAndGpu: return platform::MLComputeUnits::cpuAndGPU;
        case TtsComputeUnitPreset::cpuOnly: return platform::MLComputeUnits::cpuOnly;
        // These presets leave the per-model choice of units to the engine.
        case TtsComputeUnitPreset::default_:
        case TtsComputeUnitPreset::aneTailGpu: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace murmel::tts_compute_unit_preset
