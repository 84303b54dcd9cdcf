/*
 * Writes one "[Profiling] " line straight to the standard-error descriptor with raw write calls,
 * looping until every byte is out so that a partial write is continued rather than truncated; when
 * a write fails, one warning goes to a per-category logger and the rest of the line is dropped.
 */
#include "Murmel/Diarizer/Offline/ProfilingLog.hpp"

#include "Murmel/Shared/AppLogger.hpp"
#include "Platform/Text/MessageText.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace murmel {

void emitProfileLog(const std::string& message, const std::string& category) {
    const std::string line = "[Profiling] " + platform::messageText(message) + "\n";
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t result = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        // An interrupted write is retried; any other error, or a write that reports zero bytes,
        // ends the loop.
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) {
            static const AppLogger segmentation("OfflineSegmentation");
            static const AppLogger embedding("OfflineEmbedding");
            // Every category other than "OfflineEmbedding" is reported under the segmentation
            // logger.
            const AppLogger& logger = category == "OfflineEmbedding" ? embedding : segmentation;
            logger.warning(std::string("Failed to write profiling log: ") + std::strerror(errno));
            return;
        }
        written += static_cast<std::size_t>(result);
    }
}

}  // namespace murmel
