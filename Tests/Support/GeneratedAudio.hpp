#pragma once
// Audio files made at test time: speech from espeak-ng, other formats and test tones from ffmpeg, all in
// a temporary folder that is removed afterwards.
#include "Support/TemporaryDirectory.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Why test audio cannot be made on this machine, or "" when espeak-ng and ffmpeg are both installed.
std::string missingAudioTools();

// Skips the calling test with the reason when the audio tools are missing.
#define QUILLO_SKIP_WITHOUT_AUDIO_TOOLS()                                             \
    if (const std::string why = ::testsupport::missingAudioTools(); !why.empty()) { \
        GTEST_SKIP() << why;                                                         \
    }

class GeneratedAudio {
public:
    const std::filesystem::path& directory() const { return directory_.path(); }

    // About three seconds of speech as espeak-ng writes it (22050 Hz, mono, 16-bit WAV); made once.
    std::filesystem::path speech();
    // The speech converted by `ffmpeg -i speech <arguments> <name>`; the name's extension picks the
    // container. Throws std::runtime_error when ffmpeg fails.
    std::filesystem::path convert(const std::string& name, const std::string& arguments);
    // A sine tone of `frequency` Hz and `seconds`, written by `ffmpeg ... <arguments> <name>`.
    std::filesystem::path tone(const std::string& name, double frequency, double seconds, const std::string& arguments);
    // A copy of `source` cut to `fraction` of its bytes.
    std::filesystem::path truncated(const std::filesystem::path& source, const std::string& name, double fraction);
    // `path` decoded by ffmpeg to float samples at `sampleRate`, `channels` interleaved (ffmpeg's mix).
    std::vector<float> decodeWithFfmpeg(const std::filesystem::path& path, int sampleRate, int channels = 1);

    // Runs a shell command quietly; returns its exit status.
    static int run(const std::string& command);

private:
    TemporaryDirectory directory_;
};

}  // namespace testsupport
