/*
 * Copies a range of frames from the sample buffer into a PCM buffer. Checks run in order: missing
 * description, then range, then capacity, then layout, then byte count. The first failing check
 * decides the status, and no byte is copied until every check has passed.
 */
#include "Platform/AudioIO/CMSampleBuffer.hpp"

#include "Platform/AudioIO/AVAudioPCMBuffer.hpp"

#include <cstring>

namespace platform {

CMSampleBuffer::CMSampleBuffer(std::optional<AudioStreamBasicDescription> description, std::int64_t numSamples,
                               std::vector<std::byte> data)
    : description_(std::move(description)), numSamples_(numSamples < 0 ? 0 : numSamples), data_(std::move(data)) {}

std::int32_t CMSampleBuffer::copyPCMData(std::int64_t frameOffset, std::int64_t frameCount,
                                         AVAudioPCMBuffer& destination) const {
    if (!description_) return statusLayoutMismatch;
    if (frameOffset < 0 || frameCount < 0 || frameOffset + frameCount > numSamples_) return statusInvalidRange;
    if (frameCount > destination.frameCapacity()) return statusInvalidRange;
    if (destination.format().streamDescription() != *description_) return statusLayoutMismatch;
    const std::size_t frameBytes = destination.bytesPerFrameInBuffer();
    const std::size_t runs = destination.audioBufferCount();
    // The data holds one run per buffer, each numSamples_ frames long; e.g. 2 runs, 100 frames, 4
    // bytes a frame give runBytes 400, so frame 10 of run 1 starts at byte 400 + 40 = 440.
    const std::size_t runBytes = static_cast<std::size_t>(numSamples_) * frameBytes;
    if (data_.size() < runBytes * runs) return statusDataTooShort;
    for (std::size_t run = 0; run < runs; ++run) {
        std::memcpy(destination.audioBufferData(run), data_.data() + run * runBytes + frameOffset * frameBytes,
                    static_cast<std::size_t>(frameCount) * frameBytes);
    }
    return statusOK;
}

}  // namespace platform
