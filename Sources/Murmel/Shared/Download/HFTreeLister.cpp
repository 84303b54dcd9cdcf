#include "Murmel/Shared/Download/HFTreeLister.hpp"

#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/FileDownloader.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/Shared/Download/ModelCache.hpp"
#include "Murmel/Shared/Download/RetryPolicy.hpp"
#include "Murmel/Shared/Download/StallWatchdog.hpp"
#include "Platform/DomainError.hpp"
#include "Platform/Net/Clock.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/PrintableError.hpp"
#include "Platform/Text/UTF8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <map>
#include <set>

namespace murmel {
namespace {

using json = nlohmann::json;

bool isHexadecimal(std::string_view text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// One entry of a listing page, as far as the entry rules read it.
struct ListedEntry {
    std::string path;
    bool isDirectory = false;
    std::int64_t size = -1;  // -1: none listed
    std::optional<RemoteFile::ContentID> contentID;
    bool malformedSize = false;       // a size listed that is no byte count
    bool malformedContentID = false;  // an id listed that is no SHA-256 or git blob id
};

// Thrown while a page is read: the listing holds more entries than it may.
struct ListingHasTooManyEntries {};

// Reads one listing page as the parser meets its values, keeping of each entry only what the entry rules
// read ("path", "type", "size", "oid", "lfs" with its "oid"): a page costs memory for the entries it
// lists, never for the shape of its JSON (16 MiB of "{}" would otherwise be half a gigabyte of values).
// An entry whose path or type is no string, or whose type is neither "file" nor "directory", is dropped.
// Of a member named twice, the last counts, as when the page is read whole.
class ListingPageReader {
public:
    // `entriesLeft`: the entries (of any kind) the page may still hold.
    explicit ListingPageReader(std::size_t entriesLeft) : entriesLeft_(entriesLeft) {}

    // Whether the page was an array of objects (checked once it has been read to its end).
    bool isArrayOfObjects() const { return isArray_ && allObjects_; }
    std::vector<ListedEntry>& entries() { return entries_; }
    std::size_t entryCount() const { return count_; }

    // The event interface of nlohmann-json's parser.
    bool null() { return value(Kind::null); }
    bool boolean(bool) { return value(Kind::other); }
    bool number_integer(json::number_integer_t number) {
        if (number >= 0) return value(Kind::size, number);
        return value(Kind::other);
    }
    bool number_unsigned(json::number_unsigned_t number) {
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return value(Kind::size, static_cast<std::int64_t>(number));
        }
        return value(Kind::other);
    }
    bool number_float(json::number_float_t number, const json::string_t&) {
        // A whole number written with a fraction or an exponent ("12.0", "1e3") is still a byte count.
        if (std::isfinite(number) && number == std::trunc(number) && number >= 0 && number < 9.2233720368547758e18) {
            return value(Kind::size, static_cast<std::int64_t>(number));
        }
        return value(Kind::other);
    }
    bool string(json::string_t& text) { return value(Kind::string, 0, &text); }
    bool binary(json::binary_t&) { return value(Kind::other); }
    bool start_object(std::size_t) {
        value(Kind::object);
        ++depth_;
        return true;
    }
    bool end_object() {
        --depth_;
        if (depth_ == 1 && inEntry_) finishEntry();
        if (depth_ == 2) member_ = Member::none;
        return true;
    }
    bool start_array(std::size_t) {
        value(Kind::array);
        ++depth_;
        return true;
    }
    bool end_array() {
        --depth_;
        if (depth_ == 2) member_ = Member::none;
        return true;
    }
    bool key(json::string_t& name) {
        if (depth_ == 2 && inEntry_) {
            member_ = name == "path"   ? Member::path
                      : name == "type" ? Member::type
                      : name == "size" ? Member::size
                      : name == "oid"  ? Member::oid
                      : name == "lfs"  ? Member::lfs
                                       : Member::none;
        } else if (depth_ == 3 && member_ == Member::lfs) {
            lfsOidNext_ = name == "oid";
        }
        return true;
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;  // the parser's own error, as when the page is read whole
    }

private:
    enum class Kind { null, string, size, other, object, array };
    enum class Member { none, path, type, size, oid, lfs };
    // What the page says of one member: not said (or null), a value, or something it cannot be.
    enum class Listed { absent, value, malformed };

    struct Raw {
        std::optional<std::string> path;
        std::optional<std::string> type;
        Listed size = Listed::absent;
        std::int64_t sizeValue = -1;
        Listed oid = Listed::absent;
        std::string oidText;
        bool hasLfs = false;  // the key is there, whatever its value
        Listed lfs = Listed::absent;  // absent: null; value: an object
        Listed lfsOid = Listed::absent;
        std::string lfsOidText;
    };

    // One value at the current depth; start_object and start_array report theirs before going down.
    bool value(Kind kind, std::int64_t number = 0, json::string_t* text = nullptr) {
        if (depth_ == 0) {
            isArray_ = kind == Kind::array;
        } else if (depth_ == 1 && isArray_) {
            if (++count_ > entriesLeft_) throw ListingHasTooManyEntries{};
            inEntry_ = kind == Kind::object;
            if (inEntry_) raw_ = Raw{};
            else allObjects_ = false;
        } else if (depth_ == 2 && inEntry_) {
            member(kind, number, text);
        } else if (depth_ == 3 && inEntry_ && member_ == Member::lfs && lfsOidNext_) {
            lfsOidNext_ = false;
            raw_.lfsOid = kind == Kind::null ? Listed::absent : kind == Kind::string ? Listed::value : Listed::malformed;
            if (text != nullptr) raw_.lfsOidText = std::move(*text);
        }
        return true;
    }

    void member(Kind kind, std::int64_t number, json::string_t* text) {
        switch (member_) {
            case Member::path:
                raw_.path = text != nullptr ? std::optional<std::string>(std::move(*text)) : std::nullopt;
                break;
            case Member::type:
                raw_.type = text != nullptr ? std::optional<std::string>(std::move(*text)) : std::nullopt;
                break;
            case Member::size:
                raw_.size = kind == Kind::null ? Listed::absent : kind == Kind::size ? Listed::value : Listed::malformed;
                raw_.sizeValue = number;
                break;
            case Member::oid:
                raw_.oid = kind == Kind::null ? Listed::absent : kind == Kind::string ? Listed::value : Listed::malformed;
                if (text != nullptr) raw_.oidText = std::move(*text);
                break;
            case Member::lfs:
                raw_.hasLfs = true;
                raw_.lfs = kind == Kind::null ? Listed::absent : kind == Kind::object ? Listed::value : Listed::malformed;
                raw_.lfsOid = Listed::absent;
                lfsOidNext_ = false;
                break;
            case Member::none: break;
        }
        // A member whose value is an array or object of its own: what lies inside is not read, apart from
        // the "oid" of "lfs".
        if (kind == Kind::array || (kind == Kind::object && member_ != Member::lfs)) member_ = Member::none;
    }

    void finishEntry() {
        inEntry_ = false;
        member_ = Member::none;
        if (!raw_.path || !raw_.type || (*raw_.type != "file" && *raw_.type != "directory")) return;
        ListedEntry entry;
        entry.path = std::move(*raw_.path);
        entry.isDirectory = *raw_.type == "directory";
        entry.size = raw_.size == Listed::value ? raw_.sizeValue : -1;
        entry.malformedSize = raw_.size == Listed::malformed;
        // With "lfs" the file's bytes hash to the SHA-256 under it (an "lfs" of null names none); the
        // entry's own "oid" is then that of the pointer file and not read. Without it, the own "oid" is
        // the git blob id.
        if (raw_.hasLfs) {
            if (raw_.lfs == Listed::value && raw_.lfsOid == Listed::value && isHexadecimal(raw_.lfsOidText, 64)) {
                entry.contentID = RemoteFile::ContentID::lfsSHA256(std::move(raw_.lfsOidText));
            } else {
                entry.malformedContentID = raw_.lfs != Listed::absent;
            }
        } else if (raw_.oid == Listed::value && isHexadecimal(raw_.oidText, 40)) {
            entry.contentID = RemoteFile::ContentID::gitBlobSHA1(std::move(raw_.oidText));
        } else {
            entry.malformedContentID = raw_.oid != Listed::absent;
        }
        entries_.push_back(std::move(entry));
    }

    const std::size_t entriesLeft_;
    int depth_ = 0;
    bool isArray_ = false;
    bool allObjects_ = true;
    bool inEntry_ = false;
    bool lfsOidNext_ = false;
    Member member_ = Member::none;
    Raw raw_;
    std::size_t count_ = 0;
    std::vector<ListedEntry> entries_;
};

// A directory entry must lie strictly below the directory being listed; anything else (itself, an
// ancestor, a sibling) would make the walk go round in circles.
bool isStrictlyInside(const std::string& path, const std::string& directory) {
    if (directory.empty()) return true;
    return path.size() > directory.size() + 1 && path.compare(0, directory.size(), directory) == 0 &&
           path[directory.size()] == '/';
}

[[noreturn]] void rejectEntry(const std::string& path, const std::string& startingAt) {
    HFTreeLister::logger().warning("Rejected unsafe entry \"" + platform::utf8::printable(path) + "\" in the listing of " +
                                   (startingAt.empty() ? std::string("repo root") : startingAt));
    throw DownloadError::invalidResponse();
}

// What a listing is called in its errors: "the file list of owner/name[/folder] at revision".
std::string listingName(const std::string& repo, const std::string& startingAt, const std::string& revision) {
    return "the file list of " + repo + (startingAt.empty() ? std::string() : "/" + startingAt) + " at " + revision;
}

[[noreturn]] void giveUp(const std::string& name, const std::string& reason) {
    throw DownloadError::downloadFailed(name, std::make_exception_ptr(platform::RuntimeError(reason)));
}

// A status outside 2xx, said plainly; 5xx stays retryable ("HTTP" domain), 4xx does not.
void checkListingStatus(int status, const std::string& name) {
    if (status >= 200 && status <= 299) return;
    std::string meaning;
    if (status == 401) {
        meaning = "authentication needed (the repository is gated or private; set HF_TOKEN to an access token)";
    } else if (status == 403) {
        meaning = "access denied (the access token may not read this gated or private repository)";
    } else if (status == 404) {
        meaning = "not found (the hub has no such repository, revision or folder)";
    } else if (status >= 500 && status <= 599) {
        meaning = "server error";
    } else {
        meaning = "unexpected status";
    }
    throw DownloadError::downloadFailed(
        name, std::make_exception_ptr(platform::DomainError("HTTP", status, "HTTP " + std::to_string(status) + ": " + meaning)));
}

// What the listing running on this thread allows the request it makes: set by the walk around each
// fetch and read by the production fetch, which runs on the walk's thread. A fetch outside a walk gets
// the bounds of a whole listing.
struct ListingLimits {
    std::chrono::system_clock::time_point deadline;  // on platform::Clock
    std::size_t bytesLeft = 0;
};
thread_local const ListingLimits* currentListingLimits = nullptr;

class ScopedListingLimits {
public:
    explicit ScopedListingLimits(const ListingLimits& limits) : previous_(currentListingLimits) {
        currentListingLimits = &limits;
    }
    ~ScopedListingLimits() { currentListingLimits = previous_; }
    ScopedListingLimits(const ScopedListingLimits&) = delete;
    ScopedListingLimits& operator=(const ScopedListingLimits&) = delete;

private:
    const ListingLimits* previous_;
};

// Thrown by the production fetch; the walk turns them into its own errors, which name the listing.
struct ListingPastItsTime {};
struct ListingTooLarge {};

std::string listingTooLargeReason() {
    return "the listing is larger than " + std::to_string(HFTreeLister::maximumListingBytes) +
           " bytes, far more than a model repository's; refused";
}

std::string listingPastItsTimeReason() {
    return "listing took longer than " + std::to_string(static_cast<int>(HFTreeLister::maximumDuration)) + " s; stopped";
}

// One listing request, its body gathered in memory (up to a bound) and watched like a file transfer.
class ListingTransfer : public platform::DataTaskDelegate, public std::enable_shared_from_this<ListingTransfer> {
public:
    ListingTransfer(std::string path, const DownloadConfig& config, ListingLimits limits)
        : path_(std::move(path)), config_(config), limits_(limits) {}

    ResponseDisposition didReceiveResponse(platform::DataTask&, const platform::HTTPResponse& response) override {
        const auto length = response.expectedContentLength();
        if (length < 0 || static_cast<std::uint64_t>(length) <= limits_.bytesLeft) return ResponseDisposition::allow;
        std::lock_guard lock(mutex_);
        tooLarge_ = true;
        return ResponseDisposition::cancel;
    }

    void attach(std::promise<HFTreeLister::FetchResult> continuation, std::shared_ptr<platform::DataTask> task) {
        std::weak_ptr<ListingTransfer> weak = weak_from_this();
        auto watchdog = std::make_shared<StallWatchdog>(path_, config_.minStallBytes, config_.stallWindow, [weak] {
            std::shared_ptr<platform::DataTask> running;
            if (auto self = weak.lock()) {
                std::lock_guard lock(self->mutex_);
                running = self->task_;
            }
            if (running) running->cancel();
        });
        {
            std::unique_lock lock(mutex_);
            if (cancelled_) {
                finished_ = true;
                lock.unlock();
                task->cancel();
                continuation.set_exception(std::make_exception_ptr(platform::CancellationError()));
                return;
            }
            continuation_ = std::move(continuation);
            task_ = std::move(task);
            watchdog_ = watchdog;
        }
        // The listing's time runs out while this request may still be trickling in.
        auto clock = platform::Clock::current();
        const double left = std::chrono::duration<double>(limits_.deadline - clock->now()).count();
        auto deadline = clock->schedule(StallWatchdog::queue(), std::max(left, 0.0), [weak] {
            std::shared_ptr<platform::DataTask> running;
            if (auto self = weak.lock()) {
                std::lock_guard lock(self->mutex_);
                self->pastItsTime_ = true;
                running = self->task_;
            }
            if (running) running->cancel();
        });
        {
            std::lock_guard lock(mutex_);
            if (finished_) deadline->cancel();
            else deadline_ = deadline;
        }
        watchdog->start();
    }

    void cancelByCaller() {
        std::shared_ptr<platform::DataTask> task;
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
            task = task_;
        }
        if (task) task->cancel();
    }

    void didReceiveData(platform::DataTask&, std::span<const std::byte> data) override {
        std::shared_ptr<platform::DataTask> refused;
        {
            std::lock_guard lock(mutex_);
            if (tooLarge_) return;
            if (data.size() > limits_.bytesLeft - body_.size()) {
                // Nothing past the bound is kept in memory.
                tooLarge_ = true;
                refused = task_;
            } else {
                body_.insert(body_.end(), data.begin(), data.end());
                if (watchdog_) watchdog_->setBytes(static_cast<std::int64_t>(body_.size()));
            }
        }
        if (refused) refused->cancel();
    }

    void didComplete(platform::DataTask& task, std::exception_ptr error) override {
        std::optional<std::promise<HFTreeLister::FetchResult>> continuation;
        bool stalled = false;
        bool tooLarge = false;
        bool pastItsTime = false;
        {
            std::lock_guard lock(mutex_);
            if (watchdog_) stalled = watchdog_->stop();
            if (deadline_) deadline_->cancel();
            if (finished_ || !continuation_) return;
            finished_ = true;
            continuation = std::move(continuation_);
            continuation_.reset();
            task_.reset();
            tooLarge = tooLarge_;
            pastItsTime = pastItsTime_;
        }
        if (tooLarge) {
            continuation->set_exception(std::make_exception_ptr(ListingTooLarge{}));
        } else if (pastItsTime) {
            continuation->set_exception(std::make_exception_ptr(ListingPastItsTime{}));
        } else if (stalled) {
            continuation->set_exception(std::make_exception_ptr(DownloadError::stalled(path_, config_.stallWindow)));
        } else if (error) {
            continuation->set_exception(error);
        } else if (auto response = task.response()) {
            continuation->set_value({std::move(body_), std::move(*response)});
        } else {
            continuation->set_exception(std::make_exception_ptr(DownloadError::invalidResponse()));
        }
    }

private:
    const std::string path_;
    const DownloadConfig config_;
    const ListingLimits limits_;
    std::mutex mutex_;
    std::optional<std::promise<HFTreeLister::FetchResult>> continuation_;
    std::shared_ptr<platform::DataTask> task_;
    std::shared_ptr<StallWatchdog> watchdog_;
    std::shared_ptr<platform::TimerQueue::Timer> deadline_;
    std::vector<std::byte> body_;
    bool finished_ = false;
    bool cancelled_ = false;
    bool tooLarge_ = false;
    bool pastItsTime_ = false;
};

// What one listTree call shares with the listings of its sub-directories.
struct Walk {
    const std::string& repoRemotePath;
    const std::string& revision;
    const HFTreeLister::Include& include;
    const HFTreeLister::Fetch& fetch;
    const platform::CancellationToken& cancellation;
    std::chrono::system_clock::time_point started;
    int pages = 0;
    std::size_t bytes = 0;    // received over all pages
    std::size_t entries = 0;  // read over all pages, of every kind
};

std::vector<RemoteFile> listDirectory(Walk& walk, const std::string& startingAt);

}  // namespace

const AppLogger& HFTreeLister::logger() {
    static const AppLogger log("HFTreeLister");
    return log;
}

std::vector<RemoteFile> HFTreeLister::listTree(const std::string& repoRemotePath, const std::string& revision,
                                               const std::string& startingAt, const Include& include,
                                               const Fetch& fetch, const platform::CancellationToken& cancellation) {
    Walk walk{repoRemotePath, revision, include, fetch, cancellation, platform::Clock::current()->now()};
    std::vector<RemoteFile> listed = listDirectory(walk, startingAt);
    // A path listed twice (pages that overlap, a folder named twice) would have two transfers write one
    // partial file at once. The same entry again is dropped; two different entries for one path leave
    // nothing to trust.
    std::vector<RemoteFile> files;
    files.reserve(listed.size());
    std::map<std::string, std::size_t> seen;
    for (auto& file : listed) {
        const auto [at, first] = seen.emplace(file.path, files.size());
        if (first) {
            files.push_back(std::move(file));
        } else if (!(files[at->second] == file)) {
            logger().warning("The listing names \"" + platform::utf8::printable(file.path) + "\" twice, differently");
            throw DownloadError::invalidResponse();
        }
    }
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const auto& file : files) paths.push_back(file.path);
    refuseOverlappingPaths(paths);
    return files;
}

void HFTreeLister::refuseOverlappingPaths(const std::vector<std::string>& paths) {
    const std::set<std::string> all(paths.begin(), paths.end());
    for (const auto& path : paths) {
        for (std::size_t start = 0; start <= path.size();) {
            const auto slash = std::min(path.find('/', start), path.size());
            if (ModelCache::isClientFileName(std::string_view(path).substr(start, slash - start))) {
                logger().warning("The listing names \"" + platform::utf8::printable(path) +
                                 "\", a name the client writes itself; refusing it");
                throw DownloadError::invalidResponse();
            }
            if (slash < path.size() && all.count(path.substr(0, slash))) {
                logger().warning("The listing names \"" + platform::utf8::printable(path.substr(0, slash)) + "\" and \"" +
                                 platform::utf8::printable(path) + "\", one as a file and as a folder of the other; refusing it");
                throw DownloadError::invalidResponse();
            }
            start = slash + 1;
        }
    }
}

namespace {

std::vector<RemoteFile> listDirectory(Walk& walk, const std::string& startingAt) {
    // Each segment is encoded as file paths are: a space, "#" or "?" in a folder name must reach the hub
    // as part of the path.
    std::string tail = "tree/" + walk.revision;
    if (!startingAt.empty()) tail += "/" + FileDownloader::percentEncodedPath(startingAt);
    std::optional<platform::URL> page = ModelRegistry::apiModels(walk.repoRemotePath, tail);
    const std::string name = listingName(walk.repoRemotePath, startingAt, walk.revision);
    const auto& logger = HFTreeLister::logger();

    std::vector<RemoteFile> result;
    std::set<std::string> requested;
    while (page) {
        if (!requested.insert(page->absoluteString()).second) {
            logger.warning("Pagination cursor for " + (startingAt.empty() ? std::string("repo root") : startingAt) +
                           " repeats " + page->absoluteString() + "; stopping after " +
                           std::to_string(requested.size()) + " page(s).");
            break;
        }
        if (walk.pages >= HFTreeLister::maximumPages) {
            giveUp(name, "the hub kept paging past " + std::to_string(HFTreeLister::maximumPages) +
                             " pages; stopped following it");
        }
        ++walk.pages;
        const auto [body, response] = RetryPolicy::withRetry(
            name, 4, 1.0, logger,
            [&](int) {
                const double elapsed =
                    std::chrono::duration<double>(platform::Clock::current()->now() - walk.started).count();
                if (elapsed > HFTreeLister::maximumDuration) giveUp(name, listingPastItsTimeReason());
                const ListingLimits limits{
                    walk.started + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                       std::chrono::duration<double>(HFTreeLister::maximumDuration)),
                    HFTreeLister::maximumListingBytes - walk.bytes};
                HFTreeLister::FetchResult fetched;
                try {
                    const ScopedListingLimits scope(limits);
                    fetched = walk.fetch(*page);
                } catch (const ListingPastItsTime&) {
                    giveUp(name, listingPastItsTimeReason());
                } catch (const ListingTooLarge&) {
                    giveUp(name, listingTooLargeReason());
                }
                if (fetched.body.size() > limits.bytesLeft) giveUp(name, listingTooLargeReason());
                HFClient::checkRateLimitForRetry(fetched.response, [&] {
                    return startingAt.empty() ? std::string("listing files") : "listing files in " + startingAt;
                });
                checkListingStatus(fetched.response.statusCode, name);
                return fetched;
            },
            walk.cancellation);
        walk.bytes += body.size();
        HFClient::validateJSONResponse(body, startingAt);
        const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
        platform::requireJSONNestingWithin(text);
        ListingPageReader reader(HFTreeLister::maximumEntries - walk.entries);
        try {
            json::sax_parse(text.begin(), text.end(), &reader);
        } catch (const ListingHasTooManyEntries&) {
            giveUp(name, "the listing names more than " + std::to_string(HFTreeLister::maximumEntries) +
                             " entries, far more than a model repository's; refused");
        } catch (const json::parse_error&) {
            // Its message quotes the bytes read last: a name that is not UTF-8 would make it none.
            platform::rethrowJSONParseErrorPrintably(text);
        }
        walk.entries += reader.entryCount();
        if (!reader.isArrayOfObjects()) throw DownloadError::invalidResponse();

        for (auto& entry : reader.entries()) {
            if (!walk.include(entry.path, entry.isDirectory)) continue;
            // Files and directories alike must lie strictly below the directory listed: anything else
            // would be written beside it, or make the walk go round in circles.
            if (!RemoteFile::isSafePath(entry.path) || !isStrictlyInside(entry.path, startingAt)) {
                rejectEntry(entry.path, startingAt);
            }
            if (entry.isDirectory) {
                auto files = listDirectory(walk, entry.path);
                result.insert(result.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
                continue;
            }
            // A size or id that is there but malformed would switch its check off: the file would be
            // taken at any length, or with any content.
            if (entry.malformedSize || entry.malformedContentID) {
                HFTreeLister::logger().warning("The listing gives \"" + platform::utf8::printable(entry.path) + "\" " +
                                               (entry.malformedSize ? "a size that is no byte count"
                                                                    : "a content id that is no SHA-256 or git blob id") +
                                               "; refusing it");
                throw DownloadError::invalidResponse();
            }
            result.push_back(RemoteFile{std::move(entry.path), entry.size, std::move(entry.contentID)});
        }
        page = HFClient::nextPageURL(response);
    }
    return result;
}

}  // namespace

HFTreeLister::Fetch HFTreeLister::fetch(std::shared_ptr<platform::URLSession> session, const DownloadConfig& config,
                                        platform::CancellationToken cancellation) {
    return [configuration = session->configuration(), config, cancellation](const platform::URL& url) -> FetchResult {
        if (HFClient::offlineMode()) throw DownloadError::networkDisabled("listTree(" + url.path() + ")");
        platform::HTTPRequest request(url);
        request.timeoutInterval = config.timeout;
        HFClient::authorize(request);

        const ListingLimits limits =
            currentListingLimits != nullptr
                ? *currentListingLimits
                : ListingLimits{platform::Clock::current()->now() +
                                    std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                        std::chrono::duration<double>(maximumDuration)),
                                maximumListingBytes};
        auto transfer = std::make_shared<ListingTransfer>(url.path(), config, limits);
        platform::URLSession own(configuration, transfer);
        std::promise<FetchResult> continuation;
        auto outcome = continuation.get_future();
        {
            auto registration = cancellation.onCancel([transfer] { transfer->cancelByCaller(); });
            auto task = own.dataTask(request);
            transfer->attach(std::move(continuation), task);
            task->resume();
            outcome.wait();
        }
        own.finishTasksAndInvalidate();
        return outcome.get();
    };
}

}  // namespace murmel
