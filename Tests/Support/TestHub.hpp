#pragma once
// A model hub for tests, served on 127.0.0.1 at an ephemeral port: repositories built at test time
// (tree listings under "/api/models/<repo>/tree/<revision>[/<dir>]", paged through "Link"; files under
// "/<repo>/resolve/<revision>/<path>" with ranges, If-Range, a strong ETag and Last-Modified), fixed
// answers for chosen paths, and switchable faults. Every request is recorded.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class TestHub {
public:
    enum class Fault {
        repeatedCursor,          // the last listing page links back to the first one
        rateLimited429,          // 429, with "Retry-After" when `retryAfter` is given
        unavailable503,          // 503, with "Retry-After" when `retryAfter` is given
        serverError500,
        notFound404,
        rangeNotSatisfiable416,
        ignoreRange,             // a ranged file request gets the whole file with 200
        htmlPage,                // 200 with an HTML page served as `contentType`
        truncatedBody,           // announces the whole length, sends `afterBytes` body bytes, then closes
        stallAfterHeaders,       // sends the head and `afterBytes` body bytes, then nothing until released
        weakETag,                // the file's ETag is weak ("W/...")
        dripBody,                // sends the body `afterBytes` at a time, `dripInterval` seconds apart
        ignoreIfRange,           // a ranged file request gets 206 whatever "If-Range" names
    };
    // The body faults (truncatedBody, stallAfterHeaders, dripBody) hit listings as well as files.

    struct FaultRule {
        Fault fault = Fault::serverError500;
        std::string pathContains{};  // hits requests whose path holds this text ("" hits every request)
        int times = -1;            // matching requests it hits; -1: all of them
        std::optional<std::string> retryAfter{};
        std::int64_t afterBytes = 0;
        std::string contentType = "text/html; charset=utf-8";
        double dripInterval = 0.05;
        bool holdHead = false;  // answer nothing (not even the head) until released, then as the fault says
    };

    struct Answer {
        int status = 200;
        std::string body{};
        std::string contentType = "application/json";
        std::vector<std::pair<std::string, std::string>> headers{};
        bool chunked = false;  // sent without a length, in chunked transfer encoding
    };

    struct Request {
        std::string method;
        std::string path;    // decoded, without the query
        std::string target;  // as sent
        std::map<std::string, std::string> headers;  // names in lower case
        std::optional<std::string> header(const std::string& lowerCaseName) const;
    };

    TestHub();
    ~TestHub();
    TestHub(const TestHub&) = delete;
    TestHub& operator=(const TestHub&) = delete;

    // "http://127.0.0.1:<port>"
    std::string baseURL() const;
    int port() const;

    // Adds a file to `repo` ("owner/name") at `revision`; its folders appear in the listing. An LFS file
    // is listed with its SHA-256 under "lfs"; any other with its git blob id as "oid".
    void addFile(const std::string& repo, const std::string& path, std::string content, bool lfs = false,
                 const std::string& revision = "main");
    // Adds a file of `size` bytes whose content is generatedContent(); it is never held in memory whole.
    void addGeneratedFile(const std::string& repo, const std::string& path, std::int64_t size,
                          const std::string& revision = "main");
    // Bytes [offset, offset + length) of every generated file.
    static std::string generatedContent(std::int64_t offset, std::int64_t length);
    // Entries per listing page; 0 (the default) serves each directory in one page. A listing asked with
    // "recursive=true" holds the whole subtree (folders and files), and its next-page links keep asking so.
    void setPageSize(std::size_t entriesPerPage);

    // Answers requests whose path equals `path` with `answer`, before anything else is looked at.
    void setAnswer(const std::string& path, Answer answer);
    // Forgets every answer setAnswer gave: the files and faults answer again.
    void clearAnswers();

    void addFault(FaultRule rule);
    void clearFaults();
    // Lets every stalled answer go on sending.
    void releaseStalls();
    // Stalled answers that went on by themselves, their hold of 30 s having run out before a release.
    std::size_t stallsRunOut() const;

    std::vector<Request> requests() const;
    std::size_t countRequests(const std::string& pathContains) const;
    void clearRequests();

    // The validators served with a file of this content.
    static std::string strongETag(const std::string& content);
    static constexpr const char* lastModified = "Wed, 21 Oct 2015 07:28:00 GMT";

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
