#include "Platform/AudioCapture/AudioCapture.hpp"
#include "Platform/AudioCapture/SyntheticAudioCaptureBackend.hpp"
#include "QuilloCore/AudioDevices.hpp"

#include <gtest/gtest.h>

using platform::SyntheticAudioCaptureBackend;
using quillo::AudioDevices;
using quillo::AudioInputDevice;

namespace {

// Puts a synthetic backend in place of the sound server for the lifetime of the object.
struct SyntheticDevices {
    std::shared_ptr<SyntheticAudioCaptureBackend> backend = std::make_shared<SyntheticAudioCaptureBackend>();
    SyntheticDevices() { platform::AudioCapture::setBackend(backend); }
    ~SyntheticDevices() { platform::AudioCapture::setBackend(nullptr); }
};

}  // namespace

TEST(AudioDevices, NoMicrophoneMeansNoDevices) {
    SyntheticDevices devices;
    devices.backend->setDevices({}, 0);
    EXPECT_TRUE(AudioDevices::inputDevices().empty());
    EXPECT_FALSE(AudioDevices::device("synthetic-microphone").has_value());
}

TEST(AudioDevices, ListsOnlyDevicesThatRecordWithUidAndName) {
    SyntheticDevices devices;
    devices.backend->setDevices(
        {
            {{1, "output-only", "Speakers", 0}, {48000, 0}},
            {{2, "headset", "USB Headset", 1}, {48000, 1}},
            {{3, "nameless", std::nullopt, 2}, {44100, 2}},
            {{4, std::nullopt, "No UID", 2}, {44100, 2}},
            {{5, "builtin", "Built-in Microphone", 2}, {48000, 2}},
        },
        5);
    const std::vector<AudioInputDevice> expected = {{2, "headset", "USB Headset"}, {5, "builtin", "Built-in Microphone"}};
    EXPECT_EQ(AudioDevices::inputDevices(), expected);
    EXPECT_EQ(AudioDevices::inputDevices(), expected);  // unchanged between calls

    EXPECT_EQ(AudioDevices::device("builtin"), 5u);
    EXPECT_EQ(AudioDevices::device("headset"), 2u);
    EXPECT_FALSE(AudioDevices::device("Builtin").has_value());
    EXPECT_FALSE(AudioDevices::device("").has_value());
    EXPECT_FALSE(AudioDevices::device("output-only").has_value());
    EXPECT_FALSE(AudioDevices::device("nameless").has_value());
}
