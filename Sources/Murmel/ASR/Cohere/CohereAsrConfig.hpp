#pragma once
// What the parts of the Cohere recogniser share: the model family's constants, its mel settings and
// special tokens, the 14 languages with their decoder prompt, and the family's error.
#include "Platform/PrintableError.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmel {

struct CohereAsrConfig {
    static constexpr int sampleRate = 16000;
    static constexpr float maxAudioSeconds = 35.0f;
    static constexpr int maxSamples = 560000;
    static constexpr float chunkOverlapSeconds = 5.0f;
    static constexpr float chunkHopSeconds() { return maxAudioSeconds - chunkOverlapSeconds; }
    static constexpr int vocabSize = 16384;
    static constexpr int encoderHiddenSize = 1280;
    static constexpr int decoderHiddenSize = 1024;
    static constexpr int numEncoderLayers = 48;
    static constexpr int numDecoderLayers = 8;
    static constexpr int numDecoderHeads = 8;
    static constexpr int headDim = 128;
    static constexpr int maxSeqLen = 108;
    static constexpr int numMelBins = 128;

    struct MelSpec {
        static constexpr int nFFT = 512;
        static constexpr int hopLength = 160;
        static constexpr int nMels = 128;
        static constexpr float fMin = 0.0f;
        static constexpr float fMax = 8000.0f;
        static constexpr float preemphasis = 0.97f;
    };

    struct SpecialTokens {
        static constexpr int unkToken = 0;
        static constexpr int noSpeechToken = 1;
        static constexpr int padToken = 2;
        static constexpr int eosToken = 3;
        static constexpr int startToken = 4;
        static constexpr int pnc = 5;
        static constexpr int startOfContext = 7;
        static constexpr int noitn = 9;
        static constexpr int notimestamp = 11;
        static constexpr int nodiarize = 13;
        static constexpr int emoUndefined = 16;
        static constexpr int wordBoundary = 13764;
    };

    class Language {
    public:
        enum Case { english, french, german, spanish, italian, portuguese, dutch, polish, greek, arabic, japanese, chinese, vietnamese, korean };

        constexpr Language(Case value) : value_(value) {}  // NOLINT: a case converts implicitly
        // One of the 14 two-letter codes, exactly (case-sensitive); nothing for any other text.
        static std::optional<Language> fromRawValue(const std::string& rawValue);
        static const std::vector<Language>& allCases();

        Case value() const { return value_; }
        std::string rawValue() const;
        std::string englishName() const;
        int tokenId() const;
        // The ten-token decoder prompt: 13764, 7, 4, 16, the language twice, 5, 9, 11, 13.
        std::vector<int> promptSequence() const;

        bool operator==(const Language&) const = default;

    private:
        Case value_;
    };
};

// The Cohere recogniser's failures; what() is the case's prefix followed by the message.
class CohereAsrError : public platform::RuntimeError {
public:
    enum class Code { modelNotFound, encodingFailed, decodingFailed, invalidInput, generationFailed };

    static CohereAsrError modelNotFound(const std::string& message);     // "Model not found: "
    static CohereAsrError encodingFailed(const std::string& message);    // "Encoding failed: "
    static CohereAsrError decodingFailed(const std::string& message);    // "Decoding failed: "
    static CohereAsrError invalidInput(const std::string& message);      // "Invalid input: "
    static CohereAsrError generationFailed(const std::string& message);  // "Generation failed: "

    Code code() const { return code_; }
    const std::string& message() const { return message_; }
    std::string errorDescription() const { return what(); }

private:
    CohereAsrError(Code code, const std::string& prefix, std::string message);

    Code code_;
    std::string message_;
};

}  // namespace murmel
