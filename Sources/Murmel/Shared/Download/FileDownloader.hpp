#pragma once
// Moves single files from the model hub to the disk, and small documents into memory. A file is
// streamed into "<destination>.partial" (its resume validator in "<destination>.partial.etag"), resumed
// with a ranged request by a later attempt, retried with back-off, checked (status, Content-Type, HTML,
// size and the listed content hash) and only then moved into place.
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Murmel/Shared/Download/RemoteFile.hpp"
#include "Murmel/Shared/Download/StreamingDownloadDelegate.hpp"
#include "Platform/Net/CancellationToken.hpp"
#include "Platform/Net/HTTPRequest.hpp"
#include "Platform/Net/HTTPResponse.hpp"
#include "Platform/Net/URLSessionConfiguration.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace murmel {

class FileDownloader {
public:
    // What ensure() did.
    enum class Outcome {
        alreadyPresent,  // the destination existed; nothing was fetched
        createdEmpty,    // the listed size was 0; an empty file was created without a request
        downloaded,      // the file was fetched, checked and moved into place
    };

    // Makes sure `file` of the hub repository `repoPath` exists at `destination`, fetching it at
    // `revision` when it does not (4 attempts, back-off from 1 s, `config` time-out and stall values).
    // `recoveringBlockedPaths` replaces plain files that block the destination's folders. An existing
    // destination is kept when it is a regular file of the listed size (any size when none is listed);
    // otherwise it is fetched again and replaced in one step by the checked copy. A link at the
    // destination is removed, never followed nor kept; nor is anything else that is not a plain file (a
    // pipe, a device, a folder) ever opened: it is removed before an empty file is made in its place, or
    // replaced by the checked copy. Throws what download() throws,
    // ModelRegistry::Error for an invalid URL, and the file system's errors of creating the folder, the
    // empty file or of moving into place.
    static Outcome ensure(const RemoteFile& file, const std::string& repoPath, const std::filesystem::path& destination,
                          const std::string& revision, bool recoveringBlockedPaths, const DownloadConfig& config,
                          const std::optional<platform::URLSessionConfiguration>& configuration, BytesCallback onBytes,
                          const platform::CancellationToken& cancellation = {});

    // Fetches `request` into `partialFile` (a new file in the temporary folder when none is given),
    // resuming from its bytes when its validator file is present, through up to `maxAttempts` attempts
    // with back-off from `minBackoff` seconds; returns the partial file once it passed
    // validateDownloadedArtifact with `expectedSize` (bytes; 0 or less: unknown) and `expectedContent`.
    // A body is never written past `expectedSize`. Something other than a plain file at the partial or
    // validator path (a link, say) is removed, never followed.
    // Throws DownloadError networkDisabled (offline), rateLimited, downloadFailed (non-2xx, "HTTP"
    // domain; or a body announced or sent past `expectedSize`, which is final: no further attempt),
    // invalidArtifact (416, failed check, a refused or short partial answer), stalled, invalidResponse;
    // URLError transport failures; the file system's write errors (a lack of space, and the partial
    // file's folder removed meanwhile, as a filesystem_error whose text says so);
    // platform::CancellationError. A failed check, a 416, a refused
    // partial answer, an oversized body or a lack of space deletes the partial and validator files; a
    // partial answer short of its announced total keeps them, so the next attempt resumes after its
    // bytes; other failures keep them for the next attempt.
    static std::filesystem::path download(const platform::HTTPRequest& request, const std::string& path,
                                          std::int64_t expectedSize,
                                          const std::optional<std::filesystem::path>& partialFile,
                                          BytesCallback onProgress, int maxAttempts, double minBackoff,
                                          const DownloadConfig& config,
                                          const std::optional<platform::URLSessionConfiguration>& configuration,
                                          const std::optional<RemoteFile::ContentID>& expectedContent = std::nullopt,
                                          const platform::CancellationToken& cancellation = {});

    // GETs `url` into memory (hub token when the URL is the hub's, 1800 s time-out) with the retry rules
    // of download(); `description` names it in messages. Throws DownloadError networkDisabled,
    // rateLimited, downloadFailed, invalidArtifact (text/html, empty body, HTML markup),
    // invalidResponse; URLError transport failures; platform::CancellationError.
    static std::vector<std::byte> fetchData(const platform::URL& url, const std::string& description, int maxAttempts,
                                            double minBackoff,
                                            const std::optional<platform::URLSessionConfiguration>& configuration,
                                            const platform::CancellationToken& cancellation = {});

    // Throws DownloadError::invalidArtifact (naming `path`) when `response` says text/html, the file is
    // empty, unreadable or gone, begins with HTML markup, differs from `expectedSize` (when 1 or more), or
    // does not hash to `expectedContent` (when it is a well-formed SHA-256 or git blob id); the
    // filesystem_error of StreamingDownloadDelegate::folderRemovedError when the file's folder is gone.
    static void validateDownloadedArtifact(const std::filesystem::path& file,
                                           const std::optional<platform::HTTPResponse>& response,
                                           const std::string& path, std::int64_t expectedSize,
                                           const std::optional<RemoteFile::ContentID>& expectedContent = std::nullopt);

    // The strong "ETag" (a weak "W/" one is never used), else "Last-Modified", else nothing.
    static std::optional<std::string> resumeValidator(const platform::HTTPResponse& response);
    // The size of `file` in bytes; 0 when it is absent or unreadable.
    static std::int64_t fileSize(const std::filesystem::path& file);
    // Removes `partialFile` and its validator file; never fails.
    static void clearPartialDownload(const std::filesystem::path& partialFile);

    // `path` with every character outside the URL path set (unreserved, sub-delimiters, ":", "@", "/")
    // percent-encoded.
    static std::string percentEncodedPath(const std::string& path);

    // Sends `request` (already carrying any "Range" / "If-Range") through a new session (`configuration`,
    // or the shared hub session's) and writes a 2xx body into `partialFile`: appended after
    // `resumeOffset` bytes for a 206 to a ranged request whose Content-Range starts there and whose
    // validator is the one "If-Range" named, from byte 0 for another 2xx. A non-2xx body is dropped.
    // The file is opened without following a link. Returns the response head; blocks until the transfer
    // ends.
    // Throws DownloadError::stalled when fewer than `minStallBytes` arrive within a `stallWindow`
    // (seconds, timed on platform::Clock); the file-system error of opening or writing the file;
    // DownloadError::invalidArtifact for any other 206; DownloadError::downloadFailed when the answer
    // announces or sends more than `maximumBytes` (below 0: no bound) in all; platform::CancellationError
    // when `cancellation` fired before the request was sent, URLError::cancelled when later; other
    // URLError transport failures. The partial file stays on disk in every case.
    static platform::HTTPResponse streamDownload(const platform::HTTPRequest& request,
                                                 const std::filesystem::path& partialFile, std::int64_t resumeOffset,
                                                 const std::string& path, std::int64_t minStallBytes,
                                                 double stallWindow,
                                                 const std::optional<platform::URLSessionConfiguration>& configuration,
                                                 BytesCallback onProgress, ResponseCallback onResponse,
                                                 const platform::CancellationToken& cancellation = {},
                                                 std::int64_t maximumBytes = -1);

    // The category shared by the model hub, the model cache and the downloader: "DownloadUtils".
    static const AppLogger& logger();
};

}  // namespace murmel
