/*
 * A fake model hub served over HTTP for tests. Impl holds repositories of stored or generated
 * files, canned answers, fault rules and a log of requests, all under one mutex; handle() answers
 * each request from the server module loaded at run time. Each request is logged first. It is then
 * served by a canned answer for its exact path, otherwise shaped by the first matching fault rule,
 * then answered as a tree listing under /api/models/ or as a file under /resolve/, with ranges,
 * ETags and If-Range handled here. Stall faults block server threads until releaseStalls, until
 * the hub stops, or for 30 seconds.
 */
#include "Support/TestHub.hpp"

#include "Platform/Crypto/Digest.hpp"

#include "Support/TestHttpServer.hpp"

#include <dlfcn.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace {

using json = nlohmann::json;
// Digests and file bodies are produced 256 KiB at a time, so a large generated file is never built
// whole in memory.
constexpr std::int64_t chunkSize = 256 * 1024;

struct HubFile {
    std::string content;  // empty for a generated file
    // A generated file's bytes come from generatedContent and depend only on their offset, so its
    // size is all that is stored.
    bool generated = false;
    std::int64_t size = 0;
    // An LFS file is listed with an "lfs" block holding its SHA-256, instead of a git blob id.
    bool lfs = false;
};

// The 1 MiB block is built once per process from a fixed seed by a shift-and-xor recurrence, so
// every process and every request sees the same bytes; generated files repeat this block.
const std::string& generatedBlock() {
    static const std::string block = [] {
        std::string b(1 << 20, '\0');
        std::uint32_t x = 0x9e3779b9u;
        for (auto& c : b) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = static_cast<char>(x & 0xff);
        }
        return b;
    }();
    return block;
}

// Callers keep offset and length within the file; for stored content, substr stops at the end of
// the string.
std::string fileBytes(const HubFile& file, std::int64_t offset, std::int64_t length) {
    if (!file.generated) return file.content.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    return TestHub::generatedContent(offset, length);
}

// A generated file's ETag depends only on its size, so two generated files of equal size share
// one. A stored file's ETag is the quoted SHA-256 of its content, so any edit changes it.
std::string etagOf(const HubFile& file) {
    if (file.generated) return "\"generated-" + std::to_string(file.size) + "\"";
    return TestHub::strongETag(file.content);
}

// The digest is taken by value and fed in chunks. For example, a 600 KiB file is fed as 256, 256
// and 88 KiB.
std::string fileDigest(const HubFile& file, platform::Digest digest) {
    for (std::int64_t offset = 0; offset < file.size; offset += chunkSize) {
        digest.update(fileBytes(file, offset, std::min(chunkSize, file.size - offset)));
    }
    return digest.finishHex();
}

// "bytes=S-" or "bytes=S-E": the first byte and the last one (or nothing).
std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>> parseRange(const std::string& header) {
    // For example, "bytes=100-" gives (100, none) and "bytes=100-199" gives (100, 199). Suffix
    // ranges such as "bytes=-500", other units, and digits that do not parse all give nothing.
    // With "bytes=100-200,300-", stoll stops at the comma, so only the first range counts.
    if (header.rfind("bytes=", 0) != 0) return std::nullopt;
    const auto rangeText = header.substr(6);
    const auto dash = rangeText.find('-');
    if (dash == std::string::npos || dash == 0) return std::nullopt;
    try {
        const std::int64_t start = std::stoll(rangeText.substr(0, dash));
        std::optional<std::int64_t> end;
        if (dash + 1 < rangeText.size()) end = std::stoll(rangeText.substr(dash + 1));
        return std::make_pair(start, end);
    } catch (...) {
        return std::nullopt;
    }
}

// The HTTP server module, opened once per process.
http::StartFunction httpServerStart() {
    // The static local is initialised once per process. If the lambda throws, the language lets a
    // later call try again. The module is never closed, so the returned pointer stays valid.
    static const http::StartFunction start = [] {
        // RTLD_LOCAL keeps the module's symbols, and those of the libraries it pulls in, out of
        // the global lookup.
        void* module = ::dlopen(QUILLO_TEST_HTTP_SERVER_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* reason = ::dlerror();
            throw std::runtime_error(std::string("TestHub: cannot open the HTTP server module: ") +
                                     (reason != nullptr ? reason : QUILLO_TEST_HTTP_SERVER_MODULE));
        }
        auto found = reinterpret_cast<http::StartFunction>(::dlsym(module, http::startFunctionName));
        if (found == nullptr) throw std::runtime_error("TestHub: the HTTP server module lacks its start function");
        return found;
    }();
    return start;
}

}  // namespace

std::optional<std::string> TestHub::Request::header(const std::string& lowerCaseName) const {
    // The lookup is exact, so the name must already be lower case. Records are filled by
    // assignment, so when a header name repeats, only the last value is kept.
    const auto it = headers.find(lowerCaseName);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

// Everything from mutex down is guarded by mutex. server and port are set once, in the
// constructor.
struct TestHub::Impl {
    std::unique_ptr<http::Server> server;
    int port = 0;

    mutable std::mutex mutex;
    // Keys look like "owner/name@main"; an inner map sorted by path makes listings come out in
    // path order.
    std::map<std::string, std::map<std::string, HubFile>> repos;  // "repo@revision" -> path -> file
    std::map<std::string, Answer> answers;
    std::vector<FaultRule> faults;
    std::vector<Request> requests;
    // 0 means one page that holds every entry.
    std::size_t pageSize = 0;

    std::condition_variable stallChanged;
    // Each releaseStalls increments this. A waiter remembers the value it saw and wakes when it
    // changes, so a release frees only the stalls already waiting, not later ones.
    std::uint64_t stallGeneration = 0;
    std::size_t stallsRunOut = 0;
    bool stopping = false;

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

    // The first rule that has uses left and whose substring matches the path (an empty substring
    // matches every path) is taken. A positive count goes down by one, and at 0 the rule is
    // skipped; a negative count never runs out. For example, times 2 affects two requests. A copy
    // is returned so the caller can use it after the lock is released.
    std::optional<FaultRule> takeFault(const std::string& path) {
        std::lock_guard lock(mutex);
        for (auto& rule : faults) {
            if (rule.times == 0) continue;
            if (!rule.pathContains.empty() && path.find(rule.pathContains) == std::string::npos) continue;
            if (rule.times > 0) --rule.times;
            return rule;
        }
        return std::nullopt;
    }

    // Waits until released (or the hub stops); false when the hub stops.
    bool waitForRelease() {
        std::unique_lock lock(mutex);
        const auto generation = stallGeneration;
        // The wait returns false only when 30 seconds pass with no release and no stop; that is
        // counted, and the request then goes on as if released.
        if (!stallChanged.wait_for(lock, std::chrono::seconds(30),
                                   [&] { return stopping || stallGeneration != generation; })) {
            ++stallsRunOut;
        }
        return !stopping;
    }

    void handle(const http::Request& request, http::Response& response) {
        // Ranges are answered here, not by the server (which is given none).
        Request record{request.method, request.path, request.target, {}};
        // Headers are copied into the record so the log outlives the server's request object.
        for (const auto& [name, value] : request.headers) record.headers[name] = value;
        {
            std::lock_guard lock(mutex);
            // Every request is logged before it is answered, including those served by a canned
            // answer or a fault.
            requests.push_back(record);
            // Canned answers match the decoded path exactly and are served under the lock, before
            // any fault is taken, so an answered path never uses up a fault rule's count.
            if (const auto it = answers.find(request.path); it != answers.end()) {
                serveAnswer(it->second, response);
                return;
            }
        }
        auto fault = takeFault(request.path);
        // A holdHead fault stalls before anything is written. If the hub stops meanwhile, the
        // handler returns with the response untouched.
        if (fault && fault->holdHead && !waitForRelease()) return;
        if (fault) {
            switch (fault->fault) {
                case Fault::rateLimited429: return serveError(response, 429, fault->retryAfter);
                case Fault::unavailable503: return serveError(response, 503, fault->retryAfter);
                case Fault::serverError500: return serveError(response, 500, std::nullopt);
                case Fault::notFound404: return serveError(response, 404, std::nullopt);
                case Fault::rangeNotSatisfiable416: return serveError(response, 416, std::nullopt);
                case Fault::htmlPage:
                    response.status = 200;
                    response.set_content("<!DOCTYPE html>\n<html><head><title>Hub</title></head><body>Something went "
                                         "wrong</body></html>\n",
                                         fault->contentType);
                    return;
                // The remaining kinds (body faults, ETag, range and cursor faults) fall through
                // and are applied by serveListing or serveFile.
                default: break;
            }
        }
        if (request.path.rfind("/api/models/", 0) == 0) return serveListing(request, response, fault);
        if (request.path.find("/resolve/") != std::string::npos) return serveFile(request, response, fault);
        serveError(response, 404, std::nullopt);
    }

    static void serveAnswer(const Answer& answer, http::Response& response) {
        response.status = answer.status;
        for (const auto& [name, value] : answer.headers) response.set_header(name, value);
        // A non-chunked answer is sent whole. A chunked one writes everything from the given
        // offset on each call, then ends the stream once the offset reaches the body's size.
        if (!answer.chunked) return response.set_content(answer.body, answer.contentType);
        response.set_chunked_content_provider(answer.contentType, [body = answer.body](std::size_t offset, http::Sink& sink) {
            if (offset < body.size()) return sink.write(body.data() + offset, body.size() - offset);
            sink.done();
            return true;
        });
    }

    static void serveError(http::Response& response, int status, const std::optional<std::string>& retryAfter) {
        response.status = status;
        if (retryAfter) response.set_header("Retry-After", *retryAfter);
        // Every error carries a small JSON body, for example {"error":"HTTP 503"}.
        response.set_content(json{{"error", "HTTP " + std::to_string(status)}}.dump(), "application/json");
    }

    void serveListing(const http::Request& request, http::Response& response, const std::optional<FaultRule>& fault) {
        // /api/models/<owner>/<name>/tree/<revision>[/<dir>]
        const std::string rest = request.path.substr(std::string("/api/models/").size());
        const auto tree = rest.find("/tree/");
        if (tree == std::string::npos) return serveError(response, 404, std::nullopt);
        const std::string repo = rest.substr(0, tree);
        std::string after = rest.substr(tree + 6);
        const auto slash = after.find('/');
        const std::string revision = after.substr(0, slash);
        const std::string dir = slash == std::string::npos ? "" : after.substr(slash + 1);

        // Only the exact value "true" turns on recursion.
        const bool recursive = request.has_param("recursive") && request.get_param_value("recursive") == "true";
        json entries = json::array();
        std::size_t pages = 1;
        std::size_t page = 0;
        {
            std::lock_guard lock(mutex);
            const auto it = repos.find(repo + "@" + revision);
            if (it == repos.end()) {
                response.status = 404;
                response.set_content(R"({"error":"Repository not found"})", "application/json");
                return;
            }
            std::map<std::string, const HubFile*> children;  // path -> file, nullptr for a folder
            for (const auto& [path, file] : it->second) {
                std::string relative;
                if (dir.empty()) relative = path;
                else if (path.size() > dir.size() + 1 && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/')
                    relative = path.substr(dir.size() + 1);
                else continue;
                const auto cut = relative.find('/');
                // Without recursion, files directly in dir are listed with their full path, and
                // deeper files collapse into one entry for their first-level folder. For example,
                // with dir empty, "a.txt" and "b/c/d.bin" list as "a.txt" and "b"; recursion adds
                // "b/c" and "b/c/d.bin".
                if (cut == std::string::npos) children[path] = &file;
                else children[(dir.empty() ? "" : dir + "/") + relative.substr(0, cut)] = nullptr;
                if (recursive) {
                    // Every folder on the way down, and the file itself, as the hub lists a whole subtree.
                    for (auto next = relative.find('/'); next != std::string::npos; next = relative.find('/', next + 1)) {
                        children.emplace((dir.empty() ? "" : dir + "/") + relative.substr(0, next), nullptr);
                    }
                    children[path] = &file;
                }
            }
            // An empty root lists as an empty array, but a subfolder with nothing under it is a
            // 404.
            if (children.empty() && !dir.empty()) {
                response.status = 404;
                response.set_content(R"({"error":"Entry not found"})", "application/json");
                return;
            }
            std::vector<json> all;
            for (const auto& [path, file] : children) {
                if (file == nullptr) {
                    // A folder's oid is the SHA-1 of its path, so it stays the same between runs.
                    all.push_back({{"type", "directory"}, {"oid", platform::Digest::hex(platform::Digest::Algorithm::sha1, path)},
                                   {"size", 0}, {"path", path}});
                    continue;
                }
                json entry = {{"type", "file"}, {"size", file->size}, {"path", path}};
                if (file->lfs) {
                    entry["oid"] = platform::Digest::hex(platform::Digest::Algorithm::sha1, "pointer " + path);
                    // The SHA-256 is computed over the whole file on every listing, so listing a
                    // large generated file takes that much hashing each time.
                    entry["lfs"] = {{"oid", fileDigest(*file, platform::Digest::sha256())}, {"size", file->size},
                                    {"pointerSize", 134}};
                } else {
                    // A non-LFS file's oid is a git blob SHA-1, whose digest is seeded with the
                    // file's size.
                    entry["oid"] = fileDigest(*file, platform::Digest::gitBlobSHA1(static_cast<std::uint64_t>(file->size)));
                }
                all.push_back(std::move(entry));
            }
            if (request.has_param("cursor")) page = std::stoul(request.get_param_value("cursor"));
            // For example, 5 entries with pageSize 2 make 3 pages, and cursor 1 gives entries 2
            // and 3. pageSize 0 makes one page holding all 5. With no entries, the size of 1 still
            // gives one empty page. A cursor past the last page gives an empty array.
            const std::size_t size = pageSize == 0 ? std::max<std::size_t>(all.size(), 1) : pageSize;
            pages = std::max<std::size_t>(1, (all.size() + size - 1) / size);
            for (std::size_t i = page * size; i < std::min(all.size(), (page + 1) * size); ++i) entries.push_back(all[i]);
        }
        // The next link keeps the path and the recursive flag and drops any other query
        // parameters.
        const std::string first = base() + request.path;
        if (page + 1 < pages) {
            response.set_header("Link", "<" + first + (recursive ? "?recursive=true&" : "?") + "cursor=" +
                                            std::to_string(page + 1) + ">; rel=\"next\"");
        } else if (fault && fault->fault == Fault::repeatedCursor) {
            response.set_header("Link", "<" + first + ">; rel=\"next\"");
        }
        response.status = 200;
        const std::string body = entries.dump();
        // Listings take the same body faults as files.
        if (fault && (fault->fault == Fault::truncatedBody || fault->fault == Fault::stallAfterHeaders ||
                      fault->fault == Fault::dripBody)) {
            return serveFaultyBody(response, body, *fault);
        }
        response.set_content(body, "application/json");
    }

    // A listing body sent as a body fault says: cut short, stalled or dripped.
    void serveFaultyBody(http::Response& response, std::string body, const FaultRule& fault) {
        // The body is shared, so every copy of the provider uses one body that lives as long as
        // they do.
        auto shared = std::make_shared<std::string>(std::move(body));
        response.set_content_provider(
            shared->size(), "application/json",
            [this, shared, fault, stalled = false](std::size_t offset, http::Sink& sink) mutable {
                const auto sent = static_cast<std::int64_t>(offset);
                std::int64_t chunk = static_cast<std::int64_t>(shared->size()) - sent;
                // Drip: each call after the first sleeps dripInterval and sends at most afterBytes
                // (at least 1) bytes. For example, a 10-byte body with afterBytes 4 goes out as 4,
                // 4 and 2 bytes with two sleeps. This assumes each call's offset counts the bytes
                // already written.
                if (fault.fault == Fault::dripBody) {
                    if (sent > 0) std::this_thread::sleep_for(std::chrono::duration<double>(fault.dripInterval));
                    chunk = std::min(chunk, std::max<std::int64_t>(1, fault.afterBytes));
                } else if (sent >= fault.afterBytes) {
                    // Truncation returns false at the limit, which ends the connection short of
                    // the declared length.
                    if (fault.fault == Fault::truncatedBody) return false;
                    if (!stalled) {
                        stalled = true;
                        if (!waitForRelease()) return false;
                    }
                } else {
                    // Before the limit, the chunk is capped so the limit is reached exactly. For
                    // example, afterBytes 100 of a 1000-byte body sends 100 bytes, and the next
                    // call, at offset 100, reaches the truncation or stall branch.
                    chunk = std::min(chunk, fault.afterBytes - sent);
                }
                return sink.write(shared->data() + offset, static_cast<std::size_t>(chunk));
            });
    }

    void serveFile(const http::Request& request, http::Response& response, const std::optional<FaultRule>& fault) {
        // /<owner>/<name>/resolve/<revision>/<path>
        const auto resolve = request.path.find("/resolve/");
        // For example, "/org/model/resolve/main/weights/a.bin" gives repo "org/model", revision
        // "main" and path "weights/a.bin".
        const std::string repo = request.path.substr(1, resolve - 1);
        const std::string after = request.path.substr(resolve + 9);
        const auto slash = after.find('/');
        if (slash == std::string::npos) return serveError(response, 404, std::nullopt);
        const std::string revision = after.substr(0, slash);
        const std::string path = after.substr(slash + 1);
        HubFile file;
        {
            std::lock_guard lock(mutex);
            const auto r = repos.find(repo + "@" + revision);
            if (r == repos.end() || r->second.find(path) == r->second.end()) {
                response.status = 404;
                response.set_content("Entry not found", "text/plain");
                return;
            }
            // The file is copied out under the lock, so serving runs without the lock, and a later
            // addFile does not change a response already under way.
            file = r->second.at(path);
        }
        // A weakETag fault prefixes "W/" and also stops any If-Range ETag from matching, so only
        // Last-Modified can validate a range.
        const bool weak = fault && fault->fault == Fault::weakETag;
        const std::string etag = etagOf(file);
        response.set_header("ETag", weak ? "W/" + etag : etag);
        response.set_header("Last-Modified", lastModified);
        response.set_header("Accept-Ranges", "bytes");

        std::int64_t start = 0;
        // end is inclusive; an empty file gives end -1 and so length 0.
        std::int64_t end = file.size - 1;
        response.status = 200;
        // ignoreRange sends the whole file with 200 while still advertising Accept-Ranges.
        const bool honourRange = !(fault && fault->fault == Fault::ignoreRange);
        if (honourRange && request.has_header("Range")) {
            const auto range = parseRange(request.get_header_value("Range"));
            bool validatorMatches = true;
            if (request.has_header("If-Range") && !(fault && fault->fault == Fault::ignoreIfRange)) {
                const auto validator = request.get_header_value("If-Range");
                // If-Range must equal the strong ETag or the Last-Modified text exactly. When it
                // does not match, the range is ignored and the whole file is sent with 200.
                validatorMatches = (!weak && validator == etag) || validator == lastModified;
            }
            // A Range header that does not parse is ignored, and the whole file goes out with 200.
            if (range && validatorMatches) {
                if (range->first >= file.size) {
                    response.status = 416;
                    response.set_header("Content-Range", "bytes */" + std::to_string(file.size));
                    response.set_content("", "text/plain");
                    return;
                }
                start = range->first;
                // end is clamped to the last byte. For example, "bytes=900-2000" of 1000 bytes
                // gives "bytes 900-999/1000" and a length of 100.
                if (range->second) end = std::min(end, *range->second);
                response.status = 206;
                response.set_header("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                                                         std::to_string(file.size));
            }
        }
        // An end before the start clamps the length to zero instead of going negative.
        const std::int64_t length = std::max<std::int64_t>(0, end - start + 1);
        // An empty file or an empty range is sent as empty content, without a provider.
        if (length == 0) {
            response.set_content("", "application/octet-stream");
            return;
        }
        // Only body faults are carried into the provider; every other kind has already been
        // applied above.
        const std::optional<FaultRule> bodyFault =
            fault && (fault->fault == Fault::truncatedBody || fault->fault == Fault::stallAfterHeaders ||
                      fault->fault == Fault::dripBody)
                ? fault
                : std::nullopt;
        // The provider owns the file through the shared pointer, so it stays valid after this
        // returns.
        auto shared = std::make_shared<HubFile>(std::move(file));
        response.set_content_provider(
            static_cast<std::size_t>(length), "application/octet-stream",
            [this, shared, start, bodyFault, stalled = false](std::size_t offset, http::Sink& sink) mutable {
                // Each call sends up to 256 KiB, starting at start + offset, and never past the
                // end of the file.
                std::int64_t chunk = std::min<std::int64_t>(chunkSize, shared->size - start - static_cast<std::int64_t>(offset));
                if (bodyFault) {
                    const auto limit = bodyFault->afterBytes;
                    const auto sent = static_cast<std::int64_t>(offset);
                    if (bodyFault->fault == Fault::dripBody) {
                        if (sent > 0) std::this_thread::sleep_for(std::chrono::duration<double>(bodyFault->dripInterval));
                        chunk = std::min(chunk, std::max<std::int64_t>(1, limit));
                    } else if (sent >= limit) {
                        if (bodyFault->fault == Fault::truncatedBody) return false;  // closes the connection
                        if (!stalled) {
                            stalled = true;
                            if (!waitForRelease()) return false;
                        }
                    } else {
                        chunk = std::min(chunk, limit - sent);
                    }
                }
                // Generated bytes are computed per chunk, so memory stays bounded by the chunk
                // size.
                const auto bytes = fileBytes(*shared, start + static_cast<std::int64_t>(offset), chunk);
                return sink.write(bytes.data(), bytes.size());
            });
    }
};

TestHub::TestHub() : impl_(std::make_unique<Impl>()) {
    // The handler captures this, and the server calls it on its own threads from the moment it
    // starts.
    const http::Handler handler = [this](const http::Request& request, http::Response& response) {
        impl_->handle(request, response);
    };
    // The first hub of the process opens the module here, which throws if the module or its start
    // function is missing.
    impl_->server.reset(httpServerStart()(handler));
    if (impl_->server == nullptr) throw std::runtime_error("TestHub: cannot bind to 127.0.0.1");
    impl_->port = impl_->server->port();
}

TestHub::~TestHub() {
    {
        std::lock_guard lock(impl_->mutex);
        // stopping is set under the lock and then announced, so stalled handlers and providers
        // return false and unwind. Otherwise stop(), which waits for the server's threads, could
        // wait up to 30 seconds per stall.
        impl_->stopping = true;
    }
    impl_->stallChanged.notify_all();
    impl_->server->stop();
}

std::string TestHub::baseURL() const { return impl_->base(); }

int TestHub::port() const { return impl_->port; }

void TestHub::addFile(const std::string& repo, const std::string& path, std::string content, bool lfs,
                      const std::string& revision) {
    std::lock_guard lock(impl_->mutex);
    const auto size = static_cast<std::int64_t>(content.size());
    // A file at the same path is replaced, and the repository is created by its first file.
    impl_->repos[repo + "@" + revision][path] = HubFile{std::move(content), false, size, lfs};
}

void TestHub::addGeneratedFile(const std::string& repo, const std::string& path, std::int64_t size,
                               const std::string& revision) {
    std::lock_guard lock(impl_->mutex);
    // Generated files are always listed as LFS files.
    impl_->repos[repo + "@" + revision][path] = HubFile{{}, true, size, true};
}

// A generated byte depends only on its offset. For example, offset 1048570 with length 10 takes
// the last 6 bytes of the 1048576-byte block, then its first 4.
std::string TestHub::generatedContent(std::int64_t offset, std::int64_t length) {
    const auto& block = generatedBlock();
    const auto blockSize = static_cast<std::int64_t>(block.size());
    std::string out;
    out.reserve(static_cast<std::size_t>(length));
    while (length > 0) {
        const auto at = offset % blockSize;
        const auto n = std::min(length, blockSize - at);
        out.append(block, static_cast<std::size_t>(at), static_cast<std::size_t>(n));
        offset += n;
        length -= n;
    }
    return out;
}

void TestHub::setPageSize(std::size_t entriesPerPage) {
    std::lock_guard lock(impl_->mutex);
    // The new size applies to listings served afterwards; 0 goes back to a single page.
    impl_->pageSize = entriesPerPage;
}

void TestHub::setAnswer(const std::string& path, Answer answer) {
    std::lock_guard lock(impl_->mutex);
    // Answers are keyed on the decoded path without the query and replace any earlier answer for
    // that path.
    impl_->answers[path] = std::move(answer);
}

void TestHub::clearAnswers() {
    std::lock_guard lock(impl_->mutex);
    impl_->answers.clear();
}

void TestHub::addFault(FaultRule rule) {
    std::lock_guard lock(impl_->mutex);
    // Rules are tried in the order they were added, and the first match wins.
    impl_->faults.push_back(std::move(rule));
}

void TestHub::clearFaults() {
    std::lock_guard lock(impl_->mutex);
    impl_->faults.clear();
}

void TestHub::releaseStalls() {
    {
        std::lock_guard lock(impl_->mutex);
        // Frees every stall already waiting; stalls that begin after this wait for the next
        // release.
        ++impl_->stallGeneration;
    }
    impl_->stallChanged.notify_all();
}

std::size_t TestHub::stallsRunOut() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->stallsRunOut;
}

std::vector<TestHub::Request> TestHub::requests() const {
    std::lock_guard lock(impl_->mutex);
    // The copy is taken under the lock, so it does not change as more requests arrive.
    return impl_->requests;
}

std::size_t TestHub::countRequests(const std::string& pathContains) const {
    std::lock_guard lock(impl_->mutex);
    // The match is a substring match, so an empty text counts every request.
    return static_cast<std::size_t>(std::count_if(impl_->requests.begin(), impl_->requests.end(), [&](const Request& r) {
        return r.path.find(pathContains) != std::string::npos;
    }));
}

void TestHub::clearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
}

// A stored file's strong ETag is the SHA-256 of its content in hex, inside double quotes.
std::string TestHub::strongETag(const std::string& content) {
    std::string tag(1, '"');  // appended piece by piece: GCC 12 misreports "\"" + string at -O3
    tag.append(platform::Digest::hex(platform::Digest::Algorithm::sha256, content));
    tag.push_back('"');
    return tag;
}

}  // namespace testsupport
