#pragma once
// The turn of one cache folder's repairs: while a thread holds a TtsRepairLock on a folder, no other
// thread of this process and no other process moves, fetches or puts back that folder's entries through
// TtsCachedModelLoader. A thread may take the lock of a folder it holds again (it nests).
//
// Across processes the lock is an advisory flock on "<parent>/.<folder name>.repair.lock", a file beside
// the folder rather than in it (the folder's entries move while the lock is held, and a download may make
// the folder anew). The kernel drops a flock when its process ends, so a repair cut short never blocks the
// next one. The same file counts the changes made to the folder's entries under the lock (generation()):
// a load that failed while another repair of the folder ran can tell that it is worth trying again.
// Whatever stands at the lock file's path, nothing here blocks on it (platform::RegularFile): a link there
// is replaced by the lock file, and anything else that is no regular file (a folder, a FIFO, a socket, a
// device) makes taking the turn fail with a clear error rather than hang or go on unseen by other processes.
#include "Platform/Net/CancellationToken.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace murmel {

class TtsRepairLock {
public:
    // Waits for the folder's turn, then holds it. `onWait` runs once, on this thread and before waiting,
    // when another thread or process holds the folder. Creates the folder's parent when it is missing; a
    // lock file that cannot be made or opened (a read-only cache) leaves the exclusion within this process
    // only. Throws platform::CancellationError when `cancellation` is cancelled while it waits (waits for
    // another process poll every 50 ms), and platform::RegularFile::NotRegular (a
    // std::filesystem::filesystem_error naming the path and what stands there) when something that is no
    // regular file stands at the lock file's path.
    TtsRepairLock(const std::filesystem::path& folder, const platform::CancellationToken& cancellation,
                  const std::function<void()>& onWait = {});
    // The folder's lock when no other thread or process holds it now, else nothing (also when its lock
    // file cannot serve). Never waits, never fails.
    static std::unique_ptr<TtsRepairLock> tryLock(const std::filesystem::path& folder);
    ~TtsRepairLock();
    TtsRepairLock(const TtsRepairLock&) = delete;
    TtsRepairLock& operator=(const TtsRepairLock&) = delete;

    // Counts a change of the folder's entries made under this lock. Never fails.
    void noteChange();
    // Whether the turn is held against other processes too (the lock file's flock), not only against the
    // threads of this one: only then may what other processes' repairs set aside be judged abandoned.
    bool excludesOtherProcesses() const;
    // How many changes were counted for `folder` so far, in any process: a number that grows with every
    // noteChange(). Takes no lock, never blocks and never fails (0 when nothing was ever counted).
    static std::uint64_t generation(const std::filesystem::path& folder);
    // The folder as one path for every way of naming it: absolute, links resolved, no trailing separator.
    static std::filesystem::path resolvedFolder(const std::filesystem::path& folder);

private:
    struct Slot;
    struct Tried {};
    // The turn within this process of the folder whose lock file is `lockFile`.
    static Slot& slotFor(const std::filesystem::path& lockFile);
    TtsRepairLock(Tried, const std::filesystem::path& folder);
    // Takes the process-wide file lock for a slot this thread has just taken; false when it is held
    // elsewhere and `wait` is false.
    bool lockFile(bool wait, const platform::CancellationToken& cancellation, const std::function<void()>& onWait,
                  bool& announced);
    void release();

    std::filesystem::path lockPath_;  // before slot_, which it keys
    Slot* slot_ = nullptr;
    bool held_ = false;
};

}  // namespace murmel
