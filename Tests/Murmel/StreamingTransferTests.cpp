#include "HubTestEnvironment.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/FileDownloader.hpp"
#include "Platform/Net/URLError.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/FileContents.hpp"

#include <gtest/gtest.h>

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
    TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    testsupport::TemporaryDirectory directory;
    std::filesystem::path partial = directory / "model.bin.partial";
    std::string content = TestHub::generatedContent(0, 1500000);

    void SetUp() override { hub.addFile("o/r", "model.bin", content); }

    HTTPRequest request(const std::string& path = "/o/r/resolve/main/model.bin") {
        HTTPRequest r(*platform::URL::parse(hub.baseURL() + path));
        r.timeoutInterval = 30;
        return r;
    }

    struct Observed {
        std::mutex mutex;
        std::vector<std::pair<std::int64_t, std::int64_t>> progress;
        std::vector<int> heads;
        bool headBeforeBytes = true;
    };

    HTTPResponse transfer(const HTTPRequest& r, std::int64_t offset, Observed& seen, std::int64_t minStallBytes = 0,
                          double window = 0, const platform::CancellationToken& token = {},
                          std::function<void(std::int64_t)> onBytes = nullptr) {
        return FileDownloader::streamDownload(
            r, partial, offset, "model.bin", minStallBytes, window, std::nullopt,
            [&seen, onBytes](std::int64_t written, std::int64_t total) {
                {
                    std::lock_guard lock(seen.mutex);
                    seen.progress.emplace_back(written, total);
                }
                if (onBytes) onBytes(written);
            },
            [&seen](const HTTPResponse& head) {
                std::lock_guard lock(seen.mutex);
                seen.heads.push_back(head.statusCode);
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
    for (std::size_t i = 1; i < seen.progress.size(); ++i) EXPECT_LT(seen.progress[i - 1].first, seen.progress[i].first);
    EXPECT_EQ(seen.progress.back(), (std::pair<std::int64_t, std::int64_t>{1500000, 1500000}));
}

TEST_F(StreamingTransferTest, ResumesByRange) {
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
        writeFile(partial, std::string(1000, '!'));
        auto r = request();
        r.setValue("bytes=1000-", "Range");
        r.setValue(c.validator, "If-Range");
        Observed seen;
        const auto response = transfer(r, 1000, seen);
        EXPECT_EQ(response.statusCode, 200);
        EXPECT_TRUE(readFile(partial) == content);
        EXPECT_LE(seen.progress.front().first, 256 * 1024);  // counting restarted from 0
        EXPECT_EQ(response.value("ETag")->rfind("W/", 0) == 0, c.fault == TestHub::Fault::weakETag);
    }
}

TEST_F(StreamingTransferTest, ExpectedTotals) {
    hub.setAnswer("/star", {.status = 206, .body = "fghij", .contentType = "application/octet-stream",
                            .headers = {{"Content-Range", "bytes 5-9/*"}}});
    hub.setAnswer("/chunked", {.status = 200, .body = "abcdefghij", .contentType = "application/octet-stream", .chunked = true});
    writeFile(partial, "abcde");
    Observed star;
    transfer(request("/star"), 5, star);
    EXPECT_EQ(readFile(partial), "abcdefghij");
    EXPECT_EQ(star.progress.back(), (std::pair<std::int64_t, std::int64_t>{10, 10}));  // offset + length
    Observed chunked;
    transfer(request("/chunked"), 0, chunked);
    EXPECT_EQ(readFile(partial), "abcdefghij");
    EXPECT_EQ(chunked.progress.back(), (std::pair<std::int64_t, std::int64_t>{10, -1}));
}

TEST_F(StreamingTransferTest, ANonSuccessAnswerIsReturnedAndItsBodyDropped) {
    writeFile(partial, "kept");
    for (const auto fault : {TestHub::Fault::notFound404, TestHub::Fault::serverError500, TestHub::Fault::rangeNotSatisfiable416}) {
        hub.clearFaults();
        hub.addFault({.fault = fault, .pathContains = "model.bin"});
        Observed seen;
        const auto response = transfer(request(), 4, seen);
        EXPECT_GE(response.statusCode, 400);
        EXPECT_EQ(readFile(partial), "kept");
        EXPECT_TRUE(seen.progress.empty());
    }
}

TEST_F(StreamingTransferTest, APartialAnswerFromElsewhereIsNotAppended) {
    hub.setAnswer("/shifted", {.status = 206, .body = "abcde", .contentType = "application/octet-stream",
                               .headers = {{"Content-Range", "bytes 0-4/10"}}});
    hub.setAnswer("/unstated", {.status = 206, .body = "abcde", .contentType = "application/octet-stream"});
    for (const char* path : {"/shifted", "/unstated"}) {
        writeFile(partial, "12345");
        Observed seen;
        try {
            transfer(request(path), 5, seen);
            ADD_FAILURE() << path;
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.code(), DownloadError::Code::invalidArtifact) << e.what();
        }
        EXPECT_EQ(readFile(partial), "12345") << path;
    }
}

TEST_F(StreamingTransferTest, TheWatchdogCancelsAStalledTransfer) {
    hub.addFault({.fault = TestHub::Fault::stallAfterHeaders, .pathContains = "model.bin", .afterBytes = 100});
    testsupport::ScopedLogCapture capture;
    Observed seen;
    try {
        transfer(request(), 0, seen, 1000, 0.2);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.code(), DownloadError::Code::stalled);
        EXPECT_EQ(e.path(), "model.bin");
        EXPECT_EQ(e.window(), 0.2);
    }
    EXPECT_EQ(capture->messages("DownloadUtils"),
              (std::vector<std::string>{"Download of model.bin stalled (<1000 bytes in 0s); cancelling for retry."}));
    EXPECT_EQ(readFile(partial), content.substr(0, 100));  // what arrived stays for a resume
    hub.releaseStalls();
}

TEST_F(StreamingTransferTest, TheFirstWindowMeasuresFromZero) {
    // A resumed transfer whose offset alone reaches the minimum passes the first tick.
    writeFile(partial, content.substr(0, 5000));
    hub.addFault({.fault = TestHub::Fault::stallAfterHeaders, .pathContains = "model.bin"});
    auto r = request();
    r.setValue("bytes=5000-", "Range");
    Observed seen;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(transfer(r, 5000, seen, 4000, 0.15), DownloadError);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    hub.releaseStalls();
}

TEST_F(StreamingTransferTest, NoWatchdogWhenSwitchedOff) {
    hub.addFault({.fault = TestHub::Fault::stallAfterHeaders, .pathContains = "model.bin", .afterBytes = 10});
    for (const auto& [minimum, window] : {std::pair<std::int64_t, double>{0, 0.05}, {1 << 20, 0.0}}) {
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            hub.releaseStalls();
        });
        Observed seen;
        EXPECT_EQ(transfer(request(), 0, seen, minimum, window).statusCode, 200);
        releaser.join();
        EXPECT_TRUE(readFile(partial) == content);
    }
}

TEST_F(StreamingTransferTest, CancellingBeforeTheRequestSendsNothing) {
    platform::CancellationToken token;
    token.cancel();
    Observed seen;
    EXPECT_THROW(transfer(request(), 0, seen, 0, 0, token), platform::CancellationError);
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
            if (written >= 300) std::call_once(once, [&] { canceller = std::thread([token] { token.cancel(); }); });
        });
        ADD_FAILURE();
    } catch (const platform::URLError& e) {
        EXPECT_EQ(e.code(), platform::URLError::cancelled);
    }
    canceller.join();
    EXPECT_EQ(readFile(partial), content.substr(0, 300));
    hub.releaseStalls();
}

TEST_F(StreamingTransferTest, ATruncatedBodyFailsWithTheConnectionLost) {
    hub.addFault({.fault = TestHub::Fault::truncatedBody, .pathContains = "model.bin", .afterBytes = 700});
    Observed seen;
    try {
        transfer(request(), 0, seen);
        FAIL();
    } catch (const platform::URLError& e) {
        EXPECT_EQ(e.code(), platform::URLError::networkConnectionLost);
    }
    EXPECT_EQ(readFile(partial), content.substr(0, 700));
}

TEST_F(StreamingTransferTest, AFullDiskFailsWithTheFileSystemError) {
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
