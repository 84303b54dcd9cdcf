// Log-mel features of 60 s of 16 kHz audio with the recognisers' front end (128 bands, 512-point FFT,
// hop 160, window 400). Counters: the real-time factor (processing time ÷ audio time) and the share of
// that time spent in the FFT (the same 6001 transforms timed alone).
#include "Murmel/Shared/Audio/AudioMelSpectrogram.hpp"
#include "Platform/DSP/RealFFT.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>

namespace {

std::vector<float> sixtySeconds() {
    std::vector<float> audio(16000 * 60);
    std::mt19937 generator(1);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    double phase = 0;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        phase += 2 * std::numbers::pi * (140 + 40 * std::sin(static_cast<double>(i) * 1e-4)) / 16000;
        audio[i] = static_cast<float>(0.3 * std::sin(phase) + 0.1 * std::sin(3 * phase)) + noise(generator);
    }
    return audio;
}

void BM_MelSpectrogram60s(benchmark::State& state) {
    const auto audio = sixtySeconds();
    murmel::AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, 0, 5.9604645e-8f,
                                    murmel::AudioMelSpectrogram::LogFloorMode::additive, false);
    platform::dsp::RealFFT fft(512);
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
        for (int t = 0; t < frames; ++t) {
            frame[static_cast<std::size_t>(t) % 512] = static_cast<float>(t);
            fft.forward(frame.data(), re.data(), im.data());
            benchmark::DoNotOptimize(re.data());
        }
        fftSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["frames"] = frames;
    state.counters["rtf"] = melSeconds / iterations / 60.0;
    state.counters["fft_share"] = fftSeconds / melSeconds;
}

BENCHMARK(BM_MelSpectrogram60s)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
