/*
 * Tests AudioRecorder against a synthetic capture backend, along with two of its pure helpers and
 * QuilloError's texts. The fixture builds a backend with two devices, a 48 kHz stereo default and
 * a 16 kHz mono headset, and installs it as the process-wide AudioCapture backend. It removes that
 * backend again on teardown. Each test starts a recorder and calls backend->pump to push
 * 4096-frame tap buffers through the recorder's converter on the calling thread. It then reads the
 * level callbacks and the 16 kHz samples that currentSamples or stop hand back. Error texts follow
 * the uiLanguage value written through the scoped defaults.
 */
#include "Platform/AudioCapture/AudioCapture.hpp"
#include "Platform/AudioCapture/SyntheticAudioCaptureBackend.hpp"
#include "QuilloCore/AudioRecorder.hpp"
#include "QuilloCore/QuilloError.hpp"
#include "Support/ScopedUserDefaults.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

using platform::AudioCaptureError;
using platform::SyntheticAudioCaptureBackend;
using quillo::AudioRecorder;
using quillo::QuilloError;
using Signal = SyntheticAudioCaptureBackend::Signal;

namespace {

// The default input passed to setDevices, so every start whose UID finds no match is expected to
// land here.
constexpr std::uint32_t builtinId = 1;  // 48 kHz stereo, the default input
// Since the rates match, one pumped buffer adds exactly 4096 samples, which lets the headset tests
// count samples exactly.
constexpr std::uint32_t headsetId = 2;  // 16 kHz mono: samples pass through the converter unchanged

class AudioRecorderTest : public ::testing::Test {
protected:
    // Holds the defaults that the error tests write uiLanguage into.
    testsupport::ScopedUserDefaults defaults;
    std::shared_ptr<SyntheticAudioCaptureBackend> backend = std::make_shared<SyntheticAudioCaptureBackend>();

    AudioRecorderTest() {
        // Each device is given as id, uid, name and input channel count, followed by its stream
        // rate and channel count; the last argument names the default input.
        backend->setDevices({{{builtinId, "builtin", "Built-in Microphone", 2}, {48000, 2}},
                             {{headsetId, "headset", "USB Headset", 1}, {16000, 1}}},
                            builtinId);
        // Installed before any recorder exists, so each recorder built in a test captures from
        // this backend.
        platform::AudioCapture::setBackend(backend);
    }
    // Resets the global backend so that later tests do not capture from this one.
    ~AudioRecorderTest() override { platform::AudioCapture::setBackend(nullptr); }

    // Records `buffers` tap buffers of the current signal and returns the whole recording.
    std::vector<float> record(AudioRecorder& recorder, std::size_t buffers) {
        // The pump runs synchronously between start and stop, so stop sees every buffer that was
        // pumped.
        recorder.start();
        backend->pump(buffers);
        return recorder.stop();
    }

    // Returns the QuilloError the action throws; any other exception escapes the test.
    template <typename Action>
    QuilloError quilloErrorOf(Action action) {
        try {
            action();
        } catch (const QuilloError& error) {
            return error;
        }
        // No error was thrown: the failure is recorded, and modelNotLoaded is returned only so the
        // function still has a value.
        ADD_FAILURE() << "no QuilloError was thrown";
        return QuilloError::modelNotLoaded();
    }
};

}  // namespace

// Capacity is floor(frames·16000/rate)+32; for example, 4096·16000/48000 = 1365.3, which floors to
// 1365, plus 32 gives 1397. With 2 or 0 frames the ratio floors to 0, leaving only the 32.
TEST(AudioRecorderMath, OutputCapacityIsTheRateRatioOfTheFramesPlus32) {
    struct Case {
        double rate;
        std::uint32_t frames;
        std::uint32_t capacity;
    };
    for (const Case& c : {Case{48000, 4096, 1397}, Case{44100, 4096, 1518}, Case{96000, 4096, 714},
                          Case{16000, 4096, 4128}, Case{8000, 4096, 8224}, Case{48000, 2, 32}, Case{48000, 0, 32}}) {
        EXPECT_EQ(AudioRecorder::outputCapacity(c.rate, c.frames), c.capacity) << c.rate << " Hz, " << c.frames;
    }
}

TEST(AudioRecorderMath, LevelIsLinearInDecibelsFromMinus50ToFullScale) {
    struct Case {
        std::vector<float> samples;
        float level;
    };
    const Case cases[] = {
        {std::vector<float>(1365, 0.0f), 0.0f},  // silence
        {std::vector<float>(100, 1.0f), 1.0f},   // rms 1: full scale
        {{1.0f, -1.0f, 1.0f, -1.0f}, 1.0f},
        {std::vector<float>(100, 0.1f), 0.6f},   // -20 dBFS
        {{0.1f, -0.1f}, 0.6f},
        {std::vector<float>(100, 0.01f), 0.2f},  // -40 dBFS
        {std::vector<float>(100, 0.001f), 0.0f}, // -60 dBFS: below the floor
        {std::vector<float>(100, 2.0f), 1.0f},   // above full scale is limited
        {{}, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(AudioRecorder::level(c.samples), c.level, 1e-5)
            << c.samples.size() << " samples of " << (c.samples.empty() ? 0 : c.samples[0]);
    }
}

TEST_F(AudioRecorderTest, ToneAndSilenceAt48kHzStereoReachTheMeterAt16kHz) {
    struct Case {
        Signal signal;
        float amplitude;
        float level;  // of every converted buffer once the resampler has settled
    };
    // A sine's rms is its peak divided by √2, so a peak of 0.1·√2 has rms 0.1 and expects level
    // 0.6, just like the constant 0.1 above.
    const auto levelOfSine = [](float amplitude) {
        return (20 * std::log10(amplitude / std::numbers::sqrt2_v<float>) + 50) / 50;
    };
    for (const Case& c : {Case{Signal::silence, 0.5f, 0.0f}, Case{Signal::tone, 0.5f, levelOfSine(0.5f)},
                          Case{Signal::tone, 0.1f * std::numbers::sqrt2_v<float>, 0.6f},
                          Case{Signal::tone, 0.001f, 0.0f}, Case{Signal::tone, 2.0f, 1.0f}}) {
        SCOPED_TRACE(testing::Message() << (c.signal == Signal::tone ? "tone " : "silence ") << c.amplitude);
        AudioRecorder recorder;
        std::vector<float> levels;
        recorder.setOnLevel([&](float level) { levels.push_back(level); });
        backend->setSignal(c.signal, 440, c.amplitude);
        const std::vector<float> samples = record(recorder, 12);

        // 12 buffers of 4096 frames at 48 kHz are 16384 frames at 16 kHz, less what the resampler still
        // holds when the recording stops (its filter's delay, under 32 ms).
        EXPECT_LE(samples.size(), 16384u);
        // The 512-sample allowance is 32 ms at 16 kHz, the upper bound on what the resampler still
        // holds when recording stops.
        EXPECT_GE(samples.size(), 16384u - 512);
        ASSERT_EQ(levels.size(), 12u) << "one level per tap buffer";
        // Buffer 0 is skipped because the resampler has not yet settled while it processes it.
        for (std::size_t i = 1; i < levels.size(); ++i) EXPECT_NEAR(levels[i], c.level, 0.005) << "buffer " << i;
        if (c.signal == Signal::silence) {
            EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; }));
        }
    }
}

TEST_F(AudioRecorderTest, ResamplerCarriesItsStateAcrossTapBuffers) {
    // The 16 kHz result of a tone cut into 4096-frame tap buffers is the same continuous sine: a resampler
    // restarted or flushed at every buffer would leave gaps or clicks at the joins.
    AudioRecorder recorder;
    backend->setSignal(Signal::tone, 440, 0.5f);
    const std::vector<float> samples = record(recorder, 8);
    ASSERT_GT(samples.size(), 10000u);
    double worstStep = 0;
    // Starting at 200 skips the resampler's start-up transient, so only the joins between tap
    // buffers are measured.
    for (std::size_t i = 200; i < samples.size(); ++i) {
        worstStep = std::max(worstStep, static_cast<double>(std::abs(samples[i] - samples[i - 1])));
    }
    // A 440 Hz sine of peak 0.5 moves at most 2π·440·0.5 / 16000 ≈ 0.0864 between samples.
    EXPECT_LT(worstStep, 0.09);
}

TEST_F(AudioRecorderTest, StartAndStopOrder) {
    AudioRecorder recorder;
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(recorder.stop().empty()) << "stop without start";
    EXPECT_TRUE(recorder.currentSamples().empty());

    recorder.setInputDeviceUID("headset");
    recorder.start();
    EXPECT_TRUE(recorder.isRecording());
    backend->pump(2);
    recorder.setInputDeviceUID("builtin");
    // Because the second start is ignored, the UID change made meanwhile takes effect only at the
    // next start, and the backend still has a single session on the headset.
    recorder.start();  // already recording: nothing changes
    EXPECT_EQ(backend->startedDevices(), std::vector<std::uint32_t>{headsetId});
    EXPECT_EQ(backend->runningSessions(), 1u);
    backend->pump(1);
    const std::vector<float> first = recorder.stop();
    EXPECT_FALSE(recorder.isRecording());
    // Two buffers before the ignored start plus one after, each 4096 samples at the headset's 1:1
    // rate.
    EXPECT_EQ(first.size(), 3u * 4096);
    EXPECT_EQ(backend->runningSessions(), 0u);
    EXPECT_TRUE(recorder.stop().empty()) << "a second stop";
    // pump returns the number of buffers it delivered, and with no running session it delivers
    // none.
    EXPECT_EQ(backend->pump(1), 0u) << "nothing is captured after stopping";

    // The next recording holds only its own samples.
    backend->setSignal(Signal::silence);
    recorder.setInputDeviceUID("headset");
    const std::vector<float> second = record(recorder, 2);
    EXPECT_EQ(second.size(), 2u * 4096);
    EXPECT_TRUE(std::all_of(second.begin(), second.end(), [](float s) { return s == 0.0f; }));
    // The first recording carried a tone, so the all-zero second recording shows that none of the
    // first one's samples were carried over.
    EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](float s) { return s != 0.0f; }));
}

TEST_F(AudioRecorderTest, RecentSamplesAreTheTailOfTheRecording) {
    AudioRecorder recorder;
    recorder.setInputDeviceUID("headset");  // 16 kHz: one sample per captured frame
    recorder.start();
    // 19·4096 = 77824 samples, fewer than 20 s, so a 20 s window returns all of them.
    backend->pump(19);  // 77824 samples, 4.86 s
    EXPECT_EQ(recorder.currentSamples(20).size(), 77824u);
    EXPECT_EQ(recorder.collectedSampleCount(), 77824u);
    backend->pump(100);  // 487424 samples, 30.46 s
    const std::vector<float> all = recorder.currentSamples();
    ASSERT_EQ(all.size(), 119u * 4096);
    const std::vector<float> last20 = recorder.currentSamples(20);
    // 20 s · 16000 = 320000 samples, taken from the end of the 119-buffer recording.
    ASSERT_EQ(last20.size(), 320000u);
    EXPECT_TRUE(std::equal(last20.begin(), last20.end(), all.end() - 320000));

    struct Case {
        std::optional<double> seconds;
        std::size_t count;
    };
    // A window is seconds·16000 samples, floored: 0.5 s gives 8000, and 0.00001 s gives 0.16,
    // which floors to 0. Zero, negative and NaN windows return nothing, while an infinite or
    // absent window returns everything.
    for (const Case& c : {Case{0.5, 8000}, Case{0.00001, 0}, Case{0, 0}, Case{-1, 0}, Case{std::nan(""), 0},
                          Case{INFINITY, all.size()}, Case{std::nullopt, all.size()}}) {
        EXPECT_EQ(recorder.currentSamples(c.seconds).size(), c.count) << c.seconds.value_or(-99);
    }
    EXPECT_TRUE(recorder.isRecording()) << "reading does not end the recording";
    EXPECT_EQ(recorder.stop().size(), all.size());
    EXPECT_EQ(recorder.collectedSampleCount(), 0u) << "stop hands the samples over";
}

TEST_F(AudioRecorderTest, DeviceSelection) {
    AudioRecorder recorder;
    // An unknown UID, a UID differing only in case, and no UID at all each fall back to the
    // default input.
    for (const std::optional<std::string>& uid : {std::optional<std::string>("headset"),
                                                  std::optional<std::string>("unplugged"),
                                                  std::optional<std::string>("HEADSET"), std::optional<std::string>()}) {
        recorder.setInputDeviceUID(uid);
        record(recorder, 1);
    }
    EXPECT_EQ(backend->startedDevices(), (std::vector<std::uint32_t>{headsetId, builtinId, builtinId, builtinId}));

    // Without a default input and without a match the engine keeps the device it had.
    recorder.setInputDeviceUID("headset");
    record(recorder, 1);
    // Default id 0 means there is no default input, so the unmatched UID reuses the headset that
    // the previous recording started.
    backend->setDevices({{{headsetId, "headset", "USB Headset", 1}, {16000, 1}}}, 0);
    recorder.setInputDeviceUID("unplugged");
    // Exactly one buffer's 4096 samples confirms that the 16 kHz headset was used rather than a
    // resampled device.
    EXPECT_EQ(record(recorder, 1).size(), 4096u);
    EXPECT_EQ(backend->startedDevices().back(), headsetId);
}

TEST_F(AudioRecorderTest, FailedStartsLeaveTheRecorderIdle) {
    // Set to English so that what() can be compared against the English text.
    defaults->set("uiLanguage", "en");
    // No input at all: a fresh engine looks at the (missing) default input.
    backend->setDevices({}, 0);
    {
        AudioRecorder recorder;
        const QuilloError error = quilloErrorOf([&] { recorder.start(); });
        EXPECT_EQ(error.code(), QuilloError::Code::microphoneUnavailable);
        EXPECT_STREQ(error.what(), "Microphone unavailable");
        EXPECT_FALSE(recorder.isRecording());
        EXPECT_EQ(backend->runningSessions(), 0u);
    }

    // A format no converter takes.
    backend->setDevices({{{7, "array", "Microphone Array", 65}, {48000, 65}}}, 7);
    {
        AudioRecorder recorder;
        const QuilloError error = quilloErrorOf([&] { recorder.start(); });
        EXPECT_EQ(error.code(), QuilloError::Code::audioFormat);
        EXPECT_EQ(error.detail(), "нет конвертера 65 ch, 48000 Hz, Float32, deinterleaved → 16 кГц");
        EXPECT_EQ(std::string(error.what()), "Audio error: " + error.detail());
        EXPECT_FALSE(recorder.isRecording());
    }

    // Capture that does not start: the platform's error, and the next start works.
    backend->setDevices({{{builtinId, "builtin", "Built-in Microphone", 2}, {48000, 2}}}, builtinId);
    AudioRecorder recorder;
    // The backend's own AudioCaptureError propagates as it is, without being wrapped in a
    // QuilloError.
    backend->failNextStart(AudioCaptureError::streamFailed("refused"));
    EXPECT_THROW(recorder.start(), AudioCaptureError);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(recorder.stop().empty());
    // Three 48 kHz buffers yield about 3·1365 samples, less the resampler's delay, which shows the
    // engine recovered after the failure.
    EXPECT_GT(record(recorder, 3).size(), 4096u - 512);
}

TEST_F(AudioRecorderTest, DroppingTheRecorderEndsItsCapture) {
    // The counter is atomic because the level callback runs from the pump.
    std::atomic<int> levels = 0;
    {
        AudioRecorder recorder;
        recorder.setOnLevel([&](float) { ++levels; });
        recorder.start();
        backend->pump(1);
    }
    EXPECT_EQ(backend->runningSessions(), 0u);
    // Pumping after the recorder is destroyed reaches no session, so the count stays at the one
    // level from before.
    backend->pump(1);
    EXPECT_EQ(levels, 1);
}

TEST_F(AudioRecorderTest, ReadingWhileTheCaptureThreadAppends) {
    AudioRecorder recorder;
    std::atomic<std::size_t> reported = 0;
    recorder.setOnLevel([&](float) { ++reported; });
    recorder.setInputDeviceUID("headset");
    recorder.start();
    // The capture thread appends buffers while this thread reads a one-second window, capped at
    // 16000 samples.
    std::thread capture([&] { backend->pump(200); });
    std::size_t previous = 0;
    while (reported < 200) {
        const std::size_t now = recorder.currentSamples(1).size();
        EXPECT_GE(now, std::min<std::size_t>(previous, 16000));
        // Each buffer is appended whole, so a reader sees either a multiple of 4096 or the full
        // 16000-sample window cut from a longer recording.
        EXPECT_EQ(now % 4096 == 0 || now == 16000, true) << "whole buffers only: " << now;
        previous = now;
    }
    capture.join();
    EXPECT_EQ(recorder.stop().size(), 200u * 4096);
}

TEST(QuilloError, DescriptionsFollowTheInterfaceLanguage) {
    testsupport::ScopedUserDefaults defaults;
    struct Case {
        QuilloError error;
        std::string ru;
        std::string en;
    };
    const Case cases[] = {
        {QuilloError::audioFormat("abc"), "Ошибка аудио: abc", "Audio error: abc"},
        {QuilloError::modelNotLoaded(), "Модель распознавания ещё не загружена", "The speech model isn't loaded yet"},
        {QuilloError::microphoneUnavailable(), "Микрофон недоступен", "Microphone unavailable"},
    };
    // The language is read each time a description is built, so the same error object changes text
    // when uiLanguage is switched.
    for (const Case& c : cases) {
        defaults->set("uiLanguage", "ru");
        EXPECT_EQ(c.error.localizedDescription(), c.ru);
        defaults->set("uiLanguage", "en");
        EXPECT_EQ(c.error.localizedDescription(), c.en);
    }
    defaults->set("uiLanguage", "ru");
    // what() follows uiLanguage just as localizedDescription does.
    EXPECT_STREQ(QuilloError::microphoneUnavailable().what(), "Микрофон недоступен");
}
