// The values the streaming diarizer types start with before anything is loaded or fed.
#include "Murmel/Diarizer/DiarizerTimeline.hpp"
#include "Murmel/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.hpp"
#include "Murmel/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "Murmel/Diarizer/Sortformer/SortformerStateUpdater.hpp"
#include "Murmel/Diarizer/TinySortformer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

using namespace murmel;

namespace diarizer_initial_state_tests {

TEST(DiarizerInitialState, RecordsAndTheTimelineStartEmpty) {
    const DiarizerTimelineConfig config;
    EXPECT_FALSE(config.maxStoredFrames);
    const DiarizerSpeaker speaker(DiarizerID::random(), 0);
    EXPECT_FALSE(speaker.name());
    EXPECT_FALSE(speaker.hasSegments());
    EXPECT_EQ(DiarizerSegment(0, 0, 1, false, 0.08f).activity, 0.0f);
    const DiarizerTimeline timeline(DiarizerTimelineConfig::sortformerDefault());
    EXPECT_EQ(timeline.numFinalizedFrames(), 0);
    EXPECT_TRUE(timeline.finalizedPredictions().empty());
    EXPECT_TRUE(timeline.tentativePredictions().empty());
    EXPECT_TRUE(timeline.speakers().empty());
}

TEST(DiarizerInitialState, SortformerTypesStartWithoutModelOrMemory) {
    const SortformerStreamingState state;
    EXPECT_FALSE(state.spkcachePreds);
    EXPECT_FALSE(state.fifoPreds);
    const SortformerStateUpdater updater(SortformerConfig{});
    EXPECT_EQ(updater.config(), SortformerConfig{});

    const OfflineSortformerConfig offline;
    EXPECT_EQ(offline.windowOutputFrames, 384);
    EXPECT_EQ(offline.subsamplingFactor, 8);
    EXPECT_EQ(offline.numSpeakers, 4);
    EXPECT_EQ(offline.melFeatures, 128);
    EXPECT_EQ(offline.sampleRate, 16000);
    EXPECT_EQ(offline.melWindow, 400);
    EXPECT_EQ(offline.melStride, 160);
    EXPECT_EQ(offline.overlapOutputFrames, 100);
    EXPECT_EQ(offline.windowMelFrames(), 3072);
    EXPECT_FALSE(OfflineSortformerDiarizer().isAvailable());

    SortformerDiarizer first;
    EXPECT_FALSE(first.isAvailable());
    EXPECT_EQ(first.numFramesProcessed(), 0);
    EXPECT_EQ(first.state().fifoLength, 0);
    EXPECT_EQ(first.timeline()->numFrames(), 0);
    // Two diarizers share nothing: audio and a model given to one leave the other as it was.
    testsupport::TemporaryDirectory directory;
    sortformertest::ScriptedSortformer model(SortformerConfig::defaultConfig());
    SortformerDiarizer second;
    second.initialize(model.models(directory.path()));
    second.process(sortformertest::voices({2, 2}), std::nullopt);
    EXPECT_GT(second.numFramesProcessed(), 0);
    EXPECT_FALSE(first.isAvailable());
    EXPECT_EQ(first.state().fifoLength, 0);
    EXPECT_NE(first.timeline(), second.timeline());
    EXPECT_EQ(first.timeline()->numFrames(), 0);
}

}  // namespace diarizer_initial_state_tests
