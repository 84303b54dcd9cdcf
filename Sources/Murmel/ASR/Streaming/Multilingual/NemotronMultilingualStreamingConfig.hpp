#pragma once
// The geometry and prompts of one multilingual, prompt-conditioned, cache-aware Nemotron streaming model:
// the chunk and mel layout, the vocabulary and blank token, the encoder and decoder sizes, the encoder
// cache shapes, and the prompt table (language key to prompt id, the default prompt id, and the token
// ids of the language tags the model emits). Built in defaults, or read from a model folder's
// "metadata.json". A plain value: copied freely, safe to share between threads.
#include "Murmel/ASR/Streaming/NemotronStreamingConfig.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

struct NemotronMultilingualStreamingConfig {
    std::int64_t sampleRate = 16000;      // Hz (informational)
    std::int64_t melFeatures = 128;       // mel bands per frame
    std::int64_t chunkMelFrames = 112;    // mel frames of new audio per chunk (10 ms each)
    std::int64_t chunkMs = 1120;          // chunk length in milliseconds (logs only)
    std::int64_t preEncodeCache = 9;      // mel frames of the previous chunk put in front of the next one
    std::int64_t totalMelFrames = 121;    // mel frames of one encoder input, also its length input
    std::int64_t vocabSize = 13087;       // output tokens
    std::int64_t blankIdx = 13087;        // the blank id, also the decoder's start token
    std::int64_t encoderDim = 1024;       // channels of the encoder output
    std::int64_t decoderHidden = 640;     // width of the decoder's state arrays [layers, 1, hidden]
    std::int64_t decoderLayers = 2;       // layers of the decoder's state
    std::vector<std::int64_t> cacheChannelShape{1, 24, 56, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};
    std::int64_t numPrompts = 128;        // prompts of the model (logs only)
    std::int64_t defaultPromptId = 101;   // the prompt when a language selects no entry
    std::map<std::string, std::int64_t> promptDictionary{{"auto", 101}};  // language key to prompt id
    std::set<std::int64_t> langTagTokenIds;  // ids of the language-tag tokens

    bool operator==(const NemotronMultilingualStreamingConfig&) const = default;

    // New samples one chunk takes: chunkMelFrames × 160 (17920 with the defaults).
    std::int64_t chunkSamples() const { return chunkMelFrames * 160; }

    // Reads a "metadata.json". Keys that are absent or of the wrong kind (not a whole number; a list or a
    // map not made only of whole numbers) take their defaults; "chunk_ms" defaults to chunkMelFrames × 10,
    // "total_mel_frames" to chunkMelFrames + 9 and "blank_idx" to "vocab_size" when that counts. Throws
    // the file's error, the parser's error, or ASRError::processingFailed("Invalid multilingual
    // metadata.json format") when the document is not an object.
    static NemotronMultilingualStreamingConfig fromFile(const std::filesystem::path& url);

    // The prompt id a language code selects: absent or "" gives defaultPromptId; otherwise the first key
    // of promptDictionary among the code itself, the code with "_" made "-", "<lang>-<REGION>" (first
    // part lower-cased, second upper-cased, split at the first "-", empty parts dropped) and the first
    // part lower-cased; else defaultPromptId. Never fails.
    std::int64_t promptId(const std::optional<std::string>& language) const;

    // What makes the configuration unusable for the recogniser ("" when it is usable): the English
    // geometry rules, an encoder width below 1, and a blank id, default prompt id, prompt id or
    // language-tag id outside the signed 32-bit range.
    std::string geometryProblem() const;
};

}  // namespace murmel
