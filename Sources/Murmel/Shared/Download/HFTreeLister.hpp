#pragma once
// Lists the files of one model repository on the hub, at one revision, below one directory: one request
// per page of one directory, pages followed through the "Link" header, sub-directories listed depth
// first by the client itself, pruned by the caller's include rule. Each page is retried like a file
// (429/503 and 5xx with back-off and Retry-After, stalls, transient transport errors); a listing is
// bounded in pages, in bytes and in time (also while a request is running).
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/RemoteFile.hpp"
#include "Platform/Net/CancellationToken.hpp"
#include "Platform/Net/HTTPResponse.hpp"
#include "Platform/Net/URL.hpp"
#include "Platform/Net/URLSession.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace murmel {

class HFTreeLister {
public:
    struct FetchResult {
        std::vector<std::byte> body;
        platform::HTTPResponse response;
    };
    // Performs one GET and returns the body with the response head; throws on failure.
    using Fetch = std::function<FetchResult(const platform::URL&)>;
    // Asked with an entry's whole path and whether it is a directory: false leaves a file out of the
    // result, or a directory unlisted.
    using Include = std::function<bool(const std::string& path, bool isDirectory)>;

    // Pages followed in one listing, over all its directories, before it gives up.
    static constexpr int maximumPages = 1000;
    // Seconds (on platform::Clock) one listing may take, retries included, before it gives up.
    static constexpr double maximumDuration = 600;
    // Bytes one listing may receive over all its pages: a model repository's listing is kilobytes.
    static constexpr std::size_t maximumListingBytes = std::size_t{16} << 20;
    // Entries (of any kind) one listing may hold over all its pages; a model repository has hundreds.
    static constexpr std::size_t maximumEntries = 100000;

    // The included files below `startingAt` ("" for the root; no leading or trailing "/"; each segment
    // is percent-encoded in the URL) of `repoRemotePath` ("owner/name") at `revision`, depth first in
    // the hub's order. Each page gets up to 4 attempts with back-off from 1 s. Throws
    // ModelRegistry::Error when the first page URL is invalid; what `fetch` throws; DownloadError
    // rateLimited (429, 503), downloadFailed (another status outside 2xx, with an "HTTP" error that says
    // what it means: authentication needed, access denied, not found, server error; or more than
    // maximumPages pages, maximumListingBytes bytes, maximumEntries entries or maximumDuration seconds),
    // htmlErrorResponse (HTML body), invalidResponse (JSON that is not an array of objects, an entry
    // whose path is unsafe or not strictly inside the directory listed, a file whose "size" is there but
    // no byte count (negative, fractional, beyond 2^63 - 1, not a number) or whose content id is there but
    // malformed (an "lfs" that is not an object with a 64-digit hexadecimal "oid", an own "oid" that is
    // not 40 hexadecimal digits), or paths that refuseOverlappingPaths refuses); the JSON parser's error
    // (also for pages nested deeper than platform::maximumJSONNesting); platform::CancellationError
    // during a back-off. A size or id that is absent (or null) leaves the file without that check. A
    // page is read as it is parsed, keeping only what the entry rules read. A page URL met twice in one
    // directory ends that directory with a warning.
    static std::vector<RemoteFile> listTree(const std::string& repoRemotePath, const std::string& revision,
                                            const std::string& startingAt, const Include& include, const Fetch& fetch,
                                            const platform::CancellationToken& cancellation = {});

    // The production fetch over `session`'s configuration: fails with DownloadError::networkDisabled
    // in offline mode before any request, sends a GET (the hub token when one is set) with
    // config.timeout seconds of inactivity allowed, and cancels it with DownloadError::stalled when fewer
    // than config.minStallBytes arrive in a config.stallWindow; passes transport errors on. Cancelling
    // `cancellation` stops a running request. A body past maximumListingBytes (or past what the listing
    // it serves has left of them) is refused as it arrives, and a request still running when the listing
    // it serves runs out of time is stopped.
    static Fetch fetch(std::shared_ptr<platform::URLSession> session, const DownloadConfig& config = {},
                       platform::CancellationToken cancellation = {});

    // Throws DownloadError::invalidResponse, with a warning naming them, when two of `paths` would take
    // one place in the cache (a path that is also the folder of another, "a" and "a/b"), or when a
    // component of a path, in any folder, is a name the client writes itself
    // (ModelCache::isClientFileName: "a.bin.partial", "a.bin.partial.etag.tmp1", ".murmel-revision",
    // ".voices.lock", ...). Downloading such a listing would have one file replace or delete the other.
    static void refuseOverlappingPaths(const std::vector<std::string>& paths);

    static const AppLogger& logger();
};

}  // namespace murmel
