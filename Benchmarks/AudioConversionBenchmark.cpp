// Converting ten minutes of audio to 16 kHz mono float, side by side with the ffmpeg command line doing
// the same (`ffmpeg -i IN -ar 16000 -ac 1 -f f32le OUT`). Each iteration runs both; the counters give
// their wall times and ours ÷ ffmpeg (goal: ≤ 1.0).
//
// Inputs of a declared length (MP3, FLAC, WAV, 44.1 kHz stereo) and of an unknown or estimated one: a WAV
// written to a pipe (its size fields 0xFFFFFFFF) and AAC in Matroska beside a video track (the
// container times its packets but declares no audio length). For each, the peak resident memory of
// one whole-file conversion (AudioConverter::resampleAudioFile) and of one disk-backed source
// (AudioSourceFactory) is measured in a child process of its own, above what the child starts with:
// `peak_MiB` and `disk_peak_MiB`, beside `result_MiB`, the size of the converted samples.
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/Audio/AudioSourceFactory.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

int run(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()); }

// Ten minutes of a speech-like signal (a pitched tone with noise, left and right different), made once
// per input kind. `kind` is an extension, or "piped.wav" / "aac.mkv" for the inputs of unknown length.
fs::path tenMinuteFile(const std::string& kind) {
    const fs::path path = workspace().directory / ("ten-minutes." + kind);
    if (!fs::exists(path)) {
        const std::string source =
            "-f lavfi -i 'sine=frequency=180:sample_rate=44100:duration=600' "
            "-f lavfi -i 'anoisesrc=color=pink:sample_rate=44100:amplitude=0.05:duration=600' "
            "-filter_complex '[0][1]amerge=inputs=2,pan=stereo|c0=0.7*c0+c1|c1=0.5*c0+c1'";
        const std::string quoted = "'" + path.string() + "'";
        std::string command = "ffmpeg -nostdin -y " + source;
        if (kind == "piped.wav") {
            command += " -ar 44100 -ac 2 -f wav - > " + quoted;
        } else if (kind == "aac.mkv") {
            // One generated source, which the Matroska writer stores with no duration on the first audio
            // packet: neither the container nor the durations give the audio's length.
            command = "ffmpeg -nostdin -y -f lavfi -i 'aevalsrc=0.4*sin(2*PI*180*t)+0.05*(random(0)-0.5)|"
                      "0.3*sin(2*PI*180*t)+0.05*(random(1)-0.5):s=44100:d=600' "
                      "-f lavfi -i 'color=c=gray:s=64x48:r=5:d=600' -c:a aac -b:a 96k -c:v mpeg4 -f matroska " + quoted;
        } else {
            command += " -ar 44100 -ac 2 " + quoted;
        }
        if (run(command) != 0) throw std::runtime_error("ffmpeg could not write " + path.string());
    }
    return path;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The peak resident memory, in MiB, that `work` adds to a child process forked to run it alone (the
// child's peak less that of a child that does nothing); negative when the child fails.
double childPeakMiB(const std::function<void()>& work) {
    const auto peakOf = [](const std::function<void()>& task) -> double {
        const pid_t child = fork();
        if (child == 0) {
            try {
                task();
            } catch (...) {
                _exit(1);
            }
            _exit(0);
        }
        int status = 0;
        rusage usage{};
        if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            return -1;
        }
        return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
    };
    const double idle = peakOf([] {});
    const double busy = peakOf(work);
    return busy < 0 || idle < 0 ? -1 : busy - idle;
}

void BM_ConvertTenMinutesSideBySide(benchmark::State& state, const std::string& kind) {
    if (run("command -v ffmpeg") != 0) {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    const fs::path input = tenMinuteFile(kind);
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
    state.counters["ffmpeg_samples"] = static_cast<double>(fs::file_size(output) / sizeof(float));
    state.counters["result_MiB"] = static_cast<double>(samples * sizeof(float)) / (1024.0 * 1024.0);
    state.counters["peak_MiB"] = childPeakMiB([&] { benchmark::DoNotOptimize(converter.resampleAudioFile(input)); });
    state.counters["disk_peak_MiB"] = childPeakMiB([&] {
        const auto made = murmel::AudioSourceFactory().makeDiskBackedSource(input, 16000);
        made.source.cleanup();
    });
}

BENCHMARK_CAPTURE(BM_ConvertTenMinutesSideBySide, mp3, std::string("mp3"))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertTenMinutesSideBySide, flac, std::string("flac"))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertTenMinutesSideBySide, wav, std::string("wav"))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertTenMinutesSideBySide, piped_wav, std::string("piped.wav"))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertTenMinutesSideBySide, aac_mkv_with_video, std::string("aac.mkv"))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
