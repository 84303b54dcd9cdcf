/*
 * Turns a chunk of audio and a set of per-speaker frame masks into one embedding per mask, running
 * the embedding model once for each mask with enough activity. The waveform array is filled once
 * and shared by every prediction, while the mask array is cleared and refilled for each mask, so
 * the predictions run one after another. A clip shorter than the window is tiled in both arrays so
 * that audio and mask stay aligned frame for frame. Each model output is cut to its first 256
 * values, or replaced by zeros when nothing usable comes back.
 */
#include "Murmel/Diarizer/EmbeddingExtractor.hpp"

#include "Murmel/Diarizer/DiarizerError.hpp"
#include "Murmel/Shared/CoreMLExtensions.hpp"
#include "Murmel/Shared/ZeroCopyDiarizerFeatureProvider.hpp"
#include "Platform/ML/MLFeatureValue.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <algorithm>
#include <cstring>

namespace murmel {
namespace {

using platform::MLMultiArrayDataType;

// Repeats the first `filled` values of `row` until `length` values are filled (the last copy cut short).
void tile(float* row, std::int64_t filled, std::int64_t length) {
    // With nothing filled there is no pattern to repeat, so the row is left as it is. Each pass
    // copies at most `filled` values, so source and destination never overlap and the filled part
    // doubles: filled 3 and length 10 give passes of 3, 3 and 1.
    if (filled <= 0) return;
    while (filled < length) {
        const std::int64_t count = std::min(length - filled, filled);
        std::memcpy(row + filled, row, static_cast<std::size_t>(count) * sizeof(float));
        filled += count;
    }
}

// Row 0 of the model's "embedding" output: 256 values read through the strides and converted to
// Float32; zeros when the output holds fewer values.
std::vector<float> embeddingOf(const platform::MLMultiArray& output) {
    constexpr auto size = EmbeddingExtractor::embeddingSize;
    std::vector<float> embedding(size, 0.0f);
    if (output.count() < size) return embedding;
    // The single copy is valid only when the values are already Float32 and stored back to back;
    // any other type or layout goes through value(i), which reads one element at a time.
    if (output.dataType() == MLMultiArrayDataType::float32 && output.isContiguous()) {
        std::memcpy(embedding.data(), output.data<float>(), size * sizeof(float));
    } else {
        for (std::int64_t i = 0; i < size; ++i) embedding[i] = static_cast<float>(output.value(i));
    }
    return embedding;
}

}  // namespace

EmbeddingExtractor::EmbeddingExtractor(std::shared_ptr<platform::MLModel> embeddingModel)
    : wespeakerModel_(std::move(embeddingModel)) {
    logger_.info("EmbeddingExtractor ready with ANE memory optimizer");
}

std::vector<std::vector<float>> EmbeddingExtractor::getEmbeddings(std::span<const float> audio,
                                                                  const std::vector<std::vector<float>>& masks,
                                                                  float minActivityThreshold) {
    std::vector<std::vector<float>> embeddings;
    if (masks.empty()) return embeddings;
    const auto frames = static_cast<std::int64_t>(masks.front().size());
    for (const auto& mask : masks) {
        if (static_cast<std::int64_t>(mask.size()) != frames) {
            throw DiarizerError::processingFailed("Speaker masks differ in length (" + std::to_string(frames) + " and " +
                                                  std::to_string(mask.size()) + " frames)");
        }
    }
    // Runs after the length check, so mismatched masks still throw. With zero frames there is
    // nothing to feed the model, and every mask gets zeros without a prediction.
    if (frames == 0) return std::vector<std::vector<float>>(masks.size(), std::vector<float>(embeddingSize, 0.0f));

    auto waveform = memoryOptimizer_.createAlignedArray({3, windowSamples}, MLMultiArrayDataType::float32);
    auto maskArray = memoryOptimizer_.createAlignedArray({3, frames}, MLMultiArrayDataType::float32);

    const auto sampleCount = static_cast<std::int64_t>(audio.size());
    // Rows are filled in row-major order, so samples past the first 160000 land in rows 1 and 2,
    // and samples past 480000 are not copied.
    const std::int64_t copied = std::min(sampleCount, 3 * windowSamples);
    std::memcpy(waveform->data<float>(), audio.data(), static_cast<std::size_t>(copied) * sizeof(float));
    if (sampleCount > 0 && sampleCount < windowSamples) tile(waveform->data<float>(), sampleCount, windowSamples);

    // Mask frames that cover real audio, rounded half up.
    const std::int64_t coveredFrames =
        std::min(frames, (frames * std::min(sampleCount, windowSamples) + windowSamples / 2) / windowSamples);

    for (const auto& mask : masks) {
        float activity = 0;
        for (const float value : mask) activity += value;
        // The sum of the mask values is compared with the threshold, so a speaker who is barely
        // active gets zeros and costs no model run.
        if (activity < minActivityThreshold) {
            embeddings.emplace_back(embeddingSize, 0.0f);
            continue;
        }
        // Cleared on every pass because the array is reused across masks: rows 1 and 2, and any
        // frames this mask leaves unwritten, must not keep the previous mask's values.
        resetData(*maskArray, 0.0);
        float* row = maskArray->data<float>();
        // coveredFrames scales the mask length by the share of the window that holds audio,
        // rounding half up: 589 frames and 80000 samples give (589*80000+80000)/160000 = 295
        // frames.
        std::memcpy(row, mask.data(), static_cast<std::size_t>(coveredFrames) * sizeof(float));
        // The covered frames are repeated across the whole mask, just as the clip was repeated
        // across the window. With no covered frames the row stays all zeros.
        if (coveredFrames != 0 && coveredFrames < frames) tile(row, coveredFrames, frames);

        const ZeroCopyDiarizerFeatureProvider input(
            {{"waveform", platform::MLFeatureValue(waveform)}, {"mask", platform::MLFeatureValue(maskArray)}});
        prefetchToNeuralEngine(*waveform);
        prefetchToNeuralEngine(*maskArray);
        // Model errors are not caught, so a failure part way through returns no partial list.
        const auto output = wespeakerModel_->prediction(input, platform::MLPredictionOptions{});
        const auto value = output->featureValue("embedding");
        const auto array = value ? value->multiArrayValue() : nullptr;
        // A missing or non-array output still adds an entry, which keeps exactly one embedding per
        // mask, in mask order.
        embeddings.push_back(array ? embeddingOf(*array) : std::vector<float>(embeddingSize, 0.0f));
    }
    return embeddings;
}

}  // namespace murmel
