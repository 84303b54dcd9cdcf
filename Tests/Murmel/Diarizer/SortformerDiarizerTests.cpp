/*
 * Checks the streaming Sortformer diarizer against a NumPy reference and against itself. The
 * SortformerOnnxTest fixture builds the tiny ONNX graphs once per suite and writes a model folder
 * per geometry into each test's temporary directory; if the graphs cannot be built, every test is
 * skipped with the reason. The tests compare each streamed chunk's predictions and memory state to
 * the reference, streaming in blocks to processing the whole recording along with its progress
 * reports, and a model fetched from a test hub with its embedded configuration to a local one.
 */
#include "Murmel/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "Murmel/Diarizer/Sortformer/SortformerError.hpp"
#include "Murmel/Diarizer/TinySortformer.hpp"
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/Repo.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <vector>
#include <cmath>
#include <fstream>

using namespace murmel;
namespace fs = std::filesystem;

namespace sortformer_diarizer_tests {

using sortformertest::maxDifference;

class SortformerOnnxTest : public ::testing::Test {
protected:
    // Runs once for the suite; a failure leaves graphs_ empty and keeps the reason for SetUp to
    // report.
    static void SetUpTestSuite() {
        std::string whyNot;
        const auto folder = sortformertest::graphs(whyNot);
        if (!folder) {
            whyNot_ = whyNot;
            return;
        }
        graphs_ = *folder;
    }
    void SetUp() override {
        if (graphs_.empty()) GTEST_SKIP() << whyNot_;
    }
    // Writes the model folder for the named geometry into this test's directory and initializes a
    // diarizer with that geometry's configuration.
    std::unique_ptr<SortformerDiarizer> diarizer(const std::string& geometry) {
        const auto config = sortformertest::configFor(geometry);
        auto made = std::make_unique<SortformerDiarizer>(config);
        made->initialize(sortformertest::writeModel(graphs_, directory.path(), "sortformer-" + geometry),
                         platform::MLComputeUnits::cpuOnly);
        return made;
    }

    // Static, so the graphs built once per suite serve every test.
    static inline fs::path graphs_;
    static inline std::string whyNot_;
    testsupport::TemporaryDirectory directory;
};

// Speech-like test audio: tones of changing pitch over noise, with a quiet second.
std::vector<float> testAudio(double seconds) {
    std::vector<int> slots;
    // One slot per whole second, cycling 0 to 4; the cast truncates, so 9.3 seconds gives nine
    // slots.
    for (int i = 0; i < static_cast<int>(seconds); ++i) slots.push_back(i % 5);
    return sortformertest::voices(slots);
}

void expectState(const SortformerStreamingState& state, const sortformertest::ReferenceChunk& reference,
                 std::size_t chunk) {
    SCOPED_TRACE("after chunk " + std::to_string(chunk));
    // Log-mel values of up to ~20 computed in single precision against NumPy's double precision.
    constexpr float tolerance = 1e-3f;
    // Cache and FIFO lengths must match exactly before their contents are compared.
    ASSERT_EQ(state.spkcacheLength, reference.spkcacheLength);
    ASSERT_EQ(state.fifoLength, reference.fifoLength);
    EXPECT_EQ(state.silenceFrameCount, reference.silenceFrameCount);
    EXPECT_LE(maxDifference(state.spkcache, reference.spkcache), tolerance);
    EXPECT_LE(maxDifference(state.fifo, reference.fifo), tolerance);
    EXPECT_LE(maxDifference(*state.fifoPreds, reference.fifoPreds), tolerance);
    EXPECT_LE(maxDifference(state.meanSilenceEmbedding, reference.mean), tolerance);
    // Whether speaker-cache predictions exist must agree before their values are compared.
    ASSERT_EQ(state.spkcachePreds.has_value(), reference.spkcachePreds.has_value());
    if (state.spkcachePreds) {
        EXPECT_LE(maxDifference(*state.spkcachePreds, *reference.spkcachePreds), tolerance);
    }
}

TEST_F(SortformerOnnxTest, StreamingMatchesTheNumPyReferenceChunkByChunk) {
    const auto audio = testAudio(9.3);
    const auto reference = sortformertest::referenceStream(directory.path(), "small", audio);
    ASSERT_FALSE(reference.empty()) << "the NumPy reference failed";
    // The run must reach the cache compression and the silence profile to be a test of them.
    ASSERT_TRUE(std::any_of(reference.begin(), reference.end(), [](const auto& c) { return c.spkcachePreds.has_value(); }));
    ASSERT_TRUE(reference.back().silenceFrameCount > 0);

    auto sortformer = diarizer("small");
    std::size_t chunk = 0;
    std::vector<float> finalized;
    // One mel frame at a time, so that every process() runs at most one chunk.
    for (std::size_t at = 0; at < audio.size(); at += 160) {
        const std::size_t n = std::min<std::size_t>(160, audio.size() - at);
        const auto update = sortformer->process(std::span<const float>(audio.data() + at, n), std::nullopt);
        // Blocks that complete no chunk return nothing; each returned update consumes the next
        // reference chunk in order.
        if (!update) continue;
        ASSERT_LT(chunk, reference.size());
        const auto& expected = reference[chunk];
        ASSERT_TRUE(expected.streaming);
        EXPECT_LE(maxDifference(update->chunkResult.finalizedPredictions, expected.confirmed), 1e-3f);
        EXPECT_LE(maxDifference(update->chunkResult.tentativePredictions, expected.tentative), 1e-3f);
        // startFrame counts the frames finalized so far, four values per frame.
        EXPECT_EQ(update->chunkResult.startFrame, static_cast<std::int64_t>(finalized.size() / 4));
        finalized.insert(finalized.end(), expected.confirmed.begin(), expected.confirmed.end());
        expectState(sortformer->state(), expected, chunk);
        ++chunk;
    }
    ASSERT_LT(chunk, reference.size()) << "the reference has no flushed chunks";
    // The first reference chunk not produced by process() must be a flushed one, which
    // finalizeSession emits.
    EXPECT_FALSE(reference[chunk].streaming);
    const auto last = sortformer->finalizeSession();
    ASSERT_TRUE(last);
    // After the flush, the state must equal the reference's last chunk.
    expectState(sortformer->state(), reference.back(), reference.size() - 1);
    for (std::size_t k = chunk; k < reference.size(); ++k) {
        finalized.insert(finalized.end(), reference[k].confirmed.begin(), reference[k].confirmed.end());
    }
    const auto timeline = sortformer->timeline();
    // The timeline's finalized predictions are every chunk's confirmed ones, streamed and flushed,
    // in order.
    EXPECT_LE(maxDifference(timeline->finalizedPredictions(), finalized), 1e-3f);
    EXPECT_EQ(timeline->numTentativeFrames(), 0);
    EXPECT_EQ(sortformer->numFramesProcessed(), static_cast<std::int64_t>(finalized.size() / 4));
}

TEST_F(SortformerOnnxTest, StreamingAndTheWholeRecordingAgree) {
    const auto audio = testAudio(6.0);
    auto streamed = diarizer("default");
    // Blocks of 4096 samples do not line up with the 7680-sample chunks, so chunks complete across
    // block boundaries.
    for (std::size_t at = 0; at < audio.size(); at += 4096) {
        streamed->process(std::span<const float>(audio.data() + at, std::min<std::size_t>(4096, audio.size() - at)),
                          std::nullopt);
    }
    streamed->finalizeSession();
    auto whole = diarizer("default");
    const auto timeline = whole->processComplete(audio, std::nullopt, std::nullopt, true);
    EXPECT_EQ(timeline, whole->timeline());
    // The same chunks with the same features and memory: the same predictions, frames and segments (the
    // flush's padding is zero after pre-emphasis only up to rounding).
    EXPECT_LE(maxDifference(timeline->finalizedPredictions(), streamed->timeline()->finalizedPredictions()), 1e-5f);
    EXPECT_EQ(whole->numFramesProcessed(), streamed->numFramesProcessed());
    EXPECT_EQ(timeline->numTentativeFrames(), 0);
    const auto a = timeline->speakers();
    const auto b = streamed->timeline()->speakers();
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [slot, speaker] : a) EXPECT_EQ(speaker->finalizedSegments(), b.at(slot)->finalizedSegments());
    const auto wholeState = whole->state();
    const auto streamedState = streamed->state();
    EXPECT_EQ(wholeState.spkcacheLength, streamedState.spkcacheLength);
    EXPECT_LE(maxDifference(wholeState.fifo, streamedState.fifo), 1e-5f);
    EXPECT_LE(maxDifference(wholeState.spkcache, streamedState.spkcache), 1e-5f);

    std::vector<std::array<std::int64_t, 3>> progress;
    // A second run on the same diarizer: the 13 frames below cover only these 16000 samples, so
    // the earlier run is not carried over.
    whole->processComplete(std::vector<float>(audio.begin(), audio.begin() + 16000), std::nullopt, std::nullopt, false,
                           [&progress](std::int64_t done, std::int64_t total, std::int64_t chunks) {
                               progress.push_back({done, total, chunks});
                           });
    // Each chunk advances 7680 samples, that is 48 mel frames of 160 samples or 6 output frames of
    // 8; the third report is the flush reaching all 16000.
    EXPECT_EQ(progress, (std::vector<std::array<std::int64_t, 3>>{{7680, 16000, 1}, {15360, 16000, 2}, {16000, 16000, 3}}));
    // 16000 samples give (16000 + 112) / 160 + 1 = 101 mel frames and ceil(101 / 8) = 13 output
    // frames.
    EXPECT_EQ(whole->numFramesProcessed(), 13);  // the last chunk has no right context: nothing tentative
}

TEST_F(SortformerOnnxTest, TheModelComesFromTheHub) {
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment(&hub);
    const auto published = directory.path() / "published";
    const auto bundle = ModelNames::Sortformer::fileName(ModelNames::Sortformer::Variant::fastV2_1);
    // These metadata values are what embeddedConfig must later report as {6, 1, 7, 40, 188}.
    const auto folder = sortformertest::writeModel(graphs_, published / "v3" / "fp16", "sortformer-default",
                                                   {{"chunk_len", "6"}, {"chunk_left_context", "1"},
                                                    {"chunk_right_context", "7"}, {"fifo_len", "40"},
                                                    {"spkcache_len", "188"}});
    // Moves the model folder to the bundle's file name at the top of the published tree.
    fs::rename(folder, published / bundle);
    const std::string remote = Repo(Repo::sortformer).remotePath();
    // Every regular file under published is added to the sortformer repository at its relative
    // path.
    for (const auto& entry : fs::recursive_directory_iterator(published)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        hub.addFile(remote, fs::relative(entry.path(), published).generic_string(),
                    std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    testsupport::ScopedLogCapture log;
    const auto models = SortformerModels::loadFromHuggingFace(SortformerConfig::defaultConfig(), directory.path() / "models",
                                                              platform::MLComputeUnits::cpuOnly);
    // The download lands under models/sortformer with the bundle's name.
    EXPECT_TRUE(fs::exists(directory.path() / "models" / "sortformer" / bundle));
    EXPECT_EQ(models.embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));
    SortformerDiarizer fromHub;
    fromHub.initialize(models);
    const auto messages = log->messages("SortformerDiarizerPipeline");
    // No mismatch may be logged, so the default configuration agrees with the embedded values.
    EXPECT_TRUE(std::none_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.find("does not match") != std::string::npos;
    }));
    const auto audio = testAudio(2.0);
    auto local = diarizer("default");
    // The downloaded model must give exactly the predictions of the locally written default one.
    EXPECT_EQ(fromHub.processComplete(audio, std::nullopt)->finalizedPredictions(),
              local->processComplete(audio, std::nullopt)->finalizedPredictions());

    auto noVariant = SortformerConfig::defaultConfig();
    // Without a variant there is no bundle name to fetch.
    noVariant.modelVariant.reset();
    try {
        SortformerModels::loadFromHuggingFace(noVariant, directory.path() / "elsewhere");
        ADD_FAILURE();
    } catch (const SortformerError& error) {
        EXPECT_EQ(std::string(error.what()), "Failed to load Sortformer model: Unsupported Sortformer configuration");
    }
    // The refusal comes before any folder is made for the download.
    EXPECT_FALSE(fs::exists(directory.path() / "elsewhere" / "sortformer"));
}

}  // namespace sortformer_diarizer_tests
