/*
 * Runs one LuxTTS pass from token ids and a 24 kHz prompt to output samples. The prompt is
 * trimmed, raised in level and turned into mel frames, and the ids go through the text encoder.
 * Each frame gets its token's embedding as text condition and the prompt mel as speech condition,
 * and the decoder moves seeded noise to data over the solver's steps. The generated frames then go
 * to the vocoder of the chosen bucket. Buffers live in pooled Workspaces, each leased for one
 * pass, so concurrent passes use separate buffers. LuxSynthClock wraps every model call, and the
 * store must already be loaded.
 */
#include "Murmel/TTS/LuxTts/LuxTtsSynthesizer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "Murmel/TTS/Shared/FiniteValues.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsConstants.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsError.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsMelExtractor.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsModelStore.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsSolver.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2NoiseSource.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"

namespace murmel {

namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
namespace lux = LuxTtsConstants;

// Formats a shape or stride list as [a, b, c] for layout errors; an empty list gives [].
std::string luxSynthBracketed(const MLMultiArray::Shape& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i == 0 ? "" : ", ") + std::to_string(values[i]);
    return out + "]";
}

// Null when the output is missing or is not a multi-array, so each caller raises its own
// stage-specific error.
std::shared_ptr<MLMultiArray> luxSynthOutput(const platform::MLFeatureProvider& outputs, const std::string& name) {
    const auto value = outputs.featureValue(name);
    if (!value || !value->multiArrayValue()) return nullptr;
    return value->multiArrayValue();
}

// Times the model calls of one pass for the benchmark; a no-op without a timing record.
// Also the pass's cancellation point: no model call starts once the caller has cancelled.
struct LuxSynthClock {
    // Null when the caller asked for no timing.
    LuxTtsSynthesizer::Timing* timing;
    // Must not be null: run dereferences it before every call.
    const platform::CancellationToken* cancellation;
    template <typename Call>
    auto run(Call&& call) {
        // Checked before the timer starts, so a cancel throws without running or timing the call.
        cancellation->throwIfCancelled();
        if (timing == nullptr) return call();
        const auto start = std::chrono::steady_clock::now();
        auto result = call();
        timing->modelSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return result;
    }
};

}  // namespace

// Every per-pass buffer, sized to the largest input, so one workspace serves any pass; the vectors
// keep their capacity across passes.
struct LuxTtsSynthesizer::Workspace {
    using ArrayPtr = std::shared_ptr<MLMultiArray>;
    ArrayPtr tokens = makeArray({1, lux::maxTokens}, MLMultiArrayDataType::int32);
    ArrayPtr tokenMask = makeArray({1, lux::maxTokens}, MLMultiArrayDataType::float32);
    ArrayPtr textCondition = makeArray({1, lux::maxFrames, lux::featDim}, MLMultiArrayDataType::float32);
    ArrayPtr speechCondition = makeArray({1, lux::maxFrames, lux::featDim}, MLMultiArrayDataType::float32);
    ArrayPtr frameMask = makeArray({1, lux::maxFrames}, MLMultiArrayDataType::float32);
    ArrayPtr guidance = makeArray({1}, MLMultiArrayDataType::float32);
    ArrayPtr t = makeArray({1}, MLMultiArrayDataType::float32);
    ArrayPtr xArray = makeArray({1, lux::maxFrames, lux::featDim}, MLMultiArrayDataType::float32);
    std::map<std::int64_t, ArrayPtr> melInputs;  // by vocoder bucket; every value is written each pass
    std::vector<float> prompt, embeds, x, v;

    // The arrays as a fresh pass expects them: zero wherever the pass writes only part.
    void clear() {
        // melInputs is left out because the vocoder block writes every element of the bucket
        // array.
        for (const auto& array : {tokens, tokenMask, textCondition, speechCondition, frameMask, guidance, t, xArray}) {
            std::memset(array->dataPointer(), 0, static_cast<std::size_t>(array->count()) * sizeof(float));  // int32 and float32 alike
        }
    }
};

struct LuxTtsSynthesizer::WorkspacePool {
    std::mutex mutex;
    std::vector<std::unique_ptr<Workspace>> idle;
};

namespace {

// A workspace taken from the pool for one pass and given back after it, also when the pass fails.
class LuxSynthWorkspaceLease {
public:
    explicit LuxSynthWorkspaceLease(LuxTtsSynthesizer::WorkspacePool& pool) : pool_(pool) {
        {
            std::lock_guard lock(pool_.mutex);
            // The pool lock covers only the take; clearing or allocating happens outside it, so
            // other passes are not held up.
            if (!pool_.idle.empty()) {
                workspace_ = std::move(pool_.idle.back());
                pool_.idle.pop_back();
            }
        }
        if (workspace_) {
            // A reused workspace still holds the last pass's ids, masks and conditions. Without
            // clear, a shorter pass would inherit mask ones and stale rows past its own length.
            // New arrays start at zero.
            workspace_->clear();
        } else {
            workspace_ = std::make_unique<LuxTtsSynthesizer::Workspace>();
        }
    }
    ~LuxSynthWorkspaceLease() {
        std::lock_guard lock(pool_.mutex);
        // Given back even after a failure, so a failed pass still leaves its buffers for the next
        // one.
        pool_.idle.push_back(std::move(workspace_));
    }
    LuxSynthWorkspaceLease(const LuxSynthWorkspaceLease&) = delete;
    LuxSynthWorkspaceLease& operator=(const LuxSynthWorkspaceLease&) = delete;
    LuxTtsSynthesizer::Workspace& operator*() const { return *workspace_; }

private:
    LuxTtsSynthesizer::WorkspacePool& pool_;
    std::unique_ptr<LuxTtsSynthesizer::Workspace> workspace_;
};

}  // namespace

LuxTtsSynthesizer::LuxTtsSynthesizer(AppLogger logger, std::shared_ptr<LuxTtsModelStore> store)
    : logger_(std::move(logger)), store_(std::move(store)), workspaces_(std::make_shared<WorkspacePool>()) {}

std::shared_ptr<MLMultiArray> LuxTtsSynthesizer::makeArray(const MLMultiArray::Shape& shape, MLMultiArrayDataType dataType) {
    try {
        return MLMultiArray::make(shape, dataType);  // owned arrays start zero-filled
    } catch (const std::exception& error) {
        // Allocation failures surface as inferenceFailed under the stage "allocation".
        throw LuxTtsError::inferenceFailed("allocation", error.what());
    }
}

std::shared_ptr<platform::MLFeatureProvider> LuxTtsSynthesizer::predict(const std::string& stage, const platform::MLModel& model,
                                                                        const platform::MLFeatureProvider& inputs) {
    try {
        return model.prediction(inputs);
    } catch (const std::exception& error) {
        // Tags a model failure with its stage, so the error names the encoder, the decoder step or
        // the vocoder.
        throw LuxTtsError::inferenceFailed(stage, error.what());
    }
}

void LuxTtsSynthesizer::copyRows(const MLMultiArray& from, float* into, std::int64_t rowCount, std::int64_t rowLength,
                                 const std::string& stage) {
    const auto& shape = from.shape();
    const auto& strides = from.strides();
    const std::size_t rank = shape.size();
    // Needs float32 with a contiguous last axis and room for rowCount × rowLength in the last two
    // axes. Rows may be padded, which the row stride handles. Example: a [1, 300, 112] output read
    // as 250 × 100 copies the first 100 values of each of the first 250 rows.
    const bool usable = from.dataType() == MLMultiArrayDataType::float32 && rank >= 2 && strides[rank - 1] == 1 &&
                        shape[rank - 1] >= rowLength && shape[rank - 2] >= rowCount;
    if (!usable) {
        throw LuxTtsError::inferenceFailed(
            stage, "unexpected output layout: shape " + luxSynthBracketed(shape) + " strides " + luxSynthBracketed(strides) +
                       " dtype " + std::to_string(platform::rawValue(from.dataType())) + " for " + std::to_string(rowCount) + "×" +
                       std::to_string(rowLength) + " read");
    }
    const float* source = from.data<float>();
    const std::int64_t rowStride = strides[rank - 2];
    for (std::int64_t i = 0; i < rowCount; ++i) std::copy_n(source + i * rowStride, rowLength, into + i * rowLength);
}

LuxTtsSynthesisResult LuxTtsSynthesizer::synthesize(const std::vector<std::int64_t>& promptTokenIds,
                                                    const std::vector<std::int64_t>& textTokenIds,
                                                    const std::vector<float>& promptAudio24k, float speed, std::uint64_t seed,
                                                    const platform::CancellationToken& cancellation, Timing* timing) const {
    const auto passStart = std::chrono::steady_clock::now();
    LuxSynthClock clock{timing, &cancellation};
    if (promptTokenIds.empty()) throw LuxTtsError::tokenizerFailed("prompt produced no tokens");
    if (textTokenIds.empty()) throw LuxTtsError::tokenizerFailed("text produced no tokens");
    if (promptAudio24k.empty()) throw LuxTtsError::invalidPromptAudio("no samples");
    // The negated test also rejects NaN, which featuresLength would otherwise saturate.
    if (!(speed > 0)) throw LuxTtsError::invalidPromptAudio("speed must be > 0 (got " + LuxTtsError::floatDescription(speed) + ")");
    // The text encoder takes 32-bit ids: a wider or negative one would become another token.
    for (const auto* ids : {&promptTokenIds, &textTokenIds}) {
        for (const std::int64_t id : *ids) {
            if (id < 0 || id > std::numeric_limits<std::int32_t>::max()) {
                throw LuxTtsError::tokenizerFailed("token id " + std::to_string(id) + " is outside the text encoder's 0...2147483647");
            }
        }
    }

    // The prompt: its first 5 s, brought up to the target loudness when quieter.
    const LuxSynthWorkspaceLease lease(*workspaces_);
    Workspace& work = *lease;
    const auto promptCount = std::min<std::size_t>(promptAudio24k.size(), static_cast<std::size_t>(lux::maxPromptSamples));
    std::vector<float>& prompt = work.prompt;
    prompt.assign(promptAudio24k.begin(), promptAudio24k.begin() + static_cast<std::ptrdiff_t>(promptCount));
    // Summed in double so that many squares do not lose precision as they add up.
    double sumSquares = 0;
    for (const float sample : prompt) sumSquares += static_cast<double>(sample) * sample;
    // A NaN or infinite sample makes the level a NaN or infinity, which is no silence: say what it is.
    if (!std::isfinite(sumSquares)) throw LuxTtsError::invalidPromptAudio("prompt audio holds values that are not finite numbers");
    // Example: a prompt at a constant 0.05 has rms 0.05. Below targetRms, every sample is scaled
    // by targetRms / 0.05, and the output is scaled back by the inverse at the end.
    const auto rms = static_cast<float>(std::sqrt(sumSquares / static_cast<double>(prompt.size())));
    // After the finite check, rms is zero only when every sample is zero.
    if (!(rms > 0)) throw LuxTtsError::invalidPromptAudio("prompt audio is silent");
    if (rms < lux::targetRms) {
        const float gain = lux::targetRms / rms;
        for (float& sample : prompt) sample *= gain;
    }
    // A fresh extractor per pass; its window and filterbank are shared, so nothing is rebuilt.
    const auto mel = LuxTtsMelExtractor().extract(prompt);
    const auto P = static_cast<std::int64_t>(mel.size());
    if (P == 0) throw LuxTtsError::invalidPromptAudio("prompt too short for one mel frame");

    const auto N = static_cast<std::int64_t>(promptTokenIds.size() + textTokenIds.size());
    // One slot beyond the N tokens is needed for the pad token that leftover frames point at,
    // hence >=.
    if (N >= lux::maxTokens) throw LuxTtsError::inputTooLong("prompt + text tokens " + std::to_string(N) + " + pad slot > 256");
    const std::int64_t L = LuxTtsSolver::featuresLength(P, static_cast<std::int64_t>(promptTokenIds.size()),
                                                        static_cast<std::int64_t>(textTokenIds.size()), speed);
    if (L > lux::maxFrames) {
        throw LuxTtsError::inputTooLong("features length " + std::to_string(L) + " > 1024 frames (shorter text or shorter prompt required)");
    }
    // G is the generated part only. It must exceed 1 because the output keeps (G − 1) × hop48k
    // samples.
    const std::int64_t G = L - P;
    if (G <= 1) throw LuxTtsError::tokenizerFailed("estimated only " + std::to_string(G) + " generated frames — text too short");
    std::int64_t bucket = 0;
    // Takes the first listed bucket of at least G. For example, with 282 then 555, G = 300 picks
    // 555 and G = 200 picks 282.
    for (const int candidate : lux::vocoderBuckets) {
        if (candidate >= G) {
            bucket = candidate;
            break;
        }
    }
    if (bucket == 0) {
        throw LuxTtsError::inputTooLong("generated frames " + std::to_string(G) + " exceed the largest vocoder bucket (" +
                                        std::to_string(lux::vocoderBuckets.back()) + ")");
    }

    // Text encoder.
    const auto& tokens = work.tokens;
    const auto& tokenMask = work.tokenMask;
    {
        auto* ids = tokens->data<std::int32_t>();
        std::int64_t slot = 0;
        for (const auto id : promptTokenIds) ids[slot++] = static_cast<std::int32_t>(id);
        for (const auto id : textTokenIds) ids[slot++] = static_cast<std::int32_t>(id);
        // Padded slots from N on get mask 1; real tokens keep the 0 left by clear, and slot N's id
        // stays 0.
        std::fill(tokenMask->data<float>() + N, tokenMask->data<float>() + lux::maxTokens, 1.0f);
    }
    const auto textEncoder = store_->textEncoder();
    const platform::MLDictionaryFeatureProvider encoderInputs({{"tokens", tokens}, {"padding_mask", tokenMask}});
    const auto encoded = clock.run([&] { return predict("TextEncoder", *textEncoder, encoderInputs); });
    const auto embedsArray = luxSynthOutput(*encoded, "token_embeds");
    if (!embedsArray) throw LuxTtsError::inferenceFailed("TextEncoder", "no token_embeds");
    std::vector<float>& embeds = work.embeds;
    // N + 1 rows: the N tokens plus row N, the pad slot that frames past each × N point at.
    embeds.resize(static_cast<std::size_t>((N + 1) * lux::featDim));
    copyRows(*embedsArray, embeds.data(), N + 1, lux::featDim, "TextEncoder");

    // Conditions.
    const auto frameToToken = LuxTtsSolver::tokensIndex(N, L);
    const auto& textCondition = work.textCondition;
    const auto& speechCondition = work.speechCondition;
    const auto& frameMask = work.frameMask;
    const auto& guidance = work.guidance;
    const auto& t = work.t;
    const auto& xArray = work.xArray;
    for (std::int64_t f = 0; f < L; ++f) {
        std::copy_n(embeds.data() + frameToToken[static_cast<std::size_t>(f)] * lux::featDim, lux::featDim,
                    textCondition->data<float>() + f * lux::featDim);
    }
    // The prompt mel, scaled by featScale, fills the first P frames; frames P to L stay zero from
    // clear, and those are the ones being generated.
    for (std::int64_t f = 0; f < P; ++f) {
        const auto& frame = mel[static_cast<std::size_t>(f)];
        float* row = speechCondition->data<float>() + f * lux::featDim;
        for (int m = 0; m < lux::featDim; ++m) row[m] = frame[static_cast<std::size_t>(m)] * lux::featScale;
    }
    // Frames past L are marked as padding for the decoder.
    std::fill(frameMask->data<float>() + L, frameMask->data<float>() + lux::maxFrames, 1.0f);
    guidance->data<float>()[0] = lux::guidanceScale;

    // The flow: x from seeded noise, four anchor Euler steps along the decoder's velocity. The inputs are
    // made once and the state is updated in place, so a step allocates nothing of its own.
    StyleTTS2NoiseSource noise(seed);
    std::vector<float>& x = work.x;
    x.resize(static_cast<std::size_t>(L * lux::featDim));
    // Noise is drawn only for the L live frames, in row order, so the same seed gives the same x.
    for (float& value : x) value = noise.nextGaussian();  // the same draws, in order, as nextGaussianArray
    std::vector<float>& v = work.v;
    v.resize(x.size());
    const auto steps = LuxTtsSolver::timeSteps(lux::numSteps, lux::tShift);
    const auto decoder = store_->fmDecoder();
    // Built once. Each step rewrites the contents of t and xArray before its call, so the same
    // provider serves every step.
    const platform::MLDictionaryFeatureProvider decoderInputs({{"t", t},
                                                               {"x", xArray},
                                                               {"text_condition", textCondition},
                                                               {"speech_condition", speechCondition},
                                                               {"guidance_scale", guidance},
                                                               {"padding_mask", frameMask}});
    // The stage names are made before the loop so that a step allocates nothing outside the model call.
    std::vector<std::string> stages;
    for (int k = 0; k < lux::numSteps; ++k) stages.push_back("FmDecoder step " + std::to_string(k));
    for (int k = 1; k <= lux::numSteps; ++k) {
        const std::string& stage = stages[static_cast<std::size_t>(k - 1)];
        // The decoder runs at steps[k − 1], and the update then moves x to steps[k].
        t->data<float>()[0] = static_cast<float>(steps[static_cast<std::size_t>(k - 1)]);
        // Only the first L rows are written; the rows beyond keep the zeros from clear.
        std::copy(x.begin(), x.end(), xArray->data<float>());
        const auto outputs = clock.run([&] { return predict(stage, *decoder, decoderInputs); });
        const auto velocity = luxSynthOutput(*outputs, "v");
        if (!velocity) throw LuxTtsError::inferenceFailed(stage, "no v output");
        copyRows(*velocity, v.data(), L, lux::featDim, stage);
        LuxTtsSolver::anchorEulerUpdateInPlace(x.data(), v.data(), static_cast<std::int64_t>(x.size()),
                                               steps[static_cast<std::size_t>(k - 1)], steps[static_cast<std::size_t>(k)],
                                               k == lux::numSteps);
    }

    // Vocoder: the generated frames back to log-mel, band-major, padded with the log floor.
    const std::string vocoderStage = "Vocoder" + std::to_string(bucket);
    // Made once per workspace and bucket, then reused. Its length is the bucket, so the shape fits
    // the chosen vocoder.
    auto& melInput = work.melInputs[bucket];
    if (!melInput) melInput = makeArray({1, lux::nMels, bucket}, MLMultiArrayDataType::float32);
    {
        float* out = melInput->data<float>();
        const float floorLog = std::log(lux::logMelFloor);
        for (int m = 0; m < lux::nMels; ++m) {
            float* row = out + m * bucket;
            // Transposes generated frame j of x, skipping the P prompt frames, into band-major row
            // m.
            for (std::int64_t j = 0; j < G; ++j) row[j] = x[static_cast<std::size_t>((P + j) * lux::featDim + m)] * 10.0f;
            // Columns past G get the log of logMelFloor, the lowest log-mel value the extractor
            // gives.
            std::fill(row + G, row + bucket, floorLog);
        }
    }
    // Given the pass's cancellation, so a vocoder repair fetch can be cancelled too.
    const auto vocoder = store_->vocoder(bucket, *clock.cancellation);
    const platform::MLDictionaryFeatureProvider vocoderInputs({{"mel", melInput}});
    const auto vocoded = clock.run([&] { return predict(vocoderStage, *vocoder, vocoderInputs); });
    const auto audio = luxSynthOutput(*vocoded, "audio");
    if (!audio) throw LuxTtsError::inferenceFailed(vocoderStage, "no audio output");
    // Length comes from the last axis, or from the element count when the shape is empty.
    const std::int64_t available = audio->shape().empty() ? audio->count() : audio->shape().back();
    // Example: G = 300 keeps at most 299 × hop48k samples, also capped at what the vocoder
    // produced and at zero below.
    const std::int64_t count = std::max<std::int64_t>(std::min(available, (G - 1) * lux::hop48k), 0);
    LuxTtsSynthesisResult result;
    result.samples.resize(static_cast<std::size_t>(count));
    // copyRows also checks float32, a contiguous last axis and that the last axis holds count
    // samples.
    copyRows(*audio, result.samples.data(), 1, count, vocoderStage);
    FiniteValues::requireAudio(result.samples, vocoderStage, LuxTtsError::inferenceFailed);
    // Undoes the prompt gain, so the output level follows the original prompt; the clamp to [−1,
    // 1] is applied before the scale-down.
    const float restore = rms < lux::targetRms ? rms / lux::targetRms : 1.0f;
    for (float& sample : result.samples) sample = std::clamp(sample, -1.0f, 1.0f) * restore;

    logger_.info("LuxTTS synth: prompt " + std::to_string(P) + " frames, generated " + std::to_string(G) + " frames (bucket " +
                 std::to_string(bucket) + "), " + std::to_string(count) + " samples @48kHz");
    result.sampleRate = lux::outputSampleRate;
    result.promptFrames = P;
    result.generatedFrames = G;
    result.featuresLength = L;
    // Covers the whole pass, mel extraction and copies included, and adds to any earlier total.
    if (timing != nullptr) timing->totalSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - passStart).count();
    return result;
}

}  // namespace murmel
