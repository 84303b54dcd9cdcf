// The online diarizer's two model stages: the segmentation processor's powerset flags and the
// embedding extractor's embeddings from the tiny ONNX models against the NumPy reference of the same
// graphs (full chunks, short clips tiled to the window), and model outputs of the wrong kind, shape or
// size read safely or refused.
#include "Murmel/Diarizer/DiarizerError.hpp"
#include "Murmel/Diarizer/EmbeddingExtractor.hpp"
#include "Murmel/Diarizer/SegmentationProcessor.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "TinyDiarizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

namespace diarizer_stage_tests {

using murmel::DiarizerError;
using murmel::EmbeddingExtractor;
using murmel::SegmentationProcessor;
using platform::MLFeatureDescription;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Speech-like noise: bursts of filtered noise with pauses, fixed by the seed.
std::vector<float> noiseBursts(std::size_t count, unsigned seed) {
    // Seeded generator, so every call with the same seed gives the same samples and the NumPy
    // reference sees exactly the audio the stage under test sees.
    std::mt19937 generator(seed);
    std::normal_distribution<float> normal(0, 0.2f);
    std::vector<float> samples(count);
    float low = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // One-pole low-pass over Gaussian noise: each sample keeps 90% of the previous filtered
        // value, which smooths the noise into a slower signal.
        low = 0.9f * low + 0.1f * normal(generator);
        // Samples come in blocks of 12000: blocks 0 and 1 of every three are voiced and block 2 is
        // silent, e.g. samples 24000 to 35999 are zero.
        const bool voiced = (i / 12000) % 3 != 2;
        // The sine's frequency factor steps through 1, 2, 3, 4 every 24000 samples, so successive
        // bursts differ in pitch.
        samples[i] = voiced ? low * 3 + 0.3f * std::sin(float(i) * 0.05f * float(1 + (i / 24000) % 4)) : 0.0f;
    }
    return samples;
}

// Speaker sets of the seven powerset classes, indexed by class: 0 is silence, 1 to 3 one local
// speaker each, 4 to 6 the pairs; a best class is turned into three speaker flags through it.
const std::vector<std::vector<int>> powerset{{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}};

class TinyStages : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips rather than fails when the tools that build the tiny models and run the NumPy
        // reference are unavailable, reporting why.
        if (const auto why = tinydiarizer::missingTools(); !why.empty()) GTEST_SKIP() << why;
        // Both model files are written into this fixture's temporary directory before they are
        // loaded.
        tinydiarizer::writeDiarizerModels(directory_.path());
        segmentation_ = platform::MLModel::load(directory_ / murmel::ModelNames::Diarizer::segmentationFile);
        embedding_ = platform::MLModel::load(directory_ / murmel::ModelNames::Diarizer::embeddingFile);
    }
    testsupport::TemporaryDirectory directory_;
    std::shared_ptr<platform::MLModel> segmentation_, embedding_;
};

TEST_F(TinyStages, SegmentationFlagsFollowTheBestClassOfTheNumPyScores) {
    SegmentationProcessor processor;
    // One exact window, a clip half as long, and a clip longer than the window.
    for (const std::size_t length : {std::size_t{160000}, std::size_t{80000}, std::size_t{200000}}) {
        SCOPED_TRACE(length);
        std::vector<float> input = noiseBursts(length, 2);
        // The reference always sees one 160000-sample window: shorter input is zero-padded and
        // longer input cut, e.g. 200000 samples keep only the first 160000; the processor gets the
        // raw input and must agree.
        std::vector<float> padded(160000, 0.0f);
        std::copy_n(input.begin(), std::min<std::size_t>(length, 160000), padded.begin());
        const auto scores = tinydiarizer::reference(directory_.path(), "segmentation", {padded});
        // 589 frames times 7 class scores.
        ASSERT_EQ(scores.size(), 589u * 7);
        const auto output = processor.getSegments(input, *segmentation_, 160000);
        ASSERT_EQ(output.segments.size(), 1u);
        ASSERT_EQ(output.segments[0].size(), 589u);
        std::set<int> classesSeen;
        for (std::size_t frame = 0; frame < 589; ++frame) {
            const float* row = &scores[frame * 7];
            // Index of the highest score, the first of equal maxima.
            const int best = int(std::max_element(row, row + 7) - row);
            classesSeen.insert(best);
            std::vector<float> expected(3, 0.0f);
            for (const int speaker : powerset[best]) expected[speaker] = 1;
            std::vector<float> sorted(row, row + 7);
            std::sort(sorted.rbegin(), sorted.rend());
            // Frames whose top two scores lie within 1e-4 are not compared, since small float
            // differences between the two implementations could pick either class there.
            if (sorted[0] - sorted[1] > 1e-4f) {
                EXPECT_EQ(output.segments[0][frame], expected) << "frame " << frame;
            }
        }
        // With too few distinct classes the flag comparison would exercise almost nothing.
        EXPECT_GE(classesSeen.size(), 3u) << "the tiny model should not be degenerate";
    }
}

TEST_F(TinyStages, EmbeddingsEqualTheNumPyReferenceForChunksAndTiledShortClips) {
    EmbeddingExtractor extractor(embedding_);
    // Three local speaker masks over one chunk's 589 frames: slot 0 active in the first 300, slot
    // 1 in 9, slot 2 from frame 250 on.
    std::vector<std::vector<float>> masks(3, std::vector<float>(589, 0.0f));
    for (std::size_t f = 0; f < 589; ++f) {
        masks[0][f] = f < 300 ? 1.0f : 0.0f;
        masks[1][f] = f < 9 ? 1.0f : 0.0f;  // nine active frames: below the threshold of 10
        masks[2][f] = f >= 250 ? 1.0f : 0.0f;
    }
    struct Clip {
        std::size_t samples;
        std::size_t coveredFrames;  // mask frames covering the clip, rounded half up
    };
    // 160000 samples cover all 589 frames; 40000 samples cover 589 × 40000 / 160000 = 147.25
    // frames, rounded to 147.
    for (const Clip clip : {Clip{160000, 589}, Clip{40000, 147}}) {
        SCOPED_TRACE(clip.samples);
        const auto audio = noiseBursts(clip.samples, 3);
        // 10.0 is the minimum count of active frames, so slot 1 with its 9 frames gets an all-zero
        // embedding.
        const auto got = extractor.getEmbeddings(audio, masks, 10.0f);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[1], std::vector<float>(256, 0.0f));
        // The model's inputs as the extractor must build them: row 0 holds the clip tiled to 10 s and the
        // mask's first covered frames tiled to its length; rows 1 and 2 are zero.
        std::vector<float> wave(3 * 160000, 0.0f);
        // For the 40000-sample clip the audio repeats four times across the window, e.g.
        // wave[40000] = audio[0].
        for (std::size_t i = 0; i < 160000; ++i) wave[i] = audio[i % clip.samples];
        for (const std::size_t slot : {std::size_t{0}, std::size_t{2}}) {
            std::vector<float> mask(3 * 589, 0.0f);
            // Only the first coveredFrames mask values are used; with 147, frame 147 takes mask
            // value 0 again.
            for (std::size_t f = 0; f < 589; ++f) mask[f] = masks[slot][f % clip.coveredFrames];
            // Each slot gets its own reference run with its mask in row 0, so only the first 256
            // outputs are compared.
            const auto expected = tinydiarizer::reference(directory_.path(), "embedding", {wave, mask});
            ASSERT_EQ(expected.size(), 3u * 256);
            // Relative tolerance: 2e-4 near zero, growing with the size of the expected value.
            for (std::size_t i = 0; i < 256; ++i) EXPECT_NEAR(got[slot][i], expected[i], 2e-4f * (1 + std::fabs(expected[i])));
        }
    }
    // With no masks the result is an empty list.
    EXPECT_TRUE(extractor.getEmbeddings(noiseBursts(1000, 4), {}, 10.0f).empty());
    // Masks of different lengths, 589 and 500 frames, are refused with a DiarizerError.
    EXPECT_THROW(extractor.getEmbeddings(noiseBursts(1000, 4), {std::vector<float>(589, 1), std::vector<float>(500, 1)}, 1),
                 DiarizerError);
}

TEST(SegmentationPowerset, TheBestClassSwitchesItsSpeakersOnAndTheLowestOfEqualScoresWins) {
    SegmentationProcessor processor;
    // Rows traced: {5,1,...} is class 0, silence; class 4 is speakers 0 and 1; class 6 speakers 1
    // and 2; the tie of 7 at classes 1 and 2 goes to class 1, speaker 0; the empty row gives no
    // flags; the three-value row {1,2,3} picks class 2, speaker 1.
    const auto flags = processor.powersetConversion({{{5, 1, 1, 1, 1, 1, 1},
                                                      {0, 0, 0, 0, 9, 0, 0},
                                                      {0, 0, 0, 0, 0, 0, 9},
                                                      {0, 7, 7, 0, 0, 0, 0},
                                                      {},
                                                      {1, 2, 3}}});
    EXPECT_EQ(flags[0], (std::vector<std::vector<float>>{{0, 0, 0}, {1, 1, 0}, {0, 1, 1}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}}));
    // A row of eight scores, one more than the powerset has classes, is refused.
    EXPECT_THROW(processor.powersetConversion({{{0, 0, 0, 0, 0, 0, 0, 9}}}), DiarizerError);
}

// A segmentation model that always returns `outputs` (each declared as an output of any shape).
std::shared_ptr<platform::MLModel> segmentationReturning(testsupport::TemporaryDirectory& directory,
                                                         std::unique_ptr<testsupport::ScriptedModel>& keep,
                                                         const platform::MLFeatureDictionary& outputs) {
    // The input matches the audio shape a segmentation model takes; each output is declared with
    // an empty shape and the element type of the array it returns.
    auto description = platform::MLModelDescription{}.addInput(
        MLFeatureDescription::multiArray("audio", {1, 1, 160000}, MLMultiArrayDataType::float32));
    for (const auto& [name, value] : outputs) {
        description.addOutput(MLFeatureDescription::multiArray(name, {}, value.multiArrayValue()->dataType()));
    }
    // The caller's keep holds the scripted model after this returns; each new call replaces the
    // one held before.
    keep = std::make_unique<testsupport::ScriptedModel>(
        description, [outputs](const platform::MLFeatureProvider&, platform::MLState*) { return outputs; });
    return keep->load(directory.path(), "Segmentation.mlmodelc");
}

TEST(SegmentationOutputs, OtherElementTypesAndStridesAreReadAndMalformedOutputsRefused) {
    testsupport::TemporaryDirectory directory;
    std::unique_ptr<testsupport::ScriptedModel> keep;
    SegmentationProcessor processor;
    const std::vector<float> audio(1000, 0.1f);

    // Half precision, frame 0 best class 4, frame 1 best class 3.
    auto half = MLMultiArray::make({1, 2, 7}, MLMultiArrayDataType::float16,
                                   std::vector<double>{0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 5, 0, 0, 0});
    // Frame 0 has its 5 at index 4, class 4, speakers 0 and 1; frame 1 has its 5 at index 10 = 7 +
    // 3, class 3, speaker 2.
    auto model = segmentationReturning(directory, keep, {{"segments", half}});
    EXPECT_EQ(processor.getSegments(audio, *model, 160000).segments[0],
              (std::vector<std::vector<float>>{{1, 1, 0}, {0, 0, 1}}));

    // A strided view: every other frame of a [1, 4, 7] block, padded rows.
    std::vector<float> storage(4 * 8, 0.0f);
    storage[0 * 8 + 2] = 9;  // view frame 0: class 2
    storage[2 * 8 + 6] = 9;  // view frame 1: class 6
    // Strides {32, 16, 1}: a frame step of 16 skips one padded 8-float row, so view frame 1 starts
    // at storage[16] and its class-6 score is storage[22].
    auto strided = MLMultiArray::make(storage.data(), {1, 2, 7}, MLMultiArrayDataType::float32, {32, 16, 1});
    model = segmentationReturning(directory, keep, {{"segments", strided}});
    EXPECT_EQ(processor.getSegments(audio, *model, 160000).segments[0],
              (std::vector<std::vector<float>>{{0, 1, 0}, {0, 1, 1}}));

    // Each case must fail with processingFailed: no "segments" output, a rank other than three, a
    // class axis other than 7, and an empty batch.
    const std::vector<std::pair<const char*, platform::MLFeatureDictionary>> refused{
        {"no segments output", {{"other", MLMultiArray::make({1, 2, 7}, MLMultiArrayDataType::float32)}}},
        {"two dimensions", {{"segments", MLMultiArray::make({2, 7}, MLMultiArrayDataType::float32)}}},
        {"eight classes", {{"segments", MLMultiArray::make({1, 2, 8}, MLMultiArrayDataType::float32)}}},
        {"no batch", {{"segments", MLMultiArray::make({0, 2, 7}, MLMultiArrayDataType::float32)}}},
    };
    for (const auto& [name, outputs] : refused) {
        SCOPED_TRACE(name);
        model = segmentationReturning(directory, keep, outputs);
        try {
            processor.getSegments(audio, *model, 160000);
            // Reached only when getSegments returned normally.
            ADD_FAILURE() << "accepted";
        } catch (const DiarizerError& error) {
            EXPECT_EQ(error.code(), DiarizerError::Code::processingFailed);
        }
    }
}

TEST(EmbeddingOutputs, AShortOrMissingEmbeddingGivesZerosWithoutReadingPastTheOutput) {
    testsupport::TemporaryDirectory directory;
    // One mask row of 20 active frames; with a threshold of 1 it is long enough, so each case
    // reaches the model.
    const std::vector<std::vector<float>> mask{std::vector<float>(20, 1.0f)};
    const std::vector<float> audio(16000, 0.5f);
    std::vector<double> values(3 * 256);
    // Values (i mod 256) / 64 lie in [0, 3.984375] and need at most 8 significant bits, so half
    // precision holds them exactly and the comparison below can be exact.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = double(i % 256) / 64;
    const std::vector<std::pair<std::string, std::shared_ptr<MLMultiArray>>> outputs{
        {"embedding", MLMultiArray::make({1, 100}, MLMultiArrayDataType::float32)},  // fewer than 256 values
        {"other", MLMultiArray::make({3, 256}, MLMultiArrayDataType::float32)},      // no "embedding"
        {"embedding", MLMultiArray::make({3, 256}, MLMultiArrayDataType::float16, values)},
    };
    std::vector<std::vector<float>> got;
    // Each case builds its own scripted model declaring just its one output.
    for (const auto& [name, array] : outputs) {
        testsupport::ScriptedModel scripted(
            platform::MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("waveform", {3, 160000}, MLMultiArrayDataType::float32))
                .addInput(MLFeatureDescription::multiArray("mask", {3, 20}, MLMultiArrayDataType::float32))
                .addOutput(MLFeatureDescription::multiArray(name, {}, array->dataType())),
            [name, array](const platform::MLFeatureProvider&, platform::MLState*) {
                return platform::MLFeatureDictionary{{name, array}};
            });
        // A distinct file name per case, from the count of results so far: Embedding0, Embedding1,
        // Embedding2.
        EmbeddingExtractor extractor(scripted.load(directory.path(), "Embedding" + std::to_string(got.size()) + ".mlmodelc"));
        // Only slot 0's embedding is kept; it is the first 256 values of the 3 × 256 output.
        got.push_back(extractor.getEmbeddings(audio, mask, 1)[0]);
        // Exactly one prediction per call, also when the output is unusable.
        EXPECT_EQ(scripted.predictionCount(), 1);
    }
    // 100 values are fewer than one 256-value embedding, so zeros come back instead.
    EXPECT_EQ(got[0], std::vector<float>(256, 0.0f));
    EXPECT_EQ(got[1], std::vector<float>(256, 0.0f));
    for (std::size_t i = 0; i < 256; ++i) EXPECT_FLOAT_EQ(got[2][i], float(i) / 64);
}

}  // namespace diarizer_stage_tests
