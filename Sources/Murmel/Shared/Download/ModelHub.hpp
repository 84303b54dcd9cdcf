#pragma once
// The library's road from "this model is wanted" to "this model is loaded": lists a catalogue
// repository on the hub, adopts what older versions left in its cache folder, prepares the folder for
// the wanted revision, fetches what is missing with progress, and loads compiled models from it. A load
// that fails for a reason the cache may explain deletes the cached entries, fetches them again and loads
// once more; a second failure is diagnosed against the sizes the hub publishes.
//
// Downloads and loads of one repository folder never overlap, within this process or across processes:
// each public operation holds that folder's lock (an advisory flock on ".<folder>.lock" beside the
// folder), so concurrent callers never share partial files nor replace each other's finished files.
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/HFTreeLister.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Platform/ML/MLComputeUnits.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/Net/CancellationToken.hpp"
#include "Platform/Net/URLSession.hpp"
#include "Platform/Net/URLSessionConfiguration.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace murmel {

// Mixed into an error type whose failures have nothing to do with the cached files: a load step that
// throws one answering true keeps the model cache (ModelHub::loadWithRecovery).
class ModelCachePreservingError {
public:
    virtual ~ModelCachePreservingError() = default;
    virtual bool preservesModelCache() const = 0;
};

class ModelHub {
public:
    // Requested model name (such as "Encoder.mlmodelc") to its loaded model.
    using LoadedModels = std::map<std::string, std::shared_ptr<platform::MLModel>>;
    using PathPredicate = std::function<bool(const std::string& path)>;

    // The process-wide offline switch of the hub client: while true every download and fetch fails with
    // DownloadError::networkDisabled before anything else happens.
    static bool offlineMode();
    static void setOfflineMode(bool offline);
    // The shared hub session.
    static std::shared_ptr<platform::URLSession> session();
    // "DownloadUtils".
    static const AppLogger& logger();

    // Downloads `repo` into `directory` / repo.folderName(): lists it (pruned to the names that
    // ModelNames::getRequiredModelNames gives for `variant`, plus `additionalModelNames`), adopts a
    // legacy folder, prepares the folder for the revision, fetches the missing files one at a time and
    // checks that every required name is present. Progress: listing 0, then downloading up to 0.5.
    // A session of its own is made from `configuration` when given. Throws DownloadError (offline,
    // transfer, listing, missing file after the download), std::invalid_argument for a required name
    // that is not a path inside the folder, and the file system's errors.
    static void download(Repo repo, const std::filesystem::path& directory, const std::optional<std::string>& variant,
                         const std::set<std::string>& additionalModelNames = {}, const DownloadConfig& config = {},
                         ProgressHandler progressHandler = {},
                         const std::optional<platform::URLSessionConfiguration>& configuration = std::nullopt,
                         const platform::CancellationToken& cancellation = {});

    // Downloads every file below `subdirectory` of `repo` (except those `shouldSkip` refuses) to `to`,
    // keeping their repository paths ("voices/a.bin" lands at `to`/voices/a.bin), with up to
    // config.maxConcurrentFiles transfers at once (at least one). Progress never decreases, from
    // downloading(0, n) to 1.0. The first failure cancels the other transfers and is rethrown once they
    // ended. Throws as download(), and std::invalid_argument for a sub-folder that is not a path inside
    // `to`.
    static void downloadSubdirectory(Repo repo, const std::string& subdirectory, const std::filesystem::path& to,
                                     const DownloadConfig& config = {}, ProgressHandler progressHandler = {},
                                     PathPredicate shouldSkip = {},
                                     const std::optional<platform::URLSessionConfiguration>& configuration = std::nullopt,
                                     const platform::CancellationToken& cancellation = {});

    // FileDownloader::fetchData with the same arguments, after the offline check.
    static std::vector<std::byte> fetchFile(const platform::URL& url, const std::string& description, int maxAttempts,
                                            double minBackoff);
    // One GET on the shared session (1800 s time-out, the hub token for the hub's own URLs), answered as
    // it comes: no status check, no retry. Throws networkDisabled offline and URLError.
    static HFTreeLister::FetchResult fetchWithAuth(const platform::URL& url);

    // The listing filter of a repository download: which directories to descend into and which files
    // to keep, for a repository with `subPath` (or none) and the patterns of its required names
    // (sub-path + "/" + name + "/"). Without a sub-path unrequested root ".json" and ".txt" files are kept
    // when `sweepsRootMetadata` is set.
    static HFTreeLister::Include repoIncludeRule(const std::optional<std::string>& subPath,
                                                 const std::set<std::string>& patterns, bool sweepsRootMetadata);

    // Loads `modelNames` (compiled model folders) of `repo` from `directory` / repo.folderName() with
    // `computeUnits`, downloading the repository first when a required or requested name is missing or
    // incomplete for its revision. A failure other than offline mode, cancellation or a transient
    // network error deletes the requested entries, downloads and loads once more; a second failure logs
    // the size diagnosis. Progress: the download's half, then 0.5 + i × 0.5 / n compiling each model,
    // then 1.0. Throws DownloadError::modelMissing offline with missing files, and the errors of the
    // download, layout check (ModelCache::LayoutError) and load (platform::MLModelError);
    // std::invalid_argument for a name that is not a path inside the folder.
    static LoadedModels loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                   const std::filesystem::path& directory, platform::MLComputeUnits computeUnits,
                                   const std::optional<std::string>& variant, const DownloadConfig& config = {},
                                   ProgressHandler progressHandler = {},
                                   const platform::CancellationToken& cancellation = {});

    // Runs the caller's `load` step after making sure `requiredFiles` of `repo` are complete in its
    // folder (downloading when not). When the step fails for a reason the cache may explain (not
    // offline, cancelled, transient, nor a ModelCachePreservingError that preserves the cache), the
    // whole repository folder is deleted, downloaded again and the step run once more; a second failure
    // logs the size diagnosis. Returns what `load` returns; throws as loadModels and what `load` throws.
    template <typename Load>
    static auto loadWithRecovery(Repo repo, const std::filesystem::path& directory,
                                 const std::set<std::string>& requiredFiles, const std::optional<std::string>& variant,
                                 const DownloadConfig& config, ProgressHandler progressHandler, Load&& load,
                                 const platform::CancellationToken& cancellation = {}) -> std::invoke_result_t<Load&> {
        using Result = std::invoke_result_t<Load&>;
        if constexpr (std::is_void_v<Result>) {
            loadWithRecoveryErased(repo, directory, requiredFiles, variant, config, std::move(progressHandler),
                                   [&load] { load(); }, cancellation);
        } else {
            std::optional<Result> result;
            loadWithRecoveryErased(repo, directory, requiredFiles, variant, config, std::move(progressHandler),
                                   [&load, &result] { result.emplace(load()); }, cancellation);
            return std::move(*result);
        }
    }

    // Lists the repository's published sizes for `names` (with `config`'s time-out and stall values) and
    // logs at error level whether the local files are truncated or intact. Does nothing offline; a failed
    // listing is logged as a warning.
    static void logLoadFailureSizeDiagnosis(Repo repo, const std::filesystem::path& directory,
                                            const std::set<std::string>& names, const DownloadConfig& config = {});

    // Removes `directory` / repo.folderName(); failures are ignored.
    static void clearCache(Repo repo, const std::filesystem::path& directory);
    // Removes the models root (application support "Murmel/Models") and the synthesis cache
    // (~/.cache/murmel); failures are ignored. Logs "All model caches cleared".
    static void clearAllCaches();

private:
    static void loadWithRecoveryErased(Repo repo, const std::filesystem::path& directory,
                                       const std::set<std::string>& requiredFiles,
                                       const std::optional<std::string>& variant, const DownloadConfig& config,
                                       ProgressHandler progressHandler, const std::function<void()>& load,
                                       const platform::CancellationToken& cancellation);
};

}  // namespace murmel
