// The log-mel front end against NumPy, the mel stream against the whole-file frames, the encoder call
// planner's tables, and the streaming encoder of the tiny pack against the NumPy whole-stream encoder.
#include "Murmel/LFM3Audio/LFM3AudioCoreMLEncoder.hpp"
#include "Murmel/LFM3Audio/LFM3AudioEncoderPlanner.hpp"
#include "Murmel/LFM3Audio/LFM3AudioError.hpp"
#include "Murmel/LFM3Audio/LFM3AudioLogMel.hpp"
#include "Murmel/LFM3Audio/LFM3AudioModels.hpp"
#include "Murmel/LFM3/TinyLFM3.hpp"
#include "Platform/ML/Float16.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <random>

namespace lfm3_encoder_tests {

using namespace murmel;
namespace fs = std::filesystem;

// Makes repeatable 16 kHz test audio: a sweep starting at 200 Hz, a 3100 Hz tone and Gaussian
// noise with standard deviation 0.05. The seed fixes the noise, so the test and the reference
// script read identical samples.
std::vector<float> signal(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        samples[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * (200 + 900 * t) * t) + 0.2 * std::sin(2 * M_PI * 3100 * t)) + noise(random);
    }
    return samples;
}

TEST(LFM3AudioMelTest, WholeFileFramesEqualTheNumPyFormula) {
    std::string whyNot;
    const auto graphs = tinylfm3::generated(whyNot);
    // The test skips, with whyNot as the reason, when the tiny reference graphs cannot be
    // generated.
    if (!graphs) GTEST_SKIP() << whyNot;
    testsupport::TemporaryDirectory directory;
    const LFM3AudioLogMel mel;
    // The lengths probe the frame-count edges: empty input, 399, 559 and one second plus 77
    // samples. Each length goes to the NumPy "mel" script through files and must match within
    // 2e-4.
    for (const std::size_t count : {std::size_t{0}, std::size_t{399}, std::size_t{559}, std::size_t{16000 + 77}}) {
        const auto samples = signal(count, 1);
        tinylfm3::writeFloats(directory / "in.f32", samples);
        ASSERT_TRUE(tinylfm3::runReference(*graphs, "mel", {(directory / "in.f32").string(), (directory / "out.f32").string()}));
        const auto expected = tinylfm3::readFloats(directory / "out.f32");
        const auto frames = mel(samples);
        ASSERT_EQ(frames.data.size(), expected.size()) << count;
        for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(frames.data[i], expected[i], 2e-4) << count << " value " << i;
    }
}

TEST(LFM3AudioMelTest, FrameCountsSilenceAndBuffers) {
    const LFM3AudioLogMel mel;
    // Here 400 samples give one frame, 559 give two and 1000 give five. Silence turns every value
    // into -2.0, and empty input still gives one frame of 128 bins of -2.0.
    EXPECT_EQ(mel(std::vector<float>(400, 0.1f)).frames, 1);
    EXPECT_EQ(mel(std::vector<float>(559, 0.1f)).frames, 2);
    const auto silence = mel(std::vector<float>(1000, 0.0f));
    EXPECT_EQ(silence.frames, 5);
    for (const float value : silence.data) EXPECT_EQ(value, -2.0f);
    const auto empty = mel(std::vector<float>{});
    EXPECT_EQ(empty.frames, 1);
    EXPECT_EQ(empty.data, std::vector<float>(128, -2.0f));

    LFM3AudioMelStream stream(mel);
    // A non-final push holds samples back: 559 samples give 1 frame here against 2 for the
    // whole-file call. Once a stream has been flushed, it yields no more frames. 15600 samples
    // give 96 frames and leave 240 samples pending.
    EXPECT_EQ(stream.push(std::vector<float>(559, 0.1f), false).frames, 1);
    LFM3AudioMelStream nothing(mel);
    const auto flushed = nothing.push({}, true);
    EXPECT_EQ(flushed.frames, 1);
    EXPECT_EQ(flushed.data, std::vector<float>(128, -2.0f));
    EXPECT_EQ(nothing.push(std::vector<float>(1000, 0.5f), false).frames, 0);
    LFM3AudioMelStream live(mel);
    EXPECT_EQ(live.push(signal(15600, 2), false).frames, 96);
    EXPECT_EQ(live.pending.size(), 240u);

    // columns(a, b) is the half-open frame range [a, b), so (5, 5) is empty and column 1 of (3, 6)
    // is column 4 of the source. Data is stored bin by bin, as ramp builds it, so append must
    // interleave each bin's frames. Rejoining the two halves must rebuild the data exactly.
    auto buffer = mel(signal(2000, 3));
    const auto before = buffer.data;
    buffer.append({});
    EXPECT_EQ(buffer.data, before);
    EXPECT_EQ(buffer.columns(5, 5).frames, 0);
    const auto middle = buffer.columns(3, 6);
    ASSERT_EQ(middle.frames, 3);
    EXPECT_EQ(middle.at(100, 1), buffer.at(100, 4));
    auto joined = buffer.columns(0, 3);
    joined.append(buffer.columns(3, buffer.frames));
    EXPECT_EQ(joined.data, buffer.data);
}

TEST(LFM3AudioMelTest, TheStreamGivesTheWholeFileFramesWhateverThePushSizes) {
    const LFM3AudioLogMel mel;
    for (const std::size_t total : {std::size_t{15600}, std::size_t{48000 + 33}, std::size_t{350}}) {
        const auto samples = signal(total, 4);
        const auto whole = mel(samples);
        for (const unsigned seed : {1u, 2u, 3u}) {
            std::mt19937 random(seed);
            // Seed 1 draws pushes of 0 to 200 samples and the other seeds 0 to 7000, zero-length
            // pushes included. Whatever the pushes, the streamed frames plus the final flush must
            // equal the whole-file frames.
            std::uniform_int_distribution<std::size_t> size(0, seed == 1 ? 200 : 7000);
            LFM3AudioMelStream stream(mel);
            LFM3AudioMelBuffer streamed;
            std::size_t at = 0;
            while (at < samples.size()) {
                const std::size_t n = std::min(size(random), samples.size() - at);
                streamed.append(stream.push(std::span(samples).subspan(at, n), false));
                at += n;
            }
            streamed.append(stream.push({}, true));
            ASSERT_EQ(streamed.frames, whole.frames) << total << " seed " << seed;
            // Equal up to the rounding of single-precision matrix products of other widths.
            for (std::size_t i = 0; i < whole.data.size(); ++i) ASSERT_NEAR(streamed.data[i], whole.data[i], 1e-4) << i;
        }
    }
}

// Fills the buffer bin by bin with bin × 1000 + frame, so for fewer than 1000 frames each value
// tells its bin and frame.
LFM3AudioMelBuffer ramp(int frames) {
    LFM3AudioMelBuffer buffer;
    buffer.frames = frames;
    for (int bin = 0; bin < 128; ++bin) {
        for (int f = 0; f < frames; ++f) buffer.data.push_back(static_cast<float>(bin * 1000 + f));
    }
    return buffer;
}

TEST(LFM3AudioEncoderPlannerTest, CallsMasksAndCarriedContext) {
    // This mask has 12 query rows and 43 = 31 + 12 key columns, with -30000 blocking a key. At
    // position 0 there is no context, so row i sees only columns 31 to 31 + i.
    const auto attention = LFM3AudioEncoderPlanner::fifoMask(0, 12, 32, 31);
    for (int i = 0; i < 12; ++i) {
        for (int j = 0; j < 43; ++j) EXPECT_EQ(attention[i * 43 + j], (j >= 31 && j <= 31 + i) ? 0.0f : -30000.0f) << i << "," << j;
    }
    // At position 100 the context is full, and each row sees exactly 32 positions: row 0 sees
    // columns 0 to 31 and row 11 sees columns 11 to 42.
    const auto later = LFM3AudioEncoderPlanner::fifoMask(100, 12, 32, 31);
    for (int j = 0; j < 43; ++j) EXPECT_EQ(later[j], j <= 31 ? 0.0f : -30000.0f) << j;
    for (int j = 0; j < 43; ++j) EXPECT_EQ(later[11 * 43 + j], j >= 11 ? 0.0f : -30000.0f) << j;

    // Each output row takes 8 mel frames, so a 12-row call covers 96 frames. The call's mel is 128
    // × 104, which is 8 context frames followed by 96 new ones. Before any context exists the
    // context columns are zero, so frame 0 of bin 5 sits at 104 × 5 + 8.
    LFM3AudioEncoderPlanner planner(12, 31, 32);
    auto calls = planner.push(ramp(100), false);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].outputRows, 12);
    EXPECT_EQ(calls[0].mel.size(), 128u * 104);
    EXPECT_EQ(calls[0].mel[0], 0.0f);                      // no context yet
    EXPECT_EQ(calls[0].mel[104 * 5 + 8], 5000.0f);          // bin 5, frame 0
    // m1 has 52 = 104 / 2 entries and m2 has 26 = 52 / 2. The first 4 and the first 2 entries are
    // zero, masking the 8 context frames after each halving.
    EXPECT_EQ(calls[0].m1, [] { std::vector<float> m(52, 0.0f); for (int i = 4; i < 52; ++i) m[i] = 1; return m; }());
    EXPECT_EQ(calls[0].m2, [] { std::vector<float> m(26, 0.0f); for (int i = 2; i < 26; ++i) m[i] = 1; return m; }());
    ASSERT_TRUE(planner.context);
    // The carried context is the call's last 8 frames, 88 to 95, stored as 8 values per bin. Index
    // 8 × 3 is therefore bin 3, frame 88. The 4 frames beyond 96 stay pending, and tokens has
    // advanced by 12.
    EXPECT_EQ((*planner.context)[8 * 3 + 0], 3088.0f);     // bin 3: frames 88 to 95
    EXPECT_EQ(planner.pending.frames, 4);
    EXPECT_EQ(planner.tokens, 12);

    // The final call: the 4 pending frames and 1 more, behind the context; ceil(5 / 8) = 1 row.
    calls = planner.push(ramp(1), true);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].outputRows, 1);
    // Columns 0 to 7 are the context frames 88 to 95, and columns 8 to 11 are pending frames 96 to
    // 99. Column 12 is the new frame, and column 13 onward is zero padding.
    EXPECT_EQ(calls[0].mel[104 * 3 + 7], 3095.0f);
    EXPECT_EQ(calls[0].mel[104 * 3 + 8], 3096.0f);
    EXPECT_EQ(calls[0].mel[104 * 3 + 12], 3000.0f);         // the pushed frame 0 of the second ramp
    EXPECT_EQ(calls[0].mel[104 * 3 + 13], 0.0f);
    // Masks from position 0 over n + 8 = 13 frames: 7 and 4 valid positions.
    EXPECT_EQ(std::count(calls[0].m1.begin(), calls[0].m1.begin() + 7, 1.0f), 7);
    EXPECT_EQ(std::count(calls[0].m1.begin(), calls[0].m1.end(), 1.0f), 7);
    EXPECT_EQ(std::count(calls[0].m2.begin(), calls[0].m2.begin() + 4, 1.0f), 4);
    // The attention mask starts at position 12, the rows emitted so far.
    EXPECT_EQ(calls[0].mask, LFM3AudioEncoderPlanner::fifoMask(12, 12, 32, 31));
    // After the final call the planner produces no more calls.
    EXPECT_TRUE(planner.push(ramp(96), true).empty());

    // Exactly 96 frames in a final push make one final call; a final push of nothing still makes one.
    LFM3AudioEncoderPlanner exact(12, 31, 32);
    calls = exact.push(ramp(96), true);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].outputRows, 12);
    LFM3AudioEncoderPlanner empty(12, 31, 32);
    calls = empty.push({}, true);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].outputRows, 0);
    LFM3AudioEncoderPlanner big(375, 31, 32);
    calls = big.push(ramp(3999), true);
    // 3999 frames: the first call takes 375 × 8 = 3000 frames. The remaining 999 need ceil(999 /
    // 8) = 125 rows.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].outputRows, 375);
    EXPECT_EQ(calls[1].outputRows, 125);
}

class LFM3AudioEncoderTest : public ::testing::Test {
protected:
    // SetUp skips the test when the graphs are missing, and otherwise writes the tiny pack.
    // functions loads function "n<T>" of AudioEncoder-fp16 on the CPU for each size T.
    void SetUp() override {
        std::string whyNot;
        graphs_ = tinylfm3::generated(whyNot);
        if (!graphs_) GTEST_SKIP() << whyNot;
        tinylfm3::writePack(*graphs_, directory_ / "pack");
    }
    std::map<int, std::shared_ptr<platform::MLModel>> functions(const std::vector<int>& sizes) {
        std::map<int, std::shared_ptr<platform::MLModel>> models;
        for (const int t : sizes) {
            models[t] = LFM3AudioModels::loadModel("AudioEncoder-fp16", directory_ / "pack", "n" + std::to_string(t),
                                                   platform::MLComputeUnits::cpuOnly);
        }
        return models;
    }
    std::vector<float> reference(const LFM3AudioMelBuffer& mel) {
        tinylfm3::writeFloats(directory_ / "mel.f32", mel.data);
        EXPECT_TRUE(tinylfm3::runReference(*graphs_, "encoder", {(directory_ / "mel.f32").string(), std::to_string(mel.frames),
                                                                 (directory_ / "emb.f32").string()}));
        return tinylfm3::readFloats(directory_ / "emb.f32");
    }
    static void expectRows(const std::vector<std::uint16_t>& rows, const std::vector<float>& expected) {
        ASSERT_EQ(rows.size(), expected.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Half-precision output is compared with a tolerance of 1e-2 plus 0.2 % of the
            // expected value.
            ASSERT_NEAR(platform::Float16::toFloat(rows[i]), expected[i], 1e-2 + 2e-3 * std::fabs(expected[i])) << "value " << i;
        }
    }
    std::optional<fs::path> graphs_;
    testsupport::TemporaryDirectory directory_;
};

TEST_F(LFM3AudioEncoderTest, BatchAndLiveEncodingEqualTheWholeStreamEncoder) {
    const LFM3AudioLogMel logMel;
    LFM3AudioCoreMLEncoder encoder(functions({12, 96, 375}));
    // 17 frames: one call of the 96-row function, 3 rows; 3999 frames: two calls of the 375-row one.
    for (const std::size_t samples : {std::size_t{3000}, std::size_t{640000}}) {
        const auto mel = logMel(signal(samples, 7));
        const auto rows = encoder.encode(mel);
        // Each output row has 2048 values, and there is one row per 8 frames, rounded up.
        EXPECT_EQ(rows.size(), static_cast<std::size_t>((mel.frames + 7) / 8) * 2048);
        expectRows(rows, reference(mel));
    }

    // Live: 96-frame chunks through a 12-row planner, the state carried from chunk to chunk, and a final
    // chunk of 40 frames.
    const auto mel = logMel(signal(16000 * 5, 8));
    // resetState clears the state left by the batch calls. The loop stops with 1 to 96 frames
    // still unpushed, so the final push always carries at least one frame.
    encoder.resetState();
    LFM3AudioEncoderPlanner planner(12, 31, 32);
    std::vector<std::uint16_t> rows;
    int at = 0;
    while (mel.frames - at >= 97) {
        encoder.run(planner.push(mel.columns(at, at + 96), false), 12, rows);
        at += 96;
    }
    encoder.run(planner.push(mel.columns(at, mel.frames), true), 12, rows);
    expectRows(rows, reference(mel));

    // Only the live function: batch encoding falls back to it.
    LFM3AudioCoreMLEncoder liveOnly(functions({12}));
    const auto short_ = logMel(signal(9000, 9));
    expectRows(liveOnly.encode(short_), reference(short_));

    try {
        // The live-only encoder has no n96 function, so asking for width 96 throws modelNotFound
        // naming it.
        liveOnly.run({LFM3AudioEncoderCall{}}, 96, rows);
        ADD_FAILURE() << "ran a missing function";
    } catch (const LFM3AudioError& error) {
        EXPECT_STREQ(error.what(), "LFM3-Audio model not found: AudioEncoder function n96");
    }
    LFM3AudioEncoderPlanner wrong(96, 31, 32);
    try {
        // The 96-row call's input is 128 × (8 + 768) = 99328 values, but the 12-row function takes
        // 128 × 104 = 13312, so the size check throws.
        liveOnly.run(wrong.push(ramp(100), true), 12, rows);
        ADD_FAILURE() << "a 96-row call ran on the 12-row function";
    } catch (const LFM3AudioError& error) {
        EXPECT_STREQ(error.what(), "LFM3-Audio processing failed: encoder input size 99328 != 13312");
    }
    // An encoder built with no functions throws at construction.
    EXPECT_THROW(LFM3AudioCoreMLEncoder({}), LFM3AudioError);
}

}  // namespace lfm3_encoder_tests
