/*
 * Tests how AsrModels downloads, caches, loads and reads vocabularies, using an in-process test
 * hub and scripted model bundles. The hub fixture publishes a ScriptedAsrSet to the TestHub,
 * records compile progress through its handler, and calls downloadAndLoad, download and load on a
 * folder under a temporary directory. The hub tests cover revision markers, forced downloads,
 * damaged or unwritable vocabularies and offline mode. The remaining tests cover vocabulary
 * formats, local loading, encoder ladders, version inference, compute unit rules and file naming.
 */
#include "Murmel/ASR/AsrModels.hpp"
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/ScriptedAsrSet.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/ModelCache.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace murmel;
using asrtest::ScriptedAsrSet;
using platform::MLComputeUnits;
namespace fs = std::filesystem;

namespace {

// Reads in binary so the text compares byte for byte, line endings included.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A single piece at id 1. As the tests show, the written vocabulary holds exactly the ids below
// blank, so blank also fixes the vocabulary size.
ScriptedAsrSet::Options smallSet(int blank = 8192) {
    return {.blank = blank, .timeline = {}, .pieces = {{1, "\u2581a"}}, .confidence = 0.9f, .emptyUnlessFullMel = false};
}

// The HubTestEnvironment is built from the hub member declared just before it, so the hub exists
// first.
class AsrModelsHubTest : public ::testing::Test {
protected:
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    testsupport::TemporaryDirectory directory;
    ScriptedAsrSet set{smallSet()};
    // The ultra repo's remote path, paired with the local folder Models/parakeet-ultra that
    // downloads fill.
    const std::string remote = Repo(Repo::parakeetUltra).remotePath();
    fs::path folder = directory / "Models" / "parakeet-ultra";

    std::vector<std::string> compiled;
    // Only compiling phases with a nonempty model name are kept, so the list shows each bundle's
    // compile in order.
    ProgressHandler handler = [this](const DownloadProgress& progress) {
        if (progress.phase.kind == DownloadPhase::Kind::compiling && !progress.phase.modelName.empty()) {
            compiled.push_back(progress.phase.modelName);
        }
    };

    void publish() { set.publish(hub, remote, directory / "published"); }
};

TEST_F(AsrModelsHubTest, TheApplicationsCallFetchesAndLoadsEachBundleInOrderWithItsComputeUnits) {
    publish();
    const auto models = AsrModels::downloadAndLoad(folder, std::nullopt, AsrModelVersion::ultra,
                                                   ParakeetEncoderPrecision::int8, std::nullopt, handler);
    // Each bundle is compiled once while downloading and once more while loading, so the expected
    // list is this order twice.
    const std::vector<std::string> order{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                                         "JointDecisionv3.mlmodelc"};
    std::vector<std::string> expected = order;
    expected.insert(expected.end(), order.begin(), order.end());  // download, then load
    EXPECT_EQ(compiled, expected);
    // The preprocessor runs on the CPU only. The other models take the default cpuAndNeuralEngine.
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.encoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.decoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.joint->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.configuration.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    // The scripted set has no CTC head and no encoder functions, so both stay empty.
    EXPECT_FALSE(models.ctcHead);
    EXPECT_TRUE(models.encoderLadder.empty());
    EXPECT_EQ(models.vocabulary.size(), 8192u);
    EXPECT_EQ(models.vocabulary.at(1), "\u2581a");
    EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::ultra));

    // A CPU configuration and an explicit encoder request reach the load's hub calls.
    platform::MLModelConfiguration cpu;
    // The configuration sets units for the other models, while the explicit cpuAndGPU request
    // applies to the encoder alone.
    cpu.computeUnits = MLComputeUnits::cpuOnly;
    const auto onCpu = AsrModels::load(folder, cpu, AsrModelVersion::ultra, ParakeetEncoderPrecision::int8,
                                       MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(onCpu.encoder->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(onCpu.decoder->configuration().computeUnits, MLComputeUnits::cpuOnly);
}

TEST_F(AsrModelsHubTest, APreFilledCacheLoadsWithTheNetworkOff) {
    publish();
    (void)AsrModels::downloadAndLoad(folder, std::nullopt, AsrModelVersion::ultra);
    // Clears the first load's requests, so the zero below counts only requests made offline.
    hub.clearRequests();
    ModelHub::setOfflineMode(true);
    const auto models = AsrModels::downloadAndLoad(folder, std::nullopt, AsrModelVersion::ultra);
    EXPECT_TRUE(models.joint);
    EXPECT_EQ(hub.requests().size(), 0u);

    // Offline, a vocabulary that went missing is reported as the blocked fetch.
    fs::remove(folder / "parakeet_vocab.json");
    // With the vocabulary gone and the network off, the error names the blocked fetch of that
    // file.
    try {
        (void)AsrModels::download(folder, false, AsrModelVersion::ultra);
        FAIL();
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.code(), DownloadError::Code::networkDisabled);
        EXPECT_EQ(error.detail(), "fetchFile(parakeet_vocab.json)");
    }
}

TEST_F(AsrModelsHubTest, TheRevisionMarkerDecidesWhetherACompleteFolderGoesBackToTheHub) {
    set.writeTo(folder);  // complete, without a marker
    // A complete folder without a marker is used as it stands, with no hub request.
    EXPECT_EQ(AsrModels::download(folder, false, AsrModelVersion::ultra), folder);
    EXPECT_EQ(hub.requests().size(), 0u);

    // A 40-character revision published on the hub and pinned by the override; a complete but
    // unmarked folder then goes back to the hub.
    const std::string pinned(40, 'a');
    set.publish(hub, remote, directory / "published", AsrModelVersion::ultra, pinned);
    ModelRegistry::setRevisionOverrides({{remote, pinned}});
    (void)AsrModels::download(folder, false, AsrModelVersion::ultra);
    EXPECT_GT(hub.requests().size(), 0u);
    // The marker holds the revision followed by a newline.
    EXPECT_EQ(readText(folder / ModelCache::revisionMarkerName), pinned + "\n");

    hub.clearRequests();
    // The same revision with a CR-LF ending still matches, so no request follows.
    std::ofstream(folder / ModelCache::revisionMarkerName, std::ios::trunc) << pinned << "\r\n";
    (void)AsrModels::download(folder, false, AsrModelVersion::ultra);
    EXPECT_EQ(hub.requests().size(), 0u);
}

TEST_F(AsrModelsHubTest, AForcedDownloadClearsOnlyTheFolderItFills) {
    publish();
    // The caller names its own folder; the hub fills the version's folder beside it.
    const fs::path mine = directory / "Models" / "my-notes";
    fs::create_directories(mine);
    std::ofstream(mine / "notes.txt") << "keep me";
    (void)AsrModels::download(folder, false, AsrModelVersion::ultra);
    // A stale file plus a marker, so the forced download has a marked folder to clear.
    std::ofstream(folder / "stale.bin") << "left by an older fetch";
    ModelCache::writeRevisionMarker(folder, "main");

    // The caller's own folder is returned untouched, with notes.txt kept.
    EXPECT_EQ(AsrModels::download(mine, true, AsrModelVersion::ultra), mine);
    EXPECT_EQ(readText(mine / "notes.txt"), "keep me");
    EXPECT_FALSE(fs::exists(folder / "stale.bin"));  // the marked folder was cleared whole...
    EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::ultra));  // ...and filled again
}

TEST_F(AsrModelsHubTest, ADamagedCachedVocabularyIsFetchedAgain) {
    publish();
    (void)AsrModels::download(folder, false, AsrModelVersion::ultra);
    // A truncated JSON array that cannot parse.
    std::ofstream(folder / "parakeet_vocab.json", std::ios::trunc) << "[\"a\", \"b";  // cut short
    const auto models = AsrModels::load(folder, std::nullopt, AsrModelVersion::ultra);
    // Online, load fetches the vocabulary again and gets all 8192 entries.
    EXPECT_EQ(models.vocabulary.size(), 8192u);

    // Offline the damage cannot be mended: the parse failure is reported.
    std::ofstream(folder / "parakeet_vocab.json", std::ios::trunc) << "not json";
    // Offline, the same damage ends in the parse error, whose text starts with the fixed prefix.
    ModelHub::setOfflineMode(true);
    try {
        (void)AsrModels::load(folder, std::nullopt, AsrModelVersion::ultra);
        FAIL();
    } catch (const AsrModelsError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Failed to load ASR models: Vocabulary parsing failed: the text is not JSON (", 0), 0u)
            << error.what();
    }
}

// A vocabulary fetched on its own whose bytes cannot all be written (a full disk: the temporary name
// leads to /dev/full) is reported, and neither the partial file nor a vocabulary is left in the folder.
TEST_F(AsrModelsHubTest, AVocabularyThatCannotBeWrittenLeavesNothingBehind) {
    ScriptedAsrSet smallVocabulary(smallSet(100));  // a few hundred bytes: the write stays in the buffer until close
    smallVocabulary.publish(hub, remote, directory / "published");
    (void)AsrModels::download(folder, false, AsrModelVersion::ultra);
    const fs::path vocabulary = folder / "parakeet_vocab.json";
    const fs::path partial = folder / "parakeet_vocab.json.download";
    fs::remove(vocabulary);
    // The partial name points to /dev/full, so the bytes cannot be written.
    fs::create_symlink("/dev/full", partial);
    // The write failure surfaces as a filesystem_error.
    EXPECT_THROW((void)AsrModels::download(folder, false, AsrModelVersion::ultra), fs::filesystem_error);
    // symlink_status checks the link itself, so even a dangling link left behind would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(vocabulary)));
}

TEST_F(AsrModelsHubTest, LoadRefusesAVocabularyThatMissesAnIdBelowTheBlank) {
    // 100 entries fall short of the blank the version needs, so downloadAndLoad fails during load.
    ScriptedAsrSet shortVocabulary(smallSet(100));  // ids 0 ... 99 only
    shortVocabulary.publish(hub, remote, directory / "published");
    try {
        (void)AsrModels::downloadAndLoad(folder, std::nullopt, AsrModelVersion::ultra);
        FAIL();
    } catch (const AsrModelsError& error) {
        EXPECT_STREQ(error.what(), "Failed to load ASR models: Vocabulary must contain every token before the blank ID");
    }
}

TEST(AsrModelsFiles, EveryVocabularyFormat) {
    testsupport::TemporaryDirectory directory;
    struct Case {
        const char* content;
        TokenVocabulary expected;
        const char* error;
    };
    // Array entries take their index as id. Object keys are read as integers, so "x" is skipped
    // and "+3" becomes 3. Non-string values, or an array of numbers, are an unexpected format.
    // Text that is not JSON, or a scalar at the top level, has its own message.
    const std::vector<Case> cases{
        {R"(["a", "b"])", {{0, "a"}, {1, "b"}}, nullptr},
        {R"({"0": "a", "x": "b", "2": "c", "+3": "d"})", {{0, "a"}, {2, "c"}, {3, "d"}}, nullptr},
        {R"([1, 2])", {}, "Failed to load ASR models: Vocabulary file has unexpected format"},
        {R"({"0": "a", "1": 2})", {}, "Failed to load ASR models: Vocabulary file has unexpected format"},
        {"not json", {}, "Failed to load ASR models: Vocabulary parsing failed: the text is not JSON ("},
        {"7", {}, "Failed to load ASR models: Vocabulary parsing failed: the top level is not an array or object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        std::ofstream(directory / "v.json", std::ios::trunc) << c.content;
        if (c.error) {
            try {
                (void)AsrModels::parseVocabulary(directory / "v.json");
                ADD_FAILURE();
            } catch (const AsrModelsError& error) {
                // An expected text ending in "(" is followed by the JSON parser's own words.
                const std::string expected = c.error;
                // For expected texts ending in "(", only the prefix is compared.
                if (expected.back() == '(') {
                    EXPECT_EQ(std::string(error.what()).rfind(expected, 0), 0u) << error.what();
                } else {
                    EXPECT_EQ(error.what(), expected);
                }
            }
        } else {
            EXPECT_EQ(AsrModels::parseVocabulary(directory / "v.json"), c.expected);
        }
    }
    // A missing file is reported as modelNotFound, not as a parse failure.
    try {
        (void)AsrModels::parseVocabulary(directory / "missing.json");
        FAIL();
    } catch (const AsrModelsError& error) {
        EXPECT_EQ(error.code(), AsrModelsError::Code::modelNotFound);
    }
}

TEST(AsrModelsFiles, LocalLoadNeedsEveryTokenBeforeTheBlank) {
    testsupport::TemporaryDirectory directory;
    ScriptedAsrSet complete(smallSet(3072));
    complete.writeTo(directory / "parakeet-ja", AsrModelVersion::tdtJa);
    const auto models = AsrModels::loadLocal(directory / "parakeet-ja", AsrModelVersion::tdtJa);
    // tdtJa loads Decoderv2 and, like ultra, keeps the preprocessor on the CPU.
    EXPECT_EQ(models.decoder->url().filename(), "Decoderv2.mlmodelc");
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_TRUE(models.encoderLadder.empty());

    // 3071 entries leave one id below the tdtJa blank of 3072 missing.
    ScriptedAsrSet missingOne(smallSet(3071));
    missingOne.writeTo(directory / "parakeet-ja", AsrModelVersion::tdtJa);
    try {
        (void)AsrModels::loadLocal(directory / "parakeet-ja", AsrModelVersion::tdtJa);
        FAIL();
    } catch (const AsrModelsError& error) {
        EXPECT_EQ(error.reason(), "Local vocabulary must contain every token before the blank ID");
    }
    // A complete vocab.json is restored and the encoder removed, so the failure now names only the
    // missing bundle.
    fs::remove_all(directory / "parakeet-ja" / "Encoder.mlmodelc");
    std::ofstream(directory / "parakeet-ja" / "vocab.json", std::ios::trunc) << asrtest::vocabularyJSON(3072, {});
    try {
        (void)AsrModels::loadLocal(directory / "parakeet-ja", AsrModelVersion::tdtJa);
        FAIL();
    } catch (const AsrModelsError& error) {
        EXPECT_EQ(error.code(), AsrModelsError::Code::modelNotFound);
        EXPECT_EQ(error.reason(), "Encoder.mlmodelc");
    }
}

TEST(AsrModelsFiles, EncoderFunctionsFormALadderReusingTheDefaultEncoder) {
    testsupport::TemporaryDirectory directory;
    // The options are shared between the encoder functions built below.
    auto options = std::make_shared<ScriptedAsrSet::Options>(smallSet());
    testsupport::ScriptedModel encoder;
    encoder.addFunction("enc_15000ms", ScriptedAsrSet::encoderDescription(1501, 188), ScriptedAsrSet::encoderBody(options, 188))
        .addFunction("enc_5000ms", ScriptedAsrSet::encoderDescription(501, 63), ScriptedAsrSet::encoderBody(options, 63))
        .addFunction("encoder_main", ScriptedAsrSet::encoderDescription(1501, 188), ScriptedAsrSet::encoderBody(options, 188))
        .addFunction("enc_x12ms", ScriptedAsrSet::encoderDescription(10, 2), ScriptedAsrSet::encoderBody(options, 2))
        .setDefaultFunction("enc_15000ms");
    // The model is loaded with enc_15000ms as its default function.
    const auto defaultEncoder = encoder.load(directory.path(), "Encoder.mlmodelc");
    const auto ladder = AsrModels::loadEncoderLadder(directory / "Encoder.mlmodelc", MLComputeUnits::cpuOnly, defaultEncoder);
    // Only enc_5000ms and enc_15000ms form the ladder; encoder_main and enc_x12ms are not
    // included.
    ASSERT_EQ(ladder.size(), 2u);
    EXPECT_EQ(ladder[0].seconds, 5.0);
    EXPECT_EQ(ladder[0].melFrames, 501);
    EXPECT_EQ(ladder[0].model->functionName(), "enc_5000ms");
    EXPECT_EQ(ladder[0].model->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(ladder[1].seconds, 15.0);
    // The 15-second rung is the default encoder itself, not a second load.
    EXPECT_EQ(ladder[1].model, defaultEncoder);

    // Without the newer runtime there is no ladder. The flag is set back afterwards so later tests
    // see it on.
    AsrModels::setNewerRuntimeAvailable(false);
    EXPECT_TRUE(AsrModels::loadEncoderLadder(directory / "Encoder.mlmodelc", MLComputeUnits::cpuOnly, defaultEncoder).empty());
    AsrModels::setNewerRuntimeAvailable(true);
}

TEST(AsrModelsRules, VersionInferenceUnitsPlatformAndConfiguration) {
    // Versions are read from path components regardless of case. A parent component also counts.
    // "-clean-copy" selects deze3Clean, and a path without a known name gives none.
    const std::vector<std::pair<std::string, std::optional<AsrModelVersion>>> paths{
        {"/x/Parakeet-Ultra", AsrModelVersion::ultra},
        {"/x/ruradu-2.5/models", AsrModelVersion::ruradu25},
        {"/x/deze-3.0-clean-copy", AsrModelVersion::deze3Clean},
        {"/x/deze-3.0/y", AsrModelVersion::deze3},
        {"/x/y/models", std::nullopt},
    };
    for (const auto& [path, version] : paths) EXPECT_EQ(AsrModels::inferredVersion(path), version) << path;

    // ruradu25 turns the Neural Engine default into cpuAndGPU and keeps cpuOnly.
    EXPECT_EQ(AsrModels::resolvedEncoderComputeUnits(AsrModelVersion::ruradu25, MLComputeUnits::cpuAndNeuralEngine, std::nullopt),
              MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(AsrModels::resolvedEncoderComputeUnits(AsrModelVersion::ruradu25, MLComputeUnits::cpuOnly, std::nullopt),
              MLComputeUnits::cpuOnly);
    // An explicit Neural Engine request for ruradu25 is refused.
    EXPECT_THROW(AsrModels::resolvedEncoderComputeUnits(AsrModelVersion::ruradu25, MLComputeUnits::cpuOnly,
                                                        MLComputeUnits::cpuAndNeuralEngine),
                 AsrModelsError);
    EXPECT_EQ(AsrModels::resolvedEncoderComputeUnits(AsrModelVersion::v3, MLComputeUnits::cpuOnly, std::nullopt),
              MLComputeUnits::cpuOnly);

    // Redux is refused while the newer runtime is off and accepted once it is on; ultra is
    // accepted either way.
    AsrModels::setNewerRuntimeAvailable(false);
    try {
        AsrModels::checkPlatformSupport(AsrModelVersion::redux);
        ADD_FAILURE();
    } catch (const AsrModelsError& error) {
        EXPECT_EQ(error.reason(), "Parakeet Redux requires iOS 18 / macOS 15 (its compressed encoder uses iOS 18 Core ML "
                                  "ops). Use AsrModelVersion.ultra on iOS 17 / macOS 14.");
    }
    EXPECT_NO_THROW(AsrModels::checkPlatformSupport(AsrModelVersion::ultra));
    AsrModels::setNewerRuntimeAvailable(true);
    EXPECT_NO_THROW(AsrModels::checkPlatformSupport(AsrModelVersion::redux));

    {
        // CI defined, even as an empty string, gives CPU-only units with low-precision GPU
        // accumulation off.
        platform::Environment::Scoped ci("CI", "");
        const auto configuration = AsrModels::optimizedConfiguration(false);
        EXPECT_EQ(configuration.computeUnits, MLComputeUnits::cpuOnly);
        EXPECT_FALSE(configuration.allowLowPrecisionAccumulationOnGPU);
    }
    // With CI unset, the default configuration uses cpuAndNeuralEngine.
    platform::Environment::Scoped noCI("CI", std::nullopt);
    EXPECT_EQ(AsrModels::optimizedConfiguration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);

    // v3 has its own int4 encoder file and hub variant. Ultra ignores the precision and has no
    // variant.
    EXPECT_EQ(encoderFile(AsrModelVersion::v3, ParakeetEncoderPrecision::int4), "EncoderInt4.mlmodelc");
    EXPECT_EQ(hubVariant(AsrModelVersion::v3, ParakeetEncoderPrecision::int4), "int4");
    EXPECT_EQ(encoderFile(AsrModelVersion::ultra, ParakeetEncoderPrecision::int4), "Encoder.mlmodelc");
    EXPECT_EQ(hubVariant(AsrModelVersion::ultra, ParakeetEncoderPrecision::int4), std::nullopt);
    EXPECT_EQ(jointFile(AsrModelVersion::v2), "JointDecision.mlmodelc");
    EXPECT_EQ(blankId(AsrModelVersion::tdtJa), 3072);
}

}  // namespace
