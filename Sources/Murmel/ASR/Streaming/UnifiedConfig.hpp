#pragma once
// The unified model family: one encoder serving live (streaming) and whole-file (offline) recognition,
// a stateful prediction network and a single-step joint decision network. These values name a model's
// files and describe its streaming geometry; they are plain values, safe to copy and share.
#include "Murmel/ASR/UnifiedEncoderPrecision.hpp"
#include "Murmel/Repo.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

namespace UnifiedEncoderPrecisions {
// int8, fp16.
const std::vector<UnifiedEncoderPrecision>& allCases();
std::string_view rawValue(UnifiedEncoderPrecision precision);
// Exactly "int8" or "fp16".
std::optional<UnifiedEncoderPrecision> fromRawValue(std::string_view text);
}  // namespace UnifiedEncoderPrecisions

// The languages of the multilingual unified family, in declaration order; the raw value is the name.
enum class NemotronUnifiedLanguage {
    autoDetect, bg, cs, da, de, el, en, es, et, fi, fr, hr, hu, it, lt, lv, mt, nl, pl, pt, ro, ru, sk, sl, sv, uk
};

namespace NemotronUnifiedLanguages {
const std::vector<NemotronUnifiedLanguage>& allCases();
// "auto", "bg", ... "uk".
std::string_view rawValue(NemotronUnifiedLanguage language);
std::optional<NemotronUnifiedLanguage> fromRawValue(std::string_view text);
// The prompt id the multilingual encoder receives (auto 127, en 0, de 9, ...).
std::int64_t promptId(NemotronUnifiedLanguage language);
}  // namespace NemotronUnifiedLanguages

class UnifiedModelFamily {
public:
    static UnifiedModelFamily parakeetEnglish() { return UnifiedModelFamily(std::nullopt); }
    static UnifiedModelFamily nemotronMultilingual(NemotronUnifiedLanguage language) { return UnifiedModelFamily(language); }

    bool isParakeetEnglish() const { return !language_; }
    // The multilingual family's language; nothing for the English family.
    std::optional<NemotronUnifiedLanguage> language() const { return language_; }

    // "Parakeet Unified 0.6B" or "Nemotron Unified ASR 0.6B (" + language + ")".
    std::string displayName() const;
    // 1024 for the English family, 4095 for the multilingual one.
    std::int64_t blankIdx() const;
    std::optional<std::int64_t> promptId() const;
    Repo repo() const;
    std::string decoderFile() const;
    std::string jointDecisionFile() const;
    static constexpr const char* vocab = "vocab.json";
    static constexpr const char* metadata = "metadata.json";
    // prefix + "_encoder_streaming_" + suffix + (".mlmodelc" | "_int8.mlmodelc").
    std::string streamingEncoderFile(UnifiedEncoderPrecision precision, const std::string& contextSuffix) const;
    // prefix + ("_encoder.mlmodelc" | "_encoder_int8.mlmodelc").
    std::string offlineEncoderFile(UnifiedEncoderPrecision precision) const;

    bool operator==(const UnifiedModelFamily&) const = default;

private:
    explicit UnifiedModelFamily(std::optional<NemotronUnifiedLanguage> language) : language_(language) {}
    std::string prefix() const;
    std::optional<NemotronUnifiedLanguage> language_;
};

// The geometry of a unified model. Frames are encoder frames of `frameSamples` samples; the recognisers
// refuse a geometry with a geometryProblem() when they are made.
struct UnifiedConfig {
    UnifiedModelFamily family = UnifiedModelFamily::parakeetEnglish();
    std::int64_t leftFrames = 70;        // left context of a streaming window
    std::int64_t chunkFrames = 13;       // new frames a streaming window decodes
    std::int64_t rightFrames = 13;       // look-ahead of a streaming window
    std::int64_t sampleRate = 16000;     // Hz
    std::int64_t frameSamples = 1280;    // samples per encoder frame
    std::int64_t melFeatures = 128;      // mel bins per frame
    std::int64_t decoderLayers = 2;      // prediction-network layers
    std::int64_t decoderHidden = 640;    // prediction-network width
    std::int64_t blankIdx = 1024;        // blank, also the prediction network's start token
    std::int64_t maxSymbolsPerFrame = 10;
    bool seamTimingRealignment = true;   // the offline merge gets the windows' frame ranges

    // `blankIdx` absent: the family's own.
    static UnifiedConfig make(std::int64_t leftFrames, std::int64_t chunkFrames, std::int64_t rightFrames,
                              std::int64_t sampleRate, std::int64_t frameSamples, std::int64_t melFeatures,
                              std::int64_t decoderLayers, std::int64_t decoderHidden, std::optional<std::int64_t> blankIdx,
                              std::int64_t maxSymbolsPerFrame, bool seamTimingRealignment, UnifiedModelFamily family);
    // The English catalogue geometry with the given chunk and look-ahead frames.
    static UnifiedConfig english(std::int64_t chunkFrames, std::int64_t rightFrames);

    std::int64_t chunkSamples() const { return chunkFrames * frameSamples; }
    std::int64_t rightSamples() const { return rightFrames * frameSamples; }
    std::int64_t windowSamples() const { return (leftFrames + chunkFrames + rightFrames) * frameSamples; }
    // (chunk + right) frames in milliseconds, truncated.
    std::int64_t latencyMs() const { return (chunkFrames + rightFrames) * frameSamples * 1000 / sampleRate; }
    // "70_13_13".
    std::string contextSuffix() const;
    // Why the windows cannot be cut with this geometry (windows that never advance, an offline window
    // shorter than a frame, a division by zero, sample counts past the integer range); empty when they can.
    std::string geometryProblem() const;

    bool operator==(const UnifiedConfig&) const = default;
};

}  // namespace murmel
