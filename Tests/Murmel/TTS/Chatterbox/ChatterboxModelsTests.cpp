// The Chatterbox multilingual model set: what is fetched when (nothing when every file is there), the
// auxiliary files from the hub's resolve path, the recovery of damaged auxiliary files, offline mode and
// failing model folders. The tiny set is served by a local test hub.
#include "Murmel/ModelNames.hpp"
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxError.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxModels.hpp"
#include "Murmel/TTS/Chatterbox/TinyChatterbox.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Support/FileContents.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

namespace chatterbox_models_tests {

using namespace murmel;
namespace fs = std::filesystem;

// Each test builds the tiny model set (skipping if it cannot be generated), serves it from a local
// hub, and points the registry at that hub. root_ starts empty until a test writes a repository
// into it.
class ChatterboxModelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        const auto made = tinychatterbox::generated(whyNot);
        if (!made) GTEST_SKIP() << whyNot;
        // The generated graphs are kept so tests can write a local copy or fill a second hub from
        // them.
        graphs_ = *made;
        tinychatterbox::serveRepository(graphs_, hub_);
        ModelRegistry::setBaseURL(hub_.baseURL());
        ModelHub::setOfflineMode(false);
    }
    // Resets the global offline mode and base URL even if a test changed them and then failed.
    void TearDown() override {
        ModelHub::setOfflineMode(false);
        ModelRegistry::setBaseURL(std::nullopt);
    }

    // The folder, inside the root, that the load reads from and fills.
    fs::path repoDir() const { return root_.path() / "chatterbox-multilingual"; }
    ChatterboxModels load() { return ChatterboxModels::load(root_.path(), {}, tinychatterbox::dimensions()); }
    // Counts file downloads only, not listing requests under /api/models/.
    std::size_t resolves() const { return hub_.countRequests("/resolve/"); }

    fs::path graphs_;
    testsupport::TestHub hub_;
    testsupport::TemporaryDirectory root_;
};

// With a complete local copy no request is made at all, and one log line names the folder.
TEST_F(ChatterboxModelsTest, EverythingPresentTouchesNoNetwork) {
    tinychatterbox::writeRepository(graphs_, repoDir());
    testsupport::ScopedLogCapture capture;
    const auto models = load();
    EXPECT_EQ(hub_.requests().size(), 0u);
    EXPECT_EQ(capture->messages("ChatterboxModels"), std::vector<std::string>{"Chatterbox assets found in cache at " + repoDir().string()});
    EXPECT_EQ(models.repoDir, repoDir());
    EXPECT_EQ(models.voice.condEmb.rows, 4);
    EXPECT_EQ(models.voice.promptTokens.size(), 6u);
    EXPECT_EQ(models.tables.speechEmb.rows, 8194);
    EXPECT_EQ(models.prefill->configuration().computeUnits, platform::MLComputeUnits::cpuAndGPU);
    EXPECT_FALSE(models.decode->modelDescription().stateDescriptionsByName.empty());
}

// A single missing file costs one listing of the repository and one download of that file. The
// tables, which are present, are not downloaded again.
TEST_F(ChatterboxModelsTest, AMissingTokenizerFetchesTheRepositoryThenThatFileAlone) {
    tinychatterbox::writeRepository(graphs_, repoDir());
    fs::remove(repoDir() / ModelNames::Chatterbox::tokenizerFile);
    std::vector<double> progress;
    testsupport::ScopedLogCapture capture;
    // Progress reports are collected to show that the download reported them.
    const auto models = ChatterboxModels::load(root_.path(), [&](const DownloadProgress& p) { progress.push_back(p.fractionCompleted); },
                                               tinychatterbox::dimensions());
    EXPECT_FALSE(progress.empty());
    EXPECT_GE(hub_.countRequests("/api/models/Tidewell/chatterbox-multilingual-coreml/tree/"), 1u);
    EXPECT_EQ(hub_.countRequests("/Tidewell/chatterbox-multilingual-coreml/resolve/main/tokenizer/grapheme_mtl_merged_expanded_v1.json"), 1u);
    EXPECT_EQ(hub_.countRequests("/resolve/main/tables/"), 0u);
    EXPECT_EQ(capture->messages("ChatterboxModels").front(), "Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026");
    EXPECT_GT(models.tokenizer->vocab().size(), 40u);
}

// A load into an empty folder fetches the four model folders as directories and every auxiliary
// file as a regular file.
TEST_F(ChatterboxModelsTest, AnEmptyFolderIsFilledFromTheHub) {
    const auto models = load();
    for (const auto* name : {ModelNames::Chatterbox::prefillFile, ModelNames::Chatterbox::decodeFile, ModelNames::Chatterbox::flowFile,
                             ModelNames::Chatterbox::vocoderFile}) {
        EXPECT_TRUE(fs::is_directory(repoDir() / name)) << name;
    }
    for (const auto& name : ModelNames::Chatterbox::auxFiles()) EXPECT_TRUE(fs::is_regular_file(repoDir() / name)) << name;
    EXPECT_EQ(models.voice.embedding.size(), 192u);
}

TEST_F(ChatterboxModelsTest, DamagedTablesAreFetchedAgainOnceUnlessOffline) {
    // The online and offline runs each write a fresh repository and delete it at the end, so
    // neither run sees the other's repairs.
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "online");
        tinychatterbox::writeRepository(graphs_, repoDir());
        // Seven bytes are too few for a safetensors header, so the tables loader fails with
        // "truncated header".
        testsupport::writeFile(repoDir() / ModelNames::Chatterbox::tablesFile, std::string(7, 'x'));
        hub_.clearRequests();
        ModelHub::setOfflineMode(offline);
        testsupport::ScopedLogCapture capture;
        // Offline, the load error propagates, the damaged file stays as written, the tokenizer is
        // not moved aside, and nothing is downloaded.
        if (offline) {
            try {
                load();
                ADD_FAILURE() << "the damaged tables loaded";
            } catch (const ChatterboxError& error) {
                EXPECT_EQ(error.message(), "tables.safetensors: truncated header");
            }
            EXPECT_EQ(testsupport::readFile(repoDir() / ModelNames::Chatterbox::tablesFile), std::string(7, 'x'));
            EXPECT_TRUE(fs::exists(repoDir() / ModelNames::Chatterbox::tokenizerFile));
            EXPECT_EQ(resolves(), 0u);
        } else {
            const auto models = load();
            EXPECT_EQ(models.tables.textEmb.rows, 2454);
            // All three auxiliary files were moved aside and fetched again.
            EXPECT_EQ(resolves(), 3u);
        }
        const auto messages = capture->messages("ChatterboxModels");
        const std::string failure = "Chatterbox asset is malformed: tables.safetensors: truncated header";
        // The warning wraps the ChatterboxError text, which carries the "Chatterbox asset is
        // malformed: " prefix.
        const std::string warning = offline ? "Offline mode: aux assets failed to load and re-fetch blocked. " + failure
                                            : "Aux assets failed to load (" + failure + "); re-fetching";
        // Each load logs the warning exactly once.
        EXPECT_EQ(std::count(messages.begin(), messages.end(), warning), 1) << ::testing::PrintToString(messages);
        ModelHub::setOfflineMode(false);
        fs::remove_all(repoDir());
    }
}

TEST_F(ChatterboxModelsTest, AVoiceOfTheWrongWidthFromTheHubIsFetchedOnce) {
    // The hub serves a bad voice: what it has just served is not fetched again, by this request nor by
    // the next one, until the files the hub served are forgotten (the manager's cleanup()).
    testsupport::TestHub badHub;
    auto files = tinychatterbox::repositoryFiles(graphs_);
    std::string voice = files.at(ModelNames::Chatterbox::defaultVoiceFile);
    // Finds the shape text in the voice header so it can be swapped.
    const auto at = voice.find("[1, 12, 80]");
    ASSERT_NE(at, std::string::npos);
    voice.replace(at, 11, "[1, 15, 64]");  // the same bytes as 15 x 64
    // The second hub serves every repository file, with the altered voice in place of the real
    // one.
    for (auto& [path, content] : files) badHub.addFile("Tidewell/chatterbox-multilingual-coreml", path, path == ModelNames::Chatterbox::defaultVoiceFile ? voice : content);
    ModelRegistry::setBaseURL(badHub.baseURL());
    // Both loads fail the dimension check, and across the two the voice is downloaded only once.
    for (int request = 0; request < 2; ++request) {
        try {
            load();
            ADD_FAILURE() << "the voice loaded";
        } catch (const ChatterboxError& error) {
            EXPECT_EQ(error.message(), "voice dimensions mismatch");
        }
        EXPECT_EQ(badHub.countRequests("/resolve/main/tables/voice-default.safetensors"), 1u);
    }
    // Once the recorded fetches for this root are forgotten, the next load downloads the voice
    // again, bringing the count to 2.
    TtsCachedModelLoader::forgetFetches(root_.path());
    EXPECT_ANY_THROW(load());
    EXPECT_EQ(badHub.countRequests("/resolve/main/tables/voice-default.safetensors"), 2u);
    // Clears the record again so it does not carry into other tests.
    TtsCachedModelLoader::forgetFetches(root_.path());
}

TEST_F(ChatterboxModelsTest, AModelFolderThatDoesNotLoadIsFetchedAgain) {
    tinychatterbox::writeRepository(graphs_, repoDir());
    const fs::path manifest = repoDir() / ModelNames::Chatterbox::flowFile / "coremldata.bin";
    const std::string whole = testsupport::readFile(manifest);
    // The manifest is overwritten with text that cannot parse, so only the flow folder fails to
    // load.
    testsupport::writeFile(manifest, "{broken");
    // Offline it stays as it is, and the load's own error says which folder and why.
    ModelHub::setOfflineMode(true);
    try {
        load();
        ADD_FAILURE() << "the broken folder loaded";
    } catch (const std::exception& error) {
        // The error names the failing folder and includes the offline note.
        EXPECT_NE(std::string(error.what()).find(ModelNames::Chatterbox::flowFile), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find(TtsCachedModelLoader::offlineNote), std::string::npos) << error.what();
    }
    ModelHub::setOfflineMode(false);
    // Offline, the broken manifest is left alone and no request reaches the hub.
    EXPECT_EQ(testsupport::readFile(manifest), "{broken");
    EXPECT_EQ(hub_.requests().size(), 0u);
    // Online the folder alone is fetched again.
    const auto models = load();
    EXPECT_NE(models.flow, nullptr);
    EXPECT_EQ(testsupport::readFile(manifest), whole);
    EXPECT_GT(hub_.countRequests("/resolve/main/" + std::string(ModelNames::Chatterbox::flowFile) + "/"), 0u);
    EXPECT_EQ(hub_.countRequests("/resolve/main/tables/"), 0u);
    // Clears this root's fetch record so later tests start without it.
    TtsCachedModelLoader::forgetFetches(root_.path());
}

}  // namespace chatterbox_models_tests
