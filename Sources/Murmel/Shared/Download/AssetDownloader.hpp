#pragma once
// Fetches single assets of the synthesis engines (G2P data, lexicons, small model files) into a fixed
// place on disk, or into memory. One attempt per call, no resume: callers that want retries wrap it.
// What arrives passes the downloader's content checks (a 2xx status, no "text/html" Content-Type, a
// body that is not empty and does not begin with HTML markup) before it is stored.
#include "Murmel/Shared/AppLogger.hpp"
#include "Platform/Net/CancellationToken.hpp"
#include "Platform/Net/URL.hpp"
#include "Platform/Net/URLSession.hpp"
#include "Platform/PrintableError.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace murmel {

class AssetDownloader {
public:
    // The server's answer was not a success: `statusCode` is the HTTP status (-1 when the answer was not
    // HTTP).
    class Error : public platform::RuntimeError {
    public:
        enum class Code { invalidResponse = 0 };
        static Error invalidResponse(std::string description, int statusCode);
        Code code() const noexcept { return Code::invalidResponse; }
        const std::string& description() const noexcept { return description_; }
        int statusCode() const noexcept { return statusCode_; }

    private:
        Error(std::string description, int statusCode);
        std::string description_;
        int statusCode_;
    };

    // Stores fetched bytes at the destination; throws on failure. May run on any thread.
    using DataWriter = std::function<void(std::span<const std::byte> data, const std::filesystem::path& destination)>;
    // Moves a fetched temporary file to the destination; throws on failure. May run on any thread.
    using FileMover = std::function<void(const std::filesystem::path& temporary, const std::filesystem::path& destination)>;

    // How the body reaches the destination: through memory and a writer, or through a temporary file
    // (beside the destination) and a mover.
    struct TransferMode {
        struct Data {
            DataWriter writer;
        };
        struct File {
            FileMover mover;
        };
        std::variant<Data, File> mode;

        static TransferMode data(DataWriter writer) { return {Data{std::move(writer)}}; }
        static TransferMode file(FileMover mover) { return {File{std::move(mover)}}; }
    };

    struct Descriptor {
        std::string description;                 // names the asset in log lines and errors
        platform::URL remoteURL;
        std::filesystem::path destinationURL;
        bool skipIfExists;                       // an existing destination is taken as it is
        TransferMode transferMode;
    };

    // Writes the data to the destination atomically (temporary file and rename), replacing a file there.
    static const DataWriter& defaultDataWriter();
    // Moves the temporary file to the destination, replacing a file there in one step (a folder there is
    // removed first); a temporary file on another file system is copied beside the destination and
    // renamed from there.
    static const FileMover& defaultFileMover();

    // Makes sure the asset is at its destination and returns the destination. An asset that is not there
    // is not asked for in offline mode (HFClient::offlineMode): DownloadError::networkDisabled. Throws the
    // file system's error of creating the destination's folder; the session's transport errors; Error
    // for a status outside 200...299; DownloadError::invalidArtifact for an HTML or empty body; what the
    // writer or mover throws; platform::CancellationError when `cancellation` stopped it. Nothing is
    // stored unless every check passed.
    static std::filesystem::path ensure(const Descriptor& descriptor, platform::URLSession& session,
                                        const AppLogger& logger, const platform::CancellationToken& cancellation = {});

    // The body of `url`, after the same status and content checks as ensure(). Throws
    // DownloadError::networkDisabled in offline mode before any request, and platform::CancellationError
    // when `cancellation` stopped the transfer.
    static std::vector<std::byte> fetchData(const platform::URL& url, const std::string& description,
                                            platform::URLSession& session, const AppLogger& logger,
                                            const platform::CancellationToken& cancellation = {});
};

}  // namespace murmel
