/*
 * Tests the LS-EEND diarizer at several levels: decoding and validating metadata, the chunk queues
 * of the streaming front end, features and per-chunk outputs against a NumPy reference, model
 * downloads from a test hub, speaker enrolment, lifecycle, and whole-recording entry points.
 * LSEENDHarness drives the shared conformance suite and the enrolment, lifecycle and file tests
 * with a scripted model written into a temporary folder, so those need no real graph.
 * LSEENDOnnxTest and its hub subclass load real graphs, looked up once per suite, and skip each
 * test with the recorded reason when none are found. Results are compared with the reference to
 * within 1e-4, and exactly when two diarizers should have run the same chunks.
 */
#include "Murmel/Diarizer/DiarizerConformance.hpp"
#include "Murmel/Diarizer/LSEEND/LSEENDDiarizer.hpp"
#include "Murmel/Diarizer/LSEEND/LSEENDError.hpp"
#include "Murmel/Diarizer/LSEEND/LSEENDFeatureProvider.hpp"
#include "Murmel/Diarizer/LSEEND/StreamingChunkQueue.hpp"
#include "Murmel/Diarizer/TinyLSEEND.hpp"
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/Audio/AudioWAV.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ManualClock.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace murmel;
namespace fs = std::filesystem;

namespace lseend_diarizer_tests {

using lseendtest::maxDifference;
using lseendtest::voices;

// The conformance harness: the scripted model, one speaker per pitch. Segments need 0.8 s of speech, so
// half a second of a voice is too little to enrol.
class LSEENDHarness {
public:
    // Each call writes a fresh copy of the scripted model, so diarizers made by one harness never
    // share a model file.
    std::unique_ptr<Diarizer> make() { return makeLSEEND(); }
    std::unique_ptr<LSEENDDiarizer> makeLSEEND() {
        // The counter gives each copy its own folder name (Scripted1.mlmodelc, Scripted2.mlmodelc,
        // ...) inside the one temporary directory.
        const auto path = model_.write(directory_.path(), "Scripted" + std::to_string(++made_) + ".mlmodelc");
        return std::make_unique<LSEENDDiarizer>(std::make_shared<LSEENDModel>(path, platform::MLComputeUnits::cpuOnly),
                                                timelineConfig());
    }
    // A diarizer with a timeline configuration but no model, for conformance checks on what an
    // unloaded diarizer refuses.
    std::unique_ptr<Diarizer> makeUninitialized() { return std::make_unique<LSEENDDiarizer>(timelineConfig()); }
    // Slot -1 carries no speech, as the silent enrolment test relies on, so this recording has
    // voices separated by a pause.
    std::vector<float> recording() { return voices({0, 1, -1, 2, 0, 3, 1, 2}); }
    // Index 0 maps to voice 1 and any other index to voice 2, so only two distinct voices can come
    // from here.
    std::vector<float> voice(int which, double seconds) { return voices({which == 0 ? 1 : 2}, seconds, 7); }
    // The scripted model's hook takes an argument that is ignored here; an empty hook is tolerated
    // and simply not called.
    void beforeModelCall(std::function<void()> hook) {
        model_.beforePrediction([hook](long) {
            if (hook) hook();
        });
    }
    // Throws std::bad_cast if the diarizer was not made by this harness.
    std::vector<float> memory(const Diarizer& diarizer) { return dynamic_cast<const LSEENDDiarizer&>(diarizer).memory(); }
    lseendtest::ScriptedLSEEND& model() { return model_; }

    // Shared by both constructors so the conformance suite and the direct tests see the same
    // segment rules.
    static DiarizerTimelineConfig timelineConfig() {
        auto config = DiarizerTimelineConfig::defaultConfig(4, 0.1f);
        config.setMinDurationOn(0.8f);
        return config;
    }

private:
    testsupport::TemporaryDirectory directory_;
    lseendtest::ScriptedLSEEND model_;
    int made_ = 0;
};

}  // namespace lseend_diarizer_tests

// Runs every test of the shared DiarizerConformance suite against LSEENDHarness.
INSTANTIATE_TYPED_TEST_SUITE_P(LSEEND, DiarizerConformance, ::testing::Types<lseend_diarizer_tests::LSEENDHarness>);

namespace lseend_diarizer_tests {

// The base configuration that the metadata tests mutate one field at a time; key names are
// snake_case.
constexpr const char* snakeConfig =
    R"({"chunk_size": 10, "frame_duration_seconds": 0.1, "max_speakers": 4, "sample_rate": 16000, "max_nspks": 5,
        "hop_length": 160, "win_length": 400, "n_mels": 23, "context_size": 7, "subsampling": 10, "conv_delay": 3,
        "n_units": 256, "n_heads": 4, "enc_n_layers": 4, "dec_n_layers": 2, "conv_kernel_size": 15})";

// The same values under camelCase keys must decode to an equal object, and encoding must
// round-trip.
TEST(LSEENDMetadata, SnakeCaseAndFieldNamesDecodeAlike) {
    const auto snake = LSEENDMetadata::decode(snakeConfig);
    const auto camel = LSEENDMetadata::decode(
        R"({"chunkSize": 10, "frameDurationSeconds": 0.1, "maxSpeakers": 4, "sampleRate": 16000, "maxNspks": 5,
            "hopLength": 160, "winLength": 400, "nMels": 23, "contextSize": 7, "subsampling": 10, "convDelay": 3,
            "nUnits": 256, "nHeads": 4, "encNLayers": 4, "decNLayers": 2, "convKernelSize": 15})");
    EXPECT_EQ(snake, camel);
    // Derived values from the base config: n_units 256 over n_heads 4 gives a head dimension of
    // 64; 10 chunk frames times subsampling 10 plus context gives 105 mel frames.
    EXPECT_EQ(snake.nFFT(), 512);
    EXPECT_EQ(snake.headDim(), 64);
    EXPECT_EQ(snake.melFrames(), 105);
    EXPECT_EQ(snake.encNLayers, 4);
    EXPECT_EQ(snake.maxNspks, 5);
    EXPECT_FLOAT_EQ(snake.frameDurationSeconds, 0.1f);
    EXPECT_EQ(LSEENDMetadata::decode(snake.encode()), snake);
    // Pins that encode writes snake_case keys with no spaces, starting with chunk_size then
    // frame_duration_seconds.
    EXPECT_EQ(snake.encode().substr(0, 42), R"({"chunk_size":10,"frame_duration_seconds":)");
}

// A configuration the diarizer cannot run is refused when the model loads, naming what is wrong.
TEST(LSEENDMetadata, UnusableConfigurationsAreRefused) {
    // Each pair replaces the first occurrence of its first text with its second; the last pair
    // deletes chunk_size outright.
    const std::pair<std::string, std::string> cases[] = {
        {R"("n_heads": 4)", R"("n_heads": 0)"},
        {R"("context_size": 7)", R"("context_size": -1)"},
        {R"("context_size": 7)", R"("context_size": 4)"},  // right context −5 overlaps the left one
        {R"("chunk_size": 10)", R"("chunk_size": 0)"},
        {R"("hop_length": 160)", R"("hop_length": -160)"},
        {R"("frame_duration_seconds": 0.1)", R"("frame_duration_seconds": 0)"},
        {R"("n_units": 256)", R"("n_units": 2)"},
        {R"("enc_n_layers": 4)", R"("enc_n_layers": 4000000)"},  // state beyond 32-bit sizes
        {R"("chunk_size": 10)", R"("chunk_size": 2147483647)"},
        {R"("chunk_size": 10)", R"("chunk_size": 10.5)"},
        {R"("chunk_size": 10)", R"("chunk_size": "10")"},
        {R"("chunk_size": 10)", R"("chunk_size": 99999999999)"},
        {R"("chunk_size": 10, )", ""},
    };
    // A decode that returns instead of throwing is reported as a failure; a throw of any type
    // other than LSEENDError escapes and fails the test too.
    for (const auto& [from, to] : cases) {
        std::string text = snakeConfig;
        text.replace(text.find(from), from.size(), to);
        SCOPED_TRACE(to);
        try {
            LSEENDMetadata::decode(text);
            ADD_FAILURE() << "accepted";
        } catch (const LSEENDError& error) {
            EXPECT_EQ(error.code(), LSEENDError::Code::initializationFailed);
        }
    }
    // Input that is not a JSON object, or not complete JSON, is also refused.
    EXPECT_THROW(LSEENDMetadata::decode("[1]"), LSEENDError);
    EXPECT_THROW(LSEENDMetadata::decode("{"), LSEENDError);
}

TEST(LSEENDFrontEnd, QueuesHandOutChunksWithOverlappingContext) {
    const auto md = LSEENDMetadata::decode(snakeConfig);
    // Audio queue: chunks of 10 × 10 × 160 = 16000 samples, with 512 / 2 = 256 samples of left
    // context and 256 − 160 = 96 of right.
    StreamingChunkQueue audio(md.chunkSize * md.subsampling * md.hopLength, md.nFFT() / 2, md.nFFT() / 2 - md.hopLength, 1);
    EXPECT_EQ(audio.chunkFloats(), 16000);
    EXPECT_EQ(audio.contextFloats(), 256 + 96);
    // Mel queue: 100 frames per chunk, 7 frames of left context and 7 − 10 + 1 = −2 of right, so a
    // padded chunk is 100 + 7 − 2 = 105 frames of 23 mels.
    StreamingChunkQueue mel(md.chunkSize * md.subsampling, md.contextSize, md.contextSize - md.subsampling + 1, md.nMels);
    EXPECT_EQ(mel.paddedChunkFloats(), md.melFrames() * md.nMels);

    std::vector<float> ramp(100);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i + 1);
    // Toy queue: 4 floats per chunk, 2 of left context, 1 of right, so each chunk handed out is 7
    // floats long.
    StreamingChunkQueue queue(4, 2, 1, 1);
    queue.append(ramp);
    // Two leading zeros pad the 100 samples to 102; a chunk needs 3 floats of context besides its
    // 4, so (102 − 3) / 4 = 24 chunks are ready.
    EXPECT_EQ(queue.readyChunks(), (102 - 3) / 4);
    const auto first = queue.popNextChunk();
    ASSERT_TRUE(first);
    // The first chunk starts on the two padding zeros, holds samples 1 to 4, and ends on sample 5
    // as right context.
    EXPECT_EQ(std::vector<float>(first->begin(), first->end()), (std::vector<float>{0, 0, 1, 2, 3, 4, 5}));
    const auto second = queue.popNextChunk();
    // Consecutive chunks step by 4 floats, so the second reuses 3, 4 as left context and 9 as
    // right context.
    EXPECT_EQ(std::vector<float>(second->begin(), second->end()), (std::vector<float>{3, 4, 5, 6, 7, 8, 9}));
    // The remaining 22 chunks come out as one run: 22 × 4 floats plus the 3 floats of context,
    // starting at the value 7 that follows the second chunk's step.
    const auto rest = queue.popAllChunks();
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->size(), 22u * 4 + 3);
    EXPECT_EQ(rest->front(), 7.0f);
    EXPECT_EQ(queue.readyChunks(), 0);
    EXPECT_FALSE(queue.popNextChunk());
    queue.reset();
    // After a reset only the two padding zeros of the left context are unread again.
    EXPECT_EQ(queue.unreadFloats(), 2);
}

class LSEENDOnnxTest : public ::testing::Test {
protected:
    // Runs once per suite; with no graphs the reason is kept and every test skips in SetUp.
    static void SetUpTestSuite() {
        std::string whyNot;
        const auto folder = lseendtest::graphs(whyNot);
        if (!folder) {
            whyNot_ = whyNot;
            return;
        }
        graphs_ = *folder;
    }
    void SetUp() override {
        if (graphs_.empty()) GTEST_SKIP() << whyNot_;
    }
    // Each call writes the graphs into this test's directory and loads a new model from there.
    std::shared_ptr<LSEENDModel> model() {
        return std::make_shared<LSEENDModel>(lseendtest::writeModel(graphs_, directory.path()),
                                             platform::MLComputeUnits::cpuOnly);
    }

    static inline fs::path graphs_;
    static inline std::string whyNot_;
    testsupport::TemporaryDirectory directory;
};

// Speech-like audio: changing tones over noise.
std::vector<float> testAudio(double seconds) {
    // One slot per whole second, cycling −1, 0, 1, 2, 3; for 3.7 s that gives slots −1, 0, 1.
    std::vector<int> slots;
    for (int i = 0; i < static_cast<int>(seconds); ++i) slots.push_back(i % 5 - 1);
    auto audio = voices(slots);
    // Trims or pads to the exact length, 3.7 s giving 59200 samples, padding with a faint constant
    // level rather than zeros.
    audio.resize(static_cast<std::size_t>(seconds * 16000), 0.001f);
    return audio;
}

TEST_F(LSEENDOnnxTest, FeaturesAndMasksMatchTheNumPyReference) {
    const auto audio = testAudio(3.7);
    const auto reference = lseendtest::referenceStream(directory.path(), audio);
    ASSERT_GT(reference.size(), 5u) << "the NumPy reference failed";
    const auto md = model()->metadata();
    LSEENDFeatureProvider provider(md);
    // Uneven pieces: features only ever come from whole audio chunks.
    for (std::size_t at = 0; at < audio.size(); at += 1234) {
        // The last piece is shorter so that no read runs past the end of the audio.
        provider.enqueueAudio(std::span<const float>(audio.data() + at, std::min<std::size_t>(1234, audio.size() - at)),
                              std::nullopt, at % 2 == 0);
    }
    // Flushes the held-back right context so that the final chunks are emitted and can be
    // compared.
    provider.drainRightContextWithSilence(false);
    std::size_t chunk = 0;
    // Chunks are compared one by one; an extra chunk fails the bound check, and too few fail the
    // count check after the loop.
    while (auto* input = provider.emitNextChunk()) {
        ASSERT_LT(chunk, reference.size());
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        EXPECT_LE(maxDifference(input->melFeatures()->floatValues(), reference[chunk].features), 1e-4f);
        EXPECT_EQ(input->decoderMask()->floatValues(), reference[chunk].mask);
        EXPECT_EQ(input->warmupFrames(), reference[chunk].warmup);
        ++chunk;
    }
    EXPECT_EQ(chunk, reference.size());
    // The first normalised frame equals the running mean: all zeros.
    EXPECT_TRUE(std::all_of(reference[0].features.begin() + md.contextSize * md.nMels,
                            reference[0].features.begin() + (md.contextSize + 1) * md.nMels,
                            [](float v) { return v == 0.0f; }));
}

TEST_F(LSEENDOnnxTest, StreamingMatchesTheNumPyReferenceChunkByChunk) {
    const auto audio = testAudio(4.2);
    const auto reference = lseendtest::referenceStream(directory.path(), audio);
    ASSERT_GT(reference.size(), 5u) << "the NumPy reference failed";
    LSEENDDiarizer diarizer(model());
    const auto& md = diarizer.model()->metadata();
    std::size_t chunk = 0;
    std::vector<float> expected;
    const auto check = [&] {
        // Counts a reference chunk as done once the model has consumed all its frames, and appends
        // its probabilities to the expected finalized output.
        while (chunk < reference.size() &&
               diarizer.framesFedToModel() >= static_cast<std::int64_t>((chunk + 1) * md.chunkSize)) {
            expected.insert(expected.end(), reference[chunk].probs.begin(), reference[chunk].probs.end());
            ++chunk;
        }
        SCOPED_TRACE("after chunk " + std::to_string(chunk));
        // The memory is compared only when the feed count sits exactly on a chunk boundary, where
        // it must equal the reference state after that chunk.
        if (chunk > 0 && diarizer.framesFedToModel() == static_cast<std::int64_t>(chunk * md.chunkSize)) {
            EXPECT_LE(maxDifference(diarizer.memory(), reference[chunk - 1].state), 1e-4f);
        }
        EXPECT_LE(maxDifference(diarizer.timeline()->finalizedPredictions(), expected), 1e-4f);
    };
    // One hop at a time, so that every call runs at most one chunk and the memory is seen after each.
    for (std::size_t at = 0; at < audio.size(); at += 160) {
        diarizer.process(std::span<const float>(audio.data() + at, std::min<std::size_t>(160, audio.size() - at)),
                         std::nullopt);
        check();
    }
    // Streaming alone must leave reference chunks unfinished, so the finalize step is the one that
    // produces them.
    EXPECT_LT(chunk, reference.size()) << "the drain must leave chunks to finalize";
    diarizer.finalizeSession();
    check();
    EXPECT_EQ(chunk, reference.size());
    EXPECT_EQ(diarizer.timeline()->numTentativeFrames(), 0);
    // Each reference chunk yields chunk_size minus conv_delay frames of per-speaker probabilities.
    EXPECT_EQ(reference[0].probs.size(), static_cast<std::size_t>((md.chunkSize - md.convDelay) * md.maxSpeakers));

    // A whole recording runs the same chunks.
    LSEENDDiarizer whole(model());
    std::vector<std::array<std::int64_t, 3>> progress;
    // The callback receives done, total and chunk counts; it is expected once per reference chunk.
    whole.processComplete(audio, std::nullopt, std::nullopt, true,
                          [&progress](std::int64_t done, std::int64_t total, std::int64_t chunks) {
                              progress.push_back({done, total, chunks});
                          });
    EXPECT_LE(maxDifference(whole.timeline()->finalizedPredictions(), expected), 1e-4f);
    // Exact equality: the whole-recording path must run the same chunks in the same order as the
    // hop-by-hop stream.
    EXPECT_EQ(whole.memory(), diarizer.memory());
    ASSERT_EQ(progress.size(), reference.size());
    EXPECT_EQ(progress.back()[0], static_cast<std::int64_t>(reference.size()) * 4800);
    EXPECT_EQ(progress.back()[2], static_cast<std::int64_t>(reference.size()));
}

TEST_F(LSEENDOnnxTest, InputsAndPredictionsKeepTheirContracts) {
    const auto m = model();
    LSEENDInput input(m->metadata());
    // probs is an output, not an input, so the input holds no value under that name.
    EXPECT_FALSE(input.featureValue("probs"));
    EXPECT_TRUE(input.featureValue("enc_kv"));
    EXPECT_EQ(input.featureNames().size(), 8u);
    const std::vector<float> features(static_cast<std::size_t>(m->metadata().melFrames() * m->metadata().nMels), 0.5f);
    // The two zero mask entries, −0 included, count as warm-up frames.
    input.loadInputs(features, std::vector<float>{0, -0.0f, 1});
    EXPECT_EQ(input.warmupFrames(), 2);
    // A features vector of the wrong size must throw with a message naming both sizes.
    try {
        input.loadInputs(std::vector<float>(7), std::vector<float>{1, 1, 1});
        ADD_FAILURE();
    } catch (const LSEENDError& error) {
        EXPECT_EQ(std::string(error.what()), "Input size mismatch: new=7 expected=" + std::to_string(features.size()));
    }
    EXPECT_EQ(input.decoderMask()->floatValues(), (std::vector<float>{1, 1, 1}));  // the mask was copied first
    // An explicit warm-up count of 3 covers every frame of the mask.
    input.loadInputs(features, std::vector<float>{1, 1, 1}, 3);
    const auto before = input.state().values();
    EXPECT_TRUE(m->predict(input).empty());  // every frame is warm-up: nothing, but the memory advances
    EXPECT_NE(input.state().values(), before);
    input.setWarmupFrames(1);
    EXPECT_EQ(m->predict(input).size(), 8u);
    // The copy must be independent: resetting the live state to zeros leaves it holding the old
    // values.
    const auto copy = input.state().copy();
    input.resetState();
    const auto zeroed = input.state().values();
    EXPECT_TRUE(std::all_of(zeroed.begin(), zeroed.end(), [](float v) { return v == 0; }));
    EXPECT_NE(copy.values(), input.state().values());
}

TEST_F(LSEENDOnnxTest, ModelsWithoutAUsableConfigurationAreRefused) {
    auto description = platform::OnnxModelKind::describe(graphs_ / "lseend.onnx");
    // Writes a compiled folder from the graph alone, with no configuration in its metadata.
    const auto bare = platform::OnnxModelKind::writeCompiledFolder(directory.path() / "bare.mlmodelc",
                                                                   graphs_ / "lseend.onnx", description);
    try {
        LSEENDModel model(bare, platform::MLComputeUnits::cpuOnly);
        ADD_FAILURE();
    } catch (const LSEENDError& error) {
        EXPECT_EQ(std::string(error.what()), "No `config` found in model metadata");
    }
    std::string config = lseendtest::readText(graphs_ / "lseend.json");
    // The search text is 12 characters long, so exactly that key and value are swapped for a zero
    // head count.
    config.replace(config.find("\"n_heads\": 2"), 12, "\"n_heads\": 0");
    const auto broken = lseendtest::writeModel(graphs_, directory.path(), "broken.mlmodelc", config);
    EXPECT_THROW(LSEENDModel(broken, platform::MLComputeUnits::cpuOnly), LSEENDError);
}

class LSEENDHubTest : public LSEENDOnnxTest {
protected:
    void publish() {
        // Lays out the model as the hub repository would and registers each file under its path
        // relative to the published folder.
        const auto published = directory.path() / "published";
        const std::string file = ModelNames::LSEEND::fileName(ModelNames::LSEEND::Variant::ami,
                                                              ModelNames::LSEEND::StepSize::step300ms);
        const auto folder = published / "optimized" / "ami" / file;
        fs::create_directories(folder.parent_path());
        lseendtest::writeModel(graphs_, folder.parent_path(), folder.filename().string());
        for (const auto& entry : fs::recursive_directory_iterator(published)) {
            if (!entry.is_regular_file()) continue;
            hub.addFile(Repo(Repo::lseendAmi).remotePath(), fs::relative(entry.path(), published).generic_string(),
                        lseendtest::readText(entry.path()));
        }
        // Where a load into the models folder is expected to place the downloaded model.
        location = directory.path() / "models" / "ls-eend" / "ami" / "optimized" / "ami" / file;
    }
    std::shared_ptr<LSEENDModel> load() {
        return LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant::ami, ModelNames::LSEEND::StepSize::step300ms,
                                                directory.path() / "models");
    }
    // Counts only file downloads, which go through paths containing /resolve/.
    std::size_t fileRequests() { return hub.countRequests("/resolve/"); }

    // Declared before the environment that points at it, so the hub is built first and destroyed
    // last.
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    fs::path location;
};

TEST_F(LSEENDHubTest, TheModelComesFromTheHubOnce) {
    publish();
    const auto first = load();
    // The test graph's configuration has a chunk size of 3, which tells this model apart from the
    // base config above.
    EXPECT_EQ(first->metadata().chunkSize, 3);
    EXPECT_TRUE(fs::exists(location / "coremldata.bin"));
    const auto requests = fileRequests();
    EXPECT_GT(requests, 0u);
    testsupport::ScopedLogCapture log;
    // A second load must reuse the local copy: no new file requests and no log messages from the
    // model loader.
    load();
    EXPECT_EQ(fileRequests(), requests);
    EXPECT_TRUE(log->messages("LS-EEND Model").empty());
}

// A download cut off midway leaves a folder behind; the next load repairs it instead of failing forever.
TEST_F(LSEENDHubTest, AnInterruptedDownloadIsRepairedByTheNextLoad) {
    publish();
    // Every .onnx download is cut after 64 bytes, more often than the retries can outlast, so the
    // first load must fail.
    hub.addFault({.fault = testsupport::TestHub::Fault::truncatedBody, .pathContains = ".onnx", .times = 100, .afterBytes = 64});
    {
        // The retries' back-off is waited on a clock of the test's, not slept through.
        const auto clock = std::make_shared<testsupport::ManualClock>();
        const platform::Clock::Scoped manualTime(clock);
        EXPECT_ANY_THROW(load());
        // The loader did retry with back-off, recorded on the manual clock instead of sleeping.
        EXPECT_FALSE(clock->sleeps().empty());
    }
    // The failed load leaves its partial folder in place, which the next load must cope with.
    EXPECT_TRUE(fs::exists(location.parent_path()));
    hub.clearFaults();
    EXPECT_EQ(load()->metadata().chunkSize, 3);

    // The same when the manifest arrived and the graph did not.
    fs::remove_all(directory.path() / "models");
    // A complete download, then everything but coremldata.bin is removed, so the folder looks
    // present but holds no graph.
    load();
    for (const auto& entry : fs::directory_iterator(location)) {
        if (entry.path().filename() != "coremldata.bin") fs::remove_all(entry.path());
    }
    testsupport::ScopedLogCapture log;
    EXPECT_EQ(load()->metadata().chunkSize, 3);
    const auto messages = log->messages("LS-EEND Model");
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.find("downloading it again") != std::string::npos; }));
}

// Names kept by a whole-recording run keep the model memory that holds their voices; names dropped
// drop it too.
TEST(LSEENDEnrolment, AWholeRecordingKeepsTheMemoryOfTheEnrolledVoices) {
    LSEENDHarness harness;
    // Voice 1, then voice 0, then voice 1 again, in one-second slots.
    const auto recording = voices({1, 0, 1}, 1.0, 3);
    auto enrolled = harness.makeLSEEND();
    // Both diarizers enrol the same voice under the same name before their runs, so their starting
    // memory is equal.
    ASSERT_TRUE(enrolled->enrollSpeaker(harness.voice(0, 3.0), std::nullopt, "Ana", false));
    auto streamed = harness.makeLSEEND();
    ASSERT_TRUE(streamed->enrollSpeaker(harness.voice(0, 3.0), std::nullopt, "Ana", false));

    const auto timeline = enrolled->processComplete(recording, std::nullopt);
    diarizertest::stream(*streamed, recording, 0);
    streamed->finalizeSession();
    // A whole-recording run and a stream of the same audio must end with identical memory and
    // predictions.
    EXPECT_EQ(enrolled->memory(), streamed->memory());
    EXPECT_EQ(timeline->finalizedPredictions(), streamed->timeline()->finalizedPredictions());
    ASSERT_EQ(timeline->speakers().size(), 2u);

    // The timeline has segments now: by default the next run drops the names, and the memory with them.
    auto fresh = harness.makeLSEEND();
    // A fresh diarizer with no enrolment is the baseline that the second run of the enrolled one
    // must match.
    fresh->processComplete(recording, std::nullopt);
    enrolled->processComplete(recording, std::nullopt);
    EXPECT_EQ(enrolled->memory(), fresh->memory());
    EXPECT_EQ(enrolled->timeline()->speakers().size(), fresh->timeline()->speakers().size());
    // Every speaker left after the rerun is unnamed.
    for (const auto& [slot, speaker] : enrolled->timeline()->speakers()) EXPECT_FALSE(speaker->name());
}

TEST(LSEENDEnrolment, AnEnrolmentWithoutSpeechChangesNothing) {
    LSEENDHarness harness;
    auto diarizer = harness.makeLSEEND();
    // Some audio is processed first, so that the checks below can see whether a failed enrolment
    // disturbs an existing session.
    diarizer->addAudio(harness.voice(1, 2.0));
    diarizer->process();
    const auto memory = diarizer->memory();
    const auto frames = diarizer->timeline()->numFrames();
    const auto fed = diarizer->framesFedToModel();
    // Two seconds of silent slot −1 give no speech, so enrolment returns nothing and every counter
    // stays put.
    EXPECT_FALSE(diarizer->enrollSpeaker(voices({-1}, 2.0), std::nullopt, "Quiet", false));
    EXPECT_EQ(diarizer->memory(), memory);
    EXPECT_EQ(diarizer->timeline()->numFrames(), frames);
    EXPECT_EQ(diarizer->framesFedToModel(), fed);
    // Without a name the slot chosen prefers one without a speaker.
    const auto bo = diarizer->enrollSpeaker(harness.voice(1, 3.0), std::nullopt, std::nullopt, false);
    ASSERT_TRUE(bo);
    EXPECT_FALSE(bo->name());
    EXPECT_EQ(diarizer->timeline()->numFrames(), 0);
    EXPECT_EQ(diarizer->framesFedToModel(), 0);
}

TEST(LSEENDLifecycle, UnloadedAndFinishedDiarizersSayWhatTheyCanDo) {
    // A diarizer constructed without a model: empty audio is accepted, but any samples are
    // refused.
    LSEENDDiarizer bare;
    bare.addAudio({});
    // No speaker count is known without a model; the timeline still reports a capacity of one
    // speaker.
    EXPECT_FALSE(bare.numSpeakers());
    EXPECT_EQ(bare.timeline()->speakerCapacity(), 1);
    bare.reset();
    bare.cleanup();
    try {
        bare.addAudio(std::vector<float>(10));
        ADD_FAILURE();
    } catch (const LSEENDError& error) {
        EXPECT_EQ(error.code(), LSEENDError::Code::notInitialized);
    }
    LSEENDHarness harness;
    auto diarizer = harness.makeLSEEND();
    diarizertest::stream(*diarizer, harness.voice(0, 2.0), 0);
    // The first finalize reports that it ran; a second one on a finalized session reports that it
    // did nothing.
    EXPECT_TRUE(diarizer->finalizeSession());
    EXPECT_TRUE(diarizer->finalized());
    EXPECT_FALSE(diarizer->finalizeSession());
    // Cleanup drops the model and the finalized flag, after which finalizing throws instead of
    // returning false.
    diarizer->cleanup();
    EXPECT_FALSE(diarizer->finalized());
    EXPECT_THROW(diarizer->finalizeSession(), LSEENDError);
    EXPECT_GT(diarizer->timeline()->numFrames(), 0);  // the timeline outlives the model
}

// Audio of another rate is converted first; a file gives what its samples give, and a file that cannot
// be read leaves the session as it was.
TEST(LSEENDWholeRecording, OtherRatesAndFilesGiveTheSameTimeline) {
    LSEENDHarness harness;
    testsupport::TemporaryDirectory directory;
    const auto audio = harness.recording();
    // 16 kHz audio down to 8 kHz and back up, so the direct run sees exactly what internal
    // conversion of the 8 kHz audio should produce.
    const AudioConverter to8k(8000.0, false);
    const auto narrow = to8k.resample(audio, 16000.0);
    const auto converted = AudioConverter(16000.0, false).resample(narrow, 8000.0);
    const auto resampled = harness.makeLSEEND();
    diarizertest::stream(*resampled, {}, 0);
    resampled->process(narrow, 8000.0);
    resampled->finalizeSession();
    const auto direct = harness.makeLSEEND();
    diarizertest::stream(*direct, converted, 0);
    direct->finalizeSession();
    // Exact equality requires the diarizer to convert 8 kHz input in the same way as this
    // converter.
    EXPECT_EQ(resampled->timeline()->finalizedPredictions(), direct->timeline()->finalizedPredictions());

    // The recording written as 16 kHz WAV bytes, so that reading the file must reproduce the same
    // samples.
    const auto bytes = AudioWAV::data(audio, 16000, false);
    const auto file = directory.path() / "recording.wav";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const auto fromSamples = harness.makeLSEEND();
    const auto fromFile = harness.makeLSEEND();
    fromSamples->processComplete(audio, std::nullopt);
    fromFile->processComplete(file);
    EXPECT_EQ(fromFile->timeline()->finalizedPredictions(), fromSamples->timeline()->finalizedPredictions());
    const auto frames = fromFile->timeline()->numFrames();
    // A path that does not exist throws, and the earlier finalized timeline stays unchanged.
    EXPECT_THROW(fromFile->processComplete(directory.path() / "missing.wav"), std::exception);
    EXPECT_EQ(fromFile->timeline()->numFrames(), frames);
    EXPECT_TRUE(fromFile->finalized());
}

}  // namespace lseend_diarizer_tests
