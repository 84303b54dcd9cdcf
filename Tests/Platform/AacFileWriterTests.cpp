#include "Platform/AudioIO/AVAudioFile.hpp"
#include "Platform/AudioIO/AVAudioPCMBuffer.hpp"
#include "Platform/AudioIO/AacFileWriter.hpp"
#include "Platform/AudioIO/FFmpegLibrary.hpp"
#include "Support/AudioProbe.hpp"
#include "Support/OddFiles.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <numbers>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// `frames` of a 440 Hz sine of peak 0.5 at 16 kHz, from frame `first` of the tone on, on every channel.
std::unique_ptr<AVAudioPCMBuffer> tone(const AVAudioFormat& format, std::uint32_t first, std::uint32_t frames) {
    auto buffer = AVAudioPCMBuffer::make(format, frames);
    buffer->setFrameLength(frames);
    for (std::uint32_t c = 0; c < format.channelCount(); ++c) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            const double t = (first + i) / format.sampleRate();
            buffer->floatChannelData()[c][i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * t));
        }
    }
    return buffer;
}

std::size_t entries(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

AudioFileError::Code codeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const AudioFileError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no AudioFileError was thrown";
    return AudioFileError::Code::openFailed;
}

}  // namespace

TEST(AacFileWriter, WritesAacInMpeg4AudioThatReadsBackAtItsLength) {
    if (const std::string why = testsupport::missingProbeTool(); !why.empty()) GTEST_SKIP() << why;
    testsupport::TemporaryDirectory folder;
    const fs::path url = folder / "take.m4a";
    {
        AacFileWriter writer(url);
        const AVAudioFormat format = writer.processingFormat();
        EXPECT_EQ(format, *AVAudioFormat::standard(16000, 1));
        // Pieces that do not line up with the encoder's frames, one of a single frame.
        std::uint32_t written = 0;
        for (const std::uint32_t piece : {1000u, 1u, 23999u, 23000u}) {
            writer.write(*tone(format, written, piece));
            written += piece;
        }
        EXPECT_EQ(writer.length(), 48000);
        EXPECT_FALSE(fs::exists(url)) << "the file appears only when closed";
        writer.close();
    }
    EXPECT_EQ(entries(folder.path()), 1u) << "no temporary file is left";

    const auto probed = testsupport::probeAudio(url);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->codecName, "aac");
    EXPECT_EQ(probed->sampleRate, 16000);
    EXPECT_EQ(probed->channels, 1);
    EXPECT_NEAR(probed->duration, 3.0, 0.001) << "the encoder's priming is trimmed";
    EXPECT_NE(probed->formatName.find("m4a"), std::string::npos) << probed->formatName;
    EXPECT_EQ(probed->majorBrand, "M4A ");

    // The tone survives the encoder: the middle second has the sine's RMS (0.5 / √2).
    AVAudioFile file(url);
    EXPECT_EQ(file.length(), 48000);
    auto back = AVAudioPCMBuffer::make(file.processingFormat(), 16000);
    file.setFramePosition(16000);
    file.read(*back);
    ASSERT_EQ(back->frameLength(), 16000u);
    double sum = 0;
    for (std::uint32_t i = 0; i < back->frameLength(); ++i) sum += back->floatChannelData()[0][i] * back->floatChannelData()[0][i];
    EXPECT_NEAR(std::sqrt(sum / back->frameLength()), 0.5 / std::numbers::sqrt2, 0.03);
}

TEST(AacFileWriter, StereoAtAnotherRate) {
    if (const std::string why = testsupport::missingProbeTool(); !why.empty()) GTEST_SKIP() << why;
    testsupport::TemporaryDirectory folder;
    const fs::path url = folder / "stereo.m4a";
    AacFileWriter writer(url, {.sampleRate = 44100, .channelCount = 2, .bitRate = 96000});
    writer.write(*tone(writer.processingFormat(), 0, 22050));
    writer.close();
    const auto probed = testsupport::probeAudio(url);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->sampleRate, 44100);
    EXPECT_EQ(probed->channels, 2);
    EXPECT_NEAR(probed->duration, 0.5, 0.001);
}

TEST(AacFileWriter, SettingsOutOfRangeAreRefused) {
    testsupport::TemporaryDirectory folder;
    const AacFileSettings refused[] = {
        {.sampleRate = 44000}, {.sampleRate = 0}, {.sampleRate = NAN}, {.channelCount = 0},
        {.channelCount = 9},   {.bitRate = 0},    {.bitRate = -32000},
    };
    for (const AacFileSettings& settings : refused) {
        EXPECT_EQ(codeOf([&] { AacFileWriter(folder / "x.m4a", settings); }), AudioFileError::Code::createFailed)
            << settings.sampleRate << " Hz, " << settings.channelCount << " ch, " << settings.bitRate << " bit/s";
    }
    EXPECT_NO_THROW((AacFileSettings{.sampleRate = 7350, .channelCount = 8, .bitRate = 1}.validate()));
    EXPECT_EQ(entries(folder.path()), 0u);
}

TEST(AacFileWriter, FailuresLeaveNoFile) {
    testsupport::TemporaryDirectory folder;
    // A folder that does not exist.
    EXPECT_EQ(codeOf([&] { AacFileWriter(folder / "missing" / "x.m4a"); }), AudioFileError::Code::createFailed);

    // A buffer in another format is refused and the writer goes on.
    const fs::path url = folder / "x.m4a";
    {
        AacFileWriter writer(url);
        auto wrong = AVAudioPCMBuffer::make(*AVAudioFormat::standard(48000, 1), 10);
        EXPECT_EQ(codeOf([&] { writer.write(*wrong); }), AudioFileError::Code::invalidBuffer);
        EXPECT_NO_THROW(writer.write(*tone(writer.processingFormat(), 0, 100)));
        // Abandoned without closing: nothing is left.
    }
    EXPECT_EQ(entries(folder.path()), 0u);

    // An existing file is replaced only by a successful close.
    std::ofstream(url) << "earlier";
    {
        AacFileWriter writer(url);
        writer.write(*tone(writer.processingFormat(), 0, 100));
    }
    EXPECT_EQ(fs::file_size(url), 7u);
    {
        AacFileWriter writer(url);
        writer.write(*tone(writer.processingFormat(), 0, 100));
        writer.close();
        EXPECT_EQ(codeOf([&] { writer.write(*tone(writer.processingFormat(), 0, 100)); }),
                  AudioFileError::Code::writeFailed);
        EXPECT_EQ(codeOf([&] { writer.close(); }), AudioFileError::Code::writeFailed);
    }
    EXPECT_GT(fs::file_size(url), 7u) << "a failed call after closing leaves the written file in place";
    EXPECT_EQ(entries(folder.path()), 1u);
}

// What stands where the writer keeps its copy until the close (a FIFO left there, a folder, a device)
// is refused at once in words that say what it is, and a link there is never written through: a FIFO
// never holds the writer waiting for a reader, and nothing is written where a link points.
TEST(AacFileWriter, WhatIsNoRegularFileAtItsCopyIsRefusedAtOnce) {
    testsupport::TemporaryDirectory folder;
    const fs::path url = folder / "x.m4a";
    const fs::path copy = folder / ".x.m4a.partial";
    testsupport::forEachOddFile(copy, [&](const std::string& kind) {
        std::string error;
        const bool returned = testsupport::returnsWithoutAReader(copy, [&] {
            try {
                AacFileWriter writer(url);
                writer.write(*tone(writer.processingFormat(), 0, 100));
                writer.close();
                error = "(written)";
            } catch (const AudioFileError& failure) {
                EXPECT_EQ(failure.kind(), AudioFileError::Code::createFailed);
                error = failure.what();
            }
        });
        EXPECT_TRUE(returned) << "the writer waited on " << kind;
        EXPECT_EQ(error, "The audio file \u201Cx.m4a\u201D could not be created: not a regular file but " + kind);
        EXPECT_FALSE(fs::exists(url));
    });
    fs::remove_all(copy);
    const fs::path elsewhere = folder / "elsewhere";
    std::ofstream(elsewhere) << "kept";
    fs::create_symlink(elsewhere, copy);
    EXPECT_EQ(codeOf([&] { AacFileWriter writer(url); }), AudioFileError::Code::createFailed);
    std::ifstream kept(elsewhere);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept") << "written where the link points";
}

// Without the audio libraries a writer cannot be made: that is an AudioFileError the caller can handle,
// never the end of the process. The libraries are loaded once per process, so this runs in a fresh one
// whose library path puts an unloadable file in place of the first of them.
TEST(AacFileWriter, MissingAudioLibrariesAreAnErrorNotACrash) {
    testsupport::TemporaryDirectory folder;
    std::ofstream(folder / platform::ffmpeg::libraryFileNames()[0]).flush();
    const char* previous = std::getenv("LD_LIBRARY_PATH");
    const std::string saved = previous ? previous : "";
    ::setenv("LD_LIBRARY_PATH", folder.path().c_str(), 1);
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int code = 1;
            try {
                AacFileWriter writer(folder / "x.m4a");
            } catch (const AudioFileError& error) {
                code = error.kind() == AudioFileError::Code::createFailed ? 0 : 2;
            }
            // The process started for this check made a folder of its own and ends without unwinding.
            std::error_code ignored;
            fs::remove_all(folder.path(), ignored);
            std::_Exit(code);
        },
        testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
    if (previous) {
        ::setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
    } else {
        ::unsetenv("LD_LIBRARY_PATH");
    }
    EXPECT_EQ(entries(folder.path()), 1u) << "only the stand-in library file";
}
