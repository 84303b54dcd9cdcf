#pragma once
// Which compute units each PocketTts model is loaded with. An absent field takes the placement's
// default (resolved); this runtime records the choice and computes on the CPU.
#include "Murmel/TTS/PocketTts/PocketTtsModelPlacement.hpp"
#include "Platform/ML/MLComputeUnits.hpp"

#include <optional>
#include <string>

namespace murmel {

struct PocketTtsComputeUnits {
    using Units = platform::MLComputeUnits;

    std::optional<Units> conditioner;  // the text-conditioning models
    std::optional<Units> flowLM;       // the flow-LM step model, or the stateful model of aneState
    std::optional<Units> flowDecoder;
    std::optional<Units> mimiDecoder;
    std::optional<Units> mimiEncoder;  // the voice-cloning encoder (resolved by the model store)

    // Every field with the placement's default filled in (no Mimi-encoder value).
    struct Resolved {
        Units conditioner;
        Units flowLM;
        Units flowDecoder;
        Units mimiDecoder;
        bool operator==(const Resolved&) const = default;
    };

    // Every field absent.
    static PocketTtsComputeUnits defaultUnits() { return {}; }
    // CPU and GPU everywhere except the Mimi decoder, which runs on the CPU only.
    static PocketTtsComputeUnits avoidNeuralEngine();
    // `units` for every model.
    static PocketTtsComputeUnits uniform(Units units);

    // conditioner: all; flow LM: cpuAndNeuralEngine for ane, all otherwise; flow decoder: all; Mimi
    // decoder: cpuOnly. A present field is always used as it is.
    Resolved resolved(PocketTtsModelPlacement placement) const;

    bool operator==(const PocketTtsComputeUnits&) const = default;
};

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine", or "unknown(<raw value>)" for the log lines.
std::string pocketTtsLabel(platform::MLComputeUnits units);

}  // namespace murmel

template <>
struct std::hash<murmel::PocketTtsComputeUnits> {
    std::size_t operator()(const murmel::PocketTtsComputeUnits& units) const noexcept;
};
