#pragma once
// On which processors each of the seven stage models of the Kokoro chain runs (recorded with each
// model; this runtime computes on the CPU), with named presets and the translation from the synthesis
// engines' shared presets.
#include "Murmel/TTS/Shared/TtsComputeUnitPreset.hpp"
#include "Platform/ML/MLComputeUnits.hpp"

namespace murmel {

struct KokoroAneComputeUnits {
    platform::MLComputeUnits albert = platform::MLComputeUnits::cpuAndNeuralEngine;
    platform::MLComputeUnits postAlbert = platform::MLComputeUnits::cpuAndNeuralEngine;
    platform::MLComputeUnits alignment = platform::MLComputeUnits::cpuAndNeuralEngine;
    platform::MLComputeUnits prosody = platform::MLComputeUnits::cpuAndNeuralEngine;
    platform::MLComputeUnits noise = platform::MLComputeUnits::cpuAndNeuralEngine;
    platform::MLComputeUnits vocoder = platform::MLComputeUnits::cpuAndNeuralEngine;
    platform::MLComputeUnits tail = platform::MLComputeUnits::cpuAndNeuralEngine;

    bool operator==(const KokoroAneComputeUnits&) const = default;

    // Every stage on the Neural Engine, except noise and tail: on the GPU while the operating system's
    // major version (platform::OperatingSystem::version(), read afresh on each call) is below 27, on the
    // CPU from 27 on.
    static KokoroAneComputeUnits defaultUnits();
    static KokoroAneComputeUnits allAne();
    static KokoroAneComputeUnits cpuAndGpu();
    static KokoroAneComputeUnits cpuOnly();
    // Neural Engine except noise and tail on the GPU.
    static KokoroAneComputeUnits aneTailGpu();
    // Neural Engine except noise and tail on the CPU; reached only by name (no shared preset maps to it).
    static KokoroAneComputeUnits aneTailCpu();

    // default_ → defaultUnits() as read now, allAne, cpuAndGpu, cpuOnly, aneTailGpu → the preset of the
    // same name.
    static KokoroAneComputeUnits fromPreset(TtsComputeUnitPreset preset);
};

}  // namespace murmel
