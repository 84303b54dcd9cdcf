#pragma once
// The compiled models one small pack runs on: the functions of "pocket_state.mlmodelc", which share one
// model state (the KV cache, and with fp16Fused the Mimi decoder's buffers), and with fp32 the separate
// "mimi_decoder.mlmodelc" on the CPU. Loaded once per pack and shared by every session's engine.
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallModel.hpp"
#include "Platform/ML/MLComputeUnits.hpp"

#include <filesystem>
#include <memory>

namespace platform {
class MLModel;
}

namespace murmel {

struct PocketTtsSmallModels {
    using Model = std::shared_ptr<const platform::MLModel>;

    PocketTtsSmallMimiPrecision mimiPrecision = PocketTtsSmallMimiPrecision::fp16Fused;
    Model prefill;
    Model generate;        // fp32 only
    Model generateDecode;  // fp16Fused only
    Model mimiDecoder;     // fp32 only
    Model stateSource;     // makes the shared state: generateDecode (fp16Fused) or generate (fp32)

    PocketTtsSmallModels() = default;
    // Loads the set from `packDirectory`. Throws PocketTTSError.modelNotFound("pocket_state.mlmodelc missing
    // in <dir>") or, for fp32, the "mimi_decoder.mlmodelc missing in <dir> (needed for mimiPrecision .fp32;
    // re-download the pack or use .fp16Fused)" text; the runtime's load errors pass through.
    PocketTtsSmallModels(const std::filesystem::path& packDirectory, platform::MLComputeUnits computeUnits,
                         PocketTtsSmallMimiPrecision mimiPrecision);
};

}  // namespace murmel
