/*
 * Builds DownloadError values. Each factory first composes the what() text through describe, then
 * stores only the fields its case carries, leaving the others at their defaults. describeException
 * turns a stored exception into text for the downloadFailed message.
 */
#include "Murmel/Shared/Download/DownloadError.hpp"

#include "Platform/PrintableError.hpp"

#include <cmath>
#include <cstdint>

namespace murmel {

// Rethrowing is the only way to reach what() through an exception_ptr. A null pointer or a
// non-standard exception gives "unknown error".
std::string describeException(std::exception_ptr error) {
    if (!error) return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Each case reads only its own arguments; factories pass empty strings, 0 or an empty vector for
// the rest.
std::string DownloadError::describe(Code code, const std::string& path, const std::string& detail, double window,
                                    const std::vector<std::string>& missing, const std::string& underlyingText) {
    switch (code) {
        case Code::rateLimited: return "Hugging Face rate limit encountered: " + detail;
        case Code::downloadFailed: return "Failed to download " + path + ": " + underlyingText;
        case Code::modelNotFound: return "Model file not found: " + path;
        case Code::htmlErrorResponse:
            return "HuggingFace returned HTML instead of JSON for " + path + " (rate limit or server issue): " + detail;
        case Code::invalidArtifact:
            return "Downloaded artifact for " + path + " is invalid (" + detail + "); refusing to cache it.";
        case Code::stalled: {
            // Whole seconds, the fraction dropped toward zero; a non-finite window has no sensible figure.
            std::string seconds = "0";
            // The bound keeps the cast inside the int64 range, about 9.22e18. NaN, infinities and
            // larger values print "0"; a window of 120.7 prints "120".
            if (std::isfinite(window) && std::fabs(window) < 9.2e18) {
                seconds = std::to_string(static_cast<std::int64_t>(window));
            }
            return "Download of " + path + " stalled (no meaningful progress for " + seconds +
                   "s); cancelled for retry.";
        }
        case Code::networkDisabled: return "Murmel offline mode: " + detail + " blocked";
        case Code::modelMissing: {
            std::string joined;
            // {"a", "b"} becomes "a, b"; an empty list leaves nothing after the final ": ".
            for (std::size_t i = 0; i < missing.size(); ++i) {
                if (i > 0) joined += ", ";
                joined += missing[i];
            }
            return "Murmel offline mode: required models missing for " + detail + ": " + joined;
        }
        case Code::invalidResponse: return "Received an invalid response from Hugging Face.";
    }
    // Reached only for a Code outside the listed values, since the switch has no default.
    return "Unknown download error.";
}

// Private, so the static factories are the only way to make one.
DownloadError::DownloadError(Code code, std::string description)
    : platform::RuntimeError(std::move(description)), code_(code) {}

DownloadError DownloadError::rateLimited(int statusCode, std::string message) {
    // The message goes in as `detail`, the argument the rateLimited text reads.
    DownloadError e(Code::rateLimited, describe(Code::rateLimited, {}, message, 0, {}, {}));
    e.statusCode_ = statusCode;
    e.detail_ = std::move(message);
    return e;
}

DownloadError DownloadError::downloadFailed(std::string path, std::exception_ptr underlying) {
    // describe reads `path` here, before it is moved into path_ below; reversing these steps would
    // put an empty path in the text.
    DownloadError e(Code::downloadFailed,
                    describe(Code::downloadFailed, path, {}, 0, {}, describeException(underlying)));
    e.path_ = std::move(path);
    e.underlying_ = std::move(underlying);
    return e;
}

DownloadError DownloadError::modelNotFound(std::string path) {
    DownloadError e(Code::modelNotFound, describe(Code::modelNotFound, path, {}, 0, {}, {}));
    e.path_ = std::move(path);
    return e;
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet) {
    DownloadError e(Code::htmlErrorResponse, describe(Code::htmlErrorResponse, path, snippet, 0, {}, {}));
    e.path_ = std::move(path);
    e.detail_ = std::move(snippet);
    return e;
}

DownloadError DownloadError::invalidArtifact(std::string path, std::string reason) {
    DownloadError e(Code::invalidArtifact, describe(Code::invalidArtifact, path, reason, 0, {}, {}));
    e.path_ = std::move(path);
    e.detail_ = std::move(reason);
    return e;
}

DownloadError DownloadError::stalled(std::string path, double window) {
    DownloadError e(Code::stalled, describe(Code::stalled, path, {}, window, {}, {}));
    e.path_ = std::move(path);
    // The raw window is kept even when the text shows "0".
    e.window_ = window;
    return e;
}

DownloadError DownloadError::networkDisabled(std::string operation) {
    DownloadError e(Code::networkDisabled, describe(Code::networkDisabled, {}, operation, 0, {}, {}));
    e.detail_ = std::move(operation);
    return e;
}

DownloadError DownloadError::modelMissing(std::string repo, std::vector<std::string> missing) {
    // `missing` is read by describe before it is moved into missing_.
    DownloadError e(Code::modelMissing, describe(Code::modelMissing, {}, repo, 0, missing, {}));
    e.detail_ = std::move(repo);
    e.missing_ = std::move(missing);
    return e;
}

DownloadError DownloadError::invalidResponse() {
    // Carries no fields beyond its code and fixed text.
    return DownloadError(Code::invalidResponse, describe(Code::invalidResponse, {}, {}, 0, {}, {}));
}

}  // namespace murmel
