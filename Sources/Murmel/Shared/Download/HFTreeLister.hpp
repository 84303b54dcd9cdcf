#pragma once
// Lists the files of one model repository on the hub, at one revision, below one directory: one request
// per page of one directory, pages followed through the "Link" header, sub-directories listed depth
// first by the client itself, pruned by the caller's include rule.
#include "Murmel/Shared/AppLogger.hpp"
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

    // The included files below `startingAt` ("" for the root; no leading or trailing "/") of
    // `repoRemotePath` ("owner/name") at `revision`, depth first in the hub's order. Throws
    // ModelRegistry::Error when the first page URL is invalid, what `fetch` throws, DownloadError
    // rateLimited (429, 503), htmlErrorResponse (HTML body), invalidResponse (JSON that is not an array
    // of objects, or an entry whose path is unsafe or a directory not strictly inside the one listed), or
    // the JSON parser's error. A page URL met twice in one directory ends that directory with a warning.
    static std::vector<RemoteFile> listTree(const std::string& repoRemotePath, const std::string& revision,
                                            const std::string& startingAt, const Include& include, const Fetch& fetch);

    // The production fetch over `session`: fails with DownloadError::networkDisabled in offline mode
    // before any request, sends a GET (1800 s inactivity time-out, the hub token when one is set) and
    // passes transport errors on; cancelling `cancellation` stops a running request.
    static Fetch fetch(std::shared_ptr<platform::URLSession> session, platform::CancellationToken cancellation = {});

    static const AppLogger& logger();
};

}  // namespace murmel
