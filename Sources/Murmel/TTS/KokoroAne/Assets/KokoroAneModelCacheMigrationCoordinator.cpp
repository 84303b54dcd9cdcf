#include "Murmel/TTS/KokoroAne/Assets/KokoroAneModelCacheMigrationCoordinator.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneModelCompatibility.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Platform/RegularFile.hpp"

#include <unistd.h>

#include <map>
#include <memory>
#include <system_error>

namespace murmel {
namespace {

namespace fs = std::filesystem;

std::string kokoroMigrationJoined(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t k = 0; k < names.size(); ++k) out += (k ? ", " : "") + names[k];
    return out;
}

std::string kokoroMigrationDescription(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

fs::path kokoroMigrationBackup(const fs::path& folder, const std::string& name) {
    return folder / (name + KokoroAneModelCacheMigrationCoordinator::backupSuffix);
}

bool kokoroMigrationExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

std::string kokoroMigrationKey(const fs::path& folder) {
    std::error_code ec;
    fs::path key = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (ec) key = folder.lexically_normal();
    return key.string();
}

// The lock of one folder's repair. Threads of this process queue on a mutex of the folder; the holder
// also takes an advisory flock on a file beside the folder (not in it: the folder's entries are moved
// and deleted while the lock is held), which excludes repairs of other processes. The kernel drops the
// flock when its process ends, so a repair killed midway never blocks the next one. Waiting for another
// process polls, so that the caller's cancellation is honoured.
class KokoroMigrationLock {
public:
    KokoroMigrationLock(const fs::path& folder, const platform::CancellationToken& cancellation)
        : mutex_(mutexFor(folder)), guard_(*mutex_) {
        fd_ = lockFile(folder, cancellation);
    }
    ~KokoroMigrationLock() { ::close(fd_); }
    KokoroMigrationLock(const KokoroMigrationLock&) = delete;
    KokoroMigrationLock& operator=(const KokoroMigrationLock&) = delete;

private:
    static std::shared_ptr<std::mutex> mutexFor(const fs::path& folder) {
        static std::mutex registryMutex;
        static std::map<std::string, std::shared_ptr<std::mutex>> registry;
        std::lock_guard lock(registryMutex);
        auto& mutex = registry[kokoroMigrationKey(folder)];
        if (!mutex) mutex = std::make_shared<std::mutex>();
        return mutex;
    }

    static int lockFile(const fs::path& folder, const platform::CancellationToken& cancellation) {
        const fs::path parent = folder.parent_path();
        fs::create_directories(parent);
        const fs::path path = parent / ("." + folder.filename().string() + ".flexible-shape-migration.lock");
        // Never through a link, and never blocked by what stands at the path (platform::RegularFile).
        auto file = platform::RegularFile::openForLocking(path, "Cannot open the migration lock file");
        file.lockExclusive(true, cancellation, {}, "Cannot lock the model folder for its migration");
        return file.release();
    }

    std::shared_ptr<std::mutex> mutex_;
    std::lock_guard<std::mutex> guard_;
    int fd_ = -1;
};

}  // namespace

KokoroAneModelCacheMigrationCoordinator::FileOperations KokoroAneModelCacheMigrationCoordinator::FileOperations::standard() {
    return {[](const fs::path& from, const fs::path& to) { fs::rename(from, to); },
            [](const fs::path& item) { fs::remove_all(item); }};
}

KokoroAneModelCacheMigrationCoordinator& KokoroAneModelCacheMigrationCoordinator::shared() {
    static KokoroAneModelCacheMigrationCoordinator instance;
    return instance;
}

KokoroAneModelCacheMigrationCoordinator::KokoroAneModelCacheMigrationCoordinator(FileOperations files, Download download)
    : files_(std::move(files)), download_(std::move(download)) {
    if (!download_) {
        download_ = [](Repo repo, const fs::path& modelsDirectory, const ProgressHandler& progressHandler,
                       const platform::CancellationToken& cancellation) {
            ModelHub::download(repo, modelsDirectory, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler,
                               std::nullopt, cancellation);
        };
    }
}

void KokoroAneModelCacheMigrationCoordinator::repairIfNeeded(Repo repo, const fs::path& modelsDirectory,
                                                             const fs::path& repoDirectory,
                                                             ProgressHandler progressHandler,
                                                             const platform::CancellationToken& cancellation) {
    const auto& bundles = ModelNames::KokoroAne::requiredCoreMLModels();
    // Nothing to repair and nothing left half-done: no lock taken, nothing created beside the folder.
    bool anyBackup = false;
    for (const auto& name : bundles) anyBackup = anyBackup || kokoroMigrationExists(kokoroMigrationBackup(repoDirectory, name));
    if (!anyBackup && KokoroAneModelCompatibility::existingBundlesRequiringMigration(repoDirectory, bundles).empty()) {
        return;
    }

    const KokoroMigrationLock lock(repoDirectory, cancellation);
    // Replacements that an earlier repair left beside their backups: checked again below, after the
    // download has completed whatever the earlier run did not fetch.
    std::vector<std::string> moved = recoverInterruptedMigration(repoDirectory, bundles);
    auto candidates = KokoroAneModelCompatibility::existingBundlesRequiringMigration(repoDirectory, bundles);
    // Bundles the hub has served in this process are what it serves now: fetching them again would only
    // repeat the download on every load (TtsCachedModelLoader's record, forgotten at cleanup()).
    std::erase_if(candidates, [&](const std::string& name) { return TtsCachedModelLoader::wasFetched(repoDirectory, name); });
    if (candidates.empty() && moved.empty()) return;

    if (!candidates.empty()) {
        logger_.warning("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " +
                        kokoroMigrationJoined(candidates));
    }
    for (const auto& name : candidates) {
        try {
            files_.move(repoDirectory / name, kokoroMigrationBackup(repoDirectory, name));
        } catch (...) {
            rollback(moved, repoDirectory);
            throw;
        }
        moved.push_back(name);
    }

    try {
        download_(repo, modelsDirectory, progressHandler, cancellation);
    } catch (...) {
        rollback(moved, repoDirectory);
        throw;
    }
    TtsCachedModelLoader::noteFetched(repoDirectory, moved);

    std::vector<std::string> stillLacking;
    for (const auto& name : moved) {
        if (!KokoroAneModelCompatibility::hasFlexibleShapeInformation(repoDirectory / name)) stillLacking.push_back(name);
    }
    if (!stillLacking.empty()) {
        rollback(moved, repoDirectory);
        throw KokoroAneError::downloadFailed("Replacement bundles still lack FlexibleShapeInformation: " +
                                             kokoroMigrationJoined(stillLacking));
    }

    for (const auto& name : moved) {
        const fs::path backup = kokoroMigrationBackup(repoDirectory, name);
        try {
            files_.remove(backup);
        } catch (...) {
            logger_.warning("Could not remove Kokoro ANE migration backup at " + backup.string() + ": " +
                            kokoroMigrationDescription(std::current_exception()));
        }
    }
    logger_.info("Kokoro ANE flexible-shape cache migration completed");
}

std::vector<std::string> KokoroAneModelCacheMigrationCoordinator::recoverInterruptedMigration(
    const fs::path& folder, const std::set<std::string>& modelNames) {
    std::vector<std::string> replaced;
    for (const auto& name : modelNames) {
        const fs::path backup = kokoroMigrationBackup(folder, name);
        if (!kokoroMigrationExists(backup)) continue;
        const fs::path bundle = folder / name;
        if (KokoroAneModelCompatibility::hasFlexibleShapeInformation(bundle)) {
            // A manifest is fetched before the bundle's other files: the replacement may still lack some.
            // Its backup stays until a download has completed the bundle.
            replaced.push_back(name);
            continue;
        }
        if (kokoroMigrationExists(bundle)) files_.remove(bundle);
        files_.move(backup, bundle);
        logger_.info("Recovered interrupted Kokoro ANE cache migration for " + name);
    }
    return replaced;
}

void KokoroAneModelCacheMigrationCoordinator::rollback(const std::vector<std::string>& names, const fs::path& folder) {
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        const std::string& name = *it;
        const fs::path bundle = folder / name;
        const fs::path backup = kokoroMigrationBackup(folder, name);
        try {
            if (kokoroMigrationExists(bundle)) files_.remove(bundle);
        } catch (...) {
            logger_.error("Failed to roll back Kokoro ANE cache migration for " + name + ": " +
                          kokoroMigrationDescription(std::current_exception()));
            continue;
        }
        try {
            if (kokoroMigrationExists(backup)) files_.move(backup, bundle);
        } catch (...) {
            logger_.error("Failed to roll back Kokoro ANE cache migration for " + name + ": " +
                          kokoroMigrationDescription(std::current_exception()));
        }
    }
}

}  // namespace murmel
