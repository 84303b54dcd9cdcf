/*
 * Tests AudioConverter, which turns audio files, float arrays, PCM buffers and sample buffers into
 * mono samples at a target rate (16 kHz unless one is given). Files are made by ffmpeg through the
 * test-support helpers and compared against ffmpeg's own decoding. Length is checked within tight
 * tolerances and content by normalised correlation or by exact equality. The local helpers build
 * sine tones, measure a single frequency with one DFT bin, find the strongest frequency on a 10 Hz
 * grid, and build PCM buffers from per-channel floats. Other cases check error kinds and exact
 * messages, debug log lines under the logger name "AudioConverter", and how a result for a file of
 * estimated length is sized.
 */
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/Audio/AudioConverterError.hpp"
#include "Platform/AudioIO/AVAudioFile.hpp"
#include "Platform/AudioIO/AVAudioPCMBuffer.hpp"
#include "Platform/AudioIO/CMSampleBuffer.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/GeneratedAudio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <numbers>

using murmel::AudioConverter;
using murmel::AudioConverterError;
using platform::AVAudioCommonFormat;
using platform::AVAudioFormat;
using platform::AVAudioPCMBuffer;

namespace {

// Sample i is amplitude × sin(2π·frequency·i/rate); for 440 Hz at 48 kHz one period is about 109
// samples.
std::vector<float> sine(double frequency, double rate, std::size_t count, float amplitude = 0.5f) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    }
    return out;
}

// Magnitude of one frequency in the samples (a single DFT bin at an arbitrary frequency).
double magnitudeAt(const std::vector<float>& samples, double frequency, double rate) {
    // The sum is divided by the sample count, so a sine of amplitude A measured at its own
    // frequency gives about A/2, which is why callers double it; amplitude 0.5 gives about 0.25.
    double re = 0, im = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double angle = 2 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
        re += samples[i] * std::cos(angle);
        im -= samples[i] * std::sin(angle);
    }
    return std::hypot(re, im) / static_cast<double>(samples.size());
}

// The frequency, in 10 Hz steps from 100 to 4000 Hz, where the samples have the most energy.
double dominantFrequency(const std::vector<float>& samples, double rate) {
    // Starting at −1 makes the first frequency win; the strict `>` keeps the lower frequency on a
    // tie. The grid has 391 frequencies, each a full pass over the samples.
    double best = 0, bestMagnitude = -1;
    for (double f = 100; f <= 4000; f += 10) {
        const double m = magnitudeAt(samples, f, rate);
        if (m > bestMagnitude) {
            bestMagnitude = m;
            best = f;
        }
    }
    return best;
}

// The largest normalised correlation of `a` and `b` over shifts of up to 200 samples.
double bestCorrelation(const std::vector<float>& a, const std::vector<float>& b) {
    // A positive shift pairs a[i] with b[i + shift]; pairs outside `b` are skipped. Normalising by
    // both energies makes the result independent of gain: 1 for signals equal up to a positive
    // scale.
    double best = -1;
    for (int shift = -200; shift <= 200; ++shift) {
        double ab = 0, aa = 0, bb = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const auto j = static_cast<std::ptrdiff_t>(i) + shift;
            if (j < 0 || j >= static_cast<std::ptrdiff_t>(b.size())) continue;
            ab += double{a[i]} * b[static_cast<std::size_t>(j)];
            aa += double{a[i]} * a[i];
            bb += double{b[static_cast<std::size_t>(j)]} * b[static_cast<std::size_t>(j)];
        }
        // A shift whose overlapping parts are silent in either signal is ignored, since the ratio
        // would divide by zero.
        if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return best;
}

// Frame capacity and frame length both come from the first channel, so every channel must hold at
// least that many samples.
std::unique_ptr<AVAudioPCMBuffer> makeBuffer(AVAudioCommonFormat type, double rate, std::uint32_t channels,
                                             bool interleaved, const std::vector<std::vector<float>>& data) {
    const auto format = AVAudioFormat::make(type, rate, channels, interleaved);
    auto buffer = AVAudioPCMBuffer::make(*format, static_cast<std::uint32_t>(data[0].size()));
    for (std::uint32_t c = 0; c < channels; ++c) {
        // Floats are written into whatever sample type the format has, so Int16 buffers get
        // quantised values.
        buffer->writeChannelFromFloat(c, 0, static_cast<std::uint32_t>(data[c].size()), data[c].data());
    }
    // The length is set after writing, making the whole capacity valid frames.
    buffer->setFrameLength(static_cast<std::uint32_t>(data[0].size()));
    return buffer;
}

}  // namespace

TEST(AudioConverterTest, ConvertsFilesOfManyFormatsTo16kHzMono) {
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    testsupport::GeneratedAudio audio;
    // The same espeak-ng speech as `audio.speech()`, decoded once for the whole run.
    using testsupport::SharedAudio;
    // The duration comes from a decode at 22050 Hz: for example 44100 samples give 2.0 s, so about
    // 32000 samples are expected at 16 kHz.
    const double seconds = static_cast<double>(SharedAudio::decodeWithFfmpeg(SharedAudio::speech(), 22050).size()) / 22050.0;
    // The 16 kHz decode is the reference the converter's output is correlated with.
    const auto original = SharedAudio::decodeWithFfmpeg(SharedAudio::speech(), 16000);
    // name, ffmpeg's arguments
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"stereo44.mp3", "-ar 44100 -ac 2"},
        {"stereo44.flac", "-ar 44100 -ac 2"},
        {"mono48.wav", "-ar 48000"},
        {"mono8.wav", "-ar 8000 -ac 1"},
        {"six.wav", "-ar 48000 -af 'pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0'"},
        {"mono16.m4a", "-ar 16000 -c:a aac"},
    };
    // The 5.1 case copies the first channel into all six, so averaging the channels keeps the
    // speech.
    const auto paths = audio.convertAll(cases);
    const AudioConverter converter;
    for (const auto& path : paths) {
        SCOPED_TRACE(path.filename().string());
        const auto samples = converter.resampleAudioFile(path);
        // Within 1 % of the duration times 16000.
        EXPECT_NEAR(static_cast<double>(samples.size()), seconds * 16000, seconds * 16000 * 0.01);
        // The speech survives: the result follows the original speech, whatever the gain of the mix.
        EXPECT_GT(bestCorrelation(samples, original), 0.97);
    }
}

TEST(AudioConverterTest, KeepsTheFrequencyOfATone) {
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    testsupport::GeneratedAudio audio;
    // One second of a 1 kHz tone, stereo at 44.1 kHz, stored as FLAC.
    const auto path = audio.tone("tone.flac", 1000, 1.0, "-ar 44100 -ac 2");
    const auto samples = AudioConverter().resampleAudioFile(path);
    // 160 samples is 1 % of the one-second length.
    ASSERT_NEAR(static_cast<double>(samples.size()), 16000, 160);
    EXPECT_EQ(dominantFrequency(samples, 16000), 1000);
    // Nearly all of the energy stays at 1 kHz.
    const std::vector<float> middle(samples.begin() + 2000, samples.end() - 2000);
    double energy = 0;
    for (float s : middle) energy += double{s} * s;
    const double toneAmplitude = 2 * magnitudeAt(middle, 1000, 16000);
    // A sine of amplitude A has mean power A²/2; if the whole mean power matches that of the 1 kHz
    // part, nearly nothing lies elsewhere. With A = 0.5 both sides are 0.125.
    EXPECT_NEAR(toneAmplitude * toneAmplitude / 2, energy / static_cast<double>(middle.size()), 1e-3);
}

// Half-length files of three formats, a text file and a missing path must all fail with the
// reader's AudioFileError.
TEST(AudioConverterTest, DamagedAndForeignFilesFailWithTheReadersError) {
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    testsupport::GeneratedAudio audio;
    const AudioConverter converter;
    for (const char* name : {"cut.mp3", "cut.flac", "cut.wav"}) {
        SCOPED_TRACE(name);
        // `name + 3` drops the leading "cut", so "cut.mp3" becomes "whole.mp3".
        const auto whole = audio.convert(std::string("whole") + (name + 3), "-ar 44100 -ac 2");
        // Keeps half of the whole file's bytes under the "cut" name.
        const auto cut = audio.truncated(whole, name, 0.5);
        try {
            converter.resampleAudioFile(cut);
            ADD_FAILURE() << "a file cut in half converted without an error";
        } catch (const platform::AudioFileError& error) {
            // Either error kind is accepted, but the message must name the damaged file.
            EXPECT_TRUE(error.kind() == platform::AudioFileError::Code::endedEarly ||
                        error.kind() == platform::AudioFileError::Code::readFailed);
            EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
        }
    }
    const auto text = audio.directory() / "notes.txt";
    std::ofstream(text) << "These are not the sounds you are looking for.\n";
    try {
        converter.resampleAudioFile(text);
        ADD_FAILURE() << "a text file converted";
    } catch (const platform::AudioFileError& error) {
        EXPECT_EQ(error.kind(), platform::AudioFileError::Code::openFailed);
        // The message quotes the file name in curly quotes and ends with the decoder's reason.
        EXPECT_EQ(std::string(error.what()),
                  "The audio file \u201Cnotes.txt\u201D could not be opened: Invalid data found when processing input");
    }
    EXPECT_THROW(converter.resampleAudioFile(audio.directory() / "missing.wav"), platform::AudioFileError);
}

// Covers empty input, equal rates, 48 kHz to 16 kHz and 24 kHz, and a zero target rate.
TEST(AudioConverterTest, ResamplesArraysAndPassesEqualRatesThrough) {
    const AudioConverter converter;
    // Empty input gives empty output without regard to the rate.
    EXPECT_TRUE(converter.resample({}, 48000).empty());
    const std::vector<float> same = {0.1f, -0.2f, 0.3f};
    // Input already at the 16 kHz target comes back unchanged.
    EXPECT_EQ(converter.resample(same, 16000), same);

    const auto input = sine(440, 48000, 48000);
    const auto output = converter.resample(input, 48000);
    // One second at 48 kHz gives 16000 samples, within 2.
    EXPECT_NEAR(static_cast<double>(output.size()), 16000, 2);
    EXPECT_EQ(dominantFrequency(output, 16000), 440);
    // A clean filter: the tone's amplitude is kept away from the edges.
    const std::vector<float> middle(output.begin() + 1000, output.end() - 1000);
    // The tone's amplitude of 0.5 must stay within 0.005, so the filter neither boosts nor cuts
    // 440 Hz.
    EXPECT_NEAR(2 * magnitudeAt(middle, 440, 16000), 0.5, 0.005);

    // A converter with a 24 kHz target and no debug lines; `std::nullopt` in its place gives the
    // 16 kHz default.
    const AudioConverter to24k(24000.0, false);
    EXPECT_NEAR(static_cast<double>(to24k.resample(input, 48000).size()), 24000, 2);
    // A target rate of 0 is rejected when the converter is made.
    EXPECT_THROW(AudioConverter(0.0, false), std::invalid_argument);
}

TEST(AudioConverterTest, RatesThatAreNotPositiveNumbersSaySo) {
    const AudioConverter converter;
    const std::vector<float> samples(100, 0.1f);
    struct Case {
        double rate;
        std::string text;
    };
    // Finite rates appear with one decimal ("-8000.0"); NaN and infinity as "nan" and "inf".
    for (const auto& c : {Case{0, "0.0"}, Case{-8000, "-8000.0"}, Case{std::nan(""), "nan"},
                          Case{std::numeric_limits<double>::infinity(), "inf"}}) {
        SCOPED_TRACE(c.text);
        try {
            converter.resample(samples, c.rate);
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), "The samples' rate must be a finite number of hertz above 0, got " + c.text);
        }
        try {
            // Here the bad value is the target rate; the producer ends at once by returning no
            // chunk.
            converter.streamResample(48000, c.rate, 0, 10, [] { return std::optional<std::vector<float>>(); });
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), "The target rate must be a finite number of hertz above 0, got " + c.text);
        }
    }
}

// A producer's exception passes through unchanged, and a chunk larger than 10 samples is refused.
TEST(AudioConverterTest, StreamedResamplingPassesProducerFailuresAndRejectsOversizedChunks) {
    const AudioConverter converter;
    int calls = 0;
    try {
        converter.streamResample(48000, 16000, 100, 10, [&]() -> std::optional<std::vector<float>> {
            // The first chunk is accepted; the second call throws.
            if (++calls == 1) return std::vector<float>(10, 0.1f);
            throw std::runtime_error("disk went away");
        });
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "disk went away");
    }
    try {
        converter.streamResample(48000, 16000, 100, 10,
                                 [&]() -> std::optional<std::vector<float>> { return std::vector<float>(11, 0.1f); });
        ADD_FAILURE() << "no error";
    } catch (const AudioConverterError& error) {
        EXPECT_EQ(error.code(), AudioConverterError::Code::failedToCreateBuffer);
    }
}

// Checks which of the three ways each kind of buffer takes, by result and by log line.
TEST(AudioConverterTest, BuffersTakeTheShortcutTheConverterOrTheLinearPath) {
    const AudioConverter converter;
    const auto tone = sine(440, 16000, 1600);
    // Already the target format: copied unconverted.
    EXPECT_EQ(converter.resampleBuffer(*makeBuffer(AVAudioCommonFormat::pcmFormatFloat32, 16000, 1, false, {tone})), tone);
    // Interleaved stereo or 16-bit integers at the target rate go through the converter, unchanged in value.
    for (auto type : {AVAudioCommonFormat::pcmFormatInt16, AVAudioCommonFormat::pcmFormatFloat32}) {
        // Both channels hold the tone, so their average is the tone; 16-bit quantisation (steps of
        // 1/32768, about 3e-5) fits within 1e-4.
        const auto converted = converter.resampleBuffer(*makeBuffer(type, 16000, 2, true, {tone, tone}));
        ASSERT_EQ(converted.size(), tone.size());
        for (std::size_t i = 0; i < tone.size(); ++i) EXPECT_NEAR(converted[i], tone[i], 1e-4);
    }
    // Two channels are averaged by the converter.
    const std::vector<float> silent(1600, 0.0f);
    // Tone and silence average to half the tone.
    const auto averaged = converter.resampleBuffer(*makeBuffer(AVAudioCommonFormat::pcmFormatFloat32, 16000, 2, false, {tone, silent}));
    EXPECT_NEAR(averaged[100], tone[100] / 2, 1e-6);

    // Six channels at 48 kHz: the channel average, linearly interpolated, floor(N / 3) samples.
    std::vector<std::vector<float>> six;
    // Channel c (0 to 5) is a sine of 100·(c+1) Hz with amplitude 0.1·(c+1).
    for (int c = 0; c < 6; ++c) six.push_back(sine(100.0 * (c + 1), 48000, 1000, 0.1f * static_cast<float>(c + 1)));
    const auto linear = converter.resampleBuffer(*makeBuffer(AVAudioCommonFormat::pcmFormatFloat32, 48000, 6, false, six));
    // floor(1000 / 3) = 333 output samples.
    ASSERT_EQ(linear.size(), 333u);
    for (std::size_t i = 0; i < linear.size(); ++i) {
        float sum = 0;
        // At a ratio of 3, output i lands exactly on input 3i, so interpolation adds nothing and
        // the result is the plain channel average.
        for (const auto& channel : six) sum += channel[3 * i];
        // The expected value multiplies by 1/6 as a float, so `EXPECT_FLOAT_EQ`'s few-ULP
        // tolerance is enough.
        EXPECT_FLOAT_EQ(linear[i], sum * (1.0f / 6.0f));
    }
    // Six channels already at the target rate: the average, no interpolation and no log line.
    testsupport::ScopedLogCapture capture;
    // Debug lines on, with the default 16 kHz target.
    const AudioConverter debugging(std::nullopt, true);
    std::vector<std::vector<float>> sixAt16k(6, tone);
    EXPECT_EQ(debugging.resampleBuffer(*makeBuffer(AVAudioCommonFormat::pcmFormatFloat32, 16000, 6, false, sixAt16k)).size(), tone.size());
    // Averaging six channels at the target rate writes no log line.
    EXPECT_TRUE(capture->messages("AudioConverter").empty());
    debugging.resampleBuffer(*makeBuffer(AVAudioCommonFormat::pcmFormatFloat32, 48000, 6, false, six));
    // Rates appear with one decimal and the arrow character between source and target.
    EXPECT_EQ(capture->messages("AudioConverter"),
              std::vector<std::string>{"Manual resampling: 6 channels \u2192 mono, 48000.0Hz \u2192 16000.0Hz"});
    // Integer samples in three or more channels cannot take the linear path.
    try {
        // Int16 samples in three channels at 48 kHz are refused with the buffer-creation message.
        converter.resampleBuffer(*makeBuffer(AVAudioCommonFormat::pcmFormatInt16, 48000, 3, false, {tone, tone, tone}));
        ADD_FAILURE() << "no error";
    } catch (const AudioConverterError& error) {
        EXPECT_STREQ(error.what(), "Failed to create conversion buffer");
    }
}

TEST(AudioConverterTest, DebugLinesReportCountsAndRatio) {
    testsupport::ScopedLogCapture capture;
    const AudioConverter converter(std::nullopt, true);
    // 4800 samples at 48 kHz become 1600; the ratio is printed at full precision, 16000/48000 =
    // 0.3333333333333333.
    const auto output = converter.resample(std::vector<float>(4800, 0.0f), 48000);
    ASSERT_EQ(output.size(), 1600u);
    // 3200 samples at 32 kHz become 1600, ratio 0.5.
    const auto buffer = makeBuffer(AVAudioCommonFormat::pcmFormatFloat32, 32000, 1, false, {std::vector<float>(3200, 0.0f)});
    EXPECT_EQ(converter.resampleBuffer(*buffer).size(), 1600u);
    EXPECT_EQ(capture->messages("AudioConverter"),
              (std::vector<std::string>{"Audio resample: 4800 samples \u2192 1600 samples, ratio: 0.3333333333333333",
                                        "Audio conversion: 3200 samples \u2192 1600 samples, ratio: 0.5"}));
}

TEST(AudioConverterTest, SampleBuffersAreCopiedOrFailWithTheirDescriptions) {
    const AudioConverter converter;
    const auto format = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 32000, 1, false);
    // 640 Int16 frames of one channel take 1280 bytes.
    std::vector<std::byte> bytes(640 * 2);
    const auto tone = sine(440, 32000, 640);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        // Scaled to 16-bit: the 0.5 amplitude becomes about ±16383.
        const auto value = static_cast<std::int16_t>(tone[i] * 32767);
        std::memcpy(bytes.data() + 2 * i, &value, 2);
    }
    const platform::CMSampleBuffer good(format->streamDescription(), 640, bytes);
    // 32 kHz to 16 kHz halves the frames: 640 become 320.
    EXPECT_EQ(converter.resampleSampleBuffer(good).size(), 320u);

    struct Case {
        platform::CMSampleBuffer buffer;
        std::string description;
    };
    platform::AudioStreamBasicDescription unsigned8 = format->streamDescription();
    // Clearing the flags and using 8 bits per sample gives a description the converter cannot turn
    // into a source format.
    unsigned8.formatFlags = 0;
    unsigned8.bitsPerChannel = 8;
    unsigned8.bytesPerFrame = 1;
    const std::vector<Case> cases = {
        {platform::CMSampleBuffer(std::nullopt, 640, bytes), "Sample buffer is missing a valid audio format description."},
        {platform::CMSampleBuffer(unsigned8, 640, bytes),
         "Failed to create a source audio format description for CMSampleBuffer."},
        {platform::CMSampleBuffer(format->streamDescription(), 640, std::vector<std::byte>(100)),
         "Failed to copy samples from CMSampleBuffer (status: -12732)"},
    };
    for (const auto& c : cases) {
        try {
            converter.resampleSampleBuffer(c.buffer);
            ADD_FAILURE() << "no error for " << c.description;
        } catch (const AudioConverterError& error) {
            EXPECT_EQ(error.what(), c.description);
        }
    }
    // Without an underlying error the text reads "Unknown error"; otherwise the underlying error's
    // text is used.
    EXPECT_STREQ(AudioConverterError::conversionFailed(std::nullopt).what(), "Audio conversion failed: Unknown error");
    EXPECT_STREQ(AudioConverterError::conversionFailed(platform::DomainError("AudioConverter", 2, "filter broke")).what(),
                 "Audio conversion failed: filter broke");
    EXPECT_STREQ(AudioConverterError::failedToCreateConverter().what(), "Failed to create audio converter");
}

// Files whose length is unknown (WAV with a data size of 0xFFFFFFFF or 0) or only estimated (Matroska,
// WebM, and MPEG-TS, whose duration the demuxer works out from timestamps), and a 16 kHz WAV whose
// header claims 1000 samples more than it holds (within the decoder's allowance for codec padding): all
// are converted to their end, as ffmpeg decodes them.
TEST(AudioConverterTest, ConvertsFilesOfUnknownOrEstimatedLengthToTheirEnd) {
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    using testsupport::SharedAudio;
    const AudioConverter converter;
    const auto transportStream =
        SharedAudio::make("aac.ts", "ffmpeg -nostdin -y -i '" + SharedAudio::speech().string() + "' -c:a aac -f mpegts {out}");
    const std::vector<std::filesystem::path> paths{SharedAudio::pipedWav(),     SharedAudio::sizeZeroWav(),
                                                   SharedAudio::aacInMatroska(5), SharedAudio::vorbisWebm(),
                                                   transportStream,               SharedAudio::overclaimingWav(16000, 2000)};
    // All references are decoded in one call, in the order of `paths`.
    const auto references = SharedAudio::decodeAllWithFfmpeg(paths, 16000);
    for (std::size_t k = 0; k < paths.size(); ++k) {
        const auto& path = paths[k];
        SCOPED_TRACE(path.filename().string());
        const auto samples = converter.resampleAudioFile(path);
        const auto& reference = references[k];
        const auto expected = static_cast<double>(reference.size());
        EXPECT_NEAR(static_cast<double>(samples.size()), expected, expected * 0.001);
        EXPECT_GT(bestCorrelation(samples, reference), 0.99);
    }
}

// An hour of audio at 16 kHz is 230 MB: a result grown by doubling past a length that was not known
// would hold up to twice that.
TEST(AudioConverterTest, TheResultOfAFileWithAnEstimatedLengthIsSizedFromTheEstimate) {
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    // Sixty seconds of AAC in Matroska whose start carries no timing.
    const auto samples = AudioConverter().resampleAudioFile(testsupport::SharedAudio::aacInMatroskaWithUntimedStart(60));
    // 960000 samples, within 960.
    EXPECT_NEAR(static_cast<double>(samples.size()), 60.0 * 16000, 60.0 * 16000 * 0.001);
    // Capacity at most 3 % above the size shows the result was reserved from the estimate rather
    // than grown by doubling.
    EXPECT_LE(static_cast<double>(samples.capacity()), 1.03 * static_cast<double>(samples.size()));
}

// A file of many chunks (twelve seconds, read a second at a time on a thread of its own, a few chunks
// ahead of the rate converter) gives exactly the samples of its audio read here, folded to one channel
// and converted in one piece: every chunk once and in order, whatever the reading thread's pace. Cut
// short, it fails after many chunks were converted, rather than giving a shortened result.
TEST(AudioConverterTest, AFileReadAheadGivesItsAudioConvertedInOnePiece) {
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    using testsupport::SharedAudio;
    // Twelve seconds of stereo at 44.1 kHz: a 180 Hz tone plus seeded pink noise, mixed
    // differently into each channel so that folding to mono matters.
    const auto path = SharedAudio::make(
        "twelve-seconds.flac",
        "ffmpeg -nostdin -y -f lavfi -i 'sine=frequency=180:sample_rate=44100:duration=12' "
        "-f lavfi -i 'anoisesrc=color=pink:sample_rate=44100:amplitude=0.05:duration=12:seed=7' "
        "-filter_complex '[0][1]amerge=inputs=2,pan=stereo|c0=0.7*c0+c1|c1=0.5*c0+c1' -ar 44100 -ac 2 {out}");

    // Reads the whole file here in a single read, as a reference for the converter's chunked path.
    platform::AVAudioFile file(path);
    ASSERT_EQ(file.processingFormat().channelCount(), 2u);
    ASSERT_EQ(file.length(), 12 * 44100);
    // One frame more than the file's length, so a single read takes all of it.
    auto buffer = AVAudioPCMBuffer::make(file.processingFormat(), 12 * 44100 + 1);
    file.read(*buffer);
    ASSERT_EQ(buffer->frameLength(), 12u * 44100);
    // The decoding read here is ffmpeg's, sample for sample (16-bit samples scaled by 1/32768).
    const auto interleaved = SharedAudio::decodeWithFfmpeg(path, 44100, 2);
    ASSERT_EQ(interleaved.size(), 2u * buffer->frameLength());
    std::vector<float> mono(buffer->frameLength());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < mono.size(); ++i) {
        const float left = buffer->floatChannelData()[0][i];
        const float right = buffer->floatChannelData()[1][i];
        // Counts frames where either channel differs from ffmpeg by any amount; exact equality is
        // required.
        differing += left != interleaved[2 * i] || right != interleaved[2 * i + 1];
        // Folds to mono by averaging the two channels.
        mono[i] = (left + right) * 0.5f;
    }
    ASSERT_EQ(differing, 0u);

    const AudioConverter converter;
    // Converted in one piece: 12 × 16000 = 192000 samples.
    const auto expected = converter.resample(mono, 44100);
    ASSERT_EQ(expected.size(), 12u * 16000);
    const auto samples = converter.resampleAudioFile(path);
    ASSERT_EQ(samples.size(), expected.size());
    std::size_t firstDifference = samples.size();
    // Stops at the first differing sample; if none differs the index stays at the size.
    for (std::size_t i = 0; i < samples.size() && firstDifference == samples.size(); ++i) {
        if (samples[i] != expected[i]) firstDifference = i;
    }
    EXPECT_EQ(firstDifference, samples.size()) << "first differing sample";

    testsupport::GeneratedAudio scratch;
    // Keeps 70 % of the file, so the failure comes after many chunks were already converted.
    const auto cut = scratch.truncated(path, "cut-late.flac", 0.7);
    try {
        converter.resampleAudioFile(cut);
        ADD_FAILURE() << "a file cut short converted without an error";
    } catch (const platform::AudioFileError& error) {
        EXPECT_TRUE(error.kind() == platform::AudioFileError::Code::endedEarly ||
                    error.kind() == platform::AudioFileError::Code::readFailed)
            << error.what();
    }
}
