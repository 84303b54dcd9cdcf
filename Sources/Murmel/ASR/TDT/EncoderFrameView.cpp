#include "Murmel/ASR/TDT/EncoderFrameView.hpp"

#include "Murmel/Shared/ASRError.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace murmel {
namespace {

bool fitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

EncoderFrameView::EncoderFrameView(std::shared_ptr<platform::MLMultiArray> output, int validLength,
                                   int expectedHiddenSize) {
    const auto& shape = output->shape();
    if (shape.size() != 3) throw ASRError::processingFailed("Invalid encoder output shape: " + platform::shapeDescription(shape));
    if (shape[0] != 1) throw ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0]));
    if (shape[1] == expectedHiddenSize) {
        hiddenAxis = 1;
        timeAxis = 2;
    } else if (shape[2] == expectedHiddenSize) {
        hiddenAxis = 2;
        timeAxis = 1;
    } else {
        throw ASRError::processingFailed("Encoder hidden size mismatch: " + platform::shapeDescription(shape) +
                                         ", expected " + std::to_string(expectedHiddenSize));
    }
    timeStride = output->strides()[static_cast<std::size_t>(timeAxis)];
    hiddenStride = output->strides()[static_cast<std::size_t>(hiddenAxis)];
    const std::int64_t timeExtent = shape[static_cast<std::size_t>(timeAxis)];
    const std::int64_t frames = std::min<std::int64_t>(timeExtent, validLength);
    if (frames < 1) throw ASRError::processingFailed("Encoder output has no frames");
    if (output->dataType() != platform::MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("Unsupported encoder output type: " +
                                         std::string(platform::description(output->dataType())));
    }
    hiddenSize = expectedHiddenSize;
    frameCount = static_cast<int>(frames);
    baseOffset = timeStride < 0 ? timeStride * (timeExtent - 1) : 0;
    dataPointer = output->data<float>();
    encoderOutput = std::move(output);
}

void EncoderFrameView::copyFrame(int index, float* destination, std::int64_t destinationStride) const {
    if (index < 0 || index >= frameCount) {
        throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(index));
    }
    const float* source = dataPointer + static_cast<std::int64_t>(index) * timeStride + baseOffset;
    if (hiddenStride == 0) throw ASRError::processingFailed("Invalid hidden stride: 0");
    if (!fitsInt32(hiddenSize)) throw ASRError::processingFailed("Hidden size exceeds supported range");
    if (!fitsInt32(hiddenStride)) throw ASRError::processingFailed("Hidden stride exceeds supported range");
    if (!fitsInt32(destinationStride)) throw ASRError::processingFailed("Destination stride exceeds supported range");
    if (hiddenStride == 1 && destinationStride == 1) {
        if (source != destination) std::memmove(destination, source, static_cast<std::size_t>(hiddenSize) * sizeof(float));
        return;
    }
    for (int k = 0; k < hiddenSize; ++k) destination[k * destinationStride] = source[k * hiddenStride];
}

}  // namespace murmel
