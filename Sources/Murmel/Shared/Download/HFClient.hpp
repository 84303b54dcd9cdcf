#pragma once
// What every exchange with the model hub shares: one URL session with the user's proxies, the offline
// switch, the access token from the environment, and the checks that turn the hub's typical failure
// answers (rate limits, HTML pages, paging) into DownloadError values. Sends nothing by itself.
#include "Platform/Net/HTTPRequest.hpp"
#include "Platform/Net/HTTPResponse.hpp"
#include "Platform/Net/URLSession.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace murmel {

class HFClient {
public:
    // The shared session, created on first use with the proxies of ModelRegistry::configureProxySettings().
    static std::shared_ptr<platform::URLSession> session();

    // The process-wide offline switch (false at start): while true every hub operation fails with
    // DownloadError::networkDisabled before any request.
    static bool offlineMode();
    static void setOfflineMode(bool offline);

    // HF_TOKEN, else HUGGING_FACE_HUB_TOKEN, else HUGGINGFACEHUB_API_TOKEN: the first one that is set,
    // even when empty; nothing when none is. Read anew at every call.
    static std::optional<std::string> huggingFaceToken();

    // Sets "Authorization: Bearer <token>" when a token is found and the request goes to the hub's own
    // origin (scheme, host and port of ModelRegistry::baseURL()); the token never goes to another server.
    static void authorize(platform::HTTPRequest& request);

    // Throws DownloadError::rateLimited for status 429 or 503 (message "Rate limited while <context>
    // (HTTP <code>)"); `context` is asked only then. Any other status passes.
    static void checkRateLimit(const platform::HTTPResponse& response, const std::function<std::string()>& context);
    // As checkRateLimit, but throws RetryPolicy::RetryAfterHint around the error when the answer carries
    // a usable "Retry-After".
    static void checkRateLimitForRetry(const platform::HTTPResponse& response,
                                       const std::function<std::string()>& context);

    // Seconds from "Retry-After": a number (negative or not-a-number gives 0) or an HTTP date (seconds
    // from now, 0 when not in the future); nothing when absent or unparsable. Never negative.
    static std::optional<double> retryAfter(const platform::HTTPResponse& response);

    // True when the first 512 bytes, trimmed and lower-cased, begin with "<!doctype html", "<html" or "<?xml".
    static bool looksLikeHTML(std::span<const std::byte> body);
    // Throws DownloadError::htmlErrorResponse (with `path` and a snippet of at most 100 characters) when a
    // body where JSON is expected begins with "<" or looks like HTML.
    static void validateJSONResponse(std::span<const std::byte> body, const std::string& path);

    // The target of the "Link" header's rel="next" entry; nothing when there is none or it does not parse.
    static std::optional<platform::URL> nextPageURL(const platform::HTTPResponse& response);
};

}  // namespace murmel
