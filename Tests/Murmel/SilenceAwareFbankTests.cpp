#include "Murmel/Shared/Audio/SilenceAwareFbank.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace fbank = murmel::SilenceAwareFbank;

TEST(SilenceAwareFbank, SilentFrames) {
    // All zeros: every frame silent, and so is a frame lying beyond the audio.
    const auto allZero = fbank::silentFrames(std::vector<float>(2000, 0.0f), 14);
    EXPECT_EQ(allZero, std::vector<bool>(14, true));

    // No exact zero anywhere: no silent frame (apart from those beyond the audio).
    std::vector<float> noisy(2000, 0.001f);
    EXPECT_EQ(fbank::silentFrames(noisy, 10), std::vector<bool>(10, false));
    const auto beyond = fbank::silentFrames(noisy, 14);  // frame 13 starts at 2080 > 2000
    EXPECT_FALSE(beyond[12]);
    EXPECT_TRUE(beyond[13]);

    // 16000 samples, the last 8000 zeros: frame 48 (7680–8079) holds sound, frames from 50 on do not.
    std::vector<float> half(16000, 0.0f);
    for (std::size_t i = 0; i < 8000; ++i) half[i] = (i % 2 == 0) ? 0.25f : -0.25f;
    const auto mask = fbank::silentFrames(half, 100);
    ASSERT_EQ(mask.size(), 100u);
    EXPECT_FALSE(mask[48]);
    EXPECT_FALSE(mask[49]);  // 7840–8239 still holds sample 7999
    for (std::size_t f = 50; f < 100; ++f) EXPECT_TRUE(mask[f]) << f;
    for (std::size_t f = 0; f < 48; ++f) EXPECT_FALSE(mask[f]) << f;

    // One non-zero sample marks exactly the frames that cover it (sample 500: frames 1 and 2 and 3).
    std::vector<float> click(3000, 0.0f);
    click[500] = -1e-30f;
    const auto clicked = fbank::silentFrames(click, 6);
    EXPECT_EQ(clicked, (std::vector<bool>{true, false, false, false, true, true}));

    EXPECT_TRUE(fbank::silentFrames(std::vector<float>{}, 0).empty());
    EXPECT_EQ(fbank::silentFrames(std::vector<float>{}, 3), std::vector<bool>(3, true));
    EXPECT_THROW(fbank::silentFrames(noisy, -1), std::invalid_argument);
}

TEST(SilenceAwareFbank, RecentresOnlyWhenSilenceAndSoundMix) {
    struct Case {
        const char* what;
        std::vector<float> features;  // one band, contiguous frames
        std::vector<bool> silent;
        bool changed;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {"mixed", {1, 9, 3}, {false, true, false}, true, {-1, 7, 1}},
        {"all silent", {1, 9, 3}, {true, true, true}, false, {1, 9, 3}},
        {"none silent", {1, 9, 3}, {false, false, false}, false, {1, 9, 3}},
        {"no frames", {}, {}, false, {}},
        {"one sounding frame", {4, -2, 0.5f, 8}, {true, false, true, true}, true, {6, 0, 2.5f, 10}},
    };
    for (auto c : cases) {
        EXPECT_EQ(fbank::recenter(c.features, 1, 1, 1, c.silent), c.changed) << c.what;
        EXPECT_EQ(c.features, c.expected) << c.what;
    }
}

TEST(SilenceAwareFbank, RecentresEveryBandAtItsStrides) {
    // Two bands of three frames, band-major with a padded band stride of 4 (the pad is never touched).
    std::vector<float> features = {1, 9, 3, 100, 10, 20, 60, 100};
    ASSERT_TRUE(fbank::recenter(features, 2, 4, 1, {false, true, false}));
    EXPECT_EQ(features, (std::vector<float>{-1, 7, 1, 100, -25, -15, 25, 100}));

    // The same, frame-major: frame stride 2, band stride 1.
    std::vector<float> interleaved = {1, 10, 9, 20, 3, 60};
    ASSERT_TRUE(fbank::recenter(interleaved, 2, 1, 2, {false, true, false}));
    EXPECT_EQ(interleaved, (std::vector<float>{-1, -25, 7, -15, 1, 25}));
}

TEST(SilenceAwareFbank, RefusesFeatureMemoryTooShortForTheLayout) {
    const std::vector<bool> mask = {false, true, false};
    struct Case { const char* what; std::size_t size; std::int64_t bands, bandStride, frameStride; };
    for (const Case c : {Case{"one short", 5, 2, 1, 2}, Case{"band stride too wide", 6, 2, 4, 1},
                         Case{"empty memory", 0, 1, 1, 1}, Case{"huge stride", 6, 2, std::int64_t{1} << 62, 1},
                         Case{"negative stride", 6, 2, -1, 2}, Case{"negative bands", 6, -1, 1, 2}}) {
        std::vector<float> features(c.size, 1.0f);
        const auto before = features;
        EXPECT_THROW(fbank::recenter(features, c.bands, c.bandStride, c.frameStride, mask), std::invalid_argument) << c.what;
        EXPECT_EQ(features, before) << c.what;
    }
    // Exactly long enough is fine.
    std::vector<float> exact = {1, 10, 9, 20, 3, 60};
    EXPECT_TRUE(fbank::recenter(exact, 2, 1, 2, mask));
}
