#include "Murmel/Shared/Download/HFTreeLister.hpp"

#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <set>

namespace murmel {
namespace {

using json = nlohmann::json;

// The text of a path for a log line, control characters shown as "?".
std::string printable(const std::string& text) {
    std::string out = text;
    for (auto& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return out;
}

std::int64_t integralSize(const json& entry) {
    const auto it = entry.find("size");
    if (it == entry.end()) return -1;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(value)
                   : -1;
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_float()) {
        const double value = it->get<double>();
        if (std::isfinite(value) && value == std::trunc(value) && value >= -9.2233720368547758e18 &&
            value < 9.2233720368547758e18) {
            return static_cast<std::int64_t>(value);
        }
    }
    return -1;
}

std::optional<RemoteFile::ContentID> contentID(const json& entry) {
    if (const auto lfs = entry.find("lfs"); lfs != entry.end()) {
        if (lfs->is_object()) {
            const auto oid = lfs->find("oid");
            if (oid != lfs->end() && oid->is_string()) return RemoteFile::ContentID::lfsSHA256(oid->get<std::string>());
        }
        return std::nullopt;
    }
    const auto oid = entry.find("oid");
    if (oid != entry.end() && oid->is_string()) return RemoteFile::ContentID::gitBlobSHA1(oid->get<std::string>());
    return std::nullopt;
}

// A directory entry must lie strictly below the directory being listed; anything else (itself, an
// ancestor, a sibling) would make the walk go round in circles.
bool isStrictlyInside(const std::string& path, const std::string& directory) {
    if (directory.empty()) return true;
    return path.size() > directory.size() + 1 && path.compare(0, directory.size(), directory) == 0 &&
           path[directory.size()] == '/';
}

[[noreturn]] void rejectEntry(const std::string& path, const std::string& startingAt) {
    HFTreeLister::logger().warning("Rejected unsafe entry \"" + printable(path) + "\" in the listing of " +
                                   (startingAt.empty() ? std::string("repo root") : startingAt));
    throw DownloadError::invalidResponse();
}

}  // namespace

const AppLogger& HFTreeLister::logger() {
    static const AppLogger log("HFTreeLister");
    return log;
}

std::vector<RemoteFile> HFTreeLister::listTree(const std::string& repoRemotePath, const std::string& revision,
                                               const std::string& startingAt, const Include& include,
                                               const Fetch& fetch) {
    std::string tail = "tree/" + revision;
    if (!startingAt.empty()) tail += "/" + startingAt;
    std::optional<platform::URL> page = ModelRegistry::apiModels(repoRemotePath, tail);

    std::vector<RemoteFile> result;
    std::set<std::string> requested;
    while (page) {
        if (!requested.insert(page->absoluteString()).second) {
            logger().warning("Pagination cursor for " + (startingAt.empty() ? std::string("repo root") : startingAt) +
                             " repeats " + page->absoluteString() + "; stopping after " +
                             std::to_string(requested.size()) + " page(s).");
            break;
        }
        const auto [body, response] = fetch(*page);
        HFClient::checkRateLimit(response, [&] {
            return startingAt.empty() ? std::string("listing files") : "listing files in " + startingAt;
        });
        HFClient::validateJSONResponse(body, startingAt);
        const auto* text = reinterpret_cast<const char*>(body.data());
        const json entries = json::parse(text, text + body.size());
        if (!entries.is_array()) throw DownloadError::invalidResponse();
        for (const auto& entry : entries) {
            if (!entry.is_object()) throw DownloadError::invalidResponse();
        }

        for (const auto& entry : entries) {
            const auto path = entry.find("path");
            const auto type = entry.find("type");
            if (path == entry.end() || type == entry.end() || !path->is_string() || !type->is_string()) continue;
            const auto entryPath = path->get<std::string>();
            const auto entryType = type->get<std::string>();
            if (entryType == "directory") {
                if (!include(entryPath, true)) continue;
                if (!RemoteFile::isSafePath(entryPath) || !isStrictlyInside(entryPath, startingAt)) {
                    rejectEntry(entryPath, startingAt);
                }
                auto files = listTree(repoRemotePath, revision, entryPath, include, fetch);
                result.insert(result.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
            } else if (entryType == "file") {
                if (!include(entryPath, false)) continue;
                if (!RemoteFile::isSafePath(entryPath)) rejectEntry(entryPath, startingAt);
                result.push_back(RemoteFile{entryPath, integralSize(entry), contentID(entry)});
            }
        }
        page = HFClient::nextPageURL(response);
    }
    return result;
}

HFTreeLister::Fetch HFTreeLister::fetch(std::shared_ptr<platform::URLSession> session,
                                        platform::CancellationToken cancellation) {
    return [session = std::move(session), cancellation](const platform::URL& url) -> FetchResult {
        if (HFClient::offlineMode()) throw DownloadError::networkDisabled("listTree(" + url.path() + ")");
        platform::HTTPRequest request(url);
        request.timeoutInterval = 1800;
        HFClient::authorize(request);
        auto [body, response] = session->data(request, cancellation);
        return {std::move(body), std::move(response)};
    };
}

}  // namespace murmel
