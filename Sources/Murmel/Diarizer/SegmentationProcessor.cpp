/*
 * Sends one audio chunk through the segmentation model and turns its per-frame scores over seven
 * powerset classes into 0/1 flags for three local speakers. getSegments builds the zero-padded
 * input, runs the prediction and checks the output's shape. It then copies batch 0 into a nested
 * score array and passes that to powersetConversion, returning the flags together with the raw
 * model output. In the class table, -1 marks an unused speaker slot.
 */
#include "Murmel/Diarizer/SegmentationProcessor.hpp"

#include "Murmel/Diarizer/DiarizerError.hpp"
#include "Murmel/Shared/CoreMLExtensions.hpp"
#include "Murmel/Shared/ZeroCopyDiarizerFeatureProvider.hpp"
#include "Platform/ML/MLFeatureValue.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace murmel {
namespace {

using platform::MLMultiArrayDataType;

// Class index → the local speakers it switches on.
constexpr std::array<std::array<int, 2>, 7> powerset{{{-1, -1}, {0, -1}, {1, -1}, {2, -1}, {0, 1}, {0, 2}, {1, 2}}};
// The class bound that both getSegments and powersetConversion check against.
constexpr std::size_t powersetClasses = powerset.size();

}  // namespace

SegmentationProcessor::Output SegmentationProcessor::getSegments(std::span<const float> audioChunk,
                                                                 const platform::MLModel& segmentationModel,
                                                                 std::int64_t chunkSize) {
    auto audio = memoryOptimizer_.createAlignedArray({1, 1, chunkSize}, MLMultiArrayDataType::float32);
    // At most chunkSize samples are copied. A 200-sample span in a 160000-sample chunk leaves the
    // rest zero, and a longer span is cut off.
    const auto copied = std::min<std::int64_t>(static_cast<std::int64_t>(audioChunk.size()), chunkSize);
    std::memcpy(audio->data<float>(), audioChunk.data(), static_cast<std::size_t>(copied) * sizeof(float));
    // The rest is already zero: the aligned array starts cleared.

    const ZeroCopyDiarizerFeatureProvider input({{"audio", platform::MLFeatureValue(audio)}});
    prefetchToNeuralEngine(*audio);
    auto output = segmentationModel.prediction(input, platform::MLPredictionOptions{});

    const auto value = output->featureValue("segments");
    const auto segments = value ? value->multiArrayValue() : nullptr;
    if (!segments) throw DiarizerError::processingFailed("Missing segments output from segmentation model");
    const auto& shape = segments->shape();
    // Only batch 0 is read; any further batches in the output are ignored.
    if (shape.size() < 3 || shape[0] < 1) {
        throw DiarizerError::processingFailed("Unexpected segments output shape " + platform::shapeDescription(shape));
    }
    const auto frames = shape[1];
    const auto classes = shape[2];
    // Fewer than seven classes is accepted. The classes that are missing can then never be chosen.
    if (classes > static_cast<std::int64_t>(powersetClasses)) {
        throw DiarizerError::processingFailed("The segmentation model scores " + std::to_string(classes) +
                                              " classes; the powerset has 7");
    }

    // Batch 0, read through the strides and converted when the output is not dense Float32.
    std::vector<std::vector<std::vector<float>>> scores(1);
    scores[0].assign(static_cast<std::size_t>(frames), std::vector<float>(static_cast<std::size_t>(classes)));
    // The fast path reads batch 0 as rows of `classes` floats, packed from the start of the
    // buffer.
    if (segments->dataType() == MLMultiArrayDataType::float32 && segments->isContiguous()) {
        const float* data = segments->data<float>();
        for (std::int64_t frame = 0; frame < frames; ++frame) {
            // Each frame's row is copied in one block from frame × classes.
            std::memcpy(scores[0][frame].data(), data + frame * classes, static_cast<std::size_t>(classes) * sizeof(float));
        }
    } else {
        // The index stays 0 in the batch dimension and in any dimension past the third.
        platform::MLMultiArray::Shape index(shape.size(), 0);
        for (std::int64_t frame = 0; frame < frames; ++frame) {
            index[1] = frame;
            for (std::int64_t c = 0; c < classes; ++c) {
                index[2] = c;
                scores[0][frame][c] = static_cast<float>(segments->valueAt(index));
            }
        }
    }
    return {powersetConversion(scores), std::move(output)};
}

SegmentationProcessor::BinarizedSegments SegmentationProcessor::powersetConversion(
    const std::vector<std::vector<std::vector<float>>>& scores) {
    BinarizedSegments result;
    result.reserve(scores.size());
    for (const auto& batch : scores) {
        // Every frame gets three flags set to 0, so a frame whose row is empty stays silent.
        auto& flags = result.emplace_back(batch.size(), std::vector<float>(3, 0.0f));
        for (std::size_t frame = 0; frame < batch.size(); ++frame) {
            const auto& row = batch[frame];
            if (row.empty()) continue;
            std::size_t best = 0;
            // A strict comparison keeps the first of equal scores.
            for (std::size_t c = 1; c < row.size(); ++c) {
                if (row[c] > row[best]) best = c;
            }
            // Only reachable when a caller passes more than seven scores per frame; getSegments
            // already rejects such output.
            if (best >= powersetClasses) {
                throw DiarizerError::processingFailed("Powerset class " + std::to_string(best) + " has no speakers");
            }
            // Example: best class 5 maps to {0, 2} and gives flags [1, 0, 1]; class 0 maps to {-1,
            // -1} and leaves all three at 0.
            for (const int speaker : powerset[best]) {
                if (speaker >= 0) flags[frame][static_cast<std::size_t>(speaker)] = 1.0f;
            }
        }
    }
    return result;
}

}  // namespace murmel
