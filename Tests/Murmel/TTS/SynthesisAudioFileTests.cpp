// Synthesised audio written to a file: the WAV bytes land whole in place of an older file, and a
// failure leaves the older file and no temporary file behind.
#include "Murmel/Shared/Audio/AudioWAV.hpp"
#include "Murmel/Shared/Audio/AudioWAVError.hpp"
#include "Murmel/TTS/Shared/SynthesisAudioFile.hpp"
#include "Support/FileContents.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

namespace synthesis_audio_file_tests {

using namespace murmel;
namespace fs = std::filesystem;

std::vector<std::string> synthesisFileEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SynthesisAudioFile, TheFileReplacesAnOlderOneWholeOrNotAtAll) {
    testsupport::TemporaryDirectory directory;
    const fs::path destination = directory / "speech.wav";
    testsupport::writeFile(destination, "older");
    const std::vector<float> samples{0.0f, 0.5f, -1.0f, 2.0f};
    SynthesisAudioFile::writeWAV(samples, 24000, false, destination);
    const auto expected = AudioWAV::data(samples, 24000, false);
    EXPECT_EQ(testsupport::readFile(destination), std::string(expected.begin(), expected.end()));
    EXPECT_EQ(synthesisFileEntries(directory.path()), std::vector<std::string>{"speech.wav"});

    testsupport::writeFile(destination, "older");
    EXPECT_THROW(SynthesisAudioFile::writeWAV(samples, 0, false, destination), AudioWAVError);
    EXPECT_THROW(SynthesisAudioFile::writeWAV(samples, 24000, false, directory / "missing" / "speech.wav"),
                 fs::filesystem_error);
    fs::create_directories(directory / "taken.wav" / "inside");  // a folder in the way cannot be replaced
    EXPECT_THROW(SynthesisAudioFile::writeWAV(samples, 24000, false, directory / "taken.wav"), fs::filesystem_error);
    EXPECT_EQ(testsupport::readFile(destination), "older");
    EXPECT_EQ(synthesisFileEntries(directory.path()), (std::vector<std::string>{"speech.wav", "taken.wav"}));
}

}  // namespace synthesis_audio_file_tests
