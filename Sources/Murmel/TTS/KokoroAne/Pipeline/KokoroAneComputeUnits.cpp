/*
 * Builds KokoroAneComputeUnits values for the seven Kokoro stages. A value is either the same
 * units on every stage, or the Neural Engine everywhere with noise and tail moved to other units.
 * defaultUnits picks its tail placement from the operating system's major version, and fromPreset
 * maps each shared preset onto one of these builders.
 */
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneComputeUnits.hpp"

#include "Platform/OperatingSystem.hpp"

namespace murmel {
namespace {

using platform::MLComputeUnits;

// The braced values fill fields in declaration order: albert, postAlbert, alignment, prosody,
// noise, vocoder, tail. Reordering the struct's fields would reassign stages silently.
KokoroAneComputeUnits kokoroUniformUnits(MLComputeUnits units) { return {units, units, units, units, units, units, units}; }

KokoroAneComputeUnits kokoroAneWithTailOn(MLComputeUnits tailUnits) {
    KokoroAneComputeUnits units = kokoroUniformUnits(MLComputeUnits::cpuAndNeuralEngine);
    units.noise = tailUnits;
    units.tail = tailUnits;
    return units;
}

}  // namespace

KokoroAneComputeUnits KokoroAneComputeUnits::defaultUnits() {
    // A major version of 26 gives aneTailGpu (noise and tail on cpuAndGPU); 27 or later gives
    // aneTailCpu (cpuOnly).
    return platform::OperatingSystem::version().majorVersion < 27 ? aneTailGpu() : aneTailCpu();
}

KokoroAneComputeUnits KokoroAneComputeUnits::allAne() { return kokoroUniformUnits(MLComputeUnits::cpuAndNeuralEngine); }
KokoroAneComputeUnits KokoroAneComputeUnits::cpuAndGpu() { return kokoroUniformUnits(MLComputeUnits::cpuAndGPU); }
KokoroAneComputeUnits KokoroAneComputeUnits::cpuOnly() { return kokoroUniformUnits(MLComputeUnits::cpuOnly); }
KokoroAneComputeUnits KokoroAneComputeUnits::aneTailGpu() { return kokoroAneWithTailOn(MLComputeUnits::cpuAndGPU); }
KokoroAneComputeUnits KokoroAneComputeUnits::aneTailCpu() { return kokoroAneWithTailOn(MLComputeUnits::cpuOnly); }

KokoroAneComputeUnits KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset preset) {
    switch (preset) {
        case TtsComputeUnitPreset::allAne: return allAne();
        case TtsComputeUnitPreset::cpuAndGpu: return cpuAndGpu();
        case TtsComputeUnitPreset::cpuOnly: return cpuOnly();
        case TtsComputeUnitPreset::aneTailGpu: return aneTailGpu();
        case TtsComputeUnitPreset::default_: return defaultUnits();
    }
    // Fallback for a preset value outside the enumerators.
    return defaultUnits();
}

}  // namespace murmel
