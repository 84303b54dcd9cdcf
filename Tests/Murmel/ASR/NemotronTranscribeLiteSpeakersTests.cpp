#include "Murmel/ASR/NemotronTranscribeLite/NemotronTranscribeLiteSpeakers.hpp"
#include "Murmel/Diarizer/TinySortformer.hpp"
#include "Support/ManualClock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>
#include <cmath>
#include <stdexcept>
#include <thread>

using namespace murmel;

namespace lite_speakers_tests {

using Speakers = NemotronTranscribeLiteSpeakers;

NemotronTranscribeLiteWord word(double start) { return {"w", start, std::nullopt}; }

// A pooled-grid matrix (8 speakers per 80 ms frame) given as diarizer frames: every 10 ms frame of
// encoder frame g repeats row g.
std::vector<float> diarizerFrames(const std::vector<std::vector<float>>& rows) {
    std::vector<float> out;
    for (const auto& row : rows) {
        for (int k = 0; k < 8; ++k) out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

std::vector<std::vector<float>> quiet(int frames) { return std::vector<std::vector<float>>(static_cast<std::size_t>(frames), std::vector<float>(8, 0.1f)); }

TEST(LiteTranscriptionSpeakers, WordsTakeTheMostActiveSpeakerNearTheirStart) {
    // 40 encoder frames; speakers 3 and 5 active (each in at least 25 frames) from frame 0 to 29.
    auto rows = quiet(40);
    for (int f = 0; f < 30; ++f) {
        rows[static_cast<std::size_t>(f)][3] = 0.7f;
        rows[static_cast<std::size_t>(f)][5] = f == 12 ? 0.9f : 0.6f;
    }
    const auto matrix = diarizerFrames(rows);
    const int frames = static_cast<int>(matrix.size() / 8);
    EXPECT_EQ(Speakers::speakers({word(1.0)}, matrix, frames, 40, 8), (std::vector<int>{5}));
    rows[12][5] = 0.7f;
    EXPECT_EQ(Speakers::speakers({word(1.0)}, diarizerFrames(rows), frames, 40, 8), (std::vector<int>{3}));
    // Frames 30 to 39 are quiet: a word at 3.2 s (frame 40 → the last, 39) finds frame 29 eleven frames back.
    EXPECT_EQ(Speakers::speakers({word(3.2)}, matrix, frames, 40, 8), (std::vector<int>{3}));
    EXPECT_EQ(Speakers::speakers({word(100.0)}, matrix, frames, 40, 8), (std::vector<int>{3}));

    // Nothing active within 12 frames: the previous word's speaker, or 0 for the first word.
    auto late = quiet(60);
    for (int f = 0; f < 25; ++f) late[static_cast<std::size_t>(f)][6] = 0.8f;
    const auto lateMatrix = diarizerFrames(late);
    EXPECT_EQ(Speakers::speakers({word(0.0), word(3.6), word(4.0)}, lateMatrix, 480, 60, 8), (std::vector<int>{6, 6, 6}));
    EXPECT_EQ(Speakers::speakers({word(4.0)}, lateMatrix, 480, 60, 8), (std::vector<int>{0}));
    // 24 active frames are too few: the speaker is silenced; 25 keep it.
    auto short24 = quiet(40);
    for (int f = 0; f < 24; ++f) short24[static_cast<std::size_t>(f)][2] = 0.8f;
    EXPECT_EQ(Speakers::speakers({word(0.5)}, diarizerFrames(short24), 320, 40, 8), (std::vector<int>{0}));
    short24[24][2] = 0.8f;
    EXPECT_EQ(Speakers::speakers({word(0.5)}, diarizerFrames(short24), 320, 40, 8), (std::vector<int>{2}));
    // No diarizer frame, or audio without an encoder frame: speaker 0 for all.
    EXPECT_EQ(Speakers::speakers({word(0.5), word(1.0)}, {}, 0, 40, 8), (std::vector<int>{0, 0}));
    EXPECT_EQ(Speakers::speakers({word(0.5)}, matrix, frames, 0, 8), (std::vector<int>{0}));
    EXPECT_EQ(Speakers::encoderFrames(159), 0);
    EXPECT_EQ(Speakers::encoderFrames(160), 1);
    EXPECT_EQ(Speakers::encoderFrames(16000), 13);
}

TEST(LiteTranscriptionSpeakers, AlignAndDropTables) {
    const std::vector<float> two{1, 2, 3, 4};  // 2 frames of 2
    EXPECT_EQ(Speakers::align(two, 2, 4), (std::vector<float>{1, 2, 3, 4, 3, 4, 3, 4}));
    EXPECT_EQ(Speakers::align(two, 2, 1), (std::vector<float>{1, 2}));
    EXPECT_EQ(Speakers::align(std::vector<float>{1}, 2, 2), (std::vector<float>(4, 0.0f)));
    EXPECT_THROW(Speakers::align(two, 0, 2), std::invalid_argument);
    const std::vector<float> matrix{0.9f, 0.1f, 0.9f, 0.6f, 0.2f, 0.7f};
    EXPECT_EQ(Speakers::dropShortSpeakers(matrix, 2, 0.5f, 2), matrix);
    EXPECT_EQ(Speakers::dropShortSpeakers(matrix, 2, 0.5f, 3), (std::vector<float>{0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(Speakers::dropShortSpeakers({}, 2, 0.5f, 3).empty());
    // The last group of diarizer frames is averaged over the frames it has: 24 full groups and one
    // frame make 25 active encoder frames.
    std::vector<float> frames(193 * 8, 0.0f);
    for (int f = 0; f < 193; ++f) frames[static_cast<std::size_t>(f * 8 + 4)] = 0.9f;
    EXPECT_EQ(Speakers::speakers({word(0.0)}, frames, 193, 25, 8), (std::vector<int>{4}));
}

// A small diarizer of the test's two voices: per 10 ms frame, the energy at each voice's pitch decides
// which of speakers 3 (1200 Hz) and 5 (3000 Hz) is active.
Speakers::Diarization pitchDiarizer(std::span<const float> audio) {
    Speakers::Diarization out;
    const std::size_t frames = audio.size() / 160;
    for (std::size_t f = 0; f < frames; ++f) {
        double energy[2] = {0, 0};
        const double pitch[2] = {1200.0, 3000.0};
        for (int v = 0; v < 2; ++v) {
            double re = 0, im = 0;
            for (std::size_t i = 0; i < 160; ++i) {
                const double phase = 2 * M_PI * pitch[v] * static_cast<double>(f * 160 + i) / 16000.0;
                re += audio[f * 160 + i] * std::cos(phase);
                im += audio[f * 160 + i] * std::sin(phase);
            }
            energy[v] = re * re + im * im;
        }
        std::vector<float> row(8, 0.05f);
        if (std::max(energy[0], energy[1]) > 10.0) row[energy[0] > energy[1] ? 3 : 5] = 0.9f;
        out.probabilities.insert(out.probabilities.end(), row.begin(), row.end());
    }
    out.frameCount = static_cast<int>(frames);
    out.seconds = 0.25;
    return out;
}

TEST(LiteTranscriptionSpeakers, WordsOfTwoVoicesGetTheirSpeakers) {
    // Voice A (1200 Hz) for 3 s, voice B (3000 Hz) for 3 s, A again for 2 s.
    const auto audio = sortformertest::voices({2, 2, 2, 3, 3, 3, 2, 2});
    auto clock = std::make_shared<testsupport::ManualClock>();
    platform::Clock::Scoped scoped(clock);
    // The scripted recogniser: a word every half second.
    const auto transcribe = [&clock](std::span<const float> samples) {
        NemotronTranscribeLiteResult result;
        for (int i = 0; i < 16; ++i) result.words.push_back({"w" + std::to_string(i), 0.5 * i + 0.1, std::nullopt});
        result.durationSeconds = static_cast<double>(samples.size()) / 16000.0;
        result.timings = {0.3, 0.1, std::nullopt, 0.4};
        clock->advance(0.4);
        return result;
    };
    const auto result = Speakers::transcribeWithSpeakers(
        audio, transcribe, [](std::span<const float> samples, const platform::CancellationToken&) { return pitchDiarizer(samples); });
    ASSERT_EQ(result.words.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        const double start = 0.5 * i + 0.1;
        const int expected = start < 3.0 || start >= 6.0 ? 3 : 5;
        EXPECT_EQ(result.words[static_cast<std::size_t>(i)].speaker, expected) << "word at " << start;
        EXPECT_EQ(result.words[static_cast<std::size_t>(i)].text, "w" + std::to_string(i));
    }
    EXPECT_DOUBLE_EQ(result.durationSeconds, 8.0);
    EXPECT_DOUBLE_EQ(result.timings.encoderSeconds, 0.3);
    EXPECT_DOUBLE_EQ(result.timings.ctcSeconds, 0.1);
    EXPECT_EQ(result.timings.diarizerSeconds, 0.25);
    EXPECT_NEAR(result.timings.totalSeconds, 0.4, 1e-9);
}

TEST(LiteTranscriptionSpeakers, FailuresOfEitherSideReachTheCaller) {
    const auto audio = sortformertest::voices({2});
    // A failed transcription cancels the diarization and waits for it; its error is the one thrown.
    std::atomic<bool> sawCancel{false};
    const auto waitsForCancel = [&sawCancel](std::span<const float>, const platform::CancellationToken& token) -> Speakers::Diarization {
        while (!token.isCancelled()) std::this_thread::yield();
        sawCancel = true;
        throw platform::CancellationError();
    };
    try {
        Speakers::transcribeWithSpeakers(
            audio, [](std::span<const float>) -> NemotronTranscribeLiteResult { throw std::runtime_error("recogniser"); },
            waitsForCancel);
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "recogniser");
    }
    EXPECT_TRUE(sawCancel);
    const auto transcribe = [](std::span<const float>) { return NemotronTranscribeLiteResult{{{"a", 0.1, std::nullopt}}, 1.0, {}}; };
    try {
        Speakers::transcribeWithSpeakers(audio, transcribe, [](std::span<const float>, const platform::CancellationToken&) -> Speakers::Diarization {
            throw std::logic_error("diarizer");
        });
        ADD_FAILURE();
    } catch (const std::logic_error& error) {
        EXPECT_EQ(std::string(error.what()), "diarizer");
    }
}

}  // namespace lite_speakers_tests
