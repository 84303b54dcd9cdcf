/*
 * Turns a small pack's arch.json text into a PocketTtsSmallArch record and back, and derives the
 * fade-in gains from it. load checks that the file exists, reads it with pocketTtsSmallReadText,
 * decodes it and then refuses a d_model below 1. decode needs every non-optional key with its JSON
 * type, and reads the optional keys only when they are present and not null. encode writes the
 * same key names decode reads, leaving out absent optionals. fadeInRamp reads fadeIn, fadeInMs,
 * fadeInShape, sampleRate and frameSize.
 */
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallArch.hpp"

#include "Murmel/Shared/JSONFields.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Platform/RegularFile.hpp"

#include <cmath>
#include <cstring>

namespace murmel {

namespace fs = std::filesystem;
using jsonfields::Json;

namespace {

// Absent or null gives nothing.
const Json* smallArchOptional(const Json& object, const char* key) {
    // A key holding JSON null is treated like a missing one, so null optionals decode as absent
    // rather than failing on their type.
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

// The JSON number is read as a double and narrowed to float.
float smallArchFloat(const Json& object, const char* key) {
    return static_cast<float>(jsonfields::number(jsonfields::required(object, key), key));
}

}  // namespace

std::string pocketTtsSmallReadText(const fs::path& file) {
    // Opened once and never waited on: a FIFO or a device in the file's place is refused at once.
    return platform::RegularFile::read(file, platform::RegularFile::unbounded, "cannot read " + file.filename().string());
}

PocketTtsSmallArch PocketTtsSmallArch::decode(const std::string& text) {
    const Json object = jsonfields::parseObject(text);
    // Every key read through this lambda is required and must hold an integer.
    const auto integer = [&](const char* key) { return jsonfields::integer(jsonfields::required(object, key), key); };
    PocketTtsSmallArch arch;
    arch.modelId = jsonfields::string(jsonfields::required(object, "model_id"), "model_id");
    arch.dModel = integer("d_model");
    arch.numLayers = integer("num_layers");
    arch.numHeads = integer("num_heads");
    arch.numKvHeads = integer("num_kv_heads");
    arch.headDim = integer("head_dim");
    arch.attnDim = integer("attn_dim");
    arch.kvDim = integer("kv_dim");
    arch.ffDim = integer("ff_dim");
    arch.zDim = integer("z_dim");
    arch.ldim = integer("ldim");
    arch.flowType = jsonfields::string(jsonfields::required(object, "flow_type"), "flow_type");
    // rope_max_period stays a double, unlike the two float settings below.
    arch.ropeMaxPeriod = jsonfields::number(jsonfields::required(object, "rope_max_period"), "rope_max_period");
    arch.eosThreshold = smallArchFloat(object, "eos_threshold");
    arch.temperature = smallArchFloat(object, "temperature");
    arch.minFramesBeforeEos = integer("min_frames_before_eos");
    arch.textVocab = integer("text_vocab");
    if (const auto* value = smallArchOptional(object, "text_rank")) arch.textRank = jsonfields::integer(*value, "text_rank");
    arch.insertBosBeforeVoice = jsonfields::boolean(jsonfields::required(object, "insert_bos_before_voice"), "insert_bos_before_voice");
    arch.sampleRate = integer("sample_rate");
    arch.frameSize = integer("frame_size");
    arch.upsampleStride = integer("upsample_stride");
    arch.mimiDecoderDim = integer("mimi_decoder_dim");
    arch.mimiDecoderLayers = integer("mimi_decoder_layers");
    arch.mimiDecoderHeads = integer("mimi_decoder_heads");
    arch.mimiDecoderHeadDim = integer("mimi_decoder_head_dim");
    arch.mimiDecoderContext = integer("mimi_decoder_context");
    if (const auto* value = smallArchOptional(object, "eos_tail_extra")) arch.eosTailExtra = jsonfields::integer(*value, "eos_tail_extra");
    if (const auto* value = smallArchOptional(object, "fade_in")) arch.fadeIn = jsonfields::boolean(*value, "fade_in");
    if (const auto* value = smallArchOptional(object, "fade_in_ms")) arch.fadeInMs = jsonfields::number(*value, "fade_in_ms");
    if (const auto* value = smallArchOptional(object, "fade_in_shape")) arch.fadeInShape = jsonfields::string(*value, "fade_in_shape");
    return arch;
}

PocketTtsSmallArch PocketTtsSmallArch::load(const fs::path& packFolder) {
    const fs::path file = packFolder / "arch.json";
    // The error_code form of exists reports false instead of throwing, so a folder that cannot be
    // inspected also ends in modelNotFound.
    std::error_code ec;
    if (!fs::exists(file, ec)) throw PocketTTSError::modelNotFound("arch.json missing in " + packFolder.string());
    // Read and decode errors pass through to the caller unchanged.
    auto arch = decode(pocketTtsSmallReadText(file));
    // Every table row, voice row and prefill window is d_model floats wide; a width below 1 would make
    // the row checks divide by zero or accept any table.
    if (arch.dModel < 1) {
        throw PocketTTSError::processingFailed("arch.json is inconsistent: d_model " + std::to_string(arch.dModel) + " in " +
                                               packFolder.string());
    }
    return arch;
}

std::string PocketTtsSmallArch::encode() const {
    Json object = Json::object();
    object["model_id"] = modelId;
    object["d_model"] = dModel;
    object["num_layers"] = numLayers;
    object["num_heads"] = numHeads;
    object["num_kv_heads"] = numKvHeads;
    object["head_dim"] = headDim;
    object["attn_dim"] = attnDim;
    object["kv_dim"] = kvDim;
    object["ff_dim"] = ffDim;
    object["z_dim"] = zDim;
    object["ldim"] = ldim;
    object["flow_type"] = flowType;
    object["rope_max_period"] = ropeMaxPeriod;
    object["eos_threshold"] = jsonfields::floatNumber(eosThreshold);
    object["temperature"] = jsonfields::floatNumber(temperature);
    object["min_frames_before_eos"] = minFramesBeforeEos;
    object["text_vocab"] = textVocab;
    // Optional fields are written only when set, so a record decoded from a file without them
    // encodes without them.
    if (textRank) object["text_rank"] = *textRank;
    object["insert_bos_before_voice"] = insertBosBeforeVoice;
    object["sample_rate"] = sampleRate;
    object["frame_size"] = frameSize;
    object["upsample_stride"] = upsampleStride;
    object["mimi_decoder_dim"] = mimiDecoderDim;
    object["mimi_decoder_layers"] = mimiDecoderLayers;
    object["mimi_decoder_heads"] = mimiDecoderHeads;
    object["mimi_decoder_head_dim"] = mimiDecoderHeadDim;
    object["mimi_decoder_context"] = mimiDecoderContext;
    if (eosTailExtra) object["eos_tail_extra"] = *eosTailExtra;
    if (fadeIn) object["fade_in"] = *fadeIn;
    if (fadeInMs) object["fade_in_ms"] = *fadeInMs;
    if (fadeInShape) object["fade_in_shape"] = *fadeInShape;
    return object.dump();
}

std::vector<float> PocketTtsSmallArch::fadeInRamp() const {
    // Writing !(x > 0) also rejects NaN, which fails every comparison. A missing or false fadeIn,
    // or a missing or non-positive fadeInMs, gives no ramp.
    if (!fadeIn.value_or(false) || !fadeInMs || !(*fadeInMs > 0)) return {};
    const double samples = *fadeInMs * static_cast<double>(sampleRate) / 1000.0;
    // Beyond what an integer holds the frame size bounds the ramp anyway.
    const std::int64_t n = samples >= 9.0e18 ? INT64_MAX : static_cast<std::int64_t>(samples);
    // Example: fadeInMs 5 at sampleRate 24000 gives 120 samples; with frameSize 1920 the ramp has
    // 120 gains. A frameSize of 0 or below gives an empty ramp.
    const std::int64_t count = std::min(frameSize, n);
    if (count <= 0) return {};
    std::uint32_t piBits = 0x40490FDA;
    float pi = 0;
    // memcpy copies the 32-bit pattern into the float without breaking aliasing rules.
    std::memcpy(&pi, &piBits, sizeof pi);
    const bool cosine = fadeInShape && *fadeInShape == "cosine";
    std::vector<float> ramp(static_cast<std::size_t>(count));
    const float total = static_cast<float>(count);
    for (std::int64_t i = 0; i < count; ++i) {
        // t runs from 0 up to (count − 1) / count and never reaches 1. The linear ramp starts at
        // 0, and the cosine ramp starts at (1 − cos 0) / 2 = 0.
        const float t = static_cast<float>(i) / total;
        ramp[static_cast<std::size_t>(i)] = cosine ? (1.0f - std::cos(t * pi)) * 0.5f : t;
    }
    return ramp;
}

}  // namespace murmel
