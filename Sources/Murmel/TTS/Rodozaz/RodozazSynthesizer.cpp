/*
 * Implements synthesis of one chunk in a fixed order. The token count and speed are checked, the
 * text model runs on the ids (and the voice), and its duration, prosody and text outputs are read
 * as channel-by-time arrays. The durations become frame counts, both feature sets are expanded
 * over the frames straight into new input arrays, and seeded noise of one block of samples per
 * frame is filled in. The acoustic model then runs and its audio is checked for length and
 * finiteness. Model errors other than cancellation become predictionFailed; expand, noise and
 * frameCounts expose the same steps separately.
 */
#include "Murmel/TTS/Rodozaz/RodozazSynthesizer.hpp"

#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/TTS/Shared/FiniteValues.hpp"
#include "Murmel/TTS/Rodozaz/RodozazConstants.hpp"
#include "Murmel/TTS/Rodozaz/RodozazError.hpp"
#include "Murmel/TTS/Shared/SplitMix64GaussianPairs.hpp"
#include "Murmel/TTS/Shared/SynthesisSetting.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace murmel {

namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Wraps one prediction so that any model error other than cancellation reaches callers as
// predictionFailed carrying the error's message.
std::shared_ptr<platform::MLFeatureProvider> rodozazPredict(const platform::MLModel& model,
                                                            platform::MLFeatureDictionary inputs) {
    try {
        return model.prediction(platform::MLDictionaryFeatureProvider(std::move(inputs)));
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw RodozazError::predictionFailed(error.what());
    }
}

// Writes `channels` rows of sum(counts) values into `out` (see RodozazSynthesizer::expand).
void rodozazExpandInto(const float* values, std::size_t channels, const std::vector<std::int64_t>& counts, float* out) {
    // Channel-major: for each channel row, token k's value is written counts[k] times in turn.
    // Example: channels 2, values {a,b,c,d}, counts {2,1} give {a,a,b,c,c,d}. The caller must size
    // out to channels × sum(counts); nothing is checked here.
    const std::size_t n = counts.size();
    for (std::size_t c = 0; c < channels; ++c) {
        const float* row = values + c * n;
        for (std::size_t k = 0; k < n; ++k) out = std::fill_n(out, counts[k], row[k]);
    }
}

}  // namespace

void RodozazSynthesizer::validateSpeed(float speed) {
    // The positive-value rule comes from SynthesisSetting; its failure reason is reported as
    // inputProcessingFailed with the setting's name in front.
    SynthesisSetting::require("speed", speed, SynthesisSetting::positive(), [](const std::string& name, const std::string& reason) {
        return RodozazError::inputProcessingFailed(name + " " + reason);
    });
}

std::vector<std::int64_t> RodozazSynthesizer::frameCounts(const std::vector<float>& durations, float speed) {
    constexpr float ceiling = 9007199254740992.0f;  // 2^53: exact, and 512 of them still sum in 64 bits
    std::vector<std::int64_t> counts(durations.size(), 1);
    for (std::size_t k = 0; k < durations.size(); ++k) {
        // Default rounding mode: nearest, ties to even (2.5 → 2, 3.5 → 4).
        const float frames = std::nearbyint(durations[k] / speed);
        // A NaN duration, or an infinite quotient from a very small speed, stops the chunk here,
        // naming the token index and the speed.
        if (!std::isfinite(frames)) {
            throw RodozazError::predictionFailed("duration of token " + std::to_string(k) + " is not finite at speed " +
                                                 shortestFloatDecimal(speed));
        }
        // A quotient below 1, including a zero or negative duration, still gives one frame. Larger
        // values are clamped at 2^53 before the cast, so the conversion to int64 cannot overflow.
        // Example: duration 5 at speed 2 gives 2.5, which rounds to 2 frames.
        counts[k] = frames < 1.0f ? 1 : static_cast<std::int64_t>(std::min(frames, ceiling));
    }
    return counts;
}

std::vector<float> RodozazSynthesizer::expand(const std::vector<float>& values, int channels,
                                              const std::vector<std::int64_t>& counts) {
    // values must hold exactly one value per token for each channel; a negative channel count is
    // rejected first, before the size product is formed.
    if (channels < 0 || values.size() != static_cast<std::size_t>(channels) * counts.size()) {
        throw platform::InvalidArgument("expand: " + std::to_string(values.size()) + " values are not " +
                                    std::to_string(channels) + " channels of " + std::to_string(counts.size()));
    }
    std::int64_t total = 0;
    for (const auto count : counts) {
        // A negative count would shrink the total that sizes the output, so it is refused before
        // anything is allocated.
        if (count < 0) throw platform::InvalidArgument("expand: negative frame count");
        total += count;
    }
    std::vector<float> out(static_cast<std::size_t>(channels) * static_cast<std::size_t>(total));
    rodozazExpandInto(values.data(), static_cast<std::size_t>(channels), counts, out.data());
    return out;
}

std::vector<float> RodozazSynthesizer::noise(std::uint64_t seed, std::size_t count) {
    // Same generator the synthesizer uses for the acoustic model's noise input, so noise(seed, 600
    // × F) reproduces a chunk's noise for F frames.
    std::vector<float> values(count);
    SplitMix64GaussianPairs(seed).fill(values.data(), count);
    return values;
}

std::vector<float> RodozazSynthesizer::readChannelsByTime(const platform::MLFeatureProvider& features,
                                                          const std::string& name, std::int64_t channels,
                                                          std::int64_t time) {
    const auto value = features.featureValue(name);
    // A feature that is absent and one that is not a multi-array both report the output as
    // missing.
    const auto array = value ? value->multiArrayValue() : nullptr;
    if (!array) throw RodozazError::predictionFailed("missing output '" + name + "'");
    if (array->dataType() != MLMultiArrayDataType::float32) {
        throw RodozazError::predictionFailed("output '" + name + "' is not float32");
    }
    const auto& shape = array->shape();
    const auto& strides = array->strides();
    const auto wrongShape = [&] {
        return RodozazError::predictionFailed("output '" + name + "' has shape " + platform::shapeDescription(shape) +
                                              ", expected " + std::to_string(channels) + "\u00D7" + std::to_string(time));
    };
    // The last dimension must be time and the element count channels × time, which leaves room for
    // leading dimensions of size 1. Example: shape [1, 224, n] with 224 channels passes, while [1,
    // n, 224] fails unless n is 224.
    if (shape.empty() || shape.back() != time || array->count() != channels * time) throw wrongShape();
    const std::int64_t timeStride = strides.back();
    // With rank 1 there is no channel dimension and the stride is 0; the check below allows that
    // only for a single channel.
    const std::int64_t channelStride = shape.size() > 1 ? strides[strides.size() - 2] : 0;
    // With several channels the channel must be the second-to-last dimension, or the channel stride
    // would step through another dimension; and no read may leave the array's memory.
    if (channels > 1 && (shape.size() < 2 || shape[shape.size() - 2] != channels)) throw wrongShape();
    // The farthest element read is at (time − 1) × timeStride + (channels − 1) × channelStride.
    // Example: 224 channels by 10 steps with strides 10 and 1 reach 9 + 2230 = 2239, below a
    // storage of 2240.
    if (channels > 0 && time > 0 &&
        (time - 1) * timeStride + (channels - 1) * channelStride >= array->storageElementCount()) {
        throw wrongShape();
    }
    std::vector<float> out(static_cast<std::size_t>(channels * time));
    const float* data = array->data<float>();
    float* target = out.data();
    for (std::int64_t c = 0; c < channels; ++c) {
        const float* row = data + c * channelStride;
        // Rows contiguous in time are copied in one step; otherwise each value is gathered through
        // the time stride.
        if (timeStride == 1) {
            target = std::copy_n(row, time, target);
        } else {
            for (std::int64_t t = 0; t < time; ++t) *target++ = row[t * timeStride];
        }
    }
    return out;
}

std::vector<float> RodozazSynthesizer::synthesize(const std::vector<std::int32_t>& inputIds,
                                                  std::optional<std::int32_t> voice, float speed,
                                                  std::uint64_t noiseSeed, const platform::MLModel& text,
                                                  const platform::MLModel& acoustic,
                                                  const platform::CancellationToken& cancellation) {
    const auto n = static_cast<std::int64_t>(inputIds.size());
    // Checked, together with the speed, before any array is made or any model runs.
    if (n < RodozazConstants::minTokens || n > RodozazConstants::maxTokens) {
        throw RodozazError::inputProcessingFailed("token count " + std::to_string(n) + " out of range (3..." +
                                                  std::to_string(RodozazConstants::maxTokens) + ")");
    }
    validateSpeed(speed);

    std::shared_ptr<MLMultiArray> voiceArray;
    // One int32 voice array is shared by both models; when no voice is given, neither model gets a
    // "voice" input.
    if (voice) {
        voiceArray = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
        voiceArray->data<std::int32_t>()[0] = *voice;
    }
    auto ids = MLMultiArray::make({1, n}, MLMultiArrayDataType::int32);
    std::copy(inputIds.begin(), inputIds.end(), ids->data<std::int32_t>());
    platform::MLFeatureDictionary textInputs{{"input_ids", ids}};
    if (voiceArray) textInputs.emplace("voice", voiceArray);
    cancellation.throwIfCancelled();
    const auto textOutputs = rodozazPredict(text, std::move(textInputs));

    constexpr std::int64_t prosody = RodozazConstants::prosodyChannels;
    constexpr std::int64_t textChannels = RodozazConstants::textChannels;
    // duration is one channel over the n tokens; d and asr_tok are per-token feature rows that are
    // spread over the frames below.
    const auto durations = readChannelsByTime(*textOutputs, "duration", 1, n);
    const auto d = readChannelsByTime(*textOutputs, "d", prosody, n);
    const auto asr = readChannelsByTime(*textOutputs, "asr_tok", textChannels, n);

    const auto counts = frameCounts(durations, speed);
    std::int64_t frames = 0;
    for (const auto count : counts) frames += count;
    // The frame total is checked before the large expanded arrays are allocated. Each count is
    // capped at 2^53, so a sum over at most 512 tokens stays below 2^62 and cannot wrap before
    // this check.
    if (frames > RodozazConstants::maxFrames) throw RodozazError::durationOverflow(frames, RodozazConstants::maxFrames);

    // Inputs are written in place: each expanded block is made once, straight into its array.
    auto en = MLMultiArray::make({1, prosody, frames}, MLMultiArrayDataType::float32);
    rodozazExpandInto(d.data(), prosody, counts, en->data<float>());
    auto asrExpanded = MLMultiArray::make({1, textChannels, frames}, MLMultiArrayDataType::float32);
    rodozazExpandInto(asr.data(), textChannels, counts, asrExpanded->data<float>());
    // Noise length follows the frames: F frames give F × samplesPerFrame values from noiseSeed, so
    // equal ids, speed and seed give equal noise.
    const std::int64_t samples = frames * RodozazConstants::samplesPerFrame;
    auto noiseArray = MLMultiArray::make({1, 1, samples}, MLMultiArrayDataType::float32);
    SplitMix64GaussianPairs(noiseSeed).fill(noiseArray->data<float>(), static_cast<std::size_t>(samples));

    platform::MLFeatureDictionary acousticInputs{{"en", en}, {"asr", asrExpanded}, {"noise", noiseArray}};
    if (voiceArray) acousticInputs.emplace("voice", voiceArray);
    // A second cancellation point sits between the two model runs.
    cancellation.throwIfCancelled();
    const auto acousticOutputs = rodozazPredict(acoustic, std::move(acousticInputs));
    // The audio must be exactly samples long, matching the noise input; non-finite samples are
    // then rejected as predictionFailed naming the acoustic stage.
    auto audio = readChannelsByTime(*acousticOutputs, "audio", 1, samples);
    FiniteValues::requireAudio(audio, "acoustic", [](const std::string& stage, const std::string& fault) {
        return RodozazError::predictionFailed(stage + " " + fault);
    });
    return audio;
}

}  // namespace murmel
