#include "Platform/AudioIO/AVAudioConverter.hpp"
#include "Platform/AudioIO/AVAudioFile.hpp"
#include "Platform/AudioIO/AVAudioFormat.hpp"
#include "Platform/AudioIO/AVAudioPCMBuffer.hpp"
#include "Platform/AudioIO/AacFileWriter.hpp"
#include "Support/FileContents.hpp"
#include "Support/GeneratedAudio.hpp"
#include "Support/OddFiles.hpp"
#include "Support/RunCommand.hpp"
#include "Support/SwapAtOpen.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <numbers>
#include <set>
#include <sstream>

using namespace platform;

namespace {

std::unique_ptr<AVAudioPCMBuffer> floatBuffer(double rate, const std::vector<std::vector<float>>& channels) {
    auto buffer = AVAudioPCMBuffer::make(*AVAudioFormat::standard(rate, static_cast<std::uint32_t>(channels.size())),
                                         static_cast<std::uint32_t>(channels[0].size()));
    for (std::uint32_t c = 0; c < channels.size(); ++c) {
        buffer->writeChannelFromFloat(c, 0, static_cast<std::uint32_t>(channels[c].size()), channels[c].data());
    }
    buffer->setFrameLength(static_cast<std::uint32_t>(channels[0].size()));
    return buffer;
}

std::vector<float> sine(double frequency, double rate, std::size_t count) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    }
    return out;
}

// Runs `converter` over `input` handed out in blocks of `block` frames; with `pauses` the callback says
// "no data now" after every block, as a live source does, and the caller comes back for more.
std::vector<float> convertInBlocks(AVAudioConverter& converter, const std::vector<float>& input, std::uint32_t block,
                                   bool pauses, std::vector<AVAudioConverterOutputStatus>* statuses = nullptr) {
    auto output = AVAudioPCMBuffer::make(converter.outputFormat(), 1024);
    auto piece = AVAudioPCMBuffer::make(converter.inputFormat(), block);
    std::size_t position = 0;
    bool handedSinceResume = false;
    std::vector<float> result;
    for (int guard = 0; guard < 100000; ++guard) {
        std::optional<DomainError> error;
        handedSinceResume = false;
        const auto status = converter.convert(*output, error, [&](std::uint32_t, AVAudioConverterInputStatus& s) {
            if (position >= input.size()) {
                s = AVAudioConverterInputStatus::endOfStream;
                return static_cast<const AVAudioPCMBuffer*>(nullptr);
            }
            if (pauses && handedSinceResume) {
                s = AVAudioConverterInputStatus::noDataNow;
                return static_cast<const AVAudioPCMBuffer*>(nullptr);
            }
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, input.size() - position));
            piece->writeChannelFromFloat(0, 0, n, input.data() + position);
            piece->setFrameLength(n);
            position += n;
            handedSinceResume = true;
            s = AVAudioConverterInputStatus::haveData;
            return static_cast<const AVAudioPCMBuffer*>(piece.get());
        });
        EXPECT_NE(status, AVAudioConverterOutputStatus::error) << (error ? error->what() : "");
        if (statuses) statuses->push_back(status);
        const float* data = output->floatChannelData()[0];
        result.insert(result.end(), data, data + output->frameLength());
        if (status == AVAudioConverterOutputStatus::endOfStream || status == AVAudioConverterOutputStatus::error) break;
    }
    return result;
}

// Every frame of `file` from its read position, one run per channel, read in pieces of `piece` frames.
std::vector<std::vector<float>> readToEnd(AVAudioFile& file, std::uint32_t piece = 4096) {
    auto buffer = AVAudioPCMBuffer::make(file.processingFormat(), piece);
    std::vector<std::vector<float>> channels(file.processingFormat().channelCount());
    for (;;) {
        file.read(*buffer);
        if (buffer->frameLength() == 0) return channels;
        for (std::size_t c = 0; c < channels.size(); ++c) {
            const float* data = buffer->floatChannelData()[c];
            channels[c].insert(channels[c].end(), data, data + buffer->frameLength());
        }
    }
}

// The frames of `channels` interleaved, as ffmpeg writes them.
std::vector<float> interleave(const std::vector<std::vector<float>>& channels) {
    std::vector<float> out;
    for (std::size_t i = 0; i < channels[0].size(); ++i) {
        for (const auto& channel : channels) out.push_back(channel[i]);
    }
    return out;
}

// Runs the test from `folder`, so that relative paths resolve there; the previous folder comes back.
class ScopedCurrentPath {
public:
    explicit ScopedCurrentPath(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~ScopedCurrentPath() { std::filesystem::current_path(previous_); }

private:
    std::filesystem::path previous_;
};

std::string base64(const std::string& bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 2]);
        out += digits[(group >> 18) & 63];
        out += digits[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[group & 63] : '=';
    }
    return out;
}

}  // namespace

TEST(AVAudioFormatTest, MakesOnlyValidPcmFormats) {
    EXPECT_FALSE(AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 0, 1, false));
    EXPECT_FALSE(AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, std::nan(""), 1, false));
    EXPECT_FALSE(AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 16000, 0, false));
    EXPECT_FALSE(AVAudioFormat::make(AVAudioCommonFormat::otherFormat, 16000, 1, false));
    const auto stereo = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 44100, 2, true);
    ASSERT_TRUE(stereo);
    EXPECT_EQ(stereo->description(), "2 ch, 44100 Hz, Int16, interleaved");
    EXPECT_EQ(AVAudioFormat::make(stereo->streamDescription()), stereo);
    auto description = stereo->streamDescription();
    description.bytesPerFrame = 3;  // not packed
    EXPECT_FALSE(AVAudioFormat::make(description));
}

TEST(AVAudioPCMBufferTest, ConvertsSampleTypesAndLayouts) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> values = {0.5f, -1.0f, 1.5f, nan};
    for (auto type : {AVAudioCommonFormat::pcmFormatInt16, AVAudioCommonFormat::pcmFormatInt32,
                      AVAudioCommonFormat::pcmFormatFloat64}) {
        auto buffer = AVAudioPCMBuffer::make(*AVAudioFormat::make(type, 8000, 2, true), 4);
        buffer->writeChannelFromFloat(1, 0, 4, values.data());
        std::vector<float> back(4), other(4, 9.0f);
        buffer->copyChannelAsFloat(1, 0, 4, back.data());
        buffer->copyChannelAsFloat(0, 0, 4, other.data());
        EXPECT_NEAR(back[0], 0.5f, 1e-4);
        EXPECT_NEAR(back[1], -1.0f, 1e-4);
        EXPECT_EQ(other, std::vector<float>(4, 0.0f));  // the other channel is untouched
        if (type != AVAudioCommonFormat::pcmFormatFloat64) {
            EXPECT_NEAR(back[2], 1.0f, 1e-4);  // integers clamp at full scale
            EXPECT_EQ(back[3], 0.0f);          // and a NaN becomes silence
        }
    }
    auto buffer = AVAudioPCMBuffer::make(*AVAudioFormat::standard(8000, 1), 4);
    EXPECT_THROW(buffer->setFrameLength(5), std::out_of_range);
    EXPECT_EQ(buffer->int16ChannelData(), nullptr);
    EXPECT_NE(buffer->floatChannelData(), nullptr);
    EXPECT_FALSE(AVAudioPCMBuffer::make(*AVAudioFormat::standard(8000, 64), 0xFFFFFFFF));
}

TEST(AVAudioConverterTest, KeepsItsStateAcrossInputThatRunsDry) {
    const auto input = sine(1000, 48000, 48000);
    const auto from = *AVAudioFormat::standard(48000, 1);
    const auto to = *AVAudioFormat::standard(16000, 1);
    auto whole = AVAudioConverter::make(from, to);
    const auto reference = convertInBlocks(*whole, input, 48000, false);
    EXPECT_EQ(reference.size(), 16000u);

    auto live = AVAudioConverter::make(from, to);
    std::vector<AVAudioConverterOutputStatus> statuses;
    const auto pieced = convertInBlocks(*live, input, 4096, true, &statuses);
    ASSERT_EQ(pieced.size(), reference.size());
    for (std::size_t i = 0; i < pieced.size(); ++i) ASSERT_NEAR(pieced[i], reference[i], 1e-6) << i;
    EXPECT_EQ(statuses.back(), AVAudioConverterOutputStatus::endOfStream);
    // Nothing to give and nothing buffered: the input ran dry, and the stream is not over.
    auto idle = AVAudioConverter::make(from, to);
    auto output = AVAudioPCMBuffer::make(to, 100);
    std::optional<DomainError> error;
    const auto noData = [](std::uint32_t, AVAudioConverterInputStatus& s) {
        s = AVAudioConverterInputStatus::noDataNow;
        return static_cast<const AVAudioPCMBuffer*>(nullptr);
    };
    EXPECT_EQ(idle->convert(*output, error, noData), AVAudioConverterOutputStatus::inputRanDry);
    EXPECT_EQ(idle->convert(*output, error, noData), AVAudioConverterOutputStatus::inputRanDry);
    EXPECT_EQ(output->frameLength(), 0u);

    // No delay: an impulse at 0.1 s comes out at 0.1 s.
    std::vector<float> click(48000, 0.0f);
    click[4800] = 1.0f;
    auto best = AVAudioConverter::make(from, to);
    best->setSampleRateConverterAlgorithm(AVSampleRateConverterAlgorithm::mastering);
    best->setSampleRateConverterQuality(AVAudioQuality::max);
    const auto out = convertInBlocks(*best, click, 1000, false);
    EXPECT_EQ(std::max_element(out.begin(), out.end()) - out.begin(), 1600);
}

// The rate converter writes into the output buffer directly while nothing waits before it, and keeps
// the rest for the next call: however input and output are cut, the frames come out whole and in order.
TEST(AVAudioConverterTest, GivesTheSameFramesHoweverInputAndOutputAreCut) {
    const auto input = sine(1000, 48000, 20000);
    const auto from = *AVAudioFormat::standard(48000, 1);
    const auto to = *AVAudioFormat::standard(16000, 1);
    const auto reference = convertInBlocks(*AVAudioConverter::make(from, to), input, 20000, false);
    struct Cut {
        std::uint32_t inputBlock;
        std::uint32_t outputCapacity;
    };
    for (const Cut cut : {Cut{20000, 1}, Cut{20000, 7}, Cut{3000, 1000}, Cut{3000, 1001}, Cut{997, 20000}, Cut{20000, 8000}}) {
        auto converter = AVAudioConverter::make(from, to);
        auto output = AVAudioPCMBuffer::make(to, cut.outputCapacity);
        auto piece = AVAudioPCMBuffer::make(from, cut.inputBlock);
        std::size_t position = 0;
        std::vector<float> result;
        for (int guard = 0; guard < 100000; ++guard) {
            std::optional<DomainError> error;
            const auto status = converter->convert(*output, error, [&](std::uint32_t, AVAudioConverterInputStatus& s) {
                const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(cut.inputBlock, input.size() - position));
                s = n == 0 ? AVAudioConverterInputStatus::endOfStream : AVAudioConverterInputStatus::haveData;
                piece->writeChannelFromFloat(0, 0, n, input.data() + position);
                piece->setFrameLength(n);
                position += n;
                return n == 0 ? nullptr : static_cast<const AVAudioPCMBuffer*>(piece.get());
            });
            ASSERT_NE(status, AVAudioConverterOutputStatus::error) << (error ? error->what() : "");
            ASSERT_LE(output->frameLength(), cut.outputCapacity);
            result.insert(result.end(), output->floatChannelData()[0], output->floatChannelData()[0] + output->frameLength());
            if (status == AVAudioConverterOutputStatus::endOfStream) break;
        }
        ASSERT_EQ(result.size(), reference.size()) << cut.inputBlock << " / " << cut.outputCapacity;
        for (std::size_t i = 0; i < result.size(); ++i) {
            ASSERT_NEAR(result[i], reference[i], 1e-6) << "frame " << i << ", cut " << cut.inputBlock << " / " << cut.outputCapacity;
        }
    }
}

TEST(AVAudioConverterTest, MapsChannelsAndSampleTypes) {
    const auto left = sine(300, 16000, 1000), right = sine(700, 16000, 1000);
    const auto stereo = floatBuffer(16000, {left, right});
    const auto run = [&](const AVAudioFormat& to) {
        auto converter = AVAudioConverter::make(stereo->format(), to);
        auto output = AVAudioPCMBuffer::make(to, 2000);
        bool handed = false;
        std::optional<DomainError> error;
        const auto status = converter->convert(*output, error, [&](std::uint32_t, AVAudioConverterInputStatus& s) {
            s = handed ? AVAudioConverterInputStatus::endOfStream : AVAudioConverterInputStatus::haveData;
            handed = true;
            return stereo.get();
        });
        EXPECT_EQ(status, AVAudioConverterOutputStatus::endOfStream);
        return output;
    };
    const auto mono = run(*AVAudioFormat::standard(16000, 1));
    ASSERT_EQ(mono->frameLength(), 1000u);
    for (int i = 0; i < 1000; i += 97) EXPECT_FLOAT_EQ(mono->floatChannelData()[0][i], (left[i] + right[i]) * 0.5f);
    const auto integers = run(*AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 16000, 2, true));
    EXPECT_EQ(integers->int16ChannelData()[0][2 * 10 + 1], static_cast<std::int16_t>(std::nearbyint(right[10] * 32768)));

    // An input buffer of another format is an error, reported with a description.
    auto converter = AVAudioConverter::make(*AVAudioFormat::standard(48000, 1), *AVAudioFormat::standard(16000, 1));
    auto output = AVAudioPCMBuffer::make(converter->outputFormat(), 100);
    std::optional<DomainError> error;
    const auto status = converter->convert(*output, error, [&](std::uint32_t, AVAudioConverterInputStatus& s) {
        s = AVAudioConverterInputStatus::haveData;
        return stereo.get();
    });
    EXPECT_EQ(status, AVAudioConverterOutputStatus::error);
    ASSERT_TRUE(error);
    EXPECT_EQ(std::string(error->what()), "The input buffer's format (2 ch, 16000 Hz, Float32, deinterleaved) is not the "
                                          "converter's input format (1 ch, 48000 Hz, Float32, deinterleaved)");
}

TEST(AVAudioFileTest, ReadsWholeFilesAndRangesAsDeinterleavedFloat) {
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    testsupport::GeneratedAudio audio;
    const auto path = audio.convert("stereo.wav", "-ar 44100 -ac 2 -af 'pan=stereo|c0=c0|c1=-0.5*c0'");
    AVAudioFile file(path);
    EXPECT_EQ(file.processingFormat(), *AVAudioFormat::standard(44100, 2));
    const std::int64_t length = file.length();
    auto all = AVAudioPCMBuffer::make(file.processingFormat(), static_cast<std::uint32_t>(length + 100));
    file.read(*all);
    EXPECT_EQ(static_cast<std::int64_t>(all->frameLength()), length);
    // Same samples as ffmpeg's own decoding.
    const auto interleaved = audio.decodeWithFfmpeg(path, 44100, 2);
    ASSERT_EQ(interleaved.size(), static_cast<std::size_t>(2 * length));
    const float* l = all->floatChannelData()[0];
    const float* r = all->floatChannelData()[1];
    for (std::size_t i = 0; i < static_cast<std::size_t>(length); ++i) {
        ASSERT_EQ(l[i], interleaved[2 * i]);
        ASSERT_EQ(r[i], interleaved[2 * i + 1]);
    }
    auto piece = AVAudioPCMBuffer::make(file.processingFormat(), 1000);
    for (std::int64_t start : {std::int64_t{50000}, std::int64_t{1234}, length - 10}) {
        file.setFramePosition(start);
        file.read(*piece);
        const auto expected = static_cast<std::uint32_t>(std::min<std::int64_t>(1000, length - start));
        ASSERT_EQ(piece->frameLength(), expected);
        for (std::uint32_t i = 0; i < expected; ++i) ASSERT_EQ(piece->floatChannelData()[1][i], r[start + i]);
        EXPECT_EQ(file.framePosition(), start + expected);
    }
    file.read(*piece);
    EXPECT_EQ(piece->frameLength(), 0u);
    auto wrong = AVAudioPCMBuffer::make(*AVAudioFormat::standard(16000, 1), 10);
    EXPECT_THROW(file.read(*wrong), AudioFileError);
}

// A seek backwards decodes again from the start of the file that was opened: neither a file removed,
// nor another put in its place, nor a FIFO renamed onto its path (which would hold a reader that opens
// the path again for ever) changes what is read.
TEST(AVAudioFileTest, ReadingAgainReadsTheFileThatWasOpenedWhateverThePathNamesNow) {
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    testsupport::GeneratedAudio audio;
    const auto other = audio.tone("other.wav", 880, 1.0, "-ar 16000 -ac 1");
    // A WAV (timed by its header, read apart from the demuxer) and a container whose length is measured
    // by a second demuxer, each opened and then taken from its path.
    for (const auto& name : {std::string("opened.wav"), std::string("opened.webm")}) {
        SCOPED_TRACE(name);
        const auto path = audio.convert(name, "-ar 16000 -ac 1");
        AVAudioFile file(path);
        const std::int64_t length = file.length();
        const auto first = readToEnd(file);
        ASSERT_GT(first[0].size(), 16000u);
        const std::vector<std::pair<std::string, std::function<void()>>> changes{
            {"removed", [&] { std::filesystem::remove(path); }},
            {"another file in its place", [&] { std::filesystem::copy_file(other, path, std::filesystem::copy_options::overwrite_existing); }},
            {"a FIFO renamed onto it", [&] {
                 const auto fifo = audio.directory() / "incoming";
                 testsupport::replaceWithFifo(fifo);
                 std::filesystem::rename(fifo, path);
             }},
        };
        for (const auto& [change, make] : changes) {
            SCOPED_TRACE(change);
            make();
            std::vector<std::vector<float>> again;
            const bool returned = testsupport::returnsWithoutAWriter(path, [&] {
                try {
                    file.setFramePosition(100);
                    again = readToEnd(file);
                } catch (const AudioFileError& error) {
                    ADD_FAILURE() << error.what();
                }
            });
            EXPECT_TRUE(returned) << "the reader waited on the FIFO";
            EXPECT_EQ(file.length(), length);
            ASSERT_EQ(again.size(), 1u);
            ASSERT_EQ(again[0].size(), first[0].size() - 100);
            EXPECT_TRUE(std::equal(again[0].begin(), again[0].end(), first[0].begin() + 100));
        }
    }
}

// Once the file that was opened is cut to nothing, a seek backwards, which decodes it again, fails, and
// so does every later read, instead of decoding through a closed decoder.
TEST(AVAudioFileTest, SeekingBackAfterTheFileWasCutToNothingFailsAndSoDoReads) {
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    testsupport::GeneratedAudio audio;
    const auto path = audio.convert("cut.wav", "-ar 16000 -ac 1");
    AVAudioFile file(path);
    auto piece = AVAudioPCMBuffer::make(file.processingFormat(), 1000);
    file.read(*piece);
    ASSERT_EQ(piece->frameLength(), 1000u);
    std::filesystem::resize_file(path, 0);

    try {
        file.setFramePosition(10);
        ADD_FAILURE() << "the seek succeeded";
    } catch (const AudioFileError& error) {
        EXPECT_EQ(error.kind(), AudioFileError::Code::openFailed) << error.what();
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            file.read(*piece);
            ADD_FAILURE() << "read " << piece->frameLength() << " frames of a file that could not be opened again";
        } catch (const AudioFileError& error) {
            EXPECT_EQ(error.kind(), AudioFileError::Code::readFailed) << error.what();
        }
    }
    EXPECT_THROW(file.setFramePosition(500), AudioFileError);
}

// What stands where an audio file belongs and is no regular file is refused at once, in words that say
// what it is: a FIFO without a writer never holds the reader, and a folder, socket or device is named.
TEST(AVAudioFileTest, RefusesWhatIsNoRegularFileAtOnceSayingWhatStandsThere) {
    testsupport::TemporaryDirectory directory;
    const auto path = directory.path() / "notes.wav";
    testsupport::forEachOddFile(path, [&](const std::string& kind) {
        std::string error;
        const bool returned = testsupport::returnsWithoutAWriter(path, [&] {
            try {
                AVAudioFile file(path);
                error = "(opened)";
            } catch (const AudioFileError& failure) {
                EXPECT_EQ(failure.kind(), AudioFileError::Code::openFailed);
                error = failure.what();
            }
        });
        EXPECT_TRUE(returned) << "the reader waited on " << kind;
        EXPECT_EQ(error, "The audio file \u201Cnotes.wav\u201D could not be opened: not a regular file but " + kind);
    });
    // A FIFO put in a WAV's place at the moment the reader opens it: what was looked at is what is read.
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    testsupport::GeneratedAudio audio;
    const auto wav = audio.convert("swapped.wav", "-ar 16000 -ac 1");
    std::string error;
    std::string whyNot;
    const auto ran = testsupport::swapAtOpen(
        wav, [&] { testsupport::replaceWithFifo(wav); },
        [&] {
            try {
                AVAudioFile file(wav);
                error = "(opened)";
            } catch (const AudioFileError& failure) {
                error = failure.what();
            }
        },
        [&] { testsupport::releaseFifo(wav); }, whyNot);
    if (!ran) GTEST_SKIP() << whyNot;
    EXPECT_TRUE(ran->swapped) << "the file was never opened";
    EXPECT_FALSE(ran->hung) << "the reader waited on a FIFO put in the file's place";
    EXPECT_EQ(error, "The audio file \u201Cswapped.wav\u201D could not be opened: not a regular file but a FIFO");
}

TEST(AVAudioFileTest, CountsTheFramesOfStreamsThatOnlyEstimateTheirLength) {
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    testsupport::GeneratedAudio audio;
    const auto path = audio.convert("plain.mp3", "-ar 22050 -ac 1 -write_xing 0");
    AVAudioFile file(path);
    auto all = AVAudioPCMBuffer::make(file.processingFormat(), 22050 * 10);
    file.read(*all);
    EXPECT_NEAR(static_cast<double>(file.length()), all->frameLength(), 2 * 1152);
    EXPECT_GE(file.length(), static_cast<std::int64_t>(all->frameLength()));
}

TEST(AVAudioFileTest, ReadsWavFilesOfUnknownSizeToTheirLastSample) {
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    using testsupport::SharedAudio;
    struct Case {
        std::filesystem::path path;
        int rate, channels;
    };
    // Data sizes of 0xFFFFFFFF and 0: the data is not a whole number of the demuxer's reads, so the last
    // read comes back short.
    for (const auto& c : {Case{SharedAudio::pipedWav(), 44100, 2}, Case{SharedAudio::sizeZeroWav(), 16000, 1}}) {
        SCOPED_TRACE(c.path.filename().string());
        AVAudioFile file(c.path);
        EXPECT_EQ(file.processingFormat(), *AVAudioFormat::standard(c.rate, static_cast<std::uint32_t>(c.channels)));
        const auto frames = interleave(readToEnd(file, 1000));
        const auto reference = SharedAudio::decodeWithFfmpeg(c.path, c.rate, c.channels);
        ASSERT_EQ(frames.size(), reference.size());
        EXPECT_EQ(frames, reference);
    }
}

// The test data's batch decoder: every file decoded alone, in the order asked (a file asked twice comes
// back twice), with ffmpeg's samples for that file by itself. Files of this test's own folder, so that
// none is decoded already.
TEST(SharedAudioTest, DecodesManyFilesInOneRunAsEachByItself) {
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    testsupport::GeneratedAudio audio;
    const auto low = audio.tone("low.wav", 220, 0.25, "-ac 2");
    const auto high = audio.tone("high.wav", 1760, 0.4, "-ac 1 -ar 22050");
    const auto speech = audio.convert("speech-8k.wav", "-ar 8000");
    const auto decoded = testsupport::SharedAudio::decodeAllWithFfmpeg({high, low, speech, high}, 16000, 2);
    ASSERT_EQ(decoded.size(), 4u);
    const std::vector<std::filesystem::path> order{high, low, speech, high};
    for (std::size_t k = 0; k < order.size(); ++k) {
        SCOPED_TRACE(k);
        const auto alone = audio.decodeWithFfmpeg(order[k], 16000, 2);
        ASSERT_GT(alone.size(), 1000u);
        EXPECT_EQ(decoded[k], alone);
    }
    // Kept: a later request reads the same samples back without decoding again.
    EXPECT_EQ(testsupport::SharedAudio::decodeAllWithFfmpeg({low}, 16000, 2).front(), decoded[1]);
}

TEST(AVAudioFileTest, EstimatesTheLengthOfTimedContainersAndReadsPastTheEstimate) {
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    using testsupport::SharedAudio;
    for (const auto& path : {SharedAudio::aacInMatroska(5), SharedAudio::aacInMatroskaWithUntimedStart(60),
                             SharedAudio::vorbisWebm()}) {
        SCOPED_TRACE(path.filename().string());
        AVAudioFile file(path);
        EXPECT_TRUE(file.lengthIsEstimate());
        const auto reference = SharedAudio::decodeWithFfmpeg(path, 48000, 1);
        // Packet durations in whole milliseconds summed would fall 1.5 % short for AAC at 48 kHz; the
        // timestamps give the length within a packet.
        EXPECT_NEAR(static_cast<double>(file.length()), static_cast<double>(reference.size()), 1024);
        const auto frames = readToEnd(file);
        ASSERT_EQ(frames.size(), 1u);
        ASSERT_EQ(frames[0].size(), reference.size());
        EXPECT_EQ(frames[0], reference);
    }
    // Reading again from the start keeps the length and gives the same frames.
    AVAudioFile file(SharedAudio::vorbisWebm());
    const std::int64_t length = file.length();
    const auto first = readToEnd(file);
    file.setFramePosition(1000);
    EXPECT_EQ(file.length(), length);
    const auto again = readToEnd(file);
    ASSERT_EQ(again[0].size(), first[0].size() - 1000);
    EXPECT_TRUE(std::equal(again[0].begin(), again[0].end(), first[0].begin() + 1000));
}

TEST(AVAudioFileTest, OpensLocalFilesOnlyAndNeverTakesAPathAsAnotherProtocol) {
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    testsupport::GeneratedAudio audio;
    const auto wav = audio.convert("speech16k.wav", "-ar 16000 -ac 1");
    const ScopedCurrentPath inside(audio.directory());
    // None of these names a file here; as URLs they would read standard input, the bytes of the string
    // itself, or the network.
    // A WAV of a few samples, small enough to be a data: URL of a legal file name's length.
    const auto tiny = audio.tone("tiny.wav", 440, 0.002, "-ar 8000 -ac 1 -fflags +bitexact");
    const std::vector<std::string> urls = {"pipe:0", "data:audio/wav;base64," + base64(testsupport::readFile(tiny)),
                                           "http://127.0.0.1:9/speech.wav", "subfile:,,start,0,end,0,,:speech16k.wav"};
    for (const auto& name : urls) {
        SCOPED_TRACE(name.substr(0, 40));
        try {
            AVAudioFile file(name);
            ADD_FAILURE() << "a path that names no file was opened";
        } catch (const AudioFileError& error) {
            EXPECT_EQ(error.kind(), AudioFileError::Code::openFailed);
            EXPECT_NE(std::string(error.what()).find("could not be opened: no such file"), std::string::npos) << error.what();
        }
    }
    // Files whose names look like URLs are read as the files they are, by relative or absolute path.
    std::filesystem::copy_file(wav, audio.directory() / "pipe:0");
    std::filesystem::copy_file(wav, audio.directory() / "data:speech.wav");
    AVAudioFile original(wav);
    const auto reference = readToEnd(original);
    for (const std::filesystem::path& path : {std::filesystem::path("pipe:0"), std::filesystem::path("data:speech.wav"),
                                              audio.directory() / "pipe:0"}) {
        SCOPED_TRACE(path.string());
        AVAudioFile file(path);
        EXPECT_EQ(readToEnd(file), reference);
    }
    // The writer too writes the local file it is given.
    {
        AacFileWriter writer("pipe:1.m4a");
        auto buffer = floatBuffer(16000, {sine(440, 16000, 16000)});
        writer.write(*buffer);
        writer.close();
    }
    EXPECT_GT(std::filesystem::file_size(audio.directory() / "pipe:1.m4a"), 0u);
}

TEST(AVAudioFileTest, DamagedCutAndEmptyFilesSayWhatIsWrongWithThem) {
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    testsupport::GeneratedAudio audio;
    using testsupport::SharedAudio;
    const auto empty = audio.directory() / "empty.wav";
    testsupport::writeFile(empty, "");
    // 64 bytes zeroed a third of the way in: the AAC decoder fails with a bare -1.
    std::string matroska = testsupport::readFile(SharedAudio::aacInMatroska(5));
    std::fill_n(matroska.begin() + static_cast<std::ptrdiff_t>(matroska.size() / 3), 64, '\0');
    const auto damaged = audio.directory() / "damaged.mkv";
    testsupport::writeFile(damaged, matroska);
    // The sync word of an AC-3 frame a third of the way in, broken: the decoder fails with a code of its
    // header parser that the libraries have no text for (they named it "error -16976906").
    std::string ac3 = testsupport::readFile(audio.convert("whole.mka", "-c:a ac3 -ar 48000 -ac 1"));
    const auto sync = ac3.find("\x0b\x77", ac3.size() / 3);
    ASSERT_NE(sync, std::string::npos);
    ac3[sync] = '\0';
    const auto damagedAc3 = audio.directory() / "damaged-ac3.mka";
    testsupport::writeFile(damagedAc3, ac3);
    struct Case {
        std::filesystem::path path;
        AudioFileError::Code kind;
        std::string message;  // the start of the description
    };
    const std::vector<Case> cases = {
        {empty, AudioFileError::Code::openFailed, "The audio file \u201Cempty.wav\u201D is empty"},
        {audio.truncated(audio.convert("whole.flac", "-ar 44100 -ac 2"), "cut.flac", 0.5), AudioFileError::Code::endedEarly,
         "The audio file \u201Ccut.flac\u201D ended early: it declares 192224 frames but holds "},
        {audio.truncated(audio.convert("whole.mp3", "-ar 44100 -ac 2"), "cut.mp3", 0.5), AudioFileError::Code::endedEarly,
         "The audio file \u201Ccut.mp3\u201D ended early: it declares "},
        {damaged, AudioFileError::Code::readFailed, "The audio file \u201Cdamaged.mkv\u201D could not be read: the data is damaged"},
        {damagedAc3, AudioFileError::Code::readFailed,
         "The audio file \u201Cdamaged-ac3.mka\u201D could not be read: the data is damaged (frame sync error)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        try {
            AVAudioFile file(c.path);
            readToEnd(file);
            ADD_FAILURE() << "no error";
        } catch (const AudioFileError& error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
        }
    }
}

// A file the audio libraries cannot open is described in their own words: what their demuxer logged
// ("moov atom not found") with the text of the error code, beside the file's name; an end of file or a
// read error of their own reader says the file is cut short or damaged. The reference is what the
// ffmpeg program prints for the same file.
TEST(AVAudioFileTest, FilesThatCannotBeOpenedAreDescribedInTheLibrariesOwnWords) {
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    testsupport::GeneratedAudio audio;
    const auto damagedCopy = [&](const std::filesystem::path& source, const std::string& name, auto damage) {
        std::string bytes = testsupport::readFile(source);
        damage(bytes);
        const auto path = audio.directory() / name;
        testsupport::writeFile(path, bytes);
        return path;
    };
    const std::vector<std::filesystem::path> files = {
        audio.truncated(audio.convert("whole.m4a", "-ar 16000 -ac 1"), "cut.m4a", 0.5),
        damagedCopy(audio.convert("whole.wav", "-ar 16000 -ac 1"), "unmarked.wav",
                    [](std::string& b) { b.replace(b.find("data"), 4, "dxta"); }),
        damagedCopy(audio.convert("whole.ogg", "-ar 16000 -ac 1"), "scrambled.ogg",
                    [](std::string& b) {
                        for (std::size_t i = 32; i < 400 && i < b.size(); ++i) b[i] = static_cast<char>(b[i] ^ (i * 37 + 11));
                    }),
        audio.truncated(audio.convert("whole.flac", "-ar 16000 -ac 1"), "stub.flac", 0.0005),
    };
    std::set<std::string> named;  // the files whose demuxer had words for what is wrong
    for (const auto& path : files) {
        const std::string name = path.filename().string();
        SCOPED_TRACE(name);
        // ffmpeg prints what its libraries logged ("[demuxer @ 0x…] words") and then "<file>: <code text>".
        const auto reference = testsupport::runCommand(
            {"sh", "-c", "ffmpeg -nostdin -v error -i \"$0\" -f null - 2>&1", path.string()});
        std::vector<std::string> words;
        std::string codeText;
        std::istringstream lines(reference.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("[in#")) continue;  // the program's own words, not its libraries'
            if (line.starts_with("[") && line.find("] ") != std::string::npos) {
                words.push_back(line.substr(line.find("] ") + 2));
            } else if (line.find(": ") != std::string::npos) {
                codeText = line.substr(line.rfind(": ") + 2);
            }
        }
        ASSERT_FALSE(codeText.empty()) << "ffmpeg opened it:\n" << reference.output;
        try {
            AVAudioFile file(path);
            ADD_FAILURE() << "opened";
        } catch (const AudioFileError& error) {
            const std::string message = error.what();
            EXPECT_EQ(error.kind(), AudioFileError::Code::openFailed);
            EXPECT_TRUE(message.starts_with("The audio file \u201C" + name + "\u201D could not be opened: ")) << message;
            EXPECT_NE(message.find(codeText), std::string::npos) << message << "\nffmpeg: " << reference.output;
            for (const auto& said : words) {
                EXPECT_NE(message.find("\u201C" + said + "\u201D"), std::string::npos) << message << "\nffmpeg: " << reference.output;
                named.insert(name);
            }
            const bool cutShort = codeText == "End of file" || codeText == "Input/output error";
            EXPECT_EQ(message.find("it is cut short or damaged (" + codeText + ")") != std::string::npos, cutShort) << message;
            EXPECT_EQ(message.find("Error number"), std::string::npos) << message;
        }
    }
    EXPECT_EQ(named, (std::set<std::string>{"cut.m4a", "scrambled.ogg", "unmarked.wav"}));
}
