/*
 * Turns text into audio over one model set. It encodes and frames the text and runs the prefill
 * model once on a two-row batch, one row with the text and one without. It then decodes one speech
 * token per step with a stateful model seeded from the prefill caches, blending the two rows'
 * logits by classifier-free guidance. The alignment analyzer steers the stop token, and the
 * sampler applies the repetition penalty, temperature, min-p and top-p. The speech tokens then go
 * with the voice prompt to the flow model, whose mel frames the vocoder turns into trimmed,
 * faded-in samples. One SplitMix64 from the seed feeds the sampler, the flow noise and the
 * vocoder's phases and noise in that order, so a seed repeats its audio only while that order
 * holds.
 */
#include "Murmel/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"

#include "Murmel/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxError.hpp"
#include "Murmel/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.hpp"
#include "Murmel/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "Murmel/TTS/Shared/FiniteValues.hpp"
#include "Murmel/TTS/Shared/SynthesisSetting.hpp"
#include "Platform/DSP/VectorClones.hpp"
#include "Platform/DSP/VectorOps.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLFeatureValue.hpp"
#include "Platform/Net/Clock.hpp"
#include "Platform/Text/UnicodeScalar.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace murmel {

namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Constants = ChatterboxConstants;

// 3.1415925: one unit below the float nearest to pi, as the phases and the fade use it.
constexpr float chatterboxSynthPi = 3.1415925f;
constexpr std::size_t chatterboxSynthGuidedLogits = Constants::outputVocabSize;
// The logits output holds both batch rows, the text row's vocabulary first and then the text-free
// row's, as guidance() reads them.
constexpr std::size_t chatterboxSynthLogits = 2 * chatterboxSynthGuidedLogits;
// Each attention row spans the whole context, so outputs are indexed by key with this stride
// whatever length was used.
constexpr std::size_t chatterboxSynthAlignKeys = Constants::maxContext;
// The alignment rows are the mean of three heads.
constexpr int chatterboxSynthAlignHeads = 3;
constexpr int chatterboxSynthBands = 80;
constexpr int chatterboxSynthPromptFeatureRows = Constants::melFrameBucket;
constexpr int chatterboxSynthEmbedding = 192;
// One noise value per output sample the vocoder can make for a full mel bucket.
constexpr std::int64_t chatterboxSynthNoise = static_cast<std::int64_t>(Constants::melFrameBucket) * Constants::samplesPerMelFrame;

// The sampler's passes over the 8194 logits run once per token; they are written as independent element
// operations so that the compiler may vectorise them at this level. The softmax is the platform's vector
// code, which gives exactly the values of the formula computed one by one (each exponential the nearest
// float, the sum in index order); the sums stay in index order, as a sum in another order changes the
// last bits of the probabilities and with them about one draw in a thousand.
#define CHATTERBOX_SYNTH_VECTORIZED __attribute__((optimize("O3")))

// The passes of the sampler that touch every probability, each built for every vector width: one operation
// a value (a product, a quotient, a comparison, a maximum), which rounds alike at any width, and the sums
// and the walk in index order, which no width reorders. Together they were half the sampler's time when
// built for the plain processor alone.

// values[i] × scale.
QUILLO_EXACT_VECTOR_LOOP void chatterboxSynthScale(float* values, std::size_t count, float scale) {
    for (std::size_t i = 0; i < count; ++i) values[i] *= scale;
}


// Every value below `floor` to 0 (min-p).
QUILLO_EXACT_VECTOR_LOOP void chatterboxSynthCut(float* values, std::size_t count, float floor) {
    // A value equal to the floor is kept.
    for (std::size_t i = 0; i < count; ++i) values[i] = values[i] < floor ? 0.0f : values[i];
}

// The sum and the walk visit blocks of 16 values, and skip the blocks that hold nothing to add (most of them
// once min-p has cut the tail): adding 0 changes no sum.
constexpr std::size_t chatterboxSynthBlock = 16;

// Whether any of the 16 values from `values` is other than 0 (NaN included), or above 0: four compares of
// four values and one mask (a loop over the values compiled to sixteen scalar compares, a fifth of the
// sampler's time).
template <bool Positive>
[[gnu::always_inline]] inline bool chatterboxSynthAnyOf(const float* values) {
#if defined(__SSE2__)
    // In line, not through a helper: a helper built for the plain processor would not be inlined into the
    // wider builds, and calling it from them stalls on the switch between their vector units.
    const __m128 zero = _mm_setzero_ps();
    // Unaligned loads: a block start need not lie on a 16-byte boundary.
    const __m128 a = _mm_loadu_ps(values), b = _mm_loadu_ps(values + 4), c = _mm_loadu_ps(values + 8), d = _mm_loadu_ps(values + 12);
    __m128 any;
    if constexpr (Positive) {
        // An ordered compare is false for NaN, matching the walk, which skips NaN.
        any = _mm_or_ps(_mm_or_ps(_mm_cmpgt_ps(a, zero), _mm_cmpgt_ps(b, zero)), _mm_or_ps(_mm_cmpgt_ps(c, zero), _mm_cmpgt_ps(d, zero)));
    } else {
        // A not-equal compare is true for NaN, so a block holding NaN is not skipped, matching the
        // scalar test in the sum.
        any = _mm_or_ps(_mm_or_ps(_mm_cmpneq_ps(a, zero), _mm_cmpneq_ps(b, zero)), _mm_or_ps(_mm_cmpneq_ps(c, zero), _mm_cmpneq_ps(d, zero)));
    }
    // Gathers the four lanes' compare bits; any set bit means the block has work.
    return _mm_movemask_ps(any) != 0;
#else
    int any = 0;
    for (std::size_t k = 0; k < chatterboxSynthBlock; ++k) any |= (Positive ? values[k] > 0.0f : values[k] != 0.0f) ? 1 : 0;
    return any != 0;
#endif
}

// The values other than 0 (NaN included) added in index order.
QUILLO_EXACT_VECTOR_LOOP float chatterboxSynthKeptSum(const float* values, std::size_t count) {
    float sum = 0.0f;
    for (std::size_t start = 0; start < count; start += chatterboxSynthBlock) {
        const std::size_t end = std::min(start + chatterboxSynthBlock, count);
        // Only full blocks are tested as a whole; a partial last block is added value by value.
        if (end - start == chatterboxSynthBlock && !chatterboxSynthAnyOf<false>(values + start)) continue;
        for (std::size_t i = start; i < end; ++i) {
            if (values[i] != 0.0f) sum += values[i];
        }
    }
    return sum;
}

// The draw: u less each positive value in index order; the id at which u reaches 0 or below, else the last
// positive id (0 when there is none).
QUILLO_EXACT_VECTOR_LOOP int chatterboxSynthWalk(const float* values, std::size_t count, float u) {
    int lastPositive = -1;
    for (std::size_t start = 0; start < count; start += chatterboxSynthBlock) {
        const std::size_t end = std::min(start + chatterboxSynthBlock, count);
        if (end - start == chatterboxSynthBlock && !chatterboxSynthAnyOf<true>(values + start)) continue;
        for (std::size_t i = start; i < end; ++i) {
            // Zeros, negatives and NaN take no part in the draw.
            if (!(values[i] > 0.0f)) continue;
            lastPositive = static_cast<int>(i);
            u -= values[i];
            // Values 0.2, 0.5, 0.3 with u = 0.6 leave 0.4, then -0.1, and id 1 is drawn.
            if (u <= 0.0f) return static_cast<int>(i);
        }
    }
    // When rounding leaves u above 0 after every value, the last positive id is drawn.
    return lastPositive < 0 ? 0 : lastPositive;
}

double chatterboxSynthSeconds(std::chrono::system_clock::time_point since) {
    return std::chrono::duration<double>(platform::Clock::current()->now() - since).count();
}

// An output as a multi-array; null when the model did not give it.
std::shared_ptr<MLMultiArray> chatterboxSynthOutput(const platform::MLFeatureProvider& outputs, const char* name) {
    const auto value = outputs.featureValue(name);
    // A missing output gives null; the callers turn that into a processingFailed error.
    if (!value) return nullptr;
    return value->multiArrayValue();
}

// The dense floats of an output that must hold at least `needed` values (the positions read from it).
void chatterboxSynthRead(const MLMultiArray& array, std::vector<float>& out, std::size_t needed, const char* model, const char* name) {
    ChatterboxMLSupport::floatBuffer(array, out);
    // Only the positions read are required; a larger output is accepted.
    if (out.size() < needed) {
        throw ChatterboxError::processingFailed(std::string(model) + " output " + name + " holds " + std::to_string(out.size()) +
                                                " values, " + std::to_string(needed) + " needed");
    }
}

// Scalar model inputs (lengths and positions) are one-element int32 arrays.
std::shared_ptr<MLMultiArray> chatterboxSynthInt32(std::int32_t value) {
    auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    array->data<std::int32_t>()[0] = value;
    return array;
}

ChatterboxError chatterboxSynthNonFinite(const std::string& stage, const std::string& fault) {
    return ChatterboxError::processingFailed(stage + " " + fault);
}

platform::MLDictionaryFeatureProvider chatterboxSynthInputs(
    std::initializer_list<std::pair<const char*, std::shared_ptr<MLMultiArray>>> arrays) {
    platform::MLFeatureDictionary dictionary;
    for (const auto& [name, array] : arrays) dictionary.emplace(name, platform::MLFeatureValue::withMultiArray(array));
    return platform::MLDictionaryFeatureProvider(std::move(dictionary));
}

}  // namespace

void ChatterboxSynthesizer::validateSettings(float cfgWeight, float temperature, float repetitionPenalty, float minP, float topP) {
    SynthesisSetting::require("cfgWeight", cfgWeight, SynthesisSetting::finite(), ChatterboxError::invalidArgument);
    SynthesisSetting::require("temperature", temperature, SynthesisSetting::finite(), ChatterboxError::invalidArgument);
    SynthesisSetting::require("repetitionPenalty", repetitionPenalty, SynthesisSetting::positive(), ChatterboxError::invalidArgument);
    SynthesisSetting::require("minP", minP, SynthesisSetting::below(1.0, false), ChatterboxError::invalidArgument);
    SynthesisSetting::require("topP", topP, SynthesisSetting::finite(), ChatterboxError::invalidArgument);
}

// guided = c + w(c − u): with c = 2, u = 1 and w = 0.5 the result is 2.5; w = 0 leaves the text
// row's logits unchanged.
CHATTERBOX_SYNTH_VECTORIZED void ChatterboxSynthesizer::guidance(const std::vector<float>& logits, float cfgWeight, std::vector<float>& guided) {
    guided.resize(chatterboxSynthGuidedLogits);
    for (std::size_t i = 0; i < chatterboxSynthGuidedLogits; ++i) {
        const float c = logits[i];
        const float u = logits[chatterboxSynthGuidedLogits + i];
        guided[i] = c + cfgWeight * (c - u);
    }
}

CHATTERBOX_SYNTH_VECTORIZED int ChatterboxSynthesizer::sample(std::vector<float>& logits, const std::vector<int>& generated, float temperature,
                                  float repetitionPenalty, float minP, float topP, SplitMix64& rng, SampleScratch* scratch) {
    // Without caller scratch, the buffers are made for this call alone.
    SampleScratch local;
    SampleScratch& work = scratch ? *scratch : local;
    const std::size_t n = logits.size();
    if (repetitionPenalty != 1.0f) {
        // Each distinct id once, however often it was generated.
        work.penalized.assign(n, 0);
        for (const int id : generated) {
            if (id < 0 || static_cast<std::size_t>(id) >= n || work.penalized[static_cast<std::size_t>(id)]) continue;
            work.penalized[static_cast<std::size_t>(id)] = 1;
            float& v = logits[static_cast<std::size_t>(id)];
            // Positives are divided and negatives multiplied, so a penalty above 1 always lowers
            // the logit: with penalty 2, 2 becomes 1 and -2 becomes -4.
            v = v < 0.0f ? v * repetitionPenalty : v / repetitionPenalty;
        }
    }
    // Temperature 0.5 doubles every logit; a temperature at or below 0 is clamped to 1e-6.
    if (temperature != 1.0f) chatterboxSynthScale(logits.data(), n, 1.0f / std::max(temperature, 1e-6f));
    platform::dsp::softmax(logits.data(), logits.data(), n);
    if (minP > 0.0f) {
        // The floor is relative to the largest probability: largest 0.4 with minP 0.05 cuts
        // everything below 0.02.
        chatterboxSynthCut(logits.data(), n, std::max(0.0f, platform::dsp::largest(logits.data(), n)) * minP);
        // In index order over the kept values: adding the zeros would change nothing.
        platform::dsp::divide(logits.data(), n, chatterboxSynthKeptSum(logits.data(), n));
    }
    if (topP < 1.0f) {
        std::vector<int>& ids = work.order;
        ids.resize(n);
        std::iota(ids.begin(), ids.end(), 0);
        // A stable sort keeps equal probabilities in id order, so the same seed gives the same
        // cut.
        std::stable_sort(ids.begin(), ids.end(), [&](int a, int b) { return logits[static_cast<std::size_t>(a)] > logits[static_cast<std::size_t>(b)]; });
        float running = 0.0f;
        std::size_t cut = n;
        for (std::size_t k = 0; k < n; ++k) {
            running += logits[static_cast<std::size_t>(ids[k])];
            // The token that crosses topP is kept: 0.5, 0.3, 0.2 with topP 0.7 keeps two and
            // leaves running at 0.8.
            if (running >= topP) {
                cut = k + 1;
                break;
            }
        }
        for (std::size_t k = cut; k < n; ++k) logits[static_cast<std::size_t>(ids[k])] = 0.0f;
        // Divides by the kept mass; if rounding kept running below topP, nothing was cut and
        // running is the whole sum.
        platform::dsp::divide(logits.data(), n, running);
    }
    // One uniform draw per token.
    return chatterboxSynthWalk(logits.data(), n, static_cast<float>(rng.nextUnit()));
}

void ChatterboxSynthesizer::fadeIn(std::vector<float>& samples) {
    // The first frame's worth of samples (fewer for short audio) is silenced.
    const std::size_t silent = std::min<std::size_t>(samples.size(), Constants::samplesPerMelFrame);
    std::fill(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(silent), 0.0f);
    for (int i = 0; i < Constants::samplesPerMelFrame; ++i) {
        const std::size_t at = static_cast<std::size_t>(Constants::samplesPerMelFrame + i);
        if (at >= samples.size()) break;
        // A raised cosine that rises from 0 at i = 0 to 1 at i = 479.
        samples[at] *= (std::cos(static_cast<float>(i) * chatterboxSynthPi / -479.0f + chatterboxSynthPi) + 1.0f) * 0.5f;
    }
}

// Lays out each batch row as the voice's conditioning rows, then one row per text id, then two
// start-of-speech rows, C + T + 2 in all; the rest of the bucket stays zero. Row 0 adds text
// embedding and position; row 1 holds the position alone, which makes it the text-free row
// guidance needs.
void ChatterboxSynthesizer::buildPrefillEmbeds(const std::vector<int>& textIds, MLMultiArray& embeds) const {
    const auto& tables = models_.tables;
    const auto& cond = models_.voice.condEmb;
    const std::size_t width = static_cast<std::size_t>(models_.dimensions.hiddenSize);
    float* values = embeds.data<float>();
    std::fill(values, values + embeds.count(), 0.0f);
    std::vector<float> bos(width);
    const float* start = tables.speechEmb.row(Constants::startSpeechToken);
    const float* position0 = tables.speechPos.row(0);
    for (std::size_t d = 0; d < width; ++d) bos[d] = start[d] + position0[d];
    for (int batch = 0; batch < 2; ++batch) {
        // Batch rows lie prefillLength × width apart, matching the {2, prefillLength, width}
        // shape.
        float* out = values + static_cast<std::size_t>(batch) * Constants::prefillLength * width;
        std::memcpy(out, cond.values.data(), cond.values.size() * sizeof(float));
        out += cond.values.size();
        for (std::size_t j = 0; j < textIds.size(); ++j, out += width) {
            const float* position = tables.textPos.row(static_cast<int>(j));
            if (batch == 0) {
                const float* text = tables.textEmb.row(textIds[j]);
                for (std::size_t d = 0; d < width; ++d) out[d] = text[d] + position[d];
            } else {
                std::memcpy(out, position, width * sizeof(float));
            }
        }
        // The start-of-speech row, made from the start token and speech position 0, is written
        // twice.
        std::memcpy(out, bos.data(), width * sizeof(float));
        std::memcpy(out + width, bos.data(), width * sizeof(float));
    }
}

// Both batch rows get the same speech row. Speech position step + 1 is used because position 0
// went to the start rows in the prefill.
void ChatterboxSynthesizer::fillStepEmbeds(MLMultiArray& embeds, int token, int step) const {
    const std::size_t width = static_cast<std::size_t>(models_.dimensions.hiddenSize);
    const float* speech = models_.tables.speechEmb.row(token);
    const float* position = models_.tables.speechPos.row(step + 1);
    float* out = embeds.data<float>();
    for (std::size_t d = 0; d < width; ++d) out[d] = speech[d] + position[d];
    std::memcpy(out + width, out, width * sizeof(float));
}

ChatterboxSynthesizer::Result ChatterboxSynthesizer::synthesize(const std::string& text, const std::string& language, float cfgWeight,
                                                                float temperature, float repetitionPenalty, float minP, float topP,
                                                                std::uint64_t seed, const platform::CancellationToken& cancellation) const {
    validateSettings(cfgWeight, temperature, repetitionPenalty, minP, topP);
    // Lowercased before the lookup, so "EN" and "en" select the same language.
    const std::string code = platform::unicode::lowercased(language);
    if (!Constants::supportedLanguages().count(code)) throw ChatterboxError::unsupportedLanguage(code);

    const std::string normalized = ChatterboxTokenizer::puncNorm(text);
    const int C = models_.voice.condEmb.rows;
    // Beside the two framing ids, one text id and the two start-of-speech positions, the window holds at
    // most 251 conditioning rows: a voice with more can speak no text at all (its budget is negative).
    if (C > Constants::prefillLength - 5) {
        throw ChatterboxError::voiceLongerThanContext(C, Constants::prefillLength - 5, Constants::prefillLength);
    }
    // A text that cannot fit the window however it merges is refused before any merging.
    const std::size_t fewest = models_.tokenizer->fewestTokens(normalized, code) + 2;
    if (fewest > static_cast<std::size_t>(std::max(Constants::prefillLength - 2 - C, 0))) {
        throw ChatterboxError::textTooLong(static_cast<int>(std::min<std::size_t>(fewest, INT_MAX)), Constants::prefillLength - 2 - C, true);
    }
    std::vector<int> ids = models_.tokenizer->encode(normalized, code, cancellation);
    ids.insert(ids.begin(), Constants::startTextToken);
    ids.push_back(Constants::stopTextToken);
    const int T = static_cast<int>(ids.size());
    const int contextLen = C + T + 2;
    // Checked again after the real encoding, which may need more tokens than the fewest estimate.
    if (contextLen > Constants::prefillLength) throw ChatterboxError::textTooLong(T, Constants::prefillLength - 2 - C);
    cancellation.throwIfCancelled();

    const auto& dims = models_.dimensions;
    const std::int64_t width = dims.hiddenSize;
    Result result;

    // Prefill.
    auto prefillEmbeds = MLMultiArray::make({2, Constants::prefillLength, width}, MLMultiArrayDataType::float32);
    buildPrefillEmbeds(ids, *prefillEmbeds);
    const auto prefillClock = platform::Clock::current()->now();
    const auto prefillOut = models_.prefill->prediction(
        chatterboxSynthInputs({{"inputs_embeds", prefillEmbeds}, {"input_len", chatterboxSynthInt32(contextLen)}}));
    const auto logitsArray = chatterboxSynthOutput(*prefillOut, "logits");
    const auto alignArray = chatterboxSynthOutput(*prefillOut, "align_attn");
    const auto kvK = chatterboxSynthOutput(*prefillOut, "kv_k");
    const auto kvV = chatterboxSynthOutput(*prefillOut, "kv_v");
    if (!logitsArray || !alignArray || !kvK || !kvV) throw ChatterboxError::processingFailed("prefill outputs missing");
    std::vector<float> logits;
    std::vector<float> align;
    chatterboxSynthRead(*logitsArray, logits, chatterboxSynthLogits, "prefill", "logits");
    // Three heads, two rows each, every row maxContext keys wide; the loop below reads this layout
    // head by head.
    chatterboxSynthRead(*alignArray, align, chatterboxSynthAlignHeads * 2 * chatterboxSynthAlignKeys, "prefill", "align_attn");
    result.prefillSeconds = chatterboxSynthSeconds(prefillClock);
    cancellation.throwIfCancelled();

    // A new state for each call, so syntheses running side by side never share key and value
    // caches.
    const auto state = models_.decode->makeState();
    ChatterboxMLSupport::seedState(*state, *kvK, *kvV, dims.layerCount, dims.layerElements());

    // Decode.
    const auto decodeClock = platform::Clock::current()->now();
    ChatterboxAlignmentAnalyzer analyzer(C, C + T, Constants::stopSpeechToken);
    SplitMix64 rng(seed);
    // The two prefill rows, each averaged over the three heads, cover only the keys up to
    // contextLen.
    std::vector<std::vector<float>> rows(2, std::vector<float>(static_cast<std::size_t>(contextLen)));
    for (int r = 0; r < 2; ++r) {
        for (int k = 0; k < contextLen; ++k) {
            const std::size_t at = static_cast<std::size_t>(r) * chatterboxSynthAlignKeys + static_cast<std::size_t>(k);
            // The sum starts from 0 and keeps a fixed order, so the rounding does not vary.
            rows[r][static_cast<std::size_t>(k)] = (0.0f + align[at] + align[2 * chatterboxSynthAlignKeys + at] +
                                                    align[4 * chatterboxSynthAlignKeys + at]) / 3.0f;
        }
    }
    // Starts with the start token: the analyzer's first nextToken is that token, and the
    // repetition penalty also covers it.
    std::vector<int> generated = {Constants::startSpeechToken};
    generated.reserve(static_cast<std::size_t>(Constants::maxNewTokens) + 1);
    std::vector<int> speech;
    speech.reserve(static_cast<std::size_t>(Constants::maxNewTokens));
    auto stepEmbeds = MLMultiArray::make({2, 1, width}, MLMultiArrayDataType::float32);
    auto curLen = chatterboxSynthInt32(0);
    const auto stepInputs = chatterboxSynthInputs({{"inputs_embeds", stepEmbeds}, {"cur_len", curLen}});
    // Room left in the window after the context and one more slot, capped by the engine's limit.
    const int maxNew = std::min(Constants::maxContext - contextLen - 1, Constants::maxNewTokens);
    std::vector<float> guided;
    guided.reserve(chatterboxSynthGuidedLogits);
    // Made to their largest once, so that the steps only rewrite them.
    rows[0].reserve(Constants::maxContext);
    analyzer.alignment.reserve(static_cast<std::size_t>(maxNew) + 2);
    SampleScratch scratch;
    // count is the number of tokens drawn so far, including this step's.
    int count = 1;
    while (true) {
        guidance(logits, cfgWeight, guided);
        // The analyzer sees the token fed back last step, before this step's draw.
        analyzer.step(guided, rows, generated.back());
        const int token = sample(guided, generated, temperature, repetitionPenalty, minP, topP, rng, &scratch);
        generated.push_back(token);
        // The stop token ends the loop without becoming speech.
        if (token == Constants::stopSpeechToken) break;
        // Ids at or above the speech vocabulary are left out of speech but are still fed back to
        // the decoder.
        if (token < Constants::speechVocabSize) speech.push_back(token);
        cancellation.throwIfCancelled();

        // The first drawn token takes speech position 1.
        fillStepEmbeds(*stepEmbeds, token, count - 1);
        // The first fed-back token sits right after the context, at contextLen.
        const int position = contextLen + count - 1;
        curLen->data<std::int32_t>()[0] = position;
        // The state carries the key and value caches from call to call, so each call takes only
        // the newest token.
        const auto out = models_.decode->prediction(stepInputs, *state);
        const auto stepLogits = chatterboxSynthOutput(*out, "logits");
        const auto stepAlign = chatterboxSynthOutput(*out, "align_attn");
        if (!stepLogits || !stepAlign) throw ChatterboxError::processingFailed("decode outputs missing");
        chatterboxSynthRead(*stepLogits, logits, chatterboxSynthLogits, "decode", "logits");
        chatterboxSynthRead(*stepAlign, align, chatterboxSynthAlignHeads * chatterboxSynthAlignKeys, "decode", "align_attn");
        // The row covers the context up to and including the fed-back token.
        const int keys = position + 1;
        // The decode model returns one row, so the analyzer gets one row from here on instead of
        // the prefill's two.
        rows.resize(1);
        rows[0].resize(static_cast<std::size_t>(keys));
        for (int k = 0; k < keys; ++k) {
            rows[0][static_cast<std::size_t>(k)] = (0.0f + align[static_cast<std::size_t>(k)] + align[chatterboxSynthAlignKeys + static_cast<std::size_t>(k)] +
                                                    align[2 * chatterboxSynthAlignKeys + static_cast<std::size_t>(k)]) / 3.0f;
        }
        // On reaching maxNew the loop ends after feeding the token, without drawing another.
        if (count == maxNew) break;
        ++count;
        cancellation.throwIfCancelled();
    }
    result.decodeSeconds = chatterboxSynthSeconds(decodeClock);
    // Draws up to and including the stop token, or maxNew.
    result.tokenCount = count;

    if (speech.empty()) throw ChatterboxError::processingFailed("no speech tokens generated");
    const int P = static_cast<int>(models_.voice.promptTokens.size());
    const int G = static_cast<int>(speech.size());
    // The flow bucket must hold the voice's prompt tokens and the generated ones together.
    if (P + G > Constants::flowTokenBucket) throw ChatterboxError::generationTooLong(G, Constants::flowTokenBucket - P);
    cancellation.throwIfCancelled();

    const auto flowClock = platform::Clock::current()->now();
    const auto mel = runFlow(speech, rng, cancellation);
    result.flowSeconds = chatterboxSynthSeconds(flowClock);
    cancellation.throwIfCancelled();

    const auto vocoderClock = platform::Clock::current()->now();
    // Two mel frames per speech token.
    result.samples = runVocoder(*mel, 2 * G, rng, cancellation);
    result.vocoderSeconds = chatterboxSynthSeconds(vocoderClock);
    result.speechTokenCount = G;
    return result;
}

std::shared_ptr<MLMultiArray> ChatterboxSynthesizer::runFlow(const std::vector<int>& speechTokens, SplitMix64& rng,
                                                             const platform::CancellationToken&) const {
    const auto& voice = models_.voice;
    const int P = static_cast<int>(voice.promptTokens.size());
    const int G = static_cast<int>(speechTokens.size());
    auto tokens = MLMultiArray::make({1, Constants::flowTokenBucket}, MLMultiArrayDataType::int32);
    std::int32_t* tokenValues = tokens->data<std::int32_t>();
    // Prompt tokens first, then the generated ones, P + G in all.
    std::copy(voice.promptTokens.begin(), voice.promptTokens.end(), tokenValues);
    std::copy(speechTokens.begin(), speechTokens.end(), tokenValues + P);
    auto promptFeat = MLMultiArray::make({1, chatterboxSynthPromptFeatureRows, chatterboxSynthBands}, MLMultiArrayDataType::float32);
    std::copy(voice.promptFeat.values.begin(), voice.promptFeat.values.end(), promptFeat->data<float>());
    auto embedding = MLMultiArray::make({1, chatterboxSynthEmbedding}, MLMultiArrayDataType::float32);
    std::copy(voice.embedding.begin(), voice.embedding.end(), embedding->data<float>());
    auto z = MLMultiArray::make({1, chatterboxSynthBands, Constants::melFrameBucket}, MLMultiArrayDataType::float32);
    float* noise = z->data<float>();
    // Noise is drawn band by band, and only over the 2(P + G) frames in use.
    const int frames = 2 * (P + G);
    for (int b = 0; b < chatterboxSynthBands; ++b) {
        for (int f = 0; f < frames; ++f) noise[static_cast<std::size_t>(b) * Constants::melFrameBucket + static_cast<std::size_t>(f)] = splitMix64Gaussian(rng);
    }
    const auto out = models_.flow->prediction(chatterboxSynthInputs({{"tokens", tokens},
                                                                      {"token_len", chatterboxSynthInt32(P + G)},
                                                                      {"prompt_len", chatterboxSynthInt32(P)},
                                                                      {"prompt_feat", promptFeat},
                                                                      {"embedding", embedding},
                                                                      {"z", z}}));
    auto mel = chatterboxSynthOutput(*out, "mel");
    if (!mel) throw ChatterboxError::processingFailed("flow output missing");
    return mel;
}

std::vector<float> ChatterboxSynthesizer::runVocoder(const MLMultiArray& flowMel, int melFrames, SplitMix64& rng,
                                                     const platform::CancellationToken&) const {
    const int P = static_cast<int>(models_.voice.promptTokens.size());
    std::vector<float> f;
    chatterboxSynthRead(flowMel, f, static_cast<std::size_t>(chatterboxSynthBands) * Constants::melFrameBucket, "flow", "mel");
    auto mel = MLMultiArray::make({1, chatterboxSynthBands, Constants::melFrameBucket}, MLMultiArrayDataType::float32);
    float* melValues = mel->data<float>();
    for (int b = 0; b < chatterboxSynthBands; ++b) {
        const std::size_t band = static_cast<std::size_t>(b) * Constants::melFrameBucket;
        // Skips the prompt's 2P frames and keeps the melFrames that belong to the generated
        // speech.
        for (int k = 0; k < melFrames; ++k) melValues[band + static_cast<std::size_t>(k)] = f[band + static_cast<std::size_t>(2 * P + k)];
    }
    auto phases = MLMultiArray::make({1, Constants::hiftHarmonics, 1}, MLMultiArrayDataType::float32);
    float* phaseValues = phases->data<float>();
    // Phases are drawn from harmonic 1 on, uniform over [-π, π): u = 0.25 gives -π/2.
    for (int h = 1; h < Constants::hiftHarmonics; ++h) {
        const float u = static_cast<float>(rng.nextUnit());
        phaseValues[h] = (u + u) * chatterboxSynthPi - chatterboxSynthPi;
    }
    auto noise = MLMultiArray::make({1, Constants::hiftHarmonics, chatterboxSynthNoise}, MLMultiArrayDataType::float32);
    float* noiseValues = noise->data<float>();
    // One value for each harmonic and sample, drawn after the phases.
    for (std::int64_t i = 0; i < noise->count(); ++i) noiseValues[i] = splitMix64Gaussian(rng);
    const auto out = models_.vocoder->prediction(chatterboxSynthInputs({{"mel", mel}, {"phase_vec", phases}, {"noise", noise}}));
    const auto audio = chatterboxSynthOutput(*out, "audio");
    if (!audio) throw ChatterboxError::processingFailed("vocoder output missing");
    std::vector<float> samples = ChatterboxMLSupport::floatBuffer(*audio);
    const std::size_t most = static_cast<std::size_t>(Constants::samplesPerMelFrame) * static_cast<std::size_t>(melFrames);
    // Cut to one frame's samples per mel frame, dropping anything the vocoder made beyond the
    // speech.
    if (samples.size() > most) samples.resize(most);
    // Throws rather than return non-finite samples.
    FiniteValues::requireAudio(samples, "vocoder", chatterboxSynthNonFinite);
    // Faded after the trim, so the silence and the ramp always land at the start.
    fadeIn(samples);
    return samples;
}

}  // namespace murmel

#undef CHATTERBOX_SYNTH_VECTORIZED
