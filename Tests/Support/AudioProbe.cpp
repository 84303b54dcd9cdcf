/*
 * Runs ffprobe through a shell pipe, collects all of its key=value output, and sorts each line
 * into the matching ProbedAudio field. missingProbeTool lets a test skip itself when ffprobe is
 * absent.
 */
#include "Support/AudioProbe.hpp"

#include "Support/GeneratedAudio.hpp"

#include <cstdio>
#include <memory>
#include <sstream>

namespace testsupport {

std::string missingProbeTool() {
    // The shell lookup runs once per process; every later call returns the cached reason.
    static const std::string reason =
        GeneratedAudio::run("command -v ffprobe") == 0 ? "" : "ffprobe not installed (scripts/bootstrap installs ffmpeg); skipped";
    return reason;
}

std::optional<ProbedAudio> probeAudio(const std::filesystem::path& path) {
    // default=noprint_wrappers=1 prints one key=value per line. Format tags come out with a TAG:
    // prefix, which the parser below matches.
    const std::string command =
        "ffprobe -v error -select_streams a:0 -show_entries "
        "stream=codec_name,sample_rate,channels,duration:format=format_name:format_tags=major_brand "
        "-of default=noprint_wrappers=1 '" + path.string() + "' 2>/dev/null";
    // The unique_ptr closes the pipe on every early return.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return std::nullopt;
    std::string output;
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe.get())) output += chunk;
    // release hands the stream to this pclose so its exit status can be checked. A nonzero status
    // gives nothing, even if some output arrived.
    if (pclose(pipe.release()) != 0) return std::nullopt;

    ProbedAudio probed;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const auto equals = line.find('=');
        // Lines without '=' are skipped, and so are unknown keys.
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        // A duration reported as N/A leaves the field at 0.
        if (key == "format_name") probed.formatName = value;
        else if (key == "TAG:major_brand") probed.majorBrand = value;
        else if (key == "codec_name") probed.codecName = value;
        else if (key == "sample_rate") probed.sampleRate = std::stoi(value);
        else if (key == "channels") probed.channels = std::stoi(value);
        else if (key == "duration" && value != "N/A") probed.duration = std::stod(value);
    }
    // codec_name comes only from the selected audio stream, so its absence means the file has no
    // audio stream.
    if (probed.codecName.empty()) return std::nullopt;
    return probed;
}

}  // namespace testsupport
