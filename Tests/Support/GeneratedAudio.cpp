#include "Support/GeneratedAudio.hpp"

#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

namespace testsupport {

namespace {
bool onPath(const std::string& tool) { return GeneratedAudio::run("command -v " + tool) == 0; }

std::string quote(const std::filesystem::path& path) {
    std::string quoted(1, '\'');
    quoted += path.string();
    quoted += '\'';
    return quoted;
}
}  // namespace

std::string missingAudioTools() {
    static const std::string reason = [] {
        std::string missing;
        for (const char* tool : {"espeak-ng", "ffmpeg"}) {
            if (onPath(tool)) continue;
            if (!missing.empty()) missing += " and ";
            missing += tool;
        }
        return missing.empty() ? std::string() : missing + " not installed (scripts/bootstrap installs it); skipped";
    }();
    return reason;
}

int GeneratedAudio::run(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::filesystem::path GeneratedAudio::speech() {
    namespace fs = std::filesystem;
    const auto path = directory() / "speech.wav";
    if (!fs::exists(path)) {
        const std::string text = "The quick brown fox jumps over the lazy dog, and then it rests in the sun.";
        const std::string command = "espeak-ng -w %s '" + text + "'";
        // Made once for every test process of a run: kept in the temporary folder under the command's
        // hash, written under a private name and renamed into place, so no process reads a part file.
        const fs::path shared = fs::temp_directory_path() / "quillo-test-audio" /
                                ("speech-" + std::to_string(std::hash<std::string>{}(command)) + ".wav");
        if (!fs::exists(shared)) {
            fs::create_directories(shared.parent_path());
            const fs::path part = shared.string() + "." + std::to_string(getpid()) + ".part";
            std::string line = command;
            line.replace(line.find("%s"), 2, quote(part));
            if (run(line) != 0) {
                fs::remove(part);
                throw std::runtime_error("espeak-ng failed to write " + part.string());
            }
            fs::rename(part, shared);
        }
        fs::copy_file(shared, path);
    }
    return path;
}

std::filesystem::path GeneratedAudio::convert(const std::string& name, const std::string& arguments) {
    const auto source = speech();
    const auto path = directory() / name;
    if (run("ffmpeg -nostdin -y -i " + quote(source) + " " + arguments + " " + quote(path)) != 0) {
        throw std::runtime_error("ffmpeg failed to write " + path.string());
    }
    return path;
}

std::filesystem::path GeneratedAudio::tone(const std::string& name, double frequency, double seconds,
                                           const std::string& arguments) {
    const auto path = directory() / name;
    const std::string input = "-f lavfi -i 'sine=frequency=" + std::to_string(frequency) +
                              ":sample_rate=48000:duration=" + std::to_string(seconds) + "'";
    if (run("ffmpeg -nostdin -y " + input + " " + arguments + " " + quote(path)) != 0) {
        throw std::runtime_error("ffmpeg failed to write " + path.string());
    }
    return path;
}

std::filesystem::path GeneratedAudio::truncated(const std::filesystem::path& source, const std::string& name,
                                                double fraction) {
    std::ifstream in(source, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * fraction));
    const auto path = directory() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::vector<float> GeneratedAudio::decodeWithFfmpeg(const std::filesystem::path& path, int sampleRate, int channels) {
    const auto raw = directory() / (path.filename().string() + ".f32");
    if (run("ffmpeg -nostdin -y -i " + quote(path) + " -ac " + std::to_string(channels) + " -ar " + std::to_string(sampleRate) + " -f f32le " +
            quote(raw)) != 0) {
        throw std::runtime_error("ffmpeg failed to decode " + path.string());
    }
    std::ifstream in(raw, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::copy_n(bytes.data(), samples.size() * sizeof(float), reinterpret_cast<char*>(samples.data()));
    return samples;
}

}  // namespace testsupport
