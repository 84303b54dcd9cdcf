#pragma once
// Speaks one text with one of the preset speakers: builds the prompt, runs the language-model prefill,
// copies its key and value caches into a fresh decode state, draws tokens with top-k until the end of
// speech (never in the first 50 draws) or the context is full, picks the codec codes out of the tokens
// and decodes them (at most 2000) into 24 kHz samples. Keeps nothing between calls.
#include "Murmel/TTS/NeuTts/NeuTtsBpeTokenizer.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsConstants.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/Net/CancellationToken.hpp"
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmel {

// The loaded model set: the three models, the tokenizer and the folder holding "samples/<speaker>.json".
struct NeuTtsModels {
    std::shared_ptr<platform::MLModel> prefill;
    std::shared_ptr<platform::MLModel> decode;
    std::shared_ptr<platform::MLModel> codec;
    std::shared_ptr<const NeuTtsBpeTokenizer> tokenizer;
    std::filesystem::path repoDir;
};

// Sizes of the models, with the real engine's values as defaults (tests use smaller models).
struct NeuTtsModelShape {
    std::int64_t prefillLength = NeuTtsConstants::prefillLength;  // ids of the prefill window
    std::int64_t maxContext = NeuTtsConstants::maxContext;        // cache positions
    std::int64_t layerCount = NeuTtsConstants::layerCount;
    std::int64_t kvHeads = NeuTtsConstants::kvHeads;
    std::int64_t headDim = NeuTtsConstants::headDim;
    std::int64_t minNewTokens = NeuTtsConstants::minNewTokens;    // draws before the end token may come
    std::int64_t maxCodecCodes = NeuTtsConstants::maxCodecCodes;  // codes per codec call

    // Values per cache layer: heads x positions x head values.
    std::int64_t layerElements() const noexcept { return kvHeads * maxContext * headDim; }
};

class NeuTtsSynthesizer {
public:
    struct Result {
        std::vector<float> samples;  // the codec output as it comes, 24000 per second
        std::int64_t codeCount = 0;  // codes extracted, before the 2000 cap of the codec call
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        std::int64_t tokenCount = 0;  // tokens drawn, the end token included when it ended the loop
        double codecSeconds = 0;
    };

    class SynthesisError : public platform::RuntimeError {
    public:
        enum class Code { missingOutput, noSpeechGenerated, unexpectedSize, invalidArgument, nonFiniteOutput, unusableSpeakerFile };
        // "Model output '<text>' missing or has unexpected type"
        static SynthesisError missingOutput(const std::string& text);
        // "The language model produced no speech tokens"
        static SynthesisError noSpeechGenerated();
        // "Model output '<name>' has <actual> values; expected <expected>"
        static SynthesisError unexpectedSize(const std::string& name, std::int64_t actual, std::int64_t expected);
        // "NeuTTS invalid argument <name>: <reason>": a setting or input that cannot work, refused before
        // any model runs.
        static SynthesisError invalidArgument(const std::string& name, const std::string& reason);
        // "NeuTTS <stage> <fault>": a model output holding a value that is not a number.
        static SynthesisError nonFiniteOutput(const std::string& stage, const std::string& fault);
        // "NeuTTS speaker file <path> cannot be used: <reason>": a cached speaker reference that does not
        // read as one and could not be mended (the reason says why no fresh copy helped); text() is the path.
        static SynthesisError unusableSpeakerFile(const std::string& path, const std::string& reason);
        Code code() const noexcept { return code_; }
        const std::string& text() const noexcept { return text_; }

    private:
        SynthesisError(Code code, std::string text, const std::string& description);
        Code code_;
        std::string text_;
    };

    // Seconds on a monotonic clock; tests give a fake one.
    using Clock = std::function<double()>;

    explicit NeuTtsSynthesizer(NeuTtsModels models, NeuTtsModelShape shape = {}, Clock clock = {});

    // Throws SynthesisError::invalidArgument for the settings of validateSettings first;
    // NeuTtsPrompt::PromptError (unknown speaker before any file is read, unknown emotion, a missing
    // special token, a prompt over the window), the speaker file's errors (NeuTtsModelSet::speakerReference:
    // the file is read, and mended, only for the speaker asked for), SynthesisError
    // (a prompt id beyond the models' 32-bit input, missing or mistyped outputs, caches of the wrong size,
    // no speech, a codec sample that is not finite) and the models' own errors;
    // platform::CancellationError when `cancellation` is cancelled (checked before every model call).
    // A `topK` above the number of scores keeps them all.
    Result synthesize(const std::string& text, const std::string& speaker, const std::string& emotion, float temperature,
                      std::int64_t topK, std::uint64_t seed, const platform::CancellationToken& cancellation = {}) const;

    // invalidArgument naming "temperature" when it is not a finite number >= 0 (at most 1e-6 draws the
    // largest score), or "topK" when it is below 1.
    static void validateSettings(float temperature, std::int64_t topK);

    // The values of a Float16 or Float32 array as 32-bit floats, in row-major order; missingOutput
    // ("unexpected dataType <raw>") for any other type.
    static std::vector<float> floatBuffer(const platform::MLMultiArray& array);
    // The same into `values`, reusing its capacity (the token loop reads every step's scores this way).
    static void floatBuffer(const platform::MLMultiArray& array, std::vector<float>& values);

private:
    void seedState(platform::MLState& state, const platform::MLMultiArray& kvK, const platform::MLMultiArray& kvV) const;
    std::vector<float> decodeCodes(const std::vector<std::int64_t>& codes) const;

    NeuTtsModels models_;
    NeuTtsModelShape shape_;
    Clock clock_;
};

}  // namespace murmel
