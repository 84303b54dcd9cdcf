// Loading a cached model folder of a synthesis engine: a folder that is on disk yet does not load is
// purged and fetched again once, and every way that repair can fail reaches the caller as the engine's
// own error (LuxTtsError stands for any engine here).
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsError.hpp"
#include "Murmel/TTS/TtsCachedModelLoader.hpp"
#include "Platform/Net/CancellationToken.hpp"
#include "Platform/Net/URLError.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/FileContents.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using murmel::LuxTtsError;
using murmel::TtsCachedModelLoader;

class TtsCachedModelLoaderTest : public ::testing::Test {
protected:
    const std::string name = "Vocoder.mlmodelc";
    testsupport::HubTestEnvironment environment;
    testsupport::TemporaryDirectory directory;
    testsupport::ScopedLogCapture log;
    murmel::AppLogger logger{"TtsCachedModelLoaderTest"};
    testsupport::ScriptedModel scripted{
        platform::MLModelDescription{}
            .addInput(platform::MLFeatureDescription::multiArray("x", {1}, platform::MLMultiArrayDataType::float32))
            .addOutput(platform::MLFeatureDescription::multiArray("y", {1}, platform::MLMultiArrayDataType::float32)),
        [](const platform::MLFeatureProvider& in, platform::MLState*) {
            return platform::MLFeatureDictionary{{"y", in.featureValue("x")->multiArrayValue()}};
        }};
    int refetches = 0;

    fs::path repo() const { return directory.path(); }
    void writeGood() const { scripted.writeCompiled(repo(), name); }
    // A folder whose manifest is not JSON, or one without a manifest: both fail to load, each in its own words.
    void writeDamaged(bool withManifest) const {
        fs::remove_all(repo() / name);
        fs::create_directories(repo() / name);
        if (withManifest) testsupport::writeFile(repo() / name / "coremldata.bin", "not a manifest");
    }
    std::string loadFailure() const {
        try {
            platform::MLModel::load(repo() / name);
        } catch (const std::exception& error) {
            return error.what();
        }
        ADD_FAILURE() << "the damaged folder loaded";
        return {};
    }

    std::shared_ptr<platform::MLModel> load(const std::function<void()>& refetch) {
        return TtsCachedModelLoader::load(
            repo(), name, platform::MLComputeUnits::cpuOnly, logger,
            [&] {
                ++refetches;
                refetch();
            },
            TtsCachedModelLoader::errorsOf<LuxTtsError>());
    }
    std::vector<std::string> messages() const { return log->messages("TtsCachedModelLoaderTest"); }
};

TEST_F(TtsCachedModelLoaderTest, ADamagedFolderIsPurgedAndFetchedOnceAgain) {
    // Missing: the engine's own error, and nothing is fetched.
    try {
        load([] {});
        ADD_FAILURE() << "a missing folder loaded";
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(error.code(), LuxTtsError::Code::modelFileNotFound);
        EXPECT_EQ(std::string(error.what()), LuxTtsError::modelFileNotFound(name).what());
    }
    EXPECT_EQ(refetches, 0);

    // On disk and sound: loaded as it is.
    writeGood();
    EXPECT_NE(load([] { FAIL() << "a sound folder was fetched again"; }), nullptr);
    EXPECT_EQ(messages(), std::vector<std::string>{"Loaded " + name});

    // Damaged: the fetch finds the folder gone (purged) and puts a sound one in its place.
    writeDamaged(true);
    const std::string failure = loadFailure();
    log->clear();
    bool purged = false;
    EXPECT_NE(load([&] {
                  purged = !fs::exists(repo() / name);
                  writeGood();
              }),
              nullptr);
    EXPECT_EQ(refetches, 1);
    EXPECT_TRUE(purged);
    EXPECT_EQ(messages(), (std::vector<std::string>{"Cached " + name + " cannot be loaded (" + failure + "); fetching it again",
                                                    "Loaded " + name}));
}

TEST_F(TtsCachedModelLoaderTest, EveryFailedRepairIsTheEnginesErrorOrTheCancellation) {
    writeDamaged(true);
    const std::string first = loadFailure();
    writeDamaged(false);
    const std::string second = loadFailure();
    ASSERT_NE(first, second);

    struct Case {
        const char* label;
        bool offline;
        std::function<void()> refetch;
        std::optional<LuxTtsError::Code> code;  // none: the cancellation
        std::string underlying;                 // corruptedModel's
        int refetches;
        std::vector<std::string> warnings;      // after "Cached … cannot be loaded"
    };
    const std::string cachedWarning = "Cached " + name + " cannot be loaded (" + first + "); fetching it again";
    const std::vector<Case> cases{
        {"offline: nothing is fetched and the folder stays", true, [] {}, LuxTtsError::Code::corruptedModel, first, 0, {}},
        {"the fetch fails: the first failure", false, [] { throw std::runtime_error("hub down"); },
         LuxTtsError::Code::corruptedModel, first, 1, {cachedWarning, "Fetching " + name + " again failed: hub down"}},
        {"the fetch is cancelled", false, [] { throw platform::CancellationError(); }, std::nullopt, "", 1, {cachedWarning}},
        {"the transfer is stopped by the cancellation", false, [] { throw platform::URLError(platform::URLError::cancelled); },
         std::nullopt, "", 1, {cachedWarning}},
        {"the fetch brings nothing", false, [] {}, LuxTtsError::Code::modelFileNotFound, "", 1, {cachedWarning}},
        {"the fetched folder does not load either: the second failure", false, [&] { writeDamaged(false); },
         LuxTtsError::Code::corruptedModel, second, 1, {cachedWarning}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        writeDamaged(true);
        murmel::HFClient::setOfflineMode(c.offline);
        refetches = 0;
        log->clear();
        try {
            load(c.refetch);
            ADD_FAILURE() << "the damaged folder loaded";
        } catch (const LuxTtsError& error) {
            if (!c.code) {
                ADD_FAILURE() << "expected the cancellation, got " << error.what();
            } else {
                EXPECT_EQ(error.code(), *c.code);
                const auto expected = *c.code == LuxTtsError::Code::corruptedModel ? LuxTtsError::corruptedModel(name, c.underlying)
                                                                                   : LuxTtsError::modelFileNotFound(name);
                EXPECT_EQ(std::string(error.what()), expected.what());
            }
        } catch (const platform::CancellationError&) {
            EXPECT_FALSE(c.code);
        } catch (const platform::URLError& error) {
            EXPECT_FALSE(c.code);
            EXPECT_EQ(error.urlCode(), platform::URLError::cancelled);
        }
        EXPECT_EQ(refetches, c.refetches);
        EXPECT_EQ(messages(), c.warnings);
        if (c.offline) {
            EXPECT_TRUE(fs::exists(repo() / name / "coremldata.bin"));
        }
    }
    murmel::HFClient::setOfflineMode(false);
}

}  // namespace
