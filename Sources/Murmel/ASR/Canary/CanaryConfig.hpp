#pragma once
// What every part of the Canary recogniser shares: the precisions' names, the model geometry and
// long-audio constants, the special token ids, the 25 prompt languages with their token ids, the
// ten-token decoder prompt that selects transcription or translation, and the segmentation settings
// with which audio is cut at pauses before recognition.
#include "Murmel/ASR/CanaryPrecision.hpp"
#include "Murmel/VAD/VadTypes.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace murmel {

// "int4", "fp16", "int8".
std::string rawValue(CanaryPrecision precision);
// The precision of a raw value (exact, case-sensitive); nothing for any other text.
std::optional<CanaryPrecision> canaryPrecision(const std::string& rawValue);
// int4, fp16, int8.
const std::array<CanaryPrecision, 3>& allCanaryPrecisions();

class CanaryLanguage {
public:
    enum Case {
        bulgarian, croatian, czech, danish, dutch, english, estonian, finnish, french, german, greek, hungarian,
        italian, latvian, lithuanian, maltese, polish, portuguese, romanian, russian, slovak, slovenian, spanish,
        swedish, ukrainian
    };

    constexpr CanaryLanguage(Case value) : value_(value) {}  // NOLINT: a case converts implicitly
    // The language of an ISO 639-1 code ("en"); exact, case-sensitive; nothing for any other text.
    static std::optional<CanaryLanguage> fromRawValue(const std::string& rawValue);
    // All 25 in declaration order.
    static const std::vector<CanaryLanguage>& allCases();

    Case value() const { return value_; }
    std::string rawValue() const;
    // The id of the language's token in the model vocabulary.
    std::int32_t tokenId() const;

    bool operator==(const CanaryLanguage&) const = default;

private:
    Case value_;
};

struct CanaryConfig {
    static constexpr int sampleRate = 16000;
    static constexpr int maxSamples = 240000;  // one window: 15 s
    static constexpr double chunkOverlapSeconds = 3.0;
    static constexpr int chunkOverlapSamples = 48000;
    static constexpr int melDim = 128;
    static constexpr int melFrames = 1501;
    static constexpr int encoderHidden = 1024;
    static constexpr int encoderFrames = 188;
    static constexpr int maxDecoderSteps = 128;
    static constexpr int vocabSize = 16384;
    static constexpr int eosId = 3;
    static constexpr int padId = 2;
    static constexpr int bosId = 4;
    static constexpr int promptSourceLangIndex = 4;
    static constexpr int promptTargetLangIndex = 5;
    static const std::vector<std::int32_t> promptEnTranscribePnc;

    // The ten prompt tokens of speech in `source` written as text in `target`, punctuated and
    // capitalised when `pnc`. Throws ASRError::processingFailed for two different languages of which
    // neither is English ("canary-1b-v2 only supports translation to or from English; de→fr is not a
    // trained task").
    static std::vector<std::int32_t> makePrompt(CanaryLanguage source, CanaryLanguage target, bool pnc);
    // The segmentation defaults with `minSilence` (seconds) as the shortest pause that ends speech and no
    // limit on the length of speech. A negative or NaN `minSilence` counts as 0.
    static VadSegmentationConfig vadSegmentation(double minSilence);
};

}  // namespace murmel
