// The English Nemotron streaming recogniser on a tiny cache-aware model (560 ms chunks of 56 mel frames,
// set by its metadata.json), checked chunk by chunk against the NumPy reference; its configuration, mel
// front end, encoder probe and the mends of its load, finish and failed chunks.
#include "Murmel/ASR/Streaming/StreamingNemotronAsrManager.hpp"

#include "Murmel/ASR/Streaming/EncoderCacheManager.hpp"

#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/SlidingWindowFixtures.hpp"
#include "Murmel/StreamingConformance.hpp"
#include "Murmel/TinyStreamingModels.hpp"
#include "Platform/Environment.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>

using namespace murmel;

namespace nemotron_tests {

namespace fs = std::filesystem;
using streamingtest::Recording;

tinystreaming::Shared& models() { return tinystreaming::Shared::instance(); }

// Asks the shared store for the folder named "nemotron-fused" or "nemotron", so the two variants
// get distinct paths; the callback receives the graphs location and the target path and writes a
// Nemotron model folder whose decoder and joint are fused or separate as the flag says.
fs::path folder(bool fused = false) {
    return models().folder(fused ? "nemotron-fused" : "nemotron", [fused](const fs::path& graphs, const fs::path& path) {
        tinystreaming::writeNemotronFolder(graphs, path, fused);
    });
}

// Skips the calling test with the store's reason when the tiny models cannot be had; the
// do-while(false) wrapper makes the macro one statement, so it can follow an unbraced if.
#define NEMOTRON_REQUIRE_MODELS()                                         \
    do {                                                                  \
        if (!models().available()) GTEST_SKIP() << models().whyNot();     \
    } while (false)

// Builds a Tokenizer from the unfused folder's tokenizer.json on every call and decodes the ids,
// so expected text comes from the same vocabulary the recogniser decodes with.
std::string textOf(const std::vector<std::int64_t>& ids) { return Tokenizer(folder() / "tokenizer.json").decode(ids); }

// A token, not the blank (256 in the tiny model), has the largest logit.
bool isEmission(const platform::MLFeatureProvider& jointOutput) {
    // Reads the joint's "logits" output as plain floats; the joint output must carry that feature
    // for the pointer chain to hold.
    const auto logits = jointOutput.featureValue("logits")->multiArrayValue()->floatValues();
    // std::max_element returns the first of equal maxima, so a tie between the blank and a token
    // at the top counts as an emission only if the token comes first.
    return std::max_element(logits.begin(), logits.end()) - logits.begin() != 256;
}

// A recogniser whose model calls go through the tinystreaming observer, used where a test must see
// the encoder's outputs or arm a failure.
class ObservedNemotronManager : public tinystreaming::Observed<StreamingNemotronAsrManager> {
public:
    // Asks the observer to keep every "encoded" output of encoder_int8.mlmodelc, which
    // encoderOutputs later hands back for comparison with the reference.
    ObservedNemotronManager() : Observed(std::nullopt, std::nullopt) { record("encoder_int8.mlmodelc", "encoded"); }
    const std::vector<std::vector<float>>& encoderOutputs() { return recorded("encoder_int8.mlmodelc", "encoded"); }
};

void appendAll(StreamingNemotronAsrManager& manager, const std::vector<float>& samples, std::size_t piece = 0) {
    // Zero means one piece of the whole recording; the max with 1 keeps the step from being zero
    // when the samples are empty.
    if (piece == 0) piece = std::max<std::size_t>(samples.size(), 1);
    for (std::size_t at = 0; at < samples.size(); at += piece) {
        // The last piece takes whatever is left: 22400 samples in pieces of 1000 give 22 full
        // appends and a final one of 400.
        const std::size_t n = std::min(piece, samples.size() - at);
        manager.appendAudio(*slidingtest::monoBuffer(std::span<const float>(samples.data() + at, n)));
    }
}

// Adapts this recogniser to the shared streaming conformance suite: the suite drives start,
// append, process, finish and reset through it and compares the text with the recording's expected
// transcript.
class NemotronHarness {
public:
    NemotronHarness() {
        // Without the tiny models the harness cannot exist; the constructor throws with the
        // store's reason.
        if (!models().available()) throw std::runtime_error(models().whyNot());
        // Called on every partial; keeps the start time of the earliest token timing from the
        // first partial that has any timings, and never overwrites it until reset.
        manager_.setPartialCallback([this](const std::string&) {
            const auto timings = manager_.getTokenTimings();
            if (!firstStart_ && !timings.empty()) firstStart_ = timings.front().startTime;
        });
    }
    Recording recording(int which) const {
        // Recording 0 is 3 s of bursts with seed 7; any other index is 1.5 s with seed 11.
        const double seconds = which == 0 ? 3.0 : 1.5;
        const unsigned seed = which == 0 ? 7 : 11;
        // The expected text is the decoded token list of the NumPy reference for the same length
        // and seed.
        return {tinystreaming::burstRecording(seconds, seed), textOf(tinystreaming::tokens(models().reference("nemotron", seconds, seed)))};
    }
    void start() { manager_.loadModels(folder()); }
    void append(std::span<const float> samples) { manager_.appendAudio(*slidingtest::monoBuffer(samples)); }
    // Any exception from the unconvertible buffer is swallowed, so the suite goes on whether the
    // recogniser throws or drops the buffer.
    void appendUnconvertible() {
        try {
            manager_.appendAudio(*slidingtest::unconvertibleBuffer());
        } catch (const std::exception&) {
        }
    }
    // The next joint prediction throws, so the suite's next decode fails part way.
    void failNextDecode() { manager_.failPrediction("joint.mlmodelc", 1); }
    // Only std::runtime_error is caught; an exception of any other type reaches the suite.
    void process() {
        try {
            manager_.processBufferedAudio();
        } catch (const std::runtime_error&) {
        }
    }
    std::string finish() { return manager_.finish(); }
    // Clearing firstStart_ along with the manager lets the next stream record its own first token
    // start.
    void reset() {
        manager_.reset();
        firstStart_.reset();
    }
    std::string partial() { return manager_.getPartialTranscript(); }
    std::optional<double> firstTokenStart() const { return firstStart_; }

private:
    ObservedNemotronManager manager_;
    std::optional<double> firstStart_;
};

// The greedy step's search of the logits against the standard library's, on the cases that tell two
// searches apart: ties, NaNs first and later, both zeros, lengths around the eight-value lanes.
TEST(EncoderCacheManager, TheLargestLogitIsFoundWhereTheStandardSearchFindsIt) {
    // Quiet NaN and infinity, used to build cases where a search that treats NaN or signed zero
    // differently from operator< would pick another index.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Worked against std::max_element, which only moves on when the current best is less than the
    // candidate: {nan, 5, 7} stays at 0 because nan < x is always false; {2, nan, 7, nan, 7} gives
    // 2; {-0, 0, -1} gives 0 since -0 < 0 is false; the 17-value case gives 8, its first 9; the
    // falling case gives 4.
    const std::vector<std::vector<float>> cases{
        {1.0f},
        {1, 3, 3, 2},
        {nan, 5, 7},
        {2, nan, 7, nan, 7},
        {-0.0f, 0.0f, -1.0f},
        {0.0f, -0.0f},
        {-inf, -inf},
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 1, 2, 3, 4, 5, 6, 9},
        {-5, -4, -3, -2, -1, -1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11},
    };
    // Each fixed case must give exactly the standard library's index, ties and NaNs included.
    for (const auto& values : cases) {
        EXPECT_EQ(largestFloatIndex(values.data(), static_cast<std::int64_t>(values.size())),
                  std::max_element(values.begin(), values.end()) - values.begin());
    }
    // A fixed seed makes the 2000 random trials the same on every run.
    std::mt19937 random(5);
    for (int trial = 0; trial < 2000; ++trial) {
        // Lengths 1 to 40 cover arrays shorter than one eight-value lane, whole lanes and ragged
        // tails.
        std::vector<float> values(1 + random() % 40);
        for (float& value : values) {
            const unsigned kind = random() % 8;
            // One value in eight is NaN, one +0, one -0, the rest whole numbers from -4 to 4, so
            // ties and NaNs turn up in most arrays.
            value = kind == 0 ? nan : kind == 1 ? 0.0f : kind == 2 ? -0.0f : static_cast<float>(static_cast<int>(random() % 9) - 4);
        }
        // ASSERT stops at the first mismatch instead of reporting up to 2000 failures.
        ASSERT_EQ(largestFloatIndex(values.data(), static_cast<std::int64_t>(values.size())),
                  std::max_element(values.begin(), values.end()) - values.begin());
    }
}

// Mel frames copied between arrays whose frames lie next to each other and between strided views give
// the values an element-by-element copy gives.
TEST(EncoderCacheManager, MelFramesAreCopiedThroughBothArraysStrides) {
    using platform::MLMultiArray;
    // Source values run 1 to 18 in row-major order, so band m, frame t holds m * 6 + t + 1.
    auto source = MLMultiArray::make({1, 3, 6}, platform::MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < source->count(); ++i) source->data<float>()[i] = static_cast<float>(i + 1);
    // The same values band-major in memory but seen as [1, 3, 6] through strides.
    auto transposed = MLMultiArray::make({6, 3}, platform::MLMultiArrayDataType::float32);
    for (std::int64_t m = 0; m < 3; ++m) {
        // Writes the same values with frames outermost: element t * 3 + m holds band m, frame t.
        for (std::int64_t t = 0; t < 6; ++t) transposed->data<float>()[t * 3 + m] = static_cast<float>(m * 6 + t + 1);
    }
    // Strides {18, 1, 3} read band m, frame t from element m + 3t of the transposed buffer, so
    // this view shows the same [1, 3, 6] values as source; the last argument hands over the
    // transposed array as the view's backing.
    const auto strided = MLMultiArray::make(transposed->data<float>(), {1, 3, 6}, platform::MLMultiArrayDataType::float32,
                                            {18, 1, 3}, {}, transposed);
    for (const auto& from : {source, strided}) {
        // The target has one more band and fewer frames than the source, so the copy must respect
        // both shapes.
        auto target = MLMultiArray::make({1, 4, 5}, platform::MLMultiArrayDataType::float32);
        // Copies 3 frames starting at source frame 2 into target frames from 1: target band 1,
        // frame 1 gets source band 1, frame 2, which is 1 * 6 + 2 + 1 = 9.
        copyMelFrames(*from, 2, *target, 1, 3);
        for (std::int64_t m = 0; m < 4; ++m) {
            for (std::int64_t t = 0; t < 5; ++t) {
                // Cells outside bands 0 to 2 and frames 1 to 3 are expected to keep zero, so the
                // copy must not touch them.
                const float expected = m < 3 && t >= 1 && t < 4 ? static_cast<float>(m * 6 + (t - 1 + 2) + 1) : 0.0f;
                EXPECT_EQ(target->data<float>()[m * 5 + t], expected) << "band " << m << " frame " << t;
            }
        }
    }
}

}  // namespace nemotron_tests

// Runs every test of the shared conformance suite against NemotronHarness.
INSTANTIATE_TYPED_TEST_SUITE_P(Nemotron, StreamingConformance, ::testing::Types<nemotron_tests::NemotronHarness>);

namespace nemotron_tests {

// Runs the 3 s, seed-7 burst recording through both decoder arrangements and checks the encoder
// output of each chunk, the text, the partial and each token's id and timing against the NumPy
// reference.
TEST(StreamingNemotronAsrManager, EveryChunksEncoderOutputAndTheTokensMatchTheReference) {
    NEMOTRON_REQUIRE_MODELS();
    // The reference JSON of the 3 s recording with seed 7; a null value would mean the reference
    // could not be produced.
    const auto& reference = models().reference("nemotron", 3.0, 7);
    ASSERT_FALSE(reference.is_null());
    for (const bool fused : {false, true}) {
        SCOPED_TRACE(fused ? "fused decoder and joint" : "decoder and joint");
        ObservedNemotronManager manager;
        manager.loadModels(folder(fused));
        // The folder's metadata sets 560 ms chunks, which the display name reports.
        EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (560ms)");
        // 560 ms at 16 kHz is 8960 samples per chunk.
        EXPECT_EQ(manager.config().chunkSamples(), 8960);
        // Appended in 1000-sample pieces, so chunk borders fall inside appended buffers.
        appendAll(manager, tinystreaming::burstRecording(3.0, 7), 1000);
        // Decodes every whole chunk now; finishWithTokenTimings then decodes the tail.
        manager.processBufferedAudio();
        const auto partial = manager.getPartialTranscript();
        const auto result = manager.finishWithTokenTimings();
        // The first encoder run was the load-time probe.
        EXPECT_LT(tinystreaming::worstDifference(manager.encoderOutputs(), reference.at("encoded"), 1), 1e-4);
        const auto tokens = tinystreaming::tokens(reference);
        ASSERT_FALSE(tokens.empty());
        EXPECT_EQ(result.text, textOf(tokens));
        // Whatever was published as partial must be a prefix of the final text.
        EXPECT_TRUE(result.text.starts_with(partial));
        // The encoder frame index at which each reference token was emitted.
        const auto frames = reference.at("frames").get<std::vector<std::int64_t>>();
        ASSERT_EQ(result.timings.size(), tokens.size());
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            EXPECT_EQ(result.timings[i].tokenId, tokens[i]);
            // Each encoder frame spans 80 ms, so a token from frame f starts at 0.08 * f seconds
            // and ends one frame later.
            EXPECT_NEAR(result.timings[i].startTime, 0.08 * static_cast<double>(frames[i]), 1e-9);
            EXPECT_NEAR(result.timings[i].endTime, result.timings[i].startTime + 0.08, 1e-9);
        }
        // The fused folder must decode through decoder_joint only and the separate one through
        // joint only.
        EXPECT_EQ(manager.calls(fused ? "decoder_joint.mlmodelc" : "joint.mlmodelc") > 0, true);
        EXPECT_EQ(manager.calls(fused ? "joint.mlmodelc" : "decoder_joint.mlmodelc"), 0);
        // Finishing leaves no token timings behind for the next stream.
        EXPECT_TRUE(manager.getTokenTimings().empty());
    }
}

// After each kind of failure the same manager is asked again; the retried chunk must leave the
// text and the chunk count exactly as an undisturbed run.
TEST(StreamingNemotronAsrManager, AFailedChunkRetriedGivesTheTokensOfARunWithoutTheFailure) {
    NEMOTRON_REQUIRE_MODELS();
    const auto expected = textOf(tinystreaming::tokens(models().reference("nemotron", 3.0, 7)));
    struct Case {
        const char* name;
        std::function<void(ObservedNemotronManager&)> arm;
    };
    // Covers a joint failure after a token was emitted, a decoder output lacking its c_out state,
    // an encoder output lacking "encoded", and an encoder that throws on its third observed
    // prediction.
    const std::vector<Case> cases{
        {"the joint fails after a token was emitted", [](auto& m) { m.failAfterEmission("joint.mlmodelc", isEmission); }},
        {"the decoder output lacks its state", [](auto& m) { m.dropOutputOnce("decoder.mlmodelc", "c_out"); }},
        {"the encoder output lacks its frames", [](auto& m) { m.dropOutputOnce("encoder_int8.mlmodelc", "encoded"); }},
        {"the encoder fails in the third chunk", [](auto& m) { m.failPrediction("encoder_int8.mlmodelc", 3); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ObservedNemotronManager manager;
        manager.loadModels(folder());
        appendAll(manager, tinystreaming::burstRecording(3.0, 7));
        // Armed after all audio is appended, so the failure hits the first processBufferedAudio.
        c.arm(manager);
        // The failed call throws; the next call retries from the chunk that failed.
        EXPECT_THROW(manager.processBufferedAudio(), std::exception);
        manager.processBufferedAudio();
        EXPECT_EQ(manager.finish(), expected);
        // Every token time still counts from the stream's start: no chunk's frames were counted twice.
        EXPECT_EQ(manager.processedChunks(), static_cast<std::int64_t>(models().reference("nemotron", 3.0, 7).at("encoded").size()));
    }
}

// Checks that finish drains every pending sample, that a second finish finds nothing, and that the
// stream then carries on with the same chunk count.
TEST(StreamingNemotronAsrManager, FinishDecodesEveryPendingSampleAndTheStreamGoesOn) {
    NEMOTRON_REQUIRE_MODELS();
    ObservedNemotronManager manager;
    manager.loadModels(folder());
    EXPECT_EQ(manager.finish(), "");  // nothing pending
    // 2.5 chunks appended without processing: finish decodes all three.
    appendAll(manager, std::vector<float>(8960 * 5 / 2, 0.01f));
    manager.finish();
    // Three chunks decoded: the half chunk at the end counts as one.
    EXPECT_EQ(manager.processedChunks(), 3);
    EXPECT_EQ(manager.finish(), "");
    // process() with 1.5 chunks decodes one and keeps half a chunk.
    EXPECT_EQ(manager.process(*slidingtest::monoBuffer(std::vector<float>(8960 * 3 / 2, 0.0f))), "");
    EXPECT_EQ(manager.processedChunks(), 4);
}

// An encoder that answers only zeros, or one non-zero value, to the load-time probe.
struct ProbeEncoder {
    // The lambda captures this to store what it saw, so the object must stay where it is while the
    // model can run.
    explicit ProbeEncoder(bool oneNonZero) {
        using platform::MLFeatureDescription;
        using T = platform::MLMultiArrayDataType;
        model = std::make_unique<testsupport::ScriptedModel>(
            platform::MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("mel", {1, 128, 65}, T::float32))
                .addInput(MLFeatureDescription::multiArray("mel_length", {1}, T::int32))
                .addInput(MLFeatureDescription::multiArray("cache_channel", {1, 2, 70, 256}, T::float32))
                .addInput(MLFeatureDescription::multiArray("cache_time", {1, 2, 256, 8}, T::float32))
                .addInput(MLFeatureDescription::multiArray("cache_len", {1}, T::int32))
                .addOutput(MLFeatureDescription::multiArray("encoded", {1, 256, 7}, T::float32)),
            [oneNonZero, this](const platform::MLFeatureProvider& in, platform::MLState*) {
                // Keeps the mel_length the recogniser sent and element 17 of the mel input, both
                // checked by the test.
                sawLength = in.featureValue("mel_length")->multiArrayValue()->value(0);
                firstMel = in.featureValue("mel")->multiArrayValue()->value(17);
                auto encoded = platform::MLMultiArray::make({1, 256, 7}, T::float32);
                // A single value of 1e-30 at element 200; the load succeeds with it, so the probe
                // counts any non-zero value, however small.
                if (oneNonZero) encoded->setValue(200, 1e-30);
                return platform::MLFeatureDictionary{{"encoded", platform::MLFeatureValue::withMultiArray(encoded)}};
            });
    }
    std::unique_ptr<testsupport::ScriptedModel> model;
    double sawLength = 0, firstMel = 0;
};

// Replaces the encoder of a copied folder with ProbeEncoder and loads: an all-zero answer to the
// load-time probe must fail the load with encoderInstantiationFailed and leave the manager unable
// to decode.
TEST(StreamingNemotronAsrManager, AnAllZeroProbeFailsTheLoadAndLeavesNothingLoaded) {
    NEMOTRON_REQUIRE_MODELS();
    testsupport::TemporaryDirectory scratch;
    for (const bool oneNonZero : {false, true}) {
        SCOPED_TRACE(oneNonZero ? "one non-zero value" : "all zeros");
        const fs::path copy = scratch / (oneNonZero ? "some" : "zeros");
        fs::copy(folder(), copy, fs::copy_options::recursive);
        // The original encoder is removed before the scripted one is written in its place.
        fs::remove_all(copy / "encoder" / "encoder_int8.mlmodelc");
        ProbeEncoder probe(oneNonZero);
        probe.model->writeCompiled(copy / "encoder", "encoder_int8.mlmodelc");
        StreamingNemotronAsrManager manager;
        if (oneNonZero) {
            manager.loadModels(copy);
            // The probe feeds a full window: 65 mel frames.
            EXPECT_EQ(probe.sawLength, 65);
            EXPECT_FLOAT_EQ(static_cast<float>(probe.firstMel), 0.1f);  // element 17 restarts the pattern
            continue;
        }
        // The all-zero case must throw ASRError; reaching the next line means the load was
        // accepted.
        try {
            manager.loadModels(copy);
            ADD_FAILURE() << "the load succeeded";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.code(), ASRError::Code::encoderInstantiationFailed);
            EXPECT_EQ(std::string(error.what()),
                      "Encoder ANE program failed to instantiate: Nemotron int8 encoder returned all-zero output on a "
                      "load-time probe — the ANE program did not instantiate (see CoreML ANEProgramProcessRequestDirect "
                      "status=0x12). This is the iPadOS cold-start failure; re-download or update the encoder model.");
        }
        // Not half-loaded: decoding refuses instead of "succeeding" with empty text.
        manager.appendAudio(*slidingtest::monoBuffer(std::vector<float>(9000, 0.1f)));
        EXPECT_THROW(manager.processBufferedAudio(), ASRError);
        EXPECT_THROW(manager.finish(), ASRError);
    }
}

// Loading the fused folder and then the unfused one must leave no fused model in use.
TEST(StreamingNemotronAsrManager, AReloadFromAFolderWithoutTheFusedModelDropsTheEarlierOne) {
    NEMOTRON_REQUIRE_MODELS();
    ObservedNemotronManager manager;
    manager.loadModels(folder(true));
    manager.loadModels(folder(false));
    appendAll(manager, tinystreaming::burstRecording(3.0, 7));
    EXPECT_EQ(manager.finish(), textOf(tinystreaming::tokens(models().reference("nemotron", 3.0, 7))));
    // The count covers the manager's whole life, the first load included, and must still be zero.
    EXPECT_EQ(manager.calls("decoder_joint.mlmodelc"), 0);
}

// A default-built manager uses 2240 ms chunks of 35840 samples and the neural engine with the CPU;
// it must refuse to decode before loading and after cleanup, while reset works at any time.
TEST(StreamingNemotronAsrManager, NotLoadedOrCleanedUpItRefusesToDecodeAndResetNeverFails) {
    NEMOTRON_REQUIRE_MODELS();
    StreamingNemotronAsrManager manager;
    EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (2240ms)");
    // 2240 ms at 16 kHz is 35840 samples.
    EXPECT_EQ(manager.config().chunkSamples(), 35840);
    EXPECT_EQ(manager.mlConfiguration().computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(manager.mlConfiguration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(manager.getPartialTranscript(), "");
    EXPECT_EQ(manager.processedChunks(), 0);
    EXPECT_TRUE(manager.getTokenTimings().empty());
    manager.reset();  // never loaded: builds the state arrays from the built-in geometry
    // Even after reset the manager has no models, so decoding throws.
    EXPECT_THROW(manager.processBufferedAudio(), ASRError);
    manager.loadModels(folder());
    manager.cleanup();
    try {
        manager.processBufferedAudio();
        ADD_FAILURE();
    } catch (const ASRError& error) {
        // After cleanup the refusal carries notInitialized.
        EXPECT_EQ(error.code(), ASRError::Code::notInitialized);
    }
    EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (560ms)");  // the configuration is kept
}

// Publishes the fused folder on a local test hub and lets a manager built for 560 ms chunks
// download it into a base folder, then decode the reference recording.
TEST(StreamingNemotronAsrManager, TheRequestedChunkSizesRepositoryComesFromTheHub) {
    NEMOTRON_REQUIRE_MODELS();
    // The environment object takes the hub, so the downloads below go to it.
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment(&hub);
    const Repo repo = NemotronChunkSizes::repo(NemotronChunkSize::ms560);
    testsupport::TemporaryDirectory scratch;
    // The published folder holds everything the catalogue lists for the repository, a preprocessor the
    // recogniser does not use included.
    fs::copy(folder(true), scratch / "published", fs::copy_options::recursive);
    // A copy of the decoder stands in as preprocessor.mlmodelc so the published set holds that
    // entry too.
    fs::copy(scratch / "published" / "decoder.mlmodelc", scratch / "published" / "preprocessor.mlmodelc", fs::copy_options::recursive);
    // Published under the repository's remote path and sub-path, where the manager will look.
    tinystreaming::publish(hub, repo.remotePath(), scratch / "published", *repo.subPath());
    StreamingNemotronAsrManager manager(std::nullopt, NemotronChunkSize::ms560);
    manager.loadModels(std::optional<fs::path>(scratch / "Models"));  // the base folder, not a model folder
    // The download lands under the repository's folder name nemotron-streaming/560ms inside the
    // base folder.
    EXPECT_TRUE(fs::exists(scratch / "Models" / "nemotron-streaming" / "560ms" / "encoder" / "encoder_int8.mlmodelc"));
    appendAll(manager, tinystreaming::burstRecording(3.0, 7));
    EXPECT_EQ(manager.finish(), textOf(tinystreaming::tokens(models().reference("nemotron", 3.0, 7))));
}

// Reads metadata.json texts one at a time and checks which keys are taken, how mistyped values are
// read, which texts are rejected and when the geometry is reported as unusable.
TEST(NemotronStreamingConfig, MetadataKeysFallBackOneByOne) {
    testsupport::TemporaryDirectory scratch;
    // Writes the text to metadata.json in the scratch folder and parses it again, so each case
    // starts from a fresh file.
    const auto read = [&](const std::string& text) {
        std::ofstream(scratch / "metadata.json") << text;
        return NemotronStreamingConfig::fromFile(scratch / "metadata.json");
    };
    // An empty object yields the fallback: 112-frame chunks, 121 frames in all, 1120 ms.
    const auto fallback = read("{}");
    EXPECT_EQ(fallback.chunkMelFrames, 112);
    EXPECT_EQ(fallback.totalMelFrames, 121);
    EXPECT_EQ(fallback.chunkMs, 1120);
    EXPECT_EQ(fallback, NemotronStreamingConfig::fallback());
    // The fallback is not the default-built configuration, which uses 2240 ms chunks.
    EXPECT_NE(fallback, NemotronStreamingConfig{});
    const auto onlyChunkMs = read(R"({"chunk_ms": 560})");
    EXPECT_EQ(onlyChunkMs.chunkMs, 560);
    // chunkSamples follows the mel frame count, not chunk_ms: 112 frames give 17920 samples, 160
    // per frame, although chunk_ms says 560.
    EXPECT_EQ(onlyChunkMs.chunkSamples(), 17920);
    // The string "128", the fraction 1024.5 and the float 320.0 are all read as integers below,
    // 1024.5 as 1024; a two-element cache_time_shape still yields the four-dimensional shape
    // shown, and the unknown null key is ignored.
    const auto wrongTypes = read(R"({"mel_features": "128", "blank_idx": 1024.5, "decoder_hidden": 320.0,
                                     "cache_time_shape": [1, "24"], "cache_channel_shape": [1, 2, 70, 256], "extra": null})");
    EXPECT_EQ(wrongTypes.melFeatures, 128);
    EXPECT_EQ(wrongTypes.blankIdx, 1024);
    EXPECT_EQ(wrongTypes.decoderHidden, 320);
    EXPECT_EQ(wrongTypes.cacheTimeShape, (std::vector<std::int64_t>{1, 24, 1024, 8}));
    EXPECT_EQ(wrongTypes.cacheChannelShape, (std::vector<std::int64_t>{1, 2, 70, 256}));
    // A top-level array or number is not a metadata object and gets the fixed processingFailed
    // message.
    for (const char* text : {"[1, 2]", "12"}) {
        try {
            read(text);
            ADD_FAILURE() << text;
        } catch (const ASRError& error) {
            EXPECT_STREQ(error.what(), "ASR processing failed: Invalid metadata.json format");
        }
    }
    // Unparseable JSON and a missing file also throw, with any exception type.
    EXPECT_ANY_THROW(read("{not json"));
    EXPECT_ANY_THROW(NemotronStreamingConfig::fromFile(scratch / "missing.json"));
    EXPECT_EQ(NemotronStreamingConfig{}.chunkSamples(), 35840);
    EXPECT_EQ(NemotronStreamingConfig{}.geometryProblem(), "");
    // A total_mel_frames of 9 with a pre_encode_cache of 9 is reported as a geometry problem.
    EXPECT_NE(read(R"({"total_mel_frames": 9, "pre_encode_cache": 9})").geometryProblem(), "");
}

// Metadata whose total_mel_frames (5) is smaller than its pre_encode_cache (9) must fail the load
// with processingFailed, name the offending key, and leave the configuration as it was before.
TEST(StreamingNemotronAsrManager, AGeometryThePipelineCannotRunIsRefusedAtLoad) {
    NEMOTRON_REQUIRE_MODELS();
    testsupport::TemporaryDirectory scratch;
    fs::copy(folder(), scratch / "bad", fs::copy_options::recursive);
    std::ofstream(scratch / "bad" / "metadata.json") << R"({"total_mel_frames": 5, "pre_encode_cache": 9})";
    StreamingNemotronAsrManager manager;
    try {
        manager.loadModels(scratch / "bad");
        ADD_FAILURE();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.code(), ASRError::Code::processingFailed);
        EXPECT_NE(std::string(error.what()).find("total_mel_frames"), std::string::npos);
    }
    // The failed load leaves the default-built configuration untouched.
    EXPECT_EQ(manager.config(), NemotronStreamingConfig{});
}

TEST(NemotronStreamingConfig, ChunkSizesAndTheMelExtractor) {
    // Only the three listed durations map to chunk sizes; 1000 and 0 give none.
    EXPECT_EQ(NemotronChunkSizes::fromRawValue(2240), NemotronChunkSize::ms2240);
    EXPECT_FALSE(NemotronChunkSizes::fromRawValue(1000));
    EXPECT_FALSE(NemotronChunkSizes::fromRawValue(0));
    // allCases lists the sizes longest first.
    EXPECT_EQ(NemotronChunkSizes::allCases(),
              (std::vector<NemotronChunkSize>{NemotronChunkSize::ms2240, NemotronChunkSize::ms1120, NemotronChunkSize::ms560}));
    EXPECT_EQ(NemotronChunkSizes::subdirectory(NemotronChunkSize::ms560), "nemotron_coreml_560ms");
    EXPECT_EQ(NemotronChunkSizes::repo(NemotronChunkSize::ms1120).folderName(), "nemotron-streaming/1120ms");
    EXPECT_EQ(NemotronChunkSizes::repo(NemotronChunkSize::ms2240).subPath(), "nemotron_coreml_2240ms");

    // A mel extractor for 128 bands.
    const auto extractor = NemotronMelExtractor::make(128);
    const auto silence = extractor.melSpectrogram(std::vector<float>(35840, 0.0f));
    // 35840 samples give 225 frames, one more than 35840 / 160 = 224.
    EXPECT_EQ(silence->shape(), (platform::MLMultiArray::Shape{1, 128, 225}));
    const auto values = silence->floatValues();
    // Silence maps every cell to ln(2^-24), about -16.64: zero power is raised by that guard
    // before the logarithm.
    EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](float v) { return std::abs(v - std::log(std::pow(2.0f, -24.0f))) < 1e-5f; }));
    // 17920 samples give 113 frames, and 8960 samples with 80 bands give 57, both one past the
    // sample count divided by 160.
    EXPECT_EQ(extractor.melSpectrogram(std::vector<float>(17920, 0.0f))->shape()[2], 113);
    EXPECT_EQ(NemotronMelExtractor::make(80).melSpectrogram(std::vector<float>(8960, 0.1f))->shape(),
              (platform::MLMultiArray::Shape{1, 80, 57}));
}

// The helper appends, processes and reads on three threads; the text must still equal the
// reference's.
TEST(StreamingNemotronAsrManager, AppendingProcessingAndReadingOnThreeThreadsGiveTheSameText) {
    NEMOTRON_REQUIRE_MODELS();
    ObservedNemotronManager manager;
    manager.loadModels(folder());
    const std::string text = tinystreaming::streamConcurrently(manager, tinystreaming::burstRecording(3.0, 7), slidingtest::monoBuffer);
    EXPECT_EQ(text, textOf(tinystreaming::tokens(models().reference("nemotron", 3.0, 7))));
}

// A reload from a folder that lacks one file (here the tokenizer, read after every model) fails and leaves
// the earlier configuration and models whole: every model that decodes afterwards is one of the first
// folder's, and the text is theirs.
TEST(StreamingNemotronAsrManager, AReloadThatFailsPartWayKeepsTheEarlierModelsWhole) {
    NEMOTRON_REQUIRE_MODELS();
    testsupport::TemporaryDirectory scratch;
    const fs::path first = folder(true);
    ObservedNemotronManager manager;
    manager.loadModels(first);
    const auto config = manager.config();
    // A copy of the unfused folder without tokenizer.json, so the reload fails after reading every
    // model.
    const fs::path broken = tinystreaming::copyWithout(folder(false), scratch.path(), "tokenizer.json");
    EXPECT_ANY_THROW(manager.loadModels(broken));
    // The configuration read from the first folder is kept.
    EXPECT_EQ(manager.config().chunkMelFrames, config.chunkMelFrames);
    appendAll(manager, tinystreaming::burstRecording(3.0, 7));
    EXPECT_EQ(manager.finish(), textOf(tinystreaming::tokens(models().reference("nemotron", 3.0, 7))));
    // Every model folder the manager reports must lie inside the first folder.
    EXPECT_TRUE(tinystreaming::allWithin(manager.modelFolders(), first));
    EXPECT_GT(manager.calls("decoder_joint.mlmodelc"), 0);  // the first folder's fused model is still in use
}

}  // namespace nemotron_tests

#undef NEMOTRON_REQUIRE_MODELS

