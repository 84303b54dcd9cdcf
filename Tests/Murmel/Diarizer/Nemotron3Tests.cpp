/*
 * Exercises the Nemotron 3 diarizer from its configuration presets to the lite recogniser's
 * speaker labels. Pure tests check preset arithmetic, the streaming mel front end against a NumPy
 * reference, the FIFO and cache updater, segment extraction and array reading. Tests on
 * Nemotron3OnnxTest need the tiny ONNX graphs: the suite looks them up once and skips every test
 * with the reason when they are absent. Each test writes its own model into a temporary directory
 * and loads it for the CPU only. Nemotron3HubTest builds on that fixture by publishing the models
 * to a test hub so that loading, caching, the weights marker and download faults can be checked.
 * Nemotron3LiteTest adds the offline preset's model.
 */
#include "Murmel/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"
#include "Murmel/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "Murmel/Diarizer/Nemotron3/Nemotron3MelChunking.hpp"
#include "Murmel/Diarizer/TinyNemotron3.hpp"
#include "Murmel/HubTestEnvironment.hpp"
#include "Platform/ML/Float16.hpp"
#include "Murmel/Repo.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ManualClock.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace murmel;
namespace fs = std::filesystem;

namespace nemotron3_tests {

using nemotron3test::maxDifference;

// Tones of changing pitch over noise, a quiet stretch in the middle.
std::vector<float> testAudio(double seconds, unsigned seed = 5) {
    // One sample per 1/16000 s, so a recording of `seconds` seconds at 16 kHz.
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    unsigned state = seed;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Linear congruential step: the same seed always yields the same noise, which keeps
        // reference comparisons reproducible.
        state = state * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / 16000.0;
        // The timeline cycles every 2.8 s through four 0.7 s parts: 300, 600 and 900 Hz tones,
        // then a part with pitch 0 that holds only noise.
        const int part = static_cast<int>(t / 0.7) % 4;
        const double pitch = part == 3 ? 0.0 : 300.0 * (part + 1);
        // The top 24 bits of the state scaled to [0, 1) and centred give noise of at most ±0.01,
        // under a tone of amplitude 0.3.
        samples[i] = (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 0.02f +
                     (pitch > 0 ? 0.3f * static_cast<float>(std::sin(2 * M_PI * pitch * t)) : 0.0f);
    }
    return samples;
}

TEST(Nemotron3Config, PresetsAndNames) {
    // The expected numbers fit 8 mel frames per encoder frame at 10 ms each: 288 = (32 + 4) × 8,
    // 2.56 s = 32 × 8 × 0.01 and 2.88 s = 36 × 8 × 0.01.
    const auto fast32 = Nemotron3Config::fast32();
    EXPECT_EQ(fast32.packedFrames(), 340);
    EXPECT_EQ(fast32.chunkMelFrames(), 288);
    EXPECT_DOUBLE_EQ(fast32.chunkSeconds(), 2.56);
    EXPECT_DOUBLE_EQ(fast32.latencySeconds(), 2.88);
    // Monolithic and split graphs live in different hub folders but keep one model file name.
    EXPECT_EQ(fast32.hubSubdirectory(), "monolithic/v2");
    auto split = fast32;
    split.splitGraph = true;
    EXPECT_EQ(split.hubSubdirectory(), "split");
    EXPECT_EQ(split.modelFileName, fast32.modelFileName);

    // Preset names are lowercase; "verylow" and "ultra" are aliases, and the camelCase spellings
    // are rejected below.
    EXPECT_EQ(Nemotron3Config::preset("offline"), Nemotron3Config::offline());
    EXPECT_EQ(Nemotron3Config::preset("verylow"), Nemotron3Config::veryLow());
    EXPECT_EQ(Nemotron3Config::preset("ultra"), Nemotron3Config::ultraLow());
    for (const char* missing : {"veryLow", "ultraLow", "Offline", "-int8", "nothing-int8", ""}) {
        EXPECT_FALSE(Nemotron3Config::preset(missing)) << missing;
    }
    // An "-int8" suffix on a known preset changes only the model file name; the suffix alone, or
    // on an unknown name, gives nothing.
    const auto int8 = Nemotron3Config::preset("efficient-int8");
    ASSERT_TRUE(int8);
    EXPECT_EQ(int8->modelFileName, "Nemotron3Diarizer_efficient_int8.mlmodelc");
    auto expected = Nemotron3Config::efficient();
    expected.modelFileName = int8->modelFileName;
    EXPECT_EQ(*int8, expected);
    // The file name takes the whole preset name with dashes turned into underscores, even when the
    // name repeats the suffix.
    EXPECT_EQ(Nemotron3Config::preset("c128-split-int8")->modelFileName, "Nemotron3Diarizer_c128_split_int8.mlmodelc");
    EXPECT_EQ(Nemotron3Config::preset("fast-int8-int8")->modelFileName, "Nemotron3Diarizer_fast_int8_int8.mlmodelc");

    struct Row {
        const char* name;
        int chunk, right, fifo, cache, period, packed;
        bool split;
    };
    // Every packed length equals cache + FIFO + chunk + right context, e.g. offline 264 + 40 + 340
    // + 40 = 684 and low 264 + 264 + 9 + 4 = 541; the left context is 0 in every row.
    for (const Row& row : {Row{"offline", 340, 40, 40, 264, 300, 684, false}, Row{"low", 9, 4, 264, 264, 222, 541, false},
                           Row{"fast128", 128, 4, 40, 264, 40, 436, false}, Row{"c256-split", 256, 4, 40, 264, 40, 564, true},
                           Row{"fast32-split-w8a8", 32, 4, 40, 264, 40, 340, true}}) {
        const auto c = Nemotron3Config::preset(row.name);
        ASSERT_TRUE(c) << row.name;
        EXPECT_EQ(std::make_tuple(c->chunkLen, c->chunkLeftContext, c->chunkRightContext, c->fifoLen, c->spkcacheLen,
                                  c->spkcacheUpdatePeriod, c->packedFrames(), c->splitGraph),
                  std::make_tuple(row.chunk, 0, row.right, row.fifo, row.cache, row.period, row.packed, row.split))
            << row.name;
    }

    // A fresh state sizes each buffer for its full length: 512 values per embedding row and 8 per
    // prediction row, for both the cache and the FIFO.
    const Nemotron3StreamingState state(Nemotron3Config::offline());
    EXPECT_EQ(state.spkcache.size(), 264u * 512);
    EXPECT_EQ(state.fifo.size(), 40u * 512);
    EXPECT_EQ(state.spkcachePreds.size(), 264u * 8);
    EXPECT_EQ(state.fifoPreds.size(), 40u * 8);
    EXPECT_FALSE(state.spkcacheCompressed);
    // Each error kind puts its own fixed prefix before the detail text.
    EXPECT_EQ(std::string(Nemotron3Error::invalidState("x").what()), "Invalid Nemotron 3 diarization state: x");
    EXPECT_EQ(std::string(Nemotron3Error::modelLoadFailed("y").what()), "Failed to load Nemotron 3 diarization model: y");
    EXPECT_EQ(std::string(Nemotron3Error::inferenceFailed("z").what()), "Nemotron 3 diarization inference failed: z");
}

// The mel frames of every chunk's core, in order.
std::vector<float> streamedFrames(Nemotron3StreamingFrontend& frontend, bool final) {
    std::vector<float> frames;
    // Drains every chunk that is ready; with `final` true it also flushes the tail that would
    // otherwise wait for more audio.
    while (const auto chunk = frontend.nextChunk(final)) {
        // Each frame holds 128 mel bins. Left-context frames are skipped and right-context frames
        // dropped, so consecutive cores join into one gapless frame sequence.
        const auto begin = chunk->features.begin() + chunk->leftOffset * 128;
        frames.insert(frames.end(), begin, begin + (chunk->length - chunk->leftOffset - chunk->rightOffset) * 128);
    }
    return frames;
}

TEST(Nemotron3FrontEnd, StreamingMelFramesMatchTheNumPyReference) {
    testsupport::TemporaryDirectory scratch;
    const auto audio = testAudio(1.0);
    const auto reference = nemotron3test::referenceMel(scratch.path(), audio);
    // 16000 samples give (16000 + 112) / 160 + 1 = 101 frames, the same count as the formula used
    // further down.
    ASSERT_EQ(reference.size(), 101u * 128) << "the NumPy reference failed";
    const Nemotron3Config oneFrame(1, 0, 0, 1, 8, 1, "x.mlmodelc", false);  // one encoder frame per chunk, no context
    Nemotron3StreamingFrontend whole(oneFrame);
    whole.append(audio);
    auto frames = streamedFrames(whole, false);
    // Without `final` the last two frames stay back, since they need audio that may still arrive;
    // the final drain adds them.
    EXPECT_EQ(whole.melFramesComputed(), 99);
    const auto rest = streamedFrames(whole, true);
    frames.insert(frames.end(), rest.begin(), rest.end());
    EXPECT_EQ(whole.melFramesComputed(), 101);
    // Tolerance of 2e-3, i.e. 20 times 1e-4.
    EXPECT_LE(maxDifference(frames, reference), 1e-4f * 20);

    // Pieces of any size give the same frames, and only a few hundred samples stay buffered.
    Nemotron3StreamingFrontend pieces(oneFrame);
    std::vector<float> byPiece;
    std::size_t most = 0;
    // Piece sizes run 1, 2, …, 997 and then restart at 1, so the audio is split at every length up
    // to 997 samples.
    for (std::size_t at = 0, piece = 1; at < audio.size(); at += piece, piece = piece % 997 + 1) {
        const auto n = std::min(piece, audio.size() - at);
        pieces.append(std::span<const float>(audio.data() + at, n));
        const auto got = streamedFrames(pieces, false);
        byPiece.insert(byPiece.end(), got.begin(), got.end());
        // 1600 samples are 0.1 s: the front end has to drop consumed audio as it goes instead of
        // holding the whole recording.
        most = std::max(most, pieces.bufferedSamples());
    }
    const auto tail = streamedFrames(pieces, true);
    byPiece.insert(byPiece.end(), tail.begin(), tail.end());
    EXPECT_EQ(byPiece, frames);
    EXPECT_LT(most, 1600u);

    // The whole-recording loader cuts the same chunks from the same frames.
    auto config = nemotron3test::config();
    Nemotron3StreamingFrontend streaming(config);
    streaming.append(audio);
    std::vector<Nemotron3Chunk> streamed;
    while (auto chunk = streaming.nextChunk(false)) streamed.push_back(std::move(*chunk));
    while (auto chunk = streaming.nextChunk(true)) streamed.push_back(std::move(*chunk));
    // The loader cuts chunks from the NumPy reference frames, so feature values may differ from
    // the streamed ones up to the mel tolerance, while the chunk geometry must match exactly.
    Nemotron3FeatureLoader loader(config, reference, 101, 101);
    std::size_t k = 0;
    while (const auto chunk = loader.next()) {
        ASSERT_LT(k, streamed.size());
        EXPECT_EQ(std::make_tuple(chunk->length, chunk->leftOffset, chunk->rightOffset),
                  std::make_tuple(streamed[k].length, streamed[k].leftOffset, streamed[k].rightOffset));
        EXPECT_LE(maxDifference(chunk->features, streamed[k].features), 2e-3f);
        ++k;
    }
    EXPECT_EQ(k, streamed.size());
    // The first chunk has nothing before it, so it starts with no left offset.
    EXPECT_EQ(streamed.front().leftOffset, 0);
}

TEST(Nemotron3FrontEnd, ChunksWaitForTheirCoreAndRightContext) {
    const Nemotron3Config fast = Nemotron3Config::fast();
    Nemotron3StreamingFrontend frontend(fast);
    EXPECT_FALSE(frontend.nextChunk(true));  // an empty stream has nothing to drain
    // 104 mel frames need (104 − 1) × 160 + 256 samples.
    const std::vector<float> audio(16736, 0.01f);
    // One sample short of the 16736 needed, so no chunk is ready yet.
    frontend.append(std::span<const float>(audio.data(), 16735));
    EXPECT_FALSE(frontend.nextChunk(false));
    frontend.append(std::span<const float>(audio.data(), 1));
    const auto chunk = frontend.nextChunk(false);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->length, 104);
    EXPECT_EQ(chunk->features.size(), 104u * 128);

    // A recording of 20 mel frames, shorter than a chunk, yields a single chunk that holds all 20
    // frames with no context on either side.
    Nemotron3FeatureLoader shortLoader(nemotron3test::config(), std::vector<float>(20 * 128, 1.0f), 20, 20);
    const auto only = shortLoader.next();
    ASSERT_TRUE(only);
    EXPECT_EQ(std::make_tuple(only->length, only->leftOffset, only->rightOffset), std::make_tuple(20, 0, 0));
    EXPECT_FALSE(shortLoader.next());
}

TEST(Nemotron3StateUpdate, TheFifoSpillsIntoTheCache) {
    const Nemotron3Config fast = Nemotron3Config::fast();
    // The updater gets a silence embedding of 512 values and all rows carry constant values, so
    // only the bookkeeping is checked here.
    const Nemotron3StateUpdater updater(fast, std::vector<float>(512, 0.5f));
    Nemotron3StreamingState state(fast);
    const std::vector<float> embs(static_cast<std::size_t>(fast.chunkEncFrames()) * 512, 1.0f);
    std::vector<float> preds(static_cast<std::size_t>(fast.packedFrames()) * 8, 0.9f);
    std::vector<float> hires(preds.size() * 8, 0.7f);
    std::vector<int> fifo;
    for (int i = 0; i < 5; ++i) {
        // Each call adds 9 rows (13 less the 4 of right context), reported as 9 × 8 = 72 mel
        // frames.
        const auto result = updater.update(state, embs, 13, preds, hires, 0, 4);
        EXPECT_EQ(result.frameCount, 72);
        fifo.push_back(state.fifoLength);
    }
    // After four calls the FIFO holds 36 rows. The fifth call brings it to 45, so 40 rows move
    // into the cache and 5 stay behind.
    EXPECT_EQ(fifo, (std::vector<int>{9, 18, 27, 36, 5}));
    EXPECT_EQ(state.spkcacheLength, 40);
    // A chunk without new frames moves the whole FIFO on.
    const auto empty = updater.update(state, embs, 0, preds, hires, 0, 0);
    EXPECT_EQ(empty.frameCount, 0);
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_EQ(state.spkcacheLength, 45);
    EXPECT_TRUE(std::all_of(state.fifo.begin(), state.fifo.end(), [](float v) { return v == 0; }));
}

class Nemotron3OnnxTest : public ::testing::Test {
protected:
    // Runs once for the suite; on failure it keeps the reason and leaves `graphs_` empty, which
    // SetUp turns into a skip.
    static void SetUpTestSuite() {
        std::string whyNot;
        const auto folder = nemotron3test::graphs(whyNot);
        if (!folder) {
            whyNot_ = whyNot;
            return;
        }
        graphs_ = *folder;
    }
    void SetUp() override {
        if (graphs_.empty()) GTEST_SKIP() << whyNot_;
    }
    // Each call writes a fresh copy of the model into its own subfolder, split or mono, of this
    // test's directory, so two diarizers in one test do not share files.
    Nemotron3Diarizer diarizer(bool split) {
        const auto config = nemotron3test::config(split);
        const auto folder = nemotron3test::writeModel(graphs_, directory.path() / (split ? "split" : "mono"), config);
        return Nemotron3Diarizer(config, Nemotron3Models::load(config, folder, platform::MLComputeUnits::cpuOnly));
    }

    static inline fs::path graphs_;
    static inline std::string whyNot_;
    testsupport::TemporaryDirectory directory;
};

// Lengths are asserted first because the contents below are compared only within those lengths'
// worth of meaning; buffers agree within 1e-3.
void expectState(const Nemotron3StreamingState& state, const nemotron3test::ReferenceChunk& reference) {
    ASSERT_EQ(state.spkcacheLength, reference.spkcacheLength);
    ASSERT_EQ(state.fifoLength, reference.fifoLength);
    EXPECT_EQ(state.spkcacheCompressed, reference.compressed);
    EXPECT_LE(maxDifference(state.spkcache, reference.spkcache), 1e-3f);
    EXPECT_LE(maxDifference(state.spkcachePreds, reference.spkcachePreds), 1e-3f);
    EXPECT_LE(maxDifference(state.fifo, reference.fifo), 1e-3f);
    EXPECT_LE(maxDifference(state.fifoPreds, reference.fifoPreds), 1e-3f);
}

TEST_F(Nemotron3OnnxTest, StreamingMatchesTheNumPyReferenceChunkByChunk) {
    const auto audio = testAudio(6.3);
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split graph" : "monolithic graph");
        // The NumPy reference records one result and the full state after every chunk, for the
        // graph kind under test.
        const auto reference = nemotron3test::referenceRun(directory.path(), split ? "split" : "monolithic", audio);
        ASSERT_GT(reference.size(), 10u) << "the NumPy reference failed";
        ASSERT_TRUE(reference.back().compressed) << "the run must reach the cache compression";
        auto streaming = diarizer(split);
        std::size_t chunk = 0;
        std::vector<float> all;
        // Audio arrives 320 samples (20 ms) at a time, and each result is checked against the
        // reference chunk with the same index.
        for (std::size_t at = 0; at < audio.size(); at += 320) {
            streaming.appendAudio(std::span<const float>(audio.data() + at, std::min<std::size_t>(320, audio.size() - at)));
            for (const auto& result : streaming.processBufferedAudio()) {
                ASSERT_LT(chunk, reference.size());
                SCOPED_TRACE("chunk " + std::to_string(chunk));
                EXPECT_LE(maxDifference(result.probabilities, reference[chunk].result), 1e-3f);
                expectState(streaming.state(), reference[chunk]);
                all.insert(all.end(), result.probabilities.begin(), result.probabilities.end());
                ++chunk;
            }
        }
        for (const auto& result : streaming.finishStream()) {
            ASSERT_LT(chunk, reference.size());
            all.insert(all.end(), result.probabilities.begin(), result.probabilities.end());
            ++chunk;
        }
        EXPECT_EQ(chunk, reference.size());
        expectState(streaming.state(), reference.back());
        // 6.3 s is 100800 samples: (100800 + 112) / 160 + 1 = 631 mel frames.
        const auto melFrames = static_cast<int>((audio.size() + 112) / 160 + 1);
        EXPECT_EQ(streaming.streamedFrameCount(), melFrames);
        // A second finishStream on a finished stream returns no results.
        EXPECT_TRUE(streaming.finishStream().empty());

        // The whole recording gives the same frames and ends in the same memory.
        auto whole = diarizer(split);
        // processComplete on a new diarizer has to match the streamed probabilities, run as many
        // chunks and end in the same state.
        const auto result = whole.processComplete(audio);
        EXPECT_EQ(result.frameCount, melFrames);
        EXPECT_LE(maxDifference(result.probabilities, all), 1e-5f);
        EXPECT_EQ(whole.lastProfile().chunkCount, static_cast<int>(reference.size()));
        expectState(whole.state(), reference.back());
    }
}

TEST_F(Nemotron3OnnxTest, ASpeechMaskSkipsSilentChunks) {
    auto nemotron = diarizer(false);
    EXPECT_EQ(nemotron.streamedFrameCount(), 0);
    EXPECT_FALSE(nemotron.streamFinished());
    EXPECT_EQ(nemotron.lastProfile().totalSeconds, 0.0);
    const auto audio = testAudio(2.0);
    // 2 s gives (32000 + 112) / 160 + 1 = 201 frames. With an all-false mask no chunk runs, yet
    // every frame is still reported, all at probability 0.
    const auto silent = nemotron.processComplete(audio, std::vector<bool>(400, false));
    EXPECT_EQ(nemotron.lastProfile().chunkCount, 0);
    EXPECT_GT(nemotron.lastProfile().skippedChunks, 0);
    EXPECT_EQ(silent.frameCount, 201);
    EXPECT_TRUE(std::all_of(silent.probabilities.begin(), silent.probabilities.end(), [](float v) { return v == 0; }));
    // One speech frame in a core runs that chunk; a mask ending early leaves the rest silent.
    std::vector<bool> mask(40, false);
    // A single true entry is enough to make its chunk run, while the remaining chunks, which the
    // short mask does not reach, are skipped.
    mask[35] = true;
    nemotron.processComplete(audio, mask);
    EXPECT_EQ(nemotron.lastProfile().chunkCount, 1);
    // Empty audio yields zero frames and no probabilities, with no error.
    const auto empty = nemotron.processComplete({});
    EXPECT_EQ(empty.frameCount, 0);
    EXPECT_TRUE(empty.probabilities.empty());
}

// A chunk that fails leaves the stream where it was: the completed chunks come with the next call, the
// failed one runs again, and the frames line up with an undisturbed run.
TEST_F(Nemotron3OnnxTest, AFailedChunkKeepsTheStreamAligned) {
    const auto audio = testAudio(3.0);
    auto reference = diarizer(false);
    // An undisturbed run on the same audio gives the expected probabilities.
    reference.appendAudio(audio);
    std::vector<float> expected;
    for (auto* batch : {&reference}) {
        for (const auto& r : batch->processBufferedAudio()) expected.insert(expected.end(), r.probabilities.begin(), r.probabilities.end());
        for (const auto& r : batch->finishStream()) expected.insert(expected.end(), r.probabilities.begin(), r.probabilities.end());
    }

    const auto config = nemotron3test::config();
    const auto folder = nemotron3test::writeModel(graphs_, directory.path() / "flaky", config);
    auto loaded = Nemotron3Models::load(config, folder, platform::MLComputeUnits::cpuOnly);
    // The same model behind a scripted one that fails on its second and third calls (the first failure
    // costs the output backings, the retry without them fails too) and on its twelfth (the last chunk).
    int calls = 0;
    const auto inner = loaded.model();
    // Each successful call forwards to the real model and copies every output feature into a
    // dictionary.
    testsupport::ScriptedModel flaky(inner->modelDescription(), [&](const platform::MLFeatureProvider& in, platform::MLState*) {
        ++calls;
        // Calls 2 and 3 fail during the first batch; call 12 fails during finishStream.
        if (calls == 2 || calls == 3 || calls == 12) throw std::runtime_error("the model failed");
        const auto out = inner->prediction(in);
        platform::MLFeatureDictionary values;
        for (const auto& name : out->featureNames()) values[name] = *out->featureValue(name);
        return values;
    });
    // The models are built by hand around the scripted model, reusing the real silence embedding,
    // with no projection.
    Nemotron3Diarizer nemotron(config, Nemotron3Models(config, flaky.load(directory.path(), "Flaky.mlmodelc"),
                                                       loaded.silenceEmbedding(), std::nullopt, 0));
    testsupport::ScopedLogCapture log;
    std::vector<float> got;
    const auto take = [&got](const std::vector<Nemotron3ChunkResult>& results) {
        for (const auto& r : results) got.insert(got.end(), r.probabilities.begin(), r.probabilities.end());
    };
    // 24000 samples are 1.5 s, enough for the first batch to reach the failing calls.
    nemotron.appendAudio(std::span<const float>(audio.data(), 24000));
    EXPECT_THROW(nemotron.processBufferedAudio(), std::runtime_error);
    // Frames from chunks completed before the failure stay counted.
    EXPECT_GT(nemotron.streamedFrameCount(), 0);
    nemotron.appendAudio(std::span<const float>(audio.data() + 24000, audio.size() - 24000));
    take(nemotron.processBufferedAudio());
    // The failure on the last chunk leaves the stream unfinished, so a second finishStream retries
    // that chunk.
    EXPECT_THROW(nemotron.finishStream(), std::runtime_error);
    EXPECT_FALSE(nemotron.streamFinished());
    take(nemotron.finishStream());
    EXPECT_TRUE(nemotron.streamFinished());
    // Probabilities gathered over the failures match the clean run in content and in frame count.
    EXPECT_LE(maxDifference(got, expected), 1e-6f);
    EXPECT_EQ(nemotron.streamedFrameCount(), reference.streamedFrameCount());
    EXPECT_EQ(log->messages("Nemotron3Models").size(), 1u);  // one warning: the backings are dropped once
}

// The properties the streaming diarizer interface asks of its diarizers, as far as Nemotron 3 has them:
// pieces of any size give the same frames, reset() starts afresh, a finished stream takes no more audio.
TEST_F(Nemotron3OnnxTest, PiecesOfAnySizeAndResetsGiveTheSameStream) {
    const auto audio = testAudio(2.5);
    auto nemotron = diarizer(false);
    std::vector<float> first;
    // Piece size 0 stands for the whole recording in a single append.
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{160}, std::size_t{4093}}) {
        SCOPED_TRACE(piece);
        nemotron.reset();
        std::vector<float> all;
        const auto take = [&all](const std::vector<Nemotron3ChunkResult>& results) {
            for (const auto& r : results) all.insert(all.end(), r.probabilities.begin(), r.probabilities.end());
        };
        // With one-sample pieces, processing runs only when `at` is a multiple of 1000, so the
        // results of many appends come out together.
        const std::size_t step = piece == 0 ? audio.size() : piece;
        for (std::size_t at = 0; at < audio.size(); at += step) {
            nemotron.appendAudio(std::span<const float>(audio.data() + at, std::min(step, audio.size() - at)));
            if (piece != 1 || at % 1000 == 0) take(nemotron.processBufferedAudio());
        }
        take(nemotron.finishStream());
        // 2.5 s gives (40000 + 112) / 160 + 1 = 251 frames of 8 probabilities each.
        EXPECT_EQ(nemotron.streamedFrameCount(), 251);
        EXPECT_EQ(all.size(), 251u * 8);
        if (first.empty()) first = all;
        // Every piece size, after reset(), must give exactly the probabilities of the first run.
        EXPECT_EQ(all, first);
        nemotron.appendAudio(audio);  // ignored until reset()
        EXPECT_TRUE(nemotron.processBufferedAudio().empty());
        EXPECT_TRUE(nemotron.finishStream().empty());
    }
}

TEST(Nemotron3Segments, RunsAboveTheThreshold) {
    // Speaker 0: frames 1-4 at 0.9, frame 6 exactly 0.5; speaker 1: frames 0-1 and 7.
    std::vector<float> probabilities(8 * 2, 0.0f);
    // Probabilities are frame-major with 2 speakers: index t × 2 + speaker.
    for (int t = 1; t <= 4; ++t) probabilities[static_cast<std::size_t>(t * 2)] = 0.9f;
    probabilities[12] = 0.5f;
    probabilities[1] = probabilities[3] = probabilities[15] = 0.8f;
    // With threshold 0.5 and 0.25 s per frame, frame 6 at exactly 0.5 is not kept, so the test is
    // strictly above. Speaker 0's frames 1–4 become 0.25–1.25 s, and the results are ordered by
    // start time.
    const auto kept = Nemotron3Diarizer::segments(probabilities, 8, 2, 0.5f, 0.25f, 0.0f);
    EXPECT_EQ(kept, (std::vector<Nemotron3Segment>{{1, 0.0f, 0.5f}, {0, 0.25f, 1.25f}, {1, 1.75f, 2.0f}}));
    // A minimum of 1.0 s keeps the segment exactly 1.0 s long and drops the 0.5 s and 0.25 s ones;
    // a minimum of 1.25 s drops all of them.
    EXPECT_EQ(Nemotron3Diarizer::segments(probabilities, 8, 2, 0.5f, 0.25f, 1.0f),
              (std::vector<Nemotron3Segment>{{0, 0.25f, 1.25f}}));
    EXPECT_TRUE(Nemotron3Diarizer::segments(probabilities, 8, 2, 0.5f, 0.25f, 1.25f).empty());
}

// The weights marker is a version of a few bytes: a huge file in its place is neither read whole nor logged
// (a marker of a gigabyte took a minute and wrote a gigabyte to the log), and what a short one holds is
// quoted printably, its escape sequences and stray bytes written out.
TEST(Nemotron3Models, AStaleMarkerIsReadWithABoundAndQuotedPrintably) {
    testsupport::TemporaryDirectory directory;
    const std::string replacing = "; replacing with ga-2026-09-23.";
    const struct {
        const char* what;
        std::function<void(const fs::path&)> write;
        std::string logged;
    } cases[] = {
        {"a marker of 256 MiB (a sparse file)", [](const fs::path& marker) {
             std::ofstream(marker) << "ga-2025-01-01";
             fs::resize_file(marker, std::uintmax_t{256} << 20);
         },
         "Cached Nemotron 3 models are from an earlier release" + replacing},
        {"escape sequences and bytes that are no UTF-8", [](const fs::path& marker) {
             // Terminal escape sequences, a bell, bytes that are not UTF-8 and a trailing newline.
             std::ofstream(marker, std::ios::binary) << "\x1b[2J\x1b]0;owned\x07old\xff\x9b\n";
         },
         "Cached Nemotron 3 models are from \\x1b[2J\\x1b]0;owned\\x07old\\xff\\x9b" + replacing},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        const fs::path folder = directory / "nemotron-3-diarization";
        fs::create_directories(folder);
        entry.write(folder / ".murmel-nemotron3-weights");
        testsupport::ScopedLogCapture log;
        // Either kind of stale marker deletes the entire cache folder and logs exactly one line.
        Nemotron3Models::discardStaleCache(folder);
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_EQ(log->messages("Nemotron3Models"), std::vector<std::string>{entry.logged});
    }
}

TEST(Nemotron3Models, FloatsReadAnyLayout) {
    // Every slot starts at 99, so any read of a padding slot would show up in the result.
    std::vector<std::uint16_t> storage(48, platform::Float16::fromFloat(99.0f));
    const std::vector<float> values = {1, 2, 3, 4, 5, 6};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 2; ++c) storage[static_cast<std::size_t>(r * 16 + c)] = platform::Float16::fromFloat(values[static_cast<std::size_t>(r * 2 + c)]);
    }
    // Shape 1×3×2 with row stride 16: each row's two values sit at the start of a 16-slot span, so
    // a reader that ignores strides would pick up 99s.
    const auto strided = platform::MLMultiArray::make(storage.data(), {1, 3, 2}, platform::MLMultiArrayDataType::float16,
                                                      {48, 16, 1}, {}, {}, 48);
    EXPECT_EQ(Nemotron3Models::floats(*strided), values);
    // int32 values are converted as well, 40000 included, which lies outside the float16 range.
    const auto ints = platform::MLMultiArray::make({2, 2}, platform::MLMultiArrayDataType::int32, {1, -2, 3, 40000});
    EXPECT_EQ(Nemotron3Models::floats(*ints), (std::vector<float>{1, -2, 3, 40000}));
}

}  // namespace nemotron3_tests

namespace nemotron3_tests {

class Nemotron3HubTest : public Nemotron3OnnxTest {
protected:
    void SetUp() override {
        Nemotron3OnnxTest::SetUp();
        // Skipped tests publish nothing.
        if (graphs_.empty()) return;
        const auto published = directory.path() / "published";
        nemotron3test::writeModel(graphs_, published / "monolithic" / "v2", nemotron3test::config());
        nemotron3test::writeModel(graphs_, published / "split", nemotron3test::config(true));
        // The silence embedding and the projection move to the repository root, and the split
        // folder's own copy of the silence embedding is removed, so shared assets exist only at
        // the top level of the hub.
        fs::rename(published / "monolithic" / "v2" / "learnable_sil_emb.bin", published / "learnable_sil_emb.bin");
        fs::rename(published / "split" / "pre_encode_proj_t.bin", published / "pre_encode_proj_t.bin");
        fs::remove(published / "split" / "learnable_sil_emb.bin");
        for (const auto& entry : fs::recursive_directory_iterator(published)) {
            if (!entry.is_regular_file()) continue;
            // Each published file is registered under its path relative to the published root.
            hub.addFile(Repo(Repo::nemotron3Diarization).remotePath(), fs::relative(entry.path(), published).generic_string(),
                        nemotron3test::readText(entry.path()));
        }
        // Where loadFromHuggingFace is expected to place its local copy under the models
        // directory.
        repository = directory.path() / "models" / "nemotron-3-diarization";
    }
    Nemotron3Models load(bool split = false) {
        return Nemotron3Models::loadFromHuggingFace(nemotron3test::config(split), directory.path() / "models",
                                                    platform::MLComputeUnits::cpuOnly);
    }
    // Counts only file downloads, i.e. requests whose path contains "/resolve/".
    std::size_t fileRequests() { return hub.countRequests("/resolve/"); }

    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    fs::path repository;
};

TEST_F(Nemotron3HubTest, TheModelAndOnlyTheAssetsItNeedsComeFromTheHub) {
    const auto mono = load();
    // A complete download ends by writing the current release marker.
    EXPECT_EQ(nemotron3test::readText(repository / ".murmel-nemotron3-weights"), "ga-2026-09-23\n");
    EXPECT_TRUE(fs::exists(repository / "monolithic/v2/Nemotron3Diarizer_tiny.mlmodelc/coremldata.bin"));
    EXPECT_FALSE(fs::exists(repository / "pre_encode_proj_t.bin"));  // a monolithic graph needs no projection
    EXPECT_FALSE(mono.preEncodeProjection());
    // A second load against a complete cache downloads nothing and logs only the load time.
    const auto requests = fileRequests();
    testsupport::ScopedLogCapture log;
    load();
    EXPECT_EQ(fileRequests(), requests);
    const auto messages = log->messages("Nemotron3Models");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Loaded Nemotron 3 diarization model in ", 0), 0u);

    // The split graph adds its model folder and its one missing asset, without progress for the asset.
    const auto split = load(true);
    EXPECT_TRUE(split.preEncodeProjection());
    // The split load fetches the silence embedding once, the only shared asset it lacks, and adds
    // the projection.
    EXPECT_EQ(hub.countRequests("learnable_sil_emb.bin"), 1u);

    // A marker with trailing white space is current; another version sends the cache back to the hub.
    std::ofstream(repository / ".murmel-nemotron3-weights") << "ga-2026-09-23  \n";
    load();
    EXPECT_EQ(hub.countRequests("learnable_sil_emb.bin"), 1u);
    // An older marker makes the next load delete the whole cache (the split folder included),
    // download again and log the replacement.
    std::ofstream(repository / ".murmel-nemotron3-weights") << "ga-2025-01-01\n";
    testsupport::ScopedLogCapture stale;
    load();
    EXPECT_EQ(hub.countRequests("learnable_sil_emb.bin"), 2u);
    EXPECT_FALSE(fs::exists(repository / "split"));
    const auto lines = stale->messages("Nemotron3Models");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& m) {
        return m == "Cached Nemotron 3 models are from ga-2025-01-01; replacing with ga-2026-09-23.";
    }));
}

// A download cut off midway leaves a folder without its marker: the next call starts it afresh.
TEST_F(Nemotron3HubTest, AnInterruptedDownloadIsRepairedByTheNextCall) {
    // Every .onnx body is cut off after 64 bytes, 100 times over, so all retries fail.
    hub.addFault({.fault = testsupport::TestHub::Fault::truncatedBody, .pathContains = ".onnx", .times = 100, .afterBytes = 64});
    {
        // The retries' back-off is waited on a clock of the test's, not slept through.
        const auto clock = std::make_shared<testsupport::ManualClock>();
        // While this scope is active, waits go to the manual clock, which records them.
        const platform::Clock::Scoped manualTime(clock);
        EXPECT_ANY_THROW(load());
        EXPECT_FALSE(clock->sleeps().empty());
    }
    // The failed load leaves no marker behind, which is what lets the next call start again.
    EXPECT_FALSE(fs::exists(repository / ".murmel-nemotron3-weights"));
    hub.clearFaults();
    // Once the faults are cleared, the next load completes the cache.
    EXPECT_EQ(load().silenceEmbedding().size(), 512u);
}

// A marker that cannot be written would make every later call delete and fetch everything again: the
// call says so instead.
TEST_F(Nemotron3HubTest, AMarkerThatCannotBeWrittenIsReported) {
    // Fills the cache first, so under the limit only the marker write remains.
    load();
    {
        // Files of this process may hold no more than 4 bytes while the cache is complete and only the
        // marker is written (as on a full disk): the marker cannot be replaced.
        struct FileSizeLimitOfNemotron3Test {
            rlimit saved{};
            void (*savedHandler)(int) = nullptr;
            FileSizeLimitOfNemotron3Test() {
                getrlimit(RLIMIT_FSIZE, &saved);
                // SIGXFSZ is ignored before the limit takes effect, so an oversized write returns
                // an error instead of killing the test process.
                savedHandler = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
                rlimit limited = saved;
                limited.rlim_cur = 4;
                setrlimit(RLIMIT_FSIZE, &limited);
            }
            ~FileSizeLimitOfNemotron3Test() {
                setrlimit(RLIMIT_FSIZE, &saved);
                std::signal(SIGXFSZ, savedHandler);
            }
        } limit;
        try {
            // The load has to throw Nemotron3Error with modelLoadFailed and name the marker, not
            // succeed quietly.
            load();
            ADD_FAILURE() << "the marker failure went unreported";
        } catch (const Nemotron3Error& error) {
            EXPECT_EQ(error.code(), Nemotron3Error::Code::modelLoadFailed);
            EXPECT_NE(std::string(error.what()).find(".murmel-nemotron3-weights"), std::string::npos);
        }
    }
    // The failed write left no temporary file beside the marker.
    for (const auto& entry : fs::directory_iterator(repository)) {
        // Any temporary marker file has to be removed after the failed write.
        EXPECT_EQ(entry.path().filename().string().find(".murmel-nemotron3-weights.tmp"), std::string::npos) << entry.path();
    }
    // A marker path that is no file counts as stale: the folder is replaced, not read as text.
    fs::remove(repository / ".murmel-nemotron3-weights");
    // A directory at the marker's path counts as a stale marker: the cache is replaced and a
    // regular marker file written.
    fs::create_directories(repository / ".murmel-nemotron3-weights");
    EXPECT_EQ(load().silenceEmbedding().size(), 512u);
    EXPECT_TRUE(fs::is_regular_file(repository / ".murmel-nemotron3-weights"));
}

TEST_F(Nemotron3OnnxTest, AssetsAreCheckedWhenTheModelLoads) {
    const auto config = nemotron3test::config(true);
    const auto folder = nemotron3test::writeModel(graphs_, directory.path() / "assets", config);
    const auto expectFailure = [&](const std::string& message) {
        try {
            Nemotron3Models::load(config, folder, platform::MLComputeUnits::cpuOnly);
            ADD_FAILURE() << "loaded";
        } catch (const Nemotron3Error& error) {
            EXPECT_EQ(error.message(), message);
        }
    };
    const auto silence = nemotron3test::readText(folder / "learnable_sil_emb.bin");
    // 2048 bytes hold 512 floats; the 2 extra bytes are not a whole float, so 512 floats are read
    // and the load succeeds.
    std::ofstream(folder / "learnable_sil_emb.bin", std::ios::binary) << silence << "ab";  // 2,050 bytes: 512 floats
    EXPECT_EQ(Nemotron3Models::load(config, folder, platform::MLComputeUnits::cpuOnly).silenceEmbedding().size(), 512u);
    // 2044 bytes are 511 floats, one short, which fails with the float count in the message.
    std::ofstream(folder / "learnable_sil_emb.bin", std::ios::binary) << silence.substr(0, 2044);
    expectFailure("learnable_sil_emb.bin has 511 floats, expected 512");
    fs::remove(folder / "learnable_sil_emb.bin");
    expectFailure("Missing learnable_sil_emb.bin in " + folder.string());
    std::ofstream(folder / "learnable_sil_emb.bin", std::ios::binary) << silence;
    const auto projection = nemotron3test::readText(folder / "pre_encode_proj_t.bin");
    // 1024 × 512 × 4 bytes = 2097152; four bytes fewer fails with the required shape in the
    // message.
    std::ofstream(folder / "pre_encode_proj_t.bin", std::ios::binary) << projection.substr(0, 2097148);
    expectFailure("Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " + folder.string());
    // Without the compiled folder, and with no package beside it, loading names both forms it
    // looked for.
    fs::remove_all(folder / config.modelFileName);
    expectFailure("Neither Nemotron3Diarizer_tiny_split.mlmodelc nor its .mlpackage found at " + folder.string());

    // A monolithic value refuses the split path before reading anything.
    auto mono = Nemotron3Models::load(nemotron3test::config(),
                                      nemotron3test::writeModel(graphs_, directory.path() / "mono", nemotron3test::config()),
                                      platform::MLComputeUnits::cpuOnly);
    try {
        // runSplit checks the configuration before it touches the chunk or the state.
        mono.runSplit({}, 0, Nemotron3StreamingState(nemotron3test::config()), nemotron3test::config());
        ADD_FAILURE();
    } catch (const Nemotron3Error& error) {
        EXPECT_EQ(std::string(error.what()), "Invalid Nemotron 3 diarization state: runSplit called on a non-split configuration");
    }
}

// The split graph sees the live cache and FIFO rows packed before the chunk's real rows, then padding
// that the bias and the mask exclude.
TEST_F(Nemotron3OnnxTest, TheSplitGraphGetsACompactSequence) {
    const auto config = nemotron3test::config(true);
    const auto folder = nemotron3test::writeModel(graphs_, directory.path() / "packing", config);
    const auto real = Nemotron3Models::load(config, folder, platform::MLComputeUnits::cpuOnly);
    std::vector<float> packed, bias, mask;
    testsupport::ScriptedModel recorder(real.model()->modelDescription(),
                                        [&](const platform::MLFeatureProvider& in, platform::MLState*) {
                                            packed = in.featureValue("packed")->multiArrayValue()->floatValues();
                                            bias = in.featureValue("attn_bias")->multiArrayValue()->floatValues();
                                            mask = in.featureValue("output_mask")->multiArrayValue()->floatValues();
                                            const auto out = real.model()->prediction(in);
                                            platform::MLFeatureDictionary values;
                                            for (const auto& name : out->featureNames()) values[name] = *out->featureValue(name);
                                            return values;
                                        });
    Nemotron3Models models(config, recorder.load(directory.path(), "Recorder.mlmodelc"), real.silenceEmbedding(),
                           real.preEncodeProjection(), 0);
    Nemotron3StreamingState state(config);
    // Two cache rows of 3.0 and one FIFO row of 4.0 make the live rows easy to spot in the packed
    // input.
    state.spkcacheLength = 2;
    state.fifoLength = 1;
    std::fill(state.spkcache.begin(), state.spkcache.begin() + 2 * 512, 3.0f);
    std::fill(state.fifo.begin(), state.fifo.begin() + 512, 4.0f);
    const std::vector<float> chunk(static_cast<std::size_t>(config.chunkMelFrames()) * 128, 0.5f);
    // ceil(20 / 8) = 3 encoder rows.
    const auto output = models.runSplit(chunk, 20, state, config);  // 20 mel frames: 3 encoder rows
    EXPECT_EQ(output.chunkLength, 3);
    ASSERT_EQ(packed.size(), static_cast<std::size_t>(config.packedFrames()) * 512);
    // Packed order: cache rows 0–1, FIFO row 2, chunk rows 3–5, then zeros.
    EXPECT_EQ(packed[0], 3.0f);
    EXPECT_EQ(packed[2 * 512], 4.0f);
    EXPECT_NEAR(packed[3 * 512], output.chunkEmbeddings[0], 1e-6f);
    EXPECT_NEAR(packed[5 * 512 + 7], output.chunkEmbeddings[2 * 512 + 7], 1e-6f);
    EXPECT_TRUE(std::all_of(packed.begin() + 6 * 512, packed.end(), [](float v) { return v == 0; }));
    for (int i = 0; i < config.packedFrames(); ++i) {
        // The first 6 rows, 2 + 1 + 3, get bias 0 and mask 1; all padding rows get bias −30000 and
        // mask 0.
        EXPECT_EQ(bias[static_cast<std::size_t>(i)], i < 6 ? 0.0f : -30000.0f);
        EXPECT_EQ(mask[static_cast<std::size_t>(i)], i < 6 ? 1.0f : 0.0f);
    }
    // The projection is the plain product of the stacked mel frames with the stored matrix.
    float expected = 0;
    // 1024 inputs are 8 stacked mel frames of 128 bins, all 0.5, so output column 0 is 0.5 times
    // the sum of matrix column 0 (stride 512).
    for (int k = 0; k < 1024; ++k) expected += 0.5f * (*real.preEncodeProjection())[static_cast<std::size_t>(k) * 512];
    EXPECT_NEAR(output.chunkEmbeddings[0], expected, 1e-4f);
}

}  // namespace nemotron3_tests

#include "Murmel/ASR/NemotronTranscribeLite/NemotronTranscribeLiteManager.hpp"
#include "Murmel/ASR/NemotronTranscribeLite/NemotronTranscribeLiteSpeakers.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/TinyRecognizers.hpp"
#include "Support/GeneratedAudio.hpp"

namespace nemotron3_tests {

// The lite recogniser's speaker labels come from the Nemotron 3 diarizer with the offline preset, its
// model fetched from the hub on first use.
class Nemotron3LiteTest : public Nemotron3HubTest {
protected:
    // Publishes the offline preset's model beside the others.
    void publishOffline() {
        // Compiles the offline ONNX graph into the offline preset's model folder under
        // monolithic/v2, then registers every file with the hub.
        const auto offline = Nemotron3Config::offline();
        const auto published = directory.path() / "offline-published";
        const auto onnx = graphs_ / "nemotron3-offline.onnx";
        platform::OnnxModelKind::writeCompiledFolder(published / "monolithic" / "v2" / offline.modelFileName, onnx,
                                                     platform::OnnxModelKind::describe(onnx));
        for (const auto& entry : fs::recursive_directory_iterator(published)) {
            if (entry.is_regular_file()) {
                hub.addFile(Repo(Repo::nemotron3Diarization).remotePath(),
                            fs::relative(entry.path(), published).generic_string(), nemotron3test::readText(entry.path()));
            }
        }
    }
};

TEST_F(Nemotron3LiteTest, TheLiteRecognisersDiarizationUsesTheOfflinePreset) {
    const auto offline = Nemotron3Config::offline();
    publishOffline();
    const auto audio = testAudio(3.0);
    // Diarization fetches the offline model from the hub into the models directory; 3 s gives
    // (48000 + 112) / 160 + 1 = 301 frames.
    const auto diarization = NemotronTranscribeLiteSpeakers::diarize(audio, platform::MLComputeUnits::cpuOnly, {},
                                                                      directory.path() / "models");
    EXPECT_EQ(diarization.frameCount, 301);
    // A folder load requires the silence embedding inside the model folder, while the hub keeps it
    // at the repository root.
    fs::copy_file(repository / "learnable_sil_emb.bin", repository / "monolithic" / "v2" / "learnable_sil_emb.bin");
    Nemotron3Diarizer local(offline, Nemotron3Models::load(offline, repository / "monolithic" / "v2",
                                                           platform::MLComputeUnits::cpuOnly));
    // Loading the same offline model locally gives exactly the same probabilities.
    EXPECT_EQ(diarization.probabilities, local.processComplete(audio).probabilities);
    platform::CancellationToken cancelled;
    // A token cancelled beforehand makes diarize throw CancellationError.
    cancelled.cancel();
    EXPECT_THROW(NemotronTranscribeLiteSpeakers::diarize(audio, platform::MLComputeUnits::cpuOnly, cancelled,
                                                         directory.path() / "models"),
                 platform::CancellationError);
}

// The lite recogniser's own words, each labelled with the speaker the offline diarization gives its start.
TEST_F(Nemotron3LiteTest, TheLiteRecogniserLabelsItsOwnWordsWithTheDiarizersSpeakers) {
    // The tiny recogniser's generator needs audio tools; without them the test is skipped with the
    // reason.
    if (const auto why = testsupport::missingAudioTools(); !why.empty()) GTEST_SKIP() << why;
    const auto made = tinyrecognizers::generated("tiny_didu.py", "mel_filterbank.bin");
    ASSERT_TRUE(made) << "the tiny Rirarivave Didu generator failed";
    const auto folder = directory.path() / "didu";
    fs::create_directories(folder / "coreml");
    fs::create_directories(folder / "assets");
    // The tiny encoder and CTC head are written as compiled models under the names the lite models
    // load.
    tinyrecognizers::writeOnnxModel(*made / "Encoder.onnx", folder / "coreml", "lite_encoder_w48");
    tinyrecognizers::writeOnnxModel(*made / "CtcHead.onnx", folder / "coreml", "lite_ctc_head_w48");
    for (const char* file : {"vocab.json", "mel_window.bin", "mel_filterbank.bin"}) {
        fs::copy_file(*made / file, folder / "assets" / file);
    }
    publishOffline();
    NemotronTranscribeLiteManager manager(NemotronTranscribeLiteModels::load(folder));
    const auto audio = testAudio(3.0);

    const auto labelled = manager.transcribeWithSpeakers(audio, platform::MLComputeUnits::cpuOnly, directory.path() / "models");
    const auto plain = manager.transcribe(audio);
    const auto diarization = NemotronTranscribeLiteSpeakers::diarize(audio, platform::MLComputeUnits::cpuOnly, {},
                                                                      directory.path() / "models");
    // The labels are computed independently from the plain transcription's words, the diarization
    // and the encoder frame count, with 8 speakers.
    const auto speakers = NemotronTranscribeLiteSpeakers::speakers(
        plain.words, diarization.probabilities, diarization.frameCount,
        NemotronTranscribeLiteSpeakers::encoderFrames(audio.size()), 8);
    ASSERT_EQ(labelled.words.size(), plain.words.size());
    ASSERT_FALSE(plain.words.empty()) << "the tiny recogniser heard nothing to label";
    // Labelling must keep each word's text and start unchanged and add exactly the independently
    // computed speaker.
    for (std::size_t i = 0; i < plain.words.size(); ++i) {
        EXPECT_EQ(labelled.words[i].text, plain.words[i].text) << i;
        EXPECT_EQ(labelled.words[i].start, plain.words[i].start) << i;
        EXPECT_EQ(labelled.words[i].speaker, speakers[i]) << i;
    }
    EXPECT_EQ(labelled.durationSeconds, 3.0);
    // The diarizer's time is reported alongside the recogniser's timings.
    EXPECT_TRUE(labelled.timings.diarizerSeconds.has_value());

    // Too little audio for the recogniser: its error, not the diarizer's.
    const std::vector<float> tooShort(100, 0.0f);
    // 100 samples are too few for the recogniser, so the call fails with ASRError, not a
    // Nemotron3Error.
    EXPECT_THROW(manager.transcribeWithSpeakers(tooShort, platform::MLComputeUnits::cpuOnly, directory.path() / "models"),
                 ASRError);
}

}  // namespace nemotron3_tests
