/*
 * Holds presets for PocketTtsComputeUnits, the placement-dependent defaults of resolved, the log
 * label, and a hash that agrees with its field-by-field equality.
 */
#include "Murmel/TTS/PocketTts/PocketTtsComputeUnits.hpp"

namespace murmel {

PocketTtsComputeUnits PocketTtsComputeUnits::avoidNeuralEngine() {
    // The values follow field order: conditioner, flowLM, flowDecoder, mimiDecoder on cpuOnly,
    // then mimiEncoder.
    return {Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuOnly, Units::cpuAndGPU};
}

PocketTtsComputeUnits PocketTtsComputeUnits::uniform(Units units) { return {units, units, units, units, units}; }

PocketTtsComputeUnits::Resolved PocketTtsComputeUnits::resolved(PocketTtsModelPlacement placement) const {
    // Only the flow LM's default depends on placement.
    const Units flowDefault = placement == PocketTtsModelPlacement::ane ? Units::cpuAndNeuralEngine : Units::all;
    return {conditioner.value_or(Units::all), flowLM.value_or(flowDefault), flowDecoder.value_or(Units::all),
            mimiDecoder.value_or(Units::cpuOnly)};
}

std::string pocketTtsLabel(platform::MLComputeUnits units) { return platform::computeUnitsName(units); }

}  // namespace murmel

std::size_t std::hash<murmel::PocketTtsComputeUnits>::operator()(const murmel::PocketTtsComputeUnits& units) const noexcept {
    std::size_t seed = 0;
    // An absent field hashes apart from every present value.
    for (const auto& field : {units.conditioner, units.flowLM, units.flowDecoder, units.mimiDecoder, units.mimiEncoder}) {
        // An absent field maps to 0 and a present one to its raw value plus 1, so an absent field
        // and a present zero differ; fields are mixed in order, so the same value in another field
        // usually changes the hash.
        const std::size_t value = field ? static_cast<std::size_t>(*field) + 1 : 0;
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
}
