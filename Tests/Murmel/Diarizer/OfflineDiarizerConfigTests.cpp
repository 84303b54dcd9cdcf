// The offline diarizer's configuration (presets, flat aliases, speaker-count builders, validation in its
// fixed order), its error descriptions and the derived counts of a VBx output.
#include "Murmel/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Murmel/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "Murmel/Diarizer/Offline/VBxOutput.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace offline_diarizer_config_tests {

using murmel::EmbeddingSkipStrategy;
using murmel::OfflineDiarizationError;
using murmel::OfflineDiarizerConfig;
using Code = OfflineDiarizationError::Code;

// The preset's counts follow from its durations: 160000 samples per window is 10 s at 16000 Hz,
// and 32000 samples per step is a step ratio of 0.2, so a new window starts every 2 s.
TEST(OfflineDiarizerConfig, TheDefaultPassesValidationWithTenSecondWindowsEveryTwoSeconds) {
    const auto config = OfflineDiarizerConfig::defaultConfig();
    EXPECT_NO_THROW(config.validate());
    EXPECT_EQ(config.samplesPerWindow(), 160000);
    EXPECT_EQ(config.samplesPerStep(), 32000);
    EXPECT_EQ(config.clustering.threshold, 0.6);
    EXPECT_EQ(config.clustering.warmStartFa, 0.07);
    EXPECT_EQ(config.clustering.warmStartFb, 0.8);
    // The three speaker counts are optionals that convert to false when empty, so one disjunction
    // checks that none of them is set.
    EXPECT_FALSE(config.clustering.minSpeakers || config.clustering.maxSpeakers || config.clustering.numSpeakers);
    EXPECT_TRUE(config.clustering.constrainedAssignment);
    EXPECT_EQ(config.vbx.maxIterations, 20);
    EXPECT_EQ(config.vbx.convergenceTolerance, 1e-4);
    EXPECT_EQ(config.embedding.skipStrategy, EmbeddingSkipStrategy::none());
    EXPECT_TRUE(config.embedding.excludeOverlap);
    EXPECT_EQ(config.postProcessing.minGapDurationSeconds, 0.1);
    EXPECT_FALSE(config.zeroVoteReembed.enabled);
    EXPECT_EQ(config.zeroVoteReembed.minDurationSeconds, 0.4);
    // An empty export path means the default writes no embeddings file.
    EXPECT_FALSE(config.export_.embeddingsPath);
    EXPECT_FALSE(config.exposeChunkEmbeddings);
}

// Each expectation below ties one positional argument of the flat constructor to its nested field,
// so a reordered parameter list fails the matching line.
TEST(OfflineDiarizerConfig, TheFlatInitialiserAndAliasesReachTheNestedFields) {
    const OfflineDiarizerConfig flat(0.5, 0.1, 0.9, 8.0, 8000, 0.5, 16, false, EmbeddingSkipStrategy::maskSimilarity(0.9f),
                                     0.5, 0.3, true, 0.6f, 0.4f, 0.2, 0.25, 12, 1e-3, std::string("/tmp/x.json"));
    EXPECT_EQ(flat.clustering.threshold, 0.5);
    EXPECT_EQ(flat.Fa(), 0.1);
    EXPECT_EQ(flat.Fb(), 0.9);
    EXPECT_EQ(flat.segmentation.windowDurationSeconds, 8.0);
    EXPECT_EQ(flat.segmentation.sampleRate, 8000);
    EXPECT_EQ(flat.segmentation.stepRatio, 0.5);
    EXPECT_EQ(flat.embedding.batchSize, 16);
    EXPECT_FALSE(flat.embedding.excludeOverlap);
    EXPECT_EQ(flat.embedding.skipStrategy, EmbeddingSkipStrategy::maskSimilarity(0.9f));
    EXPECT_EQ(flat.embedding.minSegmentDurationSeconds, 0.5);
    EXPECT_EQ(flat.postProcessing.minGapDurationSeconds, 0.3);
    EXPECT_TRUE(flat.postProcessing.exclusiveSegments);
    EXPECT_EQ(flat.segmentation.speechOnsetThreshold, 0.6f);
    EXPECT_EQ(flat.segmentation.speechOffsetThreshold, 0.4f);
    EXPECT_EQ(flat.segmentation.minDurationOn, 0.2);
    EXPECT_EQ(flat.segmentation.minDurationOff, 0.25);
    EXPECT_EQ(flat.vbx.maxIterations, 12);
    EXPECT_EQ(flat.vbx.convergenceTolerance, 1e-3);
    EXPECT_EQ(flat.export_.embeddingsPath, "/tmp/x.json");
    // The segmentation batch size and constrained assignment are not among the flat arguments, so
    // they keep their defaults of 32 and true.
    EXPECT_EQ(flat.segmentation.batchSize, 32);
    EXPECT_TRUE(flat.clustering.constrainedAssignment);
    // The counts derive from the flat values: 8.0 s × 8000 Hz = 64000 samples per window, and a
    // step ratio of 0.5 gives 64000 × 0.5 = 32000 samples per step.
    EXPECT_EQ(flat.samplesPerWindow(), 64000);
    EXPECT_EQ(flat.samplesPerStep(), 32000);

    // The alias accessors are assignable, so they return references into the nested fields, and
    // the expectations below read the values written through them.
    OfflineDiarizerConfig config;
    config.clusteringThreshold() = 0.7;
    config.maxVBxIterations() = 3;
    config.embeddingExportPath() = "out.json";
    config.minGapDuration() = 0.5;
    EXPECT_EQ(config.clustering.threshold, 0.7);
    EXPECT_EQ(config.vbx.maxIterations, 3);
    EXPECT_EQ(config.export_.embeddingsPath, "out.json");
    EXPECT_EQ(config.postProcessing.minGapDurationSeconds, 0.5);
}

// withSpeakers returns a new configuration. Chaining (2, 5) and then (3) leaves only the exact
// count. Calling it again with bounds on the const result clears the exact count. Unrelated fields
// such as the 0.6 threshold carry over unchanged.
TEST(OfflineDiarizerConfig, SpeakerCountBuildersSetOneKindOfCountAndClearTheOther) {
    const auto exact = OfflineDiarizerConfig{}.withSpeakers(2, 5).withSpeakers(3);
    EXPECT_EQ(exact.clustering.numSpeakers, 3);
    EXPECT_FALSE(exact.clustering.minSpeakers || exact.clustering.maxSpeakers);
    const auto bounds = exact.withSpeakers(2, std::nullopt);
    EXPECT_EQ(bounds.clustering.minSpeakers, 2);
    EXPECT_FALSE(bounds.clustering.maxSpeakers || bounds.clustering.numSpeakers);
    EXPECT_EQ(bounds.clustering.threshold, 0.6) << "nothing else changes";
}

// Each case starts from the default, breaks one or two fields, and expects the exact error code
// and the full what() text. That text includes the number formatting these cases show: doubles as
// "0.0" or "3.0", NaN as "nan" and small values in exponent form ("-1e-05"). Integers print plain
// ("got 0").
TEST(OfflineDiarizerConfig, ValidationReportsTheFirstFailingCheckWithItsMessage) {
    struct Case {
        const char* name;
        std::function<void(OfflineDiarizerConfig&)> change;
        Code code;
        std::string description;
    };
    // A quiet NaN reaches the range checks; comparisons with it are false, so a check written as
    // "within range" must still reject it.
    const double nan = std::nan("");
    const Case cases[] = {
        {"threshold 0", [](auto& c) { c.clustering.threshold = 0.0; }, Code::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got 0.0"},
        {"threshold NaN", [&](auto& c) { c.clustering.threshold = nan; }, Code::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got nan"},
        {"Fa 0", [](auto& c) { c.clustering.warmStartFa = 0; }, Code::invalidConfiguration,
         "Invalid configuration: clustering warm-start Fa/Fb must be positive (Fa=0.0, Fb=0.8)"},
        {"window 0", [](auto& c) { c.segmentation.windowDurationSeconds = 0; }, Code::invalidConfiguration,
         "Invalid configuration: segmentation.windowDurationSeconds must be positive, got 0.0"},
        {"rate 0", [](auto& c) { c.segmentation.sampleRate = 0; }, Code::invalidConfiguration,
         "Invalid configuration: sampleRate must be positive"},
        {"step 1.5", [](auto& c) { c.segmentation.stepRatio = 1.5; }, Code::invalidConfiguration,
         "Invalid configuration: segmentation.stepRatio must be within (0, 1], got 1.5"},
        {"segmentation batch 33", [](auto& c) { c.segmentation.batchSize = 33; }, Code::invalidBatchSize,
         "Invalid batch size: segmentation.batchSize must be within 1...32 (the segmentation model's batch range), got 33"},
        {"segmentation batch 0", [](auto& c) { c.segmentation.batchSize = 0; }, Code::invalidBatchSize,
         "Invalid batch size: segmentation.batchSize must be within 1...32 (the segmentation model's batch range), got 0"},
        {"embedding batch 0", [](auto& c) { c.embedding.batchSize = 0; }, Code::invalidBatchSize,
         "Invalid batch size: embeddingBatchSize must be > 0"},
        {"embedding batch 33", [](auto& c) { c.embedding.batchSize = 33; }, Code::invalidBatchSize,
         "Invalid batch size: embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
        {"iterations 0", [](auto& c) { c.vbx.maxIterations = 0; }, Code::invalidConfiguration,
         "Invalid configuration: maxVBxIterations must be > 0, got 0"},
        {"tolerance 0", [](auto& c) { c.vbx.convergenceTolerance = 0; }, Code::invalidConfiguration,
         "Invalid configuration: convergenceTolerance must be positive"},
        {"min segment", [](auto& c) { c.embedding.minSegmentDurationSeconds = -1; }, Code::invalidConfiguration,
         "Invalid configuration: embedding.minSegmentDuration must be >= 0"},
        {"min gap", [](auto& c) { c.postProcessing.minGapDurationSeconds = -0.1; }, Code::invalidConfiguration,
         "Invalid configuration: minGapDuration must be >= 0"},
        {"zero vote", [](auto& c) { c.zeroVoteReembed.minDurationSeconds = -0.00001; }, Code::invalidConfiguration,
         "Invalid configuration: zeroVoteReembed.minDurationSeconds must be >= 0, got -1e-05"},
        {"on", [](auto& c) { c.segmentation.minDurationOn = -1; }, Code::invalidConfiguration,
         "Invalid configuration: segmentation.minDurationOn must be >= 0"},
        {"off", [](auto& c) { c.segmentation.minDurationOff = -1; }, Code::invalidConfiguration,
         "Invalid configuration: segmentation.minDurationOff must be >= 0"},
        {"onset NaN", [&](auto& c) { c.segmentation.speechOnsetThreshold = static_cast<float>(nan); },
         Code::invalidConfiguration, "Invalid configuration: speechOnsetThreshold must be within [0, 1], got nan"},
        {"offset above onset",
         [](auto& c) {
             c.segmentation.speechOnsetThreshold = 0.4f;
             c.segmentation.speechOffsetThreshold = 0.5f;
         },
         Code::invalidConfiguration, "Invalid configuration: speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.5"},
        {"threshold and batch both wrong",
         [](auto& c) {
             // Both the threshold and the batch size are out of range. The expected code and text
             // are the threshold's, not invalidBatchSize, which pins the order: validation reports
             // only the first failing check.
             c.clustering.threshold = 3;
             c.segmentation.batchSize = 40;
         },
         Code::invalidConfiguration, "Invalid configuration: clustering.threshold must be within (0, 2], got 3.0"},
    };
    for (const auto& c : cases) {
        OfflineDiarizerConfig config;
        c.change(config);
        // The copy is taken after the change, so the comparison below checks only that validate()
        // itself alters nothing.
        const auto before = config;
        try {
            config.validate();
            ADD_FAILURE() << c.name << " passed";
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.code(), c.code) << c.name;
            EXPECT_EQ(std::string(error.what()), c.description) << c.name;
        }
        // NaN cases are left out of the equality check, because NaN compares unequal to itself and
        // the copy would never equal the original even when untouched.
        if (std::string(c.name).find("NaN") == std::string::npos) {
            EXPECT_EQ(config, before) << "validation changes nothing";
        }
    }
    // These boundary values must pass. The threshold's upper bound 2.0 and a step ratio of 1.0 are
    // inclusive. An offset threshold of 0.5 is accepted with the default onset. A step ratio of
    // 1e-9 is still above the exclusive lower bound of 0.
    for (const auto& accepted : std::vector<std::function<void(OfflineDiarizerConfig&)>>{
             [](auto& c) { c.clustering.threshold = 2.0; }, [](auto& c) { c.segmentation.stepRatio = 1.0; },
             [](auto& c) { c.segmentation.speechOffsetThreshold = 0.5f; },
             [](auto& c) { c.segmentation.stepRatio = 1e-9; }}) {
        OfflineDiarizerConfig config;
        accepted(config);
        EXPECT_NO_THROW(config.validate());
    }
    // With a ratio of 1e-9 a step would be 160000 × 1e-9 = 0.00016 samples, yet samplesPerStep
    // reports 1, so a valid configuration never yields a zero step.
    OfflineDiarizerConfig tiny;
    tiny.segmentation.stepRatio = 1e-9;
    EXPECT_EQ(tiny.samplesPerStep(), 1);
}

// A window of 1e300 s passes validate(), which only requires a positive duration. Turned into
// samples it would exceed any integer count, so both derived counts throw instead of returning a
// wrapped or clamped number.
TEST(OfflineDiarizerConfig, AbsurdWindowLengthsAreRefusedInsteadOfBecomingCounts) {
    OfflineDiarizerConfig config;
    config.segmentation.windowDurationSeconds = 1e300;
    EXPECT_NO_THROW(config.validate());
    EXPECT_THROW(config.samplesPerWindow(), OfflineDiarizationError);
    EXPECT_THROW(config.samplesPerStep(), OfflineDiarizationError);
}

// what() carries the case's prefix before the detail passed to the factory, while message()
// returns that detail bare.
TEST(OfflineDiarizationError, DescriptionsCarryTheCasePrefix) {
    EXPECT_STREQ(OfflineDiarizationError::noSpeechDetected().what(), "No speech detected in audio");
    EXPECT_STREQ(OfflineDiarizationError::invalidSpan("x").what(), "Invalid span: x");
    EXPECT_STREQ(OfflineDiarizationError::modelNotLoaded("offline-diarizer").what(), "Model not loaded: offline-diarizer");
    EXPECT_STREQ(OfflineDiarizationError::processingFailed("p").what(), "Processing failed: p");
    EXPECT_STREQ(OfflineDiarizationError::exportFailed("e").what(), "Failed to export data: e");
    EXPECT_EQ(OfflineDiarizationError::invalidBatchSize("b").message(), "b");
}

// With no pi weights, activeClusterCount falls back to numClusters (4). With weights it counts
// only those strictly above 1e-7: 1e-8 and 1e-7 are left out, while 1.1e-7 counts.
TEST(OfflineVBxOutput, ActiveAndAssignedClusterCounts) {
    murmel::VBxOutput output;
    output.numClusters = 4;
    EXPECT_EQ(output.activeClusterCount(), 4) << "no weights: the cluster count";
    output.pi = {0.5, 1e-8, 0.5};
    EXPECT_EQ(output.activeClusterCount(), 2);
    output.pi = {0.5, 1e-7, 0.5};
    EXPECT_EQ(output.activeClusterCount(), 2) << "exactly 1e-7 is not active";
    output.pi = {0.5, 1.1e-7, 0.5};
    EXPECT_EQ(output.activeClusterCount(), 3);
    // While gamma is empty, assignedClusterCount falls back to the active count, here 3.
    EXPECT_EQ(output.assignedClusterCount(), 3) << "no responsibilities: the active count";
    // Equal responsibilities are expected to yield a single assigned cluster. The 0.9/0.1 and
    // 0.2/0.8 rows favour different clusters and yield two.
    output.gamma = {{0.5, 0.5}, {0.5, 0.5}};
    EXPECT_EQ(output.assignedClusterCount(), 1);
    output.gamma = {{0.9, 0.1}, {0.2, 0.8}};
    EXPECT_EQ(output.assignedClusterCount(), 2);
    // A freshly built output reports no adjustment and carries no original cluster count.
    EXPECT_FALSE(output.wasAdjusted);
    EXPECT_FALSE(output.originalClusterCount);
}

}  // namespace offline_diarizer_config_tests
