#include "Platform/AudioCapture/AudioCapture.hpp"
#include "Platform/AudioCapture/PulseAudioCaptureBackend.hpp"
#include "Platform/AudioCapture/SyntheticAudioCaptureBackend.hpp"
#include "QuilloCore/AudioDevices.hpp"
#include "Support/PrivatePulseAudio.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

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

// While a window shows the permissions they are read every 1.5 s, each time asking the sound server for its
// devices: the questions share one kept connection rather than setting one up each time. A server that
// went away and came back is asked on a new connection.
TEST(AudioDevices, TheSoundServerIsAskedOverOneKeptConnection) {
    testsupport::PrivatePulseAudio pulse;
    if (pulse.server().empty()) GTEST_SKIP() << "no private PulseAudio: " << pulse.failure();
    auto backend = std::make_shared<platform::PulseAudioCaptureBackend>(pulse.server());
    platform::AudioCapture::setBackend(backend);
    struct Restore {
        ~Restore() { platform::AudioCapture::setBackend(nullptr); }
    } restore;
    for (int poll = 0; poll < 5; ++poll) {
        const auto devices = AudioDevices::inputDevices();
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0].uid, "quillo_mic");
        EXPECT_EQ(backend->defaultInputDevice(), devices[0].id);
        EXPECT_TRUE(backend->format(devices[0].id).isUsable());
    }
    EXPECT_EQ(pulse.clientsAccepted(), 1);

    ASSERT_TRUE(pulse.restart()) << pulse.failure();
    const auto again = AudioDevices::inputDevices();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].uid, "quillo_mic");
    EXPECT_EQ(AudioDevices::inputDevices().size(), 1u);
    EXPECT_EQ(pulse.clientsAccepted(), 1);
}

// The kept connection is one for every thread that asks (the permission poll on the main thread, a
// recorder elsewhere): questions asked at once take turns on it, also when the first of them finds it
// dropped by a server that restarted, and a capture started first thing after such a restart starts.
TEST(AudioDevices, ThreadsTakeTurnsOnTheKeptConnectionAcrossARestart) {
    testsupport::PrivatePulseAudio pulse;
    if (pulse.server().empty()) GTEST_SKIP() << "no private PulseAudio: " << pulse.failure();
    platform::PulseAudioCaptureBackend backend(pulse.server());
    const auto askAtOnce = [&] {
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int round = 0; round < 5; ++round) {
                    const auto devices = backend.devices();
                    if (devices.size() != 1 || devices[0].uid != "quillo_mic") ++wrong;
                    if (backend.defaultInputDevice() == 0 || !backend.format(0).isUsable()) ++wrong;
                }
            });
        }
        for (auto& thread : threads) thread.join();
        return wrong.load();
    };
    EXPECT_EQ(askAtOnce(), 0);
    EXPECT_EQ(pulse.clientsAccepted(), 1);
    ASSERT_TRUE(pulse.restart()) << pulse.failure();
    EXPECT_EQ(askAtOnce(), 0);
    EXPECT_EQ(pulse.clientsAccepted(), 1);

    ASSERT_TRUE(pulse.restart()) << pulse.failure();
    std::unique_ptr<platform::AudioCaptureSession> session;
    ASSERT_NO_THROW(session = backend.start(0, 480, [](const platform::AudioCaptureBuffer&) {}));
    session->stop();
}
