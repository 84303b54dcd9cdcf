#pragma once
// What ffprobe reports about the first audio stream of a file: an outside reading of files we write.
#include <filesystem>
#include <optional>
#include <string>

namespace testsupport {

struct ProbedAudio {
    std::string formatName;  // the demuxer's names, for example "mov,mp4,m4a,3gp,3g2,mj2"
    std::string majorBrand;  // the MPEG-4 major brand, for example "M4A "; "" when none
    std::string codecName;   // for example "aac"
    int sampleRate = 0;      // Hz
    int channels = 0;
    double duration = 0;     // seconds, the stream's own
};

// Why files cannot be probed on this machine, or "" when ffprobe is installed.
std::string missingProbeTool();

// ffprobe's report on `path`; nothing when ffprobe fails or finds no audio stream.
std::optional<ProbedAudio> probeAudio(const std::filesystem::path& path);

}  // namespace testsupport
