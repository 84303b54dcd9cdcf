// The repair of cached Kokoro stage bundles without flexible shapes: replacement through the test hub,
// rollback on every failure, recovery of a repair cut short, the lock that keeps two repairs of a folder
// apart (also across processes, one of them killed midway), and ensureModels going on with the old
// bundles when a repair cannot complete.
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/ModelNames.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneModelCacheMigrationCoordinator.hpp"
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneModelCompatibility.hpp"
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Platform/Crypto/Digest.hpp"
#include "Platform/ML/MLModelManifest.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/FileContents.hpp"
#include "Support/ManualClock.hpp"
#include "Support/OddFiles.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <set>
#include <thread>

namespace kokoro_cache_migration_tests {

using namespace murmel;
using testsupport::readFile;
using testsupport::TestHub;
using testsupport::writeFile;
namespace fs = std::filesystem;

constexpr const char* kokoroMigrationRemote = "Tidewell/kokoro-82m-coreml";
constexpr const char* kokoroMigrationBackupSuffix = ".pre-flexible-shape-migration";

// A stage manifest: one input "x" of [1, n] tokens, n a size range (flexible) or fixed at 4.
std::string stageManifest(bool flexible) {
    platform::MLModelManifest manifest;
    manifest.kind = "onnx";
    platform::MLMultiArrayShapeConstraint constraint;
    if (flexible) {
        constraint.type = platform::MLMultiArrayShapeConstraintType::range;
        constraint.sizeRangeForDimension = {platform::MLSizeRange::between(1, 1), platform::MLSizeRange::between(1, 512)};
    }
    manifest.description.addInput(
        platform::MLFeatureDescription::multiArray("x", {1, 4}, platform::MLMultiArrayDataType::int32, constraint));
    manifest.description.addOutput(platform::MLFeatureDescription::multiArray("y", {1, 4}, platform::MLMultiArrayDataType::float32));
    return manifest.toJSON();
}

template <class Condition>
bool kokoroMigrationEventually(Condition condition) {
    for (int k = 0; k < 3000; ++k) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

class KokoroCacheMigration : public ::testing::Test {
protected:
    TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    platform::Clock::Scoped scopedClock{clock};
    testsupport::TemporaryDirectory directory;
    fs::path models = directory / "Models";
    fs::path ane = models / "kokoro-82m-coreml" / "ANE";
    testsupport::ScopedLogCapture log;

    static const std::set<std::string>& bundles() { return ModelNames::KokoroAne::requiredCoreMLModels(); }

    // The hub's english model set: every bundle flexible except `fixedOnHub`, each with a weights file
    // "new <bundle>".
    void publish(const std::set<std::string>& fixedOnHub = {}) {
        for (const auto& bundle : bundles()) {
            hub.addFile(kokoroMigrationRemote, "ANE/" + bundle + "/coremldata.bin", stageManifest(!fixedOnHub.count(bundle)));
            hub.addFile(kokoroMigrationRemote, "ANE/" + bundle + "/weights.bin", "new " + bundle, true);
        }
        hub.addFile(kokoroMigrationRemote, "ANE/vocab.json", "{\"a\": 1}");
        hub.addFile(kokoroMigrationRemote, "ANE/af_heart.bin", std::string(522240, '\0'), true);
    }

    // The cached english set: `old` bundles fixed with weights "old <bundle>", the others as the hub has them.
    void cache(const std::set<std::string>& old) {
        for (const auto& bundle : bundles()) {
            writeFile(ane / bundle / "coremldata.bin", stageManifest(!old.count(bundle)));
            writeFile(ane / bundle / "weights.bin", (old.count(bundle) ? "old " : "new ") + bundle);
        }
        writeFile(ane / "vocab.json", "{\"a\": 1}");
        writeFile(ane / "af_heart.bin", std::string(522240, '\0'));
    }

    std::string weights(const std::string& bundle) const { return readFile(ane / bundle / "weights.bin"); }

    std::vector<std::string> backups() const {
        std::vector<std::string> found;
        if (!fs::exists(ane)) return found;
        for (const auto& entry : fs::directory_iterator(ane)) {
            if (entry.path().filename().string().ends_with(kokoroMigrationBackupSuffix)) found.push_back(entry.path().filename());
        }
        return found;
    }

    // Every bundle present with the weights "new <bundle>" (or "old" for `old`), and no backup left.
    void expectBundles(const std::set<std::string>& old = {}) const {
        for (const auto& bundle : bundles()) {
            EXPECT_EQ(weights(bundle), (old.count(bundle) ? "old " : "new ") + bundle) << bundle;
        }
        EXPECT_TRUE(backups().empty()) << ::testing::PrintToString(backups());
    }

    std::size_t bundleFetches() const { return hub.countRequests("/resolve/main/ANE/Kokoro"); }
};

TEST_F(KokoroCacheMigration, WhatNeedsMigrationIsWhatLacksFlexibleShapes) {
    writeFile(ane / "Flexible.mlmodelc/coremldata.bin", stageManifest(true));
    writeFile(ane / "Fixed.mlmodelc/coremldata.bin", stageManifest(false));
    writeFile(ane / "NoManifest.mlmodelc/weights.bin", "w");
    writeFile(ane / "Garbage.mlmodelc/coremldata.bin", "<html>Not found</html>");
    fs::create_directories(ane / "Empty.mlmodelc");
    {
        // A multi-function bundle carries it when one of its functions does.
        platform::MLModelManifest manifest = platform::MLModelManifest::fromJSON(stageManifest(false), ane);
        auto flexible = platform::MLModelManifest::fromJSON(stageManifest(true), ane);
        manifest.functions = {{"a", manifest.description, "{}"}, {"b", flexible.description, "{}"}};
        manifest.write(ane / "Functions.mlmodelc");
    }
    EXPECT_EQ(KokoroAneModelCompatibility::existingBundlesRequiringMigration(
                  ane, {"Flexible.mlmodelc", "Fixed.mlmodelc", "NoManifest.mlmodelc", "Garbage.mlmodelc", "Empty.mlmodelc",
                        "Functions.mlmodelc", "Absent.mlmodelc"}),
              (std::vector<std::string>{"Empty.mlmodelc", "Fixed.mlmodelc", "Garbage.mlmodelc", "NoManifest.mlmodelc"}));
}

TEST_F(KokoroCacheMigration, OldBundlesAreReplacedAndTheRestIsLeftAlone) {
    publish();
    const std::set<std::string> old{"KokoroNoise_v2.mlmodelc", "KokoroAlignment.mlmodelc"};
    cache(old);
    KokoroAneModelCacheMigrationCoordinator coordinator;
    coordinator.repairIfNeeded(Repo::kokoroAne, models, ane);
    expectBundles();
    EXPECT_EQ(bundleFetches(), 4u);  // the two bundles' two files, nothing else
    EXPECT_EQ(log->messages("KokoroAneModelCacheMigration"),
              (std::vector<std::string>{"Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: "
                                        "KokoroAlignment.mlmodelc, KokoroNoise_v2.mlmodelc",
                                        "Kokoro ANE flexible-shape cache migration completed"}));

    // A whole cache: no request, no log line, no lock file.
    hub.clearRequests();
    log->clear();
    fs::remove(ane.parent_path() / ".ANE.flexible-shape-migration.lock");
    coordinator.repairIfNeeded(Repo::kokoroAne, models, ane);
    fs::remove_all(ane / "KokoroTail_v2.mlmodelc");  // a missing bundle is not a candidate either
    coordinator.repairIfNeeded(Repo::kokoroAne, models, ane);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(log->messages("KokoroAneModelCacheMigration").empty());
    EXPECT_FALSE(fs::exists(ane.parent_path() / ".ANE.flexible-shape-migration.lock"));
}

TEST_F(KokoroCacheMigration, TheLockFileIsTheCachesOwnWhateverStandsAtItsPath) {
    publish();
    const std::set<std::string> old{"KokoroAlignment.mlmodelc"};
    const fs::path lock = ane.parent_path() / ".ANE.flexible-shape-migration.lock";
    KokoroAneModelCacheMigrationCoordinator coordinator;
    // Anything that is no regular file is refused at once, named, and left as it is; nothing moves.
    for (const auto& kind : testsupport::oddFileKinds()) {
        SCOPED_TRACE(kind);
        cache(old);
        fs::remove_all(lock);
        std::string whyNot;
        if (!testsupport::makeOddFile(lock, kind, whyNot)) {
            std::cout << "(" << whyNot << ")\n";
            continue;
        }
        hub.clearRequests();
        try {
            coordinator.repairIfNeeded(Repo::kokoroAne, models, ane);
            ADD_FAILURE() << "repaired with " << kind << " as its lock file";
        } catch (const fs::filesystem_error& error) {
            EXPECT_EQ(error.path1(), lock);
            EXPECT_NE(std::string(error.what()).find("not a regular file but " + kind), std::string::npos) << error.what();
        }
        expectBundles(old);
        EXPECT_EQ(bundleFetches(), 0u);
    }
    // A link there goes, and nothing is made where it points: the lock is taken on a file in its place.
    cache(old);
    fs::remove_all(lock);
    const fs::path target = directory / "made-through-the-link";
    fs::create_symlink(target, lock);
    coordinator.repairIfNeeded(Repo::kokoroAne, models, ane);
    expectBundles();
    EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "the lock made the file its link points to";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
}

TEST_F(KokoroCacheMigration, EveryFailureRestoresTheMovedBundles) {
    const std::set<std::string> old{"KokoroAlbert.mlmodelc", "KokoroTail_v2.mlmodelc", "KokoroVocoder.mlmodelc"};
    struct Case {
        std::string label;
        std::function<void(TestHub&)> arrangeHub;
        bool failSecondMove;
        std::string message;  // what the error says, at its start
    };
    const std::vector<Case> cases{
        {"the second move fails", [](TestHub&) {}, true, "filesystem error: the second move"},
        {"the hub fails", [](TestHub& h) { h.addFault({.fault = TestHub::Fault::notFound404, .pathContains = "/api/models/"}); },
         false, ""},
        {"a replacement still lacks flexible shapes",
         [](TestHub&) {}, false,
         "KokoroAne download failed: Replacement bundles still lack FlexibleShapeInformation: KokoroTail_v2.mlmodelc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        hub.clearFaults();
        fs::remove_all(models);
        publish(c.message.find("still lack") != std::string::npos ? std::set<std::string>{"KokoroTail_v2.mlmodelc"}
                                                                   : std::set<std::string>{});
        cache(old);
        c.arrangeHub(hub);
        int moves = 0;
        auto files = KokoroAneModelCacheMigrationCoordinator::FileOperations::standard();
        const auto move = files.move;
        files.move = [&](const fs::path& from, const fs::path& to) {
            if (c.failSecondMove && ++moves == 2) {
                throw fs::filesystem_error("the second move", from, to, std::make_error_code(std::errc::io_error));
            }
            move(from, to);
        };
        KokoroAneModelCacheMigrationCoordinator coordinator(files);
        try {
            coordinator.repairIfNeeded(Repo::kokoroAne, models, ane);
            ADD_FAILURE() << "the repair succeeded";
        } catch (const std::exception& error) {
            EXPECT_EQ(std::string(error.what()).substr(0, c.message.size()), c.message);
        }
        expectBundles(old);
    }
}

TEST_F(KokoroCacheMigration, ARepairThatCannotCompleteLeavesEnsureModelsWithTheOldBundles) {
    const std::set<std::string> old{"KokoroProsody_v2.mlmodelc"};
    publish(old);  // the hub has nothing better
    cache(old);
    KokoroAneModelCacheMigrationCoordinator coordinator;
    EXPECT_EQ(KokoroAneResourceDownloader::ensureModels(KokoroAneVariant::english, models, {}, {}, coordinator), ane);
    expectBundles(old);
    EXPECT_EQ(bundleFetches(), 2u);
    const auto warnings = log->messages("KokoroAneResourceDownloader");
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings.front().find("Replacement bundles still lack FlexibleShapeInformation: KokoroProsody_v2.mlmodelc"),
              std::string::npos)
        << warnings.front();

    // The same bundles would come again: later loads of this process do not fetch them.
    hub.clearRequests();
    EXPECT_EQ(KokoroAneResourceDownloader::ensureModels(KokoroAneVariant::english, models, {}, {}, coordinator), ane);
    EXPECT_TRUE(hub.requests().empty());

    // Offline, the repair fails at once; the cached set still serves.
    HFClient::setOfflineMode(true);
    KokoroAneModelCacheMigrationCoordinator fresh;
    EXPECT_EQ(KokoroAneResourceDownloader::ensureModels(KokoroAneVariant::english, models, {}, {}, fresh), ane);
    expectBundles(old);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(KokoroCacheMigration, ARepairCutShortIsFinishedOrUndoneByTheNext) {
    publish();
    // The state a crash between the moves and the deletions leaves: backups of the old bundles beside
    // a finished replacement (Albert), a missing one (Vocoder) and an old one (Tail).
    const std::set<std::string> old{"KokoroAlbert.mlmodelc", "KokoroVocoder.mlmodelc", "KokoroTail_v2.mlmodelc"};
    cache(old);
    for (const auto& bundle : old) fs::rename(ane / bundle, ane / (bundle + kokoroMigrationBackupSuffix));
    writeFile(ane / "KokoroAlbert.mlmodelc/coremldata.bin", stageManifest(true));
    writeFile(ane / "KokoroAlbert.mlmodelc/weights.bin", "new KokoroAlbert.mlmodelc");
    writeFile(ane / "KokoroTail_v2.mlmodelc/coremldata.bin", stageManifest(false));
    writeFile(ane / "KokoroTail_v2.mlmodelc/weights.bin", "half-written");

    KokoroAneModelCacheMigrationCoordinator coordinator;
    // The finished-looking replacement keeps its backup until a download has completed and checked it.
    EXPECT_EQ(coordinator.recoverInterruptedMigration(ane, ModelNames::KokoroAne::requiredCoreMLModels()),
              std::vector<std::string>{"KokoroAlbert.mlmodelc"});
    EXPECT_EQ(weights("KokoroAlbert.mlmodelc"), "new KokoroAlbert.mlmodelc");
    EXPECT_EQ(weights("KokoroVocoder.mlmodelc"), "old KokoroVocoder.mlmodelc");
    EXPECT_EQ(weights("KokoroTail_v2.mlmodelc"), "old KokoroTail_v2.mlmodelc");
    EXPECT_EQ(backups(), std::vector<std::string>{std::string("KokoroAlbert.mlmodelc") + kokoroMigrationBackupSuffix});
    EXPECT_EQ(log->messages("KokoroAneModelCacheMigration"),
              (std::vector<std::string>{"Recovered interrupted Kokoro ANE cache migration for KokoroTail_v2.mlmodelc",
                                        "Recovered interrupted Kokoro ANE cache migration for KokoroVocoder.mlmodelc"}));
    EXPECT_TRUE(hub.requests().empty());

    // The next repair then replaces what is still old and completes the one left unverified.
    fs::remove(ane / "KokoroAlbert.mlmodelc/weights.bin");
    coordinator.repairIfNeeded(Repo::kokoroAne, models, ane);
    expectBundles();
    EXPECT_EQ(bundleFetches(), 5u);  // Vocoder's and Tail's two files, and Albert's missing one
}

TEST_F(KokoroCacheMigration, AnUnverifiedReplacementIsRolledBackWhenItCannotBeCompleted) {
    publish();
    cache({"KokoroAlbert.mlmodelc"});
    fs::rename(ane / "KokoroAlbert.mlmodelc", ane / (std::string("KokoroAlbert.mlmodelc") + kokoroMigrationBackupSuffix));
    writeFile(ane / "KokoroAlbert.mlmodelc/coremldata.bin", stageManifest(true));  // its weights never came
    HFClient::setOfflineMode(true);
    KokoroAneModelCacheMigrationCoordinator coordinator;
    EXPECT_THROW(coordinator.repairIfNeeded(Repo::kokoroAne, models, ane), DownloadError);
    expectBundles({"KokoroAlbert.mlmodelc"});  // the old bundle whole again, not half a new one
}

TEST_F(KokoroCacheMigration, ARecoveryThatCannotDeleteFailsTheRepairBeforeAnyDownload) {
    publish();
    cache({"KokoroNoise_v2.mlmodelc"});
    fs::rename(ane / "KokoroNoise_v2.mlmodelc", ane / (std::string("KokoroNoise_v2.mlmodelc") + kokoroMigrationBackupSuffix));
    writeFile(ane / "KokoroNoise_v2.mlmodelc/weights.bin", "partial");
    auto files = KokoroAneModelCacheMigrationCoordinator::FileOperations::standard();
    files.remove = [](const fs::path& item) {
        throw fs::filesystem_error("cannot delete", item, std::make_error_code(std::errc::device_or_resource_busy));
    };
    KokoroAneModelCacheMigrationCoordinator coordinator(files);
    EXPECT_THROW(coordinator.repairIfNeeded(Repo::kokoroAne, models, ane), fs::filesystem_error);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(weights("KokoroNoise_v2.mlmodelc"), "partial");
    EXPECT_EQ(backups(), std::vector<std::string>{std::string("KokoroNoise_v2.mlmodelc") + kokoroMigrationBackupSuffix});
}

TEST_F(KokoroCacheMigration, TwoRepairsOfOneFolderNeverOverlap) {
    publish();
    cache({"KokoroAlbert.mlmodelc", "KokoroPostAlbert.mlmodelc"});
    // The first repair's download waits inside the lock until the second repair has been started.
    std::atomic<bool> secondStarted{false};
    std::atomic<int> downloads{0};
    const auto slowDownload = [&](Repo repo, const fs::path& root, const ProgressHandler& progress,
                                  const platform::CancellationToken& cancellation) {
        ++downloads;
        while (!secondStarted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ModelHub::download(repo, root, std::nullopt, {}, {}, progress, std::nullopt, cancellation);
    };
    KokoroAneModelCacheMigrationCoordinator coordinator(KokoroAneModelCacheMigrationCoordinator::FileOperations::standard(),
                                                        slowDownload);
    auto first = std::async(std::launch::async, [&] { coordinator.repairIfNeeded(Repo::kokoroAne, models, ane); });
    ASSERT_TRUE(kokoroMigrationEventually([&] { return downloads == 1; }));
    auto second = std::async(std::launch::async, [&] { coordinator.repairIfNeeded(Repo::kokoroAne, models, ane); });
    secondStarted = true;
    first.get();
    second.get();
    // Without the lock the second repair's recovery would have restored the first one's backups.
    expectBundles();
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(bundleFetches(), 4u);
}

// Starts the repair child on the english set of `models`.
std::unique_ptr<testsupport::ChildProcess> startRepairChild(const TestHub& hub, const fs::path& models, const fs::path& home) {
    return std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{QUILLO_KOKORO_REPAIR_CHILD, hub.baseURL(), models.string()},
        std::map<std::string, std::string>{{"HOME", home.string()}}, true);
}

TEST_F(KokoroCacheMigration, TwoProcessesRepairingAtOnceFetchEachBundleOnce) {
    publish();
    const std::set<std::string> old{"KokoroAlbert.mlmodelc", "KokoroVocoder.mlmodelc"};
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Every round starts afresh: what the hub served in the one before does not count.
        TtsCachedModelLoader::forgetFetches(models);
        fs::remove_all(models);
        cache(old);
        hub.clearRequests();
        hub.clearFaults();
        hub.addFault({.fault = TestHub::Fault::dripBody, .pathContains = "/resolve/", .afterBytes = 64, .dripInterval = 0.01});
        std::unique_ptr<testsupport::ChildProcess> child;
        if (round % 2 == 0) {
            child = startRepairChild(hub, models, directory.path());
            ASSERT_TRUE(kokoroMigrationEventually([&] { return bundleFetches() >= 1; }));
            KokoroAneModelCacheMigrationCoordinator coordinator;
            KokoroAneResourceDownloader::ensureModels(KokoroAneVariant::english, models, {}, {}, coordinator);
        } else {
            KokoroAneModelCacheMigrationCoordinator coordinator;
            auto running = std::async(std::launch::async, [&] {
                KokoroAneResourceDownloader::ensureModels(KokoroAneVariant::english, models, {}, {}, coordinator);
            });
            ASSERT_TRUE(kokoroMigrationEventually([&] { return bundleFetches() >= 1; }));
            child = startRepairChild(hub, models, directory.path());
            running.get();
        }
        EXPECT_EQ(child->wait(std::chrono::seconds(60)), 0);
        expectBundles();
        EXPECT_EQ(bundleFetches(), 4u);  // whoever came second found the cache whole
        const std::string listing = child->output();
        EXPECT_NE(listing.find("KokoroAlbert.mlmodelc/weights.bin " +
                               platform::Digest::hex(platform::Digest::Algorithm::sha256, "new KokoroAlbert.mlmodelc")),
                  std::string::npos)
            << listing;
        if (::testing::Test::HasFailure()) break;
    }
}

TEST_F(KokoroCacheMigration, AProcessKilledMidwayLosesNoBundleAndTheNextRunFinishes) {
    publish();
    const std::set<std::string> old{"KokoroPostAlbert.mlmodelc", "KokoroTail_v2.mlmodelc"};
    cache(old);
    // The child moves both bundles aside, fetches Post-Albert's files and hangs on Tail's manifest.
    hub.addFault({.fault = TestHub::Fault::stallAfterHeaders, .pathContains = "KokoroTail_v2.mlmodelc/coremldata.bin",
                  .afterBytes = 3});
    auto child = startRepairChild(hub, models, directory.path());
    ASSERT_TRUE(kokoroMigrationEventually([&] { return hub.countRequests("KokoroTail_v2.mlmodelc/coremldata.bin") >= 1; }));
    EXPECT_EQ(backups().size(), 2u);
    child->kill();
    hub.releaseStalls();
    hub.clearFaults();
    hub.clearRequests();

    KokoroAneModelCacheMigrationCoordinator coordinator;
    EXPECT_EQ(KokoroAneResourceDownloader::ensureModels(KokoroAneVariant::english, models, {}, {}, coordinator), ane);
    expectBundles();
    const auto lines = log->messages("KokoroAneModelCacheMigration");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Recovered interrupted Kokoro ANE cache migration for KokoroTail_v2.mlmodelc"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Kokoro ANE flexible-shape cache migration completed"), lines.end());

    // Whole now: the next run asks the hub for nothing.
    hub.clearRequests();
    EXPECT_EQ(KokoroAneResourceDownloader::ensureModels(KokoroAneVariant::english, models, {}, {}, coordinator), ane);
    EXPECT_TRUE(hub.requests().empty());
}

}  // namespace kokoro_cache_migration_tests
