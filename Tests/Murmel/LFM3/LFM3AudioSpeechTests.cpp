// The LFM3-Audio speech output: the speech model set and codec head, the depth decoder's draw and
// sampling against a NumPy reference with the same seed, the presence history and codebook embedding,
// the codec worker's streaming and overlap-add, and whole syntheses over the scripted speaker.
#include "Murmel/LFM3Audio/LFM3AudioError.hpp"
#include "Murmel/LFM3Audio/LFM3AudioManager.hpp"
#include "Murmel/LFM3/TinyLFM3Manager.hpp"
#include "Murmel/Shared/Audio/AudioWAV.hpp"
#include "Murmel/LFM3Audio/LFM3AudioSpeechRuntime.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <thread>
#include <random>

namespace lfm3_speech_tests {

using namespace murmel;
namespace fs = std::filesystem;
using platform::Float16;

// Fixture shared by the tests that need models: it writes the tiny pack into a fresh temporary
// directory, loads the speech models from it, and offers helpers that build a depth decoder or a
// whole manager over the same files.
class LFM3AudioSpeechTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        // GTEST_SKIP only leaves SetUp. The test body is then skipped, so no test ever sees the
        // default-constructed models_.
        if (!pack_.write(directory_.path(), true, whyNot)) GTEST_SKIP() << whyNot;
        models_ = LFM3AudioSpeechModels::load(directory_.path(), std::nullopt, {});
    }

    // Each call builds a new decoder over the fixture's shared depth inputs and tables. Only the
    // sampling rules differ between calls, so tests can compare decoders side by side.
    std::unique_ptr<LFM3AudioDepthDecoder> decoder(LFM3AudioSpeechSampling sampling) const {
        return std::make_unique<LFM3AudioDepthDecoder>(models_.depth.depthIn, models_.depth.depthPass, models_.depth.tables, sampling);
    }

    // The speech loader is installed before the full model set is loaded. Tests change pack_
    // fields after this call and still get different results, so those fields are read during
    // synthesis, not at load.
    std::unique_ptr<LFM3AudioManager> manager() {
        LFM3AudioSpeechModels::installLoader();
        return std::make_unique<LFM3AudioManager>(
            LFM3AudioModels::load(directory_.path(), LFM3AudioBackend::coreML, std::nullopt, true, {}));
    }

    // Returns the text of any std::exception the body throws, or "no error". An EXPECT_EQ on the
    // message therefore also fails, readably, when nothing is thrown.
    static std::string message(const std::function<void()>& body) {
        try {
            body();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    }

    testsupport::TemporaryDirectory directory_;
    // Its spanFrames, spans and failing fields script how the tiny backbone behaves in the
    // synthesis tests.
    tinylfm3::ManagerPack pack_;
    LFM3AudioSpeechModels models_;
};

// ------------------------------------------------------------------------------------ noise and order

TEST(LFM3AudioDepthFrame, TheLargestDrawStaysBelowOneAndItsNoiseFinite) {
    // In single precision (2^24 − 1 + 0.5) × 2^−24 rounds to 1, whose noise −ln(−ln 1) is +∞ and would win
    // every pick; the draw forms it in double precision.
    EXPECT_EQ((static_cast<float>(0xFFFFFF) + 0.5f) * 0x1p-24f, 1.0f);
    // Both settings of the flag must give the same two bounds.
    for (const bool high : {true, false}) {
        const double largest = LFM3AudioDepthFrame::uniform(~0ull, high);
        const double smallest = LFM3AudioDepthFrame::uniform(0, high);
        EXPECT_LT(largest, 1.0);
        // All ones maps to (2^24 − 0.5) × 2^−24 = 1 − 2^−25, and zero maps to 0.5 × 2^−24 = 2^−25.
        // Each draw is thus the midpoint of one of 2^24 bins, never exactly 0 or 1.
        EXPECT_EQ(largest, 1.0 - 0x1p-25);
        EXPECT_EQ(smallest, 0x1p-25);
        EXPECT_TRUE(std::isfinite(LFM3AudioDepthFrame::gumbel(largest)));
        EXPECT_NEAR(LFM3AudioDepthFrame::gumbel(largest), -std::log(-std::log(1.0 - 0x1p-25)), 1e-5);
        // At the smallest draw, −ln(−ln 2^−25) = −ln(25 ln 2), which is finite as well.
        EXPECT_NEAR(LFM3AudioDepthFrame::gumbel(smallest), -std::log(25 * std::log(2.0)), 1e-5);
    }
}

TEST(LFM3AudioDepthFrame, ASeedFixesOrderAndNoise) {
    std::vector<float> scratch;
    LFM3AudioRandom a{99}, b{99};
    const auto first = LFM3AudioDepthFrame::draw(a, scratch);
    const auto second = LFM3AudioDepthFrame::draw(b, scratch);
    EXPECT_EQ(first.order, second.order);
    EXPECT_EQ(first.noise, second.noise);
    // The scratch holds 24204 = 12 × 2017 values, twice the 12102 noise steps. The state advances
    // by one fixed constant per step, so 11 + 12102 = 12113 steps are added to the seed 99.
    EXPECT_EQ(scratch.size(), 24204u);
    // 11 steps for the order and 12102 for the noise.
    EXPECT_EQ(a.state, 99 + 12113 * 0x9E3779B97F4A7C15ull);
    // The order is a permutation of the twelve codebook indices 0 to 11.
    auto sorted = first.order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    // Generator a has already advanced, so a second draw from it gives new noise.
    EXPECT_NE(LFM3AudioDepthFrame::draw(a, scratch).noise, first.noise);
}

// A window of 2 keeps only the last two pushed frames. Frame a drops out, and a later frame with
// the same code 5 counts only once.
TEST(LFM3AudioPresenceHistory, CountsOnlyTheWindow) {
    LFM3AudioPresenceHistory history;
    const auto emptyMask = history.mask();
    EXPECT_TRUE(std::all_of(emptyMask.begin(), emptyMask.end(), [](auto v) { return v == 0; }));
    history.window = 2;
    const std::vector<std::int32_t> a(12, 5), b(12, 6), c(12, 5);
    history.push(a);
    history.push(b);
    history.push(c);
    EXPECT_EQ(history.counts[5], 1);
    EXPECT_EQ(history.counts[6], 1);
    // Counts are indexed codebook × 2017 + code, so codebook 11's code 5 sits at 11 × 2017 + 5.
    // The total of 24 is 2 frames × 12 codebooks.
    EXPECT_EQ(history.counts[11 * 2017 + 5], 1);
    EXPECT_EQ(std::accumulate(history.counts.begin(), history.counts.end(), 0), 24);
    // The mask holds half-precision flags: 1 where a code has a nonzero count, 0 elsewhere.
    const auto mask = history.mask();
    EXPECT_EQ(Float16::toFloat(mask[5]), 1.0f);
    EXPECT_EQ(Float16::toFloat(mask[7]), 0.0f);
}

TEST(LFM3AudioDepthDecoder, KthLargest) {
    std::vector<float> values = {3, 1, 2, 2};
    // Duplicates count separately: in {3, 1, 2, 2} the order is 3, 2, 2, 1, so k = 3 gives 2. A k
    // past the end gives the smallest value, k = 0 gives the largest, and an empty range gives −∞.
    EXPECT_EQ(LFM3AudioDepthDecoder::kthLargest(values.data(), 4, 1), 3);
    EXPECT_EQ(LFM3AudioDepthDecoder::kthLargest(values.data(), 4, 3), 2);
    EXPECT_EQ(LFM3AudioDepthDecoder::kthLargest(values.data(), 4, 9), 1);
    EXPECT_EQ(LFM3AudioDepthDecoder::kthLargest(values.data(), 4, 0), 3);
    EXPECT_EQ(LFM3AudioDepthDecoder::kthLargest(values.data(), 0, 1), -INFINITY);
}

// ---------------------------------------------------------------------------------------------- depth

TEST_F(LFM3AudioSpeechTest, DepthFramesMatchTheNumPyReferenceForAFixedSeed) {
    // Five rows of 2048 half-precision normals from seed 5. The same rows are written to a file
    // below so the reference script reads identical input.
    std::mt19937 random(5);
    std::normal_distribution<float> normal(0, 1);
    std::vector<std::vector<std::uint16_t>> rows(5, std::vector<std::uint16_t>(2048));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (auto& value : rows[r]) value = Float16::fromFloat(normal(random));
        rows[r][5] = Float16::fromFloat(r == 4 ? 1.0f : 0.0f);  // the last one ends the audio span
    }
    const fs::path hidden = directory_ / "hidden.f16";
    {
        std::ofstream file(hidden, std::ios::binary);
        // 4096 bytes per row is 2048 values of 2 bytes each, written raw with no header.
        for (const auto& row : rows) file.write(reinterpret_cast<const char*>(row.data()), 4096);
    }
    struct Case {
        LFM3AudioSpeechSampling sampling;
        std::uint64_t seed;
        int window;
    };
    // The three cases cover default-like sampling, a tight top-k of 3 with a strong penalty and a
    // window of 2, and temperature 0, the greedy path.
    for (const Case& test : {Case{{1.0f, 128, 1.1f, 4096}, 42, 4096}, Case{{0.7f, 3, 1.5f, 2}, 7, 2},
                             Case{{0.0f, 128, 1.0f, 4096}, 1, 4096}}) {
        const fs::path request = directory_ / "depth.json";
        const fs::path result = directory_ / "depth-result.json";
        tinylfm3::writeText(request, nlohmann::json{{"hidden", hidden.string()}, {"seed", test.seed},
                                                    {"temperature", test.sampling.temperature}, {"topk", test.sampling.topK},
                                                    {"penalty", test.sampling.penalty}, {"window", test.window}}
                                         .dump());
        // canonical resolves links, so the graphs folder is the real directory two levels above
        // the tables file, wherever the pack placed it.
        const auto graphs = fs::canonical(directory_ / "assets" / "depth_tables.f16.bin").parent_path().parent_path();
        ASSERT_TRUE(tinylfm3::runReference(graphs, "depth", {request.string(), result.string()},
                                           tinylfm3::fixture("tiny_lfm3_speech.py")));
        const auto expected = platform::parseJSON(tinylfm3::fileText(result));

        // A new decoder, generator and history per case, so the draws start from the seed exactly
        // as the reference's do.
        auto depth = decoder(test.sampling);
        LFM3AudioRandom generator{test.seed};
        LFM3AudioPresenceHistory history;
        history.window = test.window;
        std::vector<float> scratch;
        // The order per frame is draw, decode, then push the codes. The next frame's penalty
        // therefore sees this frame's codes, as in the reference.
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const auto frame = LFM3AudioDepthFrame::draw(generator, scratch);
            const auto codes = depth->frame(rows[r], frame, history);
            EXPECT_EQ(frame.order, expected["orders"][r].get<std::vector<int>>()) << "seed " << test.seed << " frame " << r;
            EXPECT_EQ(codes, expected["codes"][r].get<std::vector<std::int32_t>>()) << "seed " << test.seed << " frame " << r;
            history.push(codes);
        }
        const auto last = expected["codes"][4].get<std::vector<std::int32_t>>();
        EXPECT_NE(std::find(last.begin(), last.end(), 2016), last.end()) << "the steered row ends the span";
    }
}

TEST_F(LFM3AudioSpeechTest, SamplingRules) {
    // One codebook's worth of 2017 scores. The second argument of sample is the codebook index 1,
    // so noise and counts are read at offset 2017.
    std::vector<std::uint16_t> scores(2017, Float16::fromFloat(-1.0f));
    scores[10] = Float16::fromFloat(3.0f);
    scores[20] = Float16::fromFloat(3.0f);
    scores[30] = Float16::fromFloat(2.9f);
    scores[40] = Float16::fromFloat(NAN);
    std::vector<std::uint16_t> zeroNoise(24204, 0);
    std::vector<std::int32_t> counts(24204, 0);
    // Greedy: the first highest score, noise ignored.
    auto noisy = zeroNoise;
    noisy[2017 + 30] = Float16::fromFloat(50.0f);
    // At temperature 0, the tie between 10 and 20 goes to the lower index, and the noise of 50 on
    // 30 is ignored.
    EXPECT_EQ(decoder({0, 128, 1.0f, 4096})->sample(scores.data(), 1, noisy, counts), 10);
    // The penalty divides a present non-negative score: 20 then wins.
    counts[2017 + 10] = 1;
    // 3 / 1.1 ≈ 2.73, which now falls below the 3 at index 20.
    EXPECT_EQ(decoder({0, 128, 1.1f, 4096})->sample(scores.data(), 1, noisy, counts), 20);
    counts[2017 + 10] = 0;
    // Noise decides among the values at or above the top-k threshold; a NaN is never chosen.
    auto onNaN = zeroNoise;
    onNaN[2017 + 40] = Float16::fromFloat(100.0f);
    // With top-k 2, the threshold is the second-largest score, 3. Only 10 and 20 pass, both have
    // zero noise, and the first of them wins.
    EXPECT_EQ(decoder({1, 2, 1.0f, 4096})->sample(scores.data(), 1, onNaN, counts), 10);
    auto onThird = zeroNoise;
    onThird[2017 + 30] = Float16::fromFloat(1.0f);
    EXPECT_EQ(decoder({1, 2, 1.0f, 4096})->sample(scores.data(), 1, onThird, counts), 10) << "30 is below the top 2";
    // With top-k 3, the threshold drops to 2.9, so 30 passes, and 2.9 plus its noise of 1 beats 3.
    EXPECT_EQ(decoder({1, 3, 1.0f, 4096})->sample(scores.data(), 1, onThird, counts), 30);
    EXPECT_EQ(decoder({1, 0, 1.0f, 4096})->sample(scores.data(), 1, onThird, counts), 30) << "top-k 0 cuts nothing";
    auto onLow = zeroNoise;
    onLow[2017 + 500] = Float16::fromFloat(10.0f);
    // A top-k of −1 or of the full 2017 keeps every score. Index 500 wins with −1 + 10 = 9 against
    // 3.
    EXPECT_EQ(decoder({1, -1, 1.0f, 4096})->sample(scores.data(), 1, onLow, counts), 500);
    EXPECT_EQ(decoder({1, 2017, 1.0f, 4096})->sample(scores.data(), 1, onLow, counts), 500);
}

TEST_F(LFM3AudioSpeechTest, DepthDecoderRejectsAWrongHiddenRow) {
    auto depth = decoder({1, 128, 1.1f, 4096});
    std::vector<float> scratch;
    LFM3AudioRandom random{1};
    // The hidden row must hold exactly 2048 values; 2047 is rejected before any model runs.
    EXPECT_EQ(message([&] { depth->frame(std::vector<std::uint16_t>(2047), LFM3AudioDepthFrame::draw(random, scratch), {}); }),
              "LFM3-Audio processing failed: depth decoder hidden size 2047");
}

TEST_F(LFM3AudioSpeechTest, CodebookEmbeddingSumsTheTwelveRows) {
    LFM3AudioCodebookEmbedding embedding{models_.codebook};
    std::vector<std::int32_t> codes = {0, 1, 2015, 2016, 7, 8, 9, 10, 11, 12, 13, 14};
    const auto row = embedding.embed(codes);
    const auto* table = reinterpret_cast<const std::uint16_t*>(models_.codebook.data());
    for (const int i : {0, 1, 777, 2047}) {
        float sum = 0;
        // Each codebook c contributes row c × 2017 + code, 2048 values wide. The sum is taken in
        // float and rounded to half precision once.
        for (int c = 0; c < 12; ++c) sum += Float16::toFloat(table[(c * 2017 + codes[c]) * 2048 + i]);
        EXPECT_EQ(row[i], Float16::fromFloat(sum)) << i;
    }
    EXPECT_EQ(Float16::toFloat(row[0]), 3000.0f);
    // Code 2016 at this index was accepted above, so 2017 is the first code past the table.
    codes[3] = 2017;
    EXPECT_EQ(message([&] { embedding.embed(codes); }), "LFM3-Audio processing failed: codebook code 2017");
}

// ------------------------------------------------------------------------------------- models and head

TEST_F(LFM3AudioSpeechTest, TheModelSetAndItsErrors) {
    EXPECT_EQ(models_.codec.size(), 3u);
    // The codec functions are keyed 1, 4 and 25. Other tests remove keys 25 and 1 to check
    // chunking and the required function.
    for (const int key : {1, 4, 25}) EXPECT_TRUE(models_.codec.contains(key));
    const fs::path tables = directory_ / "assets" / "depth_tables.f16.bin";
    fs::remove(tables);
    // With a Core AI depth bundle neither the depth model nor its tables are opened.
    const auto coreAI = LFM3AudioSpeechModels::load(directory_.path(), directory_ / "bundle", {});
    EXPECT_EQ(coreAI.depth.kind, LFM3AudioSpeechModels::Depth::Kind::coreAI);
    EXPECT_EQ(message([&] { LFM3AudioSpeechModels::load(directory_.path(), std::nullopt, {}); }),
              "LFM3-Audio model not found: depth_tables.f16.bin");
    {
        std::ofstream(tables, std::ios::binary).close();
        // A file 2 bytes short of the expected 49571840 is refused, so the size is checked
        // exactly.
        fs::resize_file(tables, 49571838);
    }
    EXPECT_EQ(message([&] { LFM3AudioSpeechModels::load(directory_.path(), std::nullopt, {}); }),
              "Invalid LFM3-Audio model: depth_tables.f16.bin is 49571838 bytes, expected 49571840");
}

TEST_F(LFM3AudioSpeechTest, CodecHeadBasisAndSize) {
    const auto& head = *models_.codecHead;
    const auto& w = head.window;
    // The basis is stored row-major with 1280 columns, and each entry is scaled by the window and
    // divided by 1280.
    const auto basis = [&](int row, int n) { return head.basis[static_cast<std::size_t>(row) * 1280 + n]; };
    for (const int n : {0, 1, 320, 641, 1279}) {
        EXPECT_FLOAT_EQ(basis(0, n), w[n] / 1280);
        EXPECT_FLOAT_EQ(basis(640, n), (n % 2 == 0 ? 1 : -1) * w[n] / 1280);
        EXPECT_EQ(basis(641, n), 0.0f);
        EXPECT_EQ(basis(1281, n), 0.0f);
    }
    // At n = 320, row 1 is zero while row 642 is −2 × w[320] / 1280.
    EXPECT_NEAR(basis(1, 320), 0.0f, 1e-10);
    EXPECT_FLOAT_EQ(basis(642, 320), -2 * w[320] / 1280);
    const fs::path shortFile = directory_ / "short.f32.bin";
    {
        const auto bytes = tinylfm3::fileText(directory_ / "assets" / "codec_head.f32.bin");
        // Dropping the last 4 bytes must be refused with both sizes named in the message.
        tinylfm3::writeText(shortFile, bytes.substr(0, bytes.size() - 4));
    }
    EXPECT_EQ(message([&] { LFM3AudioCodecHead head(shortFile); }),
              "Invalid LFM3-Audio model: short.f32.bin is 2635780 bytes, expected 2635784");
}

// ---------------------------------------------------------------------------------------------- codec

// The largest difference of two signals of one length relative to the first one's peak (1 when the
// lengths differ or the first is silent).
double relativeDifference(const std::vector<float>& a, const std::vector<float>& b) {
    // Returning 1 for a length mismatch or a silent first signal makes any such comparison fail a
    // bound below 1.
    if (a.size() != b.size()) return 1;
    double peak = 0, error = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        peak = std::max(peak, std::abs(static_cast<double>(a[i])));
        error = std::max(error, std::abs(static_cast<double>(a[i]) - b[i]));
    }
    return peak > 0 ? error / peak : 1;
}

std::vector<std::vector<std::int32_t>> frames(int count) {
    std::vector<std::vector<std::int32_t>> frames;
    for (int i = 0; i < count; ++i) {
        std::vector<std::int32_t> frame(12);
        // Codes are taken mod 2016, so they stay in 0 to 2015 and never reach 2016, which the
        // codec rejects.
        for (int c = 0; c < 12; ++c) frame[c] = (i * 131 + c * 977 + 5) % 2016;
        frames.push_back(frame);
    }
    return frames;
}

TEST_F(LFM3AudioSpeechTest, CodecWorkerSampleCounts) {
    LFM3AudioCodecWorker worker(models_.codec, models_.codecHead);
    EXPECT_TRUE(worker.push({}, true).empty()) << "a flush before any frame";
    // One frame flushed at once gives 1920 samples.
    EXPECT_EQ(worker.push(frames(1), true).size(), 1920u);
    EXPECT_TRUE(worker.push({}, true).empty()) << "a second flush";
    worker.reset();
    const auto first = worker.push(frames(1), false);
    // Without a flush, only 1440 of the 1920 samples come out. The other 480 are held back and
    // released by the flush below.
    EXPECT_EQ(first.size(), 1440u);
    EXPECT_EQ(worker.push({}, true).size(), 480u);
    worker.reset();
    // After a reset, the held tail and the state are gone, so the same frame gives identical
    // samples.
    EXPECT_EQ(worker.push(frames(1), false), first) << "a reset starts the stream over";
    for (const auto& sample : first) ASSERT_TRUE(std::isfinite(sample));
}

TEST_F(LFM3AudioSpeechTest, CodecChunkingDoesNotChangeTheAudio) {
    const auto input = frames(30);
    LFM3AudioCodecWorker whole(models_.codec, models_.codecHead);
    auto all = whole.push(input, true);
    ASSERT_EQ(all.size(), 30u * 1920);

    // Without the 25 function, the 30 frames must be split over the smaller functions.
    auto withoutLargest = models_.codec;
    withoutLargest.erase(25);
    LFM3AudioCodecWorker small(withoutLargest, models_.codecHead);
    LFM3AudioCodecWorker single(models_.codec, models_.codecHead);
    std::vector<float> one;
    for (const auto& frame : input) {
        const auto part = single.push({frame}, false);
        one.insert(one.end(), part.begin(), part.end());
    }
    const auto tail = single.push({}, true);
    one.insert(one.end(), tail.begin(), tail.end());
    // Both chunkings must stay within 2% of the peak of the single-call audio, not equal it,
    // because rounding depends on how many frames each call takes.
    for (const auto& other : {small.push(input, true), one}) EXPECT_LT(relativeDifference(other, all), 0.02);
}

TEST_F(LFM3AudioSpeechTest, CodecRejectsCodesOutsideTheAudioRange) {
    LFM3AudioCodecWorker worker(models_.codec, models_.codecHead);
    auto input = frames(2);
    // 2016 is one past the codec's range, though the codebook embedding accepts it.
    input[1][3] = 2016;
    EXPECT_EQ(message([&] { worker.push(input, false); }), "LFM3-Audio processing failed: codec code 2016");
    input[1][3] = -1;
    EXPECT_EQ(message([&] { worker.push(input, false); }), "LFM3-Audio processing failed: codec code -1");
    auto withoutOne = models_.codec;
    withoutOne.erase(1);
    // The 1 function is required, so the worker fails at construction, before any push.
    EXPECT_EQ(message([&] { LFM3AudioCodecWorker(withoutOne, models_.codecHead); }),
              "LFM3-Audio model not found: CodecDecoder function f1");
}

TEST(LFM3AudioFrameQueue, HandsOverWhatWasPushed) {
    LFM3AudioFrameQueue queue;
    std::thread consumer;
    std::vector<std::vector<std::int32_t>> received;
    // The consumer starts before any push and drains batches until next returns nothing after
    // finish.
    consumer = std::thread([&] {
        while (auto batch = queue.next()) received.insert(received.end(), batch->begin(), batch->end());
    });
    for (int i = 0; i < 50; ++i) queue.push(std::vector<std::int32_t>(12, i));
    queue.finish();
    consumer.join();
    ASSERT_EQ(received.size(), 50u);
    // Frames arrive in push order, with none lost across batches.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(received[i][0], i);
    // After the queue is finished and drained, next keeps returning nothing.
    EXPECT_FALSE(queue.next().has_value());
}

// ------------------------------------------------------------------------------------------ synthesis

TEST_F(LFM3AudioSpeechTest, SynthesisSpeaksTwoSpansIntoOneUtteranceAndAWav) {
    auto speaker = manager();
    EXPECT_TRUE(speaker->includesSpeech());
    // 4 frames per span over 2 spans gives 8 frames: 8 × 1920 samples, and 15360 / 24000 = 0.64 s.
    pack_.spanFrames = 4;
    pack_.spans = 2;
    std::vector<float> streamed;
    int batches = 0;
    const auto result = speaker->synthesize("hello world", LFM3AudioVoice::female, "English", 1234, 100,
                                            [&](const std::vector<float>& samples) {
                                                streamed.insert(streamed.end(), samples.begin(), samples.end());
                                                ++batches;
                                            });
    EXPECT_EQ(result.frames, 8);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.sampleRate, 24000);
    ASSERT_EQ(result.samples.size(), 8u * 1920);
    EXPECT_DOUBLE_EQ(result.duration(), 0.64);
    // The streamed batches, concatenated, equal the returned samples exactly.
    EXPECT_EQ(streamed, result.samples);
    EXPECT_GE(batches, 2);
    EXPECT_TRUE(result.firstAudioLatency.has_value());

    const auto wav = AudioWAV::data(result.samples, result.sampleRate, false);
    const fs::path file = directory_ / "speech.wav";
    tinylfm3::writeText(file, std::string(wav.begin(), wav.end()));
    const auto bytes = tinylfm3::fileText(file);
    std::uint32_t rate = 0, dataBytes = 0;
    // The sample rate sits at byte 24 of the header and the data size at byte 40, after which the
    // 44-byte header ends. 2 bytes per sample gives 2 × 15360 data bytes.
    std::memcpy(&rate, bytes.data() + 24, 4);
    std::memcpy(&dataBytes, bytes.data() + 40, 4);
    EXPECT_EQ(rate, 24000u);
    EXPECT_EQ(dataBytes, 2u * 8 * 1920);
    EXPECT_EQ(bytes.size(), 44u + dataBytes);

    // The same seed gives the same frames (without a callback too), hence the same audio up to the
    // rounding of the codec's half-precision caches, which differs with how many frames each codec call
    // takes; another seed gives other audio.
    const auto again = speaker->synthesize("hello world", LFM3AudioVoice::female, "English", 1234, 100);
    EXPECT_LT(relativeDifference(again.samples, result.samples), 0.02);
    EXPECT_GT(relativeDifference(speaker->synthesize("hello world", LFM3AudioVoice::female, "English", 99, 100).samples,
                                 result.samples),
              0.2);
}

TEST_F(LFM3AudioSpeechTest, SynthesisLimits) {
    auto speaker = manager();
    pack_.spanFrames = 50;
    pack_.spans = 1;
    // Each limit is cut short of the 50-frame span, so none finishes. A limit of 0 still yields
    // one frame.
    for (const int limit : {0, 1, 3}) {
        const auto cut = speaker->synthesize("hi", LFM3AudioVoice::male, "English", 5, limit);
        EXPECT_EQ(cut.frames, std::max(limit, 1));
        EXPECT_FALSE(cut.finished);
        EXPECT_EQ(cut.samples.size(), static_cast<std::size_t>(cut.frames) * 1920);
    }
    // A first frame that ends the audio: no frame, and the end token finishes the utterance.
    pack_.spanFrames = 0;
    const auto silent = speaker->synthesize("hi", LFM3AudioVoice::male, "English", 5, 10);
    EXPECT_EQ(silent.frames, 0);
    EXPECT_TRUE(silent.finished);
    EXPECT_TRUE(silent.samples.empty());
    EXPECT_FALSE(silent.firstAudioLatency.has_value());
    // Spans that end at once, reopened forever: the 257th text token stops the loop.
    pack_.spans = 1000;
    const auto chatty = speaker->synthesize("hi", LFM3AudioVoice::male, "English", 5, 10);
    EXPECT_EQ(chatty.frames, 0);
    EXPECT_FALSE(chatty.finished);
}

TEST_F(LFM3AudioSpeechTest, ABackboneFailureEndsTheSynthesisAndFreesTheLock) {
    auto speaker = manager();
    // The first call must throw. The second must then run normally and give its 2 frames, which
    // shows the failure left nothing held.
    pack_.failing = true;
    EXPECT_THROW(speaker->synthesize("hi", LFM3AudioVoice::female, "English", 5, 10), std::runtime_error);
    pack_.failing = false;
    pack_.spanFrames = 2;
    pack_.spans = 1;
    EXPECT_EQ(speaker->synthesize("hi", LFM3AudioVoice::female, "English", 5, 10).frames, 2);
}

TEST(LFM3AudioVoice, RawValues) {
    EXPECT_EQ(rawValue(LFM3AudioVoice::female), "female");
    EXPECT_EQ(lfm3AudioVoice("male"), LFM3AudioVoice::male);
    // Parsing is case-sensitive: only the lowercase raw values are accepted.
    EXPECT_FALSE(lfm3AudioVoice("Male").has_value());
    EXPECT_EQ(allLFM3AudioVoices().size(), 2u);
}

}  // namespace lfm3_speech_tests
