#pragma once
// Audio files made at test time: speech from espeak-ng, other formats and test tones from ffmpeg, all in
// a temporary folder that is removed afterwards.
#include "Support/TemporaryDirectory.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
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
    // Several conversions of the speech by one ffmpeg run: for every (name, arguments) the file that
    // convert(name, arguments) writes, in the same order.
    std::vector<std::filesystem::path> convertAll(const std::vector<std::pair<std::string, std::string>>& conversions);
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

// Audio files that the tests of one run share, made once: each test runs in a process of its own, so the
// first process that asks for a file makes it (under a lock, written under a temporary name and renamed)
// and later ones find it. They live beside the test binary, in the build tree, named by a hash of their
// recipe, so a changed recipe makes a new file. Every maker throws std::runtime_error when its tools
// fail; callers skip first with QUILLO_SKIP_WITHOUT_AUDIO_TOOLS().
class SharedAudio {
public:
    // The folder of the shared files: "generated-audio" beside the running binary.
    static std::filesystem::path folder();
    // The file written by the shell command `recipe`, in which every "{out}" stands for the file to
    // write; `name` gives the file its readable stem and its extension.
    static std::filesystem::path make(const std::string& name, const std::string& recipe);
    // `path` decoded by ffmpeg to float samples at `sampleRate` Hz, `channels` interleaved.
    static std::vector<float> decodeWithFfmpeg(const std::filesystem::path& path, int sampleRate, int channels = 1);
    // Every file of `paths` (each of one audio stream) decoded as decodeWithFfmpeg decodes it and kept
    // under the same name, the ones not made yet by a single ffmpeg run: starting ffmpeg costs about
    // 0.3 s of processor time, far more than decoding a short clip, and some recordings are made of
    // dozens of clips.
    static std::vector<std::vector<float>> decodeAllWithFfmpeg(const std::vector<std::filesystem::path>& paths,
                                                               int sampleRate, int channels = 1);

    // About three seconds of speech as espeak-ng writes it (22050 Hz, mono, 16-bit WAV).
    static std::filesystem::path speech();
    // The speech at 44.1 kHz stereo as ffmpeg writes a WAV to a pipe: both size fields 0xFFFFFFFF.
    static std::filesystem::path pipedWav();
    // The speech at 16 kHz mono 16-bit with both size fields 0, as a writer that never finished leaves it.
    static std::filesystem::path sizeZeroWav();
    // `seconds` of a 48 kHz tone with noise, AAC, in Matroska beside a small video track; every audio
    // packet carries its duration (in whole milliseconds, as Matroska stores it).
    static std::filesystem::path aacInMatroska(int seconds);
    // The same from a single generated source, which the Matroska writer stores with no duration on the
    // first audio packet: the durations alone give no length.
    static std::filesystem::path aacInMatroskaWithUntimedStart(int seconds);
    // Five seconds of a 48 kHz tone with noise, Vorbis, in WebM.
    static std::filesystem::path vorbisWebm();
    // The speech as a mono 16-bit WAV at `sampleRate` whose header claims `missingBytes` more data than
    // the file holds (the file cut short by that much).
    static std::filesystem::path overclaimingWav(int sampleRate, std::int64_t missingBytes);
};

}  // namespace testsupport
