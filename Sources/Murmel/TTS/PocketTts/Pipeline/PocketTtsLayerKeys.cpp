/*
 * Finds which outputs of a PocketTts transformer model hold each layer's cache and position,
 * matching on output shape rather than trusting names. discover sorts the outputs into groups by
 * shape. It orders the caches by the layer parsed from "new_cache_<N>_" and the positions by their
 * trailing number, and requires exactly expectedLayers of each. For flowLM it also requires a
 * hidden-state output and an end-of-sequence output. aneKeys builds a fixed set of names from a
 * layer count without reading any model. Every failure is a DiscoveryError that carries a code and
 * the model name.
 */
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsLayerKeys.hpp"
#include "Murmel/Shared/DecimalInteger.hpp"

#include "Platform/ML/MLModel.hpp"
#include "Platform/PrintableError.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>

namespace murmel {

using PocketTtsLayerKeysError = PocketTtsLayerKeys::DiscoveryError;

// The message goes to RuntimeError; the code and model name stay available for callers that branch
// on them.
PocketTtsLayerKeysError::DiscoveryError(Code code, std::string modelName, const std::string& description)
    : platform::RuntimeError(description), code_(code), modelName_(std::move(modelName)) {}

PocketTtsLayerKeysError PocketTtsLayerKeysError::shapeMismatch(std::string modelName, std::int64_t expectedLayers, std::int64_t actualCaches) {
    const std::string text = "PocketTTS layer-key discovery on " + modelName + ": expected " + std::to_string(expectedLayers) +
                             " cache outputs, found " + std::to_string(actualCaches);
    return PocketTtsLayerKeysError(Code::shapeMismatch, std::move(modelName), text);
}

// discover reaches this only after the cache count has matched, so cacheCount here equals the
// expected layer count.
PocketTtsLayerKeysError PocketTtsLayerKeysError::positionMismatch(std::string modelName, std::int64_t cacheCount, std::int64_t positionCount) {
    const std::string text = "PocketTTS layer-key discovery on " + modelName + ": " + std::to_string(cacheCount) +
                             " cache outputs but " + std::to_string(positionCount) + " position outputs";
    return PocketTtsLayerKeysError(Code::positionMismatch, std::move(modelName), text);
}

// The message shows which of the two outputs were found, for example "(transformer=true,
// eos=false)".
PocketTtsLayerKeysError PocketTtsLayerKeysError::missingFlowLMOutputs(std::string modelName, bool hasTransformer, bool hasEos) {
    const std::string text = "PocketTTS " + modelName + " missing flowlm outputs (transformer=" + (hasTransformer ? "true" : "false") +
                             ", eos=" + (hasEos ? "true" : "false") + ")";
    return PocketTtsLayerKeysError(Code::missingFlowLMOutputs, std::move(modelName), text);
}

namespace {

// The layer of a "new_cache_<N>_<rest>" name: (N - 1) / 2, truncated toward zero.
std::optional<std::int64_t> layerKeysCacheIndex(const std::string& name) {
    static constexpr std::string_view prefix = "new_cache_";
    if (name.rfind(prefix, 0) != 0) return std::nullopt;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const auto underscore = rest.find('_');
    if (rest.empty() || underscore == std::string_view::npos) return std::nullopt;
    const auto n = parseDecimalInteger(rest.substr(0, underscore));
    if (!n) return std::nullopt;
    // N - 1 cannot overflow except at the smallest integer, whose half is still far from the largest.
    if (*n == std::numeric_limits<std::int64_t>::min()) return *n / 2;
    // Two cache names share each layer. For example, "new_cache_3_x" and "new_cache_4_x" both give
    // layer 1. "new_cache_0_x" gives (0 - 1) / 2 = 0 by truncation, so it lands in layer 0 with N
    // = 1 and N = 2.
    return (*n - 1) / 2;
}

// Names with an index first (ascending), then names without; ties by the whole name.
template <class Index>
void layerKeysSort(std::vector<std::string>& names, Index index) {
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        // A name without an index counts as the largest value, which puts it last. An index that
        // really is the largest then ties with such names and falls back to comparing names.
        const auto ia = index(a).value_or(std::numeric_limits<std::int64_t>::max());
        const auto ib = index(b).value_or(std::numeric_limits<std::int64_t>::max());
        if (ia != ib) return ia < ib;
        return a < b;
    });
}

}  // namespace

// Walks backward one UTF-8 code point at a time while each is a decimal digit, letter number or
// other number, stopping at a malformed byte. It then parses the suffix it passed over. For
// example, "position12" gives "12" and then 12.
std::optional<std::int64_t> PocketTtsLayerKeys::trailingNumber(std::string_view name) {
    const auto* text = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto end = static_cast<std::int32_t>(name.size());
    std::int32_t start = end;
    while (start > 0) {
        std::int32_t previous = start;
        UChar32 c = 0;
        U8_PREV(text, 0, previous, c);
        if (c < 0) break;
        const auto category = U_GET_GC_MASK(c);
        if ((category & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) == 0) break;
        start = previous;
    }
    // A name with no numeric suffix gives nothing, and layerKeysSort then places it after every
    // numbered name.
    if (start == end) return std::nullopt;
    // Digits of other scripts and numeric symbols end the name but are no decimal number.
    return parseDecimalInteger(name.substr(static_cast<std::size_t>(start)));
}

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const platform::MLModel& model, ModelKind kind, int expectedLayers,
                                                const std::string& modelName, std::int64_t cacheLength) {
    return discover(model.modelDescription(), kind, expectedLayers, modelName, cacheLength);
}

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const platform::MLModelDescription& description, ModelKind kind,
                                                int expectedLayers, const std::string& modelName, std::int64_t cacheLength) {
    using Shape = std::vector<std::int64_t>;
    // The shapes must match exactly. A model built for another cacheLength exposes no matching
    // caches and fails the count check below.
    const Shape cacheShape = {2, 1, cacheLength, 16, 64};
    std::vector<std::string> caches, positions;
    std::optional<std::string> hidden, eos;
    // Outputs without a multi-array constraint are ignored. If several outputs share the hidden or
    // eos shape, the last one visited is kept.
    for (const auto& [name, output] : description.outputDescriptionsByName) {
        if (!output.multiArrayConstraint) continue;
        const Shape& shape = output.multiArrayConstraint->shape;
        if (shape == cacheShape) caches.push_back(name);
        else if (shape == Shape{1}) positions.push_back(name);
        else if (shape == Shape{1, 1, 1024}) hidden = name;
        else if (shape == Shape{1, 1, 1}) eos = name;
    }
    layerKeysSort(caches, layerKeysCacheIndex);
    layerKeysSort(positions, [](const std::string& name) { return trailingNumber(name); });
    // Both counts must equal expectedLayers. Extra or missing outputs of either shape fail here
    // rather than giving a partial key set.
    if (static_cast<std::int64_t>(caches.size()) != expectedLayers) {
        throw PocketTtsLayerKeysError::shapeMismatch(modelName, expectedLayers, static_cast<std::int64_t>(caches.size()));
    }
    if (static_cast<std::int64_t>(positions.size()) != expectedLayers) {
        throw PocketTtsLayerKeysError::positionMismatch(modelName, static_cast<std::int64_t>(caches.size()),
                                               static_cast<std::int64_t>(positions.size()));
    }
    PocketTtsLayerKeys keys;
    keys.cacheKeys = std::move(caches);
    keys.positionKeys = std::move(positions);
    // Only flowLM requires these two outputs. For other kinds, transformerOut and eosLogit stay
    // unset even when outputs of those shapes exist.
    if (kind == ModelKind::flowLM) {
        if (!hidden || !eos) throw PocketTtsLayerKeysError::missingFlowLMOutputs(modelName, hidden.has_value(), eos.has_value());
        keys.transformerOut = hidden;
        keys.eosLogit = eos;
    }
    return keys;
}

// Keys, values and positions get one name each per layer. For example, 2 layers give new_k_cache0,
// new_k_cache1, new_v_cache0, new_v_cache1, new_position0 and new_position1. vCacheKeys is engaged
// even when layers is 0.
PocketTtsLayerKeys PocketTtsLayerKeys::aneKeys(int layers, ModelKind kind) {
    PocketTtsLayerKeys keys;
    keys.vCacheKeys.emplace();
    for (int i = 0; i < layers; ++i) {
        keys.cacheKeys.push_back("new_k_cache" + std::to_string(i));
        keys.vCacheKeys->push_back("new_v_cache" + std::to_string(i));
        keys.positionKeys.push_back("new_position" + std::to_string(i));
    }
    if (kind == ModelKind::flowLM) {
        keys.transformerOut = "transformer_out";
        keys.eosLogit = "is_eos";
    }
    return keys;
}

}  // namespace murmel
