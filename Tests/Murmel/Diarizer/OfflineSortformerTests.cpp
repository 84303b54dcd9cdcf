/*
 * Checks the offline Sortformer diarizer, which cuts a whole recording's mel spectrogram into
 * overlapping fixed-size windows, runs the model on each, aligns each window's speaker columns to
 * the result so far with SortformerSpeakerStitcher and merges them into one timeline.
 * ScriptedOffline replaces the model: its shared Log records each call's valid mel frames and
 * holds the window stride and column permutations the script answers with. The tests can therefore
 * check both where windows are cut and that the merge follows speakers rather than columns. Other
 * tests check the band-major model input, configurations refused on construction, and a run on a
 * tiny ONNX model.
 */
#include "Murmel/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.hpp"
#include "Murmel/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.hpp"
#include "Murmel/Diarizer/Sortformer/SortformerError.hpp"
#include "Murmel/Diarizer/TinySortformer.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>
using namespace murmel;

namespace offline_sortformer_tests {

// alignment(global, window, frames, speakers) returns, for each window column, the global column
// it is matched to: identical blocks give the identity, and swapping speakers 0 and 1 gives {1, 0,
// 2, 3}.
TEST(SortformerSpeakerStitching, ThePermutationThatAgreesMost) {
    // Frame-major blocks of 4 speakers over 3 frames.
    const std::vector<float> global{0.9f, 0.1f, 0, 0, 0.1f, 0.9f, 0, 0, 0.1f, 0.1f, 0.8f, 0};
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, global, 3, 4), (std::vector<int>{0, 1, 2, 3}));
    const std::vector<float> swapped{0.1f, 0.9f, 0, 0, 0.9f, 0.1f, 0, 0, 0.1f, 0.1f, 0.8f, 0};
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, swapped, 3, 4), (std::vector<int>{1, 0, 2, 3}));
    // Window speakers 0, 1, 2 active where global speakers 1, 2, 0 are.
    const std::vector<float> g3{0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0};
    const std::vector<float> w3{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    // Window speaker 0 is active in frame 0 like global speaker 1, window 1 in frame 1 like global
    // 2, and window 2 in frame 2 like global 0; the silent column 3 stays in place.
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(g3, w3, 3, 4), (std::vector<int>{1, 2, 0, 3}));
    // With no frames to compare, the identity is returned.
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, swapped, 0, 4), (std::vector<int>{0, 1, 2, 3}));
    // A window with no activity also yields the identity.
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, std::vector<float>(4), 3, 4), (std::vector<int>{0, 1, 2, 3}));
    // No speakers gives an empty permutation.
    EXPECT_TRUE(SortformerSpeakerStitcher::alignment(global, swapped, 3, 0).empty());
}

// A scripted offline model: it records every call's valid mel frames and answers, for output frame j of
// the window starting at `starts[call]` mel frames, speaker A's truth (active before global frame 400)
// in column perm[call][0] and speaker B's (active from 400) in column perm[call][1].
class ScriptedOffline {
public:
    // Declares a 128-band by 3072-frame mel window in and 384 output frames by 4 speakers out, so
    // one output frame covers 8 mel frames.
    ScriptedOffline() {
        using platform::MLFeatureDescription;
        using platform::MLMultiArrayDataType;
        platform::MLModelDescription description;
        description.addInput(MLFeatureDescription::multiArray("mel", {1, 128, 3072}, MLMultiArrayDataType::float32))
            .addInput(MLFeatureDescription::multiArray("mel_length", {1}, MLMultiArrayDataType::int32))
            .addOutput(MLFeatureDescription::multiArray("speaker_preds", {1, 384, 4}, MLMultiArrayDataType::float32));
        // The callback holds its own copy of the shared Log pointer, so a test reads and changes
        // the same Log through log() while the model runs.
        auto log = log_;
        model_ = std::make_unique<testsupport::ScriptedModel>(
            description, [log](const platform::MLFeatureProvider& in, platform::MLState*) {
                const int valid = static_cast<int>(in.featureValue("mel_length")->multiArrayValue()->value(0));
                // Each call appends exactly one length, so the count so far is the index of this
                // window.
                const std::size_t call = log->lengths.size();
                log->lengths.push_back(valid);
                // The start is counted in output frames, strideFrames per window, so frame below
                // is a global output frame compared with 400; the default 284 is a stride of 284 *
                // 8 = 2272 mel frames.
                const int first = log->strideFrames * static_cast<int>(call);
                // Permutations repeat cyclically when there are fewer of them than windows.
                const auto& perm = log->permutations[call % log->permutations.size()];
                auto preds = platform::MLMultiArray::make({1, 384, 4}, platform::MLMultiArrayDataType::float32);
                for (int j = 0; j < 384; ++j) {
                    const int frame = first + j;
                    float* row = preds->data<float>() + j * 4;
                    // Unused columns get a low constant, so only the two permuted columns carry a
                    // speaker.
                    for (int s = 0; s < 4; ++s) row[s] = 0.05f;
                    row[perm[0]] = frame < 400 ? 0.9f : 0.1f;
                    row[perm[1]] = frame < 400 ? 0.1f : 0.9f;
                }
                return platform::MLFeatureDictionary{{"speaker_preds", preds}};
            });
    }
    struct Log {
        std::vector<int> lengths;
        // Must equal the diarizer's stride in output frames for the scripted truth to line up with
        // the merged frames.
        int strideFrames = 284;
        std::vector<std::array<int, 2>> permutations{{0, 1}};
    };
    OfflineSortformerModels models(const std::filesystem::path& directory, const OfflineSortformerConfig& config = {}) {
        return OfflineSortformerModels(config, model_->load(directory, "Offline.mlmodelc"), 0);
    }
    Log& log() { return *log_; }

private:
    std::shared_ptr<Log> log_ = std::make_shared<Log>();
    std::unique_ptr<testsupport::ScriptedModel> model_;
};

// Samples that give `melFrames` centre-padded mel frames.
std::vector<float> samplesFor(int melFrames) {
    // Inverts the centre-padded frame count (samples + 112) / 160 + 1: for 100 frames, 99 * 160 -
    // 112 = 15728 samples give (15728 + 112) / 160 + 1 = 100.
    return sortformertest::voices({2}, static_cast<double>((melFrames - 1) * 160 - 112) / 16000.0);
}

TEST(OfflineSortformerWindows, WindowsOverlapAndTheirSpeakersAreAligned) {
    testsupport::TemporaryDirectory directory;
    {
        ScriptedOffline model;
        OfflineSortformerDiarizer diarizer;
        // Processing before initialize is refused.
        EXPECT_THROW(diarizer.processComplete(samplesFor(100)), SortformerError);
        diarizer.initialize(model.models(directory.path()));
        EXPECT_TRUE(diarizer.isAvailable());
        // Empty audio yields an empty timeline without calling the model.
        EXPECT_EQ(diarizer.processComplete(std::vector<float>{})->numFrames(), 0);
        EXPECT_TRUE(model.log().lengths.empty());
        const auto timeline = diarizer.processComplete(samplesFor(100));
        EXPECT_EQ(model.log().lengths, (std::vector<int>{100}));
        // 100 mel frames fit one window and give ceil(100 / 8) = 13 output frames, all finalized.
        EXPECT_EQ(timeline->numFinalizedFrames(), 13);
        EXPECT_EQ(timeline->numTentativeFrames(), 0);
    }
    {
        ScriptedOffline model;
        OfflineSortformerDiarizer diarizer;
        diarizer.initialize(model.models(directory.path()));
        diarizer.processComplete(samplesFor(3072));
        // A recording of exactly one window still takes a second window, starting at 2272 mel
        // frames, which gets the remaining 3072 - 2272 = 800.
        EXPECT_EQ(model.log().lengths, (std::vector<int>{3072, 800}));
    }
    {
        // Three windows at 0, 2272 and 4544 mel frames; the second has speakers 0 and 1 swapped and the
        // third has speaker A in column 2: the merge follows the speakers, not the columns.
        ScriptedOffline model;
        model.log().permutations = {{0, 1}, {1, 0}, {2, 0}};
        OfflineSortformerDiarizer diarizer;
        diarizer.initialize(model.models(directory.path()));
        testsupport::ScopedLogCapture log;
        const auto timeline = diarizer.processComplete(samplesFor(6001));
        // The third window starts at 4544 mel frames and gets the 1457 frames left.
        EXPECT_EQ(model.log().lengths, (std::vector<int>{3072, 3072, 6001 - 4544}));
        EXPECT_EQ(log->messages("OfflineSortformerDiarizer"),
                  (std::vector<std::string>{"Offline diarization: 3 window(s), 751 frames"}));
        ASSERT_EQ(timeline->numFinalizedFrames(), 751);
        const auto merged = timeline->finalizedPredictions();
        // Column 0 must hold speaker A and column 1 speaker B on every frame, even where a window
        // had them in other columns.
        for (int f = 0; f < 751; ++f) {
            ASSERT_FLOAT_EQ(merged[static_cast<std::size_t>(f * 4)], f < 400 ? 0.9f : 0.1f) << f;
            ASSERT_FLOAT_EQ(merged[static_cast<std::size_t>(f * 4 + 1)], f < 400 ? 0.1f : 0.9f) << f;
        }
        const auto speakers = timeline->speakers();
        ASSERT_EQ(speakers.size(), 2u);
        EXPECT_EQ(speakers.at(0)->finalizedSegments().at(0).endFrame, 400);
        EXPECT_EQ(speakers.at(1)->finalizedSegments().at(0).startFrame, 400);
    }
    {
        // No overlap: windows every 384 output frames. Overlap beyond a window: a stride of one frame.
        ScriptedOffline model;
        model.log().strideFrames = 384;
        // An overlap of 0 output frames makes the stride the whole 384 output frames, so the
        // second window starts at mel frame 3072.
        OfflineSortformerDiarizer diarizer(OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision::fp16, 0));
        diarizer.initialize(model.models(directory.path()));
        diarizer.processComplete(samplesFor(6001));
        EXPECT_EQ(model.log().lengths, (std::vector<int>{3072, 6001 - 3072}));
    }
    {
        ScriptedOffline model;
        model.log().strideFrames = 1;
        OfflineSortformerDiarizer diarizer(OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision::fp16, 500));
        diarizer.initialize(model.models(directory.path()));
        diarizer.processComplete(samplesFor(3100));
        // An overlap of 500 exceeds the 384-frame window and the stride falls to one output frame,
        // 8 mel frames: windows at 0, 8, 16 and 24 are full, and the one at 32 gets 3100 - 32 =
        // 3068.
        EXPECT_EQ(model.log().lengths, (std::vector<int>{3072, 3072, 3072, 3072, 3068}));
    }
}

TEST(OfflineSortformerWindows, AWindowOfAnyLengthReachesTheModelBandByBand) {
    // Nine mel frames a window: the aligned input pads each band's row to 16, and the model must still
    // read frame t of band b where the band-major layout puts it.
    using platform::MLFeatureDescription;
    using platform::MLMultiArrayDataType;
    OfflineSortformerConfig config;
    config.windowOutputFrames = 3;
    config.subsamplingFactor = 3;
    // Three output frames subsampled by 3 make a 9-mel-frame window; f is the default 128 bands.
    const int w = config.windowMelFrames(), f = config.melFeatures;
    std::vector<float> seen;
    testsupport::ScriptedModel scripted(
        platform::MLModelDescription{}
            .addInput(MLFeatureDescription::multiArray("mel", {1, f, w}, MLMultiArrayDataType::float32))
            .addInput(MLFeatureDescription::multiArray("mel_length", {1}, MLMultiArrayDataType::int32))
            .addOutput(MLFeatureDescription::multiArray("speaker_preds", {1, 3, 4}, MLMultiArrayDataType::float32)),
        [&](const platform::MLFeatureProvider& in, platform::MLState*) {
            // seen keeps the last call's input, checked below to hold exactly w * f values.
            seen = in.featureValue("mel")->multiArrayValue()->floatValues();
            return platform::MLFeatureDictionary{
                {"speaker_preds", platform::MLMultiArray::make({1, 3, 4}, MLMultiArrayDataType::float32)}};
        });
    testsupport::TemporaryDirectory directory;
    const OfflineSortformerModels models(config, scripted.load(directory.path(), "Offline.mlmodelc"), 0);
    std::vector<float> melTimeMajor(static_cast<std::size_t>(w * f));
    for (int t = 0; t < w; ++t) {
        // Each value encodes its own frame and band as t * 1000 + b, so a misplaced element shows
        // where it came from.
        for (int b = 0; b < f; ++b) melTimeMajor[static_cast<std::size_t>(t * f + b)] = static_cast<float>(t * 1000 + b);
    }
    // Once with every frame valid and once with 5, where frames 5 to 8 must reach the model as
    // zeros.
    for (const int valid : {w, 5}) {
        SCOPED_TRACE("valid frames " + std::to_string(valid));
        models.runOffline(melTimeMajor, valid);
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(w * f));
        for (int b = 0; b < f; ++b) {
            for (int t = 0; t < w; ++t) {
                ASSERT_EQ(seen[static_cast<std::size_t>(b * w + t)], t < valid ? static_cast<float>(t * 1000 + b) : 0.0f)
                    << "band " << b << ", frame " << t;
            }
        }
    }
}

TEST(OfflineSortformerWindows, AGeometryTheWindowsCannotAdvanceOnIsRefused) {
    // Windows of no frames never advance (the run would not end), no subsampling divides by zero, and
    // bands other than the front end's 128 are read past the spectrogram: refused when made.
    struct Case {
        const char* name;
        void (*change)(OfflineSortformerConfig&);
    };
    const Case cases[] = {
        {"windowOutputFrames", [](OfflineSortformerConfig& c) { c.windowOutputFrames = 0; }},
        {"subsamplingFactor", [](OfflineSortformerConfig& c) { c.subsamplingFactor = 0; }},
        {"melFeatures", [](OfflineSortformerConfig& c) { c.melFeatures = 256; }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        OfflineSortformerConfig config;
        change(config);
        try {
            // The diarizer checks its configuration when constructed, so construction alone must
            // throw.
            OfflineSortformerDiarizer diarizer(config);
            ADD_FAILURE() << "accepted";
        } catch (const SortformerError& error) {
            EXPECT_EQ(error.code(), SortformerError::Code::configurationError);
            // The message must name the field that was changed.
            EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
        }
    }
}

TEST(OfflineSortformerWindows, TheTinyOnnxModelCoversTheRecording) {
    std::string whyNot;
    const auto graphs = sortformertest::graphs(whyNot);
    // Skips, giving the reason, when the tiny ONNX graphs cannot be built.
    if (!graphs) GTEST_SKIP() << whyNot;
    testsupport::TemporaryDirectory directory;
    const auto folder = sortformertest::writeModel(*graphs, directory.path(), "sortformer-offline");
    OfflineSortformerDiarizer diarizer;
    diarizer.initialize(folder, platform::MLComputeUnits::cpuOnly);
    const auto audio = sortformertest::voices({1, 2, 3, 0, 4, 1, 2, 3, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1,
                                               2, 3, 4, 1, 2, 3, 4, 1, 2, 3});
    const auto timeline = diarizer.processComplete(audio, 16000.0);
    // The centre-padded frame count that samplesFor inverts; output frames are ceil(melFrames /
    // 8).
    const int melFrames = (static_cast<int>(audio.size()) + 112) / 160 + 1;
    EXPECT_EQ(timeline->numFinalizedFrames(), (melFrames + 7) / 8);
    for (const float p : timeline->finalizedPredictions()) {
        ASSERT_TRUE(p >= 0.0f && p <= 1.0f);
    }
    EXPECT_TRUE(timeline->hasSegments());
    // Resampled input gives as many frames as the same duration at 16 kHz.
    const auto resampled = diarizer.processComplete(std::vector<float>(48000 * 2, 0.01f), 48000.0);
    // Two seconds at 48 kHz are 32000 samples at 16 kHz, about (32000 + 112) / 160 / 8 ≈ 25 output
    // frames, accepted within 2 frames.
    EXPECT_NEAR(static_cast<double>(resampled->numFinalizedFrames()), (32000.0 + 112) / 160 / 8, 2.0);
}

}  // namespace offline_sortformer_tests
