#pragma once
// A small pack's "arch.json": the language model's sizes, the generation settings and the Mimi
// decoder's sizes. Fields marked kept are read and written back but steer nothing here.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace murmel {

struct PocketTtsSmallArch {
    std::string modelId;
    std::int64_t dModel = 0;        // width of a text-embedding row and of a voice-conditioning row
    std::int64_t numLayers = 0;     // transformer layers: one key and one value cache each
    std::int64_t numHeads = 0;      // kept
    std::int64_t numKvHeads = 0;    // key/value heads of one cache position
    std::int64_t headDim = 0;       // values per head
    std::int64_t attnDim = 0;       // kept
    std::int64_t kvDim = 0;         // kept
    std::int64_t ffDim = 0;         // kept
    std::int64_t zDim = 0;          // kept
    std::int64_t ldim = 0;          // latent values of one frame; "bos_emb.bin" length; noise per frame
    std::string flowType;           // kept
    double ropeMaxPeriod = 0;       // kept
    float eosThreshold = 0;         // end of speech when the step's logit is greater than this
    float temperature = 0;          // sampling temperature when the caller gives none
    std::int64_t minFramesBeforeEos = 0;  // end of speech is not accepted at earlier steps
    std::int64_t textVocab = 0;     // rows of the text-embedding table
    std::optional<std::int64_t> textRank;  // kept
    bool insertBosBeforeVoice = false;     // kept
    std::int64_t sampleRate = 0;    // Hz of the output
    std::int64_t frameSize = 0;     // samples per generated frame
    std::int64_t upsampleStride = 0;       // kept
    std::int64_t mimiDecoderDim = 0;       // kept
    std::int64_t mimiDecoderLayers = 0;    // kept
    std::int64_t mimiDecoderHeads = 0;     // kept
    std::int64_t mimiDecoderHeadDim = 0;   // kept
    std::int64_t mimiDecoderContext = 0;   // kept
    std::optional<std::int64_t> eosTailExtra;  // frames after end of speech on top of the text's own tail
    std::optional<bool> fadeIn;
    std::optional<double> fadeInMs;
    std::optional<std::string> fadeInShape;  // "cosine" for a raised-cosine ramp, anything else linear

    bool operator==(const PocketTtsSmallArch&) const = default;

    // Reads `packFolder`/"arch.json". Throws PocketTTSError.modelNotFound("arch.json missing in <path>")
    // without the file, the file system's error when it cannot be read, JSONDecodingError for bad JSON, a
    // missing required key or a value of another type, and PocketTTSError.processingFailed for a
    // "d_model" below 1, which no table, voice or prefill could be laid out with.
    static PocketTtsSmallArch load(const std::filesystem::path& packFolder);
    // Decodes the JSON text (the same decoding errors; the "d_model" check is load's).
    static PocketTtsSmallArch decode(const std::string& text);
    // The record as JSON, keys in field order; absent optionals are left out.
    std::string encode() const;

    // eosTailExtra, else 2.
    std::int64_t framesAfterEosExtra() const noexcept { return eosTailExtra.value_or(2); }
    // The gains for the first samples of a chunk's first frame: min(frameSize, fadeInMs x sampleRate /
    // 1000) of them, t = i / count (raised cosine for "cosine"); empty when no fade-in applies.
    std::vector<float> fadeInRamp() const;
};

// The whole of `file` (the small family's JSON and tokenizer files); a filesystem error naming it when it
// cannot be read.
std::string pocketTtsSmallReadText(const std::filesystem::path& file);

}  // namespace murmel
