#pragma once
// Moves single files from the model hub to the disk. This part holds the single transfer that every
// download attempt makes: one request whose body streams straight into a partial file, watched by the
// stall watchdog. It never retries and never judges the HTTP status beyond keeping or dropping the body.
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Murmel/Shared/Download/StreamingDownloadDelegate.hpp"
#include "Platform/Net/CancellationToken.hpp"
#include "Platform/Net/HTTPRequest.hpp"
#include "Platform/Net/HTTPResponse.hpp"
#include "Platform/Net/URLSessionConfiguration.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace murmel {

class FileDownloader {
public:
    // Sends `request` (already carrying any "Range" / "If-Range") through a new session (`configuration`,
    // or the shared hub session's) and writes a 2xx body into `partialFile`: appended after
    // `resumeOffset` bytes for a 206 whose Content-Range starts there, from byte 0 for another 2xx. A
    // non-2xx body is dropped. Returns the response head; blocks until the transfer ends.
    // Throws DownloadError::stalled when fewer than `minStallBytes` arrive within a `stallWindow`
    // (seconds); the file-system error of opening or writing the file; DownloadError::invalidArtifact for
    // a 206 starting elsewhere; platform::CancellationError when `cancellation` fired before the request
    // was sent, URLError::cancelled when later; other URLError transport failures. The partial file stays
    // on disk in every case.
    static platform::HTTPResponse streamDownload(const platform::HTTPRequest& request,
                                                 const std::filesystem::path& partialFile, std::int64_t resumeOffset,
                                                 const std::string& path, std::int64_t minStallBytes,
                                                 double stallWindow,
                                                 const std::optional<platform::URLSessionConfiguration>& configuration,
                                                 BytesCallback onProgress, ResponseCallback onResponse,
                                                 const platform::CancellationToken& cancellation = {});

    // The category shared by the model hub, the model cache and the downloader: "DownloadUtils".
    static const AppLogger& logger();
};

}  // namespace murmel
