#pragma once
// Loads what a synthesis engine keeps in its cache folders and mends what no longer loads, the same way
// for every engine:
// - An entry (a compiled model folder or a file) that is on disk yet does not load was most likely
//   damaged after its download (the hub client checks what it fetches): it is fetched again once. The
//   old copy is moved aside first (beside the folder, not in it) and deleted only once the fresh copy
//   has arrived and loaded; when no fresh copy can be had (offline, the hub unreachable, the transfer
//   refused) the old copy is put back where it was and the caller gets the load's own error (the entry,
//   its file and the reason) with the fetch's failure beside it.
// - An entry the hub has just served in this process that then does not load is not fetched again,
//   neither by the same request nor by a later one, until the engine's cleanup() forgets what was
//   fetched (forgetFetches) or the process starts anew: it fails at once with the load's error. So is an
//   entry whose copy the hub served in this process was refused, by the engine's check (noteRefused) or by
//   the download client (refusesServedCopy): it fails at once with the error its fetch gave, whether a
//   damaged copy of it is cached or none (ensurePresent, fetchMissingFiles ask the hub nothing for it).
//   An entry that has loaded since counts as cached again.
// - What the caller's token stops reaches the caller as platform::CancellationError.
// - Repairs of one folder take turns (TtsRepairLock), across the threads of this process and across
//   processes, and so do the fetches of what a folder lacks (ensurePresent, fetchMissingFiles): a
//   repair never moves aside what another one has just fetched. A load that failed while another repair
//   of its folder ran is tried once more after that repair, before anything is fetched, and an entry
//   missing when a load begins (present, load) is looked for again after the repair under way.
// A repair cut short by the end of its process leaves the old copies aside; that they were abandoned is
// told by the folder's turn (TtsRepairLock), which the kernel released with that process, never by the
// process id the copies' folder names (another process may have it by now). The next look at the folder
// (ensurePresent, fetchMissingFiles, a load that fails) puts each one back where nothing whole took its
// place (a missing entry, a model folder without its manifest or with an unfinished transfer in it); an
// old copy whose place holds a whole fresh one stays aside until the entry next loads (then it goes) or
// fails to load (then it is put back, and the load tried again, before anything is fetched).
#include "Murmel/Shared/AppLogger.hpp"
#include "Platform/ML/MLComputeUnits.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/Net/CancellationToken.hpp"
#include "Platform/Net/URL.hpp"

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace murmel {

// How TtsCachedModelLoader reports what it could not mend (see TtsCachedModelLoader::Options).
struct TtsCachedModelLoaderOptions {
    // The error a caller gets when a load could not be mended, from the load's failure and a note that
    // says why no fresh copy helped ("offline mode is on, …", "no fresh copy could be fetched: <the
    // fetch's failure>", …).
    using Unmended = std::function<std::exception_ptr(std::exception_ptr loadFailure, const std::string& note)>;

    // None: the load's failure with the note added to its text (TtsCachedModelLoader::withNote): a model
    // loader's failure, an engine's own check that can take a note (TtsAnnotatableError) and a file system
    // error keep their type and code.
    Unmended unmended;
    // Log lines of the repair; none: the loader's own warnings ("Cached <names> cannot be loaded
    // (<failure>); fetching it again", or "…; offline mode is on, so it is not fetched again").
    std::function<void(const std::string& failure)> offlineNotice;
    std::function<void(const std::string& failure)> refetchNotice;
    // What the caller gets when the fetch failed; none: `unmended` with the fetch's failure as note.
    std::function<std::exception_ptr(std::exception_ptr loadFailure, std::exception_ptr fetchFailure)> fetchFailed;
    // False for an engine whose cached entries are never replaced: the load's failure as it is.
    bool replacesDamaged = true;
    // Whether the cached entries may explain a failure of the load; none: every failure but one that says
    // it leaves the cache alone (ModelCachePreservingError). A failure they cannot explain is thrown as it
    // is, with nothing fetched.
    std::function<bool(std::exception_ptr failure)> mendable;
    // False for an engine without cleanup(): what the hub served in this process is fetched again only
    // by a new process, and the notes say so (freshCopyFailedNote and fetchedBeforeNote name cleanup()).
    bool hasCleanup = true;
};

class TtsCachedModelLoader {
public:
    TtsCachedModelLoader() = delete;

    // The engine's errors for a model folder that is not on disk (its name), and for one that does not
    // load (its name and the description of the failure, with the fetch's failure beside it when one was
    // tried).
    struct Errors {
        std::function<std::exception_ptr(const std::string& name)> modelFileNotFound;
        std::function<std::exception_ptr(const std::string& name, const std::string& underlying)> corruptedModel;
    };

    // The errors of an engine error type with the static factories `modelFileNotFound(name)` and
    // `corruptedModel(name, underlying)`.
    template <class Error>
    static Errors errorsOf() {
        return {[](const std::string& name) { return std::make_exception_ptr(Error::modelFileNotFound(name)); },
                [](const std::string& name, const std::string& underlying) {
                    return std::make_exception_ptr(Error::corruptedModel(name, underlying));
                }};
    }

    // Entries of one cache folder that load, and are replaced, together: paths relative to `folder` (a
    // model folder such as "Vocoder.mlmodelc", or a file such as "tables/voice.safetensors").
    struct Entries {
        std::filesystem::path folder;
        std::vector<std::string> names;
    };

    // Fetches the entries again: the engine's own download of what is missing, with the caller's token.
    using Refetch = std::function<void(const platform::CancellationToken& cancellation)>;
    using Unmended = TtsCachedModelLoaderOptions::Unmended;

    using Options = TtsCachedModelLoaderOptions;

    // Returns what `load` returns. When it throws: a cancellation (platform::CancellationError, or any
    // failure once `cancellation` is cancelled) is thrown as platform::CancellationError; otherwise the
    // entries are mended as the header says (at most one fetch; `load` once more after another repair of
    // the folder or old copies put back, and once after the fetch) and what still fails is thrown through
    // `options` (see Options). Waiting for another repair of the folder ends with the cancellation.
    template <class Load>
    static auto loadRepairing(const Entries& entries, const AppLogger& logger, Load&& load, const Refetch& refetch,
                              const platform::CancellationToken& cancellation, const Options& options = {})
        -> std::invoke_result_t<Load&> {
        using Result = std::invoke_result_t<Load&>;
        if constexpr (std::is_void_v<Result>) {
            repair(entries, logger, [&load] { load(); }, refetch, cancellation, options);
        } else {
            std::optional<Result> result;
            repair(entries, logger, [&load, &result] { result.emplace(load()); }, refetch, cancellation, options);
            return std::move(*result);
        }
    }

    // The compiled model folder `repoDirectory` / `name`, loaded with `units` and mended as loadRepairing
    // does; "Loaded <name>" is logged through `logger` when `announces`. Throws modelFileNotFound when the
    // folder is missing before the load (present), corruptedModel with the load's failure (and the
    // fetch's beside it) when it cannot be mended, the lock file's error (TtsRepairLock), and
    // platform::CancellationError.
    static std::shared_ptr<platform::MLModel> load(const std::filesystem::path& repoDirectory, const std::string& name,
                                                   platform::MLComputeUnits units, const AppLogger& logger,
                                                   const Refetch& refetch, const Errors& errors,
                                                   const platform::CancellationToken& cancellation = {}, bool announces = true);

    // The compiled model folders `names` of `repoDirectory`, in order, each loaded with `units` and mended
    // as loadRepairing mends it (with `options`). Throws as loadRepairing, after releasing the models
    // loaded before the failure.
    static std::vector<std::shared_ptr<platform::MLModel>> loadFolders(const std::filesystem::path& repoDirectory,
                                                                       const std::vector<std::string>& names,
                                                                       platform::MLComputeUnits units, const AppLogger& logger,
                                                                       const Refetch& refetch,
                                                                       const platform::CancellationToken& cancellation,
                                                                       const Options& options = {});

    // Whether `name` of `folder` is there for a load to begin: true at once when something is at its
    // path; otherwise it is looked for again in the folder's turn (TtsRepairLock), once a repair of the
    // folder under way (in this process or another, which keeps the entry aside until it ends) has ended
    // and what repairs cut short left aside was put back. Throws platform::CancellationError when
    // `cancellation` ends the wait, and the lock file's error (TtsRepairLock).
    static bool present(const std::filesystem::path& folder, const std::string& name,
                        const platform::CancellationToken& cancellation = {});

    // The unmended error of an engine's Errors: corruptedModel(`name`, the load's failure + "; " + note).
    static Unmended corruptedModel(const Errors& errors, const std::string& name);
    // The default unmended error: a model loader's failure (platform::MLModelError) with the note added to
    // its text, in parentheses; an engine error that takes notes (TtsAnnotatableError) with "; " + the
    // note; a file system error (a reader's: a FIFO or a folder in a file's place, a file it cannot open)
    // as a std::filesystem::filesystem_error of the same code and paths whose text ends in the note, in
    // parentheses; any other failure as it is, its type kept for the callers that catch it.
    static std::exception_ptr withNote(std::exception_ptr loadFailure, const std::string& note);

    // What of `names` a folder lacks; the default is ModelCache::incompleteFiles.
    using Incomplete = std::function<std::vector<std::string>(const std::filesystem::path& folder,
                                                              const std::set<std::string>& names)>;
    // The ensure step of an engine: puts back what an interrupted repair left aside, then, when
    // `incomplete` names any of `names`, runs `fetch` with those names and notes them as just fetched
    // (noteFetched). Both in the folder's turn (TtsRepairLock), taken only when something is missing or
    // was left aside. Returns the names fetched (none when nothing was missing). Throws what `fetch`
    // throws, and platform::CancellationError when `cancellation` ends a wait for the folder's turn. A
    // fetch that fails for a copy the hub served and the download client refused (refusesServedCopy, in
    // whatever wraps it) notes that refusal for the names still missing after it; while one of the
    // missing names has a refusal noted (by that, or by the engine's check: noteRefused), nothing is
    // fetched and the refusal is thrown, unless offline mode is on.
    static std::vector<std::string> ensurePresent(const std::filesystem::path& folder, const std::set<std::string>& names,
                                                  const std::function<void(const std::vector<std::string>& missing)>& fetch,
                                                  const Incomplete& incomplete = {},
                                                  const platform::CancellationToken& cancellation = {});
    // Every name of `names` that has nothing at its path in `folder` (an Incomplete).
    static std::vector<std::string> absent(const std::filesystem::path& folder, const std::set<std::string>& names);

    // Single files of a hub repository that an engine keeps beside its models.
    struct SingleFiles {
        std::function<platform::URL(const std::string& name)> url;  // where the hub serves a file
        std::string description;                                    // a file is named description + name
        // Throws for fetched bytes that must not be kept; none: any body the hub client accepts.
        std::function<void(std::span<const std::byte> bytes, const std::string& name)> check;
    };
    // Fetches, in order, each of `names` that has nothing at its path in `folder`, in the folder's turn
    // (TtsRepairLock) when any is missing: one request a file
    // (AssetDownloader::fetchData on the hub session, with `cancellation`), checked, written atomically
    // (its folders made) and noted as just fetched. Returns the names fetched. Throws the fetch's errors
    // (DownloadError::networkDisabled offline, before any request), the check's, the file system's, and
    // platform::CancellationError; files fetched before a failure stay. A copy the check or the download
    // client refused is noted (noteRefused): that file is then not asked for again, missing or damaged,
    // until it loads or forgetFetches, and its refusal is thrown at once.
    static std::vector<std::string> fetchMissingFiles(const std::filesystem::path& folder,
                                                      const std::vector<std::string>& names, const SingleFiles& files,
                                                      const AppLogger& logger,
                                                      const platform::CancellationToken& cancellation);

    // Whether `failure`, or an error it wraps (a DownloadError's underlying one, a std::nested_exception),
    // refuses what the hub served for a file (DownloadError::refusesContent): the download client's
    // refusal of an empty body, an HTML page, a body not of the listing's size or digest. An engine that
    // wraps the hub client's errors in its own nests them (std::throw_with_nested), so that this sees them.
    static bool refusesServedCopy(std::exception_ptr failure);

    // For an optional asset whose failure the engine goes on without (a lexicon, segmentation tables, a
    // helper model): throws platform::CancellationError when `failure` is a cancellation or `cancellation`
    // has been cancelled, since a request the caller stopped must end as stopped rather than go on with
    // the fallback; returns otherwise, and the caller takes its fallback.
    static void throwIfCancellation(std::exception_ptr failure, const platform::CancellationToken& cancellation);

    // Records that the hub has just served `names` of `folder`: such an entry that does not load is not
    // fetched again until forgetFetches. Process-wide; safe from any thread.
    static void noteFetched(const std::filesystem::path& folder, const std::vector<std::string>& names);
    // Records that the copy of `name` of `folder` the hub has just served was refused by the engine's check
    // (before it was kept), with `refusal`, the error the fetch then throws: neither a missing copy of it
    // (ensurePresent, fetchMissingFiles) nor a damaged cached one (loadRepairing) is fetched again, and
    // they fail at once with `refusal` (as the fetch's failure, for a repair), until the entry next loads,
    // a copy of it is noted as fetched, or forgetFetches. A fetch that a Refetch of loadRepairing or
    // ensurePresent runs notes here what its own check refuses, as fetchMissingFiles does. Process-wide;
    // safe from any thread.
    static void noteRefused(const std::filesystem::path& folder, const std::string& name, std::exception_ptr refusal);
    // Whether `name` of `folder`, or a file inside it, was noted as fetched.
    static bool wasFetched(const std::filesystem::path& folder, const std::string& name);
    // Forgets what was fetched (and what fetched copies were refused) below `modelsRoot`
    // (TtsCacheDirectory::modelsLocation of an engine's directory): the engine's cleanup(), after which a
    // damaged entry is fetched again. Never fails.
    static void forgetFetches(const std::filesystem::path& modelsRoot);

    // The note of a load that failed right after a fresh fetch, and of one the hub served earlier in this
    // process; the same for an engine without cleanup() (Options::hasCleanup).
    static const char* const freshCopyFailedNote;
    static const char* const fetchedBeforeNote;
    static const char* const freshCopyFailedNoteWithoutCleanup;
    static const char* const fetchedBeforeNoteWithoutCleanup;
    static const char* const offlineNote;

    // The moments of a repair that tests hold to force an interleaving of two repairs: a load of a
    // folder's entries begins (loadRepairing, present; before anything is looked at), a load failed for a
    // reason the cached entries may explain (before the folder's turn is taken), the folder's turn is held
    // by another thread or process (before waiting for it), the old copies are set aside (before the
    // fetch), the fresh copies have arrived (before they are loaded).
    enum class RepairStage { loading, loadFailed, waiting, setAside, fetched };
    using RepairObserver = std::function<void(RepairStage stage, const std::filesystem::path& folder)>;
    // Calls `observer` at each stage of every repair, on the repairing thread; none: nothing is called.
    static void observeRepairs(RepairObserver observer);

private:
    static void repair(const Entries& entries, const AppLogger& logger, const std::function<void()>& load,
                       const Refetch& refetch, const platform::CancellationToken& cancellation, const Options& options);
};

}  // namespace murmel
