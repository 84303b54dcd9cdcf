/*
 * Loads one pack's compiled models according to its decoder precision. The state model's "prefill"
 * function is always loaded; fp16Fused adds "generate_decode", and fp32 adds "generate" plus the
 * separate decoder. Both files are checked before anything is loaded, so a missing file fails with
 * a message naming the folder.
 */
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallModels.hpp"

#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Platform/ML/MLModel.hpp"

namespace murmel {

namespace fs = std::filesystem;

namespace {

PocketTtsSmallModels::Model smallModelsLoad(const fs::path& folder, platform::MLComputeUnits units, const char* function) {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    // A null function name leaves the configuration's function unset, so the standalone decoder
    // loads with its default function.
    if (function) configuration.functionName = function;
    return platform::MLModel::load(folder, configuration);
}

}  // namespace

PocketTtsSmallModels::PocketTtsSmallModels(const fs::path& packDirectory, platform::MLComputeUnits computeUnits,
                                           PocketTtsSmallMimiPrecision precision)
    : mimiPrecision(precision) {
    const fs::path state = packDirectory / "pocket_state.mlmodelc";
    const fs::path mimi = packDirectory / "mimi_decoder.mlmodelc";
    // The error code keeps exists() from throwing; an unreadable path reads as absent and is
    // reported as missing.
    std::error_code ec;
    if (!fs::exists(state, ec)) throw PocketTTSError::modelNotFound("pocket_state.mlmodelc missing in " + packDirectory.string());
    // The decoder file is checked only for fp32, so an fp16Fused pack loads without it.
    if (precision == PocketTtsSmallMimiPrecision::fp32 && !fs::exists(mimi, ec)) {
        throw PocketTTSError::modelNotFound("mimi_decoder.mlmodelc missing in " + packDirectory.string() +
                                            " (needed for mimiPrecision .fp32; re-download the pack or use .fp16Fused)");
    }
    prefill = smallModelsLoad(state, computeUnits, "prefill");
    if (precision == PocketTtsSmallMimiPrecision::fp16Fused) {
        generateDecode = smallModelsLoad(state, computeUnits, "generate_decode");
        // stateSource holds the same pointer as the generation function, so both fields name one
        // loaded model.
        stateSource = generateDecode;
    } else {
        generate = smallModelsLoad(state, computeUnits, "generate");
        // The decoder always runs on the CPU, whatever computeUnits asks for.
        mimiDecoder = smallModelsLoad(mimi, platform::MLComputeUnits::cpuOnly, nullptr);
        stateSource = generate;
    }
}

}  // namespace murmel
