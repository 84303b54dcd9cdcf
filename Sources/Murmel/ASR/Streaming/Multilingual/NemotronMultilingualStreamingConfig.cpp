/*
 * Reads a multilingual streaming configuration from a metadata document, turns a language code
 * into a prompt id, and reports what makes a configuration unusable. fromFile starts from the
 * struct's defaults and overwrites each field whose key holds a whole number or a list of them.
 * promptId tries looser and looser spellings of a language code against the prompt dictionary.
 * geometryProblem reuses the English configuration's rules by copying the shared fields into one,
 * then adds the multilingual checks.
 */
#include "Murmel/ASR/Streaming/Multilingual/NemotronMultilingualStreamingConfig.hpp"

#include "Murmel/Shared/VocabularyText.hpp"
#include "Murmel/Shared/ASRError.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace murmel {
namespace {

// True for INT32_MIN to INT32_MAX inclusive.
bool fits32(std::int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

}  // namespace

NemotronMultilingualStreamingConfig NemotronMultilingualStreamingConfig::fromFile(const std::filesystem::path& url) {
    const nlohmann::json document = NemotronMetadata::readDocument(url);
    if (!document.is_object()) throw ASRError::processingFailed("Invalid multilingual metadata.json format");
    // A present key whose value is not a whole number gives nothing, just as an absent key does,
    // so value_or supplies the default in both cases.
    const auto integer = [&](const char* key) -> std::optional<std::int64_t> {
        const auto found = document.find(key);
        if (found == document.end()) return std::nullopt;
        return NemotronMetadata::wholeNumber(*found);
    };
    NemotronMultilingualStreamingConfig config;
    config.chunkMelFrames = integer("chunk_mel_frames").value_or(112);
    config.sampleRate = integer("sample_rate").value_or(16000);
    config.melFeatures = integer("mel_features").value_or(128);
    // This default uses chunkMelFrames, so that field must be read first; with 112 frames and no
    // "chunk_ms" it gives 1120.
    config.chunkMs = integer("chunk_ms").value_or(config.chunkMelFrames * 10);
    config.preEncodeCache = integer("pre_encode_cache").value_or(9);
    // The literal 9, not the pre-encode cache read above.
    config.totalMelFrames = integer("total_mel_frames").value_or(config.chunkMelFrames + 9);
    const auto vocab = integer("vocab_size");
    config.vocabSize = vocab.value_or(13087);
    // This falls back to the file's "vocab_size" and only then to 13087; a file with only
    // "vocab_size": 5000 gives blank 5000.
    config.blankIdx = integer("blank_idx").value_or(vocab.value_or(13087));
    config.encoderDim = integer("encoder_dim").value_or(1024);
    config.decoderHidden = integer("decoder_hidden").value_or(640);
    config.decoderLayers = integer("decoder_layers").value_or(2);
    // A shape key replaces the built-in shape only when it parses as a list of whole numbers; any
    // other value keeps the default.
    const auto shape = [&](const char* key, std::vector<std::int64_t>& field) {
        if (const auto found = document.find(key); found != document.end()) {
            if (auto numbers = NemotronMetadata::wholeNumbers(*found)) field = std::move(*numbers);
        }
    };
    shape("cache_channel_shape", config.cacheChannelShape);
    shape("cache_time_shape", config.cacheTimeShape);
    config.numPrompts = integer("num_prompts").value_or(128);
    config.defaultPromptId = integer("default_prompt_id").value_or(101);
    // All or nothing: a single value that is not a whole number throws away the whole dictionary
    // and keeps the default {"auto": 101}.
    if (const auto found = document.find("prompt_dictionary"); found != document.end() && found->is_object()) {
        std::map<std::string, std::int64_t> dictionary;
        bool usable = true;
        for (const auto& [key, value] : found->items()) {
            const auto number = NemotronMetadata::wholeNumber(value);
            if (!number) {
                usable = false;
                break;
            }
            dictionary[key] = *number;
        }
        if (usable) config.promptDictionary = std::move(dictionary);
    }
    if (const auto found = document.find("lang_tag_token_ids"); found != document.end()) {
        // The list becomes a set, so duplicate ids collapse into one and their order is lost.
        if (const auto ids = NemotronMetadata::wholeNumbers(*found)) config.langTagTokenIds = {ids->begin(), ids->end()};
    }
    return config;
}

std::int64_t NemotronMultilingualStreamingConfig::promptId(const std::optional<std::string>& language) const {
    if (!language || language->empty()) return defaultPromptId;
    const auto lookup = [&](const std::string& key) -> std::optional<std::int64_t> {
        const auto found = promptDictionary.find(key);
        if (found == promptDictionary.end()) return std::nullopt;
        return found->second;
    };
    if (const auto id = lookup(*language)) return *id;
    std::string norm = *language;
    for (char& c : norm) {
        if (c == '_') c = '-';
    }
    if (const auto id = lookup(norm)) return *id;
    // At most one split, at the first "-"; empty parts are dropped.
    std::vector<std::string> parts;
    const auto dash = norm.find('-');
    if (dash == std::string::npos) {
        parts.push_back(norm);
    } else {
        parts.push_back(norm.substr(0, dash));
        parts.push_back(norm.substr(dash + 1));
    }
    std::erase_if(parts, [](const std::string& part) { return part.empty(); });
    // A dropped first part can leave a second part that itself starts with dashes ("-en-" gives "en-"):
    // strip them, so that leading, trailing and doubled dashes never make a part.
    for (auto& part : parts) {
        while (!part.empty() && part.back() == '-') part.pop_back();
        while (!part.empty() && part.front() == '-') part.erase(part.begin());
    }
    // The second pass drops parts made only of dashes. For "en--" the parts are "en" and "-"; the
    // "-" is stripped to "" and dropped.
    std::erase_if(parts, [](const std::string& part) { return part.empty(); });
    // For "EN_us": "EN_us" and "EN-us" miss, then "en-US" is tried, and then "en" below.
    if (parts.size() == 2) {
        if (const auto id = lookup(vocabtext::lowercased(parts[0]) + "-" + vocabtext::uppercased(parts[1]))) return *id;
    }
    if (!parts.empty()) {
        if (const auto id = lookup(vocabtext::lowercased(parts[0]))) return *id;
    }
    return defaultPromptId;
}

std::string NemotronMultilingualStreamingConfig::geometryProblem() const {
    NemotronStreamingConfig english;
    english.sampleRate = sampleRate;
    english.melFeatures = melFeatures;
    english.chunkMelFrames = chunkMelFrames;
    english.chunkMs = chunkMs;
    english.preEncodeCache = preEncodeCache;
    english.totalMelFrames = totalMelFrames;
    english.vocabSize = vocabSize;
    english.blankIdx = blankIdx;
    english.encoderDim = encoderDim;
    english.decoderHidden = decoderHidden;
    english.decoderLayers = decoderLayers;
    english.cacheChannelShape = cacheChannelShape;
    english.cacheTimeShape = cacheTimeShape;
    if (auto problem = english.geometryProblem(); !problem.empty()) return problem;
    // 1 << 20 is 1048576.
    if (encoderDim < 1 || encoderDim > (std::int64_t{1} << 20)) return "encoder_dim must be 1 to 1048576";
    if (!fits32(defaultPromptId)) return "default_prompt_id must fit 32 bits";
    for (const auto& [key, id] : promptDictionary) {
        if (!fits32(id)) return "prompt id of \"" + key + "\" must fit 32 bits";
    }
    for (const auto id : langTagTokenIds) {
        if (!fits32(id)) return "lang_tag_token_ids must fit 32 bits";
    }
    return "";
}

}  // namespace murmel
