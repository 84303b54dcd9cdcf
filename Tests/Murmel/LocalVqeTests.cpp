/*
 * Tests the LocalVQE echo-cancelling stream and manager, both with models built from the generated
 * graphs and with scripted models whose predictions the test controls. A fixture makes the graphs
 * once per suite and skips its tests when they cannot be made. The stream tests follow a clip
 * through enhance, flush and reset: the leading delay is dropped, a flush returns the rest, and
 * chunked input matches the whole clip and a NumPy reference. Further tests check that unsuitable
 * models, failed predictions and cancellation discard the clip with a clear error, and that
 * callers run in arrival order. The manager tests cover whole recordings, WAV files, and loading
 * from the hub or from a folder.
 */
#include "Murmel/Enhancement/LocalVqeError.hpp"
#include "Murmel/Enhancement/LocalVqeManager.hpp"
#include "Murmel/Enhancement/LocalVqeStream.hpp"
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/Audio/AudioWAV.hpp"
#include "Murmel/TinyLocalVqe.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLMultiArrayDataType;
namespace fs = std::filesystem;

namespace {

// A fixed linear congruential generator, so the same seed always gives the same clip. state >> 8
// keeps 24 bits, and dividing by 2^24 gives [0, 1). Subtracting 0.5 centres the noise on zero, so
// each sample is a 0.4 sine plus noise of at most ±0.15, staying within ±0.55.
std::vector<float> signal(std::size_t count, unsigned seed) {
    std::vector<float> samples(count);
    unsigned state = seed;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        const float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        samples[i] = 0.4f * std::sin(0.031f * static_cast<float>(i)) + 0.3f * noise;
    }
    return samples;
}

// Only the common prefix is compared, so two empty inputs or a length difference give 0. Callers
// therefore assert the sizes before using this.
float maxDifference(const std::vector<float>& a, const std::vector<float>& b) {
    float worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

// The generated graphs, shared by every test of this file.
class LocalVqeModelTest : public ::testing::Test {
protected:
    // Runs once for the suite. On failure graphs_ stays empty and the reason is kept, so SetUp can
    // skip each test with that reason instead of failing it.
    static void SetUpTestSuite() {
        std::string whyNot;
        const auto folder = vqetest::graphs(whyNot);
        if (!folder) {
            whyNot_ = whyNot;
            return;
        }
        graphs_ = *folder;
    }
    void SetUp() override {
        if (graphs_.empty()) GTEST_SKIP() << whyNot_;
    }
    // Writes the v13 model for `chunk` into this test's temporary directory and loads it. Each
    // call writes it again, so different chunks can be loaded within one test.
    std::shared_ptr<platform::MLModel> load(LocalVqeChunk chunk) {
        const auto path = vqetest::writeModel(graphs_, directory.path(), LocalVqeVariant::v13, chunk);
        return platform::MLModel::load(path);
    }

    static inline fs::path graphs_;
    static inline std::string whyNot_;
    testsupport::TemporaryDirectory directory;
};

using LocalVqeStreamTest = LocalVqeModelTest;

// The numbers follow a 256-sample delay. For realtime16ms with 1000 samples, three blocks of 256
// are predicted (768), 232 are left pending, and 768 − 256 = 512 come back. The flush then needs
// two more predictions and returns 232 + 256 = 488. For batch256ms, 1000 samples make no full
// block, so nothing comes back; one padded prediction at flush returns all 1000.
TEST_F(LocalVqeStreamTest, TheOutputDelayIsDroppedAndAFlushReturnsExactlyTheRest) {
    struct Case {
        LocalVqeChunk chunk;
        std::vector<std::size_t> pieces;            // enhance calls
        std::vector<std::size_t> returned;          // samples each call returns
        std::int64_t pendingAfter;
        std::size_t flushed;                        // samples the flush returns
        std::int64_t predictionsBeforeFlush, predictionsAfterFlush;
    };
    const std::vector<Case> cases{
        {LocalVqeChunk::realtime16ms, {256, 256}, {0, 256}, 0, 256, 2, 3},
        {LocalVqeChunk::realtime16ms, {100}, {0}, 100, 100, 0, 2},
        {LocalVqeChunk::realtime16ms, {1000}, {512}, 232, 488, 3, 5},
        {LocalVqeChunk::batch256ms, {1000}, {0}, 1000, 1000, 0, 1},
        {LocalVqeChunk::batch256ms, {4096, 4096}, {3840, 4096}, 0, 256, 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.chunk)) + " first piece " + std::to_string(c.pieces[0]));
        // The generated graph has three state pairs and a 256-sample output delay, whatever the
        // chunk size.
        LocalVqeStream stream(load(c.chunk), samplesPerCall(c.chunk));
        EXPECT_EQ(stream.stateCount(), 3);
        EXPECT_EQ(stream.leadingSamplesToDrop(), 256);
        std::size_t total = 0;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            const auto piece = signal(c.pieces[i], static_cast<unsigned>(i));
            EXPECT_EQ(stream.enhance(piece, piece).size(), c.returned[i]);
            total += c.pieces[i];
        }
        EXPECT_EQ(stream.samplesIn(), static_cast<std::int64_t>(total));
        EXPECT_EQ(stream.pendingCount(), c.pendingAfter);
        EXPECT_EQ(stream.predictionCount(), c.predictionsBeforeFlush);
        // A flush returns exactly the input not yet returned, so output and input lengths match in
        // every case.
        EXPECT_EQ(stream.flush().size(), c.flushed);
        EXPECT_EQ(stream.predictionCount(), c.predictionsAfterFlush);
        // The clip is over: a second flush has nothing, and the next clip drops the delay again.
        EXPECT_TRUE(stream.flush().empty());
        EXPECT_EQ(stream.predictionCount(), c.predictionsAfterFlush);
        // The flush ends the clip: the delay to drop is 256 again and the sample count is reset.
        EXPECT_EQ(stream.leadingSamplesToDrop(), 256);
        EXPECT_EQ(stream.samplesIn(), 0);
    }
}

// Checks three ways of running the same 9000-sample clip: the manager's whole-clip process, the
// NumPy reference, and a stream fed uneven pieces. All three must agree within 1e-5.
TEST_F(LocalVqeStreamTest, ChunkedStreamingEqualsTheWholeClipAndTheNumPyReference) {
    const auto mic = signal(9000, 1);
    const auto ref = signal(9000, 2);
    for (const auto chunk : allLocalVqeChunks) {
        SCOPED_TRACE(rawValue(chunk));
        const auto model = load(chunk);
        const LocalVqeManager manager({LocalVqeVariant::v13, chunk, platform::MLComputeUnits::cpuOnly}, model);
        const auto whole = manager.process(mic, ref);
        ASSERT_EQ(whole.size(), mic.size());

        // The reference script writes into the temporary directory. A result of the wrong length
        // means the script failed, so the test stops here instead of comparing.
        const auto expected = vqetest::reference(directory.path(), samplesPerCall(chunk), mic, ref);
        ASSERT_EQ(expected.size(), mic.size()) << "the NumPy reference failed";
        EXPECT_LT(maxDifference(whole, expected), 1e-5f);

        // Pieces of awkward sizes, and a reset clip before them that must leave no trace.
        LocalVqeStream stream(model, samplesPerCall(chunk));
        (void)stream.enhance(std::span(ref).first(5000), std::span(mic).first(5000));
        // The 5000 samples before this reset are fed with mic and ref swapped. Because the
        // streamed result must still match `whole`, the reset has to clear both the state and any
        // pending samples.
        stream.reset();
        std::vector<float> streamed;
        std::size_t offset = 0;
        // The sizes include an empty piece, one sample, and 255 or 257 around the 256 block. They
        // sum to 7630, and the min() clamps the last piece at the clip's end; the rest of the 9000
        // go in one call below.
        for (const std::size_t size : {1ul, 255ul, 257ul, 0ul, 3000ul, 17ul, 4100ul}) {
            const auto count = std::min(size, mic.size() - offset);
            const auto out = stream.enhance(std::span(mic).subspan(offset, count), std::span(ref).subspan(offset, count));
            streamed.insert(streamed.end(), out.begin(), out.end());
            offset += count;
        }
        const auto rest = stream.enhance(std::span(mic).subspan(offset), std::span(ref).subspan(offset));
        streamed.insert(streamed.end(), rest.begin(), rest.end());
        const auto tail = stream.flush();
        streamed.insert(streamed.end(), tail.begin(), tail.end());
        ASSERT_EQ(streamed.size(), whole.size());
        EXPECT_LT(maxDifference(streamed, whole), 1e-5f);
    }
}

// A scripted model with the stream's tensors for n = 256 and one state "h" [1, 2]; `body` decides
// each prediction.
platform::MLModelDescription scriptedDescription(std::vector<std::int64_t> micShape = {1, 256}) {
    // The in_h/out_h pair is the stream's only state. mic, ref and enhanced share `micShape`, so a
    // test can change the block size in one place.
    return platform::MLModelDescription{}
        .addInput(MLFeatureDescription::multiArray("mic", micShape, MLMultiArrayDataType::float32))
        .addInput(MLFeatureDescription::multiArray("ref", micShape, MLMultiArrayDataType::float32))
        .addInput(MLFeatureDescription::multiArray("in_h", {1, 2}, MLMultiArrayDataType::float32))
        .addOutput(MLFeatureDescription::multiArray("out_h", {1, 2}, MLMultiArrayDataType::float32))
        .addOutput(MLFeatureDescription::multiArray("enhanced", micShape, MLMultiArrayDataType::float32));
}

// Returns mic as enhanced and in_h as out_h. The model therefore has no lag, and its state never
// changes.
platform::MLFeatureDictionary passThrough(const platform::MLFeatureProvider& in) {
    return {{"out_h", in.featureValue("in_h")->multiArrayValue()}, {"enhanced", in.featureValue("mic")->multiArrayValue()}};
}

TEST(LocalVqeStreamConstruction, AnUnsuitableModelIsRefusedWithTheReason) {
    testsupport::TemporaryDirectory directory;
    const auto micOnly = platform::MLModelDescription{}.addInput(
        MLFeatureDescription::multiArray("mic", {1, 256}, MLMultiArrayDataType::float32));
    auto noStates = platform::MLModelDescription{}
                        .addInput(MLFeatureDescription::multiArray("mic", {1, 256}, MLMultiArrayDataType::float32))
                        .addInput(MLFeatureDescription::multiArray("ref", {1, 256}, MLMultiArrayDataType::float32))
                        .addOutput(MLFeatureDescription::multiArray("enhanced", {1, 256}, MLMultiArrayDataType::float32));
    auto unmatchedState = noStates;
    unmatchedState.addInput(MLFeatureDescription::multiArray("in_c", {1, 4}, MLMultiArrayDataType::float32));
    auto otherRef = scriptedDescription();
    otherRef.addInput(MLFeatureDescription::multiArray("ref", {256, 1}, MLMultiArrayDataType::float32));
    // Each case expects the exact message text. unmatchedState has in_c with no out_c, noStates
    // has no in_* inputs at all, and otherRef adds a second 'ref' with the shape [256, 1].
    const std::vector<std::pair<platform::MLModelDescription, std::string>> cases{
        {micOnly, "Failed to load LocalVQE model: model lacks 'mic'/'ref' inputs"},
        {scriptedDescription({1, 512}), "Failed to load LocalVQE model: model consumes 512 samples per call, expected 256"},
        {otherRef, "Failed to load LocalVQE model: model consumes 256 samples per call, expected 256"},
        {unmatchedState, "Failed to load LocalVQE model: state 'c' has no matching output"},
        {noStates, "Failed to load LocalVQE model: model exposes no in_*/out_* state tensors"},
    };
    for (const auto& [description, message] : cases) {
        testsupport::ScriptedModel scripted(description, [](const auto& in, auto*) { return passThrough(in); });
        try {
            // The stream is asked for 256 samples per call; building it without an exception
            // counts as a failure.
            LocalVqeStream stream(scripted.load(directory.path(), "m.mlmodelc"), 256);
            ADD_FAILURE() << "accepted: " << message;
        } catch (const LocalVqeError& error) {
            EXPECT_EQ(error.code(), LocalVqeError::Code::modelLoadingFailed);
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
}

TEST(LocalVqeStreamFailures, AFailedPredictionDiscardsTheClipAndNamesTheCause) {
    testsupport::TemporaryDirectory directory;
    enum class Fault { none, throws, noState };
    Fault fault = Fault::none;
    // The scripted body reads `fault` at every prediction, so the test can change how the model
    // behaves between calls on the same stream.
    testsupport::ScriptedModel scripted(scriptedDescription(), [&fault](const platform::MLFeatureProvider& in, auto*) {
        auto out = passThrough(in);
        if (fault == Fault::throws) throw std::runtime_error("the graph broke");
        if (fault == Fault::noState) out.erase("out_h");
        return out;
    });
    LocalVqeStream stream(scripted.load(directory.path(), "m.mlmodelc"), 256);
    const std::vector<std::pair<Fault, std::string>> cases{
        {Fault::throws, "LocalVQE processing failed: the graph broke"},
        {Fault::noState, "'out_h'"},  // the runtime's own words, naming the output
    };
    // With 300 samples, one 256-sample block is predicted and 44 stay pending; that is the count
    // checked before each fault.
    const auto block = signal(300, 3);
    for (const auto& [which, message] : cases) {
        // Each round starts with a successful call, which shows that a stream is usable again
        // after a failure.
        fault = Fault::none;
        (void)stream.enhance(block, block);
        EXPECT_EQ(stream.pendingCount(), 44);
        fault = which;
        try {
            (void)stream.enhance(block, block);
            ADD_FAILURE() << message;
        } catch (const LocalVqeError& error) {
            EXPECT_EQ(error.code(), LocalVqeError::Code::modelProcessingFailed);
            EXPECT_TRUE(std::string(error.what()).starts_with("LocalVQE processing failed: ")) << error.what();
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
        // A failed prediction discards the clip: no samples counted, none pending, and the full
        // delay to drop again.
        EXPECT_EQ(stream.samplesIn(), 0);
        EXPECT_EQ(stream.pendingCount(), 0);
        EXPECT_EQ(stream.leadingSamplesToDrop(), 256);
    }
    // A length mismatch changes nothing.
    fault = Fault::none;
    (void)stream.enhance(std::span(block).first(10), std::span(block).first(10));
    // The 5 versus 4 mismatch is refused before anything changes. samplesIn stays at the 10
    // samples of the call before it.
    try {
        (void)stream.enhance(std::span(block).first(5), std::span(block).first(4));
        ADD_FAILURE();
    } catch (const LocalVqeError& error) {
        EXPECT_EQ(error.code(), LocalVqeError::Code::lengthMismatch);
        EXPECT_EQ(std::string(error.what()), "LocalVQE mic (5) and reference (4) sample counts differ");
    }
    EXPECT_EQ(stream.samplesIn(), 10);

    // A model without an "enhanced" output is found out at its first prediction.
    auto noOutput = platform::MLModelDescription{}
                        .addInput(MLFeatureDescription::multiArray("mic", {1, 256}, MLMultiArrayDataType::float32))
                        .addInput(MLFeatureDescription::multiArray("ref", {1, 256}, MLMultiArrayDataType::float32))
                        .addInput(MLFeatureDescription::multiArray("in_h", {1, 2}, MLMultiArrayDataType::float32))
                        .addOutput(MLFeatureDescription::multiArray("out_h", {1, 2}, MLMultiArrayDataType::float32));
    testsupport::ScriptedModel silent(noOutput, [](const platform::MLFeatureProvider& in, auto*) {
        return platform::MLFeatureDictionary{{"out_h", in.featureValue("in_h")->multiArrayValue()}};
    });
    // Construction accepts a model without 'enhanced', since it has mic, ref and a state pair. The
    // missing output only fails the prediction.
    LocalVqeStream mute(silent.load(directory.path(), "silent.mlmodelc"), 256);
    try {
        (void)mute.enhance(block, block);
        ADD_FAILURE();
    } catch (const LocalVqeError& error) {
        EXPECT_EQ(std::string(error.what()), "LocalVQE processing failed: missing 'enhanced' output");
    }
}

// Predictions that wait for the test: each records the first mic sample of its block and blocks until
// released.
struct Gate {
    // Guards every field below. `entered` counts the predictions that have started, and prediction
    // i waits until `released` is greater than i.
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    int released = 0;
    std::vector<float> seen;
};

// The first call is held inside the model. The second and third then queue behind it, and the
// third is cancelled while it waits. The cancelled call must leave the queue and the clip as they
// were, and the other two must finish in order.
TEST(LocalVqeStreamOperations, CallersAreServedInArrivalOrderAndAWaiterCanBeCancelled) {
    testsupport::TemporaryDirectory directory;
    Gate gate;
    testsupport::ScriptedModel scripted(scriptedDescription(), [&gate](const platform::MLFeatureProvider& in, auto*) {
        std::unique_lock lock(gate.mutex);
        gate.seen.push_back(static_cast<float>(in.featureValue("mic")->multiArrayValue()->value(0)));
        const int index = gate.entered++;
        gate.changed.notify_all();
        gate.changed.wait(lock, [&] { return gate.released > index; });
        return passThrough(in);
    });
    LocalVqeStream stream(scripted.load(directory.path(), "m.mlmodelc"), 256);
    const std::vector<float> ones(256, 1.0f), twos(256, 2.0f), threes(256, 3.0f);

    auto first = std::async(std::launch::async, [&] { return stream.enhance(ones, ones); });
    {
        std::unique_lock lock(gate.mutex);
        gate.changed.wait(lock, [&] { return gate.entered == 1; });
    }
    auto second = std::async(std::launch::async, [&] { return stream.enhance(twos, twos); });
    while (stream.operationCount() < 2) std::this_thread::yield();
    platform::CancellationToken thirdToken;
    auto third = std::async(std::launch::async, [&] { return stream.enhance(threes, threes, thirdToken); });
    while (stream.operationCount() < 3) std::this_thread::yield();

    thirdToken.cancel();
    EXPECT_THROW(third.get(), platform::CancellationError);
    EXPECT_EQ(stream.operationCount(), 2);
    {
        std::lock_guard lock(gate.mutex);
        gate.released = 2;
    }
    gate.changed.notify_all();
    // The first 256 samples were all the dropped delay, so the first call returns nothing.
    EXPECT_TRUE(first.get().empty());
    EXPECT_EQ(second.get(), twos);  // the pass-through model has no lag: the first block was the dropped delay
    EXPECT_EQ(gate.seen, (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(stream.operationCount(), 0);
    EXPECT_EQ(stream.samplesIn(), 512);  // the cancelled waiter left the clip untouched
}

// The model cancels the token from inside the first of the 600-sample call's two predictions. The
// call throws before a second prediction, and the clip is discarded.
TEST(LocalVqeStreamOperations, CancellingDuringAPredictionDiscardsTheClip) {
    testsupport::TemporaryDirectory directory;
    platform::CancellationToken token;
    testsupport::ScriptedModel scripted(scriptedDescription(), [&token](const platform::MLFeatureProvider& in, auto*) {
        token.cancel();  // the caller cancels while the model predicts
        return passThrough(in);
    });
    LocalVqeStream stream(scripted.load(directory.path(), "m.mlmodelc"), 256);
    const auto block = signal(600, 4);
    EXPECT_THROW((void)stream.enhance(block, block, token), platform::CancellationError);
    EXPECT_EQ(stream.predictionCount(), 1);
    EXPECT_EQ(stream.samplesIn(), 0);
    EXPECT_EQ(stream.pendingCount(), 0);
    // The token is already cancelled, so reset and flush both refuse to run.
    EXPECT_THROW(stream.reset(token), platform::CancellationError);
    EXPECT_THROW((void)stream.flush(token), platform::CancellationError);
}

using LocalVqeManagerTest = LocalVqeModelTest;

// For each chunk: output length equals input length, empty input gives empty output, and a length
// mismatch reports both counts. A manager without a model reports "not initialized" from
// makeStream and from process.
TEST_F(LocalVqeManagerTest, WholeRecordingsKeepTheirLengthAndBadInputIsAClearError) {
    for (const auto chunk : allLocalVqeChunks) {
        const LocalVqeManager manager({LocalVqeVariant::v13, chunk, platform::MLComputeUnits::cpuOnly}, load(chunk));
        EXPECT_TRUE(manager.isAvailable());
        EXPECT_EQ(manager.process(signal(1000, 5)).size(), 1000u);
        EXPECT_TRUE(manager.process(std::vector<float>{}).empty());
        try {
            (void)manager.process(signal(16000, 1), signal(15999, 1));
            ADD_FAILURE();
        } catch (const LocalVqeError& error) {
            EXPECT_EQ(error.code(), LocalVqeError::Code::lengthMismatch);
            EXPECT_EQ(error.mic(), 16000);
            EXPECT_EQ(error.reference(), 15999);
            EXPECT_EQ(std::string(error.what()), "LocalVQE mic (16000) and reference (15999) sample counts differ");
        }
        EXPECT_EQ(manager.makeStream()->samplesPerCall(), samplesPerCall(chunk));
    }
    const LocalVqeManager empty(LocalVqeConfig::defaultConfig(), std::shared_ptr<platform::MLModel>{});
    EXPECT_FALSE(empty.isAvailable());
    for (const auto& call : std::vector<std::function<void()>>{[&] { (void)empty.makeStream(); },
                                                               [&] { (void)empty.process(signal(10, 1)); }}) {
        try {
            call();
            ADD_FAILURE();
        } catch (const LocalVqeError& error) {
            EXPECT_EQ(std::string(error.what()), "LocalVQE not initialized");
        }
    }
    // A model for another chunk is refused when the manager first uses it.
    const LocalVqeManager mismatched({LocalVqeVariant::v13, LocalVqeChunk::realtime16ms, platform::MLComputeUnits::cpuOnly},
                                     load(LocalVqeChunk::batch256ms));
    // Construction accepts a model for the wrong chunk; makeStream is where the mismatch is found.
    EXPECT_THROW((void)mismatched.makeStream(), LocalVqeError);
}

// The three WAV files are written at 16 kHz, so resampling keeps 3000 mic samples. A longer
// reference must match one cut to 3000 samples, and a shorter one must match one padded with zeros
// to 3000.
TEST_F(LocalVqeManagerTest, FilesAreReadAtSixteenKilohertzWithTheReferenceFittedToTheMicrophone) {
    const LocalVqeConfig config{LocalVqeVariant::v13, LocalVqeChunk::realtime16ms, platform::MLComputeUnits::cpuOnly};
    const LocalVqeManager manager(config, load(config.chunk));
    const auto write = [&](const std::string& name, const std::vector<float>& samples) {
        const auto bytes = AudioWAV::data(samples, 16000, false);
        std::ofstream(directory / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return directory / name;
    };
    const auto micFile = write("mic.wav", signal(3000, 6));
    const auto longRef = write("long.wav", signal(5000, 7));
    const auto shortRef = write("short.wav", signal(1000, 8));
    auto mic = manager.audioConverter().resampleAudioFile(micFile);
    ASSERT_EQ(mic.size(), 3000u);

    auto cut = manager.audioConverter().resampleAudioFile(longRef);
    cut.resize(3000);
    EXPECT_EQ(manager.process(micFile, longRef), manager.process(mic, cut));
    auto padded = manager.audioConverter().resampleAudioFile(shortRef);
    padded.resize(3000, 0.0f);
    EXPECT_EQ(manager.process(micFile, shortRef), manager.process(mic, padded));
    // Passing no reference file gives the same result as processing the mic alone.
    EXPECT_EQ(manager.process(micFile, std::nullopt), manager.process(mic));
}

// The hub serves both chunk models. Only the 16 ms model the config names must be fetched, into
// the data folder under XDG_DATA_HOME, and loading it logs one timed message.
TEST_F(LocalVqeManagerTest, TheModelComesFromTheHubOrFromAFolder) {
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment(&hub);
    platform::Environment::Scoped dataHome("XDG_DATA_HOME", (directory / "data").string());
    const LocalVqeConfig config{LocalVqeVariant::v12, LocalVqeChunk::realtime16ms, platform::MLComputeUnits::cpuAndGPU};
    const auto published = directory / "published";
    vqetest::writeModel(graphs_, published, config.variant, config.chunk);
    vqetest::writeModel(graphs_, published, config.variant, LocalVqeChunk::batch256ms);  // not needed, not fetched
    const std::string remote = Repo(Repo::localVqe).remotePath();
    for (const auto& entry : fs::recursive_directory_iterator(published)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        hub.addFile(remote, fs::relative(entry.path(), published).generic_string(),
                    std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }

    testsupport::ScopedLogCapture log;
    const LocalVqeManager fromHub(config);
    ASSERT_TRUE(fromHub.isAvailable());
    const auto messages = log->messages("LocalVqeManager");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with("LocalVQE v1.2/16ms loaded in ")) << messages[0];
    EXPECT_TRUE(messages[0].ends_with("s"));
    const auto repoFolder = directory / "data" / "Murmel" / "Models" / Repo(Repo::localVqe).folderName();
    EXPECT_TRUE(fs::exists(repoFolder / "localvqe-v1.2-1.3M-16ms.mlmodelc"));
    EXPECT_FALSE(fs::exists(repoFolder / "localvqe-v1.2-1.3M-256ms.mlmodelc"));

    // Loading the fetched folder directly must give results identical to the hub-loaded manager.
    const LocalVqeManager fromFolder(config, repoFolder);
    const auto mic = signal(2000, 9);
    EXPECT_EQ(fromHub.process(mic), fromFolder.process(mic));

    // A folder without the model fails at construction. The error text starts with the full path
    // of the model it looked for.
    const auto missing = directory / "nowhere";
    try {
        const LocalVqeManager absent(config, missing);
        ADD_FAILURE();
    } catch (const LocalVqeError& error) {
        const std::string text = error.what();
        EXPECT_TRUE(text.starts_with("Failed to load LocalVQE model: " +
                                     (missing / "localvqe-v1.2-1.3M-16ms.mlmodelc").string() + ": "))
            << text;
    }
}

}  // namespace
