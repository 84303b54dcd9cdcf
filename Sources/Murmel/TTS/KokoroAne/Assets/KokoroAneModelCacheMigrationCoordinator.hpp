#pragma once
// Repairs a cached Kokoro model folder whose stage bundles lack the flexible-shape information
// (KokoroAneModelCompatibility): each such bundle is moved aside as N + ".pre-flexible-shape-migration",
// the repository is downloaded again (the hub fetches the now-missing bundles), the replacements are
// checked and the backups deleted; on any failure the old bundles are put back. A backup sibling is the
// only record of a repair under way: a repair cut short (the process ended) is finished or undone by the
// next one.
//
// One repair of a folder runs at a time, across threads and processes: the repair holds an advisory
// lock on "<parent>/.<folder>.flexible-shape-migration.lock" from its recovery step to its last
// deletion, so a recovery never takes another repair's backups for leftovers of a crash.
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace murmel {

class KokoroAneModelCacheMigrationCoordinator {
public:
    static constexpr const char* backupSuffix = ".pre-flexible-shape-migration";

    // The file operations of a repair; tests replace them to make one fail. Each throws
    // std::filesystem::filesystem_error on failure.
    struct FileOperations {
        std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> move;
        std::function<void(const std::filesystem::path& item)> remove;  // a file or a folder with its contents
        static FileOperations standard();
    };
    // Downloads the repository into the models directory (the model hub's repository download with the
    // default configuration, in the standard coordinator).
    using Download = std::function<void(Repo repo, const std::filesystem::path& modelsDirectory,
                                        const ProgressHandler& progressHandler,
                                        const platform::CancellationToken& cancellation)>;

    // The process-wide coordinator, created on first use.
    static KokoroAneModelCacheMigrationCoordinator& shared();

    explicit KokoroAneModelCacheMigrationCoordinator(FileOperations files = FileOperations::standard(),
                                                     Download download = {});
    KokoroAneModelCacheMigrationCoordinator(const KokoroAneModelCacheMigrationCoordinator&) = delete;
    KokoroAneModelCacheMigrationCoordinator& operator=(const KokoroAneModelCacheMigrationCoordinator&) = delete;

    // Repairs `repoDirectory` (the folder of `repo` below `modelsDirectory`): recovers an interrupted
    // repair, then moves aside, re-downloads and checks every stage bundle of the chain that lacks the
    // information, together with the replacements an interrupted repair left unverified. Nothing happens
    // (no download, no log, no lock file) when no bundle lacks it and no repair was interrupted. A bundle
    // the hub has served in this process (TtsCachedModelLoader::wasFetched, the record every path of the
    // engine shares) is not downloaded again before the engine's cleanup(): the hub serves the same
    // bundles, and repeating would fetch them on every load; such bundles stay as they are. Throws
    // the recovery's or a move's file error, the download's error (DownloadError, CancellationError), and
    // KokoroAneError::downloadFailed("Replacement bundles still lack FlexibleShapeInformation: " + names);
    // every moved bundle is restored before it throws. Throws platform::CancellationError while it waits
    // for another process's repair when `cancellation` is set.
    void repairIfNeeded(Repo repo, const std::filesystem::path& modelsDirectory,
                        const std::filesystem::path& repoDirectory, ProgressHandler progressHandler = {},
                        const platform::CancellationToken& cancellation = {});

    // For each name (ascending) with a backup in `folder`: a replacement that lacks the information (or
    // is missing) is deleted and the backup moved back, and "Recovered interrupted Kokoro ANE cache
    // migration for N" is logged; a failure of those two steps is thrown, names not yet visited stay
    // untouched. A replacement that carries the information may still lack files the interrupted
    // download did not reach: its backup is kept and its name returned, for the repair to complete and
    // check it before the backup goes. The caller holds the folder's lock.
    std::vector<std::string> recoverInterruptedMigration(const std::filesystem::path& folder,
                                                         const std::set<std::string>& modelNames);
    // In reverse order: deletes each name's bundle and moves its backup back. Never fails; a failure is
    // logged at error level and leaves that name's backup for the next recovery.
    void rollback(const std::vector<std::string>& names, const std::filesystem::path& folder);

    // "KokoroAneModelCacheMigration".
    const AppLogger& logger() const { return logger_; }

private:
    AppLogger logger_{"KokoroAneModelCacheMigration"};
    FileOperations files_;
    Download download_;
};

}  // namespace murmel
