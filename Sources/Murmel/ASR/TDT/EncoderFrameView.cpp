/*
 * Validates one encoder output and copies single frames out of it. The constructor finds the
 * hidden axis from the expected size, records the strides and limits frames to the valid length.
 * copyFrame then takes one of three paths. It uses a plain memmove when source and destination are
 * both contiguous. When frames are adjacent but channels lie far apart, it serves frames from a
 * cached 16-frame transposed block and prefetches the next block. Otherwise it copies strided
 * values one at a time.
 */
#include "Murmel/ASR/TDT/EncoderFrameView.hpp"

#include "Murmel/Shared/ASRError.hpp"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif
#include <limits>
#include <string>

namespace murmel {
namespace {

// Guards sizes and strides before they are used in int loop arithmetic.
bool frameIndexFitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

EncoderFrameView::EncoderFrameView(std::shared_ptr<platform::MLMultiArray> output, int validLength,
                                   int expectedHiddenSize) {
    const auto& shape = output->shape();
    if (shape.size() != 3) throw ASRError::processingFailed("Invalid encoder output shape: " + platform::shapeDescription(shape));
    if (shape[0] != 1) throw ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0]));
    // The middle axis is checked first, so a square [1, H, H] output is read with hidden values on
    // axis 1.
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
    // validLength may be below the time extent; frames past it are never served.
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
    // Checked against frameCount, not the full time extent.
    if (index < 0 || index >= frameCount) {
        throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(index));
    }
    const float* source = dataPointer + static_cast<std::int64_t>(index) * timeStride + baseOffset;
    if (hiddenStride == 0) throw ASRError::processingFailed("Invalid hidden stride: 0");
    if (!frameIndexFitsInt32(hiddenSize)) throw ASRError::processingFailed("Hidden size exceeds supported range");
    if (!frameIndexFitsInt32(hiddenStride)) throw ASRError::processingFailed("Hidden stride exceeds supported range");
    if (!frameIndexFitsInt32(destinationStride)) throw ASRError::processingFailed("Destination stride exceeds supported range");
    if (hiddenStride == 1 && destinationStride == 1) {
        // memmove allows overlap; identical addresses skip the copy.
        if (source != destination) std::memmove(destination, source, static_cast<std::size_t>(hiddenSize) * sizeof(float));
        return;
    }
    // Frames are adjacent in memory, so baseOffset is 0 and channel k's frames start at
    // dataPointer + k × hiddenStride.
    if (timeStride == 1 && hiddenStride > 1) {
        // Block start and slot: index 37 gives first 32 and slot 5.
        const int first = index - index % blockFrames;
        // Reloads only when the index leaves the cached block, so consecutive frames reuse it; any
        // jump to another block reloads.
        if (first != blockStart_) loadBlock(first);
        // The slot picks which share of the next block's channels this frame prefetches.
        prefetchNextBlock(first, index - first);
        source = block_.data() + static_cast<std::size_t>(index - first) * blockRowStride();
        if (destinationStride == 1) {
            std::memcpy(destination, source, static_cast<std::size_t>(hiddenSize) * sizeof(float));
        } else {
            // The block row is contiguous, but the destination is strided.
            for (int k = 0; k < hiddenSize; ++k) destination[k * destinationStride] = source[k];
        }
        return;
    }
    // The general path reads each value hiddenStride elements apart.
    for (int k = 0; k < hiddenSize; ++k) destination[k * destinationStride] = source[k * hiddenStride];
}

void EncoderFrameView::prefetchNextBlock(int first, int slice) const {
    // Loading a block misses the cache once or twice per channel, each on another page: done at once
    // that stalls the loop. Each frame served from this block asks ahead for its share of the next
    // block's channels instead, so those reads overlap the model calls between frames.
    const int next = first + blockFrames;
    // There is nothing to prefetch past the last valid frame.
    if (next >= frameCount) return;
    const int extent = std::min(blockFrames, frameCount - next);
    // Rounded-up share: 1024 channels over 16 slots gives 64 channels per slot, so the 16 frames
    // of a block cover them all.
    const int share = (hiddenSize + blockFrames - 1) / blockFrames;
    const int begin = slice * share;
    const int end = std::min(hiddenSize, begin + share);
    const float* rows = dataPointer + next;
    for (int k = begin; k < end; ++k) {
        const float* row = rows + static_cast<std::int64_t>(k) * hiddenStride;
        __builtin_prefetch(row);
        // Touches both ends of the channel's run of up to 16 frames, which may span two cache
        // lines.
        __builtin_prefetch(row + extent - 1);
    }
}

std::size_t EncoderFrameView::blockRowStride() const {
    // One cache line more than a frame: rows a power of two apart would share first-level cache sets.
    return static_cast<std::size_t>(hiddenSize) + 16;
}

void EncoderFrameView::loadBlock(int firstFrame) const {
    // The last block may be partial: frameCount 40 and firstFrame 32 give 8 frames.
    const int count = std::min(blockFrames, frameCount - firstFrame);
    const std::size_t width = blockRowStride();
    // Always sized for a full block. Rows past count keep old values but are never served, since
    // the index stays below frameCount.
    block_.resize(static_cast<std::size_t>(blockFrames) * width);
    float* block = block_.data();
    const float* rows = dataPointer + firstFrame;  // channel k's frames start at rows + k * hiddenStride
    int k = 0;
#if defined(__SSE2__)
    // Four channels × four frames at a time: four row loads, one register transpose, four block stores.
    if (count == blockFrames) {
        // Only full blocks, because each load reads four frames and the loop covers all 16 of each
        // row. Partial blocks and the last hiddenSize % 4 channels fall through to the scalar
        // loop, which continues from k.
        for (; k + 4 <= hiddenSize; k += 4) {
            const float* r0 = rows + static_cast<std::int64_t>(k) * hiddenStride;
            const float* r1 = r0 + hiddenStride;
            const float* r2 = r1 + hiddenStride;
            const float* r3 = r2 + hiddenStride;
            for (int i = 0; i < blockFrames; i += 4) {
                __m128 a = _mm_loadu_ps(r0 + i);
                __m128 b = _mm_loadu_ps(r1 + i);
                __m128 c = _mm_loadu_ps(r2 + i);
                __m128 d = _mm_loadu_ps(r3 + i);
                _MM_TRANSPOSE4_PS(a, b, c, d);
                // After the transpose, a to d hold frames i to i + 3, each with channels k to k +
                // 3, stored one block row apart.
                float* out = block + static_cast<std::size_t>(i) * width + static_cast<std::size_t>(k);
                _mm_storeu_ps(out, a);
                _mm_storeu_ps(out + width, b);
                _mm_storeu_ps(out + 2 * width, c);
                _mm_storeu_ps(out + 3 * width, d);
            }
        }
    }
#endif
    for (; k < hiddenSize; ++k) {
        const float* row = rows + static_cast<std::int64_t>(k) * hiddenStride;
        for (int i = 0; i < count; ++i) block[static_cast<std::size_t>(i) * width + static_cast<std::size_t>(k)] = row[i];
    }
    // Set only after the block is filled.
    blockStart_ = firstFrame;
}

}  // namespace murmel
