// Log-mel features of 60 s of 16 kHz audio with the recognisers' front end (128 bands, 512-point FFT,
// hop 160, window 400). Counters: the real-time factor (processing time ÷ audio time) and the share of
// that time spent in the FFT (the same 6001 transforms timed alone). Beside it, the same features in NumPy
// (Benchmarks/mel_numpy.py, vectorised over all frames) with the front end's own window and filter bank:
// ours ÷ NumPy in processor time (goal: 1.0 or below), and the largest difference of their values.
#include "Murmel/Shared/Audio/AudioMelSpectrogram.hpp"
#include "Platform/DSP/RealFFT.hpp"
#include "Support/RunCommand.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>

namespace {

// Makes 960,000 samples (60 s at 16 kHz) from a fixed seed, so every run and both benchmarks see
// the same audio: a tone whose pitch drifts between 100 and 180 Hz, its third harmonic, and
// Gaussian noise of deviation 0.02.
std::vector<float> sixtySeconds() {
    std::vector<float> audio(16000 * 60);
    std::mt19937 generator(1);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    double phase = 0;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        // The phase is summed sample by sample, so the drifting frequency never makes a jump in
        // the waveform; at i = 0 the step is 2π·140/16000 ≈ 0.055 rad.
        phase += 2 * std::numbers::pi * (140 + 40 * std::sin(static_cast<double>(i) * 1e-4)) / 16000;
        audio[i] = static_cast<float>(0.3 * std::sin(phase) + 0.1 * std::sin(3 * phase)) + noise(generator);
    }
    return audio;
}

// Reports manual time, so each iteration's time is only the log-mel call; the FFT loop after it is
// measured separately and left out of that time.
void BM_MelSpectrogram60s(benchmark::State& state) {
    const auto audio = sixtySeconds();
    murmel::AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, 0, 5.9604645e-8f,
                                    murmel::AudioMelSpectrogram::LogFloorMode::additive, false);
    platform::dsp::RealFFT fft(512);
    // A 512-point real transform yields 257 bins (512/2 + 1), hence the sizes of re and im.
    std::vector<float> frame(512, 0.1f), re(257), im(257);
    double melSeconds = 0, fftSeconds = 0;
    int frames = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const auto result = mel.computeFlatTransposed(audio, 0.0f);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(result.mel.data());
        frames = result.melLength;
        melSeconds += elapsed;
        state.SetIterationTime(elapsed);

        start = std::chrono::steady_clock::now();
        // Runs one transform per frame the mel call made and writes t into one slot each time, so
        // no two inputs are alike.
        for (int t = 0; t < frames; ++t) {
            frame[static_cast<std::size_t>(t) % 512] = static_cast<float>(t);
            fft.forward(frame.data(), re.data(), im.data());
            benchmark::DoNotOptimize(re.data());
        }
        fftSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const auto iterations = static_cast<double>(state.iterations());
    // Taken from the last iteration; every call gets the same audio and so the same frame count.
    state.counters["frames"] = frames;
    // Mean mel seconds per iteration over 60 s of audio; for example, 30 ms per call gives 0.0005.
    state.counters["rtf"] = melSeconds / iterations / 60.0;
    // Compares the FFT loop's time with the mel time, both summed over all iterations.
    state.counters["fft_share"] = fftSeconds / melSeconds;
}

BENCHMARK(BM_MelSpectrogram60s)->UseManualTime()->Unit(benchmark::kMillisecond);

// Processor time of the calling thread only, so load from other threads and processes does not
// count.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Writes raw native float32 values with no header; the Python peer reads these files.
void writeFloats(const std::filesystem::path& path, const std::vector<float>& values) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
}

// Each iteration: ours, the median of five calls in this thread's processor time, then NumPy's median of five
// in its process (BLAS on one thread).
void BM_MelSpectrogram60s_OursOverNumPy(benchmark::State& state) {
    const auto audio = sixtySeconds();
    constexpr float floor = 5.9604645e-8f;
    murmel::AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, 0, floor, murmel::AudioMelSpectrogram::LogFloorMode::additive,
                                    false);
    testsupport::TemporaryDirectory directory;
    writeFloats(directory / "samples.f32", audio);
    writeFloats(directory / "window.f32", mel.getHannWindow());
    std::vector<float> bank;
    // Flattens the filter bank band after band into one array.
    for (const auto& band : mel.getFilterbank()) bank.insert(bank.end(), band.begin(), band.end());
    writeFloats(directory / "bank.f32", bank);
    const auto script = std::filesystem::path(__FILE__).parent_path() / "mel_numpy.py";
    double ours = 0, theirs = 0, worst = 0;
    for (auto _ : state) {
        std::vector<double> times;
        murmel::AudioMelSpectrogram::FlatResult result;
        for (int call = 0; call < 5; ++call) {
            const double start = threadSeconds();
            result = mel.computeFlatTransposed(audio, 0.0f);
            times.push_back(threadSeconds() - start);
        }
        // With five sorted times, index 2 is the median, kept in milliseconds.
        std::sort(times.begin(), times.end());
        ours = times[2] * 1000.0;
        // Limits BLAS and OpenMP to one thread and passes the front end's geometry and a call
        // count of 5. The peer's output is read at the next check as its own time, which the ratio
        // divides into ours.
        const auto peer = testsupport::runCommand({"env", "OPENBLAS_NUM_THREADS=1", "OMP_NUM_THREADS=1", "/usr/bin/python3",
                                                   script.string(), (directory / "samples.f32").string(),
                                                   (directory / "window.f32").string(), (directory / "bank.f32").string(), "128",
                                                   "512", "160", "0.97", "5.9604645e-8", "5", (directory / "numpy.f32").string()});
        if (peer.status != 0) {
            state.SkipWithError("the NumPy peer failed (Debian's python3-numpy under /usr/bin/python3)");
            return;
        }
        theirs = std::stod(peer.output);
        std::ifstream in(directory / "numpy.f32", std::ios::binary);
        // Asks for one float more than ours holds: gcount matches only when the file holds exactly
        // as many values. For 6001 × 128 = 768,128 floats, a longer file gives a count of 768,129
        // and the run is skipped.
        std::vector<float> reference(result.mel.size() + 1);
        in.read(reinterpret_cast<char*>(reference.data()), static_cast<std::streamsize>(reference.size() * sizeof(float)));
        if (static_cast<std::size_t>(in.gcount()) != result.mel.size() * sizeof(float)) {
            state.SkipWithError("NumPy made another number of frames");
            return;
        }
        // Keeps the largest absolute difference over all values.
        for (std::size_t i = 0; i < result.mel.size(); ++i) worst = std::max(worst, static_cast<double>(std::abs(result.mel[i] - reference[i])));
    }
    state.counters["ours_ms"] = ours;
    state.counters["numpy_ms"] = theirs;
    state.counters["ratio"] = ours / theirs;
    state.counters["max_difference"] = worst;
}

// The peer is slow to start and does its own five calls, so one iteration is enough.
BENCHMARK(BM_MelSpectrogram60s_OursOverNumPy)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
