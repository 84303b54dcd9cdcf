// The Rodozaz model store over the tiny models and the test hub: GPU compute units refused with no file
// or network access, cached files used as they are, a missing file fetching the version's folder, a
// vocabulary that does not read, a cached model that does not load fetched again, the folders of every
// version and precision, and the not-initialised errors.
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Murmel/TTS/Rodozaz/RodozazError.hpp"
#include "Murmel/TTS/Rodozaz/RodozazModelStore.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Murmel/TTS/Rodozaz/TinyRodozaz.hpp"
#include "Support/CapturingLogSink.hpp"

#include <gtest/gtest.h>

namespace rodozaz_store_tests {

using namespace murmel;
namespace fs = std::filesystem;

template <class Body>
RodozazError rodozazStoreCaught(Body body) {
    try {
        body();
    } catch (const RodozazError& error) {
        return error;
    }
    ADD_FAILURE() << "no RodozazError";
    return RodozazError::notInitialized();
}

class RodozazStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        const auto folder = tinyrodozaz::generated(whyNot);
        if (!folder) GTEST_SKIP() << whyNot;
        tiny = *folder;
    }

    // Serves version 1.2's files for both precisions.
    void serve() {
        const fs::path staging = directory / "staging";
        tinyrodozaz::writeModels(tiny, staging, true);
        tinyrodozaz::publishFolder(hub, staging, "v1.2/int8");
    }

    std::vector<std::string> logged(const std::string& category) const { return log->messages(category); }

    fs::path tiny;
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    testsupport::TemporaryDirectory directory;
    fs::path models = directory / "Models";
    fs::path v12int8 = models / "rodozaz-8m-coreml" / "v1.2" / "int8";
    testsupport::ScopedLogCapture log;
};

TEST_F(RodozazStoreTest, GpuComputeUnitsAreRefusedWithoutTouchingDiskOrNetwork) {
    serve();
    for (const auto& [units, name] : std::vector<std::pair<platform::MLComputeUnits, std::string>>{
             {platform::MLComputeUnits::cpuAndGPU, "cpuAndGPU"},
             {platform::MLComputeUnits::all, "all"},
             {static_cast<platform::MLComputeUnits>(7), "unknown"}}) {
        RodozazModelStore store(RodozazVersion::v12, RodozazVariant::int8, models, units);
        const auto error = rodozazStoreCaught([&] { store.loadIfNeeded(); });
        EXPECT_EQ(error.code(), RodozazError::Code::unsupportedComputeUnits);
        EXPECT_EQ(error.what(), "Rodozaz does not support compute units " + name +
                                    ": the LSTMs abort on the GPU. Use .cpuOnly or .cpuAndNeuralEngine.");
    }
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_FALSE(fs::exists(models));
}

TEST_F(RodozazStoreTest, CachedFilesLoadWithoutADownloadAndStayLoaded) {
    tinyrodozaz::writeModels(tiny, v12int8, true);
    RodozazModelStore store(RodozazVersion::v12, RodozazVariant::int8, models, platform::MLComputeUnits::cpuAndNeuralEngine);
    // A new store holds nothing.
    EXPECT_FALSE(store.hasModels());
    EXPECT_STREQ(rodozazStoreCaught([&] { store.models(); }).what(),
                 "Rodozaz backend is not initialized; call initialize() first.");
    EXPECT_EQ(rodozazStoreCaught([&] { store.vocabulary(); }).code(), RodozazError::Code::notInitialized);

    store.loadIfNeeded();
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(logged("RodozazModelStore"),
              std::vector<std::string>{"Rodozaz 1.2 int8 loaded from " + v12int8.string() + " (cpuAndNeuralEngine)"});
    EXPECT_TRUE(store.models().text && store.models().acoustic);
    EXPECT_EQ(store.vocabulary()->map.at("ə"), 3);

    // Loaded stays loaded: the files are not looked at again.
    fs::remove_all(models);
    store.loadIfNeeded();
    EXPECT_TRUE(store.hasModels());
    store.unload();
    EXPECT_FALSE(store.hasModels());
    EXPECT_EQ(store.vocabularyIfLoaded(), nullptr);
    EXPECT_EQ(rodozazStoreCaught([&] { store.vocabulary(); }).code(), RodozazError::Code::notInitialized);
}

TEST_F(RodozazStoreTest, AMissingFileFetchesTheVersionsFolder) {
    serve();
    tinyrodozaz::writeModels(tiny, v12int8, true);
    fs::remove(v12int8 / "vocab.json");
    RodozazModelStore store(RodozazVersion::v12, RodozazVariant::int8, models, platform::MLComputeUnits::cpuOnly);
    store.loadIfNeeded();
    EXPECT_GT(hub.countRequests("rodozaz-8m-coreml"), 0u);
    EXPECT_TRUE(fs::exists(v12int8 / "vocab.json"));
    EXPECT_TRUE(store.hasModels());
    const auto messages = logged("RodozazModelStore");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Downloading Rodozaz 1.2 int8 CoreML models from HuggingFace\u2026");

    // Nothing is served for version 1.0: the hub's error reaches the caller as the engine's.
    RodozazModelStore old(RodozazVersion::v10, RodozazVariant::fp32, models, platform::MLComputeUnits::cpuOnly);
    const auto error = rodozazStoreCaught([&] { old.loadIfNeeded(); });
    EXPECT_EQ(error.code(), RodozazError::Code::downloadFailed);
    EXPECT_EQ(std::string(error.what()).rfind("Rodozaz model download failed: ", 0), 0u);
    EXPECT_GT(hub.countRequests("fp32"), 0u);
}

TEST_F(RodozazStoreTest, VocabularyThatDoesNotReadAndModelThatDoesNotLoad) {
    serve();
    tinyrodozaz::writeModels(tiny, v12int8, true);
    testsupport::writeFile(v12int8 / "vocab.json", "[1, 2, 3]");
    // Offline the damaged vocabulary stays where it is and its reason reaches the caller, with why no
    // fresh copy came.
    HFClient::setOfflineMode(true);
    RodozazModelStore store(RodozazVersion::v12, RodozazVariant::int8, models, platform::MLComputeUnits::cpuOnly);
    const auto error = rodozazStoreCaught([&] { store.loadIfNeeded(); });
    HFClient::setOfflineMode(false);
    EXPECT_EQ(error.code(), RodozazError::Code::modelFileNotFound);
    EXPECT_EQ(std::string(error.what()).rfind("Rodozaz model file not found: vocab.json: ", 0), 0u) << error.what();
    EXPECT_NE(std::string(error.what()).find("expected top-level JSON object"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find(TtsCachedModelLoader::offlineNote), std::string::npos) << error.what();
    EXPECT_EQ(testsupport::readFile(v12int8 / "vocab.json"), "[1, 2, 3]");
    // The models loaded before the vocabulary stay; the store still counts as incomplete.
    EXPECT_TRUE(store.hasModels());
    EXPECT_EQ(store.vocabularyIfLoaded(), nullptr);
    // Online it is fetched again, and then reads.
    hub.clearRequests();
    store.loadIfNeeded();
    EXPECT_NE(store.vocabularyIfLoaded(), nullptr);
    EXPECT_EQ(hub.countRequests("/vocab.json"), 1u);

    // A cached acoustic model whose manifest is damaged is fetched again, and then loads.
    tinyrodozaz::writeModels(tiny, v12int8, true);
    testsupport::writeFile(v12int8 / "RodozazAcoustic.mlmodelc" / "coremldata.bin", "{ not a manifest");
    RodozazModelStore repaired(RodozazVersion::v12, RodozazVariant::int8, models, platform::MLComputeUnits::cpuOnly);
    repaired.loadIfNeeded();
    EXPECT_TRUE(repaired.hasModels());
    EXPECT_GT(hub.countRequests("RodozazAcoustic.mlmodelc"), 0u);
}

TEST_F(RodozazStoreTest, FoldersOfEveryVersionAndPrecision) {
    const fs::path root = "/D";
    EXPECT_EQ(RodozazModelStore::repositoryFolder(root, RodozazVersion::v10, RodozazVariant::fp32),
              root / "rodozaz-8m-coreml/fp32");
    EXPECT_EQ(RodozazModelStore::repositoryFolder(root, RodozazVersion::v10, RodozazVariant::int8),
              root / "rodozaz-8m-coreml/int8");
    EXPECT_EQ(RodozazModelStore::repositoryFolder(root, RodozazVersion::v12, RodozazVariant::fp32),
              root / "rodozaz-8m-coreml/v1.2/fp32");
    // Version 1.0 files in fp32 are read from D/rodozaz-8m-coreml/fp32.
    const fs::path fp32 = models / "rodozaz-8m-coreml" / "fp32";
    tinyrodozaz::writeModels(tiny, fp32, false);
    RodozazModelStore store(RodozazVersion::v10, RodozazVariant::fp32, models, platform::MLComputeUnits::cpuOnly);
    store.loadIfNeeded();
    EXPECT_EQ(logged("RodozazModelStore"),
              std::vector<std::string>{"Rodozaz 1.0 fp32 loaded from " + fp32.string() + " (cpuOnly)"});
}

}  // namespace rodozaz_store_tests
