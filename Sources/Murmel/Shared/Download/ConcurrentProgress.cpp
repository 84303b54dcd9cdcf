/*
 * Folds the byte counts of files downloaded at once into one progress fraction that never falls.
 * Each live bytes callback and each completeFile call update the shared counters under the mutex
 * and then call emitLocked. emitLocked adds in-flight bytes to completed bytes and scales the
 * fraction by the reporter's download phase weight. It keeps the largest value seen, so a file
 * restarting from byte 0 does not pull the report back.
 */
#include "Murmel/Shared/Download/ConcurrentProgress.hpp"

#include <algorithm>
#include <cmath>

namespace murmel {

ConcurrentProgress::ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles)
    : reporter_(std::move(reporter)), totalBytes_(totalBytes), totalFiles_(totalFiles) {}

BytesCallback ConcurrentProgress::liveBytesCallback(int fileIndex) {
    if (!reporter_.handler) return {};
    // The lambda holds a shared_ptr from shared_from_this, so the object must already be owned by
    // one. The second argument, the total, is ignored.
    return [self = shared_from_this(), fileIndex](std::int64_t written, std::int64_t) {
        if (self->totalBytes_ <= 0) return;
        std::lock_guard lock(self->mutex_);
        // Overwritten, not added: `written` is the file's running count. After a restart it drops
        // to the new count, and maxFraction keeps the earlier peak.
        self->counters_.inFlightBytes[fileIndex] = written;
        self->emitLocked(self->counters_, self->counters_.completedFiles);
    };
}

int ConcurrentProgress::completeFile(int fileIndex, std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    // Erased before the listed size is added, so the file's bytes are never counted both in flight
    // and completed.
    counters_.inFlightBytes.erase(fileIndex);
    counters_.completedBytes = ProgressReporter::byteSum(counters_.completedBytes, std::max<std::int64_t>(0, bytes));
    counters_.completedFiles += 1;
    emitLocked(counters_, counters_.completedFiles);
    return counters_.completedFiles;
}

double ConcurrentProgress::maxFraction() const {
    std::lock_guard lock(mutex_);
    return counters_.maxFraction;
}

void ConcurrentProgress::emitLocked(Counters& counters, int phaseFiles) {
    std::int64_t inFlight = 0;
    for (const auto& [index, bytes] : counters.inFlightBytes) inFlight = ProgressReporter::byteSum(inFlight, bytes);
    const double fraction = ProgressReporter::downloadFraction(
        phaseFiles, totalFiles_, ProgressReporter::byteSum(counters.completedBytes, inFlight), totalBytes_);
    const double candidate = reporter_.downloadPhaseWeight * fraction;
    // Only rises; NaN is skipped. With weight 0.8, a fraction of 0.5 gives 0.4, and a later
    // candidate of 0.3 leaves 0.4 reported.
    if (!std::isnan(candidate) && counters.maxFraction <= candidate) counters.maxFraction = candidate;
    if (reporter_.handler) {
        reporter_.handler(DownloadProgress{counters.maxFraction, DownloadPhase::downloading(phaseFiles, totalFiles_)});
    }
}

}  // namespace murmel
