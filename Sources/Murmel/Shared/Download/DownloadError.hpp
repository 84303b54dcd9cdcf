#pragma once
// Every failure of the model hub client, the file downloader, the tree lister and the model cache.
#include "Platform/PrintableError.hpp"

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmel {

class DownloadError : public platform::RuntimeError {
public:
    enum class Code {
        rateLimited = 0,
        downloadFailed = 1,
        modelNotFound = 2,
        htmlErrorResponse = 3,
        invalidArtifact = 4,
        stalled = 5,
        networkDisabled = 6,
        modelMissing = 7,
        invalidResponse = 8,
    };

    static DownloadError rateLimited(int statusCode, std::string message);
    // `underlying` must hold an exception; its what() is the description's tail.
    static DownloadError downloadFailed(std::string path, std::exception_ptr underlying);
    static DownloadError modelNotFound(std::string path);
    static DownloadError htmlErrorResponse(std::string path, std::string snippet);
    static DownloadError invalidArtifact(std::string path, std::string reason);
    static DownloadError stalled(std::string path, double window);
    static DownloadError networkDisabled(std::string operation);
    static DownloadError modelMissing(std::string repo, std::vector<std::string> missing);
    static DownloadError invalidResponse();

    Code code() const noexcept { return code_; }
    int statusCode() const noexcept { return statusCode_; }
    // message (rateLimited), path, snippet, reason, operation or repo, by case.
    const std::string& path() const noexcept { return path_; }
    const std::string& detail() const noexcept { return detail_; }
    double window() const noexcept { return window_; }
    const std::vector<std::string>& missing() const noexcept { return missing_; }
    std::exception_ptr underlying() const noexcept { return underlying_; }

    // The description of `code` with its values, as what() returns it.
    static std::string describe(Code code, const std::string& path, const std::string& detail, double window,
                                const std::vector<std::string>& missing, const std::string& underlyingText);

private:
    DownloadError(Code code, std::string description);

    Code code_;
    int statusCode_ = 0;
    std::string path_;
    std::string detail_;
    double window_ = 0;
    std::vector<std::string> missing_;
    std::exception_ptr underlying_;
};

// The description of any exception held by `error` (its what()), or a fixed text for a non-standard one.
std::string describeException(std::exception_ptr error);

}  // namespace murmel
