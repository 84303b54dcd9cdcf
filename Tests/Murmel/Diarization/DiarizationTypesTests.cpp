// The online diarizer's vocabulary and starting state: configuration defaults, timings and their derived
// figures, the JSON forms of chunk embeddings and timings, error descriptions, the initial values of the
// diarizer's components, and where its models come from.
#include "Murmel/Diarizer/ChunkEmbedding.hpp"
#include "Murmel/Diarizer/DiarizerConfig.hpp"
#include "Murmel/Diarizer/DiarizerError.hpp"
#include "Murmel/Diarizer/DiarizerManager.hpp"
#include "Murmel/Diarizer/DiarizerModels.hpp"
#include "Murmel/Diarizer/PipelineTimings.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/JSONDecodingError.hpp"
#include "Platform/Environment.hpp"
#include "Platform/ML/MLModel.hpp"
#include "../HubTestEnvironment.hpp"
#include "TinyDiarizer.hpp"

#include <gtest/gtest.h>

#include <set>

namespace diarization_types_tests {

namespace fs = std::filesystem;
using namespace murmel;

// The arguments are, in JSON key order: compilation, audio loading, segmentation, embedding
// extraction, clustering and post-processing. Inference is 2 + 3 + 4 = 9, processing is all six,
// 10.5, and clustering's 4 is the largest.
TEST(DiarizationTypes, TimingsDeriveTheirTotalsShareAndBottleneck) {
    const PipelineTimings timings(1, 0, 2, 3, 4, 0.5);
    EXPECT_EQ(timings.totalInferenceSeconds, 9);
    EXPECT_EQ(timings.totalProcessingSeconds, 10.5);
    EXPECT_EQ(timings.bottleneckStage(), "Speaker Clustering");
    EXPECT_NEAR(timings.stagePercentages().at("Speaker Clustering"), 4 / 10.5 * 100, 1e-12);
    EXPECT_EQ(timings.stagePercentages().size(), 6u);
    // Segmentation and embedding tie at 5 and the earlier stage, Segmentation, is named.
    EXPECT_EQ(PipelineTimings(0, 0, 5, 5, 1, 0).bottleneckStage(), "Segmentation");
    const PipelineTimings zero(0, 0, 0, 0, 0, 0);
    // With a zero total there are no percentages instead of a division by zero, and the bottleneck
    // falls back to the first stage.
    EXPECT_TRUE(zero.stagePercentages().empty());
    EXPECT_EQ(zero.bottleneckStage(), "Model Compilation");

    // Totals are kept as written, not recomputed.
    const auto decoded = PipelineTimings::fromJSON(
        R"({"modelCompilationSeconds":1,"audioLoadingSeconds":0,"segmentationSeconds":2,"embeddingExtractionSeconds":3,)"
        R"("speakerClusteringSeconds":4,"postProcessingSeconds":0.5,"totalInferenceSeconds":99,"totalProcessingSeconds":7})");
    // The decoded totals are 99 and 7, although the stages add to 9 and 10.5.
    EXPECT_EQ(decoded.totalInferenceSeconds, 99);
    EXPECT_EQ(decoded.totalProcessingSeconds, 7);
    EXPECT_EQ(PipelineTimings::fromJSON(timings.toJSON()), timings);
    // A document lacking any of the other keys fails to decode instead of defaulting them.
    EXPECT_THROW(PipelineTimings::fromJSON(R"({"modelCompilationSeconds":1})"), JSONDecodingError);
}

TEST(DiarizationTypes, ChunkEmbeddingsNeedEveryKey) {
    // The fields are speaker id, chunk index, slot index, start, end, 256-value embedding and
    // rho128, in the order of the JSON keys below.
    const ChunkEmbedding chunk{"2", 3, 1, 10.5, 12.25, {0.5f, -0.25f}, {}};
    const std::string text = chunk.toJSON();
    // The exact text fixes key order and number formatting, and an empty rho128 is still written
    // as [].
    EXPECT_EQ(text, R"({"speakerId":"2","chunkIndex":3,"speakerIndex":1,"startTimeSeconds":10.5,"endTimeSeconds":12.25,)"
                    R"("embedding256":[0.5,-0.25],"rho128":[]})");
    EXPECT_EQ(ChunkEmbedding::fromJSON(text), chunk);
    try {
        // Every key but rho128 is present, and the error must name exactly that key.
        ChunkEmbedding::fromJSON(R"({"speakerId":"2","chunkIndex":3,"speakerIndex":1,"startTimeSeconds":1,)"
                                 R"("endTimeSeconds":2,"embedding256":[]})");
        ADD_FAILURE();
    } catch (const JSONDecodingError& error) {
        EXPECT_EQ(error.key(), "rho128");
    }
}

TEST(DiarizationTypes, SegmentsGetFreshIdsAndErrorsDescribeThemselves) {
    // Identical arguments still give different ids, so an id is generated at each construction and
    // is 36 characters long.
    const TimedSpeakerSegment a("1", {}, 1, 3, 0.5f), b("1", {}, 1, 3, 0.5f);
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.id.size(), 36u);
    // The duration is end minus start, 3 − 1 = 2.
    EXPECT_EQ(a.durationSeconds(), 2);
    // processingFailed prefixes its detail with "Processing failed: ", even when the detail is
    // empty.
    EXPECT_STREQ(DiarizerError::processingFailed("").what(), "Processing failed: ");
    EXPECT_STREQ(DiarizerError::notInitialized().what(), "Diarization system not initialized. Call initialize() first.");
    EXPECT_STREQ(DiarizerError::modelDownloadFailed().what(), "Failed to download required models.");
    EXPECT_STREQ(DiarizerError::modelCompilationFailed().what(), "Failed to compile CoreML models.");
    EXPECT_STREQ(DiarizerError::embeddingExtractionFailed().what(), "Failed to extract speaker embedding from audio.");
    EXPECT_STREQ(DiarizerError::invalidAudioData().what(), "Invalid audio data provided.");
    EXPECT_STREQ(DiarizerError::memoryAllocationFailed().what(), "Failed to allocate ANE-aligned memory.");
    EXPECT_STREQ(DiarizerError::invalidArrayBounds().what(), "Array bounds exceeded for zero-copy view.");
}

TEST(InitialState, TheOnlineDiarizerStartsWithItsDefaultsAndAnEmptyDatabase) {
    const DiarizerConfig config = DiarizerConfig::defaultConfig();
    EXPECT_EQ(config.clusteringThreshold, 0.7f);
    EXPECT_EQ(config.minSpeechDuration, 1.0f);
    EXPECT_EQ(config.minEmbeddingUpdateDuration, 2.0f);
    EXPECT_EQ(config.minSilenceGap, 0.5f);
    EXPECT_EQ(config.numClusters, -1);
    EXPECT_EQ(config.minActiveFramesCount, 10.0f);
    EXPECT_FALSE(config.debugMode);
    EXPECT_EQ(config.chunkDuration, 10.0f);
    EXPECT_EQ(config.chunkOverlap, 0.0f);
    EXPECT_FALSE(config.exposeChunkEmbeddings);

    // A default-constructed manager has no models until `initialize` is called, so it reports
    // itself unavailable.
    const DiarizerManager manager;
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_FALSE(manager.models());
    EXPECT_FALSE(manager.embeddingExtractor());
    EXPECT_FALSE(manager.segmentationModel());
    const auto& speakers = manager.speakerManager();
    EXPECT_EQ(speakers.speakerCount(), 0);
    // Ids are handed out from 1, and the highest id is 0 while no speaker exists.
    EXPECT_EQ(speakers.nextSpeakerId(), 1);
    EXPECT_EQ(speakers.highestSpeakerId(), 0);
    // Both thresholds derive from the clustering threshold 0.7: speakerThreshold is 0.7 × 1.2 =
    // 0.84 and embeddingThreshold is 0.7 × 0.8 = 0.56. They compare exactly because the test forms
    // the same float products.
    EXPECT_EQ(speakers.speakerThreshold, 0.7f * 1.2f);
    EXPECT_EQ(speakers.embeddingThreshold, 0.7f * 0.8f);
    EXPECT_EQ(speakers.minSpeechDuration, 1.0f);
    EXPECT_EQ(speakers.minEmbeddingUpdateDuration, 2.0f);

    // The arguments are id, optional name and embedding. A new speaker counts one update, no
    // duration and no raw embeddings.
    const Speaker speaker("1", std::nullopt, {1.0f});
    EXPECT_EQ(speaker.updateCount, 1);
    EXPECT_EQ(speaker.duration, 0);
    EXPECT_FALSE(speaker.isPermanent);
    EXPECT_TRUE(speaker.rawEmbeddings.empty());
}

TEST(DiarizerModelsLoading, ComputeUnitsFollowCIAndModelsComeFromTheRepositoryFolder) {
    {
        // An empty CI variable already selects CPU and Neural Engine, while an unset one gives all
        // units, so its presence decides and not its value.
        platform::Environment::Scoped ci("CI", "");
        EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
        EXPECT_TRUE(DiarizerModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
    }
    {
        platform::Environment::Scoped ci("CI", std::nullopt);
        EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, platform::MLComputeUnits::all);
    }
    EXPECT_EQ(DiarizerModels::requiredModelNames(),
              (std::set<std::string>{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}));

    // The rest writes real model packages and needs the tools that `missingTools` checks for.
    if (const auto why = tinydiarizer::missingTools(); !why.empty()) GTEST_SKIP() << why;
    testsupport::TemporaryDirectory directory;
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment(&hub);
    platform::Environment::Scoped dataHome("XDG_DATA_HOME", (directory / "data").string());
    // CI is set so the loaded segmentation model must carry the CPU-and-Neural-Engine units
    // checked below.
    platform::Environment::Scoped ci("CI", "true");
    const auto published = directory / "published";
    tinydiarizer::writeDiarizerModels(published);
    const Repo repo(Repo::diarizer);
    // Each published file is served by the test hub under the diarizer repository's path and
    // revision, at its path relative to the published folder in forward-slash form.
    for (const auto& entry : fs::recursive_directory_iterator(published)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        hub.addFile(repo.remotePath(), fs::relative(entry.path(), published).generic_string(),
                    std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), false,
                    repo.revision());
    }
    const auto cacheFolder = directory / "data" / "Murmel" / "Models" / "speaker-diarization";
    EXPECT_EQ(DiarizerModels::defaultModelsDirectory(), cacheFolder);
    // `load` fetches the models from the hub into the cache folder and loads them from there, as
    // the model url shows.
    const auto models = DiarizerModels::load();
    EXPECT_TRUE(fs::exists(cacheFolder / "pyannote_segmentation.mlmodelc"));
    EXPECT_EQ(models.segmentationModel->configuration().computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_GE(models.compilationDuration, 0);
    EXPECT_EQ(models.segmentationModel->url(), cacheFolder / "pyannote_segmentation.mlmodelc");

    // An explicit folder: the hub works under its parent.
    const auto elsewhere = directory / "elsewhere" / "speaker-diarization";
    // With an explicit folder, the models land directly in it, even though the hub works from its
    // parent.
    const auto fetched = DiarizerModels::download(elsewhere);
    EXPECT_EQ(fetched.embeddingModel->url(), elsewhere / "wespeaker_v2.mlmodelc");
}

}  // namespace diarization_types_tests
