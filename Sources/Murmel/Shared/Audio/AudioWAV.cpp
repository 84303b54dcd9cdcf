/*
 * Builds the PCM data first and then writes the 44-byte header in front of it, with every field
 * little-endian byte by byte whatever the host order.
 */
#include "Murmel/Shared/Audio/AudioWAV.hpp"

#include "Murmel/Shared/Audio/AudioWAVError.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace murmel {

namespace {

void put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

std::int16_t pcm16(float s) {
    if (std::isnan(s)) return 0;  // a non-number is silence, not a full-scale click
    // Truncation toward zero: 0.5 gives 16383, and −1.5 is clamped to −1 and gives −32767, never
    // −32768.
    if (s < 1.0f) return static_cast<std::int16_t>(std::max(s, -1.0f) * 32767.0f);
    return 32767;
}

}  // namespace

std::vector<std::uint8_t> AudioWAV::data(std::span<const float> samples, double sampleRate, bool normalize) {
    // The header's byte rate is the rate times two bytes per frame, and it must fit 32 bits.
    if (!std::isfinite(sampleRate) || sampleRate < 1.0 || sampleRate + sampleRate > 4294967295.0) {
        throw AudioWAVError::invalidSampleRate(sampleRate);
    }
    if (samples.size() > maximumSampleCount) throw AudioWAVError::dataTooLarge(samples.size());

    float peak = 0.0f;
    for (float s : samples) {
        if (std::fabs(s) > peak) peak = std::fabs(s);
    }
    // All-zero input is left unscaled, since dividing by a peak of 0 would make every sample NaN.
    const bool scale = normalize && peak > 0.0f;

    // The sample count was checked against maximumSampleCount, so twice it fits 32 bits.
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::uint8_t> bytes(44 + std::size_t{dataBytes});
    std::uint8_t* out = bytes.data() + 44;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float s = scale ? samples[i] / peak : samples[i];
        put16(out + 2 * i, static_cast<std::uint16_t>(pcm16(s)));
    }

    std::uint8_t* h = bytes.data();
    std::memcpy(h, "RIFF", 4);
    // The RIFF size counts everything after its own field: 36 header bytes plus the data.
    put32(h + 4, dataBytes + 36);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    // fmt chunk: length 16, format 1 (PCM), one channel, the rate, bytes per second, 2 bytes per
    // frame, and 16 bits per sample.
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, 1);
    put32(h + 24, static_cast<std::uint32_t>(sampleRate));
    put32(h + 28, static_cast<std::uint32_t>(sampleRate + sampleRate));
    put16(h + 32, 2);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, dataBytes);
    return bytes;
}

}  // namespace murmel
