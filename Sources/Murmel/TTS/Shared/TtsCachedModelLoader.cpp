#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"

#include "Murmel/Shared/Download/AssetDownloader.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/Shared/Download/ModelCache.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/Shared/Download/RetryPolicy.hpp"
#include "Murmel/TTS/Shared/TtsAnnotatableError.hpp"
#include "Murmel/TTS/Shared/TtsCacheDirectory.hpp"
#include "Murmel/TTS/Shared/TtsRepairLock.hpp"
#include "Platform/FileSystemError.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "Platform/TemporaryNames.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace murmel {

namespace fs = std::filesystem;

const char* const TtsCachedModelLoader::freshCopyFailedNote =
    "the copy the hub has just served does not load either; it is fetched again after cleanup() or in a new process";
const char* const TtsCachedModelLoader::fetchedBeforeNote =
    "the hub served it in this process and it does not load; it is fetched again after cleanup() or in a new process";
const char* const TtsCachedModelLoader::freshCopyFailedNoteWithoutCleanup =
    "the copy the hub has just served does not load either; it is fetched again in a new process";
const char* const TtsCachedModelLoader::fetchedBeforeNoteWithoutCleanup =
    "the hub served it in this process and it does not load; it is fetched again in a new process";
const char* const TtsCachedModelLoader::offlineNote = "offline mode is on, so no fresh copy was fetched";

namespace {

// Entries the hub served in this process, by their resolved paths, and those whose served copy the
// engine's check refused (with that refusal): neither is fetched again to mend a damaged copy.
struct TtsFetchRecord {
    std::mutex mutex;
    std::set<std::string> paths;
    std::map<std::string, std::exception_ptr> refused;
};

TtsFetchRecord& ttsFetchRecord() {
    static TtsFetchRecord record;
    return record;
}

std::string ttsResolved(const fs::path& path) { return TtsRepairLock::resolvedFolder(path).string(); }

bool ttsExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

std::string ttsJoined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

// The prefix of the folders in which repairs of `folder` keep the old copies: beside the folder, where
// the hub client, which may prepare or adopt the folder itself, never looks.
std::string ttsAsidePrefix(const fs::path& folder) { return "." + folder.filename().string() + ".repair-"; }

// Whether a process of that id runs: a repair's process told only by the id it names, which a later
// process may have been given. The last resort, where no lock file can tell (see ttsLeftovers).
bool ttsProcessAlive(long pid) {
    if (pid <= 0) return false;
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    return errno == EPERM;
}

// The folders in which this process's repairs under way keep their old copies (TtsAside).
struct TtsLiveAsides {
    std::mutex mutex;
    std::set<std::string> paths;
};

TtsLiveAsides& ttsLiveAsides() {
    static TtsLiveAsides asides;
    return asides;
}

bool ttsIsLiveAside(const fs::path& backup) {
    auto& live = ttsLiveAsides();
    std::lock_guard lock(live.mutex);
    return live.paths.count(backup.string()) > 0;
}

// Removes what an unfinished transfer of `file` left beside it.
void ttsClearPartial(const fs::path& file) {
    std::error_code ec;
    for (const char* suffix : {".partial", ".partial.etag"}) {
        fs::path partial = file;
        partial += suffix;
        fs::remove(partial, ec);
    }
}

// Whether `target` holds a whole copy of what `kept` (an old copy of the same entry) is: a file (every
// file reaches its place whole, moved there once written), or a compiled model folder with its manifest,
// no unfinished transfer in it, and every file the old copy has (a fetch cut short before a file's
// transfer began leaves no trace of it but its absence). Plain folders are looked into, entry by entry, by
// the caller.
bool ttsWhole(const fs::path& target, const fs::directory_entry& kept) {
    std::error_code ec;
    const bool keptFolder = kept.is_directory(ec) && !kept.is_symlink(ec);
    const bool targetFolder = fs::is_directory(fs::symlink_status(target, ec));
    if (keptFolder != targetFolder) return false;
    if (!keptFolder) return true;
    if (!ModelCache::incompleteFiles(target.parent_path(), {target.filename().string()}).empty()) return false;
    for (auto it = fs::recursive_directory_iterator(kept.path(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code itemError;
        if (it->is_directory(itemError) && !it->is_symlink(itemError)) continue;
        if (!ttsExists(target / it->path().lexically_relative(kept.path()))) return false;
    }
    return !ec;
}

// Deletes the folders of `backup` that hold nothing, and `backup` itself once it is empty.
void ttsPrune(const fs::path& backup) {
    std::error_code ec;
    std::vector<fs::path> folders;
    for (auto it = fs::recursive_directory_iterator(backup, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code itemError;
        if (it->is_directory(itemError) && !it->is_symlink(itemError)) folders.push_back(it->path());
    }
    std::sort(folders.begin(), folders.end(),
              [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
    for (const auto& folder : folders) fs::remove(folder, ec);  // fails, as it should, for one that holds something
    fs::remove(backup, ec);
}

// Moves `kept` to `target`, in place of whatever is there.
bool ttsReplace(const fs::path& kept, const fs::path& target) {
    std::error_code ec;
    if (ttsExists(target)) fs::remove_all(target, ec);
    fs::create_directories(target.parent_path(), ec);
    fs::rename(kept, target, ec);
    ttsClearPartial(target);
    return !ec;
}

// Moves the old copy `kept` to `target`: a plain folder (one that is no compiled model) entry by entry
// into the folder in its place, anything else whole in place of what is there. Returns whether anything
// moved.
bool ttsRestore(const fs::path& kept, const fs::path& target) {
    std::error_code ec;
    const bool plainFolder = fs::is_directory(fs::symlink_status(kept, ec)) && kept.extension() != ".mlmodelc";
    if (!plainFolder || !fs::is_directory(fs::symlink_status(target, ec))) return ttsReplace(kept, target);
    std::vector<fs::path> items;
    for (const auto& entry : fs::directory_iterator(kept, ec)) items.push_back(entry.path());
    bool moved = false;
    for (const auto& item : items) moved = ttsRestore(item, target / item.filename()) || moved;
    return moved;
}

// Puts each entry of `backup` (an interrupted repair's old copies of `folder`'s entries) back into
// `folder` where nothing whole took its place; an old copy whose place holds a whole one stays in
// `backup`. Returns whether anything was put back.
bool ttsPutBack(const fs::path& backup, const fs::path& folder) {
    bool changed = false;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(backup, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path relative = it->path().lexically_relative(backup);
        const fs::path target = folder / relative;
        std::error_code itemError;
        const bool isFolder = it->is_directory(itemError) && !it->is_symlink(itemError);
        const bool plainFolder = isFolder && it->path().extension() != ".mlmodelc";
        if (plainFolder && ttsExists(target) && fs::is_directory(fs::symlink_status(target, itemError))) continue;  // looked into
        it.disable_recursion_pending();
        if (ttsExists(target) && ttsWhole(target, *it)) continue;  // stays aside until the entry loads or fails
        changed = ttsReplace(it->path(), target) || changed;
    }
    ttsPrune(backup);
    return changed;
}

// The folders beside `folder` in which repairs of it keep old copies, but those of this process's
// repairs under way.
std::vector<fs::path> ttsAsides(const fs::path& folder) {
    const fs::path parent = folder.parent_path();
    const std::string prefix = ttsAsidePrefix(folder);
    std::error_code ec;
    std::vector<fs::path> asides;
    if (!fs::is_directory(parent, ec)) return asides;
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0 || ttsIsLiveAside(entry.path())) continue;
        asides.push_back(entry.path());
    }
    return asides;
}

// Whether anything may have been left aside for `folder`: a look outside the folder's turn, which decides
// whether to take it (a repair of another process under way counts until the turn tells).
bool ttsAnythingAside(const fs::path& folder) { return !ttsAsides(folder).empty(); }

// What repairs of `folder` that no longer run left aside. A repair keeps old copies aside only while it
// holds the folder's turn, so once `turn` is held against every process, each such folder but those of
// this process's repairs under way was left by a repair whose process ended (the kernel then released
// its lock), whatever process id its name carries. A turn held within this process only (a lock file the
// cache cannot hold, a file system without locks) cannot tell for other processes: there the folders
// named after another process id that runs stay.
std::vector<fs::path> ttsLeftovers(const fs::path& folder, const TtsRepairLock& turn) {
    auto asides = ttsAsides(folder);
    if (turn.excludesOtherProcesses()) return asides;
    const std::string prefix = ttsAsidePrefix(folder);
    std::erase_if(asides, [&](const fs::path& aside) {
        const std::string rest = aside.filename().string().substr(prefix.size());
        long pid = 0;
        try {
            pid = std::stol(rest.substr(0, rest.find('-')));
        } catch (...) {
            pid = 0;
        }
        return pid != static_cast<long>(::getpid()) && ttsProcessAlive(pid);
    });
    return asides;
}

// Puts back what repairs of `folder` in processes that have ended left aside, where nothing whole took
// its place. Returns whether anything was put back. The caller holds the folder's turn.
bool ttsRecoverInterrupted(const fs::path& folder, const TtsRepairLock& turn) {
    bool changed = false;
    for (const auto& backup : ttsLeftovers(folder, turn)) changed = ttsPutBack(backup, folder) || changed;
    return changed;
}

// The old copies of `names` that interrupted repairs left aside although a whole copy stood in their
// place, put back in place of that copy (`restore`) or deleted. Returns whether any was put back. The
// caller holds the folder's turn.
bool ttsSettleKept(const fs::path& folder, const std::vector<std::string>& names, bool restore, const TtsRepairLock& turn) {
    bool changed = false;
    for (const auto& backup : ttsLeftovers(folder, turn)) {
        for (const auto& name : names) {
            const fs::path kept = backup / name;
            if (!ttsExists(kept)) continue;
            if (restore) {
                changed = ttsRestore(kept, folder / name) || changed;
            } else {
                std::error_code ec;
                fs::remove_all(kept, ec);
            }
        }
        ttsPrune(backup);
    }
    return changed;
}

// The old copies of a repair's entries, moved beside their folder until the repair ends: put back when it
// fails, deleted once the fresh copies have loaded.
class TtsAside {
public:
    TtsAside(const fs::path& folder, const std::vector<std::string>& names) : folder_(folder) {
        // A folder of its own, counted live before it exists: a folder of that name that an ended process
        // (perhaps one of the same id) left is never shared.
        for (;;) {
            backup_ = folder.parent_path() / (ttsAsidePrefix(folder) + platform::uniqueFileSuffix());
            {
                auto& live = ttsLiveAsides();
                std::lock_guard lock(live.mutex);
                live.paths.insert(backup_.string());
            }
            std::error_code ec;
            if (fs::create_directory(backup_, ec)) break;
            forget();
            if (ec) throw platform::FileSystemError("Cannot make the folder for the old copies", backup_, ec);
        }
        try {
            for (const auto& name : names) {
                const fs::path source = folder / name;
                if (!ttsExists(source)) continue;
                const fs::path kept = backup_ / name;
                fs::create_directories(kept.parent_path());
                fs::rename(source, kept);
                moved_.push_back(name);
            }
        } catch (...) {
            putBack();
            throw;
        }
    }
    ~TtsAside() {
        if (!settled_) putBack();
    }
    TtsAside(const TtsAside&) = delete;
    TtsAside& operator=(const TtsAside&) = delete;

    // Every moved entry back in place, whatever a fetch put there meanwhile.
    void putBack() {
        settled_ = true;
        for (const auto& name : moved_) ttsReplace(backup_ / name, folder_ / name);
        std::error_code ec;
        fs::remove_all(backup_, ec);
        forget();
    }
    // The old copies are no longer needed.
    void drop() {
        settled_ = true;
        std::error_code ec;
        fs::remove_all(backup_, ec);
        forget();
    }

private:
    void forget() {
        auto& live = ttsLiveAsides();
        std::lock_guard lock(live.mutex);
        live.paths.erase(backup_.string());
    }

    fs::path folder_;
    fs::path backup_;
    std::vector<std::string> moved_;
    bool settled_ = false;
};

// Entries that loaded are no longer just served: a later damage of them is mended again.
void ttsForgetEntries(const TtsCachedModelLoader::Entries& entries) {
    auto& record = ttsFetchRecord();
    std::vector<std::string> keys;
    for (const auto& name : entries.names) keys.push_back(ttsResolved(entries.folder / name));
    std::lock_guard lock(record.mutex);
    for (const auto& key : keys) {
        record.paths.erase(key);
        record.refused.erase(key);
        const std::string inside = key + "/";
        for (auto it = record.paths.lower_bound(inside); it != record.paths.end() && it->compare(0, inside.size(), inside) == 0;) {
            it = record.paths.erase(it);
        }
    }
}

// The refusal of the copy of `name` of `folder` that the hub served in this process, or none.
std::exception_ptr ttsRefusal(const fs::path& folder, const std::string& name) {
    const std::string key = ttsResolved(folder / name);
    auto& record = ttsFetchRecord();
    std::lock_guard lock(record.mutex);
    const auto found = record.refused.find(key);
    return found == record.refused.end() ? nullptr : found->second;
}

// What follows a load of `entries` that succeeded: they count as cached again, and the old copies an
// interrupted repair kept aside for them go. Another repair of the folder under way leaves those for a
// later load.
void ttsLoaded(const TtsCachedModelLoader::Entries& entries) {
    ttsForgetEntries(entries);
    if (!ttsAnythingAside(entries.folder)) return;
    const auto turn = TtsRepairLock::tryLock(entries.folder);
    if (turn) ttsSettleKept(entries.folder, entries.names, false, *turn);
}

struct TtsRepairObservation {
    std::mutex mutex;
    std::shared_ptr<const TtsCachedModelLoader::RepairObserver> observer;
};

TtsRepairObservation& ttsRepairObservation() {
    static TtsRepairObservation observation;
    return observation;
}

void ttsObserve(TtsCachedModelLoader::RepairStage stage, const fs::path& folder) {
    std::shared_ptr<const TtsCachedModelLoader::RepairObserver> observer;
    {
        auto& observation = ttsRepairObservation();
        std::lock_guard lock(observation.mutex);
        observer = observation.observer;
    }
    if (observer && *observer) (*observer)(stage, folder);
}

bool ttsMendable(std::exception_ptr failure, const TtsCachedModelLoaderOptions& options) {
    if (options.mendable) return options.mendable(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const ModelCachePreservingError& preserving) {
        return !preserving.preservesModelCache();
    } catch (...) {
        return true;
    }
}

bool ttsIsCancellation(std::exception_ptr failure, const platform::CancellationToken& cancellation) {
    return cancellation.isCancelled() || RetryPolicy::isCancellation(failure);
}

}  // namespace

void TtsCachedModelLoader::throwIfCancellation(std::exception_ptr failure, const platform::CancellationToken& cancellation) {
    if (ttsIsCancellation(failure, cancellation)) throw platform::CancellationError();
}

void TtsCachedModelLoader::noteFetched(const fs::path& folder, const std::vector<std::string>& names) {
    auto& record = ttsFetchRecord();
    std::vector<std::string> keys;
    keys.reserve(names.size());
    for (const auto& name : names) keys.push_back(ttsResolved(folder / name));
    std::lock_guard lock(record.mutex);
    record.paths.insert(keys.begin(), keys.end());
    for (const auto& key : keys) record.refused.erase(key);
}

void TtsCachedModelLoader::noteRefused(const fs::path& folder, const std::string& name, std::exception_ptr refusal) {
    const std::string key = ttsResolved(folder / name);
    auto& record = ttsFetchRecord();
    std::lock_guard lock(record.mutex);
    record.refused[key] = std::move(refusal);
}

bool TtsCachedModelLoader::wasFetched(const fs::path& folder, const std::string& name) {
    const std::string key = ttsResolved(folder / name);
    auto& record = ttsFetchRecord();
    std::lock_guard lock(record.mutex);
    if (record.paths.count(key) > 0) return true;
    // A model folder counts as fetched when a file of it was.
    const std::string inside = key + "/";
    const auto below = record.paths.lower_bound(inside);
    return below != record.paths.end() && below->compare(0, inside.size(), inside) == 0;
}

void TtsCachedModelLoader::forgetFetches(const fs::path& modelsRoot) {
    if (modelsRoot.empty()) return;
    const std::string root = ttsResolved(modelsRoot);
    auto& record = ttsFetchRecord();
    std::lock_guard lock(record.mutex);
    const auto below = [&](const std::string& path) {
        return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
    };
    std::erase_if(record.paths, below);
    std::erase_if(record.refused, [&](const auto& refusal) { return below(refusal.first); });
}

std::vector<std::string> TtsCachedModelLoader::absent(const fs::path& folder, const std::set<std::string>& names) {
    std::vector<std::string> missing;
    for (const auto& name : names) {
        if (!ttsExists(folder / name)) missing.push_back(name);
    }
    return missing;
}

std::vector<std::string> TtsCachedModelLoader::ensurePresent(
    const fs::path& folder, const std::set<std::string>& names,
    const std::function<void(const std::vector<std::string>& missing)>& fetch, const Incomplete& incomplete,
    const platform::CancellationToken& cancellation) {
    const auto missingNow = [&] { return incomplete ? incomplete(folder, names) : ModelCache::incompleteFiles(folder, names); };
    // A whole folder with nothing left aside is the common case: no turn is taken, no lock file made.
    if (!ttsAnythingAside(folder) && missingNow().empty()) return {};
    TtsRepairLock turn(folder, cancellation, [&] { ttsObserve(RepairStage::waiting, folder); });
    if (ttsRecoverInterrupted(folder, turn)) turn.noteChange();
    // Another repair or fetch of the folder may have filled it while this one waited.
    const auto missing = missingNow();
    if (missing.empty()) return {};
    fetch(missing);
    noteFetched(folder, missing);
    turn.noteChange();
    return missing;
}

std::exception_ptr TtsCachedModelLoader::withNote(std::exception_ptr loadFailure, const std::string& note) {
    try {
        std::rethrow_exception(loadFailure);
    } catch (const platform::MLModelError& error) {
        return std::make_exception_ptr(platform::MLModelError(error.code(), std::string(error.what()) + " (" + note + ")"));
    } catch (const TtsAnnotatableError& error) {
        return error.annotated(note);
    } catch (...) {
        return loadFailure;
    }
}

void TtsCachedModelLoader::observeRepairs(RepairObserver observer) {
    auto& observation = ttsRepairObservation();
    auto shared = observer ? std::make_shared<const RepairObserver>(std::move(observer)) : nullptr;
    std::lock_guard lock(observation.mutex);
    observation.observer = std::move(shared);
}

std::vector<std::string> TtsCachedModelLoader::fetchMissingFiles(const fs::path& folder, const std::vector<std::string>& names,
                                                                 const SingleFiles& files, const AppLogger& logger,
                                                                 const platform::CancellationToken& cancellation) {
    const bool anyMissing = std::any_of(names.begin(), names.end(), [&](const std::string& name) { return !ttsExists(folder / name); });
    if (!anyMissing && !ttsAnythingAside(folder)) return {};
    TtsRepairLock turn(folder, cancellation, [&] { ttsObserve(RepairStage::waiting, folder); });
    if (ttsRecoverInterrupted(folder, turn)) turn.noteChange();
    std::vector<std::string> fetched;
    for (const auto& name : names) {
        const fs::path destination = folder / name;
        if (ttsExists(destination)) continue;
        cancellation.throwIfCancelled();
        const auto bytes = AssetDownloader::fetchData(files.url(name), files.description + name, *HFClient::session(), logger,
                                                      cancellation);
        if (files.check) {
            try {
                files.check(bytes, name);
            } catch (...) {
                // What the hub serves now is refused: a damaged copy of it is not fetched again to mend it.
                noteRefused(folder, name, std::current_exception());
                throw;
            }
        }
        fs::create_directories(destination.parent_path());
        AssetDownloader::defaultDataWriter()(bytes, destination);
        noteFetched(folder, {name});
        fetched.push_back(name);
        turn.noteChange();
    }
    return fetched;
}

TtsCachedModelLoader::Unmended TtsCachedModelLoader::corruptedModel(const Errors& errors, const std::string& name) {
    return [errors, name](std::exception_ptr loadFailure, const std::string& note) {
        return errors.corruptedModel(name, describeException(loadFailure) + "; " + note);
    };
}

void TtsCachedModelLoader::repair(const Entries& entries, const AppLogger& logger, const std::function<void()>& load,
                                  const Refetch& refetch, const platform::CancellationToken& cancellation,
                                  const Options& options) {
    const fs::path& folder = entries.folder;
    ttsObserve(RepairStage::loading, folder);
    const std::uint64_t seen = TtsRepairLock::generation(folder);
    std::exception_ptr failure;
    // One load: true when it succeeded; false with `failure` set when the cached entries may explain its
    // failure; anything else is thrown.
    const auto attempt = [&]() -> bool {
        try {
            load();
            ttsLoaded(entries);
            return true;
        } catch (...) {
            failure = std::current_exception();
        }
        if (ttsIsCancellation(failure, cancellation)) throw platform::CancellationError();
        if (!options.replacesDamaged || !ttsMendable(failure, options)) std::rethrow_exception(failure);
        return false;
    };
    if (attempt()) return;

    const std::string label = ttsJoined(entries.names);
    const auto unmended = [&](std::exception_ptr loadFailure, const std::string& note) -> std::exception_ptr {
        return options.unmended ? options.unmended(loadFailure, note) : withNote(loadFailure, note);
    };

    ttsObserve(RepairStage::loadFailed, folder);
    std::optional<TtsRepairLock> turn;
    try {
        turn.emplace(folder, cancellation, [&] { ttsObserve(RepairStage::waiting, folder); });
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        // Without the folder's turn nothing is moved: the load's own failure, and why it was not mended.
        logger.warning("Cached " + label + " cannot be loaded (" + describeException(failure) + ") nor mended: " + error.what());
        std::rethrow_exception(unmended(failure, std::string("no repair could take its turn: ") + error.what()));
    }
    // Another repair of the folder may have mended it since the load began, and a repair that the end of
    // its process cut short may have left old copies aside: either is worth a load before any fetch.
    bool changed = TtsRepairLock::generation(folder) != seen;
    if (ttsRecoverInterrupted(folder, *turn)) {
        turn->noteChange();
        changed = true;
    }
    if (changed && attempt()) return;
    if (ttsSettleKept(folder, entries.names, true, *turn)) {
        turn->noteChange();
        if (attempt()) return;
    }

    const std::string failureText = describeException(failure);

    if (HFClient::offlineMode()) {
        if (options.offlineNotice) options.offlineNotice(failureText);
        else logger.warning("Cached " + label + " cannot be loaded (" + failureText + "); offline mode is on, so it is not fetched again");
        std::rethrow_exception(unmended(failure, offlineNote));
    }
    for (const auto& name : entries.names) {
        if (wasFetched(folder, name)) {
            logger.warning("Cached " + label + " cannot be loaded (" + failureText + "); the hub served it in this process, so it is not fetched again " +
                           (options.hasCleanup ? "before cleanup()" : "before the process starts anew"));
            std::rethrow_exception(unmended(failure, options.hasCleanup ? fetchedBeforeNote : fetchedBeforeNoteWithoutCleanup));
        }
    }
    // A copy the hub served in this process that the engine's check refused: the hub serves it so still,
    // as far as this process knows, so the caller gets at once what the fetch gave then.
    for (const auto& name : entries.names) {
        if (const auto refusal = ttsRefusal(folder, name)) {
            logger.warning("Cached " + label + " cannot be loaded (" + failureText + "); the copy the hub served in this process was refused (" +
                           describeException(refusal) + "), so it is not fetched again " +
                           (options.hasCleanup ? "before cleanup()" : "before the process starts anew"));
            if (options.fetchFailed) std::rethrow_exception(options.fetchFailed(failure, refusal));
            std::rethrow_exception(unmended(failure, "no fresh copy could be fetched: " + describeException(refusal)));
        }
    }

    if (options.refetchNotice) options.refetchNotice(failureText);
    else logger.warning("Cached " + label + " cannot be loaded (" + failureText + "); fetching it again");
    std::optional<TtsAside> aside;
    try {
        aside.emplace(folder, entries.names);
    } catch (const std::exception& error) {
        logger.warning("Cached " + label + " cannot be moved aside: " + error.what());
        std::rethrow_exception(unmended(failure, std::string("the damaged copy could not be moved aside to fetch "
                                                             "a fresh one: ") + error.what()));
    }
    ttsObserve(RepairStage::setAside, folder);

    std::exception_ptr fetchFailure;
    try {
        refetch(cancellation);
        cancellation.throwIfCancelled();
        for (const auto& name : entries.names) {
            if (!ttsExists(folder / name)) {
                throw DownloadError::modelNotFound(name);
            }
        }
    } catch (...) {
        fetchFailure = std::current_exception();
    }
    if (fetchFailure) {
        aside->putBack();
        if (ttsIsCancellation(fetchFailure, cancellation)) throw platform::CancellationError();
        const std::string fetchText = describeException(fetchFailure);
        logger.warning("Fetching " + label + " again failed: " + fetchText);
        if (options.fetchFailed) std::rethrow_exception(options.fetchFailed(failure, fetchFailure));
        std::rethrow_exception(unmended(failure, "no fresh copy could be fetched: " + fetchText));
    }
    noteFetched(folder, entries.names);
    ttsObserve(RepairStage::fetched, folder);

    std::exception_ptr secondFailure;
    try {
        load();
    } catch (...) {
        secondFailure = std::current_exception();
    }
    // The fresh copies stay either way: they are what the hub serves now.
    aside->drop();
    turn->noteChange();
    if (!secondFailure) {
        ttsLoaded(entries);
        return;
    }
    if (ttsIsCancellation(secondFailure, cancellation)) throw platform::CancellationError();
    std::rethrow_exception(unmended(secondFailure, options.hasCleanup ? freshCopyFailedNote : freshCopyFailedNoteWithoutCleanup));
}

std::vector<std::shared_ptr<platform::MLModel>> TtsCachedModelLoader::loadFolders(
    const fs::path& repoDirectory, const std::vector<std::string>& names, platform::MLComputeUnits units,
    const AppLogger& logger, const Refetch& refetch, const platform::CancellationToken& cancellation, const Options& options) {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    std::vector<std::shared_ptr<platform::MLModel>> models;
    for (const auto& name : names) {
        cancellation.throwIfCancelled();
        models.push_back(loadRepairing(
            Entries{repoDirectory, {name}}, logger,
            [&] { return platform::MLModel::load(repoDirectory / name, configuration); }, refetch, cancellation, options));
    }
    return models;
}

bool TtsCachedModelLoader::present(const fs::path& folder, const std::string& name, const platform::CancellationToken& cancellation) {
    ttsObserve(RepairStage::loading, folder);
    if (ttsExists(folder / name)) return true;
    // A repair of the folder under way (in this process or another) keeps the entry aside until it ends,
    // and one its process's end cut short left it aside: the folder's turn tells which.
    TtsRepairLock turn(folder, cancellation, [&] { ttsObserve(RepairStage::waiting, folder); });
    if (ttsRecoverInterrupted(folder, turn)) turn.noteChange();
    return ttsExists(folder / name);
}

std::shared_ptr<platform::MLModel> TtsCachedModelLoader::load(const fs::path& repoDirectory, const std::string& name,
                                                              platform::MLComputeUnits units, const AppLogger& logger,
                                                              const Refetch& refetch, const Errors& errors,
                                                              const platform::CancellationToken& cancellation, bool announces) {
    const fs::path folder = repoDirectory / name;
    if (!present(repoDirectory, name, cancellation)) std::rethrow_exception(errors.modelFileNotFound(name));
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    Options options;
    options.unmended = corruptedModel(errors, name);
    auto model = loadRepairing(
        Entries{repoDirectory, {name}}, logger, [&] { return platform::MLModel::load(folder, configuration); }, refetch,
        cancellation, options);
    if (announces) logger.info("Loaded " + name);
    return model;
}

}  // namespace murmel
