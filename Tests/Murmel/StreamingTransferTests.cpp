/*
 * Checks FileDownloader::streamDownload against a local test hub. It covers streaming a body into
 * a partial file, resuming by Range, starting over when the answer is whole, working out the
 * expected total, refusing partial answers that do not fit, cancelling, and the stall watchdog
 * driven by a manual clock. The fixture serves one generated 1,500,000-byte file and builds
 * requests against the hub. Its transfer helper records each progress call and each response head
 * under a mutex, because the callbacks run while the transfer is on other threads. Tests that make
 * the hub stall call releaseStalls at their end so the held response can finish.
 */
#include "HubTestEnvironment.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/FileDownloader.hpp"
#include "Platform/Net/URLError.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ManualClock.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/FileContents.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

using murmel::DownloadError;
using murmel::FileDownloader;
using platform::HTTPRequest;
using platform::HTTPResponse;
using testsupport::TestHub;

using testsupport::readFile;
using testsupport::writeFile;

namespace {

class StreamingTransferTest : public ::testing::Test {
protected:
    // Declared before environment, which is built from its address; members are constructed in
    // declaration order.
    TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    // The stall watchdog times its windows on this clock: tests move it, nothing waits for real time.
    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    platform::Clock::Scoped scopedClock{clock};
    testsupport::TemporaryDirectory directory;
    // Every transfer in the fixture writes here unless a test passes another path.
    std::filesystem::path partial = directory / "model.bin.partial";
    // The progress totals below expect this size: 1500000 bytes.
    std::string content = TestHub::generatedContent(0, 1500000);

    // The default request path resolves this file in repository "o/r".
    void SetUp() override { hub.addFile("o/r", "model.bin", content); }

    HTTPRequest request(const std::string& path = "/o/r/resolve/main/model.bin") {
        // The parse result is dereferenced unchecked, so the base URL plus path must form a valid
        // URL.
        HTTPRequest r(*platform::URL::parse(hub.baseURL() + path));
        r.timeoutInterval = 30;
        return r;
    }

    // Shared between the test thread and the transfer's callbacks, so every read or write holds
    // mutex. progress keeps (written, total) pairs in call order. heads keeps response status
    // codes. headBeforeBytes turns false if a head arrives after any progress.
    struct Observed {
        std::mutex mutex;
        std::vector<std::pair<std::int64_t, std::int64_t>> progress;
        std::vector<int> heads;
        bool headBeforeBytes = true;
    };

    // Waits (briefly, in real time) until `condition` holds: the transfer runs on other threads.
    template <typename Condition>
    static bool eventually(Condition condition) {
        // 2000 polls of 5 ms give about ten real seconds before giving up; the condition is
        // checked once more after the loop.
        for (int i = 0; i < 2000; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return condition();
    }

    static std::size_t heads(Observed& seen) {
        std::lock_guard lock(seen.mutex);
        return seen.heads.size();
    }
    static std::int64_t written(Observed& seen) {
        std::lock_guard lock(seen.mutex);
        // Before the first progress call there is nothing written yet, so 0.
        return seen.progress.empty() ? 0 : seen.progress.back().first;
    }

    HTTPResponse transfer(const HTTPRequest& r, std::int64_t offset, Observed& seen, std::int64_t minStallBytes = 0,
                          double window = 0, const platform::CancellationToken& token = {},
                          std::function<void(std::int64_t)> onBytes = nullptr) {
        // A minStallBytes or window of 0 leaves the watchdog off (see NoWatchdogWhenSwitchedOff).
        // The callbacks capture seen by reference, so it must outlive the transfer, including
        // transfers run through std::async.
        return FileDownloader::streamDownload(
            r, partial, offset, "model.bin", minStallBytes, window, std::nullopt,
            [&seen, onBytes](std::int64_t written, std::int64_t total) {
                {
                    std::lock_guard lock(seen.mutex);
                    seen.progress.emplace_back(written, total);
                }
                // Called outside the lock, so onBytes may start threads or call other helpers
                // without holding mutex.
                if (onBytes) onBytes(written);
            },
            [&seen](const HTTPResponse& head) {
                std::lock_guard lock(seen.mutex);
                seen.heads.push_back(head.statusCode);
                // A head reported after any progress call means bytes were counted before the head
                // was handed on.
                if (!seen.progress.empty()) seen.headBeforeBytes = false;
            },
            token);
    }
};

}  // namespace

TEST_F(StreamingTransferTest, StreamsTheBodyIntoThePartialFile) {
    Observed seen;
    const auto response = transfer(request(), 0, seen);
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_TRUE(readFile(partial) == content);
    EXPECT_EQ(seen.heads, std::vector<int>{200});
    EXPECT_TRUE(seen.headBeforeBytes);
    ASSERT_GT(seen.progress.size(), 1u);
    // Each progress call reports strictly more bytes than the one before it.
    for (std::size_t i = 1; i < seen.progress.size(); ++i) EXPECT_LT(seen.progress[i - 1].first, seen.progress[i].first);
    EXPECT_EQ(seen.progress.back(), (std::pair<std::int64_t, std::int64_t>{1500000, 1500000}));
}

TEST_F(StreamingTransferTest, ResumesByRange) {
    // The partial file already holds the first 1000 bytes, and the request resumes at 1000 with
    // the entity's strong tag as If-Range.
    writeFile(partial, content.substr(0, 1000));
    auto r = request();
    r.setValue("bytes=1000-", "Range");
    r.setValue(TestHub::strongETag(content), "If-Range");
    Observed seen;
    const auto response = transfer(r, 1000, seen);
    EXPECT_EQ(response.statusCode, 206);
    EXPECT_TRUE(readFile(partial) == content);
    EXPECT_GT(seen.progress.front().first, 1000);  // counting starts at the resume offset
    EXPECT_EQ(seen.progress.front().second, 1500000);
    // The Range header reached the hub unchanged; header lookup there uses the lower-case name.
    EXPECT_EQ(hub.requests().back().header("range"), "bytes=1000-");
}

TEST_F(StreamingTransferTest, AWholeAnswerToARangedRequestStartsOver) {
    struct Case {
        TestHub::Fault fault;
        std::string validator;
    };
    // The server ignores the range; or the entity changed (a weak tag never validates a range).
    for (const auto& c : {Case{TestHub::Fault::ignoreRange, TestHub::strongETag(content)},
                          Case{TestHub::Fault::weakETag, "W/" + TestHub::strongETag(content)}}) {
        hub.clearFaults();
        hub.addFault({.fault = c.fault, .pathContains = "model.bin"});
        // Old bytes are '!' so that any leftover would make the file differ from content.
        writeFile(partial, std::string(1000, '!'));
        auto r = request();
        r.setValue("bytes=1000-", "Range");
        r.setValue(c.validator, "If-Range");
        Observed seen;
        const auto response = transfer(r, 1000, seen);
        EXPECT_EQ(response.statusCode, 200);
        EXPECT_TRUE(readFile(partial) == content);
        // Counting restarted from 0: no count past the whole body's size, which the last one is.
        for (const auto& [written, total] : seen.progress) EXPECT_LE(written, 1500000);
        EXPECT_EQ(seen.progress.back(), (std::pair<std::int64_t, std::int64_t>{1500000, 1500000}));
        // The answer's ETag is weak exactly in the weakETag case.
        EXPECT_EQ(response.value("ETag")->rfind("W/", 0) == 0, c.fault == TestHub::Fault::weakETag);
    }
}

TEST_F(StreamingTransferTest, ExpectedTotals) {
    // The total is "*" (unknown), so the expected total is the offset plus the body length: 5 + 5
    // = 10.
    hub.setAnswer("/star", {.status = 206, .body = "fghij", .contentType = "application/octet-stream",
                            .headers = {{"Content-Range", "bytes 5-9/*"}}});
    hub.setAnswer("/chunked", {.status = 200, .body = "abcdefghij", .contentType = "application/octet-stream", .chunked = true});
    writeFile(partial, "abcde");
    auto ranged = request("/star");
    ranged.setValue("bytes=5-", "Range");
    Observed star;
    transfer(ranged, 5, star);
    EXPECT_EQ(readFile(partial), "abcdefghij");
    EXPECT_EQ(star.progress.back(), (std::pair<std::int64_t, std::int64_t>{10, 10}));  // offset + length
    Observed chunked;
    transfer(request("/chunked"), 0, chunked);
    EXPECT_EQ(readFile(partial), "abcdefghij");
    // A chunked body has no announced length, so the total is reported as -1.
    EXPECT_EQ(chunked.progress.back(), (std::pair<std::int64_t, std::int64_t>{10, -1}));
}

TEST_F(StreamingTransferTest, AnAnnouncedLengthPastTheLargestFileIsRefused) {
    // With no total in the range, the total is the resume offset plus Content-Length; a length near the
    // largest 64-bit value cannot be added to it. The test hub writes its own Content-Length, so this
    // answer comes from a one-shot server on the loopback interface.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    // bind was given port 0 (the zeroed address), so getsockname reads back the port the system
    // picked.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::thread server([listener] {
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0) return;
        std::string head;
        char buffer[1024];
        // Reads only until the end of the request head; the request body, if any, is ignored.
        while (head.find("\r\n\r\n") == std::string::npos) {
            const auto n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string answer = "HTTP/1.1 206 Partial Content\r\nContent-Type: application/octet-stream\r\n"
                                   "Content-Range: bytes 5-9/*\r\nContent-Length: 9223372036854775807\r\n"
                                   "Connection: close\r\n\r\nfghij";
        // MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE in the test process.
        [[maybe_unused]] const auto sent = ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::shutdown(connection, SHUT_RDWR);
        ::close(connection);
    });
    writeFile(partial, "abcde");
    HTTPRequest r(*platform::URL::parse("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/huge"));
    r.timeoutInterval = 30;
    r.setValue("bytes=5-", "Range");
    Observed seen;
    try {
        transfer(r, 5, seen);
        ADD_FAILURE() << "accepted";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.code(), DownloadError::Code::invalidArtifact);
        // The message names both the announced length and the resume offset.
        EXPECT_NE(std::string(e.what()).find("9223372036854775807 bytes after byte 5"), std::string::npos) << e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    server.join();
    ::close(listener);
    // Nothing was written and no progress was reported before the refusal.
    EXPECT_EQ(readFile(partial), "abcde");
    EXPECT_TRUE(seen.progress.empty());
}

// The head is where the caller records the answer's version as the partial file's resume validator. For a
// whole answer the old bytes must be gone by then: were the run to stop between the two steps (killed, or
// the file not opened), a validator of the new version beside bytes of the old one would make the next
// run append the new version to them.
TEST_F(StreamingTransferTest, AWholeAnswerEmptiesThePartialFileBeforeItsHeadIsHandedOn) {
    writeFile(partial, std::string(1000, '!'));
    auto r = request();
    r.setValue("bytes=1000-", "Range");
    // This tag does not match the hub's, so the hub answers with the whole file (200).
    r.setValue("\"an-old-tag\"", "If-Range");
    std::vector<std::int64_t> sizesAtHead;
    const auto response = FileDownloader::streamDownload(
        r, partial, 1000, "model.bin", 0, 0, std::nullopt, nullptr,
        [&](const HTTPResponse&) { sizesAtHead.push_back(static_cast<std::int64_t>(std::filesystem::file_size(partial))); });
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(sizesAtHead, std::vector<std::int64_t>{0});
    EXPECT_TRUE(readFile(partial) == content);
}

TEST_F(StreamingTransferTest, ANonSuccessAnswerIsReturnedAndItsBodyDropped) {
    writeFile(partial, "kept");
    // Offset 4 matches the length of "kept", so a wrongly appended body would show up in the file.
    for (const auto fault : {TestHub::Fault::notFound404, TestHub::Fault::serverError500, TestHub::Fault::rangeNotSatisfiable416}) {
        hub.clearFaults();
        hub.addFault({.fault = fault, .pathContains = "model.bin"});
        Observed seen;
        const auto response = transfer(request(), 4, seen);
        // The failing status is returned, not thrown.
        EXPECT_GE(response.statusCode, 400);
        EXPECT_EQ(readFile(partial), "kept");
        EXPECT_TRUE(seen.progress.empty());
    }
}

TEST_F(StreamingTransferTest, APartialAnswerFromElsewhereIsNotAppended) {
    hub.setAnswer("/shifted", {.status = 206, .body = "abcde", .contentType = "application/octet-stream",
                               .headers = {{"Content-Range", "bytes 0-4/10"}}});
    hub.setAnswer("/unstated", {.status = 206, .body = "abcde", .contentType = "application/octet-stream"});
    // A partial answer to a request that asked for the whole file.
    hub.setAnswer("/unasked", {.status = 206, .body = "fghij", .contentType = "application/octet-stream",
                               .headers = {{"Content-Range", "bytes 5-9/10"}}});
    // The right place, but of another version than the one "If-Range" named.
    hub.setAnswer("/another", {.status = 206, .body = "fghij", .contentType = "application/octet-stream",
                               .headers = {{"Content-Range", "bytes 5-9/10"}, {"ETag", "\"v2\""}}});
    // Each case resumes at 5 over the same 5 bytes. /shifted starts its range at 0. /unstated has
    // no Content-Range. /unasked answers a request without Range. /another names tag v2 against
    // If-Range v1. Each one must throw invalidArtifact and leave the file as it was.
    for (const char* path : {"/shifted", "/unstated", "/unasked", "/another"}) {
        writeFile(partial, "12345");
        auto r = request(path);
        if (std::string(path) != "/unasked") r.setValue("bytes=5-", "Range");
        r.setValue("\"v1\"", "If-Range");
        Observed seen;
        try {
            transfer(r, 5, seen);
            ADD_FAILURE() << path;
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.code(), DownloadError::Code::invalidArtifact) << e.what();
        }
        EXPECT_EQ(readFile(partial), "12345") << path;
    }
}

TEST_F(StreamingTransferTest, TheWatchdogCancelsAStalledTransfer) {
    // The hub sends 100 body bytes and then holds. The watchdog below wants 1000 bytes per
    // 120-second window.
    hub.addFault({.fault = TestHub::Fault::stallAfterHeaders, .pathContains = "model.bin", .afterBytes = 100});
    testsupport::ScopedLogCapture capture;
    Observed seen;
    auto running = std::async(std::launch::async, [&] { return transfer(request(), 0, seen, 1000, 120); });
    // The clock only moves once the 100 bytes are in, so the stall is judged with them already
    // counted.
    ASSERT_TRUE(eventually([&] { return written(seen) == 100; }));
    clock->advance(119.5);  // the window is not over yet
    EXPECT_TRUE(capture->messages("DownloadUtils").empty());
    // 119.5 + 0.5 = 120 seconds ends the window with 100 < 1000 bytes, so the transfer is
    // cancelled.
    clock->advance(0.5);
    ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    try {
        running.get();
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.code(), DownloadError::Code::stalled);
        EXPECT_EQ(e.path(), "model.bin");
        EXPECT_EQ(e.window(), 120);
    }
    EXPECT_EQ(capture->messages("DownloadUtils"),
              (std::vector<std::string>{"Download of model.bin stalled (<1000 bytes in 120s); cancelling for retry."}));
    EXPECT_EQ(readFile(partial), content.substr(0, 100));  // what arrived stays for a resume
    // The failed transfer leaves no watchdog timer armed.
    EXPECT_EQ(clock->pendingTimers(), 0u);
    // Lets the hub's held response finish so its threads can end.
    hub.releaseStalls();
}

TEST_F(StreamingTransferTest, TheFirstWindowCountsTheResumedBytesWhenTheHeadIsLate) {
    // A resumed transfer whose offset alone reaches the minimum passes the first tick, also when the
    // server (or a busy machine) delivers the response head only after that tick; from then on each
    // window measures real progress, timed from the tick that judged the one before.
    writeFile(partial, content.substr(0, 5000));
    hub.addFault({.fault = TestHub::Fault::stallAfterHeaders, .pathContains = "model.bin", .holdHead = true});
    auto r = request();
    r.setValue("bytes=5000-", "Range");
    r.setValue(TestHub::strongETag(content), "If-Range");
    testsupport::ScopedLogCapture capture;
    Observed seen;
    auto running = std::async(std::launch::async, [&] { return transfer(r, 5000, seen, 4000, 120); });
    // The clock must not move until the request has reached the hub and the watchdog has armed its
    // timer.
    ASSERT_TRUE(eventually([&] { return hub.countRequests("model.bin") == 1 && clock->pendingTimers() == 1; }));
    clock->advance(120);  // the first tick, before any head
    EXPECT_TRUE(capture->messages("DownloadUtils").empty());
    // After the first tick a timer for the next window is armed again.
    EXPECT_EQ(clock->pendingTimers(), 1u);

    hub.releaseStalls();  // the head arrives, then no body byte
    ASSERT_TRUE(eventually([&] { return heads(seen) == 1; }));
    // Counted from the tick at 120 s, not from the head's arrival: after 119 s the window is still
    // open.
    clock->advance(119);
    EXPECT_TRUE(capture->messages("DownloadUtils").empty());
    // At 240 s the second window ends with no new bytes, so the transfer stalls.
    clock->advance(1);
    ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_THROW(running.get(), DownloadError);
    EXPECT_EQ(capture->messages("DownloadUtils").size(), 1u);
    // Only the resumed bytes are on disk; no body byte arrived after the head.
    EXPECT_EQ(readFile(partial), content.substr(0, 5000));
    hub.releaseStalls();
}

TEST_F(StreamingTransferTest, NoWatchdogWhenSwitchedOff) {
    hub.addFault({.fault = TestHub::Fault::stallAfterHeaders, .pathContains = "model.bin", .afterBytes = 10});
    // A minimum of 0, or a window of 0, turns the watchdog off.
    for (const auto& [minimum, window] : {std::pair<std::int64_t, double>{0, 120}, {1 << 20, 0.0}}) {
        Observed seen;
        auto running = std::async(std::launch::async, [&] { return transfer(request(), 0, seen, minimum, window); });
        ASSERT_TRUE(eventually([&] { return written(seen) == 10; }));
        // With the watchdog off, no timer is armed, and an hour on the clock changes nothing.
        EXPECT_EQ(clock->pendingTimers(), 0u);
        clock->advance(3600);
        hub.releaseStalls();
        EXPECT_EQ(running.get().statusCode, 200);
        EXPECT_TRUE(readFile(partial) == content);
    }
}

TEST_F(StreamingTransferTest, CancellingBeforeTheRequestSendsNothing) {
    platform::CancellationToken token;
    // The token is cancelled before the call.
    token.cancel();
    Observed seen;
    EXPECT_THROW(transfer(request(), 0, seen, 0, 0, token), platform::CancellationError);
    // The hub recorded no request at all.
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(StreamingTransferTest, CancellingDuringTheBodyKeepsTheBytes) {
    hub.addFault({.fault = TestHub::Fault::stallAfterHeaders, .pathContains = "model.bin", .afterBytes = 300});
    platform::CancellationToken token;
    std::once_flag once;
    std::thread canceller;
    Observed seen;
    try {
        transfer(request(), 0, seen, 0, 0, token, [&](std::int64_t written) {
            // Once 300 bytes are written, a separate thread cancels the token, at most once
            // because of call_once.
            if (written >= 300) std::call_once(once, [&] { canceller = std::thread([token] { token.cancel(); }); });
        });
        ADD_FAILURE();
    } catch (const platform::URLError& e) {
        // Cancelling during the body surfaces as URLError::cancelled, not CancellationError.
        EXPECT_EQ(e.code(), platform::URLError::cancelled);
    }
    canceller.join();
    // The 300 bytes already written stay for a resume.
    EXPECT_EQ(readFile(partial), content.substr(0, 300));
    hub.releaseStalls();
}

TEST_F(StreamingTransferTest, ATruncatedBodyFailsWithTheConnectionLost) {
    // The hub cuts the body after 700 bytes.
    hub.addFault({.fault = TestHub::Fault::truncatedBody, .pathContains = "model.bin", .afterBytes = 700});
    Observed seen;
    try {
        transfer(request(), 0, seen);
        FAIL();
    } catch (const platform::URLError& e) {
        EXPECT_EQ(e.code(), platform::URLError::networkConnectionLost);
    }
    // The bytes received before the cut stay in the file.
    EXPECT_EQ(readFile(partial), content.substr(0, 700));
}

TEST_F(StreamingTransferTest, AFullDiskFailsWithTheFileSystemError) {
    // On /dev/full writes fail with no space left, so the write error must come out as a
    // filesystem_error.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "/dev/full is not available";
    auto r = request();
    r.setValue("bytes=0-", "Range");
    Observed seen;
    try {
        FileDownloader::streamDownload(r, "/dev/full", 0, "model.bin", 0, 0, std::nullopt, nullptr, nullptr);
        FAIL();
    } catch (const std::filesystem::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_space_on_device);
    }
}
