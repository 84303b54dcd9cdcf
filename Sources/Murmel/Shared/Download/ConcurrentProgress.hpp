#pragma once
// The progress shared by the concurrent file tasks of one sub-folder download: in-flight bytes per file,
// completed bytes and files, and the largest fraction reported so far, so the reported fraction never
// goes backwards (a retried file that restarts from byte 0 repeats the previous maximum).
#include "Murmel/Shared/Download/ProgressReporter.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace murmel {

// Create it with std::make_shared: its bytes callbacks hold it.
class ConcurrentProgress : public std::enable_shared_from_this<ConcurrentProgress> {
public:
    // `totalBytes`: the listed sizes of all files (negative sizes counted as 0); `totalFiles`: their count.
    ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles);

    const ProgressReporter& reporter() const noexcept { return reporter_; }
    std::int64_t totalBytes() const noexcept { return totalBytes_; }
    int totalFiles() const noexcept { return totalFiles_; }

    // A bytes callback for file `fileIndex`, safe to call from any thread: records the bytes written and
    // reports. Does nothing when totalBytes is 0 or less; empty when the reporter has no handler. The
    // callback keeps this object alive.
    BytesCallback liveBytesCallback(int fileIndex);
    // Marks file `fileIndex` done with its listed size `bytes` (0 when negative), reports, and returns the
    // new number of completed files.
    int completeFile(int fileIndex, std::int64_t bytes);

    // The largest fraction reported so far.
    double maxFraction() const;

private:
    struct Counters {
        std::map<int, std::int64_t> inFlightBytes;
        std::int64_t completedBytes = 0;
        int completedFiles = 0;
        double maxFraction = 0;
    };

    // Reports with the lock held, so reports of one download are serialised and never decrease. The
    // handler must not call back into this object.
    void emitLocked(Counters& counters, int phaseFiles);

    mutable std::mutex mutex_;
    Counters counters_;
    const ProgressReporter reporter_;
    const std::int64_t totalBytes_;
    const int totalFiles_;
};

}  // namespace murmel
