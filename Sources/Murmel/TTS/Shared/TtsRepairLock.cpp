#include "Murmel/TTS/Shared/TtsRepairLock.hpp"

#include "Platform/RegularFile.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace murmel {

namespace fs = std::filesystem;

struct TtsRepairLock::Slot {
    std::mutex mutex;
    std::condition_variable released;
    std::thread::id owner;  // guarded by `mutex`, as are the two below
    int depth = 0;
    int fd = -1;  // the owner's flock on the lock file, or -1
    std::atomic<std::uint64_t> changes{0};  // counted in this process
};

namespace {

// One file for every way of naming the folder, so it also keys the folder's turn within the process.
fs::path repairLockFile(const fs::path& folder) {
    const fs::path resolved = TtsRepairLock::resolvedFolder(folder);
    return resolved.parent_path() / ("." + resolved.filename().string() + ".repair.lock");
}

std::uint64_t repairLockCount(int fd) {
    std::uint64_t count = 0;
    if (::pread(fd, &count, sizeof count, 0) != static_cast<ssize_t>(sizeof count)) return 0;
    return count;
}

}  // namespace

fs::path TtsRepairLock::resolvedFolder(const fs::path& folder) {
    std::error_code ec;
    fs::path absolute = fs::absolute(folder, ec);
    if (ec) absolute = folder;
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec) resolved = absolute.lexically_normal();
    if (resolved.filename().empty()) resolved = resolved.parent_path();
    return resolved;
}

TtsRepairLock::Slot& TtsRepairLock::slotFor(const fs::path& lockFile) {
    static std::mutex registryMutex;
    static std::map<std::string, std::unique_ptr<Slot>> registry;  // never shrinks: waiters keep pointers
    const std::string key = lockFile.string();
    std::lock_guard lock(registryMutex);
    auto& slot = registry[key];
    if (!slot) slot = std::make_unique<Slot>();
    return *slot;
}

TtsRepairLock::TtsRepairLock(const fs::path& folder, const platform::CancellationToken& cancellation,
                             const std::function<void()>& onWait)
    : lockPath_(repairLockFile(folder)), slot_(&slotFor(lockPath_)) {
    const auto self = std::this_thread::get_id();
    bool taken = false;
    {
        std::lock_guard lock(slot_->mutex);
        if (slot_->depth > 0 && slot_->owner == self) {
            ++slot_->depth;
            held_ = true;
            return;
        }
        if (slot_->depth == 0) {
            slot_->owner = self;
            slot_->depth = 1;
            taken = true;
        }
    }
    bool announced = false;
    if (!taken) {
        announced = true;
        if (onWait) onWait();
        {
            Slot* slot = slot_;
            const auto wake = cancellation.onCancel([slot] {
                std::lock_guard lock(slot->mutex);
                slot->released.notify_all();
            });
            std::unique_lock lock(slot_->mutex);  // released before `wake` goes, which may wait for its handler
            slot_->released.wait(lock, [&] { return slot_->depth == 0 || cancellation.isCancelled(); });
            if (slot_->depth == 0) {
                slot_->owner = self;
                slot_->depth = 1;
                taken = true;
            }
        }
        if (!taken) throw platform::CancellationError();
    }
    held_ = true;
    try {
        lockFile(true, cancellation, onWait, announced);
    } catch (...) {
        release();
        throw;
    }
}

TtsRepairLock::TtsRepairLock(Tried, const fs::path& folder) : lockPath_(repairLockFile(folder)), slot_(&slotFor(lockPath_)) {
    const auto self = std::this_thread::get_id();
    {
        std::lock_guard lock(slot_->mutex);
        if (slot_->depth > 0 && slot_->owner != self) return;
        ++slot_->depth;
        slot_->owner = self;
        held_ = true;
        if (slot_->depth > 1) return;
    }
    bool announced = true;
    try {
        if (!lockFile(false, {}, {}, announced)) release();
    } catch (...) {
        release();
        throw;
    }
}

std::unique_ptr<TtsRepairLock> TtsRepairLock::tryLock(const fs::path& folder) {
    try {
        std::unique_ptr<TtsRepairLock> lock(new TtsRepairLock(Tried{}, folder));
        if (!lock->held_) lock.reset();
        return lock;
    } catch (const std::exception&) {
        return nullptr;  // a lock file that cannot serve: the turn cannot be had
    }
}

bool TtsRepairLock::excludesOtherProcesses() const {
    if (!held_) return false;
    std::lock_guard lock(slot_->mutex);
    return slot_->fd >= 0;
}

TtsRepairLock::~TtsRepairLock() { release(); }

bool TtsRepairLock::lockFile(bool wait, const platform::CancellationToken& cancellation, const std::function<void()>& onWait,
                             bool& announced) {
    std::error_code ec;
    fs::create_directories(lockPath_.parent_path(), ec);
    std::optional<platform::RegularFile> file;
    try {
        // Never through a link, never blocked by what stands at the path: the lock file is the cache's own.
        file.emplace(platform::RegularFile::openForLocking(lockPath_, "Cannot use the repair lock file"));
    } catch (const platform::RegularFile::NotRegular&) {
        throw;  // no repair may run unseen by the other processes
    } catch (const std::exception&) {
        return true;  // a cache that cannot hold the file (read-only): the exclusion within this process stays
    }
    bool held = false;
    try {
        held = file->lockExclusive(wait, cancellation,
                                   [&] {
                                       if (announced) return;
                                       announced = true;
                                       if (onWait) onWait();
                                   },
                                   "Cannot lock the repair lock file");
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception&) {
        return true;  // a file system without locks: the exclusion within this process stays
    }
    if (!held) return false;
    std::lock_guard lock(slot_->mutex);
    slot_->fd = file->release();
    return true;
}

void TtsRepairLock::release() {
    if (!held_) return;
    held_ = false;
    std::lock_guard lock(slot_->mutex);
    if (--slot_->depth > 0) return;
    if (slot_->fd >= 0) {
        ::close(slot_->fd);  // releases the flock
        slot_->fd = -1;
    }
    slot_->owner = std::thread::id();
    slot_->released.notify_all();
}

void TtsRepairLock::noteChange() {
    slot_->changes.fetch_add(1);
    std::lock_guard lock(slot_->mutex);
    if (slot_->fd < 0) return;
    const std::uint64_t count = repairLockCount(slot_->fd) + 1;
    if (::pwrite(slot_->fd, &count, sizeof count, 0) != static_cast<ssize_t>(sizeof count)) {
        // Counted in this process only.
    }
}

std::uint64_t TtsRepairLock::generation(const fs::path& folder) {
    const fs::path file = repairLockFile(folder);
    std::uint64_t count = slotFor(file).changes.load();
    try {
        // Whatever stands at the path, this never blocks: a FIFO or a device is no count of ours.
        count += repairLockCount(platform::RegularFile::openForReading(file, false).descriptor());
    } catch (const std::exception&) {
        // nothing counted in other processes
    }
    return count;
}

}  // namespace murmel
