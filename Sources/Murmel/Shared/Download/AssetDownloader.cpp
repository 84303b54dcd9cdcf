/*
 * Downloads single assets either into memory or straight to a temporary file, checks the status
 * and the body, then hands the result to a writer or mover that puts it at the destination. The
 * default writer and mover both stage data under a unique name beside the destination and finish
 * with a rename; when a step fails they remove the staging file. ensure can skip an existing
 * destination and refuses network in offline mode. fetchData returns the checked body instead of
 * storing it.
 */
#include "Murmel/Shared/Download/AssetDownloader.hpp"

#include "Platform/FileSystemError.hpp"
#include "Platform/PrintableError.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/FileDownloader.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/Shared/Download/RetryPolicy.hpp"
#include "Murmel/Shared/Download/StreamingDownloadDelegate.hpp"

#include <atomic>
#include <fstream>
#include <random>
#include <unistd.h>

namespace murmel {
namespace {

namespace fs = std::filesystem;

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// A name for a temporary file beside the destination; unique in this process and
// unlikely to collide with another one.
std::string uniqueSuffix() {
    // The atomic counter gives concurrent callers distinct numbers; the salt is drawn once per
    // process and joins the process id.
    static std::atomic<unsigned> counter{0};
    static const auto salt = std::random_device{}();
    return std::to_string(::getpid()) + "-" + std::to_string(salt) + "-" + std::to_string(counter.fetch_add(1));
}

// The body checks the file downloader applies, for bytes held in memory.
void validateBody(std::span<const std::byte> body, const platform::HTTPResponse& response,
                  const std::string& description) {
    // Content-Type is lower-cased in ASCII before the search, so "Text/HTML; charset=utf-8" is
    // refused too.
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
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
            out.flush();
            // The stream is checked after the flush, so buffered write errors are caught as well.
            // The partial temporary file is removed, and the error names the destination.
            if (!out) {
                std::error_code ignored;
                fs::remove(temporary, ignored);
                throw platform::FileSystemError("Cannot write the asset", destination,
                                           std::make_error_code(std::errc::io_error));
            }
        }
        std::error_code ec;
        // The temporary file sits in the destination's folder, so this is a rename within one
        // folder.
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
        // Any error other than a cross-device move is thrown; success returns here.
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
            fs::copy_file(temporary, staging, fs::copy_options::overwrite_existing);
            // These throwing forms, unlike the error_code ones above, send any failure to the
            // catch, which removes the staging copy and rethrows.
            fs::rename(staging, destination);
        } catch (...) {
            std::error_code ignored;
            fs::remove(staging, ignored);
            throw;
        }
        // The original temporary file is removed only after the copy is in place; a failure to
        // remove it is ignored through `ec`.
        fs::remove(temporary, ec);
    };
    return mover;
}

fs::path AssetDownloader::ensure(const Descriptor& descriptor, platform::URLSession& session, const AppLogger& logger,
                                 const platform::CancellationToken& cancellation) {
    const fs::path& destination = descriptor.destinationURL;
    std::error_code ec;
    // Because the check comes before the offline check, a present asset is returned even offline.
    // A link counts as present even when dangling, and an error while checking counts as absent.
    if (descriptor.skipIfExists && fs::exists(fs::symlink_status(destination, ec))) return destination;
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("ensure(" + descriptor.description + ")");
    cancellation.throwIfCancelled();
    // Throws the file system's error when the folder cannot be created.
    fs::create_directories(destination.parent_path());
    logger.info("Downloading " + descriptor.description + "…");

    platform::HTTPRequest request(descriptor.remoteURL);
    if (const auto* data = std::get_if<TransferMode::Data>(&descriptor.transferMode.mode)) {
        auto [body, response] = [&] {
            try {
                // On a transport failure rethrowAsCancellation gets the chance to report it as
                // cancellation; if it returns, the original exception is rethrown.
                return session.data(request, cancellation);
            } catch (...) {
                RetryPolicy::rethrowAsCancellation(std::current_exception(), cancellation);
                throw;
            }
        }();
        // The status is checked before the body, so an error page with a failing status is
        // reported as Error, not invalidArtifact.
        if (!isSuccess(response.statusCode)) throw Error::invalidResponse(descriptor.description, response.statusCode);
        validateBody(body, response, descriptor.description);
        data->writer(body, destination);
    } else {
        const auto& mover = std::get<TransferMode::File>(descriptor.transferMode.mode).mover;
        // Beside the destination, so that moving it into place is a rename within one folder: the
        // temporary folder is often on another file system, where a rename cannot move it.
        fs::path temporary = destination;
        // The ".download-" prefix keeps these names apart from the writer's ".tmp-" staging files.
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
            // Applies the file downloader's checks to the file on disk, much as validateBody does
            // for bytes in memory.
            FileDownloader::validateDownloadedArtifact(temporary, response, descriptor.description, 0);
            mover(temporary, destination);
        } catch (...) {
            // The temporary file is removed on every failure, including a failed move; `ec`
            // swallows errors of the removal itself.
            fs::remove(temporary, ec);
            throw;
        }
    }
    // The path is made printable before it is logged.
    logger.info("Cached " + descriptor.description + " at " + platform::utf8::printable(destination.string()));
    return destination;
}

std::vector<std::byte> AssetDownloader::fetchData(const platform::URL& url, const std::string& description,
                                                  platform::URLSession& session, const AppLogger& logger,
                                                  const platform::CancellationToken& cancellation) {
    // Unlike ensure, there is no existing copy to fall back on, so offline mode always refuses
    // before any request.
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
    // The explicit move is needed because a name from a structured binding is not moved from
    // implicitly on return.
    return std::move(body);
}

}  // namespace murmel
