// The values the streaming diarizer types start with before anything is loaded or fed.
#include "Murmel/Diarizer/DiarizerTimeline.hpp"
#include "Murmel/Diarizer/LSEEND/LSEENDDiarizer.hpp"
#include "Murmel/Diarizer/LSEEND/StreamingChunkQueue.hpp"
#include "Murmel/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"
#include "Murmel/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.hpp"
#include "Murmel/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "Murmel/Diarizer/Sortformer/SortformerStateUpdater.hpp"
#include "Murmel/Diarizer/TinySortformer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

using namespace murmel;

namespace diarizer_initial_state_tests {

// Checks the defaults of the plain records: a default config sets no storage limit, a new speaker
// has no name and no segments, and a fresh Sortformer-default timeline holds no frames,
// predictions or speakers.
TEST(DiarizerInitialState, RecordsAndTheTimelineStartEmpty) {
    const DiarizerTimelineConfig config;
    EXPECT_FALSE(config.maxStoredFrames);
    const DiarizerSpeaker speaker(DiarizerID::random(), 0);
    EXPECT_FALSE(speaker.name());
    EXPECT_FALSE(speaker.hasSegments());
    // A segment built without an activity argument reports an activity of 0.
    EXPECT_EQ(DiarizerSegment(0, 0, 1, false, 0.08f).activity, 0.0f);
    const DiarizerTimeline timeline(DiarizerTimelineConfig::sortformerDefault());
    EXPECT_EQ(timeline.numFinalizedFrames(), 0);
    EXPECT_TRUE(timeline.finalizedPredictions().empty());
    EXPECT_TRUE(timeline.tentativePredictions().empty());
    EXPECT_TRUE(timeline.speakers().empty());
}

// The Sortformer state starts with no cached or queued predictions, and an updater built from a
// default config hands that config back unchanged.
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
    // 3072 is 384 × 8, the window's output frames times the subsampling factor.
    EXPECT_EQ(offline.windowMelFrames(), 3072);
    EXPECT_FALSE(OfflineSortformerDiarizer().isAvailable());

    SortformerDiarizer first;
    EXPECT_FALSE(first.isAvailable());
    EXPECT_EQ(first.numFramesProcessed(), 0);
    EXPECT_EQ(first.state().fifoLength, 0);
    EXPECT_EQ(first.timeline()->numFrames(), 0);
    // Two diarizers share nothing: audio and a model given to one leave the other as it was.
    testsupport::TemporaryDirectory directory;
    // The second diarizer gets scripted models written into the temporary directory, so it can
    // process audio while the first one stays uninitialized.
    sortformertest::ScriptedSortformer model(SortformerConfig::defaultConfig());
    SortformerDiarizer second;
    second.initialize(model.models(directory.path()));
    second.process(sortformertest::voices({2, 2}), std::nullopt);
    EXPECT_GT(second.numFramesProcessed(), 0);
    EXPECT_FALSE(first.isAvailable());
    EXPECT_EQ(first.state().fifoLength, 0);
    // Each diarizer owns its own timeline object, so frames fed to one never show up in the other.
    EXPECT_NE(first.timeline(), second.timeline());
    EXPECT_EQ(first.timeline()->numFrames(), 0);
}

TEST(DiarizerInitialState, LSEENDAndNemotron3TypesStartEmpty) {
    // Before a model is loaded, the LSEEND diarizer reports no sample rate, frame rate or speaker
    // count, has fed no frames, is not finalized and carries no memory.
    const LSEENDDiarizer lseend;
    EXPECT_FALSE(lseend.model());
    EXPECT_FALSE(lseend.isAvailable());
    EXPECT_FALSE(lseend.targetSampleRate());
    EXPECT_FALSE(lseend.modelFrameHz());
    EXPECT_FALSE(lseend.numSpeakers());
    EXPECT_EQ(lseend.framesFedToModel(), 0);
    EXPECT_FALSE(lseend.finalized());
    EXPECT_TRUE(lseend.memory().empty());
    EXPECT_FLOAT_EQ(LSEENDFeatureProvider::log10Scale, 0.43429446f);
    const StreamingChunkQueue queue(4, 0, 0, 1);
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_EQ(queue.head(), 0);

    // A default profile starts with every timer and counter at zero, so sums of zero prove that
    // each one is zero.
    const Nemotron3Diarizer::PipelineProfile profile;
    EXPECT_EQ(profile.totalSeconds + profile.melSeconds + profile.inferenceSeconds + profile.predictSeconds, 0.0);
    EXPECT_EQ(profile.chunkCount + profile.skippedChunks, 0);
    const Nemotron3FeatureLoader loader(Nemotron3Config::fast(), {}, 0, 0);
    EXPECT_EQ(loader.startFeat, 0);
    const Nemotron3Config config;
    // Comparing whole tuples reports every field in a single failure message instead of stopping
    // at the first field that differs.
    EXPECT_EQ(std::make_tuple(config.numSpeakers, config.preEncoderDims, config.subsamplingFactor, config.melFeatures,
                              config.sampleRate, config.upsampleFactor, config.spkcacheSilFramesPerSpk, config.maxIndex),
              std::make_tuple(8, 512, 8, 128, 16000, 8, 1, 99999));
    EXPECT_EQ(std::make_tuple(config.silenceThreshold, config.predScoreThreshold, config.scoresBoostLatest,
                              config.strongBoostRate, config.weakBoostRate, config.minPosScoresRate),
              std::make_tuple(0.2f, 0.25f, 0.05f, 0.75f, 1.5f, 0.5f));
    EXPECT_FALSE(config.debugMode);
    EXPECT_FALSE(config.splitGraph);
}

}  // namespace diarizer_initial_state_tests
