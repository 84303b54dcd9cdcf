// The CTC log-probability matrix of audio: the mel-spectrogram model, then the encoder with its CTC
// head, per 15 s window; longer audio in overlapping windows whose shared frames are averaged.
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"

#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLFeatureValue.hpp"
#include "Platform/ML/MLPredictionOptions.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace murmel {
namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// The mel and encoder models take their lengths as a one-element int32 array, so each length is
// wrapped this way.
std::shared_ptr<MLMultiArray> spotterInt32Scalar(std::int64_t value) {
    return MLMultiArray::make({1}, MLMultiArrayDataType::int32, std::vector<double>{static_cast<double>(value)});
}

// Null when the model produced no feature under that name; callers turn that into a
// processingFailed error.
std::shared_ptr<MLMultiArray> spotterOutputArray(const platform::MLFeatureProvider& outputs, const std::string& name) {
    const auto value = outputs.featureValue(name);
    if (!value) return nullptr;
    return value->multiArrayValue();
}

// Two-decimal seconds, used only in debug logs.
std::string seconds(double value) {
    return fixedDecimal(value, 2);
}

}  // namespace

// Copies min(count, maxSamples) samples, where a negative maxSamples copies none; the rest of the
// array stays zero. float32 is copied in bulk, float16 is converted in bulk, and any other type
// goes one element at a time. The returned count is what the mel model receives as audio_length,
// so it tells the model how much of the padding is real audio.
std::pair<std::shared_ptr<MLMultiArray>, int> CtcKeywordSpotter::makePaddedAudioArray(const float* samples, std::size_t count,
                                                                                     int maxSamples, int rank,
                                                                                     MLMultiArrayDataType dataType) {
    const MLMultiArray::Shape shape = rank == 2 ? MLMultiArray::Shape{1, maxSamples} : MLMultiArray::Shape{maxSamples};
    auto array = MLMultiArray::make(shape, dataType);
    const auto copied = static_cast<int>(std::min<std::size_t>(count, static_cast<std::size_t>(std::max(maxSamples, 0))));
    if (dataType == MLMultiArrayDataType::float32) std::copy(samples, samples + copied, array->data<float>());
    else if (dataType == MLMultiArrayDataType::float16) platform::Float16::fromFloats(samples, array->data<std::uint16_t>(), static_cast<std::size_t>(copied));
    else
        for (int i = 0; i < copied; ++i) array->setValue(i, samples[i]);
    return {std::move(array), copied};
}

// Subtracting the maximum keeps exp from overflowing on large logits. Example: [2, 0] gives mx = 2
// and sum = 1 + e^−2 ≈ 1.135, so log ≈ 0.127 and the output is [−0.127, −2.127]. Empty input stays
// empty.
std::vector<float> CtcKeywordSpotter::logSoftmax(const std::vector<float>& values, float temperature) {
    if (values.empty()) return {};
    std::vector<float> out = values;
    if (temperature != 1.0f)
        for (float& v : out) v /= temperature;
    const float mx = *std::max_element(out.begin(), out.end());
    float sum = 0;
    for (float v : out) sum += std::exp(v - mx);
    const float logSum = std::log(sum);
    for (float& v : out) v = (v - mx) - logSum;
    return out;
}

CtcKeywordSpotter::Matrix CtcKeywordSpotter::applyLogSoftmax(const Matrix& rawLogits, int blankId, float temperature, float blankBias) {
    Matrix rows;
    rows.reserve(rawLogits.size());
    for (const auto& raw : rawLogits) {
        auto row = logSoftmax(raw, temperature);
        // The bias is taken off after normalisation, so the row no longer sums to one in the
        // probability domain. A positive bias makes blank less likely and keyword tokens easier to
        // align. An out-of-range blankId is ignored.
        if (blankBias != 0 && blankId >= 0 && static_cast<std::size_t>(blankId) < row.size()) row[static_cast<std::size_t>(blankId)] -= blankBias;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Elements are reached as t × timeStride + v × classStride, which reads padded or transposed
// layouts correctly. Rank 3 [1, T, V] takes time from axis 1; rank 4 [1, V, 1, T] takes it from
// axis 3. The batch axis is never offset, since only batch 1 is read.
CtcKeywordSpotter::Matrix CtcKeywordSpotter::makeLogProbs(const MLMultiArray& output, float temperature, float blankBias, int blankId) {
    const auto& shape = output.shape();
    const auto& strides = output.strides();
    std::int64_t T = 0, V = 0, timeStride = 0, classStride = 0;
    if (shape.size() == 3) {
        T = shape[1], V = shape[2], timeStride = strides[1], classStride = strides[2];
    } else if (shape.size() == 4) {
        V = shape[1], T = shape[3], classStride = strides[1], timeStride = strides[3];
    } else {
        throw ASRError::processingFailed("Unexpected CTC output rank: " + platform::shapeDescription(shape));
    }
    // A zero-length time or class axis yields an empty matrix, which callers treat as no output.
    if (T < 1 || V < 1) return {};
    Matrix rows(static_cast<std::size_t>(T), std::vector<float>(static_cast<std::size_t>(V)));
    for (std::int64_t t = 0; t < T; ++t) {
        auto& row = rows[static_cast<std::size_t>(t)];
        const std::int64_t base = t * timeStride;
        switch (output.dataType()) {
            case MLMultiArrayDataType::float32: {
                const float* data = output.data<float>();
                for (std::int64_t v = 0; v < V; ++v) row[static_cast<std::size_t>(v)] = data[base + v * classStride];
                break;
            }
            case MLMultiArrayDataType::float16: {
                const std::uint16_t* data = output.data<std::uint16_t>();
                // Contiguous classes let a whole float16 row be converted in one call; otherwise
                // each element is fetched through the stride.
                if (classStride == 1) {
                    platform::Float16::toFloats(data + base, row.data(), static_cast<std::size_t>(V));
                } else {
                    for (std::int64_t v = 0; v < V; ++v) row[static_cast<std::size_t>(v)] = platform::Float16::toFloat(data[base + v * classStride]);
                }
                break;
            }
            case MLMultiArrayDataType::float64: {
                const double* data = output.data<double>();
                for (std::int64_t v = 0; v < V; ++v) row[static_cast<std::size_t>(v)] = static_cast<float>(data[base + v * classStride]);
                break;
            }
            case MLMultiArrayDataType::int32: {
                const std::int32_t* data = output.data<std::int32_t>();
                for (std::int64_t v = 0; v < V; ++v) row[static_cast<std::size_t>(v)] = static_cast<float>(data[base + v * classStride]);
                break;
            }
        }
        // Each row is normalised whichever head output was chosen, so every row of the result is a
        // log-probability distribution before the blank bias.
        row = logSoftmax(row, temperature);
        if (blankBias != 0 && blankId >= 0 && blankId < V) row[static_cast<std::size_t>(blankId)] -= blankBias;
    }
    return rows;
}

// A short window is zero-padded to maxModelSamples, so rows are assumed to spread evenly over the
// padded length. Only rows that touch real audio are kept. Example: 188 rows give 1276.6 samples
// per row, and 100000 real samples keep ceil(78.33) = 79 rows. At least one row always survives. A
// full window is returned untouched.
CtcKeywordSpotter::Matrix CtcKeywordSpotter::trimLogProbs(Matrix logProbs, int audioSampleCount) const {
    if (logProbs.empty() || audioSampleCount >= maxModelSamples) return logProbs;
    const auto total = static_cast<int>(logProbs.size());
    const double samplesPerFrame = static_cast<double>(maxModelSamples) / total;
    const auto validFrames = static_cast<int>(std::ceil(audioSampleCount / samplesPerFrame));
    const int kept = std::max(1, std::min(total, validFrames));
    if (debugMode) {
        logger.debug("[DEBUG] Trimming CTC frames:");
        logger.debug("[DEBUG]   totalFrames=" + std::to_string(total) + ", sampleCount=" + std::to_string(audioSampleCount) +
                     ", maxModelSamples=" + std::to_string(maxModelSamples));
        logger.debug("[DEBUG]   samplesPerFrame=" + std::to_string(samplesPerFrame) + ", validFrames=" + std::to_string(validFrames) +
                     ", clampedFrames=" + std::to_string(kept));
    }
    logProbs.resize(static_cast<std::size_t>(kept));
    return logProbs;
}

// Runs audio → padded array → mel model → encoder → CTC head → log-softmax rows, then trims the
// rows to the real audio and derives the seconds per row.
CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeWithStagedModels(const float* samples, std::size_t count) const {
    // The mel model's declared "audio" input decides the array's rank and element type.
    int rank = 1;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    const auto& inputs = models.melSpectrogram->modelDescription().inputDescriptionsByName;
    if (const auto audio = inputs.find("audio"); audio != inputs.end() && audio->second.multiArrayConstraint) {
        const auto& constraint = *audio->second.multiArrayConstraint;
        // A declared shape of rank 2 makes a [1, N] array, and any other rank makes a flat one.
        // float16 is used only when the input declares it.
        rank = constraint.shape.empty() ? 1 : static_cast<int>(constraint.shape.size());
        if (constraint.dataType == MLMultiArrayDataType::float16) dataType = MLMultiArrayDataType::float16;
    }
    auto [audioArray, length] = makePaddedAudioArray(samples, count, maxModelSamples, rank, dataType);
    if (debugMode) {
        // The statistics cover only the copied samples, not the zero padding.
        double absMax = 0, sum = 0;
        for (int i = 0; i < length; ++i) {
            absMax = std::max(absMax, static_cast<double>(std::fabs(samples[i])));
            sum += samples[i];
        }
        logger.debug("  Audio input: count=" + std::to_string(length) + "/" + std::to_string(maxModelSamples) +
                     ", abs_max=" + fixedDecimal(absMax, 4) + ", mean=" + fixedDecimal(length > 0 ? sum / length : 0.0, 6));
    }

    platform::MLPredictionOptions options;
    const platform::MLDictionaryFeatureProvider melInput(
        {{"audio", platform::MLFeatureValue(audioArray)}, {"audio_length", platform::MLFeatureValue(spotterInt32Scalar(length))}});
    const auto melOutput = models.melSpectrogram->prediction(melInput, options);
    const auto features = spotterOutputArray(*melOutput, "melspectrogram_features");
    if (!features) throw ASRError::processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model");

    // mel_length from the model wins, then the last feature dimension. For rank-4 features, the
    // next line overrides both with dimension 2.
    std::optional<std::int64_t> melLength;
    if (const auto lengthArray = spotterOutputArray(*melOutput, "mel_length"); lengthArray && lengthArray->count() > 0)
        melLength = static_cast<std::int64_t>(lengthArray->value(0));
    else if (!features->shape().empty())
        melLength = features->shape().back();
    if (features->shape().size() == 4) melLength = features->shape()[2];
    if (debugMode)
        logger.debug("Mel features shape: " + platform::shapeDescription(features->shape()) +
                     ", mel_length: " + (melLength ? std::to_string(*melLength) : std::string("nil")));

    if (!melLength && !features->shape().empty()) melLength = features->shape().back();
    // Fewer than one mel frame is rejected before the encoder runs.
    if (!melLength || *melLength < 1) throw ASRError::processingFailed("Invalid mel_length for CTC encoder input");
    platform::MLFeatureDictionary encoderFeatures{{"melspectrogram_features", platform::MLFeatureValue(features)},
                                                  {"mel_length", platform::MLFeatureValue(spotterInt32Scalar(*melLength))}};
    // The encoder also receives a fixed float16 [1, 1, 1, 1] input holding 1.0.
    encoderFeatures.emplace("input_1", platform::MLFeatureValue(MLMultiArray::make({1, 1, 1, 1}, MLMultiArrayDataType::float16,
                                                                                  std::vector<double>{1.0})));
    const auto encoderOutput = models.encoder->prediction(platform::MLDictionaryFeatureProvider(std::move(encoderFeatures)), options);

    // Raw logits are preferred, and ctc_head_output is the fallback; makeLogProbs normalises
    // either one.
    auto head = spotterOutputArray(*encoderOutput, "ctc_head_raw_output");
    const bool raw = head != nullptr;
    if (!head) head = spotterOutputArray(*encoderOutput, "ctc_head_output");
    if (!head)
        throw ASRError::processingFailed(
            "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");
    if (debugMode) {
        logger.debug("CTC raw output shape: " + platform::shapeDescription(head->shape()));
        logger.debug(std::string("Using output: ") + (raw ? "ctc_head_raw_output (raw logits)" : "ctc_head_output (post-softmax)"));
    }
    Matrix all = makeLogProbs(*head, temperature, blankBias, blankId);
    const auto totalRows = all.size();
    // Trimming uses `length`, the number of samples actually copied, not `count`.
    Matrix kept = trimLogProbs(std::move(all), length);
    if (debugMode)
        logger.debug("Log-probs: " + std::to_string(kept.size()) + " frames (total: " + std::to_string(totalRows) +
                     "), vocab size: " + std::to_string(kept.empty() ? 0 : kept.front().size()));
    CtcLogProbResult result;
    // Seconds per row come from the real samples over the kept rows. Example: 240000 samples and
    // 200 rows give 0.075 s. A trimmed window rounds its row count up, so its value can come out
    // slightly below a full window's.
    result.frameDuration = kept.empty() ? 0.0 : static_cast<double>(length) / static_cast<double>(kept.size()) / sampleRate;
    result.totalFrames = static_cast<int>(kept.size());
    result.audioSamplesUsed = length;
    result.logProbs = std::move(kept);
    return result;
}

// Example: 400000 samples with a window of 240000 and a stride of 208000 give [0, 240000) and
// [208000, 400000), and the loop stops because 448000 ≥ 400000. Audio no longer than one window
// gives a single range. The stride is at least 1 even when the overlap is not smaller than the
// window.
std::vector<std::pair<std::size_t, std::size_t>> CtcKeywordSpotter::chunkPlan(std::size_t count) const {
    std::vector<std::pair<std::size_t, std::size_t>> plan;
    const auto window = static_cast<std::size_t>(maxModelSamples);
    const auto stride = static_cast<std::size_t>(std::max(1, maxModelSamples - chunkOverlapSamples));
    std::size_t start = 0;
    while (true) {
        plan.emplace_back(start, std::min(count, start + window));
        if (start + window >= count) break;
        start += stride;
    }
    return plan;
}

// Computes log-sum-exp minus ln 2. Example: a = b = −1 gives −1, while a = 0 and b = −∞ gives
// −0.693. When both are −∞, the result stays −∞ instead of producing NaN from −∞ − (−∞). Only the
// common length of the two rows is averaged.
void CtcKeywordSpotter::averageInto(std::vector<float>& accumulated, const std::vector<float>& row) {
    const std::size_t n = std::min(accumulated.size(), row.size());
    for (std::size_t i = 0; i < n; ++i) {
        const float a = accumulated[i], b = row[i];
        const float mx = std::max(a, b);
        accumulated[i] = mx == -std::numeric_limits<float>::infinity()
                             ? mx
                             : mx + std::log(std::exp(a - mx) + std::exp(b - mx)) - 0.6931472f;
    }
}

// Every chunk runs the whole pipeline on its own. The first chunk's frame duration then sizes the
// overlap for every boundary and becomes the result's frame duration.
CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeLogProbsChunked(const std::vector<float>& audioSamples) const {
    const auto plan = chunkPlan(audioSamples.size());
    if (debugMode) {
        logger.debug("=== Chunked CTC Processing ===");
        logger.debug("Total samples: " + std::to_string(audioSamples.size()) + " (" +
                     seconds(static_cast<double>(audioSamples.size()) / sampleRate) + "s)");
        logger.debug("Number of chunks: " + std::to_string(plan.size()));
    }
    std::vector<CtcLogProbResult> chunks;
    for (const auto& [start, end] : plan) chunks.push_back(computeWithStagedModels(audioSamples.data() + start, end - start));
    // A first chunk with no rows has a frame duration of 0, which makes the overlap size
    // undefined, so the whole call returns empty.
    if (chunks.empty() || chunks.front().frameDuration <= 0) return {};
    const double fd0 = chunks.front().frameDuration;
    // The overlap in frames is truncated. Example: 32000 samples at 16000 Hz with fd0 = 0.08 s
    // gives 25 frames.
    const auto overlapFrames = static_cast<std::size_t>(static_cast<double>(chunkOverlapSamples) / sampleRate / fd0);

    Matrix accumulated;
    for (auto& chunk : chunks) {
        Matrix& rows = chunk.logProbs;
        if (rows.empty()) continue;
        if (accumulated.empty()) {
            accumulated = std::move(rows);
            continue;
        }
        // The last k accumulated rows are averaged with the chunk's first k rows, capped by both
        // matrix sizes. Only the chunk's rows after them are appended, so the frames in the
        // overlap are not counted twice.
        const std::size_t shared = std::min(accumulated.size(), overlapFrames);
        const std::size_t k = std::min(rows.size(), shared);
        for (std::size_t j = 0; j < k; ++j) averageInto(accumulated[accumulated.size() - k + j], rows[j]);
        if (shared < rows.size())
            for (std::size_t j = k; j < rows.size(); ++j) accumulated.push_back(std::move(rows[j]));
    }
    if (debugMode) {
        logger.debug("Concatenated: " + std::to_string(accumulated.size()) + " total frames");
        logger.debug("Overlap frames averaged: " + std::to_string(overlapFrames) + " per boundary");
        logger.debug(std::string(30, '='));
    }
    CtcLogProbResult result;
    result.frameDuration = fd0;
    result.totalFrames = static_cast<int>(accumulated.size());
    // This counts every input sample, whereas a single window reports only the samples it copied.
    result.audioSamplesUsed = static_cast<int>(audioSamples.size());
    result.logProbs = std::move(accumulated);
    return result;
}

}  // namespace murmel
