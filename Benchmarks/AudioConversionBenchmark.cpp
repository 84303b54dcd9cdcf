// Converting a 10-minute 44.1 kHz stereo file to 16 kHz mono float, side by side with the ffmpeg command
// line doing the same (`ffmpeg -i IN -ar 16000 -ac 1 -f f32le OUT`). Each iteration runs both; the
// counters give their wall times and ours ÷ ffmpeg (goal: ≤ 1.0).
#include "Murmel/Shared/Audio/AudioConverter.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Workspace {
    fs::path directory;
    Workspace() {
        std::string pattern = (fs::temp_directory_path() / "quillo-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        directory = pattern;
    }
    ~Workspace() {
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }
};

Workspace& workspace() {
    static Workspace instance;
    return instance;
}

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Ten minutes of a speech-like signal (a pitched tone with noise, left and right different), made once.
fs::path tenMinuteFile(const std::string& extension) {
    const fs::path path = workspace().directory / ("ten-minutes." + extension);
    if (!fs::exists(path)) {
        const std::string source =
            "-f lavfi -i 'sine=frequency=180:sample_rate=44100:duration=600' "
            "-f lavfi -i 'anoisesrc=color=pink:sample_rate=44100:amplitude=0.05:duration=600' "
            "-filter_complex '[0][1]amerge=inputs=2,pan=stereo|c0=0.7*c0+c1|c1=0.5*c0+c1'";
        if (run("ffmpeg -nostdin -y " + source + " -ar 44100 -ac 2 '" + path.string() + "'") != 0) {
            throw std::runtime_error("ffmpeg could not write " + path.string());
        }
    }
    return path;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_ConvertTenMinutesSideBySide(benchmark::State& state, const std::string& extension) {
    if (run("command -v ffmpeg") != 0) {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    const fs::path input = tenMinuteFile(extension);
    const fs::path output = workspace().directory / "out.f32";
    const murmel::AudioConverter converter;
    double ours = 0, theirs = 0;
    std::size_t samples = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const int status = run("ffmpeg -nostdin -y -i '" + input.string() + "' -ar 16000 -ac 1 -f f32le '" + output.string() + "'");
        theirs += seconds(std::chrono::steady_clock::now() - start);
        if (status != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        start = std::chrono::steady_clock::now();
        const auto result = converter.resampleAudioFile(input);
        const double elapsed = seconds(std::chrono::steady_clock::now() - start);
        ours += elapsed;
        samples = result.size();
        state.SetIterationTime(elapsed);
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["ours_s"] = ours / iterations;
    state.counters["ffmpeg_s"] = theirs / iterations;
    state.counters["ratio"] = ours / theirs;
    state.counters["x_realtime"] = 600.0 / (ours / iterations);
    state.counters["samples"] = static_cast<double>(samples);
}

BENCHMARK_CAPTURE(BM_ConvertTenMinutesSideBySide, mp3, std::string("mp3"))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertTenMinutesSideBySide, flac, std::string("flac"))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertTenMinutesSideBySide, wav, std::string("wav"))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
