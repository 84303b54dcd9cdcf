/*
 * Turns download events into the fraction the handler sees. Listing reports 0. Finished files and
 * live byte chunks report bytes done over the byte total, or files done over the file count when
 * no byte total is known. The result is scaled by downloadPhaseWeight.
 */
#include "Murmel/Shared/Download/ProgressReporter.hpp"

#include <algorithm>
#include <limits>

namespace murmel {

double ProgressReporter::downloadFraction(std::int64_t filesDone, std::int64_t totalFiles, std::int64_t bytesDone,
                                          std::int64_t totalBytes) {
    // With no files there is nothing to wait for, so the download counts as complete.
    if (totalFiles < 1) return 1.0;
    // Example: 3 of 4 files with 600 of 1000 bytes gives 0.6; with totalBytes 0 the same call
    // gives 0.75.
    const double fraction = totalBytes >= 1 ? static_cast<double>(bytesDone) / static_cast<double>(totalBytes)
                                            : static_cast<double>(filesDone) / static_cast<double>(totalFiles);
    return std::min(1.0, fraction);
}

std::int64_t ProgressReporter::byteSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // Saturates in the direction of b: a positive b overflows upward and a negative b downward.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

void ProgressReporter::reportListing() const {
    if (handler) handler(DownloadProgress{0.0, DownloadPhase::listing()});
}

void ProgressReporter::reportDownload(int completedFiles, int totalFiles, std::int64_t completedBytes,
                                      std::int64_t totalBytes) const {
    if (!handler) return;
    const double fraction = downloadFraction(completedFiles, totalFiles, completedBytes, totalBytes);
    handler(DownloadProgress{fraction * downloadPhaseWeight, DownloadPhase::downloading(completedFiles, totalFiles)});
}

BytesCallback ProgressReporter::liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes, int fileIndex,
                                                  int totalFiles) const {
    if (!handler) return {};
    // Copies the handler and the numbers into the callback, so it keeps working after this
    // reporter is gone.
    return [handler = handler, weight = downloadPhaseWeight, baseBytes, totalBytes, fileIndex,
            totalFiles](std::int64_t written, std::int64_t) {
        if (totalBytes < 1) return;
        // fileIndex doubles as the count of files already done, which is used only when no byte
        // total is known.
        const double fraction = downloadFraction(fileIndex, totalFiles, byteSum(baseBytes, written), totalBytes);
        handler(DownloadProgress{fraction * weight, DownloadPhase::downloading(fileIndex, totalFiles)});
    };
}

}  // namespace murmel
