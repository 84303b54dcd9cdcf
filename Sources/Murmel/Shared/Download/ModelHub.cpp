/*
 * Downloads model repositories from a remote hub into a local cache folder and loads compiled
 * models from it, with one purge-and-retry after a failed load. Each public call first checks
 * offline mode and that every name stays inside the repository folder. It then takes a FolderLock
 * on the folder and lists the remote tree through an include rule. ModelCache adopts legacy
 * contents and prepares the folder for the revision, and FileDownloader::ensure fetches each file
 * while a ProgressReporter reports. The load paths run ensureComplete, which downloads only when
 * names are missing, before loading. downloadSubdirectory spreads its files over worker threads
 * that share an atomic index, a progress object and a group cancellation token.
 */
#include "Murmel/Shared/Download/ModelHub.hpp"

#include "Platform/PrintableError.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Murmel/ModelNames.hpp"
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/Shared/Download/ConcurrentProgress.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/FileDownloader.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/Shared/Download/ModelCache.hpp"
#include "Murmel/Shared/Download/RetryPolicy.hpp"
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"
#include "Murmel/Shared/SystemInfo.hpp"
#include "Platform/RegularFile.hpp"
#include "Platform/Paths.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <unistd.h>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace murmel {
namespace {

namespace fs = std::filesystem;

bool containsText(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The text after the last '/', or the whole path when it has none: "a/b/c.json" gives "c.json",
// "c.json" gives "c.json".
std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An empty vector gives an empty string; the separator only goes between items.
std::string joinedItems(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

// The printed form of a list of names: ["a", "b"].
std::string printedList(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        // Each name goes through utf8::printable before it is quoted, as the paths in the other
        // log lines do.
        out += "\"" + platform::utf8::printable(names[i]) + "\"";
    }
    return out + "]";
}

// The revision is mapped through the registry with the remote path, so the revision used for
// listing, cache markers and downloads may differ from repo.revision().
std::string revisionOf(Repo repo) { return ModelRegistry::mapRevision(repo.remotePath(), repo.revision()); }

// Names come from the catalogue, the caller and variant texts; one that would lead out of the repository
// folder ("../x", "/etc/x") is refused before anything is listed, fetched, checked or deleted.
void requireSafeNames(const std::set<std::string>& names) {
    // Every name is checked; an empty set passes without error.
    for (const auto& name : names) {
        if (!RemoteFile::isSafePath(name)) {
            throw platform::InvalidArgument("Model name \"" + name + "\" is not a path inside the repository folder");
        }
    }
}

// One lock per repository folder, across processes: downloads and loads of one folder run one after
// another, so two of them never write the same partial file nor replace each other's finished files.
// Within this process a recursive mutex serialises the callers (a load holds the lock while it
// downloads); the outermost holder also takes an advisory flock on "<parent>/.<folder>.lock", beside
// the folder rather than in it, because the folder itself is wiped and re-created on a revision change
// or a recovery, and a deleted lock file no longer excludes anyone. Waiting for another process polls,
// so that the caller's cancellation is honoured.
class FolderLock {
public:
    // slot_ is declared before lock_, so the Slot is found before its mutex is locked. Only the
    // outermost holder on this thread (depth 0) takes the file lock, so a nested FolderLock for
    // the same folder, such as download() called from a load, reuses the descriptor. If lockFile
    // throws, depth stays 0 and the already-built lock_ releases the mutex during unwinding.
    FolderLock(const fs::path& folder, const platform::CancellationToken& cancellation)
        : slot_(slotFor(folder)), lock_(slot_.mutex) {
        if (slot_.depth == 0) slot_.fd = lockFile(folder, cancellation);
        ++slot_.depth;
    }
    ~FolderLock() {
        // The last nested holder closes the descriptor; inner holders only decrement the count.
        if (--slot_.depth == 0 && slot_.fd >= 0) {
            ::close(slot_.fd);  // releases the flock
            slot_.fd = -1;
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    // One per normalised folder path. Slots are never erased from the registry, so the reference
    // each FolderLock keeps stays valid for the life of the process. fd is read and written only
    // while `mutex` is held.
    struct Slot {
        std::recursive_mutex mutex;
        int depth = 0;  // guarded by `mutex`
        int fd = -1;
    };

    static Slot& slotFor(const fs::path& folder) {
        static std::mutex registryMutex;
        static std::map<std::string, std::unique_ptr<Slot>> registry;
        std::error_code ec;
        // weakly_canonical lets two spellings of one folder, such as "a/../b" and "b", share one
        // Slot. If resolving fails, the lexically normalised path is the key instead.
        fs::path key = fs::weakly_canonical(fs::absolute(folder, ec), ec);
        if (ec) key = folder.lexically_normal();
        // registryMutex guards only the map; the slot's own mutex is locked afterwards by the
        // caller, so waiting on one folder never blocks lookups for other folders.
        std::lock_guard guard(registryMutex);
        auto& slot = registry[key.string()];
        // The Slot sits behind a unique_ptr, so its address stays fixed; its mutex can neither be
        // copied nor moved.
        if (!slot) slot = std::make_unique<Slot>();
        return *slot;
    }

    static int lockFile(const fs::path& folder, const platform::CancellationToken& cancellation) {
        const fs::path parent = folder.parent_path();
        // The parent is created first, because the lock file lives beside the folder, which may
        // not exist yet.
        fs::create_directories(parent);
        // For folder "/cache/models/foo" the lock file is "/cache/models/.foo.lock".
        const fs::path path = parent / ("." + folder.filename().string() + ".lock");
        // Never through a link: the lock file is the cache's own, and opening a link planted in its
        // place would create (or lock) whatever it points to. A link there goes, not what it points to;
        // anything else that is no regular file is refused rather than waited on.
        auto file = platform::RegularFile::openForLocking(path, "Cannot open the cache lock file", [&] {
            ModelHub::logger().warning("Removing " + platform::utf8::printable(path.string()) + ", a link where the cache keeps its lock file");
        });
        // The info callback logs once the lock is held by another process and this call must wait.
        file.lockExclusive(
            true, cancellation,
            [&] { ModelHub::logger().info("Waiting for another process that is using " + platform::utf8::printable(folder.string())); },
            "Cannot lock the model cache folder");
        // The descriptor passes to the Slot; the outermost FolderLock's destructor closes it.
        return file.release();
    }

    Slot& slot_;
    std::unique_lock<std::recursive_mutex> lock_;
};

// A session of the call's own when it was given a configuration, else the shared one; an own session
// is finished when the call ends, however it ends.
class CallSession {
public:
    // own_ is true exactly when a configuration was given, and only then is a new session built
    // from it.
    explicit CallSession(const std::optional<platform::URLSessionConfiguration>& configuration)
        : own_(configuration.has_value()),
          session_(configuration ? std::make_shared<platform::URLSession>(*configuration) : ModelHub::session()) {}
    ~CallSession() {
        // The shared session is never invalidated here, since other calls use it too.
        if (own_) session_->finishTasksAndInvalidate();
    }
    CallSession(const CallSession&) = delete;
    CallSession& operator=(const CallSession&) = delete;
    const std::shared_ptr<platform::URLSession>& get() const { return session_; }

private:
    bool own_;
    std::shared_ptr<platform::URLSession> session_;
};

// The listed files plus the entries a legacy folder needs checked for adoption (each path once).
std::vector<RemoteFile> filesForLegacyAdoption(const std::vector<RemoteFile>& listed, const fs::path& folder, Repo repo,
                                               const std::string& revision, const std::optional<std::string>& subPath,
                                               bool includeRepoRootFiles, const HFTreeLister::Fetch& fetch,
                                               const platform::CancellationToken& cancellation) {
    // Without legacy contents for this revision, the listing is returned unchanged and no extra
    // listing is made.
    const auto legacy = ModelCache::legacyCacheContents(folder, revision);
    if (!legacy) return listed;
    // Maps a remote path to its place inside the folder, relative to subPath when there is one.
    auto localName = [&](const std::string& path) { return ModelCache::relativePath(path, subPath); };

    // Keeps a path that is a legacy bundle or lies inside one; an empty bundle name matches
    // everything. A directory is also kept when it leads to a bundle or a legacy file. For
    // example, with bundle "Enc.mlmodelc", the name "Enc.mlmodelc/w/x.bin" is kept, and so is the
    // directory "Enc.mlmodelc".
    const auto include = [&](const std::string& path, bool isDirectory) {
        const std::string name = localName(path);
        for (const auto& bundle : legacy->bundles) {
            if (bundle.empty() || bundle == name || name.starts_with(bundle + "/")) return true;
            if (isDirectory && bundle.starts_with(name + "/")) return true;
        }
        if (legacy->files.count(name)) return true;
        if (isDirectory) {
            for (const auto& file : legacy->files) {
                if (file.starts_with(name + "/")) return true;
            }
        }
        return false;
    };
    auto entries =
        HFTreeLister::listTree(repo.remotePath(), revision, subPath.value_or(""), include, fetch, cancellation);

    // Only top-level legacy files (no '/') can be looked for at the repository root; a name is
    // dropped once either listing already covers it.
    std::set<std::string> uncovered;
    for (const auto& file : legacy->files) {
        if (file.find('/') == std::string::npos) uncovered.insert(file);
    }
    for (const std::vector<RemoteFile>* list : {&listed, static_cast<const std::vector<RemoteFile>*>(&entries)}) {
        for (const auto& file : *list) uncovered.erase(localName(file.path));
    }
    // The root is listed only when the caller allows root files, a variant folder is in use and
    // some top-level legacy file is still unaccounted for. Root paths are compared with the names
    // as they stand.
    if (includeRepoRootFiles && subPath && !uncovered.empty()) {
        auto rootFiles = HFTreeLister::listTree(
            repo.remotePath(), revision, "",
            [&](const std::string& path, bool isDirectory) { return !isDirectory && uncovered.count(path) > 0; },
            fetch, cancellation);
        entries.insert(entries.end(), rootFiles.begin(), rootFiles.end());
    }

    // The original listing comes first and in its order; extra entries follow, each remote path
    // once.
    std::vector<RemoteFile> result = listed;
    std::set<std::string> present;
    for (const auto& file : listed) present.insert(file.path);
    for (const auto& file : entries) {
        if (present.insert(file.path).second) result.push_back(file);
    }
    return result;
}

// Adoption and revision preparation of `folder`, then the candidates the listing selected, in order.
std::vector<RemoteFile> prepareFolder(const std::vector<RemoteFile>& listing, const fs::path& folder, Repo repo,
                                      const std::string& revision, const std::optional<std::string>& subPath,
                                      bool includeRepoRootFiles, const HFTreeLister::Fetch& fetch,
                                      const platform::CancellationToken& cancellation) {
    // The remote paths of the listing are kept so that the entries found only for legacy adoption
    // can be dropped after adoption.
    std::set<std::string> listedPaths;
    for (const auto& file : listing) listedPaths.insert(file.path);
    const auto candidates =
        filesForLegacyAdoption(listing, folder, repo, revision, subPath, includeRepoRootFiles, fetch, cancellation);
    // Adoption sees every candidate, including the extra legacy entries, before the folder is
    // prepared for the revision.
    ModelCache::adoptLegacyCache(folder, revision, candidates, subPath);
    ModelCache::prepareForDownload(folder, revision);
    std::vector<RemoteFile> files;
    for (const auto& file : candidates) {
        if (listedPaths.count(file.path)) files.push_back(file);
    }
    return files;
}

// Files with a negative size count as zero, so unknown sizes do not lower the total.
std::int64_t totalBytes(const std::vector<RemoteFile>& files) {
    std::int64_t total = 0;
    for (const auto& file : files) total = ProgressReporter::byteSum(total, std::max<std::int64_t>(0, file.size));
    return total;
}

// Fetches one file of a downloadSubdirectory call on a worker thread and records it in the shared
// progress.
void downloadSubdirectoryFile(const RemoteFile& file, int index, Repo repo, const fs::path& repoDirectory,
                              const std::string& subdirectory, int totalFiles, const std::string& revision,
                              const DownloadConfig& config,
                              const std::optional<platform::URLSessionConfiguration>& configuration,
                              ConcurrentProgress& progress, const platform::CancellationToken& cancellation) {
    BytesCallback onBytes;
    // Live byte progress is wired up only for files of at least one byte, and only when there is a
    // handler to receive it.
    if (file.size >= 1 && progress.reporter().handler) onBytes = progress.liveBytesCallback(index);
    // The destination is the full remote path under repoDirectory, not a path relative to the
    // subdirectory.
    const auto outcome = FileDownloader::ensure(file, repo.remotePath(), repoDirectory / file.path, revision, false,
                                                config, configuration, std::move(onBytes), cancellation);
    // completeFile returns the number of files finished so far across all workers. A log line is
    // written at every fifth and at the last completion, but only when this file was not already
    // present: with 12 files, at 5, 10 and 12.
    const int completed = progress.completeFile(index, file.size);
    if (outcome != FileDownloader::Outcome::alreadyPresent && (completed % 5 == 0 || completed == totalFiles)) {
        ModelHub::logger().info("Downloaded " + std::to_string(completed) + "/" + std::to_string(totalFiles) + " " +
                                subdirectory + " files");
    }
}

// The names of `names` that the folder lacks for `revision`: all of them when its marker does not vouch
// for the revision, otherwise the absent or incomplete ones; sorted.
std::vector<std::string> missingNames(const fs::path& folder, const std::string& revision,
                                      const std::set<std::string>& names) {
    if (!ModelCache::markerMatches(folder, revision)) return {names.begin(), names.end()};
    return ModelCache::incompleteFiles(folder, names);
}

// Makes sure `names` are complete in the repository folder: nothing to do, a modelMissing error
// offline, or a repository download with `extraNames`.
void ensureComplete(Repo repo, const fs::path& directory, const std::string& revision,
                    const std::set<std::string>& names, const std::optional<std::string>& variant,
                    const std::set<std::string>& extraNames, const DownloadConfig& config,
                    const ProgressHandler& progressHandler, const platform::CancellationToken& cancellation,
                    bool reportsWhenPresent) {
    const fs::path folder = directory / repo.folderName();
    const auto missing = missingNames(folder, revision, names);
    if (missing.empty()) {
        ModelHub::logger().info("Found " + repo.folderName() + " locally, no download needed");
        // A present folder reports 0.5 only when the caller asks for it; loadModelsOnce does and
        // loadWithRecoveryErased does not.
        if (reportsWhenPresent && progressHandler) progressHandler({0.5, DownloadPhase::downloading(0, 0)});
        return;
    }
    if (ModelHub::offlineMode()) {
        ModelHub::logger().error("Offline mode: required models missing or incomplete at " +
                                 platform::utf8::printable(folder.string()) + ": " + printedList(missing));
        throw DownloadError::modelMissing(repo.folderName(), missing);
    }
    ModelHub::logger().info("Models missing or incomplete in cache at " + platform::utf8::printable(folder.string()) + ": " +
                            printedList(missing));
    // The download uses the shared session (no configuration) and runs under the caller's
    // FolderLock, which the nested lock in download() reuses on this thread.
    ModelHub::download(repo, directory, variant, extraNames, config, progressHandler, std::nullopt, cancellation);
}

// Whether the first failed load is passed on to the caller or answered with a purge and one more
// attempt.
enum class FirstFailure { rethrow, retry };

// The decision after a first failed load: the failures that the cache cannot explain keep it and are
// passed on; any other is logged and retried.
FirstFailure judgeFirstFailure(std::exception_ptr error, bool considersPreservingErrors) {
    const std::string description = describeException(error);
    // The checks run in a fixed order: offline mode, cancellation, a retryable network error,
    // then, if allowed, an error that asks to keep the cache. Each of these keeps the cache and
    // rethrows.
    if (ModelHub::offlineMode()) {
        ModelHub::logger().warning("Offline mode: load failed and re-download blocked. " + description);
        return FirstFailure::rethrow;
    }
    if (RetryPolicy::isCancellation(error)) {
        ModelHub::logger().info("Load cancelled; preserving model cache. " + description);
        return FirstFailure::rethrow;
    }
    if (RetryPolicy::isRetryable(error)) {
        ModelHub::logger().warning("Load failed with transient network error; preserving model cache for resume. " +
                                   description);
        return FirstFailure::rethrow;
    }
    if (considersPreservingErrors) {
        try {
            // The stored exception is rethrown only to inspect its dynamic type. An exception not
            // derived from std::exception is swallowed by catch (...) and falls through to retry.
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            const auto* preserving = dynamic_cast<const ModelCachePreservingError*>(&e);
            if (preserving && preserving->preservesModelCache()) {
                ModelHub::logger().warning("Load failed for a reason outside the model cache; preserving it. " +
                                           description);
                return FirstFailure::rethrow;
            }
        } catch (...) {
        }
    }
    ModelHub::logger().warning("First load failed: " + description);
    return FirstFailure::retry;
}

// One full attempt: make the folder complete, then load each named model in order. Progress covers
// 0 to 0.5 for download and 0.5 to 1.0 for compiling.
ModelHub::LoadedModels loadModelsOnce(Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory,
                                      platform::MLComputeUnits computeUnits, const std::optional<std::string>& variant,
                                      const DownloadConfig& config, const ProgressHandler& progressHandler,
                                      const platform::CancellationToken& cancellation) {
    SystemInfo::logOnce(ModelHub::logger());
    fs::create_directories(directory);
    const auto required = ModelNames::getRequiredModelNames(repo, variant);
    std::set<std::string> extra;
    // check is the required names plus the caller's; extra holds only the caller's names the
    // variant does not already require, and is passed on to the download.
    std::set<std::string> check = required;
    for (const auto& name : modelNames) {
        if (!required.count(name)) extra.insert(name);
        check.insert(name);
    }
    ensureComplete(repo, directory, revisionOf(repo), check, variant, extra, config, progressHandler, cancellation, true);

    const fs::path folder = directory / repo.folderName();
    const auto configuration = MLModelConfigurationUtils::defaultConfiguration(computeUnits);
    ModelHub::LoadedModels models;
    const double count = static_cast<double>(modelNames.size());
    for (std::size_t i = 0; i < modelNames.size(); ++i) {
        // Cancellation is checked between models, not while one is loading.
        cancellation.throwIfCancelled();
        const auto& name = modelNames[i];
        const fs::path bundle = folder / name;
        // The bundle's layout is checked before the model is loaded, so a malformed bundle fails
        // here with the model's name.
        ModelCache::validateCompiledModelLayout(bundle, name);
        // With 4 models the compile phases start at 0.5, 0.625, 0.75 and 0.875, and 1.0 follows
        // the loop. An empty modelNames never enters the loop, so the zero count is never divided
        // by.
        if (progressHandler) progressHandler({0.5 + static_cast<double>(i) * 0.5 / count, DownloadPhase::compiling(name)});
        const auto start = std::chrono::steady_clock::now();
        auto model = platform::MLModel::load(bundle, configuration);
        const double milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // A name listed twice is loaded twice, and the later model replaces the earlier one in the
        // map.
        models[name] = std::move(model);
        ModelHub::logger().info("Compiled model " + name + " in " + fixedDecimal(milliseconds, 2) + " ms :: " + SystemInfo::summary());
    }
    if (progressHandler) progressHandler({1.0, DownloadPhase::compiling("")});
    return models;
}

}  // namespace

// The offline flag lives in HFClient and is shared by every call in the process.
bool ModelHub::offlineMode() { return HFClient::offlineMode(); }

void ModelHub::setOfflineMode(bool offline) { HFClient::setOfflineMode(offline); }

std::shared_ptr<platform::URLSession> ModelHub::session() { return HFClient::session(); }

const AppLogger& ModelHub::logger() { return FileDownloader::logger(); }

// Builds the filter used when listing a repository tree. A directory is kept when it leads to a
// pattern or, with a variant folder, lies inside it. A file is kept when it belongs to a requested
// name or is one of the metadata kinds below. Each pattern is a name followed by "/".
HFTreeLister::Include ModelHub::repoIncludeRule(const std::optional<std::string>& subPath,
                                                const std::set<std::string>& patterns, bool sweepsRootMetadata) {
    return [subPath, patterns, sweepsRootMetadata](const std::string& path, bool isDirectory) {
        // A path counts as model-like when it names a .mlmodelc or .mlpackage bundle or lies
        // inside one.
        const bool modelLike = path.ends_with(".mlmodelc") || path.ends_with(".mlpackage") ||
                               containsText(path, ".mlmodelc/") || containsText(path, ".mlpackage/");
        auto anyPattern = [&](auto&& matches) {
            return std::any_of(patterns.begin(), patterns.end(), matches);
        };
        // The path lies on the way to a pattern, or inside one.
        auto onTheWay = [&](const std::string& pattern) {
            // With pattern "v1/Enc.mlmodelc/", both the path "v1" (on the way) and
            // "v1/Enc.mlmodelc/w" (inside) match.
            return path.starts_with(pattern) || pattern.starts_with(path + "/");
        };
        if (isDirectory) {
            // Without a variant folder, every directory is kept when there are no patterns;
            // otherwise only those that lead to a pattern or lie inside one.
            if (!subPath) return patterns.empty() || anyPattern(onTheWay);
            // This test comes before the variant-folder test, so a bundle inside the variant
            // folder that was not asked for is left out. Appending "/" lets "v1/Enc.mlmodelc"
            // match the pattern "v1/Enc.mlmodelc/" exactly.
            if (modelLike && !patterns.empty()) {
                return anyPattern([&](const std::string& pattern) {
                    return (path + "/").starts_with(pattern) || pattern.starts_with(path + "/");
                });
            }
            if (path == *subPath || path.starts_with(*subPath + "/")) return true;
            return !patterns.empty() && anyPattern(onTheWay);
        }
        if (!subPath) {
            if (patterns.empty()) return true;
            // Since every pattern ends in "/", a plain file required by name, such as
            // "tokenizer.json" for the pattern "tokenizer.json/", matches only through the second
            // test.
            if (anyPattern([&](const std::string& p) { return path.starts_with(p) || path + "/" == p; })) return true;
            // Root .json and .txt files are also kept when the caller asks to sweep root metadata.
            return sweepsRootMetadata && (path.ends_with(".json") || path.ends_with(".txt"));
        }
        // With a variant folder, files outside it are never kept here; download() lists the shared
        // root files separately.
        if (!path.starts_with(*subPath + "/")) return false;
        const auto beginsWithPattern = [&](const std::string& p) { return path.starts_with(p); };
        // Files inside model bundles are kept only for requested bundles, or for all bundles when
        // there are no patterns.
        if (modelLike) return patterns.empty() || anyPattern(beginsWithPattern);
        // Other files in the variant folder are kept when they are .json, .model or .bin, or when
        // they fall under a pattern.
        return path.ends_with(".json") || path.ends_with(".model") || patterns.empty() ||
               anyPattern(beginsWithPattern) || path.ends_with(".bin");
    };
}

void ModelHub::download(Repo repo, const std::filesystem::path& directory, const std::optional<std::string>& variant,
                        const std::set<std::string>& additionalModelNames, const DownloadConfig& config,
                        ProgressHandler progressHandler,
                        const std::optional<platform::URLSessionConfiguration>& configuration,
                        const platform::CancellationToken& cancellation) {
    const std::string folderName = repo.folderName();
    // Offline mode refuses before any name is checked, lock taken or listing made.
    if (offlineMode()) throw DownloadError::networkDisabled("download(" + folderName + ")");
    auto required = ModelNames::getRequiredModelNames(repo, variant);
    required.insert(additionalModelNames.begin(), additionalModelNames.end());
    // The required names plus the caller's additional ones are checked together before the folder
    // lock is taken.
    requireSafeNames(required);

    const fs::path folder = directory / folderName;
    // The lock is held for the whole call: listing, adoption, every transfer and the final check.
    FolderLock lock(folder, cancellation);
    logger().info("Downloading " + folderName + " from HuggingFace...");
    CallSession session(configuration);
    const std::string revision = revisionOf(repo);
    const auto subPath = repo.subPath();
    std::set<std::string> patterns;
    // With subPath "v1" and the name "Enc.mlmodelc" the pattern is "v1/Enc.mlmodelc/"; without a
    // subPath it is "Enc.mlmodelc/".
    for (const auto& name : required) patterns.insert((subPath ? *subPath + "/" : std::string()) + name + "/");
    // Root metadata is swept for every repository except kokoro.
    const auto include = repoIncludeRule(subPath, patterns, !(repo == Repo::kokoro));
    const ProgressReporter reporter{progressHandler, 0.5};
    reporter.reportListing();

    // One fetch, bound to this call's session, config and cancellation, serves the variant
    // listing, the root listing and the legacy listings.
    const auto fetch = HFTreeLister::fetch(session.get(), config, cancellation);
    auto listing =
        HFTreeLister::listTree(repo.remotePath(), revision, subPath.value_or(""), include, fetch, cancellation);
    if (subPath) {
        // Plain files that a variant folder shares with the whole repository live at its root.
        std::set<std::string> listedNames;
        // Names are compared by last component, so a required "config.json" counts as found when
        // the variant listing holds "v1/config.json".
        for (const auto& file : listing) listedNames.insert(lastComponent(file.path));
        std::set<std::string> missing;
        for (const auto& name : required) {
            // Model bundles are skipped here: they are only looked for inside the variant folder.
            if (name.ends_with(".mlmodelc") || name.ends_with(".mlpackage")) continue;
            if (!listedNames.count(lastComponent(name))) missing.insert(name);
        }
        if (!missing.empty()) {
            auto rootFiles = HFTreeLister::listTree(
                repo.remotePath(), revision, "",
                [&](const std::string& path, bool isDirectory) {
                    return !isDirectory && missing.count(lastComponent(path)) > 0;
                },
                fetch, cancellation);
            listing.insert(listing.end(), rootFiles.begin(), rootFiles.end());
        }
        // Files from the root land beside those of the variant folder: no two may take one place.
        std::vector<std::string> places;
        for (const auto& file : listing) places.push_back(ModelCache::relativePath(file.path, subPath));
        HFTreeLister::refuseOverlappingPaths(places);
    }

    // Root files are allowed here, so legacy top-level files may also be looked for at the
    // repository root during adoption.
    const auto files = prepareFolder(listing, folder, repo, revision, subPath, true, fetch, cancellation);
    const int count = static_cast<int>(files.size());
    logger().info("Found " + std::to_string(count) + " files to download");
    const std::int64_t total = totalBytes(files);
    // finished adds the sizes of all handled files, already-present ones included, so the reported
    // byte total can reach total.
    std::int64_t finished = 0;
    for (int i = 0; i < count; ++i) {
        const auto& file = files[static_cast<std::size_t>(i)];
        const fs::path destination = folder / ModelCache::relativePath(file.path, subPath);
        // Live progress for this file starts from the bytes already finished, so its reports keep
        // rising across files.
        const auto onBytes = reporter.liveBytesCallback(finished, total, i, count);
        const auto outcome = FileDownloader::ensure(file, repo.remotePath(), destination, revision, true, config,
                                                    configuration, onBytes, cancellation);
        finished = ProgressReporter::byteSum(finished, std::max<std::int64_t>(0, file.size));
        // Files that were not newly downloaded neither log nor report progress. The log goes by
        // position, every tenth file and the last, not by how many were downloaded.
        if (outcome != FileDownloader::Outcome::downloaded) continue;
        if ((i + 1) % 10 == 0 || i + 1 == count) {
            logger().info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(count) + " files");
        }
        reporter.reportDownload(i + 1, count, finished, total);
    }
    // After the transfers, every required name is checked once more against the folder on disk.
    ModelCache::verifyModelsPresent(folder, required);
    logger().info("Downloaded all required models for " + folderName);
}

void ModelHub::downloadSubdirectory(Repo repo, const std::string& subdirectory, const std::filesystem::path& to,
                                    const DownloadConfig& config, ProgressHandler progressHandler,
                                    PathPredicate shouldSkip,
                                    const std::optional<platform::URLSessionConfiguration>& configuration,
                                    const platform::CancellationToken& cancellation) {
    const std::string folderName = repo.folderName();
    if (offlineMode()) throw DownloadError::networkDisabled("download(" + folderName + "/" + subdirectory + ")");
    // Only the subdirectory name is checked; the remote paths under it are not.
    requireSafeNames({subdirectory});

    const fs::path target = to / subdirectory;
    // This lock is on "to/subdirectory", separate from the repository folder lock that download()
    // and the load paths use.
    FolderLock lock(target, cancellation);
    CallSession session(configuration);
    const ProgressReporter reporter{progressHandler, 1.0};
    reporter.reportListing();
    const std::string revision = revisionOf(repo);

    const auto fetch = HFTreeLister::fetch(session.get(), config, cancellation);
    // The skip predicate applies to files and directories alike; without one, everything under the
    // subdirectory is listed.
    const auto listing = HFTreeLister::listTree(
        repo.remotePath(), revision, subdirectory,
        [&](const std::string& path, bool) { return !(shouldSkip && shouldSkip(path)); }, fetch, cancellation);
    // The subdirectory acts as subPath for adoption and preparation, and root files are not looked
    // for.
    const auto files = prepareFolder(listing, target, repo, revision, subdirectory, false, fetch, cancellation);
    const int count = static_cast<int>(files.size());
    logger().info("Found " + std::to_string(count) + " files in " + subdirectory);
    const std::int64_t total = totalBytes(files);
    // An empty subdirectory reports 1.0 at once; otherwise progress starts at 0.0.
    if (progressHandler) progressHandler({count == 0 ? 1.0 : 0.0, DownloadPhase::downloading(0, count)});

    const auto progress = std::make_shared<ConcurrentProgress>(reporter, total, count);
    // The transfers of this call stop together: when one fails, or when the caller cancels.
    const platform::CancellationToken group;
    // The handle is kept until the call returns, so a caller's cancel reaches group while the
    // transfers run.
    const auto forwarding = cancellation.onCancel([group] { group.cancel(); });
    std::atomic<int> next{0};
    std::mutex failureMutex;
    std::exception_ptr failure;

    auto worker = [&] {
        for (;;) {
            // fetch_add hands each index to exactly one worker. A worker stops once the indices
            // run out or the group is cancelled.
            const int index = next.fetch_add(1);
            if (index >= count || group.isCancelled()) return;
            try {
                downloadSubdirectoryFile(files[static_cast<std::size_t>(index)], index, repo, to, subdirectory, count,
                                         revision, config, configuration, *progress, group);
            } catch (...) {
                {
                    std::lock_guard guard(failureMutex);
                    // Only the first failure is kept; the ones that follow, often from the group
                    // cancel below, are dropped.
                    if (!failure) failure = std::current_exception();
                }
                group.cancel();
                return;
            }
        }
    };
    // The setting is clamped to at least one worker and at most one per file: a setting of 0 with
    // 3 files gives 1, and 8 with 3 files gives 3. With no files there are no workers and no
    // threads.
    const int workers = std::min(std::max(config.maxConcurrentFiles, 1), count);
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(workers));
    try {
        for (int i = 0; i < workers; ++i) threads.emplace_back(worker);
    } catch (const std::system_error&) {
        // No further thread could be started: the ones running stop at their next file and are joined
        // (a running thread must not be destroyed) before the failure is reported.
        const auto startFailure = std::current_exception();
        group.cancel();
        for (auto& thread : threads) thread.join();
        throw DownloadError::downloadFailed(subdirectory, startFailure);
    }
    for (auto& thread : threads) thread.join();
    // A worker's failure takes precedence. If the caller cancelled and no worker failed, the
    // workers returned quietly, and the next line reports the cancellation.
    if (failure) std::rethrow_exception(failure);
    cancellation.throwIfCancelled();
    logger().info("Downloaded " + subdirectory + " from " + folderName);
}

std::vector<std::byte> ModelHub::fetchFile(const platform::URL& url, const std::string& description, int maxAttempts,
                                           double minBackoff) {
    // Offline mode refuses before any request; otherwise FileDownloader retries up to maxAttempts
    // with minBackoff as the least backoff.
    if (offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + description + ")");
    return FileDownloader::fetchData(url, description, maxAttempts, minBackoff, std::nullopt);
}

HFTreeLister::FetchResult ModelHub::fetchWithAuth(const platform::URL& url) {
    // Sends one authorised request on the shared session, with a 1800-second timeout. Body and
    // response are handed back as received, for the caller to judge.
    if (offlineMode()) throw DownloadError::networkDisabled("fetchWithAuth(" + url.absoluteString() + ")");
    platform::HTTPRequest request(url);
    request.timeoutInterval = 1800;
    HFClient::authorize(request);
    auto [body, response] = session()->data(request);
    return {std::move(body), std::move(response)};
}

ModelHub::LoadedModels ModelHub::loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                            const std::filesystem::path& directory,
                                            platform::MLComputeUnits computeUnits,
                                            const std::optional<std::string>& variant, const DownloadConfig& config,
                                            ProgressHandler progressHandler,
                                            const platform::CancellationToken& cancellation) {
    auto names = ModelNames::getRequiredModelNames(repo, variant);
    names.insert(modelNames.begin(), modelNames.end());
    // The caller's names are checked along with the required ones before anything is locked or
    // loaded.
    requireSafeNames(names);
    const fs::path folder = directory / repo.folderName();
    // The lock covers both attempts and the purge between them, so no other process or thread
    // touches the folder meanwhile.
    FolderLock lock(folder, cancellation);
    SystemInfo::logOnce(logger());

    try {
        return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, config, progressHandler, cancellation);
    } catch (...) {
        // Cancellation, offline mode and retryable network errors go straight back to the caller;
        // error types that ask to keep the cache are not considered on this path.
        if (judgeFirstFailure(std::current_exception(), false) == FirstFailure::rethrow) throw;
    }
    logger().info("Deleting " + joinedItems(modelNames, ", ") + " and re-downloading…");
    // Only the named models are purged, not the whole folder, before the second attempt downloads
    // them again.
    ModelCache::purgeCorruptedFiles(modelNames, folder);
    try {
        return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, config, progressHandler, cancellation);
    } catch (...) {
        const auto error = std::current_exception();
        // After a second failure that is not a cancellation, listed remote sizes are compared with
        // the cache before the error is rethrown.
        if (!RetryPolicy::isCancellation(error)) logLoadFailureSizeDiagnosis(repo, directory, names, config);
        throw;
    }
}

// Wraps the caller's own load in the same recovery: make the cache complete, load, and on a
// failure judged retryable purge the whole folder, make it complete again and load once more.
void ModelHub::loadWithRecoveryErased(Repo repo, const std::filesystem::path& directory,
                                      const std::set<std::string>& requiredFiles,
                                      const std::optional<std::string>& variant, const DownloadConfig& config,
                                      ProgressHandler progressHandler, const std::function<void()>& load,
                                      const platform::CancellationToken& cancellation) {
    requireSafeNames(requiredFiles);
    requireSafeNames(ModelNames::getRequiredModelNames(repo, variant));
    const fs::path folder = directory / repo.folderName();
    FolderLock lock(folder, cancellation);
    SystemInfo::logOnce(logger());
    const std::string revision = revisionOf(repo);
    const auto listed = ModelNames::getRequiredModelNames(repo, variant);
    // extra holds the required files the variant does not already list; they are passed to the
    // download as additional names.
    std::set<std::string> extra;
    for (const auto& name : requiredFiles) {
        if (!listed.count(name)) extra.insert(name);
    }
    const auto ensureCacheComplete = [&] {
        ensureComplete(repo, directory, revision, requiredFiles, variant, extra, config, progressHandler, cancellation,
                       false);
    };

    ensureCacheComplete();
    try {
        load();
        return;
    } catch (...) {
        // Unlike loadModels, an error that asks to keep the model cache is passed on here without
        // a purge.
        if (judgeFirstFailure(std::current_exception(), true) == FirstFailure::rethrow) throw;
    }
    logger().info("Deleting cache and re-downloading…");
    // The whole folder is purged here, where loadModels purges only the named models.
    ModelCache::purgeCorruptedCache(folder);
    // ensureComplete runs again, so whatever is now missing is downloaded before the second load.
    ensureCacheComplete();
    try {
        load();
    } catch (...) {
        const auto error = std::current_exception();
        if (!RetryPolicy::isCancellation(error)) logLoadFailureSizeDiagnosis(repo, directory, requiredFiles, config);
        throw;
    }
}

void ModelHub::logLoadFailureSizeDiagnosis(Repo repo, const std::filesystem::path& directory,
                                           const std::set<std::string>& names, const DownloadConfig& config) {
    // Offline mode skips the diagnosis silently, since it needs a remote listing.
    if (offlineMode()) return;
    const auto subPath = repo.subPath();
    std::vector<std::string> prefixes;
    // With subPath "v1" and the name "Enc.mlmodelc" the prefix is "v1/Enc.mlmodelc".
    for (const auto& name : names) prefixes.push_back(subPath ? *subPath + "/" + name : name);
    // Keeps a prefix itself, anything inside it, and the directories that lead to it.
    const auto include = [&](const std::string& path, bool isDirectory) {
        for (const auto& prefix : prefixes) {
            if (path == prefix || path.starts_with(prefix + "/")) return true;
            if (isDirectory && prefix.starts_with(path + "/")) return true;
        }
        return false;
    };
    std::vector<RemoteFile> listing;
    try {
        // This listing uses the shared session and no cancellation token; a listing failure is
        // logged as a warning and ends the diagnosis.
        listing = HFTreeLister::listTree(repo.remotePath(), revisionOf(repo), subPath.value_or(""), include,
                                         HFTreeLister::fetch(session(), config));
    } catch (...) {
        logger().warning("Load-failure size diagnosis unavailable: " + describeException(std::current_exception()));
        return;
    }
    const std::string folderName = repo.folderName();
    // Files whose local size is below their listed size are reported by name; otherwise the listed
    // files all match in size and the second message is logged.
    const auto undersized = ModelCache::undersizedFiles(listing, directory / folderName, subPath);
    if (!undersized.empty()) {
        logger().error("Load still failing and " + std::to_string(undersized.size()) + " " + folderName +
                       " file(s) are smaller than their published HuggingFace size — the cache is truncated; clear it "
                       "(ModelHub.clearCache) and re-download: " +
                       joinedItems(undersized, ", "));
        return;
    }
    logger().error("Load still failing but all " + std::to_string(listing.size()) + " required " + folderName +
                   " files match their published HuggingFace sizes — the download is intact and re-downloading cannot "
                   "fix this. The model likely cannot run on this hardware/OS; try a different precision or variant.");
}

void ModelHub::clearCache(Repo repo, const std::filesystem::path& directory) {
    // Errors are ignored and no FolderLock is taken; a folder that does not exist is no error.
    std::error_code ignored;
    fs::remove_all(directory / repo.folderName(), ignored);
}

void ModelHub::clearAllCaches() {
    std::error_code ignored;
    // Removes the default models directory and the "murmel" folder under ~/.cache, ignoring any
    // error from either.
    fs::remove_all(MLModelConfigurationUtils::defaultModelsDirectory(), ignored);
    fs::remove_all(platform::Paths::homeDirectory() / ".cache" / "murmel", ignored);
    logger().info("All model caches cleared");
}

}  // namespace murmel
