/*
 * Checks the Sortformer configuration presets and their validation, and how the feature loader
 * cuts mel frames into chunks. It also checks the state updater's FIFO, speaker cache,
 * compression, score boosting, silence profile and input-length errors. The state tests use
 * 8-float embeddings whose first value is the frame number, and predictions that make speaker
 * (frame mod 4) active. With these, lengths and the identity of every kept frame can be read
 * straight off the state. run() feeds a series of 14-frame chunks through streamingUpdate and
 * records the FIFO and cache lengths after each one.
 */
#include "Murmel/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Murmel/Diarizer/Sortformer/SortformerError.hpp"
#include "Murmel/Diarizer/Sortformer/SortformerFeatureLoader.hpp"
#include "Murmel/Diarizer/Sortformer/SortformerStateUpdater.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>
#include <cmath>
#include <limits>

using namespace murmel;
using Variant = ModelNames::Sortformer::Variant;

namespace sortformer_state_tests {

TEST(SortformerConfiguration, PresetsInitialiserAndGeometry) {
    const auto fast = SortformerConfig::defaultConfig();
    // The default is the fast v2.1 preset; fast v2 differs from it only in its variant.
    EXPECT_EQ(fast, SortformerConfig::fastV2_1());
    auto v2 = SortformerConfig::fastV2();
    EXPECT_EQ(v2.modelVariant, Variant::fastV2);
    v2.modelVariant = Variant::fastV2_1;
    EXPECT_EQ(v2, fast);
    EXPECT_EQ(SortformerConfig::balancedV2_1().fifoLen, 188);
    EXPECT_EQ(SortformerConfig::balancedV2_1().spkcacheUpdatePeriod, 144);
    EXPECT_FLOAT_EQ(fast.frameDurationSeconds(), 0.08f);
    // 112 mel frames are (1 left + 6 core + 7 right) × 8, and the 48 core mel frames are 6 × 8.
    EXPECT_EQ(fast.chunkMelFrames(), 112);
    EXPECT_EQ(fast.coreFrames(), 48);
    EXPECT_EQ(SortformerConfig::highContextV2().chunkMelFrames(), 3048);
    EXPECT_EQ(SortformerConfig::efficientV2_1().chunkMelFrames(), 264);
    // Compatibility compares geometry, not variant: fast v2 and v2.1 match, fast and balanced do
    // not.
    EXPECT_TRUE(SortformerConfig::fastV2().isCompatible(SortformerConfig::fastV2_1()));
    EXPECT_FALSE(SortformerConfig::fastV2_1().isCompatible(SortformerConfig::balancedV2_1()));

    const auto make = [](int chunkLen, int fifoLen, int spkcacheLen, int period) {
        return SortformerConfig::make(Variant::fastV2_1, ModelNames::Sortformer::ModelPrecision::fp16, chunkLen, 1, 7,
                                      fifoLen, spkcacheLen, period, 0.2f, 3, 0.25f, 0.05f, 0.75f, 1.5f, 0.5f, false);
    };
    // make() clamps out-of-range values instead of refusing them. A zero chunk length becomes 1, a
    // 10-frame cache becomes 16, and period 500 is lowered to 46 while 2 is raised to 6.
    EXPECT_EQ(make(0, 40, 188, 31).chunkLen, 1);
    EXPECT_EQ(make(6, 40, 10, 31).spkcacheLen, 16);
    EXPECT_EQ(make(6, 40, 188, 500).spkcacheUpdatePeriod, 46);
    EXPECT_EQ(make(6, 40, 188, 2).spkcacheUpdatePeriod, 6);

    EXPECT_EQ(std::string(SortformerError::invalidState("x").what()), "Invalid state: x");
    EXPECT_EQ(std::string(SortformerError::notInitialized().what()),
              "Sortformer diarizer not initialized. Call initialize() first.");
    EXPECT_EQ(std::string(SortformerError::invalidAudioData().what()), "Invalid audio data provided.");
    // notInitialized carries its whole message in what(); text() stays empty.
    EXPECT_TRUE(SortformerError::notInitialized().text().empty());
}

TEST(SortformerConfiguration, ValuesTheDiarizerCannotWorkWithAreRefused) {
    struct Case {
        const char* name;
        void (*change)(SortformerConfig&);
    };
    const Case cases[] = {
        {"chunkLen", [](SortformerConfig& c) { c.chunkLen = 0; }},
        {"chunkLeftContext", [](SortformerConfig& c) { c.chunkLeftContext = -1; }},
        {"subsamplingFactor", [](SortformerConfig& c) { c.subsamplingFactor = 0; }},
        {"numSpeakers", [](SortformerConfig& c) { c.numSpeakers = 0; }},
        {"predScoreThreshold", [](SortformerConfig& c) { c.predScoreThreshold = 1.5f; }},
        {"melFeatures", [](SortformerConfig& c) { c.melFeatures = 64; }},
    };
    const std::vector<float> second(16000, 0.0f);
    // Each case breaks one field, and the loader's constructor must refuse it with
    // configurationError and name the field in its message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = SortformerConfig::defaultConfig();
        c.change(config);
        try {
            SortformerFeatureLoader loader(config, second);
            ADD_FAILURE() << "accepted";
        } catch (const SortformerError& error) {
            EXPECT_EQ(error.code(), SortformerError::Code::configurationError);
            EXPECT_NE(std::string(error.what()).find(c.name), std::string::npos) << error.what();
        }
    }
}

TEST(SortformerStreamingStateRecord, FreshAndCleanedStates) {
    SortformerStreamingState state(SortformerConfig::defaultConfig());
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(512, 0.0f));
    EXPECT_FALSE(state.spkcachePreds);
    EXPECT_FALSE(state.fifoPreds);
    // The fresh state reserves room for the full cache plus one update period, (188 + 31) × 512
    // floats. Its silence mean starts at zero and it holds no predictions yet.
    EXPECT_GE(state.spkcache.capacity(), (188u + 31u) * 512u);
    state.cleanup();
    EXPECT_TRUE(state.meanSilenceEmbedding.empty());
}

// One second gives 16000/160 + 1 = 101 mel frames. Cores are 48 mel frames, left context 8, and
// right context clipped at the end. Chunk 0 gets 101 − 48 = 53 on its right, chunk 1 gets 101 − 96
// = 5, and chunk 2's core is the last 5 frames.
TEST(SortformerFeatureLoaderChunks, OneSecondAndNothing) {
    std::vector<float> second(16000);
    for (std::size_t i = 0; i < second.size(); ++i) second[i] = 0.1f * std::sin(0.05f * static_cast<float>(i));
    SortformerFeatureLoader loader(SortformerConfig::defaultConfig(), second);
    EXPECT_EQ(loader.featLength, 101);
    EXPECT_EQ(loader.numChunks(), 3);
    const int cores[][2] = {{0, 48}, {48, 96}, {96, 101}};
    const int lefts[] = {0, 8, 8};
    const int rights[] = {53, 5, 0};
    for (int k = 0; k < 3; ++k) {
        const auto chunk = loader.next();
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->leftOffset, lefts[k]);
        EXPECT_EQ(chunk->rightOffset, rights[k]);
        const int span = cores[k][1] - cores[k][0] + lefts[k] + rights[k];
        EXPECT_EQ(chunk->chunkLength, span);
        EXPECT_EQ(chunk->chunkFeatures.size(), static_cast<std::size_t>(span) * 128);
        // Each chunk starts in the feature sequence at its core start minus its left context.
        EXPECT_EQ(chunk->chunkFeatures[0], loader.featSeq[static_cast<std::size_t>(cores[k][0] - lefts[k]) * 128]);
    }
    EXPECT_FALSE(loader.next());
    // Empty audio yields no chunk at all.
    SortformerFeatureLoader empty(SortformerConfig::defaultConfig(), std::vector<float>{});
    EXPECT_FALSE(empty.next());
}

// A configuration with 8-float embeddings so that the tables stay small.
SortformerConfig narrow(int fifo = 40, int cache = 188, int period = 31) {
    auto config = SortformerConfig::defaultConfig();
    // preEncoderDims 8 is the stride of every embedding table below.
    config.preEncoderDims = 8;
    config.fifoLen = fifo;
    config.spkcacheLen = cache;
    config.spkcacheUpdatePeriod = period;
    return config;
}

// Embeddings whose first value is the frame's number.
std::vector<float> embeddings(int frames, int first, int dims = 8) {
    std::vector<float> values(static_cast<std::size_t>(frames * dims), 0.5f);
    for (int f = 0; f < frames; ++f) values[static_cast<std::size_t>(f * dims)] = static_cast<float>(first + f);
    return values;
}
// What a model would say of every frame it sees: speaker (frame number mod 4) active.
std::vector<float> modelPredictions(const SortformerStreamingState& state, const std::vector<float>& chunk, int dims = 8) {
    std::vector<float> values;
    const auto add = [&values](float number) {
        for (int s = 0; s < 4; ++s) values.push_back(s == static_cast<int>(number) % 4 ? 0.8f : 0.1f);
    };
    // Predictions follow the model's input order, four values per frame: cache frames, then FIFO
    // frames, then chunk frames.
    for (int i = 0; i < state.spkcacheLength; ++i) add(state.spkcache[static_cast<std::size_t>(i * dims)]);
    for (int i = 0; i < state.fifoLength; ++i) add(state.fifo[static_cast<std::size_t>(i * dims)]);
    for (std::size_t i = 0; i < chunk.size() / static_cast<std::size_t>(dims); ++i) add(chunk[i * static_cast<std::size_t>(dims)]);
    return values;
}

struct Trace {
    std::vector<int> fifo, cache;
};
Trace run(const SortformerConfig& config, int chunks) {
    const SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    Trace trace;
    for (int chunk = 0; chunk < chunks; ++chunk) {
        // Chunk k is numbered from 6k. The first has no left context and confirms 7 frames; later
        // ones have 1 left and 7 right and confirm 6.
        const auto embs = embeddings(14, chunk * 6);
        const auto result = updater.streamingUpdate(state, embs, modelPredictions(state, embs), chunk == 0 ? 0 : 1, 7);
        EXPECT_EQ(result.confirmedFrameCount(), chunk == 0 ? 7 : 6);
        trace.fifo.push_back(state.fifoLength);
        trace.cache.push_back(state.spkcacheLength);
        // After every update, each table's size matches its length: 8 floats per embedding frame
        // and 4 per prediction frame.
        EXPECT_EQ(state.fifo.size(), static_cast<std::size_t>(state.fifoLength) * 8);
        EXPECT_EQ(state.fifoPreds->size(), static_cast<std::size_t>(state.fifoLength) * 4);
        EXPECT_EQ(state.spkcache.size(), static_cast<std::size_t>(state.spkcacheLength) * 8);
        if (state.spkcachePreds) {
            EXPECT_EQ(state.spkcachePreds->size(), static_cast<std::size_t>(state.spkcacheLength) * 4);
        }
    }
    return trace;
}

TEST(SortformerStateUpdates, TheFifoFillsSpillsAndTheCacheCompresses) {
    {
        SCOPED_TRACE("default");
        // The first chunk has no left context: 7 core frames, then 6 per chunk. The 7th chunk brings the
        // FIFO to 43 and spills 31; the cache grows by 31 until it would hold 217 and is compressed.
        const auto trace = run(narrow(), 45);
        EXPECT_EQ(std::vector<int>(trace.fifo.begin(), trace.fifo.begin() + 8), (std::vector<int>{7, 13, 19, 25, 31, 37, 12, 18}));
        EXPECT_EQ(trace.cache[6], 31);
        const auto first = std::find(trace.cache.begin(), trace.cache.end(), 188);
        ASSERT_NE(first, trace.cache.end());
        // The last length before compression is 6 × 31 = 186, and once 188 is reached it stays.
        EXPECT_EQ(*(first - 1), 186);
        for (auto it = first; it != trace.cache.end(); ++it) EXPECT_EQ(*it, 188);
        for (const int f : trace.fifo) EXPECT_LE(f, 40);
    }
    {
        SCOPED_TRACE("balancedV2");
        // With FIFO 188 and period 144, the FIFO first exceeds 188 at 7 + 6 × 31 = 193, spills 144
        // and keeps 49.
        const auto trace = run(narrow(188, 188, 144), 60);
        const auto spill = std::find_if(trace.cache.begin(), trace.cache.end(), [](int c) { return c > 0; });
        ASSERT_NE(spill, trace.cache.end());
        EXPECT_EQ(*spill, 144);
        EXPECT_EQ(trace.fifo[static_cast<std::size_t>(spill - trace.cache.begin())], 193 - 144);
        const auto second = std::find_if(spill, trace.cache.end(), [](int c) { return c != 144; });
        ASSERT_NE(second, trace.cache.end());
        EXPECT_EQ(*second, 188);  // 288 frames, compressed at once
    }
}

TEST(SortformerStateUpdates, CompressionKeepsConfidentFramesAndSilenceSlots) {
    const auto config = narrow(40, 32, 6);
    const SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    state.meanSilenceEmbedding.assign(8, -1.0f);
    // 40 cache frames: speaker (f mod 4) confident in frame f.
    state.spkcache = embeddings(40, 0);
    state.spkcacheLength = 40;
    // Predictions built from an empty state cover only the 40 given frames, 160 values.
    state.spkcachePreds = modelPredictions(SortformerStreamingState(config), state.spkcache);
    updater.compressSpkcache(state);
    ASSERT_EQ(state.spkcacheLength, 32);
    // Quota 32/4 − 3 = 5: the 3 strongest frames of each speaker (its two newest, boosted as latest, and
    // its earliest) get the strong boost, its 7 strongest the weak one. 12 slots go to the silence
    // padding, the other 20 to the best scores, ties to the lower speaker: speakers 0 and 1 keep 7 frames,
    // 2 and 3 keep 3. Each speaker's frames in time order, then its 3 silence slots.
    const std::vector<std::vector<int>> kept{{0, 4, 8, 12, 16, 32, 36}, {1, 5, 9, 13, 17, 33, 37}, {2, 34, 38}, {3, 35, 39}};
    std::vector<float> expected;
    std::vector<float> expectedPreds;
    for (int speaker = 0; speaker < 4; ++speaker) {
        for (const int frame : kept[static_cast<std::size_t>(speaker)]) {
            expected.push_back(static_cast<float>(frame));
            for (int s = 0; s < 4; ++s) expectedPreds.push_back(s == speaker ? 0.8f : 0.1f);
        }
        // Silence slots carry the silence mean of -1 and all-zero predictions.
        for (int z = 0; z < 3; ++z) {
            expected.push_back(-1.0f);
            for (int s = 0; s < 4; ++s) expectedPreds.push_back(0.0f);
        }
    }
    std::vector<float> firsts;
    // Only each frame's first value is compared, since it carries the frame's number.
    for (int j = 0; j < 32; ++j) firsts.push_back(state.spkcache[static_cast<std::size_t>(j * 8)]);
    EXPECT_EQ(firsts, expected);
    EXPECT_EQ(*state.spkcachePreds, expectedPreds);
    // Where nobody is confident, every slot is silence.
    state.spkcache = embeddings(40, 0);
    state.spkcacheLength = 40;
    state.spkcachePreds = std::vector<float>(160, 0.3f);
    updater.compressSpkcache(state);
    // All 32 slots take the silence mean, with zero predictions.
    EXPECT_EQ(state.spkcache, std::vector<float>(32 * 8, -1.0f));
    EXPECT_EQ(*state.spkcachePreds, std::vector<float>(32 * 4, 0.0f));
}

TEST(SortformerStateUpdates, ScoreStepsAndTheSilenceProfile) {
    const auto config = narrow();
    const SortformerStateUpdater updater(config);
    const float inf = std::numeric_limits<float>::infinity();
    // Every finite score is boosted when k reaches the frame count; -inf stays.
    const std::vector<float> scores{1, -inf, 2, 0, 3, 0, 0, 0};
    const auto boosted = updater.boostTopKScores(scores, 2, 5, 1.0f);
    // The boost is 0.6931472 times the scale, here 1.
    EXPECT_FLOAT_EQ(boosted[0], 1 + 0.6931472f);
    EXPECT_EQ(boosted[1], -inf);
    EXPECT_FLOAT_EQ(boosted[4], 3 + 0.6931472f);
    // k of 0 returns the scores unchanged.
    EXPECT_EQ(updater.boostTopKScores(scores, 2, 0, 1.0f), scores);
    // Ties: the earlier frame wins.
    const std::vector<float> tied{1, 0, 0, 0, 1, 0, 0, 0};
    // Indices 0 and 4 are frames 0 and 2 of speaker 0 with equal scores. With k of 1, only frame 0
    // is boosted, by twice 0.6931472 at scale 2.
    EXPECT_FLOAT_EQ(updater.boostTopKScores(tied, 2, 1, 2.0f)[0], 1 + 2 * 0.6931472f);
    EXPECT_EQ(updater.boostTopKScores(tied, 2, 1, 2.0f)[4], 1.0f);
    // A table of only minus infinity selects no index.
    const auto [indices, disabled] = updater.getTopKIndices(std::vector<float>(4 * 4, -inf), 4, 0);
    EXPECT_TRUE(indices.empty());

    SortformerStreamingState state(config);
    const std::vector<float> embs(16, 2.0f);
    // Two 8-float frames. The first frame's predictions reach 0.2 and the second's stay lower, so
    // only the second counts and the mean becomes its embedding, 2.0.
    updater.updateSilenceProfile(state, embs, std::vector<float>{0.2f, 0, 0, 0, 0.1f, 0.05f, 0, 0}, 2);
    EXPECT_EQ(state.silenceFrameCount, 1);  // exactly 0.2 is not silence
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(8, 2.0f));
}

TEST(SortformerStateUpdates, ShortInputsAreRefusedWithTheirMessages) {
    const auto config = narrow();
    const SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    // One chunk with 1 left and 7 right context puts 6 frames into the FIFO; its 14 frames need 56
    // predictions.
    updater.streamingUpdate(state, embeddings(14, 0), std::vector<float>(56, 0.1f), 1, 7);
    const auto expectError = [&](std::vector<float> chunk, std::vector<float> preds, int lc, int rc,
                                 SortformerError::Code code, const std::string& message) {
        // Each attempt runs on a copy and then compares the FIFO, so a refused update must leave
        // the state as it was.
        SortformerStreamingState copy = state;
        try {
            updater.streamingUpdate(copy, chunk, preds, lc, rc);
            ADD_FAILURE() << message;
        } catch (const SortformerError& error) {
            EXPECT_EQ(error.code(), code);
            EXPECT_EQ(std::string(error.what()), message);
        }
        EXPECT_EQ(copy.fifoLength, state.fifoLength);
        EXPECT_EQ(copy.fifo, state.fifo);
    };
    using Code = SortformerError::Code;
    // 6 FIFO frames + 14 chunk frames: 80 values are needed.
    expectError(embeddings(14, 6), std::vector<float>(79, 0.1f), 1, 7, Code::insufficientPredsLength,
                "Insufficient preds length: Not enough predictions for tentative predictions in streaming update: 80 > 79");
    // The chunk check needs 6 FIFO + 1 left + 6 core = 13 frames, 52 values. Here 51 fails both
    // this check and the 80-value one, yet the chunk message wins, so the chunk check runs before
    // the tentative check.
    expectError(embeddings(14, 6), std::vector<float>(51, 0.1f), 1, 7, Code::insufficientPredsLength,
                "Insufficient preds length: Not enough predictions for chunk in streaming update: 52 > 51");
    // The FIFO alone needs 6 × 4 = 24. With 23 every check fails and the FIFO message is reported,
    // so the FIFO check comes first.
    expectError(embeddings(14, 6), std::vector<float>(23, 0.1f), 1, 7, Code::insufficientPredsLength,
                "Insufficient preds length: Not enough predictions for FIFO in streaming update: 24 > 23");
    // 5 embedding frames give 40 values, fewer than the 64 required.
    expectError(embeddings(5, 6), std::vector<float>(80, 0.1f), 1, 7, Code::insufficientChunkLength,
                "Insufficient chunk length: Not enough chunk embeddings for streaming update: 64 > 40");
    // A chunk without right context leaves nothing tentative.
    SortformerStreamingState copy = state;
    // 7 frames with 1 left and no right context confirm 6, and the predictions need (6 + 7) × 4 =
    // 52 values.
    const auto result = updater.streamingUpdate(copy, embeddings(7, 6), std::vector<float>(52, 0.1f), 1, 0);
    EXPECT_TRUE(result.tentative.empty());
    EXPECT_EQ(result.confirmedFrameCount(), 6);
}

}  // namespace sortformer_state_tests
