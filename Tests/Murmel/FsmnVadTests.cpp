// The FSMN voice activity detector: small ONNX models with the real inputs and outputs (random fixed
// weights, a CMVN-normalised front end) against a NumPy reference of the same computation over
// chunked audio; the window state machine and the chunk joining as tables; size faults of model
// outputs refused; and where the models are found.
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/VAD/FsmnVadManager.hpp"
#include "Support/GeneratedAudio.hpp"
#include "Support/RunCommand.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/SileroVadPackage.hpp"
#include "Support/TemporaryDirectory.hpp"

#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace {

namespace fs = std::filesystem;
using murmel::FsmnVadManager;
using murmel::FsmnVadModels;
using murmel::FsmnVadSegment;
using platform::MLFeatureDescription;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// The generator script sits among the Silero VAD package fixtures.
fs::path script() { return testsupport::SileroVadPackage::fixturesFolder() / "vad" / "make_fsmn_vad.py"; }

// One model of the script, made once per test run.
fs::path scriptModel(const std::string& which) {
    std::ifstream stream(script(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // The command opens with the shell no-op ':' and a hash of the script's text, so the command
    // string changes whenever the script's contents do.
    return testsupport::SharedAudio::make("fsmn-" + which + ".onnx", ": " + std::to_string(std::hash<std::string>{}(text)) +
                                                                       "; /usr/bin/python3 '" + script().string() + "' " +
                                                                       which + " {out}");
}

// Reads raw floats in the machine's byte order. Any bytes past the last whole float are dropped.
std::vector<float> readFsmnFloats(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

TEST(FsmnVadModelsOnnx, SilenceProbabilitiesOfChunkedSpeechEqualTheNumPyReference) {
    QUILLO_SKIP_WITHOUT_AUDIO_TOOLS();
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import onnx, numpy"}).status != 0) {
        GTEST_SKIP() << "/usr/bin/python3 with onnx and numpy (python3-onnx) is needed";
    }
    testsupport::TemporaryDirectory directory;
    // Each ONNX model becomes a compiled folder under the name FsmnVadModels looks for:
    // FsmnVadPreprocessor and FsmnVad.
    for (const auto& [which, name] : {std::pair{"preprocessor", "FsmnVadPreprocessor"}, std::pair{"scorer", "FsmnVad"}}) {
        const auto onnxFile = scriptModel(which);
        platform::OnnxModelKind::writeCompiledFolder(directory / (std::string(name) + ".mlmodelc"), onnxFile,
                                                     platform::OnnxModelKind::describe(onnxFile));
    }
    ASSERT_TRUE(FsmnVadModels::modelsExist(directory.path()));
    FsmnVadManager manager(FsmnVadModels::load(directory.path()));

    // Speech and silence over 600000 samples: two chunks, the second starting two frames back.
    const auto speech = testsupport::SharedAudio::decodeWithFfmpeg(testsupport::SharedAudio::speech(), 16000);
    std::vector<float> audio;
    // Alternates 16000 zero samples, one second at the decoded 16 kHz, with the speech, then cuts
    // to exactly 600000.
    while (audio.size() < 600000) {
        audio.resize(audio.size() + 16000, 0.0f);
        audio.insert(audio.end(), speech.begin(), speech.end());
    }
    audio.resize(600000);
    const fs::path samplesFile = directory / "samples.f32";
    std::ofstream(samplesFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * sizeof(float)));
    const fs::path referenceFile = directory / "reference.f32";
    ASSERT_EQ(testsupport::runCommand({"/usr/bin/python3", script().string(), "reference", samplesFile.string(),
                                       referenceFile.string()}).status, 0);
    const auto expected = readFsmnFloats(referenceFile);

    const auto got = manager.silenceProbabilities(audio);
    ASSERT_EQ(got.size(), expected.size());
    ASSERT_GT(got.size(), 3050u);
    // Each silence probability must match the reference within 1e-4, across the chunk seam as
    // well.
    for (std::size_t index = 0; index < got.size(); ++index) EXPECT_NEAR(got[index], expected[index], 1e-4) << "frame " << index;
    // detect must give the segments that decide gives on the reference probabilities. This checks
    // the segment logic apart from model rounding.
    EXPECT_EQ(manager.detect(audio), FsmnVadManager::decide(expected));
}

// Expands (count, value) runs into a flat list of per-frame silence probabilities.
std::vector<float> frames(std::vector<std::pair<int, float>> runs) {
    std::vector<float> values;
    for (const auto& [count, value] : runs) values.insert(values.end(), static_cast<std::size_t>(count), value);
    return values;
}

TEST(FsmnVadDecide, OpensAndClosesSegmentsByTheWindowRule) {
    // Silence probabilities of 0.2 or less count as speech. Segment bounds come out as ten times a
    // frame index, so 7000 frames end at 70000.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<float> silence;
        std::vector<FsmnVadSegment> segments;
    };
    // 40 speech frames, then 400 frames in which every fourth is silence, then 200 silence frames.
    std::vector<float> alternating = frames({{40, 0.1f}});
    for (int index = 0; index < 400; ++index) alternating.push_back(index % 4 == 0 ? 0.9f : 0.1f);  // 15 of every 20
    alternating.resize(alternating.size() + 200, 0.9f);
    // A rise within the first 35 frames starts its segment at 0. Speech that runs to the last
    // frame closes at the total, so 200 frames give 2000. NaN counts as silence, so 30 such frames
    // give nothing. Fourteen speech frames among twenty never open a segment, while fifteen keep
    // one from closing.
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"speech then silence", frames({{100, 0.1f}, {200, 0.9f}}), {{0, 1130}}},
        {"a long utterance is split at 6000 frames and reopened 35 frames back", frames({{7000, 0.1f}}), {{0, 60000}, {59660, 70000}}},
        {"speech to the last frame ends at the end", frames({{100, 0.9f}, {100, 0.1f}}), {{790, 2000}}},
        {"a rise within the first 35 frames opens at 0", frames({{20, 0.1f}, {100, 0.9f}}), {{0, 330}}},
        // Fifteen speech frames rise at frame 14; while they fill the window with the first zeros it holds
        // 15 and alternates, so the silence run starts at frame 19 and reaches 80 at frame 98.
        {"exactly 0.2 is speech", frames({{15, 0.2f}, {100, 0.9f}}), {{0, 280}}},
        {"not a number is not speech", frames({{30, nan}}), {}},
        {"fourteen speech frames of twenty never open a segment", frames({{14, 0.1f}, {6, 0.9f}, {14, 0.1f}, {6, 0.9f}}), {}},
        // The window last holds speech at frame 439; 80 frames later the segment ends, 70 frames back.
        {"fifteen of twenty alternate the window and never close the segment", alternating, {{0, 4490}}},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        EXPECT_EQ(FsmnVadManager::decide(example.silence), example.segments);
    }
}

TEST(FsmnVadChunks, JoinsOverlappingChunksAndRefusesOneThatCannotMoveOn) {
    using Range = std::pair<std::int64_t, std::int64_t>;
    // Records each sample range the joiner asks for, to check where chunks start and end.
    std::vector<Range> asked;
    // Values that say which frame of the audio they stand for.
    auto framesOf = [&](Range range) {
        asked.push_back(range);
        std::vector<float> values;
        // Each value is the index of a whole 160-sample frame counted from sample 0. Overlaps or
        // gaps in the joined result therefore show up as wrong values.
        for (std::int64_t start = range.first; start + 160 <= range.second; start += 160) values.push_back(static_cast<float>(start / 160));
        return values;
    };
    // With no samples, no chunk is asked for at all.
    EXPECT_TRUE(FsmnVadManager::concatenateChunks(0, framesOf).empty());
    EXPECT_TRUE(asked.empty());

    // 488320 samples fit in one chunk of 488320 / 160 = 3052 frames.
    auto joined = FsmnVadManager::concatenateChunks(488320, framesOf);
    EXPECT_EQ(asked, (std::vector<Range>{{0, 488320}}));
    EXPECT_EQ(joined.size(), 3052u);

    asked.clear();
    joined = FsmnVadManager::concatenateChunks(488321 + 160 * 10, framesOf);
    ASSERT_EQ(asked.size(), 2u);
    // The second chunk starts two frames before the first chunk's 3052 frames end, at 3050 × 160,
    // and runs to the last sample.
    EXPECT_EQ(asked[1].first, (3052 - 2) * 160);
    EXPECT_EQ(asked[1].second, 488321 + 1600);
    ASSERT_EQ(joined.size(), 3052u + 10u);
    // Every value equals its position, so the two overlapping frames appear once and no frame is
    // skipped.
    for (std::size_t index = 0; index < joined.size(); ++index) ASSERT_EQ(joined[index], static_cast<float>(index));

    // A later chunk of two values or fewer ends the joining with what was gathered.
    int calls = 0;
    joined = FsmnVadManager::concatenateChunks(1'000'000, [&](Range range) {
        return ++calls == 1 ? framesOf(range) : std::vector<float>{7, 8};
    });
    // The second chunk's two values add nothing, and only the first chunk's 3052 frames remain.
    EXPECT_EQ(joined.size(), 3052u);

    // A first chunk of one value would start the next one before the first sample.
    try {
        FsmnVadManager::concatenateChunks(1'000'000, [](Range) { return std::vector<float>{0.5f}; });
        ADD_FAILURE() << "accepted";
    } catch (const murmel::ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: FSMN-VAD chunk at sample 0 gave 1 frames, too few to continue");
    }
    // One of two values would start the next where it started, and score the same audio for ever.
    EXPECT_THROW(FsmnVadManager::concatenateChunks(1'000'000, [](Range) { return std::vector<float>{0.5f, 0.5f}; }),
                 murmel::ASRError);
}

// Dimensions given as 0 take any size up to 2^31.
platform::MLMultiArrayShapeConstraint flexible(const std::vector<std::int64_t>& shape) {
    // Builds range constraints on every dimension. A fixed size gets equal lower and upper bounds.
    platform::MLMultiArrayShapeConstraint constraint;
    constraint.type = platform::MLMultiArrayShapeConstraintType::range;
    for (const auto size : shape) {
        constraint.sizeRangeForDimension.push_back(size == 0 ? platform::MLSizeRange::between(0, 1LL << 31)
                                                             : platform::MLSizeRange::between(size, size));
    }
    return constraint;
}

// Scripted stand-ins: the preprocessor gives `featureFrames(N)` frames of zeros (or no output), the
// scorer gives silence 0.1 for every frame of its input, `scoreFrames` rows (all by default).
struct ScriptedFsmn {
    // By default, one feature frame per 160 samples.
    std::function<std::int64_t(std::int64_t)> featureFrames = [](std::int64_t samples) { return samples / 160; };
    std::string featuresName = "features";
    // When set, the scorer returns this many rows instead of one per input row.
    std::optional<std::int64_t> scoreFrames;
    // Row counts the scorer received, in call order, which show the padding buckets.
    std::vector<std::int64_t> scorerBuckets;

    testsupport::TemporaryDirectory directory;
    std::unique_ptr<testsupport::ScriptedModel> preprocessor;
    std::unique_ptr<testsupport::ScriptedModel> scorer;

    void build() {
        preprocessor = std::make_unique<testsupport::ScriptedModel>(
            platform::MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("waveform", {1, 1}, MLMultiArrayDataType::float32, flexible({1, 0})))
                .addOutput(MLFeatureDescription::multiArray(featuresName, {1, 1, 400}, MLMultiArrayDataType::float32,
                                                            flexible({1, 0, 400}))),
            [this](const platform::MLFeatureProvider& in, platform::MLState*) {
                // The features are made with featureFrames(samples) frames and named featuresName,
                // so the frame count and the output name can be changed per test.
                const auto samples = in.featureValue("waveform")->multiArrayValue()->shape()[1];
                return platform::MLFeatureDictionary{
                    {featuresName,
                     platform::MLFeatureValue(MLMultiArray::make({1, featureFrames(samples), 400}, MLMultiArrayDataType::float32))}};
            });
        scorer = std::make_unique<testsupport::ScriptedModel>(
            platform::MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("feats", {1, 1, 400}, MLMultiArrayDataType::float32, flexible({1, 0, 400})))
                .addOutput(MLFeatureDescription::multiArray("scores", {1, 1, 2}, MLMultiArrayDataType::float32, flexible({1, 0, 2}))),
            [this](const platform::MLFeatureProvider& in, platform::MLState*) {
                const auto rows = in.featureValue("feats")->multiArrayValue()->shape()[1];
                // Records the padded row count the manager sent.
                scorerBuckets.push_back(rows);
                const auto out = scoreFrames.value_or(rows);
                auto scores = MLMultiArray::make({1, out, 2}, MLMultiArrayDataType::float32);
                // Writes 0.1 into column 0 of each row, which the manager reads as the silence
                // probability: 300 such frames become the speech segment from 0 to 3000 below.
                for (std::int64_t frame = 0; frame < out; ++frame) scores->setValueAt({0, frame, 0}, 0.1);
                return platform::MLFeatureDictionary{{"scores", platform::MLFeatureValue(scores)}};
            });
    }

    FsmnVadManager manager() {
        // Both lambdas capture this, so the ScriptedFsmn must stay alive and in place while its
        // models run.
        build();
        return FsmnVadManager(FsmnVadModels{preprocessor->load(directory.path(), "FsmnVadPreprocessor.mlmodelc"),
                                            scorer->load(directory.path(), "FsmnVad.mlmodelc")});
    }
};

// Expects an ASRError of code processingFailed with exactly this message. Any other exception type
// escapes the test.
void expectProcessingFailure(const std::function<void()>& call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no error; expected " << message;
    } catch (const murmel::ASRError& error) {
        EXPECT_EQ(error.code(), murmel::ASRError::Code::processingFailed);
        EXPECT_EQ(error.message(), message);
    }
}

TEST(FsmnVadChunks, PadsToBucketsAndRefusesOutputsOfTheWrongSize) {
    {
        ScriptedFsmn scripted;
        auto manager = scripted.manager();
        // Empty audio yields no segment and never reaches the scorer.
        EXPECT_TRUE(manager.detect(std::vector<float>{}).empty());
        EXPECT_TRUE(scripted.scorerBuckets.empty());
        // 600 frames are scored in a 1024-row input and 3052 in a 3072-row one, yet only the real
        // frame count comes back.
        EXPECT_EQ(manager.silenceProbabilities(std::vector<float>(160 * 600, 0.0f)).size(), 600u);
        EXPECT_EQ(manager.silenceProbabilities(std::vector<float>(488320, 0.0f)).size(), 3052u);
        EXPECT_EQ(scripted.scorerBuckets, (std::vector<std::int64_t>{1024, 3072}));
        EXPECT_EQ(manager.detect(std::vector<float>(160 * 300, 0.0f)), (std::vector<FsmnVadSegment>{{0, 3000}}));
    }
    {
        ScriptedFsmn scripted;
        scripted.featureFrames = [](std::int64_t) { return std::int64_t{0}; };
        auto manager = scripted.manager();
        // With no feature frames there is nothing to score and no segment.
        EXPECT_TRUE(manager.detect(std::vector<float>(16000, 0.0f)).empty());
        EXPECT_TRUE(scripted.scorerBuckets.empty());
    }
    {
        ScriptedFsmn scripted;  // more frames than the largest scorer input holds
        // 3073 frames are one more than the largest scorer input of 3072, so the error is raised.
        scripted.featureFrames = [](std::int64_t) { return std::int64_t{3073}; };
        auto manager = scripted.manager();
        expectProcessingFailure([&] { manager.detect(std::vector<float>(16000, 0.0f)); },
                                "FSMN-VAD preprocessor produced 3073 frames, more than the scorer's largest input of 3072");
    }
    {
        ScriptedFsmn scripted;
        // A preprocessor output under another name is refused, and the error names the expected
        // `features` output.
        scripted.featuresName = "feature_frames";
        auto manager = scripted.manager();
        expectProcessingFailure([&] { manager.detect(std::vector<float>(16000, 0.0f)); },
                                "FSMN-VAD preprocessor produced no `features`");
    }
    {
        ScriptedFsmn scripted;  // fewer score rows than feature frames
        // 16000 samples make 100 feature frames, so 10 score rows are too few.
        scripted.scoreFrames = 10;
        auto manager = scripted.manager();
        expectProcessingFailure([&] { manager.detect(std::vector<float>(16000, 0.0f)); },
                                "FSMN-VAD scorer `scores` has shape [1, 10, 2], expected [1, F, C] with at least 100 frames");
    }
}

TEST(FsmnVadModelsFolder, LoadsCompiledModelsFirstThenPackagesAndNamesAMissingOne) {
    ScriptedFsmn scripted;
    scripted.build();
    testsupport::TemporaryDirectory folder;
    // An empty folder makes load name the first missing model, the preprocessor.
    expectProcessingFailure([&] { FsmnVadModels::load(folder.path()); }, "FSMN-VAD model not found: FsmnVadPreprocessor");
    scripted.preprocessor->writeCompiled(folder.path(), "FsmnVadPreprocessor.mlmodelc");
    // One compiled model is not enough for modelsExist, and load now names the scorer.
    EXPECT_FALSE(FsmnVadModels::modelsExist(folder.path()));
    expectProcessingFailure([&] { FsmnVadModels::load(folder.path()); }, "FSMN-VAD model not found: FsmnVad");
    // A package alone does not count as present, yet loads by compiling it.
    scripted.scorer->writePackage(folder.path(), "FsmnVad.mlpackage");
    EXPECT_FALSE(FsmnVadModels::modelsExist(folder.path()));
    // load compiles the package into a folder other than this one, so the scorer's url has a
    // different parent.
    auto models = FsmnVadModels::load(folder.path());
    // The preprocessor is loaded for the CPU only, the scorer for CPU and neural engine.
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.scorer->configuration().computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_NE(models.scorer->url().parent_path(), folder.path());
    // Once a compiled scorer is present, modelsExist sees it, and load takes the compiled folder
    // rather than the package.
    scripted.scorer->writeCompiled(folder.path(), "FsmnVad.mlmodelc");
    EXPECT_TRUE(FsmnVadModels::modelsExist(folder.path()));
    EXPECT_EQ(FsmnVadModels::load(folder.path()).scorer->url(), folder / "FsmnVad.mlmodelc");
}

}  // namespace
