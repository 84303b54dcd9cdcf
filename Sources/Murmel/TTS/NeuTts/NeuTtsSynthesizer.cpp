/*
 * Runs one synthesis as three model stages in order. The prefill model reads the prompt and
 * returns the last position's scores plus the key and value caches, and seedState copies those
 * caches layer by layer into a fresh decode state. The token loop then alternates drawing a token
 * from the current scores with one decode step that yields the next scores. The drawn tokens are
 * reduced to codec codes, and decodeCodes turns at most shape_.maxCodecCodes of them into samples
 * while the clock brackets each stage for the Result's timings. Each call makes its own state and
 * generator, so nothing carries over between calls.
 */
#include "Murmel/TTS/NeuTts/NeuTtsSynthesizer.hpp"

#include "Murmel/TTS/Shared/FiniteValues.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsModelSet.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsSampler.hpp"
#include "Murmel/TTS/Shared/SynthesisSetting.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <span>

namespace murmel {
namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Only differences between two readings are used, for the stage timings, so the epoch does not
// matter.
double neuTtsSteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Returns null both when the output is absent and when it holds no array, so callers report both
// as missingOutput.
std::shared_ptr<MLMultiArray> neuTtsOutput(const platform::MLFeatureProvider& outputs, const std::string& name) {
    const auto value = outputs.featureValue(name);
    if (!value || !value->multiArrayValue()) return nullptr;
    return value->multiArrayValue();
}

// The scores' types the loop reads; any other fails as converting it would.
void neuTtsRequireScores(const MLMultiArray& scores) {
    // Called on the prefill's scores and on every decode step's scores, before any draw reads
    // them.
    if (scores.dataType() != MLMultiArrayDataType::float16 && scores.dataType() != MLMultiArrayDataType::float32) {
        throw NeuTtsSynthesizer::SynthesisError::missingOutput("unexpected dataType " + std::to_string(platform::rawValue(scores.dataType())));
    }
}

}  // namespace

// text_ keeps the bare name, path or stage, so callers can tell which input failed without parsing
// the message.
NeuTtsSynthesizer::SynthesisError::SynthesisError(Code code, std::string text, const std::string& description)
    : platform::RuntimeError(description), code_(code), text_(std::move(text)) {}

NeuTtsSynthesizer::SynthesisError NeuTtsSynthesizer::SynthesisError::missingOutput(const std::string& text) {
    return SynthesisError(Code::missingOutput, text, "Model output '" + text + "' missing or has unexpected type");
}

NeuTtsSynthesizer::SynthesisError NeuTtsSynthesizer::SynthesisError::noSpeechGenerated() {
    return SynthesisError(Code::noSpeechGenerated, {}, "The language model produced no speech tokens");
}

NeuTtsSynthesizer::SynthesisError NeuTtsSynthesizer::SynthesisError::unexpectedSize(const std::string& name, std::int64_t actual,
                                                                                   std::int64_t expected) {
    return SynthesisError(Code::unexpectedSize, name,
                          "Model output '" + name + "' has " + std::to_string(actual) + " values; expected " + std::to_string(expected));
}

NeuTtsSynthesizer::SynthesisError NeuTtsSynthesizer::SynthesisError::invalidArgument(const std::string& name, const std::string& reason) {
    return SynthesisError(Code::invalidArgument, name, "NeuTTS invalid argument " + name + ": " + reason);
}

NeuTtsSynthesizer::SynthesisError NeuTtsSynthesizer::SynthesisError::unusableSpeakerFile(const std::string& path,
                                                                                        const std::string& reason) {
    return SynthesisError(Code::unusableSpeakerFile, path, "NeuTTS speaker file " + path + " cannot be used: " + reason);
}

// stage names the model whose output failed, here "language model" or "codec".
NeuTtsSynthesizer::SynthesisError NeuTtsSynthesizer::SynthesisError::nonFiniteOutput(const std::string& stage, const std::string& fault) {
    return SynthesisError(Code::nonFiniteOutput, stage, "NeuTTS " + stage + " " + fault);
}

// Temperature is checked first, so a call with both settings wrong reports temperature.
void NeuTtsSynthesizer::validateSettings(float temperature, std::int64_t topK) {
    SynthesisSetting::require("temperature", temperature, SynthesisSetting::atLeast(0), SynthesisError::invalidArgument);
    SynthesisSetting::require("topK", topK, SynthesisSetting::atLeast(1), SynthesisError::invalidArgument);
}

// An empty clock falls back to the steady clock, so clock_ is never called empty.
NeuTtsSynthesizer::NeuTtsSynthesizer(NeuTtsModels models, NeuTtsModelShape shape, Clock clock)
    : models_(std::move(models)), shape_(shape), clock_(clock ? std::move(clock) : Clock(neuTtsSteadySeconds)) {}

std::vector<float> NeuTtsSynthesizer::floatBuffer(const MLMultiArray& array) {
    std::vector<float> values;
    floatBuffer(array, values);
    return values;
}

void NeuTtsSynthesizer::floatBuffer(const MLMultiArray& array, std::vector<float>& values) {
    const auto count = static_cast<std::size_t>(array.count());
    // A strided output (a view into a larger buffer) is gathered through its strides; read as one block
    // it would give values of the wrong positions, or read past its end.
    if (!array.isContiguous() &&
        (array.dataType() == MLMultiArrayDataType::float16 || array.dataType() == MLMultiArrayDataType::float32)) {
        // floatValues gathers a strided array; any other type, contiguous or strided, falls
        // through to the switch and its default throws.
        values = array.floatValues();
        return;
    }
    switch (array.dataType()) {
        case MLMultiArrayDataType::float16:
            // resize keeps the vector's capacity, so once the first scores have sized it, later
            // reads of the same size do not allocate.
            values.resize(count);
            platform::Float16::toFloats(array.data<std::uint16_t>(), values.data(), count);
            return;
        case MLMultiArrayDataType::float32:
            values.resize(count);
            // Reached only for contiguous Float32, since strided float arrays returned above, so
            // one block copy gives row-major order.
            std::memcpy(values.data(), array.data<float>(), count * sizeof(float));
            return;
        default:
            throw SynthesisError::missingOutput("unexpected dataType " + std::to_string(platform::rawValue(array.dataType())));
    }
}

void NeuTtsSynthesizer::seedState(platform::MLState& state, const MLMultiArray& kvK, const MLMultiArray& kvV) const {
    // Example: 2 heads, 100 positions and 64 head values give 12800 values per layer; with 3
    // layers each cache must hold 38400, laid out layer after layer.
    const std::int64_t layerElements = shape_.layerElements();
    const std::int64_t expected = shape_.layerCount * layerElements;
    // The caches are read straight from memory, so their type and size are checked first: a cache of
    // another type would be reinterpreted as floats, and a short one read past its end.
    std::vector<float> converted[2];
    const MLMultiArray* caches[2] = {&kvK, &kvV};
    const char* names[2] = {"kv_k", "kv_v"};
    const float* sources[2] = {nullptr, nullptr};
    for (int c = 0; c < 2; ++c) {
        const MLMultiArray& cache = *caches[c];
        if (cache.dataType() != MLMultiArrayDataType::float32 && cache.dataType() != MLMultiArrayDataType::float16) {
            throw SynthesisError::missingOutput(std::string(names[c]) + ": unexpected dataType " +
                                                std::to_string(platform::rawValue(cache.dataType())));
        }
        if (cache.count() != expected) throw SynthesisError::unexpectedSize(names[c], cache.count(), expected);
        // Only a contiguous Float32 cache is read in place; the others are converted once into
        // converted[c], which must outlive the layer loop because sources[c] points into it.
        if (cache.dataType() == MLMultiArrayDataType::float32 && cache.isContiguous()) {
            sources[c] = cache.data<float>();
        } else {
            converted[c] = floatBuffer(cache);
            sources[c] = converted[c].data();
        }
    }
    // Each layer's slice of a prefill cache goes into the state buffer named kv_k_<layer> or
    // kv_v_<layer>; for layer 1 the slice starts at offset layerElements.
    for (std::int64_t layer = 0; layer < shape_.layerCount; ++layer) {
        for (int c = 0; c < 2; ++c) {
            const std::string name = std::string(c == 0 ? "kv_k_" : "kv_v_") + std::to_string(layer);
            const float* from = sources[c] + layer * layerElements;
            state.withMultiArray(name, [&](MLMultiArray& buffer) {
                if (buffer.count() != layerElements) throw SynthesisError::unexpectedSize(name, buffer.count(), layerElements);
                // A contiguous half-precision buffer is filled in one conversion; any other type
                // or layout is written value by value through setValue.
                if (buffer.dataType() == MLMultiArrayDataType::float16 && buffer.isContiguous()) {
                    platform::Float16::fromFloats(from, buffer.data<std::uint16_t>(), static_cast<std::size_t>(layerElements));
                } else {
                    for (std::int64_t i = 0; i < layerElements; ++i) buffer.setValue(i, from[i]);
                }
            });
        }
    }
}

std::vector<float> NeuTtsSynthesizer::decodeCodes(const std::vector<std::int64_t>& codes) const {
    // Codes past maxCodecCodes are dropped, not decoded in a second call: with a cap of 2000 and
    // 2500 codes, only the first 2000 reach the codec.
    const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(codes.size()), shape_.maxCodecCodes);
    auto input = MLMultiArray::make({1, n}, MLMultiArrayDataType::int32);
    for (std::int64_t i = 0; i < n; ++i) input->data<std::int32_t>()[i] = static_cast<std::int32_t>(codes[i]);
    const auto outputs = models_.codec->prediction(platform::MLDictionaryFeatureProvider({{"codes", platform::MLFeatureValue::withMultiArray(input)}}));
    const auto audio = neuTtsOutput(*outputs, "audio");
    if (!audio) throw SynthesisError::missingOutput("audio");
    return floatBuffer(*audio);
}

NeuTtsSynthesizer::Result NeuTtsSynthesizer::synthesize(const std::string& text, const std::string& speaker, const std::string& emotion,
                                                        float temperature, std::int64_t topK, std::uint64_t seed,
                                                        const platform::CancellationToken& cancellation) const {
    // Settings are checked before the speaker name, and the name is checked against the preset
    // list before any speaker file is read.
    validateSettings(temperature, topK);
    if (std::find(NeuTtsConstants::speakers.begin(), NeuTtsConstants::speakers.end(), speaker) == NeuTtsConstants::speakers.end()) {
        throw NeuTtsPrompt::PromptError::unknownSpeaker(speaker);
    }
    // Only the named speaker's file is read: a damaged file of another speaker leaves this one usable.
    const auto reference = NeuTtsModelSet::speakerReference(models_.repoDir, speaker, cancellation);
    const NeuTtsBpeTokenizer& tokenizer = *models_.tokenizer;
    const auto ids = NeuTtsPrompt::buildIds(tokenizer, text, reference, emotion, cancellation);
    const auto promptLength = static_cast<std::int64_t>(ids.size());
    // A prompt exactly prefillLength long still fits; positions past promptLength are left
    // unwritten, and input_len tells the model how many are real.
    if (promptLength > shape_.prefillLength) throw NeuTtsPrompt::PromptError::promptTooLong(promptLength, shape_.prefillLength);
    const std::int64_t endId = NeuTtsPrompt::specialTokenId(tokenizer, "<|SPEECH_GENERATION_END|>");
    // The models read 32-bit ids: a wider one (a tokenizer id, or a speech id past the code base) would be
    // cut to another token.
    for (const std::int64_t id : ids) {
        if (id < 0 || id > std::numeric_limits<std::int32_t>::max()) {
            throw SynthesisError::invalidArgument("prompt", "token id " + std::to_string(id) + " is outside the models' 0...2147483647");
        }
    }

    Result result;
    // This check covers the prefill call; the checks before each decode step and before the codec
    // cover the other model calls.
    cancellation.throwIfCancelled();
    const double prefillStart = clock_();
    auto inputIds = MLMultiArray::make({1, shape_.prefillLength}, MLMultiArrayDataType::int32);
    for (std::int64_t i = 0; i < promptLength; ++i) inputIds->data<std::int32_t>()[i] = static_cast<std::int32_t>(ids[i]);
    auto inputLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    inputLength->data<std::int32_t>()[0] = static_cast<std::int32_t>(promptLength);
    const auto prefillOutputs = models_.prefill->prediction(platform::MLDictionaryFeatureProvider(
        {{"input_ids", platform::MLFeatureValue::withMultiArray(inputIds)}, {"input_len", platform::MLFeatureValue::withMultiArray(inputLength)}}));
    const auto logitsLast = neuTtsOutput(*prefillOutputs, "logits_last");
    const auto kvK = neuTtsOutput(*prefillOutputs, "kv_k");
    const auto kvV = neuTtsOutput(*prefillOutputs, "kv_v");
    // All three outputs are required, and one combined name covers whichever is missing.
    if (!logitsLast || !kvK || !kvV) throw SynthesisError::missingOutput("logits_last/kv_k/kv_v");
    // prefillSeconds covers building the inputs and the prefill prediction, not building the
    // prompt.
    result.prefillSeconds = clock_() - prefillStart;

    // A fresh state per call keeps caches from an earlier text out of this one, and seedState must
    // fill it before the first decode step.
    const auto state = models_.decode->makeState();
    seedState(*state, *kvK, *kvV);

    const double decodeStart = clock_();
    SplitMix64 rng(seed);
    // The prefill's scores get the same type check as each step's, so the sample lambda only sees
    // Float16 or Float32 arrays.
    neuTtsRequireScores(*logitsLast);
    // Contiguous half-precision scores are sampled where they lie; others are read into `converted` first.
    std::shared_ptr<MLMultiArray> scores = logitsLast;
    std::vector<float> converted;
    // The lambda captures scores by reference, so each call draws from the scores the last step
    // stored, and rng advances on every draw; the same seed, settings and model outputs therefore
    // give the same tokens.
    const auto sample = [&](std::optional<std::int64_t> excluding) {
        if (scores->dataType() == MLMultiArrayDataType::float16 && scores->isContiguous()) {
            const std::span<const std::uint16_t> halves(scores->data<std::uint16_t>(), static_cast<std::size_t>(scores->count()));
            return NeuTtsSampler::sampleTopK(halves, topK, temperature, excluding, rng);
        }
        // Float32 or strided scores are copied into converted, which reuses its capacity from one
        // step to the next.
        floatBuffer(*scores, converted);
        return NeuTtsSampler::sampleTopK(converted, topK, temperature, excluding, rng);
    };
    auto stepIds = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
    auto currentLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    // One input for every step: its two arrays are rewritten in place.
    const platform::MLDictionaryFeatureProvider stepInput({{"input_ids", platform::MLFeatureValue::withMultiArray(stepIds)},
                                                           {"cur_len", platform::MLFeatureValue::withMultiArray(currentLength)}});
    std::vector<std::int64_t> generated;
    // Example: a 100-id prompt with maxContext 2048 allows at most 1947 draws, at positions 100
    // through 2046; the scores from the step after the last draw are never read.
    const std::int64_t lastPosition = shape_.maxContext - 1;
    // The reservation matches that maximum, clamped to 0; when the prompt already reaches
    // lastPosition the loop does not run and generated stays empty.
    generated.reserve(static_cast<std::size_t>(std::max<std::int64_t>(lastPosition - promptLength, 0)));
    for (std::int64_t position = promptLength; position < lastPosition;) {
        // The end token is held back until minNewTokens tokens are drawn: with 50, draws 1 through
        // 50 cannot end the loop and the 51st can.
        const bool endAllowed = static_cast<std::int64_t>(generated.size()) >= shape_.minNewTokens;
        const std::int64_t token = sample(endAllowed ? std::nullopt : std::optional<std::int64_t>(endId));
        // No score took a slot: the id left is -1, which the decode model would read as its last row.
        if (token < 0) {
            throw SynthesisError::nonFiniteOutput(
                "language model", "gave no score that can be drawn at position " + std::to_string(position) +
                                      " (every one NaN or minus infinity, or only the end token, which is held back)");
        }
        generated.push_back(token);
        // The end token stays in generated, so tokenCount counts it, but it is never fed to the
        // decode model.
        if (token == endId) break;
        stepIds->data<std::int32_t>()[0] = static_cast<std::int32_t>(token);
        // cur_len is the position of the token being fed, starting at promptLength, right after
        // the prompt's last id at promptLength - 1.
        currentLength->data<std::int32_t>()[0] = static_cast<std::int32_t>(position);
        cancellation.throwIfCancelled();
        const auto stepOutputs = models_.decode->prediction(stepInput, *state);
        // static, so the name is built once for the program rather than once per step.
        static const std::string logitsName = "logits";
        auto stepLogits = neuTtsOutput(*stepOutputs, logitsName);
        if (!stepLogits) throw SynthesisError::missingOutput("logits");
        neuTtsRequireScores(*stepLogits);
        // New scores replace the old ones only after their type check, so the next draw never
        // reads a mistyped array.
        scores = std::move(stepLogits);
        ++position;
    }
    // decodeStart was taken after seedState, so copying the caches counts toward neither prefill
    // nor decode time.
    result.decodeSeconds = clock_() - decodeStart;
    result.tokenCount = static_cast<std::int64_t>(generated.size());

    // Codes are picked from all drawn tokens; if none of them is a codec code, the call fails even
    // when the loop ran to full context.
    const auto codes = NeuTtsPrompt::extractCodes(tokenizer, generated);
    if (codes.empty()) throw SynthesisError::noSpeechGenerated();
    result.codeCount = static_cast<std::int64_t>(codes.size());
    cancellation.throwIfCancelled();
    const double codecStart = clock_();
    result.samples = decodeCodes(codes);
    // A sample that is not finite throws nonFiniteOutput for stage "codec", and the partly filled
    // result is discarded.
    FiniteValues::requireAudio(result.samples, "codec", SynthesisError::nonFiniteOutput);
    // codecSeconds includes the finite check as well as the codec prediction.
    result.codecSeconds = clock_() - codecStart;
    return result;
}

}  // namespace murmel
