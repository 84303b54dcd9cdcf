#include "Murmel/Shared/Download/FileDownloader.hpp"

#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/Shared/Download/ModelCache.hpp"
#include "Murmel/Shared/Download/RetryPolicy.hpp"
#include "Murmel/Shared/RandomUUID.hpp"
#include "Platform/Crypto/Digest.hpp"
#include "Platform/FileSystemError.hpp"
#include "Platform/Paths.hpp"
#include "Platform/RegularFile.hpp"
#include "Platform/Text/UTF8.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace murmel {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t downloaderSniffLength = 512;

fs::path validatorFile(const fs::path& partialFile) {
    fs::path etag = partialFile;
    etag += ".etag";
    return etag;
}

std::string lowerCasedASCII(std::string text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string trimmedValidator(const std::string& text) {
    static constexpr const char* space = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// A validator is an entity tag or a date: a few dozen bytes. A file much larger is not one of ours.
constexpr std::size_t largestValidator = 4096;

// The validator file's text, trimmed; nothing when it cannot be read, is not a plain file (never through
// a link: its text goes to the server) or is too large to be a validator.
std::optional<std::string> readValidator(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::string text;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= largestValidator;
    if (ok) {
        text.resize(largestValidator + 1);
        std::size_t used = 0;
        for (ssize_t n; used < text.size() && (n = ::read(fd, text.data() + used, text.size() - used)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            used += static_cast<std::size_t>(n);
        }
        text.resize(used);
        ok = ok && used <= largestValidator;
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return trimmedValidator(text);
}

// Replaces the validator file with `text` (a new temporary file, never opened through a link, then a
// rename); failures are ignored, they only cost the ability to resume.
void storeValidator(const fs::path& file, const std::string& text) {
    static std::atomic<unsigned> counter{0};
    fs::path temporary = file;
    temporary += ".tmp" + std::to_string(counter.fetch_add(1));
    std::error_code ec;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 2; ++tries) {
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0 && errno == EEXIST) fs::remove(temporary, ec);  // a leftover (or a link): the name only
    }
    if (fd < 0) return;
    bool written = true;
    for (std::size_t done = 0; written && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += static_cast<std::size_t>(n);
    }
    written = ::close(fd) == 0 && written;
    if (written) fs::rename(temporary, file, ec);
    if (!written || ec) fs::remove(temporary, ec);
}

// A write that failed for want of room: the file system is full, or a quota or the largest file allowed is
// reached.
bool lacksSpace(const std::error_code& code) {
    if (code.category() != std::generic_category() && code.category() != std::system_category()) return false;
    return code.value() == ENOSPC || code.value() == EDQUOT || code.value() == EFBIG;
}

void removeQuietly(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

// Removes what stands at `file` unless it is a plain file (or nothing): a link would have the body
// written, or the validator read, wherever it points; a folder or a device is no download either. A link
// goes, not what it points to.
void removeUnlessPlainFile(const fs::path& file) {
    std::error_code ec;
    const auto status = fs::symlink_status(file, ec);
    if (ec || !fs::exists(status) || fs::is_regular_file(status)) return;
    FileDownloader::logger().warning("Removing " + platform::utf8::printable(file.string()) +
                                     ", which is not a plain file, before downloading");
    fs::remove_all(file, ec);
}

std::exception_ptr httpStatusError(int status) {
    return std::make_exception_ptr(platform::DomainError("HTTP", status));
}

void rejectHTMLContentType(const platform::HTTPResponse& response, const std::string& path) {
    if (const auto type = response.value("Content-Type")) {
        const auto lowered = lowerCasedASCII(*type);
        if (lowered.find("text/html") != std::string::npos) {
            throw DownloadError::invalidArtifact(path, "server returned Content-Type: " + lowered);
        }
    }
}

// The digest the listing promises, lower-cased; nothing when the id is not a well-formed digest (such a
// listing cannot vouch for any content).
std::optional<std::string> expectedDigest(const RemoteFile::ContentID& id) {
    const std::string hex = lowerCasedASCII(id.value);
    const std::size_t length = id.kind == RemoteFile::ContentID::Kind::gitBlobSHA1 ? 40 : 64;
    if (hex.size() != length) return std::nullopt;
    for (const char c : hex) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    return hex;
}

}  // namespace

const AppLogger& FileDownloader::logger() { return StreamingDownloadDelegate::logger(); }

std::string FileDownloader::percentEncodedPath(const std::string& path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             std::string_view("-._~!$&'()*+,;=:@/").find(ch) != std::string_view::npos;
        if (allowed) {
            out += ch;
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0f];
        }
    }
    return out;
}

std::optional<std::string> FileDownloader::resumeValidator(const platform::HTTPResponse& response) {
    if (const auto etag = response.value("ETag"); etag && etag->rfind("W/", 0) != 0) return etag;
    if (const auto modified = response.value("Last-Modified")) return modified;
    return std::nullopt;
}

std::int64_t FileDownloader::fileSize(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

void FileDownloader::clearPartialDownload(const std::filesystem::path& partialFile) {
    removeQuietly(partialFile);
    removeQuietly(validatorFile(partialFile));
}

void FileDownloader::validateDownloadedArtifact(const std::filesystem::path& file,
                                                const std::optional<platform::HTTPResponse>& response,
                                                const std::string& path, std::int64_t expectedSize,
                                                const std::optional<RemoteFile::ContentID>& expectedContent) {
    if (response) rejectHTMLContentType(*response, path);
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec == std::errc::no_such_file_or_directory) {
        // Gone since it was written: with its folder (removed by another process, say), or alone.
        if (StreamingDownloadDelegate::folderWasRemoved(file)) throw StreamingDownloadDelegate::folderRemovedError(file, path);
        throw DownloadError::invalidArtifact(path, "the downloaded file was removed before it was checked");
    }
    if (ec || size == 0) throw DownloadError::invalidArtifact(path, "empty file");
    // Opened without waiting: anything else put in the file's place since its size was taken (a FIFO) is
    // refused here rather than waited on.
    std::string head;
    try {
        head = platform::RegularFile::openForReading(file).readUpTo(downloaderSniffLength);
    } catch (const platform::RegularFile::NotRegular& error) {
        throw DownloadError::invalidArtifact(path, "not a regular file but " + error.kind());
    } catch (const fs::filesystem_error&) {
        head.clear();  // unreadable now: the checks below say so
    }
    head.resize(std::min<std::size_t>(head.size(), downloaderSniffLength));
    if (HFClient::looksLikeHTML(std::as_bytes(std::span(head.data(), head.size())))) {
        throw DownloadError::invalidArtifact(path, "response body begins with HTML markup");
    }
    const auto actualSize = static_cast<std::int64_t>(size);
    if (expectedSize >= 1 && expectedSize != actualSize) {
        throw DownloadError::invalidArtifact(path, "size mismatch (expected " + std::to_string(expectedSize) +
                                                       " bytes, got " + std::to_string(actualSize) + ")");
    }
    if (!expectedContent) return;
    const auto expected = expectedDigest(*expectedContent);
    if (!expected) return;
    const bool gitBlob = expectedContent->kind == RemoteFile::ContentID::Kind::gitBlobSHA1;
    const std::string actual = gitBlob ? platform::Digest::gitBlobSHA1HexOfFile(file)
                                       : platform::Digest::hexOfFile(platform::Digest::Algorithm::sha256, file);
    if (actual != *expected) {
        throw DownloadError::invalidArtifact(path, std::string(gitBlob ? "git blob id" : "SHA-256") + " mismatch (expected " +
                                                       *expected + ", got " + actual + ")");
    }
}

FileDownloader::Outcome FileDownloader::ensure(const RemoteFile& file, const std::string& repoPath,
                                               const std::filesystem::path& destination, const std::string& revision,
                                               bool recoveringBlockedPaths, const DownloadConfig& config,
                                               const std::optional<platform::URLSessionConfiguration>& configuration,
                                               BytesCallback onBytes, const platform::CancellationToken& cancellation) {
    std::error_code ec;
    fs::path partial = destination;
    partial += ".partial";
    if (fs::is_symlink(fs::symlink_status(destination, ec))) {
        // A link is no file of the cache's: what it points to is neither kept as the download nor written
        // (the empty file made below would truncate it). The link goes, not what it points to.
        logger().warning("Removing " + platform::utf8::printable(destination.string()) + ", a link where " +
                         platform::utf8::printable(file.path) + " is downloaded");
        fs::remove(destination, ec);
    }
    if (fs::exists(fs::symlink_status(destination, ec))) {
        // A file the listing vouches for is kept; one of another size (say truncated by an earlier crash)
        // is fetched again and replaced only once the new copy passed its checks.
        const bool regular = fs::is_regular_file(fs::symlink_status(destination, ec));
        const std::int64_t size = regular ? fileSize(destination) : -1;
        if (regular && (file.size < 0 || size == file.size)) {
            // An unfinished transfer left beside a file that is complete can never be resumed into it, and
            // the cache counts a bundle holding one as incomplete: it goes, or the bundle would be
            // listed for download on every start without ever becoming complete.
            clearPartialDownload(partial);
            return Outcome::alreadyPresent;
        }
        logger().info("Cached " + file.path + " does not match the listing (" +
                      (regular ? std::to_string(size) + " bytes, listed " + std::to_string(file.size)
                               : std::string("not a regular file")) +
                      "); fetching it again");
    }

    const fs::path parent = destination.parent_path();
    if (recoveringBlockedPaths) ModelCache::createDirectoryRobustly(parent);
    else fs::create_directories(parent);

    if (file.size == 0) {
        // Only a plain file is opened: a pipe there would hold the open (and the folder's lock) until
        // something read it, a device would be written to. What is not one goes first; and should one
        // come back meanwhile, the open neither waits for a reader nor keeps what it opened.
        removeUnlessPlainFile(destination);
        const int fd =
            ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (fd < 0) {
            throw platform::FileSystemError("Cannot create the empty file", destination,
                                       std::error_code(errno, std::generic_category()));
        }
        struct stat info {};
        const bool plain = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        ::close(fd);
        if (!plain) {
            throw platform::FileSystemError("Cannot create the empty file, something that is not a plain file took its place",
                                       destination, std::make_error_code(std::errc::file_exists));
        }
        return Outcome::createdEmpty;
    }

    platform::HTTPRequest request(ModelRegistry::resolveModel(repoPath, percentEncodedPath(file.path), revision));
    request.timeoutInterval = config.timeout;
    HFClient::authorize(request);

    const fs::path finished = download(request, file.path, file.size, partial, std::move(onBytes), 4, 1.0, config,
                                       configuration, file.contentID, cancellation);
    if (!fs::is_regular_file(fs::symlink_status(finished, ec))) {
        // Replaced by something else (a link) after it was checked: that is never installed.
        throw DownloadError::invalidArtifact(file.path, "the downloaded file was replaced by something that is not a plain file");
    }
    // rename() replaces a file in one step, so the destination is never missing on the way; only a
    // directory in the way has to go first.
    const auto existing = fs::symlink_status(destination, ec);
    if (fs::is_directory(existing)) fs::remove_all(destination, ec);
    fs::rename(finished, destination, ec);
    if (ec) {
        // Someone else may have moved a good copy into place meanwhile: keep theirs.
        std::error_code ignored;
        if (fs::is_regular_file(destination, ignored) && (file.size < 0 || fileSize(destination) == file.size)) {
            clearPartialDownload(finished);
            return Outcome::alreadyPresent;
        }
        if (ec == std::errc::no_such_file_or_directory && StreamingDownloadDelegate::folderWasRemoved(destination)) {
            throw StreamingDownloadDelegate::folderRemovedError(destination, file.path);
        }
        throw platform::FileSystemError("Cannot move the downloaded file into place", finished, destination, ec);
    }
    return Outcome::downloaded;
}

fs::path FileDownloader::download(const platform::HTTPRequest& request, const std::string& path,
                                  std::int64_t expectedSize, const std::optional<std::filesystem::path>& partialFile,
                                  BytesCallback onProgress, int maxAttempts, double minBackoff,
                                  const DownloadConfig& config,
                                  const std::optional<platform::URLSessionConfiguration>& configuration,
                                  const std::optional<RemoteFile::ContentID>& expectedContent,
                                  const platform::CancellationToken& cancellation) {
    const fs::path partial = partialFile ? *partialFile : platform::Paths::temporaryDirectory() / (randomUUIDString() + ".partial");
    const fs::path validator = validatorFile(partial);

    return RetryPolicy::withRetry(
        path, maxAttempts, minBackoff, logger(),
        [&](int attempt) -> fs::path {
            if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + path + ")");
            cancellation.throwIfCancelled();
            removeUnlessPlainFile(partial);
            removeUnlessPlainFile(validator);
            platform::HTTPRequest attemptRequest = request;
            const std::int64_t existing = fileSize(partial);
            const auto stored = readValidator(validator);

            std::int64_t offset = 0;
            if (existing == 0) {
                offset = 0;
            } else if (!stored || stored->empty()) {
                clearPartialDownload(partial);
            } else if (expectedSize >= 1 && existing >= expectedSize) {
                try {
                    validateDownloadedArtifact(partial, std::nullopt, path, expectedSize, expectedContent);
                    removeQuietly(validator);
                    return partial;
                } catch (const DownloadError&) {
                    clearPartialDownload(partial);
                }
            } else {
                attemptRequest.setValue("bytes=" + std::to_string(existing) + "-", "Range");
                attemptRequest.setValue(*stored, "If-Range");
                logger().info("Resuming " + path + " from byte " + std::to_string(existing) + " (attempt " +
                              std::to_string(attempt) + ")");
                offset = existing;
            }

            auto storeValidatorOf = [&validator](const platform::HTTPResponse& head) {
                const int status = head.statusCode;
                if (status == 206 || status < 200 || status > 299) return;
                if (const auto value = resumeValidator(head)) storeValidator(validator, *value);
                else removeQuietly(validator);
            };
            platform::HTTPResponse response = [&] {
                try {
                    return streamDownload(attemptRequest, partial, offset, path, config.minStallBytes,
                                          config.stallWindow, configuration, onProgress, storeValidatorOf,
                                          cancellation, expectedSize >= 1 ? expectedSize : -1);
                } catch (const DownloadError& e) {
                    // A partial answer that does not continue the partial file: its bytes can never be
                    // resumed from, so the next attempt starts over. A body past the listed size: none of
                    // it is the file.
                    if (e.code() == DownloadError::Code::invalidArtifact ||
                        e.code() == DownloadError::Code::downloadFailed) {
                        clearPartialDownload(partial);
                    }
                    throw;
                } catch (const fs::filesystem_error& e) {
                    // A full disk: the bytes so far only take room the user needs, and a retry would fill
                    // it again.
                    if (!lacksSpace(e.code())) throw;
                    clearPartialDownload(partial);
                    throw platform::FileSystemError("Not enough disk space to download " + path +
                                                   "; the partial download was removed",
                                               partial, e.code());
                }
            }();

            HFClient::checkRateLimitForRetry(response, [&] { return "downloading " + path; });
            if (response.statusCode == 416) {
                clearPartialDownload(partial);
                throw DownloadError::invalidArtifact(path, "server rejected resume range (416)");
            }
            if (response.statusCode < 200 || response.statusCode > 299) {
                throw DownloadError::downloadFailed(path, httpStatusError(response.statusCode));
            }
            if (response.statusCode == 206) {
                // A partial answer that stops short of the total it announced is not the whole file;
                // its bytes are sound, so the next attempt resumes after them.
                std::int64_t total = -1;
                if (const auto range = response.value("Content-Range")) {
                    total = StreamingDownloadDelegate::totalFromContentRange(*range).value_or(-1);
                }
                const std::int64_t received = fileSize(partial);
                if (received < total) {
                    throw DownloadError::invalidArtifact(path, "server sent " + std::to_string(received) + " of " +
                                                                   std::to_string(total) + " bytes");
                }
            }
            try {
                validateDownloadedArtifact(partial, response, path, expectedSize, expectedContent);
            } catch (...) {
                clearPartialDownload(partial);
                throw;
            }
            removeQuietly(validator);
            return partial;
        },
        cancellation);
}

std::vector<std::byte> FileDownloader::fetchData(const platform::URL& url, const std::string& description,
                                                 int maxAttempts, double minBackoff,
                                                 const std::optional<platform::URLSessionConfiguration>& configuration,
                                                 const platform::CancellationToken& cancellation) {
    platform::HTTPRequest request(url);
    request.timeoutInterval = 1800;
    HFClient::authorize(request);
    std::shared_ptr<platform::URLSession> session =
        configuration ? std::make_shared<platform::URLSession>(*configuration) : HFClient::session();

    struct Invalidate {
        std::shared_ptr<platform::URLSession> own;
        ~Invalidate() {
            if (own) own->finishTasksAndInvalidate();
        }
    } invalidate{configuration ? session : nullptr};

    return RetryPolicy::withRetry(
        description, maxAttempts, minBackoff, logger(),
        [&](int) -> std::vector<std::byte> {
            if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + description + ")");
            auto [body, response] = session->data(request, cancellation);
            HFClient::checkRateLimitForRetry(response, [&] { return "fetching " + description; });
            if (response.statusCode < 200 || response.statusCode > 299) {
                throw DownloadError::downloadFailed(description, httpStatusError(response.statusCode));
            }
            rejectHTMLContentType(response, description);
            if (body.empty()) throw DownloadError::invalidArtifact(description, "empty file");
            if (HFClient::looksLikeHTML(body)) {
                throw DownloadError::invalidArtifact(description, "response body begins with HTML markup");
            }
            return std::move(body);
        },
        cancellation);
}

platform::HTTPResponse FileDownloader::streamDownload(
    const platform::HTTPRequest& request, const std::filesystem::path& partialFile, std::int64_t resumeOffset,
    const std::string& path, std::int64_t minStallBytes, double stallWindow,
    const std::optional<platform::URLSessionConfiguration>& configuration, BytesCallback onProgress,
    ResponseCallback onResponse, const platform::CancellationToken& cancellation, std::int64_t maximumBytes) {
    auto delegate = std::make_shared<StreamingDownloadDelegate>(partialFile, resumeOffset, path, minStallBytes,
                                                                stallWindow, std::move(onProgress),
                                                                std::move(onResponse), maximumBytes);
    platform::URLSession session(configuration.value_or(HFClient::session()->configuration()), delegate);

    std::promise<platform::HTTPResponse> continuation;
    auto outcome = continuation.get_future();
    {
        auto registration = cancellation.onCancel([delegate] { delegate->cancelByCaller(); });
        auto task = session.dataTask(request);
        delegate->attach(std::move(continuation), task);
        task->resume();
        outcome.wait();
    }
    session.finishTasksAndInvalidate();
    return outcome.get();
}

}  // namespace murmel
