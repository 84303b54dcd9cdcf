/*
 * Tests the capture path: a PulseAudio backend pointed at a socket with no server behind it, and
 * an AudioInputEngine driven by a synthetic backend. Each pump call hands buffers to the installed
 * tap before it returns, so the checks can run right after it. The tests cover buffer layout,
 * device choice and its format, and repeated start and stop calls. They also check that failed
 * starts leave the engine stopped.
 */
#include "Platform/AudioCapture/AudioInputEngine.hpp"
#include "Platform/AudioCapture/PulseAudioCaptureBackend.hpp"
#include "Platform/AudioCapture/SyntheticAudioCaptureBackend.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace platform;

namespace {

// Keeps its own copy of each buffer's samples, so checks can run after the callback has returned.
struct Received {
    AudioCaptureFormat format;
    std::uint32_t frames = 0;
    std::vector<float> interleaved;
    std::vector<std::vector<float>> channels;
};

// The callback captures out by reference, so the vector must outlive every delivery; each call
// appends one Received.
AudioCaptureBackend::TapCallback recordInto(std::vector<Received>& out) {
    return [&out](const AudioCaptureBuffer& buffer) {
        Received r{buffer.format, buffer.frameLength, {buffer.interleaved.begin(), buffer.interleaved.end()}, {}};
        for (auto channel : buffer.channels) r.channels.emplace_back(channel.begin(), channel.end());
        out.push_back(std::move(r));
    };
}

}  // namespace

TEST(PulseAudioCapture, WithoutAServerThereIsNothingAndStartFails) {
    // A socket path that cannot exist, with a 500 ms limit, so the backend gives up on the server
    // quickly.
    PulseAudioCaptureBackend backend("unix:/nonexistent/quillo-tests/native", std::chrono::milliseconds(500));
    EXPECT_TRUE(backend.devices().empty());
    // With no devices listed, the default device reads as 0 and its format is unusable.
    EXPECT_EQ(backend.defaultInputDevice(), 0u);
    EXPECT_FALSE(backend.format(0).isUsable());
    try {
        backend.start(0, 4096, [](const AudioCaptureBuffer&) {});
        FAIL() << "start succeeded without a server";
    } catch (const AudioCaptureError& error) {
        EXPECT_EQ(error.code(), AudioCaptureError::Code::serverUnavailable);
        EXPECT_NE(std::string(error.what()).find("Sound server unavailable: "), std::string::npos);
    }
}

TEST(AudioInputEngine, TapReceivesToneBuffersInTheDeviceFormat) {
    auto backend = std::make_shared<SyntheticAudioCaptureBackend>();
    AudioInputEngine engine(backend);
    EXPECT_EQ(engine.inputFormat(), (AudioCaptureFormat{48000, 2}));
    std::vector<Received> received;
    engine.installTap(4096, recordInto(received));
    engine.start();
    ASSERT_TRUE(engine.isRunning());
    EXPECT_EQ(backend->pump(3), 1u);
    ASSERT_EQ(received.size(), 3u);
    for (std::size_t b = 0; b < received.size(); ++b) {
        const Received& r = received[b];
        EXPECT_EQ(r.format, (AudioCaptureFormat{48000, 2}));
        ASSERT_EQ(r.frames, 4096u);
        ASSERT_EQ(r.interleaved.size(), 8192u);
        ASSERT_EQ(r.channels.size(), 2u);
        // Every 97th frame is checked rather than all 4096.
        for (std::size_t f = 0; f < r.frames; f += 97) {
            // The tone runs on across buffers: buffer 1, frame 97 lies at (4096 + 97) / 48000 ≈
            // 0.0874 s.
            const double t = static_cast<double>(b * 4096 + f) / 48000;
            const float expected = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * t));
            EXPECT_NEAR(r.channels[0][f], expected, 1e-6);
            EXPECT_EQ(r.channels[1][f], r.channels[0][f]);
            // Interleaved layout puts channel c of frame f at index 2 * f + c.
            EXPECT_EQ(r.interleaved[2 * f], r.channels[0][f]);
            EXPECT_EQ(r.interleaved[2 * f + 1], r.channels[1][f]);
        }
    }

    engine.removeTap();
    backend->pump(2);
    // Removing the tap leaves the session running; pumped buffers are simply dropped.
    EXPECT_EQ(received.size(), 3u);  // capture goes on unheard

    engine.stop();
    // A second stop on a stopped engine does nothing.
    engine.stop();
    EXPECT_FALSE(engine.isRunning());
    EXPECT_EQ(backend->runningSessions(), 0u);
}

TEST(AudioInputEngine, SilenceAndDeviceSelection) {
    auto backend = std::make_shared<SyntheticAudioCaptureBackend>();
    // Two devices with their own formats, device 1 being the default.
    backend->setDevices({{{1, "mic-a", "A", 1}, {16000, 1}}, {{2, "mic-b", "B", 2}, {44100, 2}}}, 1);
    backend->setSignal(SyntheticAudioCaptureBackend::Signal::silence);
    AudioInputEngine engine(backend);
    EXPECT_EQ(engine.defaultInputDevice(), 1u);
    engine.setCurrentDevice(2);
    EXPECT_EQ(engine.inputFormat(), (AudioCaptureFormat{44100, 2}));
    std::vector<Received> received;
    engine.installTap(512, recordInto(received));
    engine.start();
    engine.start();  // already running: nothing more
    backend->pump();
    engine.stop();
    // Device 0 means the default, so this start opens device 1, as the recorded order {2, 1}
    // shows.
    engine.setCurrentDevice(0);
    engine.start();
    backend->pump();
    engine.stop();

    EXPECT_EQ(backend->startedDevices(), (std::vector<std::uint32_t>{2, 1}));
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].format.sampleRate, 44100);
    EXPECT_EQ(received[1].format, (AudioCaptureFormat{16000, 1}));
    EXPECT_EQ(received[1].frames, 512u);
    for (const Received& r : received) {
        for (float v : r.interleaved) ASSERT_EQ(v, 0.0f);
    }
}

TEST(AudioInputEngine, FailedStartLeavesTheEngineStopped) {
    auto backend = std::make_shared<SyntheticAudioCaptureBackend>();
    AudioInputEngine engine(backend);
    // The next start throws this error instead of opening a session.
    backend->failNextStart(AudioCaptureError::streamFailed("busy"));
    EXPECT_THROW(engine.start(), AudioCaptureError);
    EXPECT_FALSE(engine.isRunning());

    // Device 9 is not listed, so the engine refuses it and never reaches the backend; neither
    // failed start is recorded as a started device.
    engine.setCurrentDevice(9);
    EXPECT_FALSE(engine.inputFormat().isUsable());
    try {
        engine.start();
        FAIL() << "started an absent device";
    } catch (const AudioCaptureError& error) {
        EXPECT_EQ(error.code(), AudioCaptureError::Code::deviceUnavailable);
    }
    EXPECT_FALSE(engine.isRunning());
    EXPECT_TRUE(backend->startedDevices().empty());
}
