// The Paraformer recogniser: the tiny ONNX models of Tests/Fixtures/asr/tiny_paraformer.py with the
// filter-bank preprocessor against its NumPy reference (tokens, text and timestamps, short and long
// audio), the integrate-and-fire and timestamp rules as tables, long audio never cut, and the model files:
// vocabulary forms, precisions, packages, and the download from a test hub.
#include "Murmel/ASR/Paraformer/ParaformerCif.hpp"
#include "Murmel/ASR/Paraformer/ParaformerConfig.hpp"
#include "Murmel/ASR/Paraformer/ParaformerManager.hpp"
#include "Murmel/ASR/Paraformer/ParaformerModels.hpp"
#include "Murmel/ASR/Paraformer/ParaformerTimestamps.hpp"
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/TinyRecognizers.hpp"
#include "Platform/Environment.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/ML/MLModelManifest.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace paraformer_tests {

namespace fs = std::filesystem;
using murmel::ParaformerCif;
using murmel::ParaformerConfig;
using murmel::ParaformerManager;
using murmel::ParaformerModels;
using murmel::ParaformerPrecision;
using murmel::ParaformerTimestamps;
using murmel::TimestampedSegment;
using Record = ParaformerTimestamps::Record;

// The first bucket at least as large as the frame count wins: zero and negative counts take 128,
// 129 rounds up to 256, 1000 rounds up to 1024, and 5000 is held at 1800, the largest bucket the
// table reaches.
TEST(ParaformerConfig, PicksTheFirstBucketHoldingTheFrames) {
    const std::vector<std::pair<std::int64_t, int>> cases = {{-5, 128}, {0, 128}, {128, 128}, {129, 256},
                                                             {512, 512}, {1000, 1024}, {1800, 1800}, {5000, 1800}};
    for (const auto& [frames, bucket] : cases) EXPECT_EQ(ParaformerConfig::pickEncoderBucket(frames), bucket) << frames;
}

// Each row carries weight alpha times its vector until the sum reaches 1. Trace of the second
// case: 0.6 r0 plus the 0.4 still needed from r1 gives {0.6, 0.4, 1.2 - 0.4} and fires at frame 1.
// The 0.2 left over is too small for the tail fire, while the 0.6 left in the third case is enough
// for it.
TEST(ParaformerCif, FiresOncePerFrameAndOnceMoreForTheTail) {
    const std::vector<float> r0 = {1.0f, 0.0f, 2.0f};
    const std::vector<float> r1 = {0.0f, 1.0f, -1.0f};
    struct Case {
        const char* name;
        std::vector<std::vector<float>> rows;
        std::vector<float> alphas;
        std::vector<std::vector<float>> embeds;
        std::vector<std::int64_t> fires;
    };
    const std::vector<Case> cases = {
        {"no frames: the tail alone never fires", {}, {}, {}, {}},
        {"0.6, 0.6 fire at frame 1 and the remainder 0.2 stays below with the tail", {r0, r1}, {0.6f, 0.6f},
         {{0.6f, 0.4f, 0.8f}}, {1}},
        {"0.3, 0.3 fire only with the tail, at the frame count", {r0, r1}, {0.3f, 0.3f}, {{0.3f, 0.3f, 0.3f}}, {2}},
        {"2.5 fires in its frame and carries 1.5 into the next, which fires with alpha 0", {r0, r1}, {2.5f, 0.0f},
         {{1.0f, 0.0f, 2.0f}, {1.5f, -0.5f, 3.5f}}, {0, 1}},  // 1.5 R0 + (0 − 0.5) R1
        {"exactly 1 fires", {r0}, {1.0f}, {{1.0f, 0.0f, 2.0f}}, {0}},
        {"empty rows fire empty embeddings", {{}, {}}, {0.7f, 0.7f}, {{}}, {1}},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        // Returns the fired embeddings and, parallel to them, the frame index of each fire; a tail
        // fire reports the frame count.
        const auto result = ParaformerCif::integrateAndFireWithFireFrames(example.rows, example.alphas);
        EXPECT_EQ(result.fireFrames, example.fires);
        ASSERT_EQ(result.embeds.size(), example.embeds.size());
        for (std::size_t i = 0; i < result.embeds.size(); ++i) {
            ASSERT_EQ(result.embeds[i].size(), example.embeds[i].size());
            for (std::size_t d = 0; d < result.embeds[i].size(); ++d) EXPECT_NEAR(result.embeds[i][d], example.embeds[i][d], 1e-6);
        }
    }
    // There must be exactly one alpha per row; one alpha for two rows is rejected.
    EXPECT_THROW(ParaformerCif::integrateAndFireWithFireFrames({r0, r1}, std::vector<float>{0.5f}), std::invalid_argument);
    // All rows must have the same width; a row of width 1 beside width 3 is rejected.
    EXPECT_THROW(ParaformerCif::integrateAndFireWithFireFrames({r0, {1.0f}}, std::vector<float>{0.5f, 0.5f}), std::invalid_argument);
}

TEST(ParaformerTimestamps, EnvelopeSmoothingPercentileAndEnergySpan) {
    // Half weights add up to 1 at every second frame, reaching the 0.9999 threshold at 1, 3 and 5;
    // the trailing 0.45 adds 0.5 and 0.45 without reaching it, so it never fires.
    EXPECT_EQ(ParaformerTimestamps::cifWoHiddenFireIndices(std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.45f}, 0.9999f),
              (std::vector<std::int64_t>{1, 3, 5}));
    // A weight of 3 fires at most once in its own frame and carries the rest forward, so the later
    // zero-weight frames fire once each.
    EXPECT_EQ(ParaformerTimestamps::cifWoHiddenFireIndices(std::vector<float>{3.0f, 0.0f, 0.0f}, 0.9999f),
              (std::vector<std::int64_t>{0, 1, 2}));

    // 160 samples are one 0.01 s hop at 16 kHz, too short for any envelope value.
    EXPECT_TRUE(ParaformerTimestamps::energyEnvelope(std::vector<float>(160, 1.0f), 16000, 0.01).empty());
    std::vector<float> audio(400, 0.5f);
    std::fill(audio.begin() + 160, audio.end(), 2.0f);
    // 400 samples give two values; each stretch is constant, so each value equals that stretch's
    // level.
    EXPECT_EQ(ParaformerTimestamps::energyEnvelope(audio, 16000, 0.01), (std::vector<float>{0.5f, 2.0f}));

    // A window of 3 is a centred moving average over only the neighbours in reach, so a linear
    // ramp is unchanged.
    EXPECT_EQ(ParaformerTimestamps::smooth(std::vector<float>{1, 2, 3}, 3), (std::vector<float>{1, 2, 3}));
    // Edges average two values: (3+0)/2 = 1.5 and (3+6)/2 = 4.5; inside, (3+0+3)/3 = 2 and
    // (0+3+6)/3 = 3.
    EXPECT_EQ(ParaformerTimestamps::smooth(std::vector<float>{3, 0, 3, 6}, 3), (std::vector<float>{1.5f, 2, 3, 4.5f}));
    // A window of 1 returns the input unchanged.
    EXPECT_EQ(ParaformerTimestamps::smooth(std::vector<float>{3, 0, 3, 6}, 1), (std::vector<float>{3, 0, 3, 6}));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // An empty input gives 0 rather than failing.
    EXPECT_EQ(ParaformerTimestamps::percentile({}, 0.5f), 0.0f);
    EXPECT_EQ(ParaformerTimestamps::percentile(std::vector<float>{4, 1, 3, 2}, 0.5f), 2.0f);  // index 1.5 → 1
    // q = 1 takes index 1.0 × (4 − 1) = 3 of the sorted {1, 2, 3, 4}, the maximum.
    EXPECT_EQ(ParaformerTimestamps::percentile(std::vector<float>{4, 1, 3, 2}, 1.0f), 4.0f);
    // Sorted as {1, 5, NaN, NaN}; index 0.4 × 3 = 1.2 truncates to 1, giving 5.
    EXPECT_EQ(ParaformerTimestamps::percentile(std::vector<float>{nan, 5, nan, 1}, 0.4f), 5.0f);  // not-a-number sorts last

    // Envelope: quiet, a run of two, quiet, a run of three (frames 5-7), quiet, a run of three (11-13).
    const std::vector<float> env = {0, 1, 1, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0};
    using Span = std::optional<std::pair<double, double>>;
    // Frames are 0.01 s apart; a run is kept when at least minRun frames exceed 0.5. The span
    // reports the start times of its first and last frames, so frames 5 to 7 give (0.05, 0.07).
    const auto span = [&](double from, double to, double centroid, int minRun = 3) {
        return ParaformerTimestamps::energySpan(from, to, centroid, env, 0.01, 0.5f, minRun);
    };
    EXPECT_EQ(span(0.0, 0.145, 0.01), (Span{{0.05, 0.07}}));   // the run of two is ignored
    // With minRun 2 the early run of frames 1 and 2 qualifies and is chosen.
    EXPECT_EQ(span(0.0, 0.145, 0.01, 2), (Span{{0.01, 0.02}}));
    EXPECT_EQ(span(0.0, 0.145, 0.095), (Span{{0.05, 0.07}}));  // 5+7 and 11+13 are equally far from 2 × 9: the earlier
    // A centroid of 0.105 lies closer to the later run, so that run is taken.
    EXPECT_EQ(span(0.0, 0.145, 0.105), (Span{{0.11, 0.13}}));
    EXPECT_EQ(span(0.061, 0.145, 0.0), (Span{{0.11, 0.13}}));  // from frame 6 the first run is two frames
    // Clipping at 0.12 leaves only frames 11 and 12 of the last run, fewer than three, so the
    // earlier run wins even though the centroid is at the window's end.
    EXPECT_EQ(span(0.0, 0.12, 0.12), (Span{{0.05, 0.07}}));    // the window ends inside the last run
    // The 15-frame envelope ends at 0.15 s, so a window starting at 0.2 s finds nothing.
    EXPECT_EQ(span(0.2, 0.3, 0.25), Span{});
    // An empty window gives no span.
    EXPECT_EQ(span(0.1, 0.1, 0.1), Span{});
    EXPECT_EQ(ParaformerTimestamps::energySpan(0.0, 1.0, 0.0, {}, 0.01, 0.5f, 3), Span{});
    // NaN bounds give no span rather than an arbitrary one.
    EXPECT_EQ(ParaformerTimestamps::energySpan(nan, 1.0, nan, env, 0.01, 0.5f, 3), Span{});
    // Huge bounds cover the whole envelope, and an enormous centroid picks the run closest to the
    // end.
    EXPECT_EQ(ParaformerTimestamps::energySpan(-1e300, 1e300, 1e300, env, 0.01, 0.5f, 3), (Span{{0.11, 0.13}}));
}

TEST(ParaformerTimestamps, PlacesTokensOnLoudRunsOrNominallyAndNeverDropsOne) {
    // The typical token length is the float 0.6 widened to double; the records are compared at
    // 1e-12, so the exact widened value is needed.
    const double h = static_cast<double>(0.6f);
    struct Case {
        const char* name;
        std::vector<std::string> tokens;
        std::vector<float> alphas;
        std::vector<float> audio;
        std::vector<Record> records;
    };
    std::vector<float> loud(16000, 0.0f);
    // A square wave of amplitude 0.5 from sample 3200 to 6399 of a one-second clip, silent
    // elsewhere.
    for (std::size_t i = 3200; i < 6400; ++i) loud[i] = (i % 2 == 0) ? 0.5f : -0.5f;  // 0.2 s to 0.4 s
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases = {
        // Three fires for one token rescale by 2 / 3.45; the second pass fires at 3 (0.06 s) and at the tail.
        {"one token in silence takes h from its start", {"a"}, {0.5f, 0.5f}, std::vector<float>(16000, 0.0f),
         {{"a", 0.0, h}}},
        {"one token in audio of one hop has no envelope", {"a"}, {0.5f, 0.5f}, std::vector<float>(160, 0.0f),
         {{"a", 0.0, 0.01}}},
        // The smoothed envelope is above the threshold from hop 19 to hop 40.
        {"a token on a loud run takes the run", {"a"}, {0.5f, 0.5f}, loud, {{"a", 0.19, 0.40}}},
        // No weight at all: the rescaled tail fires once, no token has a fire time, all are nominal.
        {"tokens without fire times follow each other with the typical length", {"a", "b", "c"}, {0.0f, 0.0f},
         std::vector<float>(16000, 0.0f), {{"a", 0.0, h}, {"b", h, 1.0}, {"c", 1.0, 1.0}}},
        {"alphas that are not numbers count as 0", {"a", "b"}, {nan, inf, -inf}, std::vector<float>(16000, 0.0f),
         {{"a", 0.0, h}, {"b", h, 1.0}}},
        {"no token, no record", {}, {0.5f}, std::vector<float>(16000, 0.0f), {}},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        // Every case expects one record per token, so no token is ever dropped.
        const auto records = ParaformerTimestamps::placeTokens(example.tokens, example.alphas, example.audio);
        ASSERT_EQ(records.size(), example.records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].text, example.records[i].text);
            EXPECT_NEAR(records[i].start, example.records[i].start, 1e-12) << i;
            EXPECT_NEAR(records[i].end, example.records[i].end, 1e-12) << i;
        }
    }
    // Two tokens whose fires lie 0.3 s apart keep the second's window from reaching back before the first's end.
    const auto records = ParaformerTimestamps::placeTokens({"a", "b"}, std::vector<float>(10, 0.3f), loud, 2.0);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_GE(records[0].start, 2.0);
    // The second token may overlap the first's end by at most one 0.01 s hop.
    EXPECT_GE(records[1].start, records[0].end - 0.01 - 1e-12);
}

TEST(ParaformerTimestamps, JoinsSubwordPieces) {
    // U+2581, the word-start marker, in UTF-8.
    const std::string m = "\u2581";
    struct Case {
        const char* name;
        std::vector<Record> records;
        std::vector<TimestampedSegment> segments;
    };
    const std::vector<Case> cases = {
        {"a continued piece takes the next one's text and end", {{"he@@", 0.1, 0.2}, {m + "llo", 0.2, 0.3}, {"x", 0.4, 0.5}},
         {{0.1, 0.3, "hello"}, {0.4, 0.5, "x"}}},
        {"chains join", {{"a@@", 0, 1}, {"b@@", 1, 2}, {"c", 2, 3}}, {{0, 3, "abc"}}},
        {"a last continued piece loses its marker", {{"x", 0, 1}, {"wor@@", 1, 2}}, {{0, 1, "x"}, {1, 2, "wor"}}},
        {"a word marker alone gives nothing", {{m, 0, 1}, {m + "a", 1, 2}}, {{1, 2, "a"}}},
        {"only one leading marker goes", {{m + m + "a", 0, 1}}, {{0, 1, m + "a"}}},
        {"\"@@\" alone joins to nothing", {{"@@", 0, 1}}, {}},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        // "@@" at a piece's end joins it to the next piece, which supplies the end time. Exactly
        // one leading marker is removed, and a piece that becomes empty gives no segment.
        EXPECT_EQ(ParaformerTimestamps::joinSubwords(example.records), example.segments);
    }
}

// The tiny models as a repository folder, and their NumPy reference.
class ParaformerOnnxTest : public ::testing::Test {
protected:
    // Missing audio tools or Python skip the test, but a generator that runs and fails is a hard
    // failure.
    void SetUp() override {
        if (const auto why = testsupport::missingAudioTools(); !why.empty()) GTEST_SKIP() << why;
        if (const auto why = tinyrecognizers::missingPython(); !why.empty()) GTEST_SKIP() << why;
        const auto made = tinyrecognizers::generated("tiny_paraformer.py");
        ASSERT_TRUE(made) << "the tiny Paraformer generator failed";
        graphs_ = *made;
    }

    // Lays out a repository folder under the names the loader expects; `alphasGraph` swaps a
    // different alpha graph in under the fixed name ParaformerCifAlphas.
    fs::path writeFolder(const fs::path& folder, const std::string& alphasGraph = "CifAlphas") const {
        fs::create_directories(folder);
        tinyrecognizers::writePreprocessor(graphs_, folder, "ParaformerPreprocessor");
        tinyrecognizers::writeOnnxModel(graphs_ / "Encoder.onnx", folder, "ParaformerEncoder");
        tinyrecognizers::writeOnnxModel(graphs_ / (alphasGraph + ".onnx"), folder, "ParaformerCifAlphas");
        tinyrecognizers::writeOnnxModel(graphs_ / "Decoder.onnx", folder, "ParaformerDecoder");
        fs::copy_file(graphs_ / "vocab.json", folder / "vocab.json", fs::copy_options::overwrite_existing);
        return folder;
    }

    // Runs the fixture's NumPy reference on the same samples, one "start:end" argument per window.
    // The JSON it returns holds "text", "segments", and "windows" with a token count and arg-max
    // margin for each.
    nlohmann::json reference(const std::vector<float>& audio, const std::vector<murmel::QuietCuts::Range>& windows) const {
        // The sample file is rewritten on each call in the test's own temporary folder.
        const auto samples = directory_ / "samples.f32";
        tinyrecognizers::writeSamples(samples, audio);
        std::vector<std::string> command = {"/usr/bin/python3", tinyrecognizers::fixture("tiny_paraformer.py").string(),
                                            "reference", graphs_.string(), samples.string()};
        for (const auto& window : windows) command.push_back(std::to_string(window.start) + ":" + std::to_string(window.end));
        const auto result = testsupport::runCommand(command);
        EXPECT_EQ(result.status, 0);
        return platform::parseJSON(result.output);
    }

    // Times must match the reference within 1e-9 s; text must match exactly.
    static void expectSegments(const std::vector<TimestampedSegment>& got, const nlohmann::json& expected) {
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, expected[i]["text"].get<std::string>()) << i;
            EXPECT_NEAR(got[i].startTime, expected[i]["start"].get<double>(), 1e-9) << i;
            EXPECT_NEAR(got[i].endTime, expected[i]["end"].get<double>(), 1e-9) << i;
        }
    }

    // The folder of generated graphs shared by every model folder a test writes.
    fs::path graphs_;
    testsupport::TemporaryDirectory directory_;
};

TEST_F(ParaformerOnnxTest, TextAndTimestampsOfSpeechEqualTheNumPyReference) {
    // Loads the fp16 folder written from the tiny graphs.
    ParaformerManager manager(ParaformerModels::load(writeFolder(directory_ / "repo"), ParaformerPrecision::fp16));
    const auto audio = tinyrecognizers::speech();
    const auto expected = reference(audio, {{0, static_cast<std::int64_t>(audio.size())}});
    // More than five tokens in the single window, so the comparison rests on a real sequence.
    ASSERT_GT(expected["windows"][0]["tokens"].get<int>(), 5);
    // A near-tie in the reference's arg-max could flip between fp16 ONNX and NumPy, so a margin
    // above 1e-3 is required.
    EXPECT_GT(expected["windows"][0]["margin"].get<double>(), 1e-3) << "the reference's arg-max is too close to a tie";
    const auto text = manager.transcribe(audio);
    EXPECT_EQ(text, expected["text"].get<std::string>());
    // The decoder's pieces include continued ones ("he@@", "▁wor@@"): joined, never shown.
    EXPECT_NE(text.find("wor"), std::string::npos);
    EXPECT_EQ(text.find("@@"), std::string::npos);
    expectSegments(manager.transcribeWithTimestamps(audio), expected["segments"]);

    // A file is converted to 16 kHz mono first; one that cannot be read fails with the converter's error.
    const auto file = testsupport::SharedAudio::speech();
    const auto converted = murmel::AudioConverter().resampleAudioFile(file);
    // Path input must equal decoding the converter's 16 kHz mono output directly.
    EXPECT_EQ(manager.transcribe(file), manager.transcribe(converted));
    EXPECT_EQ(manager.transcribeWithTimestamps(file), manager.transcribeWithTimestamps(converted));
    EXPECT_ANY_THROW(manager.transcribe(directory_ / "missing.wav"));

    // Silence fires nothing: empty text, no segment; so does audio shorter than one frame.
    EXPECT_EQ(manager.transcribe(std::vector<float>(16000, 0.0f)), reference(std::vector<float>(16000, 0.0f), {{0, 16000}})["text"]);
    // 100 samples are shorter than one frame and give empty text.
    EXPECT_EQ(manager.transcribe(std::vector<float>(100, 0.1f)), "");
    EXPECT_TRUE(manager.transcribeWithTimestamps(std::vector<float>{}).empty());
}

TEST_F(ParaformerOnnxTest, CallsFromSeveralThreadsEachGetTheirOwnResult) {
    ParaformerManager manager(ParaformerModels::load(writeFolder(directory_ / "repo"), ParaformerPrecision::fp16));
    const auto speech = tinyrecognizers::speech();
    const std::vector<float> shorter(speech.begin(), speech.begin() + static_cast<std::ptrdiff_t>(speech.size() / 2));
    const auto expectedLong = manager.transcribeWithTimestamps(speech);
    const auto expectedShort = manager.transcribe(shorter);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    // Even threads transcribe the full clip with timestamps, odd ones the first half without; two
    // rounds each make eight concurrent calls, all checked against the single-threaded results
    // computed before.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2; ++round) {
                if (t % 2 == 0 ? manager.transcribeWithTimestamps(speech) != expectedLong : manager.transcribe(shorter) != expectedShort) {
                    ++mismatches;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(ParaformerOnnxTest, AudioLongerThanOneCallIsTranscribedWholeInQuietPieces) {
    ParaformerManager manager(ParaformerModels::load(writeFolder(directory_ / "repo"), ParaformerPrecision::fp16));
    // 40 s of speech with silent gaps, 640000 samples, as the log line below states.
    const auto audio = tinyrecognizers::longSpeech(40.0);
    const auto windows = ParaformerManager::planWindows(audio);
    ASSERT_EQ(windows.size(), 2u);
    // 512 × 960 = 491520 samples, 30.72 s at 16 kHz, the most one piece may hold.
    EXPECT_LE(windows[0].length(), 512 * 960);
    // The cut lies in one of the seconds of silence between the utterances.
    EXPECT_EQ(audio[static_cast<std::size_t>(windows[0].end)], 0.0f);

    // The reference decodes the same windows as the manager, so the pieces and their joined text
    // are comparable.
    const auto expected = reference(audio, windows);
    // Each piece carries real speech: more than 20 tokens.
    for (const auto& window : expected["windows"]) EXPECT_GT(window["tokens"].get<int>(), 20);
    testsupport::ScopedLogCapture log;
    EXPECT_EQ(manager.transcribe(audio), expected["text"].get<std::string>());
    EXPECT_EQ(log->messages("ParaformerManager"),
              (std::vector<std::string>{"Audio of 640000 samples is transcribed in 2 pieces cut at quiet moments"}));
    const auto segments = manager.transcribeWithTimestamps(audio);
    expectSegments(segments, expected["segments"]);
    ASSERT_FALSE(segments.empty());
    EXPECT_GT(segments.back().endTime, 38.0);  // speech to the end is there, not cut at 30.7 s
}

TEST_F(ParaformerOnnxTest, APieceWithMoreTokensThanOneCallIsHalvedUntilEveryTokenFits) {
    // Every frame fires: 512 frames would give 512 tokens, four times what the decoder takes.
    ParaformerManager manager(ParaformerModels::load(writeFolder(directory_ / "dense", "CifAlphasDense"), ParaformerPrecision::fp16));
    const auto audio = tinyrecognizers::longSpeech(35.0);
    const auto segments = manager.transcribeWithTimestamps(audio);
    // Over 300 segments: the halved pieces still yield their tokens.
    ASSERT_GT(segments.size(), 300u);
    EXPECT_LT(segments.front().startTime, 1.0);
    EXPECT_GT(segments.back().endTime, 34.0);
    // Start times across piece boundaries never step back by more than one 0.01 s hop.
    for (std::size_t i = 1; i < segments.size(); ++i) EXPECT_GE(segments[i].startTime, segments[i - 1].startTime - 0.01 - 1e-9);
}

TEST_F(ParaformerOnnxTest, ModelsComeFromTheHubWithTheirVocabulary) {
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment(&hub);
    // The models land under this temporary data home instead of the user's.
    platform::Environment::Scoped dataHome("XDG_DATA_HOME", (directory_ / "data").string());
    const auto published = writeFolder(directory_ / "published");
    // int8 copies of the encoder and decoder let the hub serve both precisions from one folder.
    for (const char* name : {"ParaformerEncoder", "ParaformerDecoder"}) {
        fs::copy(published / (std::string(name) + ".mlmodelc"), published / (std::string(name) + "_int8.mlmodelc"),
                 fs::copy_options::recursive);
    }
    const std::string remote = murmel::Repo(murmel::Repo::paraformerLargeZh).remotePath();
    // Every file of the published folder is served under the repository's remote path, keyed by
    // its relative path.
    for (const auto& entry : fs::recursive_directory_iterator(published)) {
        if (entry.is_regular_file()) {
            hub.addFile(remote, fs::relative(entry.path(), published).generic_string(), tinyrecognizers::fileText(entry.path()));
        }
    }

    testsupport::ScopedLogCapture log;
    // The download lands in Murmel/Models/paraformer-large-zh under the data home.
    const auto folder = ParaformerModels::download(ParaformerPrecision::int8);
    EXPECT_EQ(folder, directory_ / "data" / "Murmel" / "Models" / "paraformer-large-zh");
    EXPECT_TRUE(fs::exists(folder / "vocab.json"));
    EXPECT_TRUE(ParaformerModels::modelsExist(folder, ParaformerPrecision::int8));
    EXPECT_EQ(log->messages("ParaformerModels"),
              (std::vector<std::string>{"Downloading Paraformer models from HuggingFace...", "Successfully downloaded Paraformer models"}));

    hub.clearRequests();
    // The folder already holds the fp16 files from the int8 download, so no request is made and
    // the log says so.
    EXPECT_EQ(ParaformerModels::download(ParaformerPrecision::fp16), folder);
    EXPECT_EQ(hub.requests().size(), 0u);
    EXPECT_EQ(log->messages("ParaformerModels").back(), "Paraformer models already present at: " + folder.string());

    const auto manager = ParaformerManager::load(ParaformerPrecision::fp16);
    const auto audio = tinyrecognizers::speech();
    EXPECT_EQ(manager->transcribe(audio), reference(audio, {{0, static_cast<std::int64_t>(audio.size())}})["text"]);
    // The vocabulary size in the log line, 46, is the tiny model's.
    EXPECT_EQ(log->messages("ParaformerModels").back(), "Loaded Paraformer (encoder/decoder: fp16, vocab: 46)");

    // A forced download starts from an empty folder and fetches everything again.
    std::ofstream(folder / "stale.txt") << "left over";
    hub.clearRequests();
    // A forced download clears the folder first, so the stale file is gone and the vocabulary is
    // fetched again.
    ParaformerModels::download(ParaformerPrecision::fp16, true);
    EXPECT_FALSE(fs::exists(folder / "stale.txt"));
    EXPECT_GT(hub.countRequests("vocab.json"), 0u);
}

TEST_F(ParaformerOnnxTest, ADownloadThatBringsNoVocabularyIsAnErrorNotASuccess) {
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment(&hub);
    platform::Environment::Scoped dataHome("XDG_DATA_HOME", (directory_ / "data").string());
    const auto published = writeFolder(directory_ / "published");
    // Without vocab.json the model files still download, but the whole download must fail.
    fs::remove(published / "vocab.json");
    for (const char* name : {"ParaformerEncoder", "ParaformerDecoder"}) {
        fs::copy(published / (std::string(name) + ".mlmodelc"), published / (std::string(name) + "_int8.mlmodelc"),
                 fs::copy_options::recursive);
    }
    const std::string remote = murmel::Repo(murmel::Repo::paraformerLargeZh).remotePath();
    for (const auto& entry : fs::recursive_directory_iterator(published)) {
        if (entry.is_regular_file()) {
            hub.addFile(remote, fs::relative(entry.path(), published).generic_string(), tinyrecognizers::fileText(entry.path()));
        }
    }
    testsupport::ScopedLogCapture log;
    // The failure is a DownloadError, no success line is logged, and the folder does not count as
    // holding models.
    EXPECT_THROW(ParaformerModels::download(ParaformerPrecision::fp16), murmel::DownloadError);
    for (const auto& message : log->messages("ParaformerModels")) EXPECT_NE(message, "Successfully downloaded Paraformer models");
    EXPECT_FALSE(ParaformerModels::modelsExist(directory_ / "data" / "Murmel" / "Models" / "paraformer-large-zh", ParaformerPrecision::fp16));
}

TEST_F(ParaformerOnnxTest, ModelFilesPrecisionsPackagesAndVocabularyForms) {
    const auto folder = writeFolder(directory_ / "repo");
    EXPECT_TRUE(ParaformerModels::modelsExist(folder, ParaformerPrecision::fp16));
    // The written folder has no _int8 encoder or decoder.
    EXPECT_FALSE(ParaformerModels::modelsExist(folder, ParaformerPrecision::int8));
    // Only the encoder and decoder have int8 variants; the preprocessor, alpha graph and
    // vocabulary are shared.
    EXPECT_EQ(ParaformerModels::requiredFiles(ParaformerPrecision::int8),
              (std::set<std::string>{"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder_int8.mlmodelc",
                                     "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder_int8.mlmodelc", "vocab.json"}));
    EXPECT_EQ(murmel::paraformerPrecision("int8"), ParaformerPrecision::int8);
    // Precision names are case-sensitive.
    EXPECT_EQ(murmel::paraformerPrecision("INT8"), std::nullopt);

    const auto expectFailure = [&](ParaformerPrecision precision, const std::string& message) {
        try {
            ParaformerModels::load(folder, precision);
            ADD_FAILURE() << "loaded";
        } catch (const murmel::ASRError& error) {
            EXPECT_EQ(error.message(), message);
        }
    };
    // Loading fails on the first missing int8 model, the encoder, and names it without its
    // extension.
    expectFailure(ParaformerPrecision::int8, "Paraformer model not found: ParaformerEncoder_int8");

    // The int8 encoder as a package is compiled at every load and leaves no compiled copy behind.
    const auto manifest = platform::MLModelManifest::read(folder / "ParaformerEncoder.mlmodelc");
    fs::create_directories(folder / "ParaformerEncoder_int8.mlpackage");
    fs::copy_file(folder / "ParaformerEncoder.mlmodelc" / "model.onnx", folder / "ParaformerEncoder_int8.mlpackage" / "model.onnx");
    // A package is built from the compiled encoder's graph and manifest.
    std::ofstream(folder / "ParaformerEncoder_int8.mlpackage" / "Manifest.json") << manifest.toJSON();
    fs::copy(folder / "ParaformerDecoder.mlmodelc", folder / "ParaformerDecoder_int8.mlmodelc", fs::copy_options::recursive);
    // The compiled copy goes to a temporary folder of this test's own, which the load leaves empty.
    std::optional<ParaformerManager> loaded;
    {
        // Temporary files go to this test's own folder, so the check below sees only what this
        // load left.
        tinyrecognizers::PrivateTemporaryDirectory temporary(directory_ / "tmp");
        loaded.emplace(ParaformerModels::load(folder, ParaformerPrecision::int8));
        // The package is compiled during the load and its compiled copy is removed before the load
        // returns.
        EXPECT_EQ(temporary.entries(), std::vector<std::string>{});
    }
    ParaformerManager& fromPackage = *loaded;
    const auto audio = tinyrecognizers::speech();
    EXPECT_EQ(fromPackage.transcribe(audio), reference(audio, {{0, static_cast<std::int64_t>(audio.size())}})["text"]);
    // modelsExist counts only compiled .mlmodelc folders, so a loadable package still reads as
    // absent.
    EXPECT_FALSE(ParaformerModels::modelsExist(folder, ParaformerPrecision::int8));  // a package is not a compiled model

    struct Vocabulary {
        std::string json;
        std::optional<std::map<int, std::string>> entries;  // nothing: refused
    };
    // An array maps each position to its id. In an object only integer keys count, negatives
    // included, and the key "x" is skipped. Non-string values, a bare number and truncated JSON
    // are all refused with one message.
    const std::vector<Vocabulary> vocabularies = {
        {R"(["a", "b", "c", "d"])", std::map<int, std::string>{{0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}}},
        {"[]", std::map<int, std::string>{}},
        {R"({"0": "a", "12": "b", "x": "c", "-3": "d"})", std::map<int, std::string>{{0, "a"}, {12, "b"}, {-3, "d"}}},
        {R"(["a", 5])", std::nullopt},
        {R"({"0": 1})", std::nullopt},
        {"7", std::nullopt},
        {"[\"a\",", std::nullopt},
    };
    // Capture starts here, so only the loads in this loop are logged.
    testsupport::ScopedLogCapture log;
    for (const auto& vocabulary : vocabularies) {
        SCOPED_TRACE(vocabulary.json);
        std::ofstream(folder / "vocab.json", std::ios::trunc) << vocabulary.json;
        if (!vocabulary.entries) {
            expectFailure(ParaformerPrecision::fp16, "Failed to parse vocab.json (expected array or dict)");
            continue;
        }
        const auto models = ParaformerModels::load(folder, ParaformerPrecision::fp16);
        const std::map<int, std::string> entries(models.vocabulary.begin(), models.vocabulary.end());
        EXPECT_EQ(entries, *vocabulary.entries);
    }
    // The second load, of "[]", logs the second message, with a vocabulary of 0.
    EXPECT_EQ(log->messages("ParaformerModels")[1], "Loaded Paraformer (encoder/decoder: fp16, vocab: 0)");
    fs::remove(folder / "vocab.json");
    // A missing vocab.json raises the filesystem error itself, not an ASRError.
    EXPECT_THROW(ParaformerModels::load(folder, ParaformerPrecision::fp16), fs::filesystem_error);
}

TEST_F(ParaformerOnnxTest, AMissingModelOutputIsAProcessingFailure) {
    // An alpha model whose output has another name.
    const auto folder = writeFolder(directory_ / "repo", "CifAlphasMisnamed");
    ParaformerManager manager(ParaformerModels::load(folder, ParaformerPrecision::fp16));
    try {
        manager.transcribe(tinyrecognizers::speech());
        ADD_FAILURE() << "transcribed";
    } catch (const murmel::ASRError& error) {
        // The missing output surfaces at transcription time, not at load, wrapped as a processing
        // failure that names the model and output.
        EXPECT_EQ(std::string(error.what()), "ASR processing failed: Paraformer CifAlphas produced no `alphas`");
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
}

}  // namespace paraformer_tests
