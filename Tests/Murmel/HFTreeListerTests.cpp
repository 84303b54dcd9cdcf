/*
 * Runs HFTreeLister::listTree against an in-process TestHub, scripted fetch functions and a raw
 * HTTP server, checking both the files it returns and the requests it sends. The fixture ties the
 * hub to the environment and installs a ManualClock, so back-offs, watchdog windows and the
 * listing deadline move only when a test advances them. It also builds the production fetch on
 * HFClient's shared session. listTree requests one tree page per folder and cursor, asks the
 * include rule about entries before following or judging them, and returns whole paths
 * depth-first.
 */
#include "HubTestEnvironment.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/Shared/Download/HFTreeLister.hpp"
#include "Murmel/Shared/SystemInfo.hpp"
#include "Platform/Crypto/Digest.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ManualClock.hpp"
#include "Support/RawHttpServer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <sys/resource.h>

using murmel::DownloadError;
using murmel::HFTreeLister;
using murmel::RemoteFile;
using testsupport::TestHub;

namespace {

class HFTreeListerTest : public ::testing::Test {
protected:
    TestHub hub;
    // Declared after hub, so the hub exists before the environment takes its address and outlives
    // it.
    testsupport::HubTestEnvironment environment{&hub};
    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    // Installs the manual clock for the fixture's lifetime; it is declared after clock, which it
    // needs.
    platform::Clock::Scoped scopedClock{clock};
    // Initialized last, after the environment and the clock are in place, from the session that
    // production code uses.
    HFTreeLister::Fetch fetch = HFTreeLister::fetch(murmel::HFClient::session());

    // Waits (briefly, in real time) until `condition` holds: the listing runs on another thread.
    template <typename Condition>
    static bool eventually(Condition condition) {
        // Polls every 5 ms for up to 2000 rounds, about ten seconds of real time, then checks once
        // more.
        for (int i = 0; i < 2000; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return condition();
    }

    // An include rule that keeps every file and follows every folder.
    static bool all(const std::string&, bool) { return true; }

    // An empty startingAt lists from the repository root; any other value lists only that folder
    // and what lies below it.
    std::vector<RemoteFile> list(const std::string& startingAt = "", const HFTreeLister::Include& include = all) {
        return HFTreeLister::listTree("o/r", "main", startingAt, include, fetch);
    }

    std::vector<std::string> paths(const std::vector<RemoteFile>& files) {
        std::vector<std::string> out;
        for (const auto& f : files) out.push_back(f.path);
        return out;
    }

    // Returns the request targets as the hub received them, in order, with path and query.
    std::vector<std::string> listingPaths() {
        std::vector<std::string> out;
        for (const auto& r : hub.requests()) out.push_back(r.target);
        return out;
    }

    void fillRepository() {
        hub.addFile("o/r", "config.json", R"({"a":1})");
        hub.addFile("o/r", "Encoder.mlmodelc/coremldata.bin", "manifest");
        // The last argument stores the file as LFS, so the listing gives it a SHA-256 content id
        // instead of a git blob id.
        hub.addFile("o/r", "Encoder.mlmodelc/weights/weight.bin", std::string(2048, 'w'), true);
        hub.addFile("o/r", "vocab.json", "[]");
    }

    // Expects `body` to fail with DownloadError of `code`.
    template <typename Body>
    static void expectDownloadError(Body body, DownloadError::Code code, const std::string& text = {}) {
        // The body must throw a DownloadError, and when text is given, what() must equal it whole.
        // Any other exception type passes through to the test.
        try {
            body();
            ADD_FAILURE() << "no error";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.code(), code) << e.what();
            if (!text.empty()) {
                EXPECT_EQ(std::string(e.what()), text);
            }
        }
    }
};

// A fetch that answers every page with `pages[path]` and records the paths asked for.
struct ScriptedFetch {
    // Keyed by URL path alone, so a query is ignored. A path with no entry is answered with "[]",
    // an empty folder.
    std::map<std::string, std::string> pages;
    std::vector<std::string> asked;

    // The lambda captures this, so the ScriptedFetch must outlive every listing that uses it. Each
    // answer is 200 with no headers, hence no Link header and never a further page.
    HFTreeLister::Fetch function() {
        return [this](const platform::URL& url) {
            asked.push_back(url.path());
            const auto it = pages.find(url.path());
            const std::string body = it == pages.end() ? "[]" : it->second;
            HFTreeLister::FetchResult result{{}, platform::HTTPResponse{url, 200, {}}};
            result.body.resize(body.size());
            std::memcpy(result.body.data(), body.data(), body.size());
            return result;
        };
    }
};

}  // namespace

// The order shows that a folder's files are listed where the folder appears, before the entries
// that follow it.
TEST_F(HFTreeListerTest, ListsDepthFirstWithWholePathsSizesAndContentIDs) {
    fillRepository();
    const auto files = list();
    EXPECT_EQ(paths(files), (std::vector<std::string>{"Encoder.mlmodelc/coremldata.bin", "Encoder.mlmodelc/weights/weight.bin",
                                                      "config.json", "vocab.json"}));
    EXPECT_EQ(files[1].size, 2048);
    // The LFS file's id is the SHA-256 of its 2048 bytes.
    EXPECT_EQ(files[1].contentID, RemoteFile::ContentID::lfsSHA256(platform::Digest::hex(
                                      platform::Digest::Algorithm::sha256, std::string(2048, 'w'))));
    // A regular file's id is the git blob SHA-1: a header for its 7 bytes, then the content.
    platform::Digest blob = platform::Digest::gitBlobSHA1(7);
    blob.update(R"({"a":1})");
    EXPECT_EQ(files[2].contentID, RemoteFile::ContentID::gitBlobSHA1(blob.finishHex()));
    // There is one request per folder (the root, Encoder.mlmodelc and its weights folder) and none
    // for files.
    EXPECT_EQ(listingPaths(), (std::vector<std::string>{"/api/models/o/r/tree/main", "/api/models/o/r/tree/main/Encoder.mlmodelc",
                                                        "/api/models/o/r/tree/main/Encoder.mlmodelc/weights"}));

    hub.clearRequests();
    // Starting inside a folder sends one request for that folder alone, yet the paths still come
    // back whole from the repository root.
    EXPECT_EQ(paths(list("Encoder.mlmodelc/weights")), (std::vector<std::string>{"Encoder.mlmodelc/weights/weight.bin"}));
    EXPECT_EQ(listingPaths(), (std::vector<std::string>{"/api/models/o/r/tree/main/Encoder.mlmodelc/weights"}));
}

TEST_F(HFTreeListerTest, TheIncludeRulePrunesWithoutRequests) {
    fillRepository();
    std::vector<std::pair<std::string, bool>> asked;
    // The rule is told whether each entry is a folder. Refusing Encoder.mlmodelc means it is never
    // listed, so the hub sees only the root request; refusing vocab.json drops just that file.
    const auto files = list("", [&](const std::string& path, bool isDirectory) {
        asked.emplace_back(path, isDirectory);
        return path != "Encoder.mlmodelc" && path != "vocab.json";
    });
    EXPECT_EQ(paths(files), (std::vector<std::string>{"config.json"}));
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, bool>>{{"Encoder.mlmodelc", true}, {"config.json", false}, {"vocab.json", false}}));
    EXPECT_EQ(hub.requests().size(), 1u);
}

TEST_F(HFTreeListerTest, FollowsLinkPagesAndStopsAtARepeatedCursor) {
    for (int i = 0; i < 5; ++i) hub.addFile("o/r", "f" + std::to_string(i) + ".bin", "x");
    hub.addFile("o/r", "sub/a.bin", "a");
    hub.addFile("o/r", "sub/b.bin", "b");
    hub.addFile("o/r", "sub/c.bin", "c");
    // With pages of two entries, the root's five files plus the sub folder fill three pages and
    // the folder's three files fill two more, five requests in all.
    hub.setPageSize(2);
    EXPECT_EQ(paths(list()), (std::vector<std::string>{"f0.bin", "f1.bin", "f2.bin", "f3.bin", "f4.bin", "sub/a.bin",
                                                       "sub/b.bin", "sub/c.bin"}));
    EXPECT_EQ(hub.countRequests("/api/models/"), 5u);

    // The sub-folder's last page points back at its first: that listing stops, the parent goes on.
    hub.clearRequests();
    // The fault makes the sub folder's last page link back to its first. The lister notices the
    // repeated cursor, logs once and keeps the two pages it has, so all eight files still come
    // back.
    hub.addFault({.fault = TestHub::Fault::repeatedCursor, .pathContains = "tree/main/sub"});
    testsupport::ScopedLogCapture capture;
    EXPECT_EQ(paths(list()).size(), 8u);
    EXPECT_EQ(capture->messages("HFTreeLister"),
              (std::vector<std::string>{"Pagination cursor for sub repeats " + hub.baseURL() +
                                        "/api/models/o/r/tree/main/sub; stopping after 2 page(s)."}));

    hub.clearFaults();
    // "tree/main" matches the root's listing as well as the folder's. The root ends after three
    // pages, and its message is logged last.
    hub.addFault({.fault = TestHub::Fault::repeatedCursor, .pathContains = "tree/main"});
    capture->clear();
    EXPECT_EQ(paths(list()).size(), 8u);
    EXPECT_EQ(capture->messages("HFTreeLister").back(),  // the root finishes last
              "Pagination cursor for repo root repeats " + hub.baseURL() + "/api/models/o/r/tree/main; stopping after 3 page(s).");
}

TEST_F(HFTreeListerTest, AnEmptyFirstPageMakesOneRequest) {
    // An empty array as the first page ends the listing with no files and no second request.
    hub.setAnswer("/api/models/o/empty/tree/main", {.body = "[]"});
    EXPECT_TRUE(HFTreeLister::listTree("o/empty", "main", "", all, fetch).empty());
    EXPECT_EQ(hub.requests().size(), 1u);
}

TEST_F(HFTreeListerTest, HubFailures) {
    fillRepository();
    // The fault answers the first root request with an HTML page. The listing is refused as
    // markup, with no retry that would have reached the sound page.
    hub.addFault({.fault = TestHub::Fault::htmlPage, .pathContains = "tree/main", .times = 1});
    expectDownloadError([&] { list(); }, DownloadError::Code::htmlErrorResponse);
    // A body that is not JSON reaches the caller as the parser's own exception, not as a
    // DownloadError.
    hub.setAnswer("/api/models/o/text/tree/main", {.body = "not json", .contentType = "text/plain"});
    EXPECT_THROW(HFTreeLister::listTree("o/text", "main", "", all, fetch), nlohmann::json::parse_error);
    // An array holding a non-object, or an object at the top level, is refused as an invalid
    // response.
    hub.setAnswer("/api/models/o/mixed/tree/main", {.body = R"([{"path":"a","type":"file"}, 3])"});
    expectDownloadError([&] { HFTreeLister::listTree("o/mixed", "main", "", all, fetch); }, DownloadError::Code::invalidResponse);
    hub.setAnswer("/api/models/o/object/tree/main", {.body = R"({"error":"odd"})"});
    expectDownloadError([&] { HFTreeLister::listTree("o/object", "main", "", all, fetch); }, DownloadError::Code::invalidResponse);

    // A base URL that does not parse makes list throw the registry's own error type.
    murmel::ModelRegistry::setBaseURL("not a hub");
    EXPECT_THROW(list(), murmel::ModelRegistry::Error);
}

// A page naming a file in bytes that are not UTF-8 is refused with the parser's error, whose message quotes
// what it read last: the name's well-formed part as it is, the other bytes escaped, so that the message
// itself is UTF-8.
TEST_F(HFTreeListerTest, ANameThatIsNotUTF8IsQuotedEscapedInTheError) {
    // Counting the body's bytes from 1: the key "path" and its colon end at byte 23, the opening
    // quote is byte 24, "voix/" runs to 29, the two bytes of é to 31 and "lan" to 34. So byte
    // 0xC0, which no UTF-8 text may hold, is byte 35, the position the error reports.
    hub.setAnswer("/api/models/o/r/tree/main",
                  {.body = "[{\"type\":\"file\",\"path\":\"voix/\u00e9lan\xC0\xAF.bin\",\"size\":3}]"});
    try {
        list();
        ADD_FAILURE() << "listed";
    } catch (const nlohmann::json::parse_error& error) {
        const std::string message = error.what();
        EXPECT_TRUE(platform::utf8::isValid(message)) << message;
        EXPECT_TRUE(message.ends_with("ill-formed UTF-8 byte; last read: '\"voix/\u00e9lan\\xc0'")) << message;
        EXPECT_EQ(error.byte, 35u);
    }
}

TEST_F(HFTreeListerTest, StatusErrorsAreReportedAsSuchAndTransientOnesRetried) {
    // Each case fixes the hub's answer, the expected message, the number of requests and the waits
    // it should cause.
    struct Case {
        std::string repo;
        TestHub::Answer answer;
        std::string description;
        std::size_t requests;
        std::vector<double> sleeps;
    };
    // 401, 403 and 404 fail at once, with one request and no wait. 500 is retried with waits of 1,
    // 2 and 4 s, four requests in all, and 429 waits the 10 s its Retry-After asks each time. The
    // "[]" bodies show that the status, not the body, decides.
    const std::vector<Case> cases = {
        {"o/gated", {.status = 401, .body = R"({"error":"Access to model o/gated is restricted."})"},
         "Failed to download the file list of o/gated at main: HTTP 401: authentication needed (the repository is "
         "gated or private; set HF_TOKEN to an access token)", 1, {}},
        {"o/private", {.status = 403, .body = R"({"error":"forbidden"})"},
         "Failed to download the file list of o/private at main: HTTP 403: access denied (the access token may not "
         "read this gated or private repository)", 1, {}},
        {"o/gone", {.status = 404, .body = R"({"error":"Repository not found"})"},
         "Failed to download the file list of o/gone at main: HTTP 404: not found (the hub has no such repository, "
         "revision or folder)", 1, {}},
        // A server error whose body happens to be an empty array is not an empty repository.
        {"o/broken", {.status = 500, .body = "[]"},
         "Failed to download the file list of o/broken at main: HTTP 500: server error", 4, {1, 2, 4}},
        {"o/busy", {.status = 429, .body = "[]", .headers = {{"Retry-After", "10"}}},
         "Hugging Face rate limit encountered: Rate limited while listing files (HTTP 429)", 4, {10, 10, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.repo);
        hub.clearRequests();
        // The clock keeps every wait since the fixture began, so only the waits after this index
        // belong to the current case.
        const auto before = clock->sleeps().size();
        hub.setAnswer("/api/models/" + c.repo + "/tree/main", c.answer);
        try {
            HFTreeLister::listTree(c.repo, "main", "", all, fetch);
            ADD_FAILURE() << "no error";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.what(), c.description);
        }
        EXPECT_EQ(hub.requests().size(), c.requests);
        const auto sleeps = clock->sleeps();
        EXPECT_EQ(std::vector<double>(sleeps.begin() + static_cast<std::ptrdiff_t>(before), sleeps.end()), c.sleeps);
    }

    // A transient failure of one page is retried and the listing goes on; the rate limit names the folder.
    fillRepository();
    hub.clearRequests();
    // Two one-time faults: the weights folder's first request gets 503 with Retry-After 3, and the
    // first request matching "tree/main", which is the root's, gets 500. Each of those pages is
    // tried again, so three folders plus two retries make five requests.
    hub.addFault({.fault = TestHub::Fault::unavailable503, .pathContains = "weights", .times = 1, .retryAfter = "3"});
    hub.addFault({.fault = TestHub::Fault::serverError500, .pathContains = "tree/main", .times = 1});
    testsupport::ScopedLogCapture capture;
    EXPECT_EQ(list().size(), 4u);
    EXPECT_EQ(hub.countRequests("/api/models/"), 5u);
    // The root's retry waits the 1.0 s back-off, while the weights folder's retry waits the hub's
    // 3.0 s. The rate-limit message names the folder being listed.
    EXPECT_EQ(capture->messages("HFTreeLister"),
              (std::vector<std::string>{
                  "Download attempt 1 for the file list of o/r at main failed: Failed to download the file list of o/r "
                  "at main: HTTP 500: server error. Retrying in 1.0s.",
                  "Download attempt 1 for the file list of o/r/Encoder.mlmodelc/weights at main failed: Hugging Face "
                  "rate limit encountered: Rate limited while listing files in Encoder.mlmodelc/weights (HTTP 503). "
                  "Retrying in 3.0s (server Retry-After)."}));
}

TEST_F(HFTreeListerTest, AListingIsBoundedInPagesAndInTime) {
    // A hub that answers every page with a new cursor.
    int fetched = 0;
    double secondsPerPage = 0;
    // Every page lists the same f.bin and links to a new cursor. A repeated identical entry is
    // listed once, so only the bounds can end this listing.
    const HFTreeLister::Fetch endless = [&](const platform::URL& url) {
        ++fetched;
        clock->advance(secondsPerPage);
        platform::HTTPHeaders headers;
        headers.set("Link", "<" + hub.baseURL() + "/api/models/o/r/tree/main?cursor=" + std::to_string(fetched) +
                                ">; rel=\"next\"");
        HFTreeLister::FetchResult result{{}, platform::HTTPResponse{url, 200, std::move(headers)}};
        const std::string body = R"([{"type":"file","path":"f.bin","size":1}])";
        result.body.resize(body.size());
        std::memcpy(result.body.data(), body.data(), body.size());
        return result;
    };
    // With no time passing, the page bound ends the listing after exactly maximumPages fetches.
    expectDownloadError([&] { HFTreeLister::listTree("o/r", "main", "", all, endless); }, DownloadError::Code::downloadFailed,
                        "Failed to download the file list of o/r at main: the hub kept paging past 1000 pages; "
                        "stopped following it");
    EXPECT_EQ(fetched, HFTreeLister::maximumPages);

    fetched = 0;
    // At 100 s a page, the sixth fetch brings the clock to 600 s, not yet over the bound. The
    // seventh brings it to 700 s and the listing stops, so fetched is 7.
    secondsPerPage = 100;
    expectDownloadError([&] { HFTreeLister::listTree("o/r", "main", "", all, endless); }, DownloadError::Code::downloadFailed,
                        "Failed to download the file list of o/r at main: listing took longer than 600 s; stopped");
    EXPECT_EQ(fetched, 7);
}

TEST_F(HFTreeListerTest, FolderNamesArePercentEncodedInListingURLs) {
    hub.addFile("o/r", "my dir/a.bin", "a");
    hub.addFile("o/r", "x#y/b.bin", "b");
    hub.addFile("o/r", "q?r/c.bin", "c");
    hub.addFile("o/r", "100%/d.bin", "d");
    // Paths come back as the hub names them. Only the folder in each request target is
    // percent-encoded: space as %20, # as %23, ? as %3F and % itself as %25.
    EXPECT_EQ(paths(list()), (std::vector<std::string>{"100%/d.bin", "my dir/a.bin", "q?r/c.bin", "x#y/b.bin"}));
    EXPECT_EQ(listingPaths(), (std::vector<std::string>{"/api/models/o/r/tree/main", "/api/models/o/r/tree/main/100%25",
                                                        "/api/models/o/r/tree/main/my%20dir",
                                                        "/api/models/o/r/tree/main/q%3Fr",
                                                        "/api/models/o/r/tree/main/x%23y"}));
}

TEST_F(HFTreeListerTest, AListingThatStallsIsCancelledByTheWatchdogAndRetried) {
    fillRepository();
    // The Encoder.mlmodelc listing sends its headers and 10 bytes, then stalls. With a minimum of
    // 1000 bytes per 120 s window, the watchdog will judge it stalled.
    hub.addFault({.fault = TestHub::Fault::stallAfterHeaders, .pathContains = "tree/main/Encoder.mlmodelc", .times = 1,
                  .afterBytes = 10});
    const auto watched = HFTreeLister::fetch(murmel::HFClient::session(),
                                             {.timeout = 30, .minStallBytes = 1000, .stallWindow = 120});
    testsupport::ScopedLogCapture capture;
    auto running = std::async(std::launch::async, [&] { return HFTreeLister::listTree("o/r", "main", "", all, watched); });
    // Two timers: the watchdog's window and the listing's deadline.
    ASSERT_TRUE(eventually([&] { return hub.countRequests("tree/main/Encoder.mlmodelc") == 1 && clock->pendingTimers() == 2; }));
    // Once the request is in flight and both timers are pending, moving the clock 120 s fires the
    // watchdog. It cancels the request, which is retried after a 1.0 s wait.
    clock->advance(120);
    ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(running.get().size(), 4u);
    EXPECT_EQ(hub.countRequests("tree/main/Encoder.mlmodelc"), 3u);  // the stalled one again, then its folder
    const auto lines = capture->messages("HFTreeLister");
    // Only the stall is logged; the retried page and the rest of the listing succeed.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Download attempt 1 for the file list of o/r/Encoder.mlmodelc at main failed: Download of "
                        "/api/models/o/r/tree/main/Encoder.mlmodelc stalled (no meaningful progress for 120s); "
                        "cancelled for retry.. Retrying in 1.0s.");
    hub.releaseStalls();
}

TEST_F(HFTreeListerTest, AListingThatGoesSilentEndsAfterTheConfiguredTimeout) {
    fillRepository();
    hub.addFault({.fault = TestHub::Fault::stallAfterHeaders, .pathContains = "tree/main", .times = 1});
    // The watchdog is off and the timeout is 1 s. The root answer stalls after its headers and
    // times out, and the retry lists all four files.
    const auto timed = HFTreeLister::fetch(murmel::HFClient::session(), {.timeout = 1, .minStallBytes = 0, .stallWindow = 0});
    auto running = std::async(std::launch::async, [&] { return HFTreeLister::listTree("o/r", "main", "", all, timed); });
    ASSERT_EQ(running.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    EXPECT_EQ(running.get().size(), 4u);
    EXPECT_EQ(clock->sleeps(), std::vector<double>{1.0});  // the timed-out page was tried again
    hub.releaseStalls();
}

TEST_F(HFTreeListerTest, OfflineModeSendsNothing) {
    fillRepository();
    // With offline mode on, the listing fails before sending anything, and the message names the
    // blocked listing path.
    murmel::HFClient::setOfflineMode(true);
    expectDownloadError([&] { list(); }, DownloadError::Code::networkDisabled,
                        "Murmel offline mode: listTree(/api/models/o/r/tree/main) blocked");
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(HFTreeListerTest, TheTokenGoesToTheHubButNotToAnotherServer) {
    TestHub elsewhere;
    // A second hub on its own base URL holds the page that the first hub's Link header points to.
    elsewhere.setAnswer("/api/models/o/r/tree/main", {.body = R"([{"type":"file","path":"late.bin","size":1}])"});
    hub.setAnswer("/api/models/o/r/tree/main",
                  {.body = R"([{"type":"file","path":"first.bin","size":1}])",
                   .headers = {{"Link", "<" + elsewhere.baseURL() + "/api/models/o/r/tree/main>; rel=\"next\""}}});
    platform::Environment::Scoped token("HF_TOKEN", "hub-token");
    EXPECT_EQ(paths(list()), (std::vector<std::string>{"first.bin", "late.bin"}));
    // The hub's own page carries the token; the page fetched from the other server carries none.
    EXPECT_EQ(hub.requests().back().header("authorization"), "Bearer hub-token");
    ASSERT_EQ(elsewhere.requests().size(), 1u);
    EXPECT_FALSE(elsewhere.requests().back().header("authorization"));
}

TEST_F(HFTreeListerTest, EntryRules) {
    const std::string sha1(40, 'a');
    const std::string sha256 = "ABCDEF" + std::string(58, '0');
    ScriptedFetch scripted;
    scripted.pages["/api/models/o/r/tree/main"] = R"([
        {"type":"file","path":"plain.bin","oid":")" + sha1 + R"(","size":12},
        {"type":"file","path":"lfs.bin","oid":"own","size":5,"lfs":{"oid":")" + sha256 + R"(","size":999}},
        {"type":"file","path":"lfs-null.bin","oid":"own","lfs":null},
        {"type":"file","path":"no-size.bin"},
        {"type":"file","path":"null-size.bin","size":null,"oid":null},
        {"type":"file","path":"whole-float.bin","size":12.0},
        {"type":"file","path":"zero.bin","size":0},
        {"type":"file","path":"last-wins.bin","size":"x","size":7,"oid":3,"oid":")" + sha1 + R"("},
        {"path":"untyped.bin"},
        {"type":"unknown","path":"odd.bin","size":-5},
        {"type":"file"},
        {"type":"file","path":7},
        {"type":"directory","path":"skipped","oid":"not read"}
    ])";
    // The rule refuses the folder, so its page is never requested.
    const auto files = HFTreeLister::listTree("o/r", "main", "", [](const std::string& path, bool) { return path != "skipped"; },
                                              scripted.function());
    using ID = RemoteFile::ContentID;
    // lfs.bin takes its id from lfs.oid (uppercase hex is accepted) and its size from the
    // top-level size, 5 rather than 999. Where an lfs member is present, even as null, the
    // top-level oid is not taken as a git id. A missing or null size gives -1, 12.0 gives 12, and
    // for a repeated key the last value counts. Entries with no type, an unknown type or no string
    // path are skipped, not refused.
    const std::vector<RemoteFile> expected = {
        {"plain.bin", 12, ID::gitBlobSHA1(sha1)},
        {"lfs.bin", 5, ID::lfsSHA256(sha256)},
        {"lfs-null.bin", -1, std::nullopt},
        {"no-size.bin", -1, std::nullopt},
        {"null-size.bin", -1, std::nullopt},
        {"whole-float.bin", 12, std::nullopt},
        {"zero.bin", 0, std::nullopt},
        {"last-wins.bin", 7, ID::gitBlobSHA1(sha1)},
    };
    EXPECT_EQ(files, expected);
}

// A size or content id that is there but malformed would switch its check off: the file would be taken
// at any length, or with any content. Such an entry is refused; one that lists none keeps the rule
// above. Served by the hub, so the page goes through the production fetch and parser.
TEST_F(HFTreeListerTest, AFileWhoseSizeOrContentIDIsMalformedIsRefused) {
    const std::string sha1(40, 'a');
    const std::string sha256(64, 'b');
    // Each case gives w.bin one malformed member: a size that is negative, fractional, too large
    // or not a number, or an lfs or git id of the wrong length, form or type. w.bin follows a
    // sound ok.bin; the whole listing is refused, and exactly one log line names w.bin.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a negative size", R"("size":-5)"},
        {"a size in a string", R"("size":"400")"},
        {"a fractional size", R"("size":1.5)"},
        {"a size past 2^63", R"("size":9223372036854775808)"},
        {"a size of 1e300", R"("size":1e300)"},
        {"a size that is an object", R"("size":{"bytes":3})"},
        {"a size of true", R"("size":true)"},
        {"an lfs id of 63 digits", R"("lfs":{"oid":")" + sha256.substr(1) + R"("})"},
        {"an lfs id of 65 digits", R"("lfs":{"oid":")" + sha256 + R"(b"})"},
        {"an lfs id that is not hexadecimal", R"("lfs":{"oid":")" + std::string(64, 'g') + R"("})"},
        {"an lfs id prefixed with its kind", R"("lfs":{"oid":"sha256:)" + sha256 + R"("})"},
        {"an lfs id that is a number", R"("lfs":{"oid":12})"},
        {"an lfs id of null", R"("lfs":{"oid":null})"},
        {"an lfs object without an id", R"("oid":")" + sha1 + R"(","lfs":{})"},
        {"an lfs that is a string", R"("lfs":")" + sha256 + R"(")"},
        {"an lfs that is an array", R"("lfs":[")" + sha256 + R"("])"},
        {"a git id of 39 digits", R"("oid":")" + sha1.substr(1) + R"(")"},
        {"a git id that is not hexadecimal", R"("oid":")" + std::string(40, 'z') + R"(")"},
        {"a git id that is a number", R"("oid":1234)"},
        {"a git id that is an object", R"("oid":{"sha1":")" + sha1 + R"("})"},
    };
    for (const auto& [name, members] : cases) {
        SCOPED_TRACE(name);
        hub.setAnswer("/api/models/o/r/tree/main",
                      {.body = R"([{"type":"file","path":"ok.bin","size":1},{"type":"file","path":"w.bin",)" + members + "}]"});
        testsupport::ScopedLogCapture capture;
        expectDownloadError([&] { list(); }, DownloadError::Code::invalidResponse);
        const auto lines = capture->messages("HFTreeLister");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("The listing gives \"w.bin\" a ")) << lines[0];
    }
    // What the include rule leaves out is not judged.
    hub.setAnswer("/api/models/o/r/tree/main", {.body = R"([{"type":"file","path":"ok.bin","size":1},{"type":"file","path":"w.bin","size":-5}])"});
    // Excluded by the rule, w.bin keeps its negative size without causing a refusal.
    EXPECT_EQ(paths(list("", [](const std::string& path, bool) { return path == "ok.bin"; })), std::vector<std::string>{"ok.bin"});
}

TEST_F(HFTreeListerTest, UnsafeEntriesAreRejectedNeverFollowed) {
    // Each of these file paths is refused: an absolute path, . and .. segments, a backslash, NUL,
    // empty segments, a trailing slash, an empty path, and control characters inside the name.
    const std::vector<std::string> unsafeFiles = {"/etc/passwd", "../x.bin", "a/../../x.bin", "a/./b.bin", "a\\b.bin",
                                                  std::string("a\0b", 3), "a//b.bin", "a/", "", "a\nb.bin", "a\tb.bin",
                                                  "a\rb.bin", "a\x7f.bin", "a\xc2\x85.bin", "a\xc2\x9b.bin"};
    for (const auto& path : unsafeFiles) {
        ScriptedFetch scripted;
        scripted.pages["/api/models/o/r/tree/main"] = nlohmann::json::array({{{"type", "file"}, {"path", path}}}).dump();
        expectDownloadError([&] { HFTreeLister::listTree("o/r", "main", "", all, scripted.function()); },
                            DownloadError::Code::invalidResponse);
    }
    // Directories must lie strictly below the one listed: itself, an ancestor or a sibling would loop.
    for (const char* entry : {"sub", "", "other", "sub/../sub/deep", "subx/deep"}) {
        ScriptedFetch scripted;
        scripted.pages["/api/models/o/r/tree/main/sub"] =
            nlohmann::json::array({{{"type", "directory"}, {"path", entry}}}).dump();
        scripted.pages["/api/models/o/r/tree/main/other"] =
            nlohmann::json::array({{{"type", "directory"}, {"path", "sub"}}}).dump();
        expectDownloadError([&] { HFTreeLister::listTree("o/r", "main", "sub", all, scripted.function()); },
                            DownloadError::Code::invalidResponse);
        // The refusal comes before the folder is followed, so only sub's page was requested.
        EXPECT_EQ(scripted.asked.size(), 1u) << entry;
    }
    // Files must lie strictly below the directory listed as well: a sub-folder download would write
    // them beside it.
    for (const char* entry : {"other.bin", "sub", "subx/a.bin", "other/sub/a.bin"}) {
        // The sound file sub/fine.bin comes first, so the refusal does not depend on the bad
        // entry's position.
        ScriptedFetch scripted;
        scripted.pages["/api/models/o/r/tree/main/sub"] =
            nlohmann::json::array({{{"type", "file"}, {"path", "sub/fine.bin"}}, {{"type", "file"}, {"path", entry}}}).dump();
        expectDownloadError([&] { HFTreeLister::listTree("o/r", "main", "sub", all, scripted.function()); },
                            DownloadError::Code::invalidResponse);
    }
    // Names that are merely unusual stay listable.
    ScriptedFetch unusual;
    // Non-ASCII letters, spaces, # and ? in a file name are all accepted.
    unusual.pages["/api/models/o/r/tree/main"] =
        R"([{"type":"file","path":"é ü.bin"},{"type":"file","path":"a b#c?d.bin"},{"type":"file","path":"日本.json"}])";
    EXPECT_EQ(HFTreeLister::listTree("o/r", "main", "", all, unusual.function()).size(), 3u);
    // What the include rule leaves out is neither followed nor judged.
    ScriptedFetch scripted;
    // ".." is judged only if the rule keeps it. Here the rule drops it, and ok.bin is listed.
    scripted.pages["/api/models/o/r/tree/main"] = R"([{"type":"directory","path":".."},{"type":"file","path":"ok.bin"}])";
    const auto files = HFTreeLister::listTree("o/r", "main", "", [](const std::string& p, bool) { return p != ".."; },
                                              scripted.function());
    EXPECT_EQ(files.size(), 1u);
}

// A path the hub lists twice would have two transfers of a sub-folder download write one partial file:
// the same entry again (a file repeated, a folder named twice) is listed once; one path given two
// different sizes or ids is refused.
TEST_F(HFTreeListerTest, APathListedTwiceIsListedOnceOrRefusedWhenTheEntriesDiffer) {
    const std::string a(40, 'a');
    const std::string b(40, 'b');
    ScriptedFetch repeated;
    // The file and the folder each appear twice with the same values. Each is listed once, and the
    // folder's page yields sub/b.bin once.
    repeated.pages["/api/models/o/r/tree/main"] = R"([
        {"type":"file","path":"a.bin","oid":")" + a + R"(","size":3},
        {"type":"directory","path":"sub"},
        {"type":"file","path":"a.bin","oid":")" + a + R"(","size":3},
        {"type":"directory","path":"sub"}])";
    repeated.pages["/api/models/o/r/tree/main/sub"] = R"([{"type":"file","path":"sub/b.bin","oid":")" + b + R"(","size":4}])";
    const auto files = HFTreeLister::listTree("o/r", "main", "", all, repeated.function());
    EXPECT_EQ(paths(files), (std::vector<std::string>{"a.bin", "sub/b.bin"}));
    EXPECT_EQ(files[0].size, 3);

    // The second a.bin differs in size in one case and in id in the other; either way the listing
    // is refused.
    for (const std::string& second : {R"({"type":"file","path":"a.bin","oid":")" + a + R"(","size":4})",
                                      R"({"type":"file","path":"a.bin","oid":")" + b + R"(","size":3})"}) {
        ScriptedFetch differing;
        differing.pages["/api/models/o/r/tree/main"] =
            R"([{"type":"file","path":"a.bin","oid":")" + a + R"(","size":3},)" + second + "]";
        expectDownloadError([&] { HFTreeLister::listTree("o/r", "main", "", all, differing.function()); },
                            DownloadError::Code::invalidResponse);
    }
}

// Two paths that would take one place in the cache (one also the folder of the other), and names the
// client writes itself beside what it downloads, in any folder and whatever else is listed: downloading
// them, one file would replace or delete the other, or the client would take a repository file for its
// own (a partial download, a resume validator or its temporary file, the revision marker, a lock).
TEST_F(HFTreeListerTest, PathsThatWouldTakeOnePlaceInTheCacheAreRefused) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> pages;
        bool refused;
    };
    const std::string root = "/api/models/o/r/tree/main";
    const auto file = [](const std::string& path) { return R"({"type":"file","path":")" + path + R"(","size":1})"; };
    const auto folder = [](const std::string& path) { return R"({"type":"directory","path":")" + path + R"("})"; };
    // These are refused: a file beside its .partial or .partial.etag name, .partial.etag's
    // temporary name, or a .partial name alone; the .murmel-revision marker in a folder and its
    // temporary name; .voices.lock; a folder named b.partial; and a file and a folder of one name
    // in either order. The last case keeps names that are only near these, and lists seven files.
    const std::vector<Case> cases = {
        {"a file and its partial", {{root, "[" + file("x.bin") + "," + file("x.bin.partial") + "]"}}, true},
        {"a validator before its file", {{root, "[" + file("x.bin.partial.etag") + "," + file("x.bin") + "]"}}, true},
        {"a partial alone", {{root, "[" + file("x.partial") + "]"}}, true},
        {"a validator's temporary file before its file",
         {{root, "[" + file("w.bin.partial.etag.tmp1") + "," + file("w.bin") + "]"}}, true},
        {"a revision marker in a folder", {{root, "[" + folder("voices") + "]"}, {root + "/voices", "[" + file("voices/.murmel-revision") + "]"}}, true},
        {"a revision marker's temporary file", {{root, "[" + file(".murmel-revision.tmp.12.0") + "]"}}, true},
        {"a lock file", {{root, "[" + file(".voices.lock") + "]"}}, true},
        {"a folder named like a partial", {{root, "[" + folder("b.partial") + "]"}, {root + "/b.partial", "[" + file("b.partial/c.bin") + "]"}}, true},
        {"a file and a folder of one name", {{root, "[" + file("a") + "," + folder("a") + "]"}, {root + "/a", "[" + file("a/b") + "]"}}, true},
        {"a folder, then a file of its name", {{root, "[" + folder("d") + "," + file("d") + "]"}, {root + "/d", "[" + folder("d/e") + "]"},
                                                {root + "/d/e", "[" + file("d/e/f") + "]"}}, true},
        {"names that only look alike", {{root, "[" + file("x.bin") + "," + file("x.binpartial") + "," + file("x.partial.bin") + "," +
                                                   file("a") + "," + folder("ab") + "," + file(".lock") + "," + file("murmel-revision") + "]"},
                                        {root + "/ab", "[" + file("ab/c") + "]"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFetch scripted;
        scripted.pages = c.pages;
        if (c.refused) {
            expectDownloadError([&] { HFTreeLister::listTree("o/r", "main", "", all, scripted.function()); },
                                DownloadError::Code::invalidResponse);
        } else {
            // The seven are the six files at the root and ab/c.
            EXPECT_EQ(HFTreeLister::listTree("o/r", "main", "", all, scripted.function()).size(), 7u);
        }
    }
}

// A listing is kilobytes; one that is not is refused as it arrives, by its announced length or by the
// bytes received, and across pages; a refusal is final.
TEST_F(HFTreeListerTest, AListingBodyIsBoundedInSize) {
    const std::string reason = "Failed to download the file list of o/r at main: the listing is larger than " +
                               std::to_string(HFTreeLister::maximumListingBytes) +
                               " bytes, far more than a model repository's; refused";
    // 64 MiB offered; the client must stop taking it soon after the bound (socket buffers aside).
    const std::int64_t offered = std::int64_t{64} << 20;
    // Both times the server offers a 64 MiB body. Announced, its Content-Length is known before
    // the body arrives; without a length, the count of bytes received must stop it. Either way
    // there is one request, and less than half the offer leaves the server.
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "announced" : "sent without a length");
        testsupport::RawHttpServer server({{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" +
                                                (announced ? "Content-Length: " + std::to_string(offered + 2) + "\r\n" : std::string()) +
                                                "Connection: close\r\n\r\n[",
                                            offered}});
        // Points the lister at the raw server; the hub's base URL is restored after the loop.
        murmel::ModelRegistry::setBaseURL(server.baseURL());
        expectDownloadError([&] { list(); }, DownloadError::Code::downloadFailed, reason);
        EXPECT_EQ(server.requestLines().size(), 1u);
        EXPECT_LT(server.bytesSent(), offered / 2) << "the body was taken in whole";
    }
    murmel::ModelRegistry::setBaseURL(hub.baseURL());
    // Pages each within the bound that together exceed it.
    int fetched = 0;
    const HFTreeLister::Fetch paging = [&](const platform::URL& url) {
        ++fetched;
        platform::HTTPHeaders headers;
        headers.set("Link", "<" + hub.baseURL() + "/api/models/o/r/tree/main?cursor=" + std::to_string(fetched) +
                                ">; rel=\"next\"");
        HFTreeLister::FetchResult result{{}, platform::HTTPResponse{url, 200, std::move(headers)}};
        // For the bound B, each page is B/3 rounded down plus two bytes. Two pages stay under B
        // and the third passes it, so the listing stops after three fetches with the same message
        // as a single oversized body.
        const std::string body = "[" + std::string(HFTreeLister::maximumListingBytes / 3, ' ') + "]";
        result.body.resize(body.size());
        std::memcpy(result.body.data(), body.data(), body.size());
        return result;
    };
    expectDownloadError([&] { HFTreeLister::listTree("o/r", "main", "", all, paging); }, DownloadError::Code::downloadFailed,
                        reason);
    EXPECT_EQ(fetched, 3);
}

// The bound on a listing's time holds while a request runs: a hub that trickles its answer slowly
// enough to keep the watchdog content is still stopped when the listing's time is up.
TEST_F(HFTreeListerTest, TheTimeBoundHoldsWhileAListingTricklesIn) {
    fillRepository();
    // The hub trickles the root answer in small pieces every 0.05 s, and the watchdog is off,
    // leaving the listing's deadline as the only timer.
    hub.addFault({.fault = TestHub::Fault::dripBody, .pathContains = "tree/main", .afterBytes = 1, .dripInterval = 0.05});
    const auto trickling = HFTreeLister::fetch(murmel::HFClient::session(), {.timeout = 30, .minStallBytes = 0, .stallWindow = 0});
    auto running = std::async(std::launch::async, [&] { return HFTreeLister::listTree("o/r", "main", "", all, trickling); });
    // The listing's deadline is the one timer.
    ASSERT_TRUE(eventually([&] { return hub.countRequests("tree/main") == 1 && clock->pendingTimers() == 1; }));
    // One second past maximumDuration the listing ends with the time error and is not retried:
    // there is one request.
    clock->advance(HFTreeLister::maximumDuration + 1);
    ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    expectDownloadError([&] { running.get(); }, DownloadError::Code::downloadFailed,
                        "Failed to download the file list of o/r at main: listing took longer than 600 s; stopped");
    EXPECT_EQ(hub.countRequests("tree/main"), 1u);
}

// A page is read as it is parsed, keeping only what the entry rules read: a page within the byte bound
// whose JSON is mostly shape (millions of empty objects inside one entry) costs memory for its one
// entry, not half a gigabyte of values; and a listing may hold only so many entries over all its pages.
TEST_F(HFTreeListerTest, APageCostsMemoryForTheEntriesItListsNotForItsShape) {
    std::string shape;
    // The body is one entry whose "x" array holds empty objects up to just under the byte bound;
    // only a.bin is listed.
    shape.reserve(HFTreeLister::maximumListingBytes);
    shape = R"([{"type":"file","path":"a.bin","size":1,"x":[)";
    while (shape.size() + 8 < HFTreeLister::maximumListingBytes) shape += "{},";
    shape += "{}]}]";
    hub.setAnswer("/api/models/o/r/tree/main", {.body = std::move(shape)});
    // The peak resident size, in kilobytes, is read before and after the listing.
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    EXPECT_EQ(paths(list()), std::vector<std::string>{"a.bin"});
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The page itself passes through a few buffers of 16 MiB; its values as a document took 450 MB. (A
    // sanitizer keeps freed blocks resident for a while, so its peak says nothing of ours.)
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 160 * 1024) << "kilobytes more at the peak";
#endif

    int fetched = 0;
    std::size_t secondPage = 0;
    // The first page holds 60000 empty objects and links to a second. Empty objects are not files,
    // so nothing is listed, yet every object counts towards maximumEntries across both pages.
    const HFTreeLister::Fetch twoPages = [&](const platform::URL& url) {
        ++fetched;
        platform::HTTPHeaders headers;
        if (fetched == 1) headers.set("Link", "<" + hub.baseURL() + "/api/models/o/r/tree/main?cursor=2>; rel=\"next\"");
        HFTreeLister::FetchResult result{{}, platform::HTTPResponse{url, 200, std::move(headers)}};
        const std::size_t count = fetched == 1 ? 60000 : secondPage;
        std::string body = "[";
        for (std::size_t i = 0; i < count; ++i) body += i == 0 ? "{}" : ",{}";
        body += "]";
        result.body.resize(body.size());
        std::memcpy(result.body.data(), body.data(), body.size());
        return result;
    };
    // Exactly maximumEntries over the two pages passes; one more is refused.
    secondPage = HFTreeLister::maximumEntries - 60000;
    EXPECT_TRUE(HFTreeLister::listTree("o/r", "main", "", all, twoPages).empty());
    fetched = 0;
    secondPage = HFTreeLister::maximumEntries - 60000 + 1;
    expectDownloadError([&] { HFTreeLister::listTree("o/r", "main", "", all, twoPages); }, DownloadError::Code::downloadFailed,
                        "Failed to download the file list of o/r at main: the listing names more than 100000 entries, far "
                        "more than a model repository's; refused");
}

// A page within the byte bound that is all shape is refused for what it is, at a cost in memory of a few
// copies of its bytes (about 85 MB, the test hub's in this process included): 16 MiB of empty entries
// (refused at the entry bound) took 581 MB, 16 MiB of nesting 369 MB. The peak is measured from a reset
// of the kernel's high-water mark.
TEST_F(HFTreeListerTest, AListingOfSixteenMebibytesOfShapeIsRefusedInLittleMemory) {
    // Half a bound of brackets each way makes a body two bytes under the byte bound.
    const std::size_t half = HFTreeLister::maximumListingBytes / 2 - 1;
    struct Case {
        std::string name;
        std::function<std::string()> body;
        std::function<bool(std::exception_ptr)> isRefusal;
    };
    const std::vector<Case> cases = {
        {"empty entries",
         [] {
             std::string body = "[{}";
             while (body.size() + 4 < HFTreeLister::maximumListingBytes) body += ",{}";
             return body + "]";
         },
         [](std::exception_ptr error) {
             try {
                 std::rethrow_exception(error);
             } catch (const DownloadError& e) {
                 return std::string(e.what()).find("more than 100000 entries") != std::string::npos;
             } catch (...) {
                 return false;
             }
         }},
        {"nesting", [half] { return std::string(half, '[') + std::string(half, ']'); },
         [](std::exception_ptr error) {
             try {
                 std::rethrow_exception(error);
             } catch (const nlohmann::json::parse_error&) {
                 return true;
             } catch (...) {
                 return false;
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub.setAnswer("/api/models/o/r/tree/main", {.body = c.body()});
        // Writing 5 to clear_refs resets the kernel's peak resident size, so the peak read after
        // the listing belongs to this case.
        const auto before = murmel::SystemInfo::currentResidentMemoryBytes();
        std::ofstream("/proc/self/clear_refs") << "5";
        try {
            list();
            ADD_FAILURE() << "listed";
        } catch (...) {
            // Whatever is thrown is passed to the case's own check of the refusal it expects.
            EXPECT_TRUE(c.isRefusal(std::current_exception()));
        }
        const auto peak = murmel::SystemInfo::peakResidentMemoryBytes();
        ASSERT_TRUE(before && peak);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // A sanitizer keeps freed blocks resident for a while, so its peak says nothing of ours.
        EXPECT_LT(*peak - std::min(*peak, *before), std::uint64_t{128} << 20) << "bytes more at the peak";
#endif
    }
}

// JSON nested deeper than the readers allow is the parser's error, whatever else the page holds.
TEST_F(HFTreeListerTest, APageNestedTooDeeplyIsTheParsersError) {
    // The array and object around "x" add two levels, so depth − 2 brackets reach exactly the
    // limit and pass, while depth − 1 goes one level over and is the parser's error.
    const int depth = platform::maximumJSONNesting;
    hub.setAnswer("/api/models/o/r/tree/main",
                  {.body = R"([{"type":"file","path":"a.bin","x":)" + std::string(depth - 2, '[') + std::string(depth - 2, ']') + "}]"});
    EXPECT_EQ(paths(list()), std::vector<std::string>{"a.bin"});
    hub.setAnswer("/api/models/o/r/tree/main",
                  {.body = R"([{"type":"file","path":"a.bin","x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}]"});
    EXPECT_THROW(list(), nlohmann::json::parse_error);
    // A page of 100000 nested arrays and nothing else fails the same way.
    hub.setAnswer("/api/models/o/r/tree/main", {.body = std::string(100000, '[') + std::string(100000, ']')});
    EXPECT_THROW(list(), nlohmann::json::parse_error);
}
