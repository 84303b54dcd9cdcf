// The offline embedding extractor over scripted filter-bank, embedding and PLDA models: which window
// and local speaker is embedded with which mask, the skip cache, batching into the PLDA stage, span
// embedding, the refusal of models without the needed inputs and outputs, and the PLDA transform of the
// small ONNX model against NumPy.
#include "Murmel/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Murmel/Diarizer/Offline/OfflineEmbeddingExtractor.hpp"
#include "Murmel/Diarizer/Offline/PLDATransform.hpp"
#include "Murmel/Shared/Audio/ArrayAudioSampleSource.hpp"
#include "Murmel/Shared/WeightInterpolation.hpp"
#include "OfflineDiarizationSupport.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ScriptedModel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>

namespace offline_embedding_extractor_tests {

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
namespace support = offline_diarization_support;

// The FBank model's audio input length in samples; with the 100 Hz rate from smallConfig it is the
// 10 s window, and span embedding cuts spans into pieces of at most this many samples.
constexpr std::int64_t window = 1000;    // 10 s at 100 Hz
constexpr std::int64_t fbankFrames = 5;  // features per window
// Length of the embedding model's weights input. A 10-frame mask is passed through as it is, while
// masks of other lengths are interpolated to it first.
constexpr std::int64_t weightFrames = 10;

// A 100 Hz sample rate makes one 10 s window exactly `window` samples. A zero minimum duration
// takes the frame-count floor out of mask selection, so only the share of clean frames decides.
OfflineDiarizerConfig smallConfig() {
    OfflineDiarizerConfig config;
    config.segmentation.sampleRate = 100;
    config.embedding.minSegmentDurationSeconds = 0;
    return config;
}

// Builds a range constraint whose first dimension may be 1 to 32 and whose other dimensions are
// fixed to the given sizes. On the PLDA input, this upper bound of 32 is where modelBatchLimit
// gets its cap.
platform::MLMultiArrayShapeConstraint batchOf(std::vector<std::int64_t> shape) {
    platform::MLMultiArrayShapeConstraint constraint;
    constraint.type = platform::MLMultiArrayShapeConstraintType::range;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        constraint.sizeRangeForDimension.push_back(i == 0 ? platform::MLSizeRange::between(1, 32)
                                                          : platform::MLSizeRange::between(shape[i], shape[i]));
    }
    return constraint;
}

// FBank: features [1, 1, 1, 5] (feature frames of 400 samples every 160, as the recentring reads them),
// each the window's first sample (a window id), the last one 1000 when the window ends in digital
// silence, so that the recentring shows. Embedding: [weights (10) | window id | 0 …] of 256.
// PldaRho: the first 128 values of every row, times 2.
struct ScriptedStack {
    testsupport::TemporaryDirectory directory;
    std::unique_ptr<testsupport::ScriptedModel> fbank, embedding, plda;
    std::shared_ptr<platform::MLModel> fbankModel, embeddingModel, pldaModel;

    // Builds the three scripted models and loads each into the temporary directory. The loaded
    // handles are what the extractor and PLDATransform receive, so loading must happen before
    // extractor() is called.
    ScriptedStack() {
        fbank = std::make_unique<testsupport::ScriptedModel>(
            platform::MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("audio", {1, 1, window}, MLMultiArrayDataType::float32))
                .addOutput(MLFeatureDescription::multiArray("fbank_features", {1, 1, 1, fbankFrames}, MLMultiArrayDataType::float32)),
            [](const platform::MLFeatureProvider& in, platform::MLState*) {
                // Every feature frame carries the window's first sample. With the ramp audio, that
                // is its start sample plus one, so a window from sample 200 yields 201.
                const auto audio = in.featureValue("audio")->multiArrayValue()->floatValues();
                std::vector<double> features(fbankFrames, audio.front());
                // A zero last sample marks a window padded past the audio's end. Example: the
                // window from sample 1000 of a 1500-sample ramp gives [1001, 1001, 1001, 1001,
                // 1000].
                features.back() = audio.back() == 0.0f ? 1000.0 : audio.front();
                return platform::MLFeatureDictionary{
                    {"fbank_features", MLMultiArray::make({1, 1, 1, fbankFrames}, MLMultiArrayDataType::float32, features)}};
            });
        embedding = std::make_unique<testsupport::ScriptedModel>(
            platform::MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("fbank_features", {1, 1, 1, fbankFrames}, MLMultiArrayDataType::float32))
                .addInput(MLFeatureDescription::multiArray("weights", {1, weightFrames}, MLMultiArrayDataType::float32))
                .addOutput(MLFeatureDescription::multiArray("embedding", {1, 256}, MLMultiArrayDataType::float32)),
            [](const platform::MLFeatureProvider& in, platform::MLState*) {
                const auto weights = in.featureValue("weights")->multiArrayValue()->floatValues();
                const auto features = in.featureValue("fbank_features")->multiArrayValue()->floatValues();
                std::vector<double> values(256, 0.0);
                // The first 10 output values echo the weights exactly as the extractor fed them,
                // so tests can read back the mask after any resampling.
                std::copy(weights.begin(), weights.end(), values.begin());
                // Index 10 holds the first feature (the window id) and index 11 the last feature,
                // which is where the tests look for the window and for the recentring.
                values[weightFrames] = features.front();
                values[weightFrames + 1] = features.back();
                return platform::MLFeatureDictionary{{"embedding", MLMultiArray::make({1, 256}, MLMultiArrayDataType::float32, values)}};
            });
        plda = std::make_unique<testsupport::ScriptedModel>(
            platform::MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("embedding", {1, 256}, MLMultiArrayDataType::float32, batchOf({1, 256})))
                .addOutput(MLFeatureDescription::multiArray("rho", {1, 128}, MLMultiArrayDataType::float32)),
            [](const platform::MLFeatureProvider& in, platform::MLState*) {
                const auto input = in.featureValue("embedding")->multiArrayValue();
                const auto values = input->floatValues();
                // The batch size is read from the input's first dimension, so one call can answer
                // a batch of any size the range constraint allows.
                const auto rows = input->shape()[0];
                std::vector<double> rho;
                for (std::int64_t r = 0; r < rows; ++r) {
                    // Row r of rho is twice the first 128 values of row r. Example: an embedding
                    // whose index 10 holds window id 1 gives rho[10] = 2.
                    for (int d = 0; d < 128; ++d) rho.push_back(2.0 * values[static_cast<std::size_t>(r * 256 + d)]);
                }
                return platform::MLFeatureDictionary{{"rho", MLMultiArray::make({rows, 128}, MLMultiArrayDataType::float32, rho)}};
            });
        fbankModel = fbank->load(directory.path(), "FBank.mlmodelc");
        embeddingModel = embedding->load(directory.path(), "Embedding.mlmodelc");
        pldaModel = plda->load(directory.path(), "PldaRho.mlmodelc");
    }

    // Passing withPlda = false hands the extractor no PLDA transform. The transform that is built
    // uses an empty second argument, so the scripted rho output is all these tests see.
    OfflineEmbeddingExtractor extractor(const OfflineDiarizerConfig& config, bool withPlda = true) const {
        return OfflineEmbeddingExtractor(fbankModel, embeddingModel,
                                         withPlda ? std::optional<PLDATransform>(PLDATransform(pldaModel, {})) : std::nullopt,
                                         config);
    }
};

// Audio whose sample i is 1 + i, so a window's first sample names its start.
std::vector<float> ramp(std::size_t count) {
    // Values start at 1, not 0, so that no sample of real signal is zero and only padding trips
    // the FBank script's silence check.
    std::vector<float> samples(count);
    std::iota(samples.begin(), samples.end(), 1.0f);
    return samples;
}

using Weights = std::vector<std::vector<float>>;

// Every window has 3 speakers, and the frame count is taken from the first window. Offsets are in
// seconds, and with the default 1 s frame duration, frame f of a window at offset o spans [o + f,
// o + f + 1).
SegmentationOutput windows(const std::vector<Weights>& perWindow, std::vector<double> offsets, double frameDuration = 1.0) {
    SegmentationOutput output;
    output.speakerWeights = perWindow;
    output.numChunks = static_cast<std::int64_t>(perWindow.size());
    output.numFrames = perWindow.empty() ? 0 : static_cast<std::int64_t>(perWindow.front().size());
    output.numSpeakers = 3;
    output.chunkOffsets = std::move(offsets);
    output.frameDuration = frameDuration;
    return output;
}

// Turns per-speaker frame lists into rows indexed [frame][speaker], the layout speakerWeights
// uses. Every speaker list is assumed to have the first one's length.
Weights columns(const std::vector<std::vector<float>>& speakers) {
    Weights rows(speakers.front().size(), std::vector<float>(speakers.size()));
    for (std::size_t s = 0; s < speakers.size(); ++s) {
        for (std::size_t f = 0; f < speakers[s].size(); ++f) rows[f][s] = speakers[s][f];
    }
    return rows;
}

// Copies the first count values; count must not exceed the embedding's size.
std::vector<float> leading(const std::vector<float>& embedding, std::size_t count) {
    return {embedding.begin(), embedding.begin() + static_cast<std::ptrdiff_t>(count)};
}

// Offsets 0 and 2 s place the windows at samples 0 and 200 of a 30 s ramp. Speaker 0 of the first
// window keeps only its six clean frames, so it ends at frame 5 and at time 0 + 6 × 1 s. Speaker 1
// of the second window spans frames 3 and 4, so its times are 2 + 3 = 5 s and 2 + 5 = 7 s.
TEST(OfflineEmbeddingExtraction, EachQualifyingLocalSpeakerIsEmbeddedWithItsCleanMask) {
    const ScriptedStack stack;
    auto config = smallConfig();
    // Speaker 0 alone in frames 0–5 and with speaker 1 in 6–7; speaker 1 only ever overlapped; speaker 2 silent.
    const auto first = columns({{1, 1, 1, 1, 1, 1, 1, 1, 0, 0}, {0, 0, 0, 0, 0, 0, 1, 1, 0, 0}, std::vector<float>(10, 0)});
    // In the second window speaker 1 speaks 2 clean frames of 10: the 20 % it needs.
    const auto second = columns({std::vector<float>(10, 0), {0, 0, 0, 1, 1, 0, 0, 0, 0, 0}, std::vector<float>(10, 0)});
    const auto audio = ramp(3000);
    const auto embeddings = stack.extractor(config).extractEmbeddings(audio, windows({first, second}, {0.0, 2.0}));
    ASSERT_EQ(embeddings.size(), 2u);
    const auto& a = embeddings[0];
    EXPECT_EQ(a.chunkIndex, 0);
    EXPECT_EQ(a.speakerIndex, 0);
    // Frames 6 and 7 are dropped from the mask because speaker 1 also speaks there.
    EXPECT_EQ(a.frameWeights, (std::vector<float>{1, 1, 1, 1, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(leading(a.embedding256, 11), (std::vector<float>{1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(a.startFrame, 0);
    EXPECT_EQ(a.endFrame, 5);
    EXPECT_DOUBLE_EQ(a.startTime, 0.0);
    EXPECT_DOUBLE_EQ(a.endTime, 6.0);
    ASSERT_EQ(a.rho128.size(), 128u);
    // Index 10 of the embedding is window id 1, doubled by the scripted PLDA model.
    EXPECT_EQ(a.rho128[10], 2.0) << "the PLDA projection of the embedding";
    const auto& b = embeddings[1];
    EXPECT_EQ(b.chunkIndex, 1);
    EXPECT_EQ(b.speakerIndex, 1);
    EXPECT_EQ(b.startFrame, 3);
    EXPECT_EQ(b.endFrame, 4);
    EXPECT_DOUBLE_EQ(b.startTime, 5.0);
    EXPECT_DOUBLE_EQ(b.endTime, 7.0);
    EXPECT_EQ(b.embedding256[10], 201.0f) << "the window starting at sample 200";

    // Without overlap exclusion speaker 1 of the first window is embedded too, with its whole mask.
    config.embedding.excludeOverlap = false;
    // The third embedding is speaker 1 of the first window. The silent speaker 2 still yields
    // nothing.
    EXPECT_EQ(stack.extractor(config).extractEmbeddings(audio, windows({first, second}, {0.0, 2.0})).size(), 3u);
}

TEST(OfflineEmbeddingExtraction, TooLittleCleanSpeechFallsBackToTheUnfilteredMask) {
    const ScriptedStack stack;
    auto config = smallConfig();
    // With 1 s frames, a 4 s minimum means four frames.
    config.embedding.minSegmentDurationSeconds = 4.0;  // four frames of one second
    // Three clean frames (≥ 20 %, < 4) plus two overlapped ones.
    const auto weights = columns({{1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0}, std::vector<float>(10, 0)});
    testsupport::ScopedLogCapture capture;
    // Speaker 0 has three clean frames (frames 0–2), fewer than the four required, so its
    // unfiltered five-frame mask is used. That case is the one fallback counted in the log line
    // below.
    const auto embeddings = stack.extractor(config).extractEmbeddings(ramp(2000), windows({weights}, {0.0}));
    ASSERT_EQ(embeddings.size(), 1u) << "speaker 1 has no clean frame at all";
    EXPECT_EQ(embeddings[0].frameWeights, (std::vector<float>{1, 1, 1, 1, 1, 0, 0, 0, 0, 0}));
    const auto messages = capture->messages("OfflineEmbedding");
    // The two empty masks are speaker 1, which has no frame without overlap, and the silent
    // speaker 2. The mean of 5.00 is the one fallback mask's five active frames.
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Embedding masks generated: 1 (meanActiveFrames=5.00, fallbackMasks=1, emptyMasks=2)"),
              messages.end());
}

TEST(OfflineEmbeddingExtraction, AMinimumBeyondAnyFrameCountStillAsksForMoreThanTheCleanFrames) {
    // A minimum so long that its frame count has no 64-bit integer: no clean mask can reach it, so the
    // unfiltered mask is taken as for any minimum above the clean frames.
    const ScriptedStack stack;
    // 1e30 seconds and the largest double both give a frame count beyond any 64-bit integer. Both
    // must still select the fallback, not wrap round into a small or negative minimum.
    for (const double seconds : {1e30, std::numeric_limits<double>::max()}) {
        auto config = smallConfig();
        config.embedding.minSegmentDurationSeconds = seconds;
        const auto weights = columns({{1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0}, std::vector<float>(10, 0)});
        const auto embeddings = stack.extractor(config).extractEmbeddings(ramp(2000), windows({weights}, {0.0}));
        ASSERT_EQ(embeddings.size(), 1u) << seconds;
        EXPECT_EQ(embeddings[0].frameWeights, (std::vector<float>{1, 1, 1, 1, 1, 0, 0, 0, 0, 0})) << seconds;
    }
}

TEST(OfflineEmbeddingExtraction, MasksOfOtherLengthsAreResampledToTheModelsFrames) {
    const ScriptedStack stack;
    // Five frames, resampled to ten weights.
    const auto weights = columns({{1, 1, 0, 0, 0}, std::vector<float>(5, 0), std::vector<float>(5, 0)});
    // A 2 s frame duration with five frames keeps the window 10 s long.
    const auto embeddings = stack.extractor(smallConfig()).extractEmbeddings(ramp(2000), windows({weights}, {0.0}, 2.0));
    ASSERT_EQ(embeddings.size(), 1u);
    const auto coefficients = WeightInterpolation::InterpolationCoefficients(5, 10);
    // The model sees the five-frame mask interpolated to ten weights with the same coefficients
    // WeightInterpolation computes here.
    EXPECT_EQ(leading(embeddings[0].embedding256, 10), coefficients.interpolate({1, 1, 0, 0, 0}));
    EXPECT_EQ(embeddings[0].frameWeights, (std::vector<float>{1, 1, 0, 0, 0})) << "the mask before resampling";
    // Active frames 0 and 1 end at (1 + 1) × 2 s = 4 s.
    EXPECT_DOUBLE_EQ(embeddings[0].endTime, 4.0);
}

TEST(OfflineEmbeddingExtraction, WindowsArePlacedByIndexWhenTheirOffsetIsNotFiniteAndSkippedPastTheAudio) {
    const ScriptedStack stack;
    const auto speaking = columns({std::vector<float>(10, 1), std::vector<float>(10, 0), std::vector<float>(10, 0)});
    const ArrayAudioSampleSource audio(ramp(2500));
    SegmentationChunkStream stream;
    // Chunk fields here are index, offset in seconds, frame duration, an unused field and the
    // weights. A NaN offset makes the extractor place the chunk at its index times the 10 s
    // window, so chunk 0 starts at 0 s.
    stream.yield({0, std::nan(""), 1.0, {}, speaking});
    // 25 s at 100 Hz is sample 2500, exactly the length of this audio.
    stream.yield({1, 25.0, 0.0, {}, speaking});  // starts at the audio's end: no window
    stream.yield({2, 1.0, 0.0, {}, {}});          // no weights: skipped
    stream.yield({3, 2.0, 0.0, {}, speaking});     // frame duration 0: 10 s / 10 frames
    stream.finish();
    const auto embeddings = stack.extractor(smallConfig()).extractEmbeddings(audio, stream);
    ASSERT_EQ(embeddings.size(), 2u);
    // A value of 1 is the first ramp sample, so chunk 0 was read from sample 0.
    EXPECT_EQ(embeddings[0].embedding256[10], 1.0f) << "chunk 0 read from 10 s × 0";
    EXPECT_EQ(embeddings[1].chunkIndex, 3);
    EXPECT_DOUBLE_EQ(embeddings[1].startTime, 2.0);
    // The end time is 2 s + 10 frames × 1 s, with the frame duration derived from the window
    // length.
    EXPECT_DOUBLE_EQ(embeddings[1].endTime, 12.0);
}

TEST(OfflineEmbeddingExtraction, APaddedLastWindowHasItsFeaturesRecentredOnTheSignal) {
    const ScriptedStack stack;
    const auto speaking = columns({std::vector<float>(10, 1), std::vector<float>(10, 0), std::vector<float>(10, 0)});
    // 1500 samples: the second window (from sample 1000) holds 500 samples and 500 zeros, so its last
    // feature frame (samples 640–1039) is silent and the others are not.
    const auto embeddings = stack.extractor(smallConfig()).extractEmbeddings(ramp(1500), windows({speaking, speaking}, {0.0, 10.0}));
    ASSERT_EQ(embeddings.size(), 2u);
    EXPECT_EQ(embeddings[0].embedding256[10], 1.0f) << "a full window is left alone";
    // Had the full window been recentred on its mean of 1, these values would be 0 instead.
    EXPECT_EQ(embeddings[0].embedding256[11], 1.0f);
    // Features [1001 × 4, 1000] less the mean of the four sounding frames (1001).
    EXPECT_EQ(embeddings[1].embedding256[10], 0.0f);
    EXPECT_EQ(embeddings[1].embedding256[11], -1.0f);
}

TEST(OfflineEmbeddingExtraction, TheSkipCacheReusesEmbeddingsOfSimilarMasksWithinAnFBankBatch) {
    const auto speaking = columns({std::vector<float>(10, 1), std::vector<float>(10, 0), std::vector<float>(10, 0)});
    // Four windows with identical full masks for speaker 0, so any similarity test between them
    // sees equal masks.
    const std::vector<Weights> four(4, speaking);
    const std::vector<double> offsets{0, 2, 4, 6};
    for (const auto& [threshold, batch, runs, skipped] :
         {std::tuple{1.5f, 32, 4, 0}, std::tuple{0.0f, 32, 1, 3}, std::tuple{0.99f, 32, 1, 3}, std::tuple{0.99f, 2, 2, 2}}) {
        SCOPED_TRACE("threshold " + std::to_string(threshold) + ", batch " + std::to_string(batch));
        // The stack is rebuilt for every case, so prediction counts and the cache start fresh.
        const ScriptedStack stack;
        auto config = smallConfig();
        config.embedding.skipStrategy = EmbeddingSkipStrategy::maskSimilarity(threshold);
        config.embedding.batchSize = batch;
        const auto before = stack.embedding->predictionCount();
        testsupport::ScopedLogCapture capture;
        const auto embeddings = stack.extractor(config).extractEmbeddings(ramp(2000), windows(four, offsets));
        ASSERT_EQ(embeddings.size(), 4u);
        // The count includes one extra prediction that the extractor makes beyond the masks it
        // embeds.
        EXPECT_EQ(stack.embedding->predictionCount() - before, runs + 1) << "plus the warm-up";
        const auto messages = capture->messages("OfflineEmbedding");
        const auto timing = std::find_if(messages.begin(), messages.end(),
                                         [](const std::string& m) { return m.starts_with("Embedding timings: "); });
        ASSERT_NE(timing, messages.end());
        if (skipped > 0) {
            EXPECT_TRUE(timing->ends_with(", skipped=" + std::to_string(skipped) + "/4")) << *timing;
        } else {
            // With nothing skipped, the timing line leaves out the skipped field entirely rather
            // than printing 0/4.
            EXPECT_EQ(timing->find("skipped"), std::string::npos);
        }
    }
}

TEST(OfflineEmbeddingExtraction, EmbeddingsReachThePldaStageInBatchesOfTheConfiguredSize) {
    const ScriptedStack stack;
    auto config = smallConfig();
    config.embedding.batchSize = 1;
    config.embedding.excludeOverlap = false;
    // Speakers 0 and 2 both speak in every frame, and with overlap exclusion off each keeps its
    // full mask. That gives two embeddings per window, four in all.
    const auto speaking = columns({std::vector<float>(10, 1), std::vector<float>(10, 0), std::vector<float>(10, 1)});
    const auto before = stack.plda->predictionCount();
    const auto embeddings = stack.extractor(config).extractEmbeddings(ramp(3000), windows({speaking, speaking}, {0.0, 2.0}));
    EXPECT_EQ(embeddings.size(), 4u);
    EXPECT_EQ(stack.plda->predictionCount() - before, 8) << "one warm-up and one prediction per embedding";

    try {
        // Masks that need embedding without a PLDA transform fail with a model-not-loaded error
        // instead of returning unprojected embeddings.
        stack.extractor(config, false).extractEmbeddings(ramp(3000), windows({speaking}, {0.0}));
        ADD_FAILURE() << "embedded without a PLDA transform";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_STREQ(error.what(), "Model not loaded: PLDA transform");
    }
    const auto silent = columns({std::vector<float>(10, 0), std::vector<float>(10, 0), std::vector<float>(10, 0)});
    testsupport::ScopedLogCapture capture;
    // With only silent masks nothing needs projecting, so the missing transform does not throw and
    // the result is empty.
    EXPECT_TRUE(stack.extractor(smallConfig(), false).extractEmbeddings(ramp(3000), windows({silent}, {0.0})).empty());
    // An empty window list also yields nothing.
    EXPECT_TRUE(stack.extractor(smallConfig()).extractEmbeddings(ramp(3000), windows({}, {})).empty());
    const auto messages = capture->messages("OfflineEmbedding");
    // The no-masks message is looked for among the log lines of both empty runs.
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Embedding extractor produced no valid speaker masks"), messages.end());
}

TEST(OfflineEmbeddingExtraction, TheStreamsErrorEndsTheExtraction) {
    const ScriptedStack stack;
    SegmentationChunkStream stream;
    stream.yield({0, 0.0, 1.0, {}, columns({std::vector<float>(10, 1), std::vector<float>(10, 0), std::vector<float>(10, 0)})});
    // The stream delivers one usable chunk and then ends with an error.
    stream.finish(std::make_exception_ptr(OfflineDiarizationError::processingFailed("segmentation broke")));
    const ArrayAudioSampleSource audio(ramp(2000));
    // The stored exception reaches the caller instead of the embeddings of the chunk before it.
    EXPECT_THROW(stack.extractor(smallConfig()).extractEmbeddings(audio, stream), OfflineDiarizationError);
}

TEST(OfflineEmbeddingExtractor, ModelsWithoutTheNeededInputsOrOutputsAreRefusedWhenInstalled) {
    const ScriptedStack stack;
    // Each fake model is kept alongside its loaded handle. Its predictor returns an empty
    // dictionary, since construction is expected to fail before any prediction.
    const auto model = [&](platform::MLModelDescription description, const std::string& name) {
        auto scripted = std::make_shared<testsupport::ScriptedModel>(
            std::move(description), [](const platform::MLFeatureProvider&, platform::MLState*) { return platform::MLFeatureDictionary{}; });
        return std::pair{scripted, scripted->load(stack.directory.path(), name)};
    };
    const auto multi = [](const char* name, std::vector<std::int64_t> shape) {
        return MLFeatureDescription::multiArray(name, std::move(shape), MLMultiArrayDataType::float32);
    };
    const auto noAudio = model(platform::MLModelDescription{}.addInput(multi("samples", {1, 1, window})).addOutput(multi("fbank_features", {1, 1, 1, 5})), "A.mlmodelc");
    const auto noFeatures = model(platform::MLModelDescription{}.addInput(multi("audio", {1, 1, window})).addOutput(multi("feats", {1, 1, 1, 5})), "B.mlmodelc");
    const auto noFeatureInput = model(platform::MLModelDescription{}.addInput(multi("weights", {1, 10})).addOutput(multi("embedding", {1, 256})), "C.mlmodelc");
    const auto noWeights = model(platform::MLModelDescription{}.addInput(multi("fbank_features", {1, 1, 1, 5})).addOutput(multi("embedding", {1, 256})), "D.mlmodelc");
    const auto noEmbedding = model(platform::MLModelDescription{}.addInput(multi("fbank_features", {1, 1, 1, 5})).addInput(multi("weights", {1, 10})).addOutput(multi("vector", {1, 256})), "E.mlmodelc");
    struct Case {
        std::shared_ptr<platform::MLModel> fbank, embedding;
        std::string message;
    };
    // Each case breaks exactly one required name: the FBank model's `audio` input or
    // `fbank_features` output, or the embedding model's `fbank_features` input, `weights` input or
    // `embedding` output.
    const Case cases[] = {
        {noAudio.second, stack.embeddingModel, "FBANK model is missing `audio` multiarray input; required for offline pipeline"},
        {noFeatures.second, stack.embeddingModel, "FBANK model missing `fbank_features` multiarray output"},
        {stack.fbankModel, noFeatureInput.second, "Embedding model missing `fbank_features` multiarray input"},
        {stack.fbankModel, noWeights.second, "Embedding model missing `weights` multiarray input"},
        {stack.fbankModel, noEmbedding.second, "Embedding model missing `embedding` multiarray output"},
    };
    for (const auto& c : cases) {
        testsupport::ScopedLogCapture capture;
        try {
            // No PLDA transform is passed, so only the FBank and embedding descriptions are under
            // test.
            OfflineEmbeddingExtractor(c.fbank, c.embedding, std::nullopt, smallConfig());
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.code(), OfflineDiarizationError::Code::modelNotLoaded);
            // The thrown message is the logged message with the prefix that the modelNotLoaded
            // code adds.
            EXPECT_EQ(std::string(error.what()), "Model not loaded: " + c.message);
        }
        // The refusal is logged once, and with the same text as the error carries.
        EXPECT_EQ(capture->messages("OfflineEmbedding"), std::vector<std::string>{c.message});
    }
}

TEST(OfflineEmbeddingExtractor, ShapesComeFromTheModelsConstraints) {
    platform::MLMultiArrayConstraint constraint;
    // With no constraint, or one without a shape, the given fallback count is returned.
    EXPECT_EQ(OfflineEmbeddingExtractor::resolveElementCount(std::nullopt, 589), 589);
    EXPECT_EQ(OfflineEmbeddingExtractor::resolveElementCount(constraint, 589), 589);
    constraint.shape = {1, 0};
    // Zero dimensions are ignored, so {1, 0} counts as 1. A shape with no positive dimension, such
    // as {0, 0}, falls back to 589.
    EXPECT_EQ(OfflineEmbeddingExtractor::resolveElementCount(constraint, 589), 1);
    constraint.shape = {0, 0};
    EXPECT_EQ(OfflineEmbeddingExtractor::resolveElementCount(constraint, 589), 589);
    constraint.shape = {1, 1, 160000};
    EXPECT_EQ(OfflineEmbeddingExtractor::resolveElementCount(constraint, 7), 160000);
    // The rank comes from the constraint's shape, or from its size ranges as in the ranged case
    // below.
    EXPECT_EQ(OfflineEmbeddingExtractor::dimensionHint(constraint), 3u);
    EXPECT_EQ(OfflineEmbeddingExtractor::sanitizedShape(std::vector<std::int64_t>{0, 3, -1}, {1, 1, 160000}),
              (std::vector<std::int64_t>{1, 3, 160000}));
    // An empty shape takes the fallback, whose zero dimension is itself turned into 1.
    EXPECT_EQ(OfflineEmbeddingExtractor::sanitizedShape(std::vector<std::int64_t>{}, {0, 5}), (std::vector<std::int64_t>{1, 5}));
    // A fallback shorter than the shape still fills every position, here with 2.
    EXPECT_EQ(OfflineEmbeddingExtractor::sanitizedShape(std::vector<std::int64_t>{0, 0, 0}, {2}), (std::vector<std::int64_t>{2, 2, 2}));
    platform::MLMultiArrayConstraint ranged;
    ranged.shapeConstraint.sizeRangeForDimension = {platform::MLSizeRange::between(0, 32), platform::MLSizeRange::between(589, 589)};
    // A range allowing 0 to 32 resolves to a first dimension of 1, and the fixed 589 range gives
    // 589.
    EXPECT_EQ(OfflineEmbeddingExtractor::sanitizedShape(ranged, {1, 589}), (std::vector<std::int64_t>{1, 589}));
    EXPECT_EQ(OfflineEmbeddingExtractor::dimensionHint(ranged), 2u);

    const ScriptedStack stack;
    auto config = smallConfig();
    config.embedding.batchSize = 100;
    const auto extractor = stack.extractor(config);
    EXPECT_EQ(extractor.fbankInputShape(), (std::vector<std::int64_t>{1, 1, window}));
    EXPECT_EQ(extractor.weightInputShape(), (std::vector<std::int64_t>{1, weightFrames}));
    // A configured batch of 100 is capped at the 32 the PLDA input's range allows.
    EXPECT_EQ(extractor.modelBatchLimit(), 32);
    config.embedding.batchSize = 0;
    // A batch size of 0 is raised to 1.
    EXPECT_EQ(stack.extractor(config).modelBatchLimit(), 1);
}

TEST(OfflineEmbeddingExtractor, SpansAreCheckedAndCutIntoEqualPiecesOfAtMostAWindow) {
    using E = OfflineDiarizationError;
    const auto failure = [](double start, double end) -> std::string {
        try {
            // Converts seconds at 16 kHz to samples, with 160000 samples (10 s) of audio.
            OfflineEmbeddingExtractor::sampleRange(start, end, 16000, 160000);
            return "";
        } catch (const E& error) {
            return error.what();
        }
    };
    EXPECT_EQ(failure(std::nan(""), 2.0), "Invalid span: span [nans, 2.0s) is not finite");
    EXPECT_EQ(failure(3.0, 1.5), "Invalid span: span [3.0s, 1.5s) ends before it starts");
    EXPECT_EQ(failure(10.0, 11.0), "Invalid span: span [10.0s, 11.0s) starts after the audio ends (10.0s)");
    // An empty span is reported as a processing failure, not as an invalid span like the three
    // cases above.
    EXPECT_EQ(failure(3.0, 3.0), "Processing failed: embedSpan: empty span [3.0s, 3.0s)");
    // Start 1.5 s × 16000 = 24000. The 20 s end is clamped to the audio's 160000 samples.
    EXPECT_EQ(OfflineEmbeddingExtractor::sampleRange(1.5, 20.0, 16000, 160000), (std::pair<std::int64_t, std::int64_t>{24000, 160000}));
    using Pieces = std::vector<std::pair<std::int64_t, std::int64_t>>;
    EXPECT_EQ(OfflineEmbeddingExtractor::spanPieces({0, 100}, 100), (Pieces{{0, 100}}));
    // 250 samples need three pieces of at most 100. Cuts fall at 250 × k / 3 rounded down, 83 and
    // 166, so the pieces differ by at most one sample.
    EXPECT_EQ(OfflineEmbeddingExtractor::spanPieces({0, 250}, 100), (Pieces{{0, 83}, {83, 166}, {166, 250}}));
    EXPECT_TRUE(OfflineEmbeddingExtractor::spanPieces({5, 5}, 100).empty());
    // An empty span, or a zero maximum piece length, produces no pieces.
    EXPECT_TRUE(OfflineEmbeddingExtractor::spanPieces({0, 5}, 0).empty());

    const ScriptedStack stack;
    // No PLDA transform is needed for span embedding.
    const auto extractor = stack.extractor(smallConfig(), false);
    const ArrayAudioSampleSource audio(ramp(4000));
    // A span of 25 s: embedSpan embeds its first window only, embedSpans averages three pieces.
    EXPECT_EQ(extractor.embedSpan(audio, 2.0, 27.0)[10], 201.0f);
    // The 25 s span covers 2500 samples from sample 200, cut into three pieces of about 833
    // samples. The 1 s span makes a single piece.
    const auto averaged = extractor.embedSpans(audio, {{2.0, 27.0}, {0.0, 1.0}});
    ASSERT_EQ(averaged.size(), 2u);
    EXPECT_NEAR(averaged[0][10], (201.0f + 1034.0f + 1867.0f) / 3, 1e-2) << "pieces start at samples 200, 1033 and 1866";
    EXPECT_EQ(averaged[1][10], 1.0f);
    // A span embedding weights every frame of its piece fully.
    EXPECT_EQ(leading(averaged[1], 10), std::vector<float>(10, 1.0f)) << "every frame counts";
    const auto before = stack.fbank->predictionCount();
    EXPECT_TRUE(extractor.embedSpans(audio, {}).empty());
    // 40 s is sample 4000, the audio's end, so the second span is refused.
    EXPECT_THROW(extractor.embedSpans(audio, {{0.0, 1.0}, {40.0, 41.0}}), E);
    EXPECT_EQ(stack.fbank->predictionCount(), before) << "a failing span fails the call before any model runs";
}

TEST(OfflinePLDATransform, RhoFeaturesOfTheSmallModelEqualNumPyInBatchesOfThirtyTwo) {
    // Skips when the Python tooling for the reference is unavailable.
    if (const std::string why = support::missingModelTools(); !why.empty()) GTEST_SKIP() << why;
    testsupport::TemporaryDirectory directory;
    const auto models = support::loadTinyModels(directory / "models");
    const PLDATransform transform(models.pldaRhoModel, models.pldaPsi);
    // Expects the transform to expose 128 phi parameters.
    EXPECT_EQ(transform.phiParameters().size(), 128u);
    // A fixed seed makes the embeddings the same on every run.
    std::mt19937 generator(3);
    std::normal_distribution<float> normal(0.0f, 0.1f);
    // 33 embeddings take the transform past one full batch of 32 into a second batch of one.
    std::vector<std::vector<float>> embeddings(33, std::vector<float>(256));
    std::vector<float> flat;
    for (auto& embedding : embeddings) {
        for (float& value : embedding) value = normal(generator);
        flat.insert(flat.end(), embedding.begin(), embedding.end());
    }
    const auto input = directory / "embeddings.f32";
    // Writes the embeddings as raw float32 in native byte order, 4 bytes per value, for the script
    // to read.
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(flat.data()), static_cast<std::streamsize>(flat.size() * 4));
    const auto output = directory / "rho.f64";
    ASSERT_EQ(testsupport::runCommand({"/usr/bin/python3", (support::fixtures() / "tiny_offline_models.py").string(), "plda",
                                       input.string(), output.string()})
                  .status,
              0);
    const std::string bytes = support::fileText(output);
    // The script answers raw float64 values, 8 bytes each, 128 per embedding.
    std::vector<double> expected(bytes.size() / 8);
    std::memcpy(expected.data(), bytes.data(), bytes.size());
    const auto rho = transform.transform(embeddings);
    ASSERT_EQ(rho.size(), 33u);
    ASSERT_EQ(expected.size(), 33u * 128u);
    for (std::size_t i = 0; i < rho.size(); ++i) {
        ASSERT_EQ(rho[i].size(), 128u);
        // The tolerance is 1e-4, relative for large values and absolute near zero.
        for (std::size_t d = 0; d < 128; ++d) EXPECT_NEAR(rho[i][d], expected[i * 128 + d], 1e-4 * (1 + std::fabs(expected[i * 128 + d])));
    }
    // A single embedding must come out the same as its row in the batch.
    const auto single = transform.transform(embeddings[5]);
    ASSERT_EQ(single.size(), 128u);
    for (std::size_t d = 0; d < 128; ++d) EXPECT_NEAR(single[d], rho[5][d], 1e-4 * (1 + std::fabs(rho[5][d]))) << "alone as in a batch";
    // Scoring a rho vector against itself gives 1.
    EXPECT_NEAR(PLDATransform::score(rho[0], rho[0]), 1.0, 1e-12);
}

TEST(OfflinePLDATransform, WrongLengthsAndShortOutputsAreRefused) {
    const ScriptedStack stack;
    const PLDATransform transform(stack.pldaModel, {});
    std::vector<std::vector<float>> embeddings(3, std::vector<float>(256, 0.5f));
    // The third embedding is one value short, so the batch as a whole is refused.
    embeddings[2].resize(255);
    const auto before = stack.plda->predictionCount();
    try {
        transform.transform(embeddings);
        ADD_FAILURE();
    } catch (const OfflineDiarizationError& error) {
        EXPECT_STREQ(error.what(), "Invalid configuration: Expected 256-dim embeddings, got 255");
    }
    try {
        transform.transform(std::vector<float>(192, 1.0f));
        ADD_FAILURE();
    } catch (const OfflineDiarizationError& error) {
        EXPECT_STREQ(error.what(), "Invalid configuration: Expected 256-dim embedding, got 192");
    }
    // Both refusals happen before any PLDA prediction.
    EXPECT_EQ(stack.plda->predictionCount(), before);
    EXPECT_TRUE(transform.transform(std::vector<std::vector<float>>{}).empty());
    EXPECT_EQ(stack.plda->predictionCount(), before) << "not even a warm-up for nothing";
    // A vector other than 128 long scores 0.
    EXPECT_EQ(PLDATransform::score(std::vector<double>(127, 1.0), std::vector<double>(127, 1.0)), 0.0);
    // Scoring against an all-zero vector also gives 0.
    EXPECT_EQ(PLDATransform::score(std::vector<double>(128, 1.0), std::vector<double>(128, 0.0)), 0.0);

    // A model that answers fewer values than asked for is an error, not a read past its output.
    testsupport::TemporaryDirectory directory;
    testsupport::ScriptedModel shortOutput(
        platform::MLModelDescription{}
            .addInput(MLFeatureDescription::multiArray("embedding", {1, 256}, MLMultiArrayDataType::float32, batchOf({1, 256})))
            .addOutput(MLFeatureDescription::multiArray("rho", {1, 100}, MLMultiArrayDataType::float32)),
        [](const platform::MLFeatureProvider&, platform::MLState*) {
            // Answers 100 values whatever the batch, fewer than the 2 × 128 that two embeddings
            // need.
            return platform::MLFeatureDictionary{{"rho", MLMultiArray::make({1, 100}, MLMultiArrayDataType::float32)}};
        });
    const PLDATransform truncated(shortOutput.load(directory.path(), "P.mlmodelc"), {});
    try {
        truncated.transform(std::vector<std::vector<float>>(2, std::vector<float>(256, 0.0f)));
        ADD_FAILURE();
    } catch (const OfflineDiarizationError& error) {
        // The expected count in the message is 2 embeddings × 128 values = 256.
        EXPECT_STREQ(error.what(), "Processing failed: PldaRho model produced 100 values for 2 embeddings (expected 256)");
    }
}

}  // namespace offline_embedding_extractor_tests
