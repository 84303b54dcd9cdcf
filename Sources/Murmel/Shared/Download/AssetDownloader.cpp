#include "Murmel/Shared/Download/AssetDownloader.hpp"

#include "Platform/FileSystemError.hpp"
#include "Platform/PrintableError.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Murmel/Shared/Download/DiskSpace.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/FileDownloader.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/Shared/Download/RetryPolicy.hpp"
#include "Murmel/Shared/Download/StreamingDownloadDelegate.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace murmel {
namespace {

namespace fs = std::filesystem;

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// A name for a temporary file beside the destination; unique in this process and
// unlikely to collide with another one.
std::string uniqueSuffix() {
    static std::atomic<unsigned> counter{0};
    static const auto salt = std::random_device{}();
    return std::to_string(::getpid()) + "-" + std::to_string(salt) + "-" + std::to_string(counter.fetch_add(1));
}

// The body checks the file downloader applies, for bytes held in memory.
void validateBody(std::span<const std::byte> body, const platform::HTTPResponse& response,
                  const std::string& description) {
    if (const auto type = response.value("Content-Type")) {
        std::string lowered = *type;
        for (auto& c : lowered) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (lowered.find("text/html") != std::string::npos) {
            throw DownloadError::invalidArtifact(description, "server returned Content-Type: " + lowered);
        }
    }
    if (body.empty()) throw DownloadError::invalidArtifact(description, "empty file");
    if (HFClient::looksLikeHTML(body)) {
        throw DownloadError::invalidArtifact(description, "response body begins with HTML markup");
    }
}

// The error of a write for `destination` that failed with the errno value `error`: lack of room says so,
// in the downloader's words; anything else as `what` with the system's error.
platform::FileSystemError assetWriteError(const std::string& what, const fs::path& destination, int error) {
    const std::error_code code(error, std::generic_category());
    if (DiskSpace::lacking(error)) return DiskSpace::notEnough(destination.filename().string(), destination, code);
    return platform::FileSystemError(what, destination, code);
}

// Writes `size` bytes to `fd`; 0, or the errno value of the write that failed.
int assetWriteAll(int fd, const char* bytes, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Closes `fd`, which `failure` (0 or an errno value) was written to; the first failure of the two.
int assetClose(int fd, int failure) {
    if (::close(fd) != 0 && failure == 0 && errno != EINTR) return errno;
    return failure;
}

// Copies the file `source` to the new file `target` (for `destination`), byte for byte: a write that fails
// says why, lack of room among the reasons, which a plain copy reports as an input/output error.
void assetCopy(const fs::path& source, const fs::path& target, const fs::path& destination) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (in < 0) throw platform::FileSystemError("Cannot copy the asset", source, std::error_code(errno, std::generic_category()));
    struct Closed {
        int fd;
        ~Closed() { ::close(fd); }
    } closedIn{in};
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        throw platform::FileSystemError("Cannot copy the asset, it is not a plain file", source,
                                   std::make_error_code(std::errc::invalid_argument));
    }
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (out < 0) throw assetWriteError("Cannot copy the asset", destination, errno);
    std::vector<char> buffer(std::size_t{1} << 18);
    int failure = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(out);
            throw platform::FileSystemError("Cannot copy the asset", source, std::error_code(errno, std::generic_category()));
        }
        if (n == 0) break;
        failure = assetWriteAll(out, buffer.data(), static_cast<std::size_t>(n));
        if (failure != 0) break;
    }
    failure = assetClose(out, failure);
    if (failure != 0) throw assetWriteError("Cannot copy the asset", destination, failure);
}

}  // namespace

AssetDownloader::Error::Error(std::string description, int statusCode)
    : platform::RuntimeError("Unexpected response (status " + std::to_string(statusCode) + ") while downloading " +
                         description),
      description_(std::move(description)), statusCode_(statusCode) {}

AssetDownloader::Error AssetDownloader::Error::invalidResponse(std::string description, int statusCode) {
    return Error(std::move(description), statusCode);
}

const AssetDownloader::DataWriter& AssetDownloader::defaultDataWriter() {
    static const DataWriter writer = [](std::span<const std::byte> data, const fs::path& destination) {
        fs::path temporary = destination;
        temporary += ".tmp-" + uniqueSuffix();
        {
            const StreamingDownloadDelegate::FileSizeLimitScope fileSizeLimit;
            const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd < 0) throw assetWriteError("Cannot write the asset", destination, errno);
            const int failure = assetClose(fd, assetWriteAll(fd, reinterpret_cast<const char*>(data.data()), data.size()));
            if (failure != 0) {
                std::error_code ignored;
                fs::remove(temporary, ignored);
                throw assetWriteError("Cannot write the asset", destination, failure);
            }
        }
        std::error_code ec;
        fs::rename(temporary, destination, ec);
        if (ec) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw platform::FileSystemError("Cannot move the asset into place", temporary, destination, ec);
        }
    };
    return writer;
}

const AssetDownloader::FileMover& AssetDownloader::defaultFileMover() {
    static const FileMover mover = [](const fs::path& temporary, const fs::path& destination) {
        // rename() replaces a file in one step; only a folder in the way has to go first, so a failed
        // move never costs the copy already there.
        if (fs::is_directory(fs::symlink_status(destination))) fs::remove(destination);
        std::error_code ec;
        fs::rename(temporary, destination, ec);
        if (ec != std::errc::cross_device_link) {
            if (ec) throw platform::FileSystemError("Cannot move the asset into place", temporary, destination, ec);
            return;
        }
        // A temporary file on another file system: copied beside the destination first, then renamed,
        // so the destination never holds a half-copied file.
        fs::path staging = destination;
        staging += ".tmp-" + uniqueSuffix();
        try {
            const StreamingDownloadDelegate::FileSizeLimitScope fileSizeLimit;
            assetCopy(temporary, staging, destination);
            fs::rename(staging, destination);
        } catch (...) {
            std::error_code ignored;
            fs::remove(staging, ignored);
            throw;
        }
        fs::remove(temporary, ec);
    };
    return mover;
}

fs::path AssetDownloader::ensure(const Descriptor& descriptor, platform::URLSession& session, const AppLogger& logger,
                                 const platform::CancellationToken& cancellation) {
    const fs::path& destination = descriptor.destinationURL;
    std::error_code ec;
    if (descriptor.skipIfExists && fs::exists(fs::symlink_status(destination, ec))) return destination;
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("ensure(" + descriptor.description + ")");
    cancellation.throwIfCancelled();
    fs::create_directories(destination.parent_path());
    logger.info("Downloading " + descriptor.description + "…");

    platform::HTTPRequest request(descriptor.remoteURL);
    if (const auto* data = std::get_if<TransferMode::Data>(&descriptor.transferMode.mode)) {
        auto [body, response] = [&] {
            try {
                return session.data(request, cancellation);
            } catch (...) {
                RetryPolicy::rethrowAsCancellation(std::current_exception(), cancellation);
                throw;
            }
        }();
        if (!isSuccess(response.statusCode)) throw Error::invalidResponse(descriptor.description, response.statusCode);
        validateBody(body, response, descriptor.description);
        data->writer(body, destination);
    } else {
        const auto& mover = std::get<TransferMode::File>(descriptor.transferMode.mode).mover;
        // Beside the destination, so that moving it into place is a rename within one folder: the
        // temporary folder is often on another file system, where a rename cannot move it.
        fs::path temporary = destination;
        temporary += ".download-" + uniqueSuffix();
        try {
            // Streams to disk without a watchdog: one plain attempt, the body never held in memory.
            const auto response = [&] {
                try {
                    return FileDownloader::streamDownload(request, temporary, 0, descriptor.description, 0, 0,
                                                          session.configuration(), {}, {}, cancellation);
                } catch (...) {
                    RetryPolicy::rethrowAsCancellation(std::current_exception(), cancellation);
                    throw;
                }
            }();
            if (!isSuccess(response.statusCode)) {
                throw Error::invalidResponse(descriptor.description, response.statusCode);
            }
            FileDownloader::validateDownloadedArtifact(temporary, response, descriptor.description, 0);
            mover(temporary, destination);
        } catch (...) {
            fs::remove(temporary, ec);
            throw;
        }
    }
    logger.info("Cached " + descriptor.description + " at " + platform::utf8::printable(destination.string()));
    return destination;
}

std::vector<std::byte> AssetDownloader::fetchData(const platform::URL& url, const std::string& description,
                                                  platform::URLSession& session, const AppLogger& logger,
                                                  const platform::CancellationToken& cancellation) {
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchData(" + description + ")");
    cancellation.throwIfCancelled();
    logger.debug("Fetching " + description + " from " + url.absoluteString());
    auto [body, response] = [&] {
        try {
            return session.data(platform::HTTPRequest(url), cancellation);
        } catch (...) {
            RetryPolicy::rethrowAsCancellation(std::current_exception(), cancellation);
            throw;
        }
    }();
    if (!isSuccess(response.statusCode)) throw Error::invalidResponse(description, response.statusCode);
    validateBody(body, response, description);
    return std::move(body);
}

}  // namespace murmel
