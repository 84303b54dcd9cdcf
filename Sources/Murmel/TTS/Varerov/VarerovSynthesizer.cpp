/*
 * Turns one chunk of symbol ids into audio with two models. The encoder gives prior means, log
 * deviations and log durations per token. The durations become frame counts, and the store picks
 * the smallest synthesizer bucket that holds their total. sampleFrames spreads each token over its
 * frames with seeded Gaussian noise to build z_p. The bucket model decodes z_p under a frame mask,
 * and the audio is checked for finite values, trimmed, faded at both ends and clamped. The same
 * tokens, settings and seed always draw the same noise.
 */
#include "Murmel/TTS/Varerov/VarerovSynthesizer.hpp"

#include "Murmel/TTS/Shared/FiniteValues.hpp"
#include "Murmel/TTS/Shared/SplitMix64GaussianPairs.hpp"
#include "Murmel/TTS/Shared/SynthesisSetting.hpp"
#include "Murmel/TTS/Varerov/VarerovError.hpp"
#include "Murmel/TTS/Varerov/VarerovModelStore.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <algorithm>
#include <cmath>

namespace murmel {

namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Only float16, float32 and float64 outputs are accepted. `atLeast` guards the indexing that
// callers do later, and 0 skips that check.
std::vector<float> varerovReadFloats(const platform::MLFeatureProvider& result, const std::string& name,
                                     std::size_t atLeast) {
    const auto value = result.featureValue(name);
    const auto array = value ? value->multiArrayValue() : nullptr;
    if (!array) throw VarerovError::predictionFailed("missing output '" + name + "'");
    const auto type = array->dataType();
    if (type != MLMultiArrayDataType::float16 && type != MLMultiArrayDataType::float32 &&
        type != MLMultiArrayDataType::float64) {
        throw VarerovError::predictionFailed("unsupported dtype for '" + name + "'");
    }
    // Read through the strides: an output with padded rows is not one contiguous block.
    std::vector<float> values = array->floatValues();
    if (values.size() < atLeast) {
        throw VarerovError::predictionFailed("output '" + name + "' holds " + std::to_string(values.size()) +
                                             " values; expected at least " + std::to_string(atLeast));
    }
    return values;
}

// Platform errors keep their text but become predictionFailed, while cancellation passes through
// unchanged.
std::shared_ptr<platform::MLFeatureProvider> varerovPredict(const platform::MLModel& model,
                                                            platform::MLFeatureDictionary inputs) {
    try {
        return model.prediction(platform::MLDictionaryFeatureProvider(std::move(inputs)));
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw VarerovError::predictionFailed(error.what());
    }
}

// The largest frame count kept per token: 2^53, exact as a float and as a 64-bit integer.
constexpr float varerovMaxExactFrames = 9007199254740992.0f;

// The reason follows the setting's name, as in "speed " + reason.
VarerovError varerovInvalidSetting(const std::string& name, const std::string& reason) {
    return VarerovError::inputProcessingFailed(name + " " + reason);
}

}  // namespace

VarerovSynthesizer::VarerovSynthesizer(std::shared_ptr<VarerovModelStore> store, VarerovVariant variant)
    : store_(std::move(store)), variant_(variant) {}

void VarerovSynthesizer::validateSettings(float noiseScale, float speed) {
    // A noise scale that is not finite makes every frame NaN or infinite, and the audio garbage.
    SynthesisSetting::require("noiseScale", noiseScale, SynthesisSetting::finite(), varerovInvalidSetting);
    // A speed of 0, a negative one or NaN would make every duration infinite, negative or NaN before the
    // conversion to a frame count; an infinite one every duration 0.
    SynthesisSetting::require("speed", speed, SynthesisSetting::positive(), varerovInvalidSetting);
}

std::vector<std::int64_t> VarerovSynthesizer::durations(const std::vector<float>& logw, std::size_t count, float speed) {
    // Checked again here so that durations() refuses a bad speed even when validateSettings() has
    // not run.
    SynthesisSetting::require("speed", speed, SynthesisSetting::positive(), varerovInvalidSetting);
    const float inverse = 1.0f / speed;
    std::vector<std::int64_t> frames(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        // The frame count is ceil(exp(logw) / speed). For example, logw ≈ 0.916 at speed 1 gives
        // ceil(2.499) = 3 frames, and speed 2 gives ceil(1.25) = 2. A very negative logw can
        // underflow to 0 frames.
        const float d = std::ceil(inverse * std::exp(logw[i]));
        if (!std::isfinite(d)) {
            throw VarerovError::predictionFailed("duration of token " + std::to_string(i) + " is not finite");
        }
        // Counts up to 2^53 are exact in both types, and 512 of them still add up within 64 bits, so
        // the total reported when it passes the largest bucket is the real one; only a single duration
        // beyond 2^53 frames is held at that bound (the total is then at least the sum).
        const float capped = std::min(d, varerovMaxExactFrames);
        frames[i] = capped < 0.0f ? 0 : static_cast<std::int64_t>(capped);
    }
    return frames;
}

void VarerovSynthesizer::edgeFade(std::vector<float>& samples) {
    const std::size_t n = samples.size();
    if (n < 2) return;
    // The full ramp is edgeFadeMs in samples. A clip shorter than two ramps fades over n / 2 so
    // the ramps never overlap. With n = 5, the length is 2: samples 0 and 4 become 0, samples 1
    // and 3 are halved, and the middle sample stays as it is.
    const auto full = static_cast<std::size_t>(VarerovConstants::edgeFadeMs * VarerovConstants::sampleRate / 1000.0);
    const std::size_t length = n >= 2 * full ? full : n / 2;
    for (std::size_t i = 0; i < length; ++i) {
        const float gain = static_cast<float>(i) / static_cast<float>(length);
        samples[i] *= gain;
        samples[n - 1 - i] *= gain;
    }
}

std::vector<float> VarerovSynthesizer::sampleFrames(const std::vector<float>& means, const std::vector<float>& logStd,
                                                    const std::vector<std::int64_t>& durations, int channels,
                                                    int bucket, float noiseScale, std::uint64_t noiseSeed) {
    const auto tokens = static_cast<std::size_t>(VarerovConstants::encoderTokens);
    // z is filled with zeros, so frames past the total stay 0. The frame mask later marks them
    // out.
    std::vector<float> z(static_cast<std::size_t>(channels) * static_cast<std::size_t>(bucket), 0.0f);
    SplitMix64GaussianPairs noise(noiseSeed);
    std::vector<float> eps(static_cast<std::size_t>(channels));
    // A token's deviations serve every frame it lasts: taken once per token, not per frame.
    std::vector<float> deviation(static_cast<std::size_t>(channels));
    std::size_t frame = 0;
    for (std::size_t j = 0; j < durations.size(); ++j) {
        // Encoder outputs are stored channel-major with a stride of 512 token slots, so token j of
        // a channel is at channel * tokens + j. z uses a stride of `bucket` frames.
        for (std::size_t channel = 0; channel < deviation.size(); ++channel) deviation[channel] = std::exp(logStd[channel * tokens + j]);
        for (std::int64_t repeat = 0; repeat < durations[j]; ++repeat, ++frame) {
            // Noise is drawn per frame, `channels` values each, in frame order. A change to any
            // duration therefore shifts the noise of every later token for the same seed.
            noise.fill(eps.data(), eps.size());
            for (std::size_t channel = 0; channel < eps.size(); ++channel) {
                const float m = means[channel * tokens + j];
                // Each value is the mean plus noiseScale times a standard normal value times
                // exp(log deviation).
                z[channel * static_cast<std::size_t>(bucket) + frame] = m + noiseScale * (eps[channel] * deviation[channel]);
            }
        }
    }
    return z;
}

std::vector<float> VarerovSynthesizer::synthesize(const std::vector<std::int32_t>& tokens, float noiseScale, float speed,
                                                  std::uint64_t noiseSeed,
                                                  const platform::CancellationToken& cancellation) const {
    const std::size_t n = tokens.size();
    const auto tokenSlots = static_cast<std::size_t>(VarerovConstants::encoderTokens);
    // The encoder's input has a fixed 512 slots, so a chunk must fit in it and must not be empty.
    if (n < 1 || n > tokenSlots) {
        throw VarerovError::inputProcessingFailed("token count " + std::to_string(n) + " out of range (1...512)");
    }
    // Checked before any model runs.
    validateSettings(noiseScale, speed);
    const int channels = VarerovConstants::interChannels(variant_);

    // Arrays are filled in place: no conversion through an intermediate list per call.
    const auto slots = static_cast<std::int64_t>(tokenSlots);
    auto ids = MLMultiArray::make({1, slots}, MLMultiArrayDataType::int32);
    auto mask = MLMultiArray::make({1, 1, slots}, MLMultiArrayDataType::float32);
    // Slots past n hold the pad id 0 and a mask of 0, so the encoder sees only the first n tokens
    // as real.
    std::fill_n(ids->data<std::int32_t>(), tokenSlots, 0);
    std::fill_n(mask->data<float>(), tokenSlots, 0.0f);
    std::copy(tokens.begin(), tokens.end(), ids->data<std::int32_t>());
    std::fill_n(mask->data<float>(), n, 1.0f);
    // This throws notInitialized once unload() has dropped the encoder.
    const auto encoder = store_->encoder();
    cancellation.throwIfCancelled();
    const auto encoded = varerovPredict(
        *encoder, {{"tokens", ids}, {"x_mask", mask}});
    // Both prior outputs are read as channels × 512 values, so an output that is shorter is
    // refused.
    const std::size_t priorSize = static_cast<std::size_t>(channels) * tokenSlots;
    const auto means = varerovReadFloats(*encoded, "m_p", priorSize);
    const auto logStd = varerovReadFloats(*encoded, "logs_p", priorSize);
    const auto logw = varerovReadFloats(*encoded, "logw", n);

    const auto frames = durations(logw, n, speed);
    std::int64_t total = 0;
    for (const auto d : frames) total += d;
    // A zero total happens only when every token's duration came out as 0.
    if (total < 1) throw VarerovError::inputProcessingFailed("predicted zero total duration");
    if (total > VarerovConstants::maxFrames) {
        // When a duration was held at 2^53, the reported total is only a lower bound, and this
        // flag says so.
        const bool atLeast = std::any_of(frames.begin(), frames.end(),
                                         [](std::int64_t d) { return d >= static_cast<std::int64_t>(varerovMaxExactFrames); });
        throw VarerovError::durationOverflow(total, VarerovConstants::maxFrames, atLeast);
    }

    cancellation.throwIfCancelled();
    // The bucket is at least `total` frames and is loaded the first time it is needed. It throws
    // durationOverflow above the largest bucket.
    const auto bucket = store_->synthesizer(total, cancellation);
    const auto z = sampleFrames(means, logStd, frames, channels, bucket.bucket, noiseScale, noiseSeed);
    const std::int64_t frameCount = bucket.bucket;
    auto zArray = MLMultiArray::make({1, channels, frameCount}, MLMultiArrayDataType::float32);
    std::copy(z.begin(), z.end(), zArray->data<float>());
    auto frameMask = MLMultiArray::make({1, 1, frameCount}, MLMultiArrayDataType::float32);
    std::fill_n(frameMask->data<float>(), frameCount, 0.0f);
    // Only the first `total` frames are real. The rest of the bucket is padding.
    std::fill_n(frameMask->data<float>(), total, 1.0f);
    cancellation.throwIfCancelled();
    const auto decoded = varerovPredict(*bucket.model, {{"z_p", zArray}, {"y_mask", frameMask}});
    auto audio = varerovReadFloats(*decoded, "audio", 0);
    // Checked before the clamp, which would turn a NaN into -1 and garbage into "audio".
    FiniteValues::requireAudio(audio, "synthesizer", [](const std::string& stage, const std::string& fault) {
        return VarerovError::predictionFailed(stage + " " + fault);
    });
    // Each frame gives hopLength samples, so 100 frames keep 100 × hopLength samples. Audio made
    // from the padded frames is cut off, and shorter output is left as it is.
    const auto keep = static_cast<std::size_t>(total) * static_cast<std::size_t>(VarerovConstants::hopLength);
    if (audio.size() > keep) audio.resize(keep);
    edgeFade(audio);
    // The clamp runs after the fade, so the faded ends are clamped as well.
    for (float& sample : audio) {
        if (sample < -1.0f) sample = -1.0f;
        else if (sample > 1.0f) sample = 1.0f;
    }
    return audio;
}

}  // namespace murmel
