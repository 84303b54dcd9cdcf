// Loading a cached model folder of a synthesis engine: a folder that is on disk yet does not load is moved
// aside and fetched again once, deleted only once a fresh copy has loaded; every way that repair can fail
// leaves the old folder in place and reaches the caller as the engine's own error with the fetch's
// failure beside it (LuxTtsError stands for any engine here), or as the cancellation; a folder the hub
// has just served is not fetched again until the engine forgets what it fetched. What a repair cut short
// by the end of its process left aside comes back unless a whole copy that loads took its place (told by
// the folder's turn, not by the process id the copy names), two repairs of one folder take turns, in one
// process or in two, and nothing standing at the folder's repair lock file holds a load up.
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsError.hpp"
#include "Murmel/TTS/OverlappingRepairs.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Murmel/TTS/Shared/TtsRepairLock.hpp"
#include "Platform/Net/CancellationToken.hpp"
#include "Platform/Net/URLError.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/FileContents.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/OddFiles.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tts_cached_model_loader_tests {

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

    ~TtsCachedModelLoaderTest() override { TtsCachedModelLoader::forgetFetches(directory.path()); }

    fs::path repo() const { return directory.path() / "repo"; }
    void writeGood() const {
        fs::create_directories(repo());
        scripted.writeCompiled(repo(), name);
    }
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
    std::string manifest() const { return testsupport::readFile(repo() / name / "coremldata.bin"); }
    // The entries beside the repository folder but its repair lock file: none once a repair ended,
    // however it ended.
    std::vector<std::string> besideRepo() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory.path())) {
            const auto name = entry.path().filename().string();
            if (name != "repo" && name != ".repo.repair.lock") names.push_back(name);
        }
        return names;
    }
    // The folder a repair of `repo()` keeps its old copies in for a process `pid` that has ended.
    fs::path asideOf(pid_t pid) const { return directory.path() / (".repo.repair-" + std::to_string(pid) + "-0"); }
    // The id of a process that has ended.
    static pid_t endedProcess() {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
    }

    std::shared_ptr<platform::MLModel> load(const std::function<void()>& refetch,
                                            const platform::CancellationToken& cancellation = {}) {
        return TtsCachedModelLoader::load(
            repo(), name, platform::MLComputeUnits::cpuOnly, logger,
            [&](const platform::CancellationToken&) {
                ++refetches;
                refetch();
            },
            TtsCachedModelLoader::errorsOf<LuxTtsError>(), cancellation);
    }
    std::vector<std::string> messages() const { return log->messages("TtsCachedModelLoaderTest"); }
};

TEST_F(TtsCachedModelLoaderTest, ADamagedFolderIsMovedAsideUntilAFreshOneLoads) {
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

    // Damaged: the fetch finds the folder gone (moved aside, kept beside the repository folder) and puts a
    // sound one in its place; the old copy goes once the fresh one has loaded.
    writeDamaged(true);
    const std::string failure = loadFailure();
    log->clear();
    bool movedAside = false;
    EXPECT_NE(load([&] {
                  movedAside = !fs::exists(repo() / name) && besideRepo().size() == 1;
                  writeGood();
              }),
              nullptr);
    EXPECT_EQ(refetches, 1);
    EXPECT_TRUE(movedAside);
    EXPECT_TRUE(besideRepo().empty());
    EXPECT_EQ(messages(), (std::vector<std::string>{"Cached " + name + " cannot be loaded (" + failure + "); fetching it again",
                                                    "Loaded " + name}));
}

TEST_F(TtsCachedModelLoaderTest, EveryFailedRepairKeepsTheFolderAndIsTheEnginesErrorOrTheCancellation) {
    writeDamaged(true);
    const std::string first = loadFailure();
    writeDamaged(false);
    const std::string second = loadFailure();
    ASSERT_NE(first, second);
    const std::string notProvided = murmel::DownloadError::modelNotFound(name).what();

    struct Case {
        const char* label;
        bool offline;
        std::function<void()> refetch;
        bool cancelled;          // the caller gets platform::CancellationError
        std::string underlying;  // corruptedModel's, otherwise
        int refetches;
        bool oldFolderStays;     // else the fresh one (without a manifest) is there
        std::vector<std::string> warnings;
    };
    const std::string cachedWarning = "Cached " + name + " cannot be loaded (" + first + "); fetching it again";
    const std::vector<Case> cases{
        {"offline: nothing is fetched and the folder stays", true, [] {}, false,
         first + "; " + TtsCachedModelLoader::offlineNote, 0, true,
         {"Cached " + name + " cannot be loaded (" + first + "); offline mode is on, so it is not fetched again"}},
        {"the fetch fails: the folder is put back", false, [] { throw std::runtime_error("hub down"); }, false,
         first + "; no fresh copy could be fetched: hub down", 1, true, {cachedWarning, "Fetching " + name + " again failed: hub down"}},
        {"the fetch fails after writing part of a copy: that part goes", false,
         [&] {
             fs::create_directories(repo() / name);
             testsupport::writeFile(repo() / name / "model.onnx", "half");
             throw std::runtime_error("hub down");
         },
         false, first + "; no fresh copy could be fetched: hub down", 1, true,
         {cachedWarning, "Fetching " + name + " again failed: hub down"}},
        {"the fetch is cancelled", false, [] { throw platform::CancellationError(); }, true, "", 1, true, {cachedWarning}},
        {"the transfer is stopped by the cancellation", false, [] { throw platform::URLError(platform::URLError::cancelled); },
         true, "", 1, true, {cachedWarning}},
        {"the fetch brings nothing: the folder is put back", false, [] {}, false,
         first + "; no fresh copy could be fetched: " + notProvided, 1, true,
         {cachedWarning, "Fetching " + name + " again failed: " + notProvided}},
        {"the fetched folder does not load either: the second failure", false, [&] { writeDamaged(false); }, false,
         second + "; " + TtsCachedModelLoader::freshCopyFailedNote, 1, false, {cachedWarning}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TtsCachedModelLoader::forgetFetches(directory.path());
        writeDamaged(true);
        murmel::HFClient::setOfflineMode(c.offline);
        refetches = 0;
        log->clear();
        try {
            load(c.refetch);
            ADD_FAILURE() << "the damaged folder loaded";
        } catch (const LuxTtsError& error) {
            EXPECT_FALSE(c.cancelled) << error.what();
            EXPECT_EQ(error.code(), LuxTtsError::Code::corruptedModel);
            EXPECT_EQ(std::string(error.what()), LuxTtsError::corruptedModel(name, c.underlying).what());
        } catch (const platform::CancellationError&) {
            EXPECT_TRUE(c.cancelled);
        }
        EXPECT_EQ(refetches, c.refetches);
        EXPECT_EQ(messages(), c.warnings);
        if (c.oldFolderStays) {
            EXPECT_EQ(manifest(), "not a manifest");
            EXPECT_FALSE(fs::exists(repo() / name / "model.onnx"));
        } else {
            EXPECT_FALSE(fs::exists(repo() / name / "coremldata.bin"));
        }
        EXPECT_TRUE(besideRepo().empty()) << ::testing::PrintToString(besideRepo());
    }
    murmel::HFClient::setOfflineMode(false);
}

// What cannot be mended says why beside the load's own failure when a reader's file system error (a FIFO
// or a folder in a file's place) was that failure: it keeps its type, code and path, with the note at the
// end of its text.
TEST_F(TtsCachedModelLoaderTest, AFileSystemErrorOfAnUnmendedLoadKeepsTheNote) {
    const fs::path file = repo() / "voice.bin";
    testsupport::writeFile(file, "damaged");
    murmel::HFClient::setOfflineMode(true);
    const std::string note = TtsCachedModelLoader::offlineNote;
    {
        SCOPED_TRACE("a file system error");
        const fs::filesystem_error own("Cannot read the voice", file, std::make_error_code(std::errc::no_such_device_or_address));
        try {
            TtsCachedModelLoader::loadRepairing({repo(), {"voice.bin"}}, logger, [&] { throw own; }, [](const auto&) {}, {});
            ADD_FAILURE() << "loaded";
        } catch (const fs::filesystem_error& error) {
            EXPECT_EQ(error.code(), own.code());
            EXPECT_EQ(error.path1(), file);
            EXPECT_EQ(std::string(error.what()),
                      fs::filesystem_error("Cannot read the voice (" + note + ")", file, own.code()).what());
        }
    }
    murmel::HFClient::setOfflineMode(false);
    EXPECT_EQ(testsupport::readFile(file), "damaged");
}

TEST_F(TtsCachedModelLoaderTest, WhatTheHubServedIsNotFetchedAgainUntilForgotten) {
    // A folder the ensure step has just fetched that does not load: no second fetch, however often asked.
    writeDamaged(true);
    const std::string failure = loadFailure();
    const auto fetchedEntries = TtsCachedModelLoader::ensurePresent(
        repo(), {name}, [](const std::vector<std::string>&) { ADD_FAILURE() << "a present folder was fetched"; });
    EXPECT_TRUE(fetchedEntries.empty());
    TtsCachedModelLoader::noteFetched(repo(), {name + "/coremldata.bin"});
    EXPECT_TRUE(TtsCachedModelLoader::wasFetched(repo(), name)) << "a file inside the folder counts for the folder";
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            load([&] { writeGood(); });
            ADD_FAILURE() << "the damaged folder loaded";
        } catch (const LuxTtsError& error) {
            EXPECT_EQ(std::string(error.what()),
                      LuxTtsError::corruptedModel(name, failure + "; " + TtsCachedModelLoader::fetchedBeforeNote).what());
        }
    }
    EXPECT_EQ(refetches, 0);
    EXPECT_EQ(manifest(), "not a manifest");

    // The engine's cleanup() forgets it: the next load fetches once more; a fresh copy that does not load
    // either is then remembered in its turn.
    TtsCachedModelLoader::forgetFetches(directory.path());
    EXPECT_FALSE(TtsCachedModelLoader::wasFetched(repo(), name));
    EXPECT_THROW(load([&] { writeDamaged(true); }), LuxTtsError);
    EXPECT_EQ(refetches, 1);
    EXPECT_THROW(load([&] { writeGood(); }), LuxTtsError);
    EXPECT_EQ(refetches, 1);
    TtsCachedModelLoader::forgetFetches(directory.path());
    EXPECT_NE(load([&] { writeGood(); }), nullptr);
    EXPECT_EQ(refetches, 2);

    // Forgetting another root leaves this one's record alone.
    TtsCachedModelLoader::noteFetched(repo(), {name});
    TtsCachedModelLoader::forgetFetches(directory.path() / "elsewhere");
    EXPECT_TRUE(TtsCachedModelLoader::wasFetched(repo(), name));
}

TEST_F(TtsCachedModelLoaderTest, EnsurePresentFetchesWhatIsIncompleteAndNotesIt) {
    std::vector<std::string> asked;
    const auto fetch = [&](const std::vector<std::string>& missing) {
        asked = missing;
        writeGood();
    };
    EXPECT_EQ(TtsCachedModelLoader::ensurePresent(repo(), {name}, fetch), std::vector<std::string>{name});
    EXPECT_EQ(asked, std::vector<std::string>{name});
    EXPECT_TRUE(TtsCachedModelLoader::wasFetched(repo(), name));
    asked.clear();
    EXPECT_TRUE(TtsCachedModelLoader::ensurePresent(repo(), {name}, fetch).empty());
    EXPECT_TRUE(asked.empty());
    // A fetch that fails notes nothing.
    fs::remove_all(repo() / name);
    TtsCachedModelLoader::forgetFetches(directory.path());
    EXPECT_THROW(TtsCachedModelLoader::ensurePresent(repo(), {name}, [](const auto&) { throw std::runtime_error("down"); }),
                 std::runtime_error);
    EXPECT_FALSE(TtsCachedModelLoader::wasFetched(repo(), name));
}

TEST_F(TtsCachedModelLoaderTest, ACancelledCallerFetchesNothing) {
    writeDamaged(true);
    const platform::CancellationToken cancellation;
    cancellation.cancel();
    EXPECT_THROW(load([] {}, cancellation), platform::CancellationError);
    EXPECT_EQ(refetches, 0);
    EXPECT_EQ(manifest(), "not a manifest");
}

TEST_F(TtsCachedModelLoaderTest, AFolderLeftAsideByAnEndedProcessIsPutBack) {
    // A process that ended while its repair had the folder aside: the next look at the folder puts the old
    // copy back where nothing took its place; an old copy whose place holds a fresh one stays aside until
    // the fresh one has loaded.
    const pid_t child = endedProcess();
    ASSERT_GT(child, 0);
    const fs::path aside = asideOf(child);
    scripted.writeCompiled(aside, name);
    testsupport::writeFile(aside / "tables" / "voice.bin", "old voice");
    fs::create_directories(repo() / "tables");
    testsupport::writeFile(repo() / "tables" / "voice.bin", "fresh voice");
    // One named after this process, of no repair under way here: an earlier process of the same id left it.
    const fs::path ours = directory.path() / (".repo.repair-" + std::to_string(::getpid()) + "-0");
    testsupport::writeFile(ours / "tables" / "other.bin", "old other");

    EXPECT_TRUE(TtsCachedModelLoader::ensurePresent(repo(), {name, "tables/voice.bin", "tables/other.bin"}, [](const auto&) {
                    ADD_FAILURE() << "what was put back was fetched";
                }).empty());
    EXPECT_EQ(testsupport::readFile(repo() / "tables" / "other.bin"), "old other");
    EXPECT_NE(platform::MLModel::load(repo() / name), nullptr);
    EXPECT_EQ(testsupport::readFile(repo() / "tables" / "voice.bin"), "fresh voice");
    EXPECT_EQ(testsupport::readFile(aside / "tables" / "voice.bin"), "old voice");
    EXPECT_EQ(TtsCachedModelLoader::loadRepairing(
                  {repo(), {"tables/voice.bin"}}, logger, [&] { return testsupport::readFile(repo() / "tables" / "voice.bin"); },
                  [](const platform::CancellationToken&) { ADD_FAILURE() << "a voice that loads was fetched"; }, {}),
              "fresh voice");
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_FALSE(fs::exists(ours));
}

TEST_F(TtsCachedModelLoaderTest, ACopyAsideIsAbandonedOnceNoRepairHoldsTheFoldersTurnWhateverProcessItNames) {
    // A copy set aside under the id of a process that runs (another process got the id after a crash and
    // a restart): only the folder's turn tells whether a repair still needs it. While another process
    // holds the turn it stays aside; once no one holds it, it comes back, offline, with nothing fetched.
    int held[2], release[2], exit[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(release), 0);
    ASSERT_EQ(::pipe(exit), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        char byte = 1;
        {
            murmel::TtsRepairLock turn(repo(), {});
            if (::write(held[1], &byte, 1) != 1) ::_exit(1);
            if (::read(release[0], &byte, 1) != 1) ::_exit(1);
        }
        if (::write(held[1], &byte, 1) != 1) ::_exit(1);
        if (::read(exit[0], &byte, 1) != 1) ::_exit(1);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    char byte = 0;
    ASSERT_EQ(::read(held[0], &byte, 1), 1);
    const fs::path aside = asideOf(child);
    scripted.writeCompiled(aside, name);
    const auto fetch = [](const auto&) { ADD_FAILURE() << "fetched while a copy was aside"; };
    murmel::HFClient::setOfflineMode(true);

    // Held by that process: waited for (here until the wait is cancelled), and left aside.
    const platform::CancellationToken cancellation;
    TtsCachedModelLoader::observeRepairs([&](TtsCachedModelLoader::RepairStage stage, const fs::path&) {
        if (stage == TtsCachedModelLoader::RepairStage::waiting) cancellation.cancel();
    });
    EXPECT_THROW(TtsCachedModelLoader::ensurePresent(repo(), {name}, fetch, {}, cancellation), platform::CancellationError);
    TtsCachedModelLoader::observeRepairs({});
    EXPECT_TRUE(fs::exists(aside / name));

    // Let go, the process still running: the copy comes back.
    ASSERT_EQ(::write(release[1], &byte, 1), 1);
    ASSERT_EQ(::read(held[0], &byte, 1), 1);
    ASSERT_EQ(::kill(child, 0), 0) << "the process that the copy names runs";
    EXPECT_TRUE(TtsCachedModelLoader::ensurePresent(repo(), {name}, fetch).empty());
    EXPECT_NE(load([] {}), nullptr);
    EXPECT_EQ(refetches, 0);
    EXPECT_TRUE(besideRepo().empty()) << ::testing::PrintToString(besideRepo());
    murmel::HFClient::setOfflineMode(false);

    // The copies of a repair under way in this process stay aside when its fetch looks at the folder again.
    writeDamaged(true);
    EXPECT_NE(load([&] {
                  TtsCachedModelLoader::ensurePresent(repo(), {name}, [&](const auto&) { writeGood(); });
              }),
              nullptr);
    EXPECT_EQ(refetches, 1);
    EXPECT_TRUE(besideRepo().empty()) << ::testing::PrintToString(besideRepo());

    ASSERT_EQ(::write(exit[1], &byte, 1), 1);
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    for (int fd : {held[0], held[1], release[0], release[1], exit[0], exit[1]}) ::close(fd);
}

TEST_F(TtsCachedModelLoaderTest, AnOldCopyLeftAsideComesBackUnlessAWholeCopyThatLoadsTookItsPlace) {
    // A repair cut short by the end of its process, offline afterwards: the old copy (which loads) must
    // serve unless what took its place is whole and loads. Each copy says where it came from.
    const auto origin = [&] { return testsupport::readFile(repo() / name / "origin.txt"); };
    const auto writeFresh = [&] {
        writeGood();
        testsupport::writeFile(repo() / name / "origin.txt", "fresh");
    };
    struct Case {
        const char* label;
        std::function<void(const fs::path& aside)> inPlace;  // may add to the old copy
        std::string serving;  // the copy in place afterwards
    };
    const std::vector<Case> cases{
        {"nothing", [](const fs::path&) {}, "old"},
        {"a copy whose transfer was cut short",
         [&](const fs::path&) {
             writeFresh();
             testsupport::writeFile(repo() / name / "model.onnx.partial", "half");
         },
         "old"},
        {"a copy still without a file the old one has (its transfer not begun)",
         [&](const fs::path& aside) {
             writeFresh();
             testsupport::writeFile(aside / name / "weights" / "weight.bin", "old weights");
         },
         "old"},
        {"a copy without its manifest yet",
         [&](const fs::path&) {
             fs::create_directories(repo() / name);
             testsupport::writeFile(repo() / name / "origin.txt", "fresh");
         },
         "old"},
        {"a whole copy that does not load",
         [&](const fs::path&) {
             writeDamaged(true);
             testsupport::writeFile(repo() / name / "origin.txt", "fresh");
         },
         "old"},
        {"a whole copy that loads", [&](const fs::path&) { writeFresh(); }, "fresh"},
    };
    murmel::HFClient::setOfflineMode(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(repo());
        fs::create_directories(repo());
        const fs::path aside = asideOf(endedProcess());
        scripted.writeCompiled(aside, name);
        testsupport::writeFile(aside / name / "origin.txt", "old");
        c.inPlace(aside);
        refetches = 0;
        EXPECT_TRUE(TtsCachedModelLoader::ensurePresent(repo(), {name}, [](const auto&) {
                        ADD_FAILURE() << "fetched while a copy was aside";
                    }).empty());
        try {
            EXPECT_NE(load([] {}), nullptr);
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
        EXPECT_EQ(refetches, 0);
        EXPECT_EQ(origin(), c.serving);
        EXPECT_FALSE(fs::exists(repo() / name / "model.onnx.partial"));
        EXPECT_TRUE(besideRepo().empty()) << ::testing::PrintToString(besideRepo());
    }

    // A single file cut short beside its place: the old one comes back, the unfinished part goes.
    const fs::path aside = asideOf(endedProcess());
    testsupport::writeFile(aside / "tables" / "voice.bin", "old voice");
    testsupport::writeFile(repo() / "tables" / "voice.bin.partial", "fre");
    const auto readVoice = [&] {
        if (!fs::exists(repo() / "tables" / "voice.bin")) throw std::runtime_error("no voice");
        return testsupport::readFile(repo() / "tables" / "voice.bin");
    };
    EXPECT_EQ(TtsCachedModelLoader::loadRepairing(
                  {repo(), {"tables/voice.bin"}}, logger, readVoice,
                  [](const platform::CancellationToken&) { ADD_FAILURE() << "fetched while a copy was aside"; }, {}),
              "old voice");
    EXPECT_FALSE(fs::exists(repo() / "tables" / "voice.bin.partial"));
    EXPECT_TRUE(besideRepo().empty()) << ::testing::PrintToString(besideRepo());

    // A plain folder as the entry, file by file: the one whose place was empty comes back at once; the
    // one whose place holds a whole copy that does not load comes back in its turn, beside the first.
    fs::remove_all(repo() / "tables");
    const fs::path folderAside = asideOf(endedProcess());
    testsupport::writeFile(folderAside / "tables" / "a.bin", "old a");
    testsupport::writeFile(folderAside / "tables" / "b.bin", "old b");
    testsupport::writeFile(repo() / "tables" / "a.bin", "damaged a");
    const auto readTables = [&] {
        const auto a = testsupport::readFile(repo() / "tables" / "a.bin");
        if (a.rfind("damaged", 0) == 0 || !fs::exists(repo() / "tables" / "b.bin")) throw std::runtime_error("tables do not load");
        return a + "+" + testsupport::readFile(repo() / "tables" / "b.bin");
    };
    EXPECT_EQ(TtsCachedModelLoader::loadRepairing(
                  {repo(), {"tables"}}, logger, readTables,
                  [](const platform::CancellationToken&) { ADD_FAILURE() << "fetched while a copy was aside"; }, {}),
              "old a+old b");
    EXPECT_TRUE(besideRepo().empty()) << ::testing::PrintToString(besideRepo());
    murmel::HFClient::setOfflineMode(false);
}

TEST_F(TtsCachedModelLoaderTest, ALoadThatFailedWhileAnotherRepairRanIsTriedAgainAfterIt) {
    // Two callers meet the damaged folder at once; the second goes on only once the first has fetched a
    // fresh copy, and the first loads it only once the second waits for its turn (or has ended): the
    // second must load that fresh copy, not fail on what was aside meanwhile nor fetch it again.
    writeDamaged(true);
    testsupport::OverlappingRepairs overlap;
    std::atomic<int> fetches{0};
    const auto call = [&] {
        std::string outcome;
        try {
            TtsCachedModelLoader::load(
                repo(), name, platform::MLComputeUnits::cpuOnly, logger,
                [&](const platform::CancellationToken&) {
                    ++fetches;
                    writeGood();
                },
                TtsCachedModelLoader::errorsOf<LuxTtsError>());
        } catch (const std::exception& error) {
            outcome = error.what();
        }
        overlap.ended();
        return outcome;
    };
    auto first = std::async(std::launch::async, call);
    auto second = std::async(std::launch::async, call);
    EXPECT_EQ(first.get(), "");
    EXPECT_EQ(second.get(), "");
    EXPECT_EQ(overlap.failedLoads(), 2u);
    EXPECT_TRUE(overlap.secondWaited());
    EXPECT_EQ(fetches, 1);
    EXPECT_NE(platform::MLModel::load(repo() / name), nullptr);
    EXPECT_TRUE(besideRepo().empty()) << ::testing::PrintToString(besideRepo());
}

TEST_F(TtsCachedModelLoaderTest, AFoldersTurnIsHeldAcrossProcessesAndWaitingForItCanBeCancelled) {
    // Another process holds the folder's turn until told to let go.
    int held[2], release[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(release), 0);
    const std::uint64_t before = murmel::TtsRepairLock::generation(repo());
    const pid_t child = ::fork();
    if (child == 0) {
        {
            murmel::TtsRepairLock turn(repo(), {});
            turn.noteChange();
            char byte = 1;
            if (::write(held[1], &byte, 1) != 1) ::_exit(1);
            if (::read(release[0], &byte, 1) != 1) ::_exit(1);
        }
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    char byte = 0;
    ASSERT_EQ(::read(held[0], &byte, 1), 1);
    EXPECT_NE(murmel::TtsRepairLock::generation(repo()), before) << "a change counted in another process is seen here";
    EXPECT_EQ(murmel::TtsRepairLock::tryLock(repo()), nullptr);
    // A caller that waits for the turn and is cancelled meanwhile leaves with the cancellation.
    const platform::CancellationToken cancellation;
    bool waited = false;
    EXPECT_THROW(
        {
            murmel::TtsRepairLock turn(repo(), cancellation, [&] {
                waited = true;
                cancellation.cancel();
            });
        },
        platform::CancellationError);
    EXPECT_TRUE(waited);
    // Once the other process lets go, the turn is this process's.
    ASSERT_EQ(::write(release[1], &byte, 1), 1);
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_NE(murmel::TtsRepairLock::tryLock(repo()), nullptr);
    for (int fd : {held[0], held[1], release[0], release[1]}) ::close(fd);
}

TEST_F(TtsCachedModelLoaderTest, NothingAtTheRepairLockPathHoldsALoadUp) {
    // Every load reads the folder's repair count from its lock file: whatever stands there, that never
    // waits. A damaged folder is then not mended unseen by other processes: the load's own error says why.
    const fs::path lock = directory.path() / ".repo.repair.lock";
    writeDamaged(true);
    const std::string failure = loadFailure();
    for (const auto& kind : testsupport::oddFileKinds()) {
        SCOPED_TRACE(kind);
        fs::remove_all(lock);
        std::string whyNot;
        if (!testsupport::makeOddFile(lock, kind, whyNot)) {
            std::cout << "(" << whyNot << ")\n";
            continue;
        }
        // Bounded only so that a load that waits fails the test rather than hanging it.
        const auto unheld = [&](const std::function<void()>& call) {
            auto running = std::async(std::launch::async, call);
            if (running.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                ADD_FAILURE() << "the load waited on " << kind;
                testsupport::releaseFifo(lock);
            }
            running.get();
        };
        writeGood();
        unheld([&] { EXPECT_NE(load([] { ADD_FAILURE() << "a sound folder was fetched"; }), nullptr); });

        writeDamaged(true);
        refetches = 0;
        unheld([&] {
            try {
                load([&] { writeGood(); });
                ADD_FAILURE() << "the damaged folder loaded";
            } catch (const LuxTtsError& error) {
                const std::string text = error.what();
                EXPECT_EQ(error.code(), LuxTtsError::Code::corruptedModel);
                const std::string expected = LuxTtsError::corruptedModel(name, failure + "; no repair could take its turn: ").what();
                EXPECT_EQ(text.rfind(expected, 0), 0u) << text;
                EXPECT_NE(text.find("not a regular file but " + kind), std::string::npos) << text;
            }
        });
        EXPECT_EQ(refetches, 0);
        EXPECT_EQ(manifest(), "not a manifest");
        // A fetch of what the folder lacks takes its turn too, and says the same.
        fs::remove_all(repo() / name);
        unheld([&] {
            try {
                TtsCachedModelLoader::ensurePresent(repo(), {name}, [](const auto&) { ADD_FAILURE() << "fetched without the turn"; });
                ADD_FAILURE() << "fetched without the turn";
            } catch (const fs::filesystem_error& error) {
                EXPECT_EQ(error.path1(), lock);
                EXPECT_NE(std::string(error.what()).find("not a regular file but " + kind), std::string::npos) << error.what();
            }
        });
        writeDamaged(true);
    }
    EXPECT_TRUE(besideRepo().empty()) << ::testing::PrintToString(besideRepo());

    // A link there is no lock file of the cache's: it goes (nothing is made where it points), and the
    // repair takes its turn on a lock file in its place.
    fs::remove_all(lock);
    const fs::path target = directory.path() / "made-through-the-link";
    fs::create_symlink(target, lock);
    refetches = 0;
    EXPECT_NE(load([&] { writeGood(); }), nullptr);
    EXPECT_EQ(refetches, 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
}

TEST_F(TtsCachedModelLoaderTest, AFolderMissingWhileAnotherProcessRepairsItIsWaitedFor) {
    // Another process's repair holds the folder's turn with the folder aside: a load that begins then
    // waits for that repair and loads what it put in place, instead of failing for a folder that is away.
    writeGood();
    int held[2], release[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        char byte = 1;
        {
            murmel::TtsRepairLock turn(repo(), {});
            const fs::path aside = asideOf(::getpid());
            fs::create_directories(aside);
            fs::rename(repo() / name, aside / name);
            if (::write(held[1], &byte, 1) != 1) ::_exit(1);
            if (::read(release[0], &byte, 1) != 1) ::_exit(1);
            fs::rename(aside / name, repo() / name);
            fs::remove(aside);
            turn.noteChange();
        }
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    char byte = 0;
    ASSERT_EQ(::read(held[0], &byte, 1), 1);
    ASSERT_FALSE(fs::exists(repo() / name));
    bool waited = false;
    TtsCachedModelLoader::observeRepairs([&](TtsCachedModelLoader::RepairStage stage, const fs::path&) {
        if (stage != TtsCachedModelLoader::RepairStage::waiting || waited) return;
        waited = true;
        if (::write(release[1], &byte, 1) != 1) ADD_FAILURE() << "the other process was not told to end its repair";
    });
    try {
        EXPECT_NE(load([] { ADD_FAILURE() << "fetched while another process repaired"; }), nullptr);
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
    TtsCachedModelLoader::observeRepairs({});
    EXPECT_TRUE(waited);
    if (!waited) {
        EXPECT_EQ(::write(release[1], &byte, 1), 1);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(refetches, 0);
    for (int fd : {held[0], held[1], release[0], release[1]}) ::close(fd);
}

TEST_F(TtsCachedModelLoaderTest, SeveralEntriesAreReplacedTogetherOrNotAtAll) {
    fs::create_directories(repo() / "tables");
    testsupport::writeFile(repo() / "tables" / "a.bin", "old a");
    testsupport::writeFile(repo() / "tables" / "b.bin", "old b");
    const TtsCachedModelLoader::Entries entries{repo(), {"tables/a.bin", "tables/b.bin"}};
    const auto readBoth = [&] {
        const auto a = testsupport::readFile(repo() / "tables" / "a.bin");
        if (a.rfind("old", 0) == 0) throw std::runtime_error("stale tables");
        return a + "+" + testsupport::readFile(repo() / "tables" / "b.bin");
    };
    // The fetch brings one of the two and fails: both old files come back.
    EXPECT_THROW(TtsCachedModelLoader::loadRepairing(
                     entries, logger, readBoth,
                     [&](const platform::CancellationToken&) {
                         testsupport::writeFile(repo() / "tables" / "a.bin", "new a");
                         throw std::runtime_error("down");
                     },
                     {}),
                 std::runtime_error);
    EXPECT_EQ(testsupport::readFile(repo() / "tables" / "a.bin"), "old a");
    EXPECT_EQ(testsupport::readFile(repo() / "tables" / "b.bin"), "old b");
    // Both arrive: both old files go.
    EXPECT_EQ(TtsCachedModelLoader::loadRepairing(
                  entries, logger, readBoth,
                  [&](const platform::CancellationToken&) {
                      testsupport::writeFile(repo() / "tables" / "a.bin", "new a");
                      testsupport::writeFile(repo() / "tables" / "b.bin", "new b");
                  },
                  {}),
              "new a+new b");
    EXPECT_TRUE(besideRepo().empty());
}

}  // namespace tts_cached_model_loader_tests
