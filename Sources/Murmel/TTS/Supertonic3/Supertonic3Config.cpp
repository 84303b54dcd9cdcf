/*
 * Reads and writes the four grid numbers of "tts.json". decode requires the "ae" and "ttl" objects
 * and then reads each inner integer through one range-checked reader; encode writes the same four
 * keys back, so a configuration whose fields lie from 1 to maximumField survives a round trip
 * unchanged.
 */
#include "Murmel/TTS/Supertonic3/Supertonic3Config.hpp"

#include "Murmel/Shared/JSONFields.hpp"

namespace murmel {
namespace {

std::int64_t supertonic3ConfigField(const jsonfields::Json& object, const char* key) {
    const std::int64_t value = jsonfields::integer(jsonfields::required(object, key), key);
    // The range is inclusive: 1 and maximumField pass, while 0, a negative value or maximumField +
    // 1 throw typeMismatch naming the key.
    if (value < 1 || value > Supertonic3Config::maximumField) {
        throw JSONDecodingError::typeMismatch(key, "an integer from 1 to " + std::to_string(Supertonic3Config::maximumField));
    }
    return value;
}

const jsonfields::Json& supertonic3ConfigSection(const jsonfields::Json& object, const char* key) {
    const auto& section = jsonfields::required(object, key);
    // A section that is present but is, say, an array or a number is rejected before any of its
    // fields is read.
    if (!section.is_object()) throw JSONDecodingError::typeMismatch(key, "an object");
    return section;
}

}  // namespace

Supertonic3Config Supertonic3Config::defaults() { return Supertonic3Config{}; }

Supertonic3Config Supertonic3Config::decode(std::string_view json) {
    const auto root = jsonfields::parseObject(json);
    const auto& ae = supertonic3ConfigSection(root, "ae");
    const auto& ttl = supertonic3ConfigSection(root, "ttl");
    Supertonic3Config config;
    config.ae.sampleRate = supertonic3ConfigField(ae, "sample_rate");
    config.ae.baseChunkSize = supertonic3ConfigField(ae, "base_chunk_size");
    config.ttl.chunkCompressFactor = supertonic3ConfigField(ttl, "chunk_compress_factor");
    config.ttl.latentDim = supertonic3ConfigField(ttl, "latent_dim");
    return config;
}

std::string Supertonic3Config::encode() const {
    jsonfields::Json root;
    root["ae"] = {{"sample_rate", ae.sampleRate}, {"base_chunk_size", ae.baseChunkSize}};
    root["ttl"] = {{"chunk_compress_factor", ttl.chunkCompressFactor}, {"latent_dim", ttl.latentDim}};
    return root.dump();
}

}  // namespace murmel
