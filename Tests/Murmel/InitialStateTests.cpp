// The values library components start with before anything is loaded or configured.
#include "Murmel/ASR/AsrManager.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Murmel/ASR/Streaming/RnntDecoder.hpp"
#include "Murmel/ASR/Streaming/StreamingEouAsrManager.hpp"
#include "Murmel/ASR/Streaming/StreamingNemotronAsrManager.hpp"
#include "Murmel/ASR/Streaming/StreamingUnifiedAsrManager.hpp"
#include "Murmel/ASR/Streaming/UnifiedAsrManager.hpp"
#include "Murmel/ASR/TDT/TdtDecoderState.hpp"
#include "Murmel/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Murmel/Diarizer/Offline/OfflineDiarizerManager.hpp"
#include "Murmel/Diarizer/Offline/PLDATransform.hpp"
#include "Murmel/Diarizer/Offline/VBxOutput.hpp"
#include "Murmel/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Murmel/Enhancement/LocalVqeManager.hpp"
#include "Murmel/Enhancement/LocalVqeStream.hpp"
#include "Murmel/TTS/Shared/LexiconAssetCache.hpp"
#include "Murmel/TTS/G2P/G2PModel.hpp"
#include "Murmel/TTS/G2P/MultilingualG2PModel.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace murmel;

namespace {

// A default-built AsrManager is checked before any model is loaded. The punctuation ids are
// compared as an unordered_set, so order does not matter, but every id must match and no extra id
// may appear.
TEST(InitialState, ANewRecogniserKnowsTheThreeDefaultPunctuationTokens) {
    const AsrManager manager;
    EXPECT_EQ(manager.punctuationTokenIds(), (std::unordered_set<int>{7883, 7956, 8020}));
    // The test only checks that the optional members of the state built by make(2) start empty, so
    // a fresh decoder state has no previous token, predictor output or pending time jump.
    const auto state = TdtDecoderState::make(2);
    EXPECT_FALSE(state.lastToken);
    EXPECT_FALSE(state.predictorOutput);
    EXPECT_FALSE(state.timeJump);
}

// Each streaming manager is built without loading a model, so every getter here must answer from
// fields alone. The cleared transcript, counters and lists checked below are the state the first
// chunk starts from.
TEST(InitialState, TheCacheAwareStreamingRecognisersStartEmptyAndUnloaded) {
    const StreamingEouAsrManager eou;
    EXPECT_EQ(eou.eouDebounceMs(), 1280);
    EXPECT_FALSE(eou.eouDetected());
    EXPECT_FALSE(eou.debugFeatures());
    EXPECT_EQ(eou.processedChunks(), 0);
    EXPECT_EQ(eou.getPartialTranscript(), "");
    // The three lists are joined with &&, so any one non-empty list fails the line, and one report
    // covers all three.
    EXPECT_TRUE(eou.getTokenTimestampsMs().empty() && eou.getRawTokenStrings().empty() && eou.getEouTimestampsMs().empty());
    // These are static constants of RnntDecoder, compared against fixed values, so any change to
    // the decoder's ids or sizes shows up here.
    EXPECT_EQ(RnntDecoder::blankId, 1026);
    EXPECT_EQ(RnntDecoder::eouId, 1024);
    EXPECT_EQ(RnntDecoder::maxSymbolsPerStep, 2);
    EXPECT_EQ(RnntDecoder::hiddenSize, 640);
    EXPECT_EQ(RnntDecoder::layers, 1);

    const StreamingNemotronAsrManager nemotron;
    EXPECT_EQ(nemotron.processedChunks(), 0);
    EXPECT_TRUE(nemotron.getTokenTimings().empty());
    EXPECT_EQ(nemotron.getPartialTranscript(), "");
    // The config is compared to a value-initialised NemotronStreamingConfig, so a new manager must
    // hold exactly the type's defaults.
    EXPECT_EQ(nemotron.config(), NemotronStreamingConfig{});

    // Not const, because consumeTokenTimings and consumeVocabularyReplacements are consuming
    // calls. It is built with std::nullopt and UnifiedConfig::english(13, 13).
    StreamingUnifiedAsrManager streaming(std::nullopt, UnifiedConfig::english(13, 13));
    EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentSeconds, 15.0);
    EXPECT_EQ(StreamingUnifiedAsrManager::vocabPreRollSeconds, 1.0);
    EXPECT_FALSE(streaming.vocabularyBoosting());
    EXPECT_EQ(streaming.getPartialTranscript(), "");
    // On a fresh manager both consuming calls return empty containers.
    EXPECT_TRUE(streaming.consumeTokenTimings().empty());
    EXPECT_TRUE(streaming.consumeVocabularyReplacements().empty());

    const UnifiedAsrManager offline(std::nullopt, UnifiedConfig::english(13, 13));
    EXPECT_EQ(offline.getPartialTranscript(), "");
}

// Default-built records of vocabulary boosting: optional fields start unset and containers start
// empty, so an output nobody filled in reads as unmodified.
TEST(InitialState, VocabularyBoostingRecordsStartEmpty) {
    const VocabularyRescorer::RescoreOutput output;
    EXPECT_TRUE(output.detectedTerms.empty());
    EXPECT_TRUE(output.replacements.empty());
    EXPECT_FALSE(output.wasModified);
    const VocabularyRescorer::WordTiming word;
    EXPECT_FALSE(word.minConfidence);
    EXPECT_FALSE(word.tokenRange);
    const VocabularyBoostingSession::Thresholds thresholds;
    EXPECT_FALSE(thresholds.cbw);
    EXPECT_FALSE(thresholds.minSimilarity);
    // The rescorer is built from an empty CtcModels, a context with an empty term list, a null
    // pointer and empty options. Only its logger category and debug flag are checked.
    const VocabularyRescorer rescorer(CtcKeywordSpotter(CtcModels{}, 2), CustomVocabularyContext({}, 0.5f, -12, 0.52f, 0.54f, 3), nullptr, {});
    EXPECT_EQ(rescorer.logger.category(), "VocabularyRescorer");
    EXPECT_FALSE(rescorer.debugMode);
}

TEST(InitialState, ASortformerConfigurationStartsWithTheFastModelsValues) {
    const SortformerConfig config;
    // The fields are copied into name-and-double pairs so that a single loop checks them all and
    // each failure message names the field that differs.
    const std::vector<std::pair<const char*, double>> values{
        {"numSpeakers", config.numSpeakers},         {"preEncoderDims", config.preEncoderDims},
        {"subsamplingFactor", config.subsamplingFactor}, {"chunkLen", config.chunkLen},
        {"chunkLeftContext", config.chunkLeftContext},   {"chunkRightContext", config.chunkRightContext},
        {"fifoLen", config.fifoLen},                 {"spkcacheLen", config.spkcacheLen},
        {"spkcacheUpdatePeriod", config.spkcacheUpdatePeriod},
        {"spkcacheSilFramesPerSpk", config.spkcacheSilFramesPerSpk},
        {"sampleRate", config.sampleRate},           {"melWindow", config.melWindow},
        {"melStride", config.melStride},             {"melFeatures", config.melFeatures},
        {"silenceThreshold", config.silenceThreshold}, {"predScoreThreshold", config.predScoreThreshold},
        {"scoresBoostLatest", config.scoresBoostLatest}, {"strongBoostRate", config.strongBoostRate},
        {"weakBoostRate", config.weakBoostRate},     {"minPosScoresRate", config.minPosScoresRate},
        {"maxIndex", config.maxIndex}};
    // Float defaults are written as float literals so that, once widened to double, they equal the
    // float fields exactly. A double literal such as 0.2 would not equal 0.2f widened.
    const std::map<std::string, double> expected{
        {"numSpeakers", 4},          {"preEncoderDims", 512},      {"subsamplingFactor", 8},
        {"chunkLen", 6},             {"chunkLeftContext", 1},      {"chunkRightContext", 7},
        {"fifoLen", 40},             {"spkcacheLen", 188},         {"spkcacheUpdatePeriod", 31},
        {"spkcacheSilFramesPerSpk", 3}, {"sampleRate", 16000},     {"melWindow", 400},
        {"melStride", 160},          {"melFeatures", 128},         {"silenceThreshold", 0.2f},
        {"predScoreThreshold", 0.25f}, {"scoresBoostLatest", 0.05f}, {"strongBoostRate", 0.75f},
        {"weakBoostRate", 1.5f},     {"minPosScoresRate", 0.5f},   {"maxIndex", 99999}};
    // expected.at throws for a name missing from the map, so a name typo in either list fails the
    // test instead of being skipped.
    for (const auto& [name, value] : values) EXPECT_EQ(value, expected.at(name)) << name;
    EXPECT_FALSE(config.debugMode);
    // Debug mode is off, and modelVariant is unset by default.
    EXPECT_FALSE(config.modelVariant);
}

TEST(InitialState, TheEnhancementTypesStartWithNoModelAndAnEmptyClip) {
    // The manager gets an empty shared_ptr for its model, so isAvailable reports false. Its config
    // still comes from LocalVqeConfig::defaultConfig, which is v13, 256 ms batches and CPU only.
    const LocalVqeManager manager(LocalVqeConfig::defaultConfig(), std::shared_ptr<platform::MLModel>{});
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.config(), (LocalVqeConfig{LocalVqeVariant::v13, LocalVqeChunk::batch256ms,
                                                platform::MLComputeUnits::cpuOnly}));
    // The converter targets 16 kHz mono, non-interleaved Float32, the same rate as
    // LocalVqeManager::sampleRate checked below.
    const auto& target = manager.audioConverter().targetFormat();
    EXPECT_EQ(target.sampleRate(), 16000.0);
    EXPECT_EQ(target.channelCount(), 1u);
    EXPECT_EQ(target.commonFormat(), platform::AVAudioCommonFormat::pcmFormatFloat32);
    EXPECT_FALSE(target.isInterleaved());
    EXPECT_FALSE(manager.audioConverter().debug());
    EXPECT_EQ(LocalVqeManager::sampleRate, 16000);
    EXPECT_EQ(LocalVqeManager::hopSize, 256);
    // outputDelaySamples equals hopSize here (256 each). This matches the 256 leadingSamplesToDrop
    // that the stream below reports for its 256-sample hop.
    EXPECT_EQ(LocalVqeManager::outputDelaySamples, 256);

    testsupport::TemporaryDirectory directory;
    using platform::MLFeatureDescription;
    using platform::MLMultiArrayDataType;
    // The scripted model declares 256-sample mic and ref inputs and a one-value state. Its body
    // echoes in_s to out_s and mic to enhanced, so the stream can load a model without a real
    // enhancement network.
    testsupport::ScriptedModel scripted(
        platform::MLModelDescription{}
            .addInput(MLFeatureDescription::multiArray("mic", {1, 256}, MLMultiArrayDataType::float32))
            .addInput(MLFeatureDescription::multiArray("ref", {1, 256}, MLMultiArrayDataType::float32))
            .addInput(MLFeatureDescription::multiArray("in_s", {1}, MLMultiArrayDataType::float32))
            .addOutput(MLFeatureDescription::multiArray("out_s", {1}, MLMultiArrayDataType::float32))
            .addOutput(MLFeatureDescription::multiArray("enhanced", {1, 256}, MLMultiArrayDataType::float32)),
        [](const platform::MLFeatureProvider& in, platform::MLState*) {
            return platform::MLFeatureDictionary{{"out_s", in.featureValue("in_s")->multiArrayValue()},
                                                 {"enhanced", in.featureValue("mic")->multiArrayValue()}};
        });
    // A stream over the loaded scripted model with a 256-sample hop. Before any audio is pushed,
    // nothing has gone in or out, nothing is pending, and no model call has run.
    const LocalVqeStream stream(scripted.load(directory.path(), "m.mlmodelc"), 256);
    EXPECT_EQ(stream.leadingSamplesToDrop(), 256);
    EXPECT_EQ(stream.samplesIn(), 0);
    EXPECT_EQ(stream.samplesOut(), 0);
    EXPECT_EQ(stream.pendingCount(), 0);
    EXPECT_EQ(stream.operationCount(), 0);
    // A fresh stream reports one state while its operation count is still 0.
    EXPECT_EQ(stream.stateCount(), 1);
}

TEST(InitialState, TheOfflineDiarizerStartsWithoutModelsAndWithOpenSpeakerCounts) {
    const OfflineDiarizerManager manager;
    EXPECT_FALSE(manager.models());
    // cluster is called on an empty PreparedDiarization before anything is loaded, and it must
    // throw OfflineDiarizationError. The void cast drops the unused result.
    EXPECT_THROW((void)manager.cluster(PreparedDiarization{}), OfflineDiarizationError) << "no span embedder or models yet";
    const OfflineDiarizerConfig::Clustering clustering;
    // All three optional speaker counts start unset, so no speaker count is imposed by default.
    EXPECT_FALSE(clustering.minSpeakers || clustering.maxSpeakers || clustering.numSpeakers);
    EXPECT_FALSE(OfflineDiarizerConfig::Export{}.embeddingsPath);
    const VBxOutput output;
    EXPECT_FALSE(output.wasAdjusted);
    EXPECT_FALSE(output.originalClusterCount);
    // PLDATransform's fixed sizes are 256-value embeddings, a rho dimension of 128, and batches of
    // at most 32.
    EXPECT_EQ(PLDATransform::embeddingDimension, 256);
    EXPECT_EQ(PLDATransform::rhoDimension, 128);
    EXPECT_EQ(PLDATransform::maxBatchSize, 32);
}

// Two caches are created and only the first is loaded, to show that loading one leaves the other
// empty and unloaded.
TEST(InitialState, TwoLexiconCachesStartEmptyUnloadedAndApart) {
    LexiconAssetCache first;
    const LexiconAssetCache second;
    EXPECT_FALSE(first.isLoaded());
    EXPECT_TRUE(first.lexicons().word.empty() && first.lexicons().caseSensitive.empty());
    testsupport::TemporaryDirectory directory;
    // The JSON holds one lowercase entry and one case-sensitive entry, each mapping to "x". The
    // temporary ofstream closes at the end of the statement, so the file is complete before
    // ensureLoaded reads it.
    std::ofstream(directory.path() / "us_lexicon_cache.json") << R"({"lower": {"a": ["x"]}, "caseSensitive": {"A": ["x"]}})";
    // ensureLoaded gets the directory, a set holding "x", and the file name to read.
    first.ensureLoaded(directory.path(), {"x"}, "us_lexicon_cache.json");
    EXPECT_TRUE(first.isLoaded());
    EXPECT_FALSE(second.isLoaded());
    // The second cache's word lexicon stays empty after the first cache loads, so the two
    // instances share no loaded data.
    EXPECT_TRUE(second.lexicons().word.empty());
}

// Both G2P models are built without loading. Their special token ids are fixed values that are
// readable before any load.
TEST(InitialState, TheNeuralG2PModelsStartUnloadedWithTheirFixedIds) {
    const MultilingualG2PModel multilingual;
    EXPECT_EQ(multilingual.padTokenId(), 0);
    EXPECT_EQ(multilingual.eosTokenId(), 1);
    EXPECT_EQ(multilingual.byteOffset(), 3);
    EXPECT_EQ(multilingual.maxDecodeSteps(), 128);
    EXPECT_FALSE(multilingual.isLoaded());
    // A new multilingual model has no models directory set.
    EXPECT_FALSE(multilingual.modelsDirectory());

    const G2PModel english;
    EXPECT_EQ(english.bosTokenId(), 1);
    EXPECT_EQ(english.eosTokenId(), 2);
    EXPECT_EQ(english.unkTokenId(), 3);
    EXPECT_FALSE(english.isLoaded());
}

TEST(InitialState, AMandarinPipelineStartsWithAnEmptyCustomLexicon) {
    // The pipeline is built over an empty pinyin dictionary, no option and a null pointer. Its
    // custom lexicon must equal MandarinCustomLexicon::empty(), whose longest key has 0
    // characters.
    const MandarinG2P g2p(MandarinPinyinDict({}, {}), std::nullopt, nullptr);
    EXPECT_EQ(g2p.customLexicon(), MandarinCustomLexicon::empty());
    EXPECT_EQ(g2p.customLexicon().maxKeyCharCount(), 0);
}

}  // namespace
