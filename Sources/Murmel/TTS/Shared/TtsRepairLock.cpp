#include "Murmel/TTS/Shared/TtsRepairLock.hpp"

#include "Platform/Net/Clock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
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
    if (!lockFile(false, {}, {}, announced)) release();
}

std::unique_ptr<TtsRepairLock> TtsRepairLock::tryLock(const fs::path& folder) {
    std::unique_ptr<TtsRepairLock> lock(new TtsRepairLock(Tried{}, folder));
    if (!lock->held_) lock.reset();
    return lock;
}

TtsRepairLock::~TtsRepairLock() { release(); }

bool TtsRepairLock::lockFile(bool wait, const platform::CancellationToken& cancellation, const std::function<void()>& onWait,
                             bool& announced) {
    std::error_code ec;
    fs::create_directories(lockPath_.parent_path(), ec);
    // Never through a link: the lock file is the cache's own.
    const int fd = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return true;  // a cache that cannot hold the file: the exclusion within this process stays
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::lock_guard lock(slot_->mutex);
            slot_->fd = fd;
            return true;
        }
        const int error = errno;
        if (error != EWOULDBLOCK && error != EINTR) {
            ::close(fd);
            return true;
        }
        if (!wait) {
            ::close(fd);
            return false;
        }
        if (!announced) {
            announced = true;
            if (onWait) onWait();
        }
        try {
            platform::Clock::system()->sleep(0.05, cancellation);
        } catch (...) {
            ::close(fd);
            throw;
        }
    }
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
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        count += repairLockCount(fd);
        ::close(fd);
    }
    return count;
}

}  // namespace murmel
