/*
 * Implements the PCM buffer. make checks the byte size and catches allocation failure; the
 * constructor lays all runs out in one zero-filled word vector and records a pointer to each run.
 * The typed accessors hand out those pointers, and the float copy routines reach samples through
 * them, converting on the [-1, 1] scale in both directions and stepping by the channel count in
 * interleaved formats.
 */
#include "Platform/AudioIO/AVAudioPCMBuffer.hpp"

#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace platform {

std::unique_ptr<AVAudioPCMBuffer> AVAudioPCMBuffer::make(const AVAudioFormat& format, std::uint32_t frameCapacity) {
    // The largest request, 2^32 - 1 frames of 64 Float64 channels, is about 2^41 bytes and exceeds
    // maximumBytes (2^34), so it returns nullptr before allocating.
    const std::size_t bytes = std::size_t{frameCapacity} * format.bytesPerSample() * format.channelCount();
    if (bytes > maximumBytes) return nullptr;
    // Allocation can still fail below the limit; bad_alloc becomes nullptr so callers check one
    // result.
    try {
        return std::unique_ptr<AVAudioPCMBuffer>(new AVAudioPCMBuffer(format, frameCapacity));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

AVAudioPCMBuffer::AVAudioPCMBuffer(const AVAudioFormat& format, std::uint32_t frameCapacity)
    : format_(format), frameCapacity_(frameCapacity) {
    const std::size_t runs = format.isInterleaved() ? 1 : format.channelCount();
    // Each run is rounded up to whole 8-byte words, so every run starts 8-byte aligned: 3 frames
    // of deinterleaved Float32 stereo are 12 bytes, 2 words per run, and channel 1 begins at word
    // 2.
    const std::size_t runBytes = std::size_t{frameCapacity} * format.bytesPerSample() * stride();
    const std::size_t runWords = (runBytes + 7) / 8;
    // That example takes 2 * 2 + 1 = 5 words; with capacity 0 runWords is 0 and every channel
    // pointer points at the one extra word.
    storage_.assign(runWords * runs + 1, 0);  // never empty, so every pointer is valid
    channelPointers_.resize(runs);
    for (std::size_t i = 0; i < runs; ++i) channelPointers_[i] = storage_.data() + i * runWords;
}

void AVAudioPCMBuffer::setFrameLength(std::uint32_t frames) {
    // Only the bound is checked; samples beyond the old length are not cleared, so a longer length
    // exposes whatever the runs hold.
    if (frames > frameCapacity_) {
        throw OutOfRange("frame length " + std::to_string(frames) + " exceeds the buffer's capacity of " +
                                std::to_string(frameCapacity_) + " frames");
    }
    frameLength_ = frames;
}

namespace {
template <typename T>
T* const* channelsIf(const std::vector<void*>& pointers, bool matches) {
    // The result points into channelPointers_ and has one entry per run, so an interleaved buffer
    // offers only entry 0.
    return matches ? reinterpret_cast<T* const*>(pointers.data()) : nullptr;
}
}  // namespace

float* const* AVAudioPCMBuffer::floatChannelData() {
    return channelsIf<float>(channelPointers_, format_.commonFormat() == AVAudioCommonFormat::pcmFormatFloat32);
}
const float* const* AVAudioPCMBuffer::floatChannelData() const {
    return channelsIf<const float>(channelPointers_, format_.commonFormat() == AVAudioCommonFormat::pcmFormatFloat32);
}
std::int16_t* const* AVAudioPCMBuffer::int16ChannelData() {
    return channelsIf<std::int16_t>(channelPointers_, format_.commonFormat() == AVAudioCommonFormat::pcmFormatInt16);
}
const std::int16_t* const* AVAudioPCMBuffer::int16ChannelData() const {
    return channelsIf<const std::int16_t>(channelPointers_,
                                          format_.commonFormat() == AVAudioCommonFormat::pcmFormatInt16);
}
std::int32_t* const* AVAudioPCMBuffer::int32ChannelData() {
    return channelsIf<std::int32_t>(channelPointers_, format_.commonFormat() == AVAudioCommonFormat::pcmFormatInt32);
}
const std::int32_t* const* AVAudioPCMBuffer::int32ChannelData() const {
    return channelsIf<const std::int32_t>(channelPointers_,
                                          format_.commonFormat() == AVAudioCommonFormat::pcmFormatInt32);
}
double* const* AVAudioPCMBuffer::doubleChannelData() {
    return channelsIf<double>(channelPointers_, format_.commonFormat() == AVAudioCommonFormat::pcmFormatFloat64);
}
const double* const* AVAudioPCMBuffer::doubleChannelData() const {
    return channelsIf<const double>(channelPointers_, format_.commonFormat() == AVAudioCommonFormat::pcmFormatFloat64);
}

namespace {
template <typename T, typename Convert>
void readStrided(const T* base, std::size_t stride, std::uint32_t frames, float* out, Convert convert) {
    for (std::uint32_t i = 0; i < frames; ++i) out[i] = convert(base[i * stride]);
}

template <typename T>
T toInteger(float value, double scale) {
    // NaN has no integer value and would make the cast undefined, so it becomes 0.
    if (std::isnan(value)) return 0;
    // Rounds under the current rounding mode, ties to even by default; the clamp keeps the cast in
    // range: 1.0f with scale 32768 gives 32768, clamped to 32767, while -1.0f gives -32768
    // exactly, and infinities clamp to the ends.
    const double scaled = std::nearbyint(static_cast<double>(value) * scale);
    const double low = static_cast<double>(std::numeric_limits<T>::min());
    const double high = static_cast<double>(std::numeric_limits<T>::max());
    return static_cast<T>(std::clamp(scaled, low, high));
}
}  // namespace

void AVAudioPCMBuffer::copyChannelAsFloat(std::uint32_t channel, std::uint32_t frameOffset, std::uint32_t frames,
                                          float* out) const {
    const std::size_t run = format_.isInterleaved() ? 0 : channel;
    // An interleaved buffer has one run holding all channels, so the channel is an offset within
    // run 0: stereo, frameOffset 2, channel 1 starts at sample 2 * 2 + 1 = 5 and steps by 2.
    const std::size_t first = format_.isInterleaved() ? std::size_t{frameOffset} * stride() + channel : frameOffset;
    const void* base = channelPointers_[run];
    const std::size_t step = stride();
    switch (format_.commonFormat()) {
        case AVAudioCommonFormat::pcmFormatFloat32:
            // A contiguous float run is copied directly; every other path converts sample by
            // sample.
            if (step == 1) {
                std::copy_n(static_cast<const float*>(base) + first, frames, out);
            } else {
                readStrided(static_cast<const float*>(base) + first, step, frames, out, [](float v) { return v; });
            }
            break;
        case AVAudioCommonFormat::pcmFormatFloat64:
            readStrided(static_cast<const double*>(base) + first, step, frames, out,
                        [](double v) { return static_cast<float>(v); });
            break;
        case AVAudioCommonFormat::pcmFormatInt16:
            readStrided(static_cast<const std::int16_t*>(base) + first, step, frames, out,
                        [](std::int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); });
            break;
        case AVAudioCommonFormat::pcmFormatInt32:
            readStrided(static_cast<const std::int32_t*>(base) + first, step, frames, out, [](std::int32_t v) {
                // The product is formed in double, whose 53-bit mantissa holds every 32-bit
                // integer, and rounded to float once.
                return static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
            });
            break;
        // An otherFormat buffer reads as zeros.
        case AVAudioCommonFormat::otherFormat: std::fill_n(out, frames, 0.0f); break;
    }
}

void AVAudioPCMBuffer::writeChannelFromFloat(std::uint32_t channel, std::uint32_t frameOffset, std::uint32_t frames,
                                             const float* in) {
    const std::size_t run = format_.isInterleaved() ? 0 : channel;
    const std::size_t first = format_.isInterleaved() ? std::size_t{frameOffset} * stride() + channel : frameOffset;
    void* base = channelPointers_[run];
    const std::size_t step = stride();
    // store uses the same first and step as copyChannelAsFloat, so writing and then copying with
    // equal arguments returns the float samples unchanged and integer samples as their rounded,
    // clamped values.
    const auto store = [&](auto* target, auto convert) {
        for (std::uint32_t i = 0; i < frames; ++i) target[first + i * step] = convert(in[i]);
    };
    switch (format_.commonFormat()) {
        case AVAudioCommonFormat::pcmFormatFloat32:
            if (step == 1) {
                std::copy_n(in, frames, static_cast<float*>(base) + first);
            } else {
                store(static_cast<float*>(base), [](float v) { return v; });
            }
            break;
        case AVAudioCommonFormat::pcmFormatFloat64:
            store(static_cast<double*>(base), [](float v) { return static_cast<double>(v); });
            break;
        case AVAudioCommonFormat::pcmFormatInt16:
            store(static_cast<std::int16_t*>(base), [](float v) { return toInteger<std::int16_t>(v, 32768.0); });
            break;
        case AVAudioCommonFormat::pcmFormatInt32:
            store(static_cast<std::int32_t*>(base), [](float v) { return toInteger<std::int32_t>(v, 2147483648.0); });
            break;
        // Nothing is written for otherFormat.
        case AVAudioCommonFormat::otherFormat: break;
    }
}

}  // namespace platform
