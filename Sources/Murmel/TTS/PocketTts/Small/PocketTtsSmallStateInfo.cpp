/*
 * Reads a small pack's state description into PocketTtsSmallStateInfo. decode turns JSON text into
 * the fields: function names, five integers and two maps from tensor name to shape. load finds the
 * file in a pack folder, decodes it, and rejects a record whose Mimi capacity, tokens per frame
 * and phase count do not agree. mimiPhase then uses the checked numbers to map a running frame
 * index onto the declared phase range, and hasFusedGenerateDecode looks up one function name.
 */
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallStateInfo.hpp"

#include "Murmel/Shared/JSONFields.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallArch.hpp"

#include <algorithm>

namespace murmel {

namespace fs = std::filesystem;
using jsonfields::Json;

namespace {

// Requires `key` to hold an object whose members are arrays of integers, and turns each member
// into tensor name → dimensions. A bad dimension is reported under the tensor's name rather than
// `key`. Because std::map is used, the result is ordered by name whatever the file's order; an
// empty object gives an empty map.
std::map<std::string, std::vector<std::int64_t>> smallStateShapes(const Json& object, const char* key) {
    const Json& value = jsonfields::required(object, key);
    if (!value.is_object()) throw JSONDecodingError::typeMismatch(key, "an object");
    std::map<std::string, std::vector<std::int64_t>> shapes;
    for (const auto& [name, shape] : value.items()) {
        if (!shape.is_array()) throw JSONDecodingError::typeMismatch(name, "an array");
        std::vector<std::int64_t> dims;
        for (const auto& dim : shape) dims.push_back(jsonfields::integer(dim, name.c_str()));
        shapes[name] = std::move(dims);
    }
    return shapes;
}

}  // namespace

PocketTtsSmallStateInfo PocketTtsSmallStateInfo::decode(const std::string& text) {
    const Json object = jsonfields::parseObject(text);
    // Each integer field is required, so a missing key or a non-integer value fails decoding
    // through the jsonfields helpers.
    const auto integer = [&](const char* key) { return jsonfields::integer(jsonfields::required(object, key), key); };
    PocketTtsSmallStateInfo info;
    const Json& functions = jsonfields::required(object, "functions");
    if (!functions.is_array()) throw JSONDecodingError::typeMismatch("functions", "an array");
    // Names are kept in file order, and duplicates are kept too.
    for (const auto& name : functions) info.functions.push_back(jsonfields::string(name, "functions"));
    info.kvCacheLen = integer("kv_cache_len");
    info.condPrefillTMax = integer("cond_prefill_t_max");
    info.mimiPhases = integer("mimi_phases");
    info.mimiCapacity = integer("mimi_capacity");
    info.mimiTokensPerFrame = integer("mimi_tokens_per_frame");
    info.mimiConvIO = smallStateShapes(object, "mimi_conv_io");
    info.mimiState = smallStateShapes(object, "mimi_state");
    return info;
}

PocketTtsSmallStateInfo PocketTtsSmallStateInfo::load(const fs::path& packFolder) {
    const fs::path file = packFolder / "pocket_state.json";
    std::error_code ec;
    // This is the error_code overload, so a file-system failure during the existence check reads
    // as a missing file rather than throwing.
    if (!fs::exists(file, ec)) throw PocketTTSError::modelNotFound("pocket_state.json missing in " + packFolder.string());
    auto info = decode(pocketTtsSmallReadText(file));
    const std::int64_t perFrame = info.mimiTokensPerFrame;
    // A capacity below one frame's tokens holds no frame at all: every phase would be taken modulo 0.
    const bool consistent = perFrame > 0 && info.mimiCapacity >= perFrame && info.mimiCapacity % perFrame == 0 &&
                            info.mimiPhases == 2 * (info.mimiCapacity / perFrame) && info.kvCacheLen > 0 && info.condPrefillTMax > 0;
    // perFrame > 0 is tested first, so the % and / never divide by zero. Example: capacity 12 with
    // 3 tokens per frame gives 4 frames, so phases must be 8; a file declaring 6 phases is
    // rejected here.
    if (!consistent) {
        throw PocketTTSError::processingFailed("pocket_state.json is inconsistent: capacity " + std::to_string(info.mimiCapacity) +
                                               ", tokens/frame " + std::to_string(info.mimiTokensPerFrame) + ", phases " +
                                               std::to_string(info.mimiPhases) + ", L " + std::to_string(info.kvCacheLen));
    }
    return info;
}

// Phases run 0 … 2F−1, which matches the 2 × frames rule that load enforces. Example with F = 4:
// frames 0–3 map to 0–3, frame 4 maps to 4 + 0 = 4, frame 7 to 7, frame 8 back to 4, and frame 11
// to 7.
std::int64_t PocketTtsSmallStateInfo::mimiPhase(std::int64_t frame) const noexcept {
    const std::int64_t frames = framesInContext();
    // -1 marks an unchecked record, one with tokens per frame ≤ 0 or capacity below one frame.
    if (frames <= 0) return -1;
    if (frame < frames) return frame;
    return frames + frame % frames;
}

bool PocketTtsSmallStateInfo::hasFusedGenerateDecode() const {
    // The match must be exact; the order of the list does not matter.
    return std::find(functions.begin(), functions.end(), "generate_decode") != functions.end();
}

}  // namespace murmel
