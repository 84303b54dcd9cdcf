#pragma once
// The contract every streaming diarizer (the Diarizer interface) honours, as one typed test suite. A
// diarizer's test file writes a harness for it and instantiates the suite:
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(MyDiarizer, DiarizerConformance, ::testing::Types<MyHarness>);
//
// A harness is default-constructible (one per test) and offers:
//   std::unique_ptr<murmel::Diarizer> make()   a diarizer with its models installed, in a fresh session
//   std::unique_ptr<murmel::Diarizer> makeUninitialized()   the same without models
//   std::vector<float> recording()             16 kHz audio of several speakers spanning many chunks
//   std::vector<float> voice(int which, double seconds)   one speaker's speech (which: 0 or 1, two
//                                              different speakers the model tells apart)
//   void beforeModelCall(std::function<void()>)   runs before each later model call of every diarizer
//                                              the harness made (it may throw or cancel a token)
//   std::vector<float> memory(const murmel::Diarizer&)   the model memory carried between chunks
//                                              (speaker cache, recurrent state...), flattened
#include "Murmel/Diarizer/Diarizer.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace diarizertest {

// Appends `samples` in pieces of `piece` samples (0: one piece), processing after each.
inline void stream(murmel::Diarizer& diarizer, const std::vector<float>& samples, std::size_t piece) {
    if (piece == 0) piece = samples.size();
    for (std::size_t at = 0; at < samples.size(); at += piece) {
        const std::size_t n = std::min(piece, samples.size() - at);
        diarizer.process(std::span<const float>(samples.data() + at, n), std::nullopt);
    }
}

inline float maxDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return INFINITY;
    float worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

// The finalized predictions of a whole session over `samples`, streamed in one piece.
inline std::vector<float> session(murmel::Diarizer& diarizer, const std::vector<float>& samples) {
    stream(diarizer, samples, 0);
    diarizer.finalizeSession();
    return diarizer.timeline()->finalizedPredictions();
}

// The slot with the most finalized speech frames, or -1.
inline std::int64_t busiestSlot(const murmel::DiarizerTimeline& timeline) {
    std::int64_t best = -1, bestFrames = 0;
    for (const auto& [slot, speaker] : timeline.speakers()) {
        const auto frames = speaker->numFinalizedSpeechFrames();
        if (frames > bestFrames) best = slot, bestFrames = frames;
    }
    return best;
}

}  // namespace diarizertest

template <class Harness>
class DiarizerConformance : public ::testing::Test {};

TYPED_TEST_SUITE_P(DiarizerConformance);

TYPED_TEST_P(DiarizerConformance, PropertiesDescribeTheTimeline) {
    TypeParam harness;
    const auto diarizer = harness.make();
    EXPECT_TRUE(diarizer->isAvailable());
    ASSERT_TRUE(diarizer->targetSampleRate() && diarizer->modelFrameHz() && diarizer->numSpeakers());
    EXPECT_GT(*diarizer->targetSampleRate(), 0);
    const auto timeline = diarizer->timeline();
    EXPECT_EQ(timeline->speakerCapacity(), *diarizer->numSpeakers());
    EXPECT_NEAR(timeline->config().frameDurationSeconds * *diarizer->modelFrameHz(), 1.0, 1e-6);
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    EXPECT_FALSE(diarizer->process());  // nothing buffered: no update

    const auto bare = harness.makeUninitialized();
    EXPECT_FALSE(bare->isAvailable());
    EXPECT_ANY_THROW(bare->process());
    EXPECT_ANY_THROW(bare->finalizeSession());
    EXPECT_ANY_THROW(bare->processComplete(harness.recording(), std::nullopt));
}

TYPED_TEST_P(DiarizerConformance, PiecesOfAnySizeGiveTheSameTimeline) {
    TypeParam harness;
    const auto recording = harness.recording();
    std::vector<float> first;
    std::int64_t frames = -1;
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{160}, std::size_t{4093}}) {
        SCOPED_TRACE(piece);
        const auto diarizer = harness.make();
        diarizertest::stream(*diarizer, recording, piece);
        diarizer->finalizeSession();
        const auto predictions = diarizer->timeline()->finalizedPredictions();
        if (frames < 0) {
            first = predictions;
            frames = diarizer->numFramesProcessed();
            continue;
        }
        EXPECT_EQ(diarizer->numFramesProcessed(), frames);
        EXPECT_LE(diarizertest::maxDifference(predictions, first), 1e-6f);
    }
}

TYPED_TEST_P(DiarizerConformance, FinalizingMakesEveryFrameFinalOnce) {
    TypeParam harness;
    const auto diarizer = harness.make();
    const auto recording = harness.recording();
    diarizertest::stream(*diarizer, recording, 8000);
    const auto timeline = diarizer->timeline();
    EXPECT_GT(timeline->numFinalizedFrames(), 0);
    EXPECT_LT(timeline->numFinalizedFrames(), diarizer->numFramesProcessed() + timeline->numTentativeFrames() + 1);
    diarizer->finalizeSession();
    EXPECT_EQ(timeline->numTentativeFrames(), 0);
    EXPECT_EQ(timeline->numFinalizedFrames(), diarizer->numFramesProcessed());
    const double seconds = static_cast<double>(recording.size()) / *diarizer->targetSampleRate();
    EXPECT_NEAR(static_cast<double>(diarizer->numFramesProcessed()), seconds * *diarizer->modelFrameHz(), 2.0);
    for (const auto& [slot, speaker] : timeline->speakers()) {
        EXPECT_EQ(speaker->tentativeSegmentCount(), 0);
        for (const auto& segment : speaker->finalizedSegments()) {
            EXPECT_TRUE(segment.isFinalized);
            EXPECT_LE(segment.endFrame, timeline->numFinalizedFrames() + timeline->config().offsetPadFrames);
        }
    }
    const auto frames = timeline->numFinalizedFrames();
    EXPECT_FALSE(diarizer->finalizeSession());
    EXPECT_FALSE(diarizer->process(std::span<const float>(recording.data(), 32000), std::nullopt));
    EXPECT_EQ(timeline->numFrames(), frames);

    const auto empty = harness.make();
    EXPECT_FALSE(empty->finalizeSession());
    EXPECT_EQ(empty->timeline()->numFrames(), 0);
}

TYPED_TEST_P(DiarizerConformance, ResetStartsAFreshSessionAtFrameZero) {
    TypeParam harness;
    const auto recording = harness.recording();
    const auto fresh = harness.make();
    const auto expected = diarizertest::session(*fresh, recording);

    const auto diarizer = harness.make();
    diarizertest::stream(*diarizer, harness.voice(1, 4.0), 0);
    ASSERT_GT(diarizer->numFramesProcessed(), 0);
    diarizer->reset();
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    EXPECT_EQ(diarizer->timeline()->numFrames(), 0);
    EXPECT_TRUE(diarizer->timeline()->speakers().empty());
    EXPECT_TRUE(diarizer->isAvailable());
    EXPECT_LE(diarizertest::maxDifference(diarizertest::session(*diarizer, recording), expected), 1e-6f);

    diarizer->cleanup();
    EXPECT_FALSE(diarizer->isAvailable());
    EXPECT_ANY_THROW(diarizer->process());
}

// A model call that fails, or a cancellation, in the middle of a batch of chunks: what completed is on
// the timeline, and the next call goes on from there, so the timeline stays aligned with the audio.
TYPED_TEST_P(DiarizerConformance, AnInterruptedBatchKeepsTheTimelineAligned) {
    TypeParam harness;
    const auto recording = harness.recording();
    const auto reference = harness.make();
    const auto expected = diarizertest::session(*reference, recording);

    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "failed");
        const auto diarizer = harness.make();
        platform::CancellationToken token;
        int calls = 0;
        harness.beforeModelCall([&] {
            if (++calls != 3) return;
            if (cancel) {
                token.cancel();
            } else {
                throw std::runtime_error("the model failed");
            }
        });
        diarizer->addAudio(recording);
        if (cancel) {
            EXPECT_THROW(diarizer->process(token), platform::CancellationError);
        } else {
            EXPECT_THROW(diarizer->process(), std::runtime_error);
        }
        harness.beforeModelCall({});
        const auto timeline = diarizer->timeline();
        EXPECT_GT(diarizer->numFramesProcessed(), 0) << "the completed chunks were dropped";
        EXPECT_EQ(timeline->numFinalizedFrames(), diarizer->numFramesProcessed());
        diarizer->process();
        diarizer->finalizeSession();
        EXPECT_LE(diarizertest::maxDifference(timeline->finalizedPredictions(), expected), 1e-6f);
    }
    {
        SCOPED_TRACE("failed while finalizing");
        const auto diarizer = harness.make();
        diarizertest::stream(*diarizer, recording, 0);
        bool failed = false;
        harness.beforeModelCall([&] {
            if (!failed) {
                failed = true;
                throw std::runtime_error("the model failed");
            }
        });
        EXPECT_THROW(diarizer->finalizeSession(), std::runtime_error);
        harness.beforeModelCall({});
        ASSERT_TRUE(failed);
        diarizer->finalizeSession();
        EXPECT_LE(diarizertest::maxDifference(diarizer->timeline()->finalizedPredictions(), expected), 1e-6f);
    }
}

TYPED_TEST_P(DiarizerConformance, WholeRecordingsGiveTheDiarizersTimeline) {
    TypeParam harness;
    const auto diarizer = harness.make();
    const auto recording = harness.recording();
    const auto timeline = diarizer->processComplete(recording, std::nullopt, std::nullopt, true);
    EXPECT_EQ(timeline, diarizer->timeline());
    EXPECT_EQ(timeline->numTentativeFrames(), 0);
    EXPECT_GT(timeline->numFinalizedFrames(), 0);
    EXPECT_TRUE(timeline->hasSegments());
    const auto again = diarizer->processComplete(recording, std::nullopt, false, true);
    EXPECT_LE(diarizertest::maxDifference(again->finalizedPredictions(), timeline->finalizedPredictions()), 1e-6f);
}

TYPED_TEST_P(DiarizerConformance, EnrolmentNamesTheSpeakersSlot) {
    TypeParam harness;
    const auto diarizer = harness.make();
    EXPECT_FALSE(diarizer->enrollSpeaker({}, std::nullopt, "Nobody", false));
    EXPECT_FALSE(diarizer->enrollSpeaker(harness.voice(0, 0.5), std::nullopt, "Short", false));
    EXPECT_TRUE(diarizer->timeline()->speakers().empty());

    const auto ana = diarizer->enrollSpeaker(harness.voice(0, 3.0), std::nullopt, "Ana", false);
    ASSERT_TRUE(ana);
    EXPECT_EQ(ana->name(), "Ana");
    const auto timeline = diarizer->timeline();
    EXPECT_EQ(timeline->numFrames(), 0);
    EXPECT_FALSE(timeline->hasSegments());
    ASSERT_EQ(timeline->speakers().size(), 1u);
    EXPECT_EQ(timeline->speakers().at(ana->index()), ana);

    // The same voice later speaks in Ana's slot, and the other voice elsewhere.
    diarizertest::stream(*diarizer, harness.voice(0, 3.0), 0);
    diarizer->finalizeSession();
    EXPECT_EQ(diarizertest::busiestSlot(*timeline), ana->index());
    EXPECT_EQ(ana->name(), "Ana");
    diarizer->reset();
    const auto bo = diarizer->enrollSpeaker(harness.voice(1, 3.0), std::nullopt, "Bo", false);
    ASSERT_TRUE(bo);
    EXPECT_EQ(timeline->speakers().size(), 1u);  // reset() dropped Ana
}

// An enrolment that assigns no slot leaves the model memory as it found it.
TYPED_TEST_P(DiarizerConformance, AFailedEnrolmentLeavesTheMemoryAlone) {
    TypeParam harness;
    const auto diarizer = harness.make();
    const auto ana = diarizer->enrollSpeaker(harness.voice(0, 3.0), std::nullopt, "Ana", false);
    ASSERT_TRUE(ana);
    const auto memory = harness.memory(*diarizer);
    EXPECT_FALSE(diarizer->enrollSpeaker(harness.voice(0, 3.0), std::nullopt, "Bo", false));
    EXPECT_EQ(harness.memory(*diarizer), memory);
    EXPECT_EQ(ana->name(), "Ana");
    ASSERT_EQ(diarizer->timeline()->speakers().size(), 1u);

    harness.beforeModelCall([] { throw std::runtime_error("the model failed"); });
    EXPECT_THROW(diarizer->enrollSpeaker(harness.voice(1, 3.0), std::nullopt, "Cy", false), std::runtime_error);
    harness.beforeModelCall({});
    EXPECT_EQ(harness.memory(*diarizer), memory);
    EXPECT_EQ(diarizer->timeline()->numFrames(), 0);

    const auto renamed = diarizer->enrollSpeaker(harness.voice(0, 3.0), std::nullopt, "Bo", true);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->index(), ana->index());
    EXPECT_EQ(renamed->name(), "Bo");
    EXPECT_NE(harness.memory(*diarizer), memory);  // a successful enrolment keeps its speech
}

REGISTER_TYPED_TEST_SUITE_P(DiarizerConformance, PropertiesDescribeTheTimeline, PiecesOfAnySizeGiveTheSameTimeline,
                            FinalizingMakesEveryFrameFinalOnce, ResetStartsAFreshSessionAtFrameZero,
                            AnInterruptedBatchKeepsTheTimelineAligned, WholeRecordingsGiveTheDiarizersTimeline,
                            EnrolmentNamesTheSpeakersSlot, AFailedEnrolmentLeavesTheMemoryAlone);
