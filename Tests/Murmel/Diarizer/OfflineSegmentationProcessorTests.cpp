// The offline segmentation processor over scripted models: where the windows start and what they hold
// (the rolling buffer against a direct read), batching, decoding of powerset logits into normalised
// log-probabilities and speaker weights, the per-window handler, and the failures of models that do not
// keep the output contract.
#include "Murmel/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Murmel/Diarizer/Offline/OfflineSegmentationProcessor.hpp"
#include "Murmel/Shared/Audio/ArrayAudioSampleSource.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <numeric>

namespace offline_segmentation_processor_tests {

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Builds a range constraint with one size range per dimension, in order; the audio input below
// uses it to accept 1 to 32 windows per call, one channel and exactly `window` samples.
platform::MLMultiArrayShapeConstraint ranges(const std::vector<std::pair<std::int64_t, std::int64_t>>& bounds) {
    platform::MLMultiArrayShapeConstraint constraint;
    constraint.type = platform::MLMultiArrayShapeConstraintType::range;
    for (const auto& [low, high] : bounds) constraint.sizeRangeForDimension.push_back(platform::MLSizeRange::between(low, high));
    return constraint;
}

// Windows of 100 samples every 20 (10 s at 10 Hz), frames of 2.5 s.
OfflineDiarizerConfig smallConfig() {
    // Only the sample rate changes; the 20-sample step follows from the defaults, and the handler
    // test's 1000 samples giving 50 windows relies on it.
    OfflineDiarizerConfig config;
    config.segmentation.sampleRate = 10;
    return config;
}
// Must equal the fixed last input dimension, because the prediction callback slices the flat input
// into windows of this many samples.
constexpr std::int64_t window = 100;

// A segmentation model whose output for each window is `logits(window samples)` ([frames][classes]),
// written as `dataType`, under `outputName`, with rank 3 (or 2 when `rankTwo`). It records every
// window it saw, the warm-up included.
struct ScriptedSegmentation {
    // Called once per window in each batch; every window must return the same frame and class
    // counts, since the output shape is taken from the first window only.
    std::function<std::vector<std::vector<float>>(const std::vector<float>&)> logits;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    std::string outputName = "segments";
    bool rankTwo = false;
    // Runs before the lock and the recording, so a throw leaves `seen` and `batches` without that
    // call; the warm-up test relies on this.
    std::function<void(std::int64_t)> onPrediction;  // called with the batch size; may throw

    // Guards `seen` and `batches` so the records stay whole if predictions arrive on several
    // threads.
    std::mutex mutex;
    // Windows in call order, the warm-up window first; `batches` holds the batch size of each
    // call.
    std::vector<std::vector<float>> seen;
    std::vector<std::int64_t> batches;

    // Both stay alive for the fixture's lifetime: the model is loaded from this directory, and
    // `scripted` is read afterwards for its prediction count.
    testsupport::TemporaryDirectory directory;
    std::unique_ptr<testsupport::ScriptedModel> scripted;

    // Each call replaces `scripted`, so the count read later comes from the most recently loaded
    // model.
    std::shared_ptr<platform::MLModel> load() {
        scripted = std::make_unique<testsupport::ScriptedModel>(
            platform::MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("audio", {1, 1, window}, MLMultiArrayDataType::float32,
                                                           ranges({{1, 32}, {1, 1}, {window, window}})))
                .addOutput(MLFeatureDescription::multiArray(outputName, {1, 4, 7}, dataType)),
            [this](const platform::MLFeatureProvider& in, platform::MLState*) {
                const auto audio = in.featureValue("audio")->multiArrayValue();
                const auto values = audio->floatValues();
                // The batch dimension of the input, e.g. 3 for the three windows of a 50-sample
                // input.
                const std::int64_t b = audio->shape()[0];
                if (onPrediction) onPrediction(b);
                std::vector<std::vector<std::vector<float>>> outputs;
                {
                    std::lock_guard lock(mutex);
                    batches.push_back(b);
                    for (std::int64_t k = 0; k < b; ++k) {
                        // Window k of the batch occupies samples [k·window, (k+1)·window) of the
                        // flat input; for k = 1 that is values 100 to 199.
                        seen.emplace_back(values.begin() + k * window, values.begin() + (k + 1) * window);
                        outputs.push_back(logits(seen.back()));
                    }
                }
                const auto frames = static_cast<std::int64_t>(outputs.front().size());
                const auto classes = static_cast<std::int64_t>(outputs.front().front().size());
                std::vector<double> flat;
                for (const auto& output : outputs) {
                    for (const auto& row : output) flat.insert(flat.end(), row.begin(), row.end());
                }
                // With `rankTwo` the batch dimension is dropped and the next line keeps only the
                // first window's values, so later windows of the batch get no logits.
                const auto shape = rankTwo ? MLMultiArray::Shape{frames, classes} : MLMultiArray::Shape{b, frames, classes};
                if (rankTwo) flat.resize(static_cast<std::size_t>(frames * classes));
                return platform::MLFeatureDictionary{{outputName, MLMultiArray::make(shape, dataType, flat)}};
            });
        return scripted->load(directory.path(), "Segmentation.mlmodelc");
    }
};

// Four frames per window; frame f of a window starting at sample s wins class (s / 20 + f) % 7.
std::vector<std::vector<float>> rotatingClasses(const std::vector<float>& samples) {
    // With ramp audio the first sample equals the window's start sample, and rounding turns it
    // back into an integer; a window starting at 40 gives start / 20 = 2, so its frames win
    // classes 2, 3, 4 and 5. Zero-padded windows still start with a real sample.
    const int start = static_cast<int>(std::lround(samples.front()));
    // Losers at −3 and the winner at 2 make every frame's log-probability predictable: 2 − log(e²
    // + 6e⁻³) for the winning class.
    std::vector<std::vector<float>> frames(4, std::vector<float>(7, -3.0f));
    for (int f = 0; f < 4; ++f) frames[static_cast<std::size_t>(f)][static_cast<std::size_t>((start / 20 + f) % 7)] = 2.0f;
    return frames;
}

// Sample i holds the value i, so a window's contents reveal which part of the audio it was read
// from.
std::vector<float> ramp(std::size_t count) {
    std::vector<float> samples(count);
    std::iota(samples.begin(), samples.end(), 0.0f);
    return samples;
}

TEST(OfflineSegmentationProcessor, WindowsStartEveryStepAndHoldTheirSamplesZeroPadded) {
    // Each entry gives the sample count, the step ratio and the expected batch sizes: 1000 samples
    // with 20-sample steps give 50 windows, split as 32 and 18 after the single-window warm-up;
    // 250 samples with a step of 100 give 3.
    for (const auto& [samples, step, expectedBatches] :
         {std::tuple{600u, 0.2, std::vector<std::int64_t>{1, 30}}, std::tuple{1000u, 0.2, std::vector<std::int64_t>{1, 32, 18}},
          std::tuple{1u, 0.2, std::vector<std::int64_t>{1, 1}}, std::tuple{250u, 1.0, std::vector<std::int64_t>{1, 3}}}) {
        SCOPED_TRACE(std::to_string(samples) + " samples, step " + std::to_string(step));
        ScriptedSegmentation model;
        model.logits = rotatingClasses;
        auto config = smallConfig();
        config.segmentation.stepRatio = step;
        const auto audio = ramp(samples);
        std::vector<std::int64_t> handled;
        const auto output = OfflineSegmentationProcessor().process(
            ArrayAudioSampleSource(audio), *model.load(), config, [&](const SegmentationChunk& chunk) {
                handled.push_back(chunk.chunkIndex);
                return SegmentationChunkContinuation::continue_;
            });
        EXPECT_EQ(model.batches, expectedBatches) << "a warm-up of one window, then full batches";
        const auto stepSamples = static_cast<std::int64_t>(window * step);
        // Ceiling division: (250 + 99) / 100 = 3, so a window starts at every step before the end
        // of the audio, even one that holds only a few samples.
        const auto windows = (static_cast<std::int64_t>(samples) + stepSamples - 1) / stepSamples;
        ASSERT_EQ(output.numChunks, windows);
        // One more than the window count, because the warm-up call is recorded as well.
        ASSERT_EQ(static_cast<std::int64_t>(model.seen.size()), windows + 1);
        EXPECT_EQ(model.seen.front(), std::vector<float>(window, 0.0f)) << "the warm-up sees silence";
        for (std::int64_t i = 0; i < windows; ++i) {
            std::vector<float> expected(window, 0.0f);
            // Copies the samples that exist and leaves the rest at zero; the third window of 250
            // samples starts at 200, so it holds 50 real samples followed by 50 zeros.
            for (std::int64_t j = 0; j < window && i * stepSamples + j < static_cast<std::int64_t>(samples); ++j) {
                expected[static_cast<std::size_t>(j)] = audio[static_cast<std::size_t>(i * stepSamples + j)];
            }
            ASSERT_EQ(model.seen[static_cast<std::size_t>(i + 1)], expected) << "window " << i;
            // Offsets are start samples divided by the 10 Hz rate, e.g. 200 samples give 20.0 s.
            EXPECT_DOUBLE_EQ(output.chunkOffsets[static_cast<std::size_t>(i)], static_cast<double>(i * stepSamples) / 10.0);
            EXPECT_EQ(handled[static_cast<std::size_t>(i)], i);
        }
        EXPECT_EQ(output.numFrames, 4);
        EXPECT_EQ(output.numSpeakers, 3);
        // A 10 s window split into the four model frames gives 2.5 s per frame.
        EXPECT_DOUBLE_EQ(output.frameDuration, 2.5);
    }
}

TEST(OfflineSegmentationProcessor, FramesBecomeNormalisedLogProbabilitiesAndPowersetSpeakerWeights) {
    ScriptedSegmentation model;
    model.logits = [](const std::vector<float>&) {
        // Row 0 ties classes 0 and 1, and the first maximum wins, which is class 0 with no
        // speaker; row 3's maximum is class 1, which is speaker 0 alone.
        return std::vector<std::vector<float>>{{2, 2, 1, 0, 0, 0, 0},     // first of equal maxima: class 0
                                               {0, 0, 0, 0, 5, 0, 0},     // class 4: speakers 0 and 1
                                               {0, 0, 0, 3, 0, 0, 0},     // class 3: speaker 2
                                               {-1, 9, -1, -1, -1, 0.5, 1}};
    };
    // 50 samples with 20-sample steps give ceil(50 / 20) = 3 windows.
    const auto output = OfflineSegmentationProcessor().process(ArrayAudioSampleSource(ramp(50)), *model.load(), smallConfig());
    ASSERT_EQ(output.numChunks, 3);
    const auto& weights = output.speakerWeights[0];
    EXPECT_EQ(weights, (std::vector<std::vector<float>>{{0, 0, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 0}}));
    // Recomputes a log-softmax for frame 3: each log-probability is its logit minus log Σ exp, so
    // the exponentials must add up to 1.
    const std::vector<float> raw{-1, 9, -1, -1, -1, 0.5, 1};
    double total = 0;
    double sumExp = 0;
    for (float value : raw) sumExp += std::exp(static_cast<double>(value));
    for (std::size_t c = 0; c < raw.size(); ++c) {
        EXPECT_NEAR(output.logProbs[0][3][c], raw[c] - std::log(sumExp), 1e-5);
        total += std::exp(output.logProbs[0][3][c]);
    }
    EXPECT_NEAR(total, 1.0, 1e-6);
}

TEST(OfflineSegmentationProcessor, ModelsWithMoreClassesThanThePowersetMapTheRestToAllSpeakers) {
    ScriptedSegmentation model;
    model.logits = [](const std::vector<float>&) {
        // Nine classes, two more than the seven this fixture usually returns; frame 0 wins class
        // 8, past the eight powerset entries the warning names, and frame 1 wins class 2, speaker
        // 1.
        std::vector<std::vector<float>> frames(4, std::vector<float>(9, 0.0f));
        frames[0][8] = 4.0f;
        frames[1][2] = 4.0f;
        return frames;
    };
    testsupport::ScopedLogCapture capture;
    const auto output = OfflineSegmentationProcessor().process(ArrayAudioSampleSource(ramp(20)), *model.load(), smallConfig());
    EXPECT_EQ(output.speakerWeights[0][0], (std::vector<float>{1, 1, 1}));
    EXPECT_EQ(output.speakerWeights[0][1], (std::vector<float>{0, 1, 0}));
    const auto messages = capture->messages("OfflineSegmentation");
    // The warning is logged once per run, not once per frame or window.
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "Segmentation model returned 9 classes but only 8 powerset entries available"),
              1);
}

TEST(OfflineSegmentationProcessor, AHandlerThatStopsGetsNoMoreWindowsButTheRunCompletes) {
    ScriptedSegmentation model;
    model.logits = rotatingClasses;
    std::vector<std::int64_t> handled;
    const auto output = OfflineSegmentationProcessor().process(
        ArrayAudioSampleSource(ramp(1000)), *model.load(), smallConfig(), [&](const SegmentationChunk& chunk) {
            handled.push_back(chunk.chunkIndex);
            // Stopping only ends the handler calls: all 50 windows are still decoded and returned.
            return chunk.chunkIndex == 3 ? SegmentationChunkContinuation::stop : SegmentationChunkContinuation::continue_;
        });
    EXPECT_EQ(handled, (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(output.numChunks, 50);
}

TEST(OfflineSegmentationProcessor, OutputsInOtherElementTypesAreReadByValue) {
    // Decoding the raw memory as Float32 would read a Double or Float16 array as nonsense.
    std::vector<std::vector<std::vector<float>>> results;
    // The same logits written as float32, float64 and float16; −3 and 2 are exact in all three
    // types, so the decoded weights must be identical.
    for (auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float64, MLMultiArrayDataType::float16}) {
        ScriptedSegmentation model;
        model.logits = rotatingClasses;
        model.dataType = type;
        const auto output = OfflineSegmentationProcessor().process(ArrayAudioSampleSource(ramp(300)), *model.load(), smallConfig());
        ASSERT_EQ(output.numChunks, 15);
        std::vector<std::vector<float>> weights;
        for (const auto& w : output.speakerWeights) weights.insert(weights.end(), w.begin(), w.end());
        results.push_back(weights);
        // The tolerance of 1e-3 leaves room for float16 precision in the decoded
        // log-probabilities.
        EXPECT_NEAR(output.logProbs[0][0][0], 2.0 - std::log(std::exp(2.0) + 6 * std::exp(-3.0)), 1e-3);
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}

TEST(OfflineSegmentationProcessor, ARankTwoOutputServesTheFirstWindowOfItsBatch) {
    ScriptedSegmentation model;
    model.logits = rotatingClasses;
    model.rankTwo = true;
    const auto output = OfflineSegmentationProcessor().process(ArrayAudioSampleSource(ramp(300)), *model.load(), smallConfig());
    // 300 samples would give 15 windows, but a rank-two output yields one chunk at offset 0.
    EXPECT_EQ(output.numChunks, 1);
    EXPECT_EQ(output.chunkOffsets, std::vector<double>{0.0});
}

TEST(OfflineSegmentationProcessor, ModelsOutsideTheContractAndEmptyAudioFailClearly) {
    // Each case must throw `processingFailed` with the message after the "Processing failed: "
    // prefix; returning normally is itself a failure.
    const auto expectFailure = [](ScriptedSegmentation& model, const std::string& message) {
        try {
            OfflineSegmentationProcessor().process(ArrayAudioSampleSource(ramp(50)), *model.load(), smallConfig());
            ADD_FAILURE() << "no failure for " << message;
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.code(), OfflineDiarizationError::Code::processingFailed);
            EXPECT_EQ(std::string(error.what()), "Processing failed: " + message);
        }
    };
    {
        ScriptedSegmentation model;
        // Two frames of zero classes; the reported shape [3, 2, 0] is the three-window batch of
        // the 50-sample input.
        model.logits = [](const std::vector<float>&) { return std::vector<std::vector<float>>(2, std::vector<float>{}); };
        expectFailure(model, "Segmentation model returned no classes or no frames (shape [3, 2, 0])");
    }
    {
        // A string output only: no multi-array at all.
        testsupport::ScriptedModel stringOutput(
            platform::MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("audio", {1, 1, window}, MLMultiArrayDataType::float32,
                                                           ranges({{1, 32}, {1, 1}, {window, window}})))
                .addOutput(MLFeatureDescription::string("label")),
            [](const platform::MLFeatureProvider&, platform::MLState*) {
                return platform::MLFeatureDictionary{{"label", platform::MLFeatureValue::withString("x")}};
            });
        testsupport::TemporaryDirectory directory;
        try {
            OfflineSegmentationProcessor().process(ArrayAudioSampleSource(ramp(50)), *stringOutput.load(directory.path(), "S.mlmodelc"),
                                                   smallConfig());
            ADD_FAILURE() << "a model without a multi-array output passed";
        } catch (const OfflineDiarizationError& error) {
            EXPECT_STREQ(error.what(), "Processing failed: Segmentation model missing expected multiarray output. Available: [\"label\"]");
        }
    }
    {
        // A rank-four output is rejected even though its last two dimensions match the expected
        // frames and classes.
        testsupport::ScriptedModel rankFour(
            platform::MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("audio", {1, 1, window}, MLMultiArrayDataType::float32,
                                                           ranges({{1, 32}, {1, 1}, {window, window}})))
                .addOutput(MLFeatureDescription::multiArray("segments", {1, 1, 4, 7}, MLMultiArrayDataType::float32)),
            [](const platform::MLFeatureProvider&, platform::MLState*) {
                return platform::MLFeatureDictionary{{"segments", MLMultiArray::make({1, 1, 4, 7}, MLMultiArrayDataType::float32)}};
            });
        testsupport::TemporaryDirectory directory;
        EXPECT_THROW(
            {
                try {
                    OfflineSegmentationProcessor().process(ArrayAudioSampleSource(ramp(50)),
                                                           *rankFour.load(directory.path(), "S.mlmodelc"), smallConfig());
                } catch (const OfflineDiarizationError& error) {
                    // The message is checked inside, then rethrown so that `EXPECT_THROW` still
                    // sees the exception type.
                    EXPECT_STREQ(error.what(), "Processing failed: Unexpected segmentation output shape [1, 1, 4, 7]");
                    throw;
                }
            },
            OfflineDiarizationError);
    }
    ScriptedSegmentation model;
    model.logits = rotatingClasses;
    const auto loaded = model.load();
    try {
        // Empty audio fails as `noSpeechDetected`, before any model call, the warm-up included.
        OfflineSegmentationProcessor().process(ArrayAudioSampleSource({}), *loaded, smallConfig());
        ADD_FAILURE() << "empty audio passed";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.code(), OfflineDiarizationError::Code::noSpeechDetected);
    }
    EXPECT_EQ(model.scripted->predictionCount(), 0) << "no model call for empty audio";
    auto noBatch = smallConfig();
    // A batch size of 0 yields no windows, which is reported as a processing failure rather than
    // an empty result.
    noBatch.segmentation.batchSize = 0;
    try {
        OfflineSegmentationProcessor().process(ArrayAudioSampleSource(ramp(50)), *loaded, noBatch);
        ADD_FAILURE() << "batch size 0 passed";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_STREQ(error.what(), "Processing failed: Segmentation produced no analysis windows");
    }
}

TEST(OfflineSegmentationProcessor, AFailingWarmUpIsSkippedAndCancellationEndsTheRunAfterTheBatch) {
    ScriptedSegmentation model;
    model.logits = rotatingClasses;
    bool first = true;
    model.onPrediction = [&](std::int64_t) {
        // `std::exchange` returns true only on the first call, so only the warm-up throws; the run
        // still produces all 15 windows and logs the skip.
        if (std::exchange(first, false)) throw std::runtime_error("cold");
    };
    const auto loaded = model.load();
    testsupport::ScopedLogCapture capture;
    const auto output = OfflineSegmentationProcessor().process(ArrayAudioSampleSource(ramp(300)), *loaded, smallConfig());
    EXPECT_EQ(output.numChunks, 15);
    const auto messages = capture->messages("OfflineSegmentation");
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Segmentation warmup skipped due to error: cold"), messages.end());

    auto batches = smallConfig();
    // Batches of four make chunk 5 fall in the second batch, windows 4 to 7.
    batches.segmentation.batchSize = 4;
    const platform::CancellationToken token;
    std::vector<std::int64_t> handled;
    EXPECT_THROW(OfflineSegmentationProcessor().process(
                     ArrayAudioSampleSource(ramp(300)), *loaded, batches,
                     [&](const SegmentationChunk& chunk) {
                         handled.push_back(chunk.chunkIndex);
                         if (chunk.chunkIndex == 5) token.cancel();
                         return SegmentationChunkContinuation::continue_;
                     },
                     token),
                 platform::CancellationError);
    // Cancelling during chunk 5 still delivers chunks 6 and 7 of the same batch;
    // `CancellationError` is thrown before the third batch.
    EXPECT_EQ(handled, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7})) << "the batch being decoded is delivered";
}

}  // namespace offline_segmentation_processor_tests
