/*
 * Checks AudioWAV::data, which turns float samples and a rate into a WAV image of a 44-byte header
 * followed by 16-bit samples. It covers the exact header bytes, the conversion of each sample with
 * and without peak normalisation, and the rates and lengths refused with AudioWAVError codes.
 */
#include "Murmel/Shared/Audio/AudioWAV.hpp"
#include "Murmel/Shared/Audio/AudioWAVError.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cmath>
#include <cstring>
#include <limits>

using murmel::AudioWAV;
using murmel::AudioWAVError;

namespace {

// Reads the little-endian 16-bit samples after the 44-byte header, low byte first and high byte
// shifted up 8; the input must hold at least 44 bytes.
std::vector<std::int16_t> samplesOf(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> samples((bytes.size() - 44) / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(bytes[44 + 2 * i] | (bytes[45 + 2 * i] << 8));
    }
    return samples;
}

}  // namespace

TEST(AudioWAVTest, WritesTheExactHeader) {
    // 24000 Hz, mono, 16-bit, one sample of 0.5: RIFF size 38, byte rate 48000, block align 2, data 2 bytes.
    const std::vector<std::uint8_t> golden = {
        'R', 'I', 'F', 'F', 38, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
        0xC0, 0x5D, 0, 0, 0x80, 0xBB, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 2, 0, 0, 0, 0xFF, 0x3F};
    const std::vector<float> half = {0.5f};
    EXPECT_EQ(AudioWAV::data(half, 24000, false), golden);

    // With no samples the header stands alone: 44 bytes, a RIFF size of 36 (38 above, less its 2
    // data bytes) and a data size of 0.
    const auto empty = AudioWAV::data({}, 16000.75, true);
    ASSERT_EQ(empty.size(), 44u);
    EXPECT_EQ(std::vector<std::uint8_t>(empty.begin() + 4, empty.begin() + 8), (std::vector<std::uint8_t>{36, 0, 0, 0}));
    EXPECT_EQ(std::vector<std::uint8_t>(empty.begin() + 24, empty.begin() + 32),
              (std::vector<std::uint8_t>{0x80, 0x3E, 0, 0, 0x01, 0x7D, 0, 0}));  // 16000 and 32001 (whole parts)
    EXPECT_EQ(std::vector<std::uint8_t>(empty.begin() + 40, empty.end()), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(AudioWAVTest, ConvertsSamplesWithAndWithoutNormalisation) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> input;
        bool normalize;
        std::vector<std::int16_t> expected;
    };
    // Samples scale by 32767, truncate toward zero and clamp to ±32767: 0.5 gives 16383.5 → 16383,
    // -0.99999 gives -32766.67 → -32766. Normalising divides by the peak magnitude first, so -0.5
    // becomes -1 → -32767, and all-zero input stays zero.
    const std::vector<Case> cases = {
        {{0.25f, -0.5f}, true, {16383, -32767}},
        {{2.0f, -3.0f}, false, {32767, -32767}},
        {{0.0f, 0.0f, 0.0f}, true, {0, 0, 0}},
        {{0.5f, 1.0f, -1.0f, -0.99999f, 0.00001f}, false, {16383, 32767, -32767, -32766, 0}},
        // A sample that is not a number writes silence, not full scale, and does not disturb the peak.
        {{nan, 0.5f, -0.25f}, false, {0, 16383, -8191}},
        {{nan, 0.5f, -0.25f}, true, {0, 32767, -16383}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(samplesOf(AudioWAV::data(c.input, 16000, c.normalize)), c.expected);
    }
}

TEST(AudioWAVTest, RejectsRatesAndLengthsItsSizeFieldsCannotHold) {
    // Rates whose whole part is 0 or less, NaN, infinity and 2^31 are refused; 2147483647 is
    // accepted just below.
    for (double rate : {0.0, -16000.0, 0.5, std::nan(""), std::numeric_limits<double>::infinity(), 2147483648.0}) {
        try {
            AudioWAV::data({}, rate, false);
            ADD_FAILURE() << "no error for rate " << rate;
        } catch (const AudioWAVError& error) {
            EXPECT_EQ(error.code(), AudioWAVError::Code::invalidSampleRate);
        }
    }
    EXPECT_NO_THROW(AudioWAV::data({}, 2147483647.0, false));

    // One sample more than the RIFF size field can describe, in untouched address space.
    const std::size_t count = AudioWAV::maximumSampleCount + 1;
    // A read-only MAP_NORESERVE mapping provides room for count floats without committing memory;
    // where the system refuses that much address space, the test is skipped.
    void* region = mmap(nullptr, count * sizeof(float), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) GTEST_SKIP() << "cannot reserve address space for " << count << " samples";
    try {
        AudioWAV::data(std::span<const float>(static_cast<const float*>(region), count), 16000, false);
        ADD_FAILURE() << "no error for " << count << " samples";
    } catch (const AudioWAVError& error) {
        EXPECT_EQ(error.code(), AudioWAVError::Code::dataTooLarge);
        // The message names the refused count, maximumSampleCount + 1.
        EXPECT_STREQ(error.what(), "Audio of 2147483630 samples is too long for one WAV file");
    }
    munmap(region, count * sizeof(float));
}
