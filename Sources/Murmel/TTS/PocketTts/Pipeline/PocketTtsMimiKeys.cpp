/*
 * Builds the Mimi decoder's name map from its model description alone. It first picks the audio
 * output, then records the shape of every multi-array state input, then pairs each state input
 * with the output that carries its next value. An output with the same name as a state input pairs
 * with it directly. The other outputs are grouped by shape, ordered by trailing number, and handed
 * out one at a time in the canonical state order. Each error carries a code, and an
 * unmatched-input error also carries the input's name and shape.
 */
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsMimiKeys.hpp"

#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsLayerKeys.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <limits>

namespace murmel {

using PocketTtsMimiKeysError = PocketTtsMimiKeys::DiscoveryError;

PocketTtsMimiKeysError::DiscoveryError(Code code, std::string name, std::vector<std::int64_t> shape, const std::string& description)
    : platform::RuntimeError(description), code_(code), name_(std::move(name)), shape_(std::move(shape)) {}

PocketTtsMimiKeysError PocketTtsMimiKeysError::unmatchedStateInput(std::string name, std::vector<std::int64_t> shape) {
    std::string text = "PocketTTS Mimi decoder: no output of shape [";
    // Joins the dimensions with ", " and no trailing separator, so shape {1, 512, 2} becomes "1,
    // 512, 2" inside the brackets.
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    text += "] for state input '" + name + "'";
    return PocketTtsMimiKeysError(Code::unmatchedStateInput, std::move(name), std::move(shape), text);
}

PocketTtsMimiKeysError PocketTtsMimiKeysError::missingAudioOutput() {
    return PocketTtsMimiKeysError(Code::missingAudioOutput, {}, {}, "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
}

// The function-local static is built once, on the first call, and callers get a reference to that
// one array.
const std::array<const char*, 24>& PocketTtsMimiKeys::canonicalStateOrder() {
    static const std::array<const char*, 24> order = {
        "upsample_partial", "attn0_cache",      "attn0_offset",     "attn1_cache",      "attn1_offset",
        "conv0_prev",       "conv0_first",      "convtr0_partial",  "res0_conv0_prev",  "res0_conv0_first",
        "res0_conv1_prev",  "res0_conv1_first", "convtr1_partial",  "res1_conv0_prev",  "res1_conv0_first",
        "res1_conv1_prev",  "res1_conv1_first", "convtr2_partial",  "res2_conv0_prev",  "res2_conv0_first",
        "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev",  "conv_final_first"};
    return order;
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const platform::MLModel& model) { return discover(model.modelDescription()); }

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const platform::MLModelDescription& description) {
    using Shape = std::vector<std::int64_t>;
    const Shape audioShape = {1, 1, 1920};
    PocketTtsMimiKeys keys;
    // The outputs are met in name order, so the first [1, 1, 1920] output by name is the audio.
    for (const auto& [name, output] : description.outputDescriptionsByName) {
        if (output.multiArrayConstraint && output.multiArrayConstraint->shape == audioShape) {
            keys.audioOutput = name;
            break;
        }
    }
    // Throws before any state input is looked at, so a decoder without audio fails the same way
    // whatever its state layout is.
    if (keys.audioOutput.empty()) throw PocketTtsMimiKeysError::missingAudioOutput();

    for (const auto& [name, input] : description.inputDescriptionsByName) {
        // "latent" and any input without a multi-array constraint are left out, so they never need
        // an output partner.
        if (name != "latent" && input.multiArrayConstraint) keys.stateShapes[name] = input.multiArrayConstraint->shape;
    }

    std::map<std::string, std::string> sameName;
    std::map<Shape, std::vector<std::string>> byShape;
    for (const auto& [name, output] : description.outputDescriptionsByName) {
        // Only the chosen audio output is skipped, so any other [1, 1, 1920] outputs still become
        // state candidates.
        if (name == keys.audioOutput) continue;
        // An output that shares a state input's name is reserved for that input and never enters a
        // shape group, so no other state of the same shape can take it.
        if (keys.stateShapes.count(name) != 0) sameName[name] = name;
        else if (output.multiArrayConstraint) byShape[output.multiArrayConstraint->shape].push_back(name);
    }
    for (auto& [shape, names] : byShape) {
        // Names ending in a number come first, in numeric order, and the rest follow in plain
        // string order. For example, "var_10", "out", "var_9" sort as "var_9", "var_10", "out".
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            const auto na = PocketTtsLayerKeys::trailingNumber(a);
            const auto nb = PocketTtsLayerKeys::trailingNumber(b);
            if (na.has_value() != nb.has_value()) return na.has_value();
            // Both names have a number here, since the has_value check above returned on any
            // mismatch, so dereferencing nb is valid.
            if (na && *na != *nb) return *na < *nb;
            return a < b;
        });
    }

    // The canonical order decides which state gets which candidate. The first state of a given
    // shape takes the lowest-sorted output of that shape, the next takes the following one, and so
    // on. State inputs whose names are not in this list are never mapped.
    for (const char* stateName : canonicalStateOrder()) {
        const auto shape = keys.stateShapes.find(stateName);
        // Canonical names the model has no input for are skipped, so a decoder with fewer states
        // still maps.
        if (shape == keys.stateShapes.end()) continue;
        if (sameName.count(stateName) != 0) {
            keys.stateMapping.push_back({stateName, stateName});
            continue;
        }
        auto candidates = byShape.find(shape->second);
        // Throws when no output of this shape is left, either because none existed or because
        // earlier states in the order used them all.
        if (candidates == byShape.end() || candidates->second.empty()) {
            throw PocketTtsMimiKeysError::unmatchedStateInput(stateName, shape->second);
        }
        keys.stateMapping.push_back({stateName, candidates->second.front()});
        // Removes the chosen output so it cannot be paired a second time.
        candidates->second.erase(candidates->second.begin());
    }
    return keys;
}

}  // namespace murmel
