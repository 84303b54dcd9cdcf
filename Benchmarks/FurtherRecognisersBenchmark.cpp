// Speed of the Canary, Cohere and Rirarivave Didu recognisers on their tiny models (Tests/Fixtures/asr)
// over 60 s of espeak speech: the real-time factor of a whole transcription (CPU time over audio time,
// long-audio windows included); the option scorer's time per call with 32 options; and the Cohere
// decoder's key/value cache against recomputing the whole prefix every step with the same weights
// (Tests/Fixtures/asr/tiny_cohere.py's "DecoderFull"), over the 108 positions of one window, with the
// largest difference between their logits. Medians of rounds alternating the two decoders, each on one
// thread; the recognisers run with the runtime's default threads (CPU time counts them all).
// A plain program; skips with a message when a tool is missing.
#include "BenchmarkFigures.hpp"
#include "Murmel/ASR/Canary/CanaryManager.hpp"
#include "Murmel/ASR/Cohere/CoherePipeline.hpp"
#include "Murmel/ASR/NemotronTranscribeLite/NemotronTranscribeLiteManager.hpp"
#include "Murmel/Decision/VerO1RozorManager.hpp"
#include "Murmel/TinyRecognizers.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>

namespace {

namespace fs = std::filesystem;
using platform::MLMultiArray;
// Every measurement is taken this many times and reported as the median, which for five rounds is
// the third smallest value.
constexpr int rounds = 5;
// The length of the generated speech, and also the divisor of every real-time factor: a time in ms
// is divided by 60,000.
constexpr double seconds = 60.0;
constexpr auto f32 = platform::MLMultiArrayDataType::float32;
constexpr auto i32 = platform::MLMultiArrayDataType::int32;

// Process CPU time counts every thread of the process, including the runtime's worker threads.
// Seconds and nanoseconds are subtracted separately, so a negative nanosecond part still sums
// correctly: for a start of 1.9 s and an end of 2.1 s this gives 1000 − 800 = 200 ms.
double cpuMilliseconds(const std::function<void()>& work) {
    timespec start{}, end{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    work();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
    return static_cast<double>(end.tv_sec - start.tv_sec) * 1e3 + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e6;
}

// Takes its argument by value so the caller's round order is kept. For an even count it picks the
// upper of the two middle values. It needs at least one value.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    // Keeps BLAS on one thread, as the printed heading states, so its own threads do not add to
    // the CPU time.
    openblas_set_num_threads(1);
    // A missing audio tool ends the program with status 0 after printing why, so the run is
    // skipped rather than failed.
    if (const auto why = testsupport::missingAudioTools(); !why.empty()) {
        std::printf("skipped: %s\n", why.c_str());
        return 0;
    }
    // Each result is empty when its graphs cannot be made. Any empty one skips the whole program
    // with the Python reason.
    const auto canaryGraphs = tinyrecognizers::generated("tiny_canary.py", "vocab.json");
    const auto cohereGraphs = tinyrecognizers::generated("tiny_cohere.py", "vocab.json");
    const auto diduGraphs = tinyrecognizers::generated("tiny_didu.py", "mel_filterbank.bin");
    const auto scorerGraphs = tinyrecognizers::generated("tiny_option_scorer.py", "OptionScorer.onnx");
    if (!canaryGraphs || !cohereGraphs || !diduGraphs || !scorerGraphs) {
        std::printf("skipped: %s\n", tinyrecognizers::missingPython().c_str());
        return 0;
    }
    // Every recogniser gets the folder layout and model names its loader opens, and each graph is
    // converted under that name.
    testsupport::TemporaryDirectory directory;
    const auto canaryFolder = directory / "canary";
    fs::create_directories(canaryFolder);
    for (const char* name : {"Preprocessor", "Encoder", "Decoder", "Projection"}) {
        tinyrecognizers::writeOnnxModel(*canaryGraphs / (std::string(name) + ".onnx"), canaryFolder, name);
    }
    fs::copy_file(*canaryGraphs / "vocab.json", canaryFolder / "vocab.json");
    const auto cohereFolder = directory / "cohere";
    fs::create_directories(cohereFolder);
    tinyrecognizers::writeOnnxModel(*cohereGraphs / "Encoder.onnx", cohereFolder, "cohere_encoder");
    // The cached decoder and the prefix-recomputing decoder share one folder so both load from the
    // same place.
    tinyrecognizers::writeOnnxModel(*cohereGraphs / "DecoderV3.onnx", cohereFolder, "cohere_decoder_cache_external_v3");
    tinyrecognizers::writeOnnxModel(*cohereGraphs / "DecoderFull.onnx", cohereFolder, "DecoderFull");
    fs::copy_file(*cohereGraphs / "vocab.json", cohereFolder / "vocab.json");
    const auto diduFolder = directory / "didu";
    // Didu reads its graphs from "coreml" and its vocabulary and mel tables from "assets".
    fs::create_directories(diduFolder / "coreml");
    fs::create_directories(diduFolder / "assets");
    tinyrecognizers::writeOnnxModel(*diduGraphs / "Encoder.onnx", diduFolder / "coreml", "lite_encoder_w48");
    tinyrecognizers::writeOnnxModel(*diduGraphs / "CtcHead.onnx", diduFolder / "coreml", "lite_ctc_head_w48");
    for (const char* file : {"vocab.json", "mel_window.bin", "mel_filterbank.bin"}) fs::copy_file(*diduGraphs / file, diduFolder / "assets" / file);
    tinyrecognizers::writeOnnxModel(*scorerGraphs / "OptionScorer.onnx", directory.path(), "Scorer");

    murmel::CanaryManager canary(murmel::CanaryModels::load(canaryFolder, murmel::CanaryPrecision::fp16), murmel::CanaryConfig::promptEnTranscribePnc);
    const auto cohereModels = murmel::CoherePipeline::loadModels(cohereFolder, cohereFolder, cohereFolder);
    // The same mel settings are built again below for the decoder comparison's window.
    murmel::CoherePipeline cohere{murmel::CohereMelSpectrogram({16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f, std::pow(2.0f, -24.0f), 1e-5f})};
    murmel::NemotronTranscribeLiteManager didu(murmel::NemotronTranscribeLiteModels::load(diduFolder));
    murmel::VerO1RozorManager scorer(platform::MLModel::load(directory / "Scorer.mlmodelc"));
    // The two decoders of the cache comparison run on one thread each, so that CPU time is their work alone.
    platform::MLModelConfiguration oneThread;
    // Only the two decoders get this configuration; the recognisers above load with the runtime's
    // default threads.
    oneThread.intraOpThreadCount = 1;
    const auto full = platform::MLModel::load(cohereFolder / "DecoderFull.mlmodelc", oneThread);
    const auto cached = platform::MLModel::load(cohereFolder / "cohere_decoder_cache_external_v3.mlmodelc", oneThread);

    const auto audio = tinyrecognizers::longSpeech(seconds);
    std::vector<std::string> options;
    // Thirty-two options and a fixed 200-character context, so every scorer call does the same
    // work.
    for (int i = 0; i < 32; ++i) options.push_back("a candidate answer of some length, number " + std::to_string(i));
    const std::string context(200, 'c');

    // One window's encoder states and a token sequence of 108 positions for the two decoders.
    murmel::CohereMelSpectrogram mel({16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f, std::pow(2.0f, -24.0f), 1e-5f});
    // 560,000 samples are 35 s at 16 kHz; with a hop of 160 that is 3,500 frames, the length
    // padOrTruncate fixes.
    auto computed = mel.compute(std::span<const float>(audio).first(560000));
    auto [padded, length] = murmel::CohereMelSpectrogram::padOrTruncate(std::move(computed.mel), computed.validFrames, 3500);
    auto features = MLMultiArray::make({1, 128, 3500}, f32);
    // Each of the 128 mel rows is copied into place at b × 3500, making the row-major [1, 128,
    // 3500] input.
    for (int b = 0; b < 128; ++b) std::copy_n(padded[b].data(), 3500, features->data<float>() + b * 3500);
    const auto hidden = cohereModels.encoder->prediction(platform::MLDictionaryFeatureProvider(
        {{"input_features", features}, {"feature_length", MLMultiArray::make({1}, i32, {double(length)})}}))->featureValue("hidden_states")->multiArrayValue();
    // The cross-attention mask spans 438 encoder positions, with the valid ones derived from the
    // window's frame count.
    const auto crossMask = murmel::CoherePipeline::buildCrossAttentionMask(438, murmel::CoherePipeline::encoderValidFrames(length, 438, 3500, 438), f32);
    std::vector<std::int64_t> sequence;
    // The English prompt comes first, then filler ids 5 + (size × 7 mod 59) up to 108; at size 10,
    // for example, this gives 5 + 11 = 16.
    for (const int token : murmel::CohereAsrConfig::Language(murmel::CohereAsrConfig::Language::english).promptSequence()) sequence.push_back(token);
    while (sequence.size() < 108) sequence.push_back(5 + static_cast<std::int64_t>(sequence.size() * 7 % 59));
    std::vector<std::vector<float>> cachedLogits, fullLogits;
    // Sixteen caches, a key and a value for each of 8 layers, sized for all 108 positions. Each
    // step feeds one token with its position and a mask up to that step.
    const auto cachedDecode = [&] {
        cachedLogits.clear();
        std::vector<std::shared_ptr<MLMultiArray>> caches(16);
        for (auto& cache : caches) cache = MLMultiArray::make({1, 8, 108, 128}, f32);
        for (std::size_t step = 0; step < sequence.size(); ++step) {
            platform::MLFeatureDictionary inputs{{"input_id", MLMultiArray::make({1, 1}, i32, {double(sequence[step])})},
                                                 {"position_id", MLMultiArray::make({1, 1}, i32, {double(step)})},
                                                 {"attention_mask", murmel::CoherePipeline::buildSelfAttentionMask(step, 108, true, f32)},
                                                 {"encoder_hidden_states", hidden},
                                                 {"cross_attention_mask", crossMask}};
            // The key cache of a layer sits at index 2 × layer and the value cache at 2 × layer +
            // 1, in the same order as the outputs read back below.
            for (int layer = 0; layer < 8; ++layer) {
                inputs.emplace("k_cache_" + std::to_string(layer), caches[2 * layer]);
                inputs.emplace("v_cache_" + std::to_string(layer), caches[2 * layer + 1]);
            }
            const auto out = cached->prediction(platform::MLDictionaryFeatureProvider(std::move(inputs)));
            cachedLogits.push_back(out->featureValue("logits")->multiArrayValue()->floatValues());
            for (int layer = 0; layer < 8; ++layer) {
                // The returned caches replace the inputs, so the next step sees every earlier
                // position. Without this swap each step would attend to the starting caches only.
                caches[2 * layer] = out->featureValue("k_cache_" + std::to_string(layer) + "_out")->multiArrayValue();
                caches[2 * layer + 1] = out->featureValue("v_cache_" + std::to_string(layer) + "_out")->multiArrayValue();
            }
        }
    };
    // Each step feeds the whole prefix of step + 1 tokens and no cache, so the work grows with the
    // position.
    const auto recomputedDecode = [&] {
        fullLogits.clear();
        for (std::size_t step = 0; step < sequence.size(); ++step) {
            // The ids are converted to doubles because the array factory takes its values as
            // doubles.
            std::vector<double> prefix(sequence.begin(), sequence.begin() + static_cast<std::ptrdiff_t>(step + 1));
            const auto out = full->prediction(platform::MLDictionaryFeatureProvider(
                {{"input_ids", MLMultiArray::make({1, static_cast<std::int64_t>(step + 1)}, i32, prefix)},
                 {"encoder_hidden_states", hidden},
                 {"cross_attention_mask", crossMask}}));
            const auto all = out->featureValue("logits")->multiArrayValue()->floatValues();
            // Keeps the last 64 values, which the comparison below matches against the first 64 of
            // the cached decoder's logits for the same step.
            fullLogits.emplace_back(all.end() - 64, all.end());
        }
    };

    std::vector<double> canaryTimes, cohereTimes, diduTimes, scorerTimes, cachedTimes, fullTimes;
    // Adds up result sizes so each call's output is used; it is printed as a checksum.
    std::size_t sink = 0;
    // All six measurements run in every round, in this order, so the two decoders alternate round
    // by round.
    for (int round = 0; round < rounds; ++round) {
        canaryTimes.push_back(cpuMilliseconds([&] { sink += canary.transcribe(std::span<const float>(audio)).size(); }));
        cohereTimes.push_back(cpuMilliseconds([&] { sink += cohere.transcribeLong(audio, cohereModels, murmel::CohereAsrConfig::Language::english).tokenIds.size(); }));
        diduTimes.push_back(cpuMilliseconds([&] { sink += didu.transcribe(std::span<const float>(audio)).words.size(); }));
        scorerTimes.push_back(cpuMilliseconds([&] {
            for (int i = 0; i < 20; ++i) sink += static_cast<std::size_t>(scorer.score(context, options).selectedIndex);
        }) / 20.0);
        cachedTimes.push_back(cpuMilliseconds(cachedDecode));
        fullTimes.push_back(cpuMilliseconds(recomputedDecode));
    }
    // Both decoders clear their logits at the start of each run, so only the last round's logits
    // are compared here.
    double worst = 0;
    for (std::size_t s = 0; s < cachedLogits.size(); ++s) {
        for (int k = 0; k < 64; ++k) worst = std::max(worst, std::abs(double(cachedLogits[s][k]) - fullLogits[s][k]));
    }
    std::printf("60 s of espeak speech, %d rounds, medians of CPU time (all threads; BLAS on one) (checksum %zu)\n", rounds, sink);
    std::printf("%-44s %10s %10s\n", "", "ms", "RTF");
    // The RTF column is ms / 60,000; for example, 1,200 ms gives 0.02.
    const auto row = [](const char* name, double ms) { std::printf("%-44s %10.1f %10.5f\n", name, ms, ms / (seconds * 1000.0)); };
    row("Canary transcribe, 5 overlapping windows", median(canaryTimes));
    row("Cohere transcribeLong, 2 windows", median(cohereTimes));
    row("Rirarivave Didu transcribe", median(diduTimes));
    std::printf("%-44s %10.3f ms per call\n", "option scorer, 32 options", median(scorerTimes));
    std::printf("Cohere decoder, 108 positions of one window:\n");
    std::printf("%-44s %10.1f ms\n", "  with the key/value cache", median(cachedTimes));
    std::printf("%-44s %10.1f ms\n", "  recomputing the whole prefix each step", median(fullTimes));
    std::printf("  speed-up %.2fx; largest logit difference %.2e\n", median(fullTimes) / median(cachedTimes), worst);
    // The recorded figures keep every round's value rather than the median; the speed-up is
    // computed from the full and cached times.
    const auto rtf = [](const std::vector<double>& ms) { return benchfigures::each(ms, [](double v) { return v / (seconds * 1000.0); }); };
    benchfigures::record("canary_rtf", "", rtf(canaryTimes));
    benchfigures::record("cohere_rtf", "", rtf(cohereTimes));
    benchfigures::record("didu_rtf", "", rtf(diduTimes));
    benchfigures::record("option_scorer_ms", "ms", scorerTimes);
    benchfigures::record("cohere_cache_speedup", "", benchfigures::ratios(fullTimes, cachedTimes));
    return 0;
}
