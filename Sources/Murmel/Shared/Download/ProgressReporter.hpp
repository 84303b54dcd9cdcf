#pragma once
// Turns listing, per-file and per-byte events of a download into the one fraction its caller sees. The
// download phase covers `downloadPhaseWeight` of the 0...1 scale (0.5 for a repository download that is
// followed by compiling, 1.0 for a sub-folder download); the listing report is always 0.
#include "Murmel/Shared/Download/DownloadProgress.hpp"

#include <cstdint>
#include <functional>

namespace murmel {

// Receives a download's progress; may be called on any thread.
using ProgressHandler = std::function<void(const DownloadProgress&)>;
// Receives (bytes written so far including resumed ones, expected total or -1) for one file transfer.
using BytesCallback = std::function<void(std::int64_t written, std::int64_t expected)>;

struct ProgressReporter {
    ProgressHandler handler;
    double downloadPhaseWeight = 1.0;

    // 1 without files; else bytes done / total bytes when the byte total is at least 1, else files done /
    // total files; never above 1.
    static double downloadFraction(std::int64_t filesDone, std::int64_t totalFiles, std::int64_t bytesDone,
                                   std::int64_t totalBytes);

    // a + b for byte counts of 0 or more; the largest 64-bit value when the sum is past it (a listing may
    // claim sizes near it, whose sums would otherwise overflow).
    static std::int64_t byteSum(std::int64_t a, std::int64_t b);

    // Reports fraction 0, phase listing.
    void reportListing() const;
    // Reports the download fraction × weight with phase downloading(completedFiles, totalFiles).
    void reportDownload(int completedFiles, int totalFiles, std::int64_t completedBytes, std::int64_t totalBytes) const;
    // A bytes callback for file `fileIndex` (0-based; also the number of files done before it) that reports
    // (baseBytes + written) against `totalBytes`; does nothing when `totalBytes` is below 1. Empty when
    // there is no handler. The expected-size argument of the callback is not used.
    BytesCallback liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes, int fileIndex,
                                    int totalFiles) const;
};

}  // namespace murmel
