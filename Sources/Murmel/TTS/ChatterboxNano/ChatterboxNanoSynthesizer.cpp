/*
 * Turns text into audio samples with the loaded Chatterbox Nano models. The text is normalised,
 * tokenised and laid after the voice's conditioning rows in the prefill window; the prefill
 * model's scores and key/value caches then start a stateful decode loop that samples one speech
 * token per step until the stop token or a bound. The speech tokens, padded with silence and led
 * by the voice's prompt tokens, go with the prompt mel and the speaker embedding through the flow
 * model. The flow's mel, stripped of the prompt frames, drives the vocoder. One SplitMix64 seeded
 * per call feeds, in this order, the sampler's draws, the flow noise, the vocoder phases and the
 * vocoder noise, so reordering these stages changes which numbers each stage gets for a given
 * seed.
 */
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoSynthesizer.hpp"

#include "Murmel/TTS/Chatterbox/ChatterboxError.hpp"
#include "Murmel/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "Murmel/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"
#include "Murmel/TTS/Shared/FiniteValues.hpp"
#include "Murmel/TTS/Shared/SynthesisSetting.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLFeatureValue.hpp"
#include "Platform/Net/Clock.hpp"

#include <algorithm>
#include <cstring>

namespace murmel {

namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
namespace NanoConstants = ChatterboxNanoConstants;

// 3.1415925: one unit below the float nearest to pi, as the phases use it.
constexpr float nanoSynthPi = 3.1415925f;
// Mel bands of the flow and vocoder arrays, the length of the voice's speaker embedding, and the
// number of scores the loop keeps from each logits output.
constexpr std::int64_t nanoSynthBands = 80;
constexpr std::int64_t nanoSynthEmbedding = 192;
constexpr std::size_t nanoSynthScores = static_cast<std::size_t>(NanoConstants::outputVocabSize);

// Elapsed seconds since `since`, read from the platform clock's current time, for the stage
// timings in Result.
double nanoSynthSeconds(std::chrono::system_clock::time_point since) {
    return std::chrono::duration<double>(platform::Clock::current()->now() - since).count();
}

// Null when the model gave no such output or it is not a multi-array; every caller turns null into
// processingFailed.
std::shared_ptr<MLMultiArray> nanoSynthOutput(const platform::MLFeatureProvider& outputs, const char* name) {
    const auto value = outputs.featureValue(name);
    if (!value) return nullptr;
    return value->multiArrayValue();
}

// The dense floats of an output that must hold at least `needed` values; only those are kept, so that
// an output with more scores than ids cannot yield an id outside the speech table.
void nanoSynthRead(const MLMultiArray& array, std::vector<float>& out, std::size_t needed, bool truncate, const char* model,
                   const char* name) {
    ChatterboxMLSupport::floatBuffer(array, out);
    if (out.size() < needed) {
        throw ChatterboxError::processingFailed(std::string(model) + " output " + name + " holds " + std::to_string(out.size()) +
                                                " values, " + std::to_string(needed) + " needed");
    }
    if (truncate) out.resize(needed);
}

// A one-element int32 input; the values passed here are lengths and positions within the
// 1536-position context, so the narrowing keeps them.
std::shared_ptr<MLMultiArray> nanoSynthInt32(std::int64_t value) {
    auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    array->data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return array;
}

// Wraps name/array pairs as a feature provider for one prediction.
platform::MLDictionaryFeatureProvider nanoSynthInputs(std::initializer_list<std::pair<const char*, std::shared_ptr<MLMultiArray>>> arrays) {
    platform::MLFeatureDictionary dictionary;
    for (const auto& [name, array] : arrays) dictionary.emplace(name, platform::MLFeatureValue::withMultiArray(array));
    return platform::MLDictionaryFeatureProvider(std::move(dictionary));
}

}  // namespace

// topK is not checked here: the sampler treats topK below 1, or at least the score count, as no
// filter, and skips scaling for temperature <= 0 or exactly 1.
void ChatterboxNanoSynthesizer::validateSettings(float temperature, float topP, float repetitionPenalty) {
    SynthesisSetting::require("temperature", temperature, SynthesisSetting::finite(), ChatterboxError::invalidArgument);
    SynthesisSetting::require("topP", topP, SynthesisSetting::finite(), ChatterboxError::invalidArgument);
    SynthesisSetting::require("repetitionPenalty", repetitionPenalty, SynthesisSetting::positive(), ChatterboxError::invalidArgument);
}

// Window layout: conditioning rows at 0..c-1, one text-table row per text id after them, then the
// start-of-speech row at c + textCount; the rest stays zero, and input_len d = c + textCount + 1
// tells the model how many rows count.
std::shared_ptr<MLMultiArray> ChatterboxNanoSynthesizer::buildPrefillEmbeds(const std::vector<std::int64_t>& textIds) const {
    const std::int64_t width = models_.dimensions.hiddenSize;
    auto embeds = MLMultiArray::make({1, NanoConstants::prefillLength, width}, MLMultiArrayDataType::float32);
    float* out = embeds->data<float>();
    std::fill(out, out + embeds->count(), 0.0f);
    const auto& cond = models_.voice.condEmb.values;
    out = std::copy(cond.begin(), cond.end(), out);
    const auto& textEmb = models_.tables.textEmb;
    for (const std::int64_t id : textIds) out = std::copy_n(textEmb.row(static_cast<int>(id)), width, out);
    std::copy_n(models_.tables.speechEmb.row(static_cast<int>(NanoConstants::startSpeechToken)), width, out);
    return embeds;
}

// Copies one speech-table row into the 1 x 1 x hidden step input; the row width is the table's,
// which the loaded tables were checked against as hiddenSize.
void ChatterboxNanoSynthesizer::fillStepEmbeds(MLMultiArray& embeds, std::int64_t token) const {
    const auto& speechEmb = models_.tables.speechEmb;
    std::memcpy(embeds.data<float>(), speechEmb.row(static_cast<int>(token)), static_cast<std::size_t>(speechEmb.cols) * sizeof(float));
}

ChatterboxNanoSynthesizer::Result ChatterboxNanoSynthesizer::synthesize(const std::string& text, float temperature, std::int64_t topK,
                                                                        float topP, float repetitionPenalty, std::uint64_t seed,
                                                                        const platform::CancellationToken& cancellation) const {
    validateSettings(temperature, topP, repetitionPenalty);
    Result result;
    const std::string normalized = ChatterboxNanoTokenizer::puncNorm(text);
    const std::int64_t c = models_.voice.condEmb.rows;
    // Beside one text id and the start-of-speech position the window holds at most 510 conditioning rows:
    // a voice with more can speak no text at all.
    if (c > NanoConstants::prefillLength - 2) {
        throw ChatterboxError::voiceLongerThanContext(static_cast<int>(std::min<std::int64_t>(c, INT32_MAX)),
                                                      static_cast<int>(NanoConstants::prefillLength - 2),
                                                      static_cast<int>(NanoConstants::prefillLength));
    }
    // A text that cannot fit the window however it merges is refused before any merging.
    const std::size_t fewest = models_.tokenizer->fewestTokens(normalized);
    // The count is capped at INT32_MAX before the compare and the casts. Example: c = 100
    // conditioning rows leave 512 - 1 - 100 = 411 text ids.
    if (static_cast<std::int64_t>(std::min<std::size_t>(fewest, INT32_MAX)) > NanoConstants::prefillLength - 1 - c) {
        throw ChatterboxError::textTooLong(static_cast<int>(std::min<std::size_t>(fewest, INT32_MAX)),
                                           static_cast<int>(NanoConstants::prefillLength - 1 - c), true);
    }
    // The real encoding may need more ids than the fewest possible, so the window is checked again
    // on the actual count.
    const auto ids = models_.tokenizer->encode(normalized, cancellation);
    const std::int64_t textCount = static_cast<std::int64_t>(ids.size());
    const std::int64_t d = c + textCount + 1;
    if (d > NanoConstants::prefillLength) {
        throw ChatterboxError::textTooLong(static_cast<int>(textCount), static_cast<int>(NanoConstants::prefillLength - 1 - c));
    }
    cancellation.throwIfCancelled();

    // Prefill.
    const auto prefillClock = platform::Clock::current()->now();
    const auto prefillOut = models_.prefill->prediction(nanoSynthInputs({{"inputs_embeds", buildPrefillEmbeds(ids)}, {"input_len", nanoSynthInt32(d)}}));
    const auto logitsArray = nanoSynthOutput(*prefillOut, "logits");
    const auto kvK = nanoSynthOutput(*prefillOut, "kv_k");
    const auto kvV = nanoSynthOutput(*prefillOut, "kv_v");
    if (!logitsArray || !kvK || !kvV) throw ChatterboxError::processingFailed("prefill outputs missing");
    result.prefillSeconds = nanoSynthSeconds(prefillClock);
    cancellation.throwIfCancelled();

    // The decode state is seeded from the prefill's key and value caches, layer by layer, so the
    // first decode step continues after position d - 1.
    const auto state = models_.decode->makeState();
    ChatterboxMLSupport::seedState(*state, *kvK, *kvV, models_.dimensions.layerCount, models_.dimensions.layerElements());

    // Token loop: everything it touches per step is made here, once.
    const auto decodeClock = platform::Clock::current()->now();
    std::vector<float> scores;
    scores.reserve(nanoSynthScores);
    // Kept to exactly the score count, so every sampled id is a valid speech-table row for the
    // next step's input.
    nanoSynthRead(*logitsArray, scores, nanoSynthScores, true, "prefill", "logits");
    // The decode positions d, d+1, ... must stay below the 1536-position cache, and maxNewTokens
    // bounds the loop as well. Example: d = 100 allows at most 1435 steps unless maxNewTokens is
    // smaller.
    const std::int64_t maxSteps = std::min(NanoConstants::maxContext - 1 - d, NanoConstants::maxNewTokens);
    // The most speech tokens the flow and vocoder buckets of this capacity can take beside the
    // voice's prompt tokens; going past it throws instead of trimming.
    const std::int64_t limit = generationBudget(models_.capacity, static_cast<std::int64_t>(models_.voice.promptTokens.size()));
    std::vector<std::int64_t> generated;
    generated.reserve(static_cast<std::size_t>(std::max<std::int64_t>(maxSteps, 0)) + 1);
    std::vector<std::int64_t> speech;
    speech.reserve(static_cast<std::size_t>(std::max<std::int64_t>(maxSteps, 0)) + NanoConstants::silenceTokenCount);
    auto stepEmbeds = MLMultiArray::make({1, 1, models_.dimensions.hiddenSize}, MLMultiArrayDataType::float32);
    auto curLen = nanoSynthInt32(0);
    // Built once: each step writes into stepEmbeds and curLen in place and passes this same
    // provider, so the loop relies on the provider referring to those two arrays.
    const auto stepInputs = nanoSynthInputs({{"inputs_embeds", stepEmbeds}, {"cur_len", curLen}});
    ChatterboxNanoSampler::Workspace workspace;
    SplitMix64 rng(seed);
    for (std::int64_t i = 0;; ++i) {
        // The sampler rewrites `scores` in place; they are replaced by the next decode output
        // before the following draw.
        const std::int64_t token = ChatterboxNanoSampler::sample(scores, generated, temperature, topK, topP, repetitionPenalty, rng, workspace);
        // Every sampled token, the stop token included, goes into `generated`, which feeds the
        // repetition penalty and the step bound.
        generated.push_back(token);
        if (token == NanoConstants::stopSpeechToken) break;
        // Ids between speechVocabSize and the stop token are fed back to the decoder but are not
        // speech for the flow.
        if (token < NanoConstants::speechVocabSize) speech.push_back(token);
        if (static_cast<std::int64_t>(speech.size()) > limit) {
            throw ChatterboxError::generationTooLong(static_cast<int>(speech.size()), static_cast<int>(limit));
        }
        cancellation.throwIfCancelled();
        fillStepEmbeds(*stepEmbeds, token);
        // The token sampled at step i is fed at cache position d + i; the prefill filled positions
        // 0..d-1.
        curLen->data<std::int32_t>()[0] = static_cast<std::int32_t>(d + i);
        const auto out = models_.decode->prediction(stepInputs, *state);
        const auto stepLogits = nanoSynthOutput(*out, "logits");
        if (!stepLogits) throw ChatterboxError::processingFailed("decode outputs missing");
        nanoSynthRead(*stepLogits, scores, nanoSynthScores, true, "decode", "logits");
        // Reaching the bound ends the loop without a stop token, and the speech gathered so far is
        // used.
        if (static_cast<std::int64_t>(generated.size()) >= maxSteps) break;
    }
    result.decodeSeconds = nanoSynthSeconds(decodeClock);
    result.decodeSteps = static_cast<int>(generated.size());

    // Happens when the first non-speech token sampled is the stop token, or no speech id came
    // before the bound.
    if (speech.empty()) throw ChatterboxError::processingFailed("no speech tokens generated");
    // silenceTokenCount silence tokens close the utterance; they count toward the flow's token
    // length and the mel frames below.
    speech.insert(speech.end(), static_cast<std::size_t>(NanoConstants::silenceTokenCount), NanoConstants::silenceToken);
    result.speechTokenCount = static_cast<int>(speech.size());
    cancellation.throwIfCancelled();

    const auto flowClock = platform::Clock::current()->now();
    const auto mel = runFlow(speech, rng);
    result.flowSeconds = nanoSynthSeconds(flowClock);
    cancellation.throwIfCancelled();

    const auto vocoderClock = platform::Clock::current()->now();
    // Two mel frames per speech token, matching the frames the flow is given noise for.
    result.samples = runVocoder(*mel, 2 * static_cast<std::int64_t>(speech.size()), rng);
    result.vocoderSeconds = nanoSynthSeconds(vocoderClock);
    return result;
}

std::shared_ptr<MLMultiArray> ChatterboxNanoSynthesizer::runFlow(const std::vector<std::int64_t>& speechTokens, SplitMix64& rng) const {
    const auto& voice = models_.voice;
    // B token slots and M mel frames are fixed by the capacity's flow and vocoder models; unused
    // slots stay zero.
    const std::int64_t B = flowTokenBucket(models_.capacity);
    const std::int64_t M = melFrameBucket(models_.capacity);
    const std::int64_t P = static_cast<std::int64_t>(voice.promptTokens.size());
    const std::int64_t S = static_cast<std::int64_t>(speechTokens.size());
    auto tokens = MLMultiArray::make({1, B}, MLMultiArrayDataType::int32);
    std::int32_t* tokenValues = tokens->data<std::int32_t>();
    std::fill(tokenValues, tokenValues + B, 0);
    // Prompt tokens fill slots 0..P-1 and speech tokens follow at P; token_len = P + S and
    // prompt_len = P mark the real lengths.
    std::copy(voice.promptTokens.begin(), voice.promptTokens.end(), tokenValues);
    std::transform(speechTokens.begin(), speechTokens.end(), tokenValues + P, [](std::int64_t t) { return static_cast<std::int32_t>(t); });
    auto promptFeat = MLMultiArray::make({1, M, nanoSynthBands}, MLMultiArrayDataType::float32);
    std::fill(promptFeat->data<float>(), promptFeat->data<float>() + promptFeat->count(), 0.0f);
    std::copy(voice.promptFeat.values.begin(), voice.promptFeat.values.end(), promptFeat->data<float>());
    auto embedding = MLMultiArray::make({1, nanoSynthEmbedding}, MLMultiArrayDataType::float32);
    std::copy(voice.embedding.begin(), voice.embedding.end(), embedding->data<float>());
    auto z = MLMultiArray::make({1, nanoSynthBands, M}, MLMultiArrayDataType::float32);
    float* noise = z->data<float>();
    std::fill(noise, noise + z->count(), 0.0f);
    // Noise only for the 2 * (P + S) frames in use, band-major with a row stride of M; the rest of
    // z stays zero. Example: P = 150 and S = 300 give 900 noisy frames per band.
    const std::int64_t frames = 2 * (P + S);
    for (std::int64_t b = 0; b < nanoSynthBands; ++b) {
        for (std::int64_t f = 0; f < frames; ++f) noise[b * M + f] = splitMix64Gaussian(rng);
    }
    const auto out = models_.flow->prediction(nanoSynthInputs({{"tokens", tokens},
                                                               {"token_len", nanoSynthInt32(P + S)},
                                                               {"prompt_len", nanoSynthInt32(P)},
                                                               {"prompt_feat", promptFeat},
                                                               {"embedding", embedding},
                                                               {"z", z}}));
    auto mel = nanoSynthOutput(*out, "mel");
    if (!mel) throw ChatterboxError::processingFailed("flow output missing");
    return mel;
}

std::vector<float> ChatterboxNanoSynthesizer::runVocoder(const MLMultiArray& flowMel, std::int64_t melFrames, SplitMix64& rng) const {
    const std::int64_t M = melFrameBucket(models_.capacity);
    const std::int64_t N = M * NanoConstants::samplesPerMelFrame;
    const std::int64_t P = static_cast<std::int64_t>(models_.voice.promptTokens.size());
    std::vector<float> f;
    // Not truncated: the flow mel must hold at least 80 x M values, and the loop below reads it
    // with the same band-major stride M.
    nanoSynthRead(flowMel, f, static_cast<std::size_t>(nanoSynthBands * M), false, "flow", "mel");
    auto mel = MLMultiArray::make({1, nanoSynthBands, M}, MLMultiArrayDataType::float32);
    float* melValues = mel->data<float>();
    std::fill(melValues, melValues + mel->count(), 0.0f);
    for (std::int64_t b = 0; b < nanoSynthBands; ++b) {
        // The first 2P frames of each band belong to the prompt and are skipped; the kept
        // melFrames frames move to the start of the band, and the rest is zero.
        for (std::int64_t k = 0; k < melFrames; ++k) melValues[b * M + k] = f[static_cast<std::size_t>(b * M + 2 * P + k)];
    }
    auto phases = MLMultiArray::make({1, NanoConstants::hiftHarmonics, 1}, MLMultiArrayDataType::float32);
    float* phaseValues = phases->data<float>();
    phaseValues[0] = 0.0f;
    // Harmonic 0 keeps phase 0; each other harmonic takes one unit draw mapped to 2u*pi - pi, so u
    // = 0 gives -pi and u = 0.5 gives 0.
    for (std::int64_t h = 1; h < NanoConstants::hiftHarmonics; ++h) {
        const float u = static_cast<float>(rng.nextUnit());
        phaseValues[h] = 2.0f * u * nanoSynthPi - nanoSynthPi;
    }
    auto noise = MLMultiArray::make({1, NanoConstants::hiftHarmonics, N}, MLMultiArrayDataType::float32);
    float* noiseValues = noise->data<float>();
    for (std::int64_t i = 0; i < noise->count(); ++i) noiseValues[i] = splitMix64Gaussian(rng);
    const auto out = models_.vocoder->prediction(nanoSynthInputs({{"mel", mel}, {"phase_vec", phases}, {"noise", noise}}));
    const auto audio = nanoSynthOutput(*out, "audio");
    if (!audio) throw ChatterboxError::processingFailed("vocoder output missing");
    std::vector<float> samples = ChatterboxMLSupport::floatBuffer(*audio);
    // Audio past the generated frames (melFrames x samplesPerMelFrame samples) comes from the
    // zero-padded mel and is cut off.
    const std::size_t most = static_cast<std::size_t>(melFrames * NanoConstants::samplesPerMelFrame);
    if (samples.size() > most) samples.resize(most);
    // Non-finite or otherwise refused samples become processingFailed, with the stage name before
    // the fault.
    FiniteValues::requireAudio(samples, "vocoder", [](const std::string& stage, const std::string& fault) {
        return ChatterboxError::processingFailed(stage + " " + fault);
    });
    // The fade-in is applied after the trim, to the start of the kept audio.
    ChatterboxSynthesizer::fadeIn(samples);
    return samples;
}

}  // namespace murmel
