#include "HubTestEnvironment.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/FileDownloader.hpp"
#include "Platform/Crypto/Digest.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ManualClock.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/FileContents.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

using murmel::DownloadConfig;
using murmel::DownloadError;
using murmel::FileDownloader;
using murmel::RemoteFile;
using testsupport::TestHub;
namespace fs = std::filesystem;

using testsupport::readFile;
using testsupport::writeFile;

namespace {

RemoteFile lfsEntry(const std::string& path, const std::string& content) {
    return {path, static_cast<std::int64_t>(content.size()),
            RemoteFile::ContentID::lfsSHA256(platform::Digest::hex(platform::Digest::Algorithm::sha256, content))};
}

// Waits (briefly, in real time) until `condition` holds: the transfer runs on other threads.
template <typename Condition>
bool eventuallyHolds(Condition condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

class ResumableDownloadTest : public ::testing::Test {
protected:
    TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    testsupport::TemporaryDirectory directory;
    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    platform::Clock::Scoped scopedClock{clock};
    std::string content = TestHub::generatedContent(0, 300000);
    RemoteFile file = lfsEntry("dir/model.bin", content);
    fs::path destination = directory / "repo/dir/model.bin";
    fs::path partial = directory / "repo/dir/model.bin.partial";
    fs::path validator = directory / "repo/dir/model.bin.partial.etag";
    DownloadConfig config{.timeout = 30, .minStallBytes = 0, .stallWindow = 0};

    void SetUp() override { hub.addFile("o/r", "dir/model.bin", content, true); }

    FileDownloader::Outcome ensure(const RemoteFile& f) {
        return FileDownloader::ensure(f, "o/r", directory / "repo" / f.path, "main", true, config, std::nullopt, nullptr);
    }
    FileDownloader::Outcome ensure() { return ensure(file); }

    std::vector<TestHub::Request> fileRequests() const {
        std::vector<TestHub::Request> out;
        for (const auto& r : hub.requests()) {
            if (r.path.find("/resolve/") != std::string::npos) out.push_back(r);
        }
        return out;
    }

    // The error ensure() ends with.
    DownloadError ensureFailure(const RemoteFile& f) {
        try {
            ensure(f);
        } catch (const DownloadError& e) {
            return e;
        }
        ADD_FAILURE() << "ensure succeeded";
        return DownloadError::invalidResponse();
    }
};

TEST_F(ResumableDownloadTest, FetchesChecksAndMovesTheFileIntoPlace) {
    platform::Environment::Scoped token("HF_TOKEN", "secret");
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    EXPECT_EQ(FileDownloader::ensure(file, "o/r", destination, "main", false, config, std::nullopt,
                                     [&](std::int64_t written, std::int64_t total) { progress.emplace_back(written, total); }),
              FileDownloader::Outcome::downloaded);
    EXPECT_TRUE(readFile(destination) == content);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(validator));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), (std::pair<std::int64_t, std::int64_t>{300000, 300000}));
    const auto requests = fileRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/o/r/resolve/main/dir/model.bin");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer secret");
    EXPECT_FALSE(requests[0].header("range").has_value());

    // A present file of the listed size is not fetched again; one of another size (truncated, or not a
    // file at all) is, and is replaced only by a checked copy.
    EXPECT_EQ(ensure(), FileDownloader::Outcome::alreadyPresent);
    EXPECT_EQ(fileRequests().size(), 1u);
    for (const bool asDirectory : {false, true}) {
        fs::remove_all(destination);
        if (asDirectory) writeFile(destination / "stray", "x");
        else writeFile(destination, content.substr(0, 5000));
        EXPECT_EQ(ensure(), FileDownloader::Outcome::downloaded);
        EXPECT_TRUE(readFile(destination) == content);
    }
    EXPECT_EQ(fileRequests().size(), 3u);
    // Without a listed size there is nothing to compare.
    writeFile(destination, "short");
    EXPECT_EQ(ensure(RemoteFile{file.path, -1, std::nullopt}), FileDownloader::Outcome::alreadyPresent);
}

TEST_F(ResumableDownloadTest, PathsArePercentEncoded) {
    hub.addFile("o/r", "dir/my model #1.bin", "spaced");
    EXPECT_EQ(FileDownloader::percentEncodedPath("dir/my model #1%.bin"), "dir/my%20model%20%231%25.bin");
    EXPECT_EQ(ensure(RemoteFile{"dir/my model #1.bin", 6, std::nullopt}), FileDownloader::Outcome::downloaded);
    EXPECT_EQ(readFile(directory / "repo/dir/my model #1.bin"), "spaced");
    EXPECT_EQ(fileRequests().back().target, "/o/r/resolve/main/dir/my%20model%20%231.bin");
}

TEST_F(ResumableDownloadTest, AnEmptyListedFileIsCreatedWithoutARequestAndAFailureIsReported) {
    EXPECT_EQ(ensure(RemoteFile{"dir/empty.txt", 0, std::nullopt}), FileDownloader::Outcome::createdEmpty);
    EXPECT_TRUE(fs::is_regular_file(directory / "repo/dir/empty.txt"));
    EXPECT_EQ(fs::file_size(directory / "repo/dir/empty.txt"), 0u);
    EXPECT_TRUE(hub.requests().empty());
    // A name the file system refuses is an error, not a success.
    const RemoteFile tooLong{"dir/" + std::string(300, 'x'), 0, std::nullopt};
    EXPECT_THROW(ensure(tooLong), fs::filesystem_error);
}

TEST_F(ResumableDownloadTest, AnInterruptedTransferResumesFromItsPartialFileWithTheETagCheck) {
    hub.addFault({.fault = TestHub::Fault::truncatedBody, .pathContains = "model.bin", .times = 1, .afterBytes = 100000});
    testsupport::ScopedLogCapture capture;
    EXPECT_EQ(ensure(), FileDownloader::Outcome::downloaded);
    EXPECT_TRUE(readFile(destination) == content);
    const auto requests = fileRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].header("range").has_value());
    EXPECT_EQ(requests[1].header("range"), "bytes=100000-");
    EXPECT_EQ(requests[1].header("if-range"), TestHub::strongETag(content));
    EXPECT_EQ(clock->sleeps(), std::vector<double>{1.0});
    const auto lines = capture->messages("DownloadUtils");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Resuming dir/model.bin from byte 100000 (attempt 2)"), lines.end());
}

TEST_F(ResumableDownloadTest, WhatAnEarlierRunLeftDecidesHowTheNextOneStarts) {
    struct Case {
        std::string name;
        std::string partialContent;
        std::optional<std::string> validatorContent;
        std::optional<std::string> expectedRange;  // nothing: fetched from byte 0
        std::size_t expectedRequests;
    };
    const std::string etag = TestHub::strongETag(content);
    const std::vector<Case> cases = {
        {"resumable", content.substr(0, 1000), etag + "\n", "bytes=1000-", 1},
        {"no validator", content.substr(0, 1000), std::nullopt, std::nullopt, 1},
        {"empty validator", content.substr(0, 1000), "  \n", std::nullopt, 1},
        {"complete", content, etag, std::nullopt, 0},
        {"too large", content + "extra", etag, std::nullopt, 1},
        // The entity changed: the server answers the ranged request whole, and the transfer starts over.
        {"changed upstream", std::string(1000, '?'), std::string("\"an-old-tag\""), "bytes=1000-", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(directory / "repo");
        hub.clearRequests();
        writeFile(partial, c.partialContent);
        if (c.validatorContent) writeFile(validator, *c.validatorContent);
        EXPECT_EQ(ensure(), FileDownloader::Outcome::downloaded);
        EXPECT_TRUE(readFile(destination) == content);
        const auto requests = fileRequests();
        ASSERT_EQ(requests.size(), c.expectedRequests);
        if (!requests.empty()) {
            EXPECT_EQ(requests[0].header("range"), c.expectedRange);
        }
        EXPECT_FALSE(fs::exists(validator));
    }
    EXPECT_TRUE(clock->sleeps().empty());
}

TEST_F(ResumableDownloadTest, ARejectedRangeClearsThePartialAndTheNextAttemptStartsOver) {
    writeFile(partial, content.substr(0, 1000));
    writeFile(validator, TestHub::strongETag(content));
    hub.addFault({.fault = TestHub::Fault::rangeNotSatisfiable416, .pathContains = "model.bin", .times = 1});
    EXPECT_EQ(ensure(), FileDownloader::Outcome::downloaded);
    const auto requests = fileRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("range"), "bytes=1000-");
    EXPECT_FALSE(requests[1].header("range").has_value());
    EXPECT_EQ(clock->sleeps(), std::vector<double>{1.0});
}

TEST_F(ResumableDownloadTest, APartialAnswerOfAnotherVersionIsRefusedAndTheFileFetchedWhole) {
    // The partial file and its validator are of an older version; the server resumes regardless of
    // "If-Range" with its new version. Without a hash in the listing only the validator can tell.
    writeFile(partial, std::string(1000, 'o'));
    writeFile(validator, "\"an-older-version\"");
    hub.addFault({.fault = TestHub::Fault::ignoreIfRange, .pathContains = "model.bin", .times = 1});
    EXPECT_EQ(ensure(RemoteFile{file.path, file.size, std::nullopt}), FileDownloader::Outcome::downloaded);
    EXPECT_TRUE(readFile(destination) == content);
    const auto requests = fileRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("if-range"), "\"an-older-version\"");
    EXPECT_FALSE(requests[1].header("range").has_value());
}

TEST_F(ResumableDownloadTest, APartialAnswerIsNeverInstalledAsTheWholeFile) {
    // Without a listed size: a 206 that stops short of the total it announces, and a 206 to a request
    // for the whole file.
    struct Case {
        std::string name;
        std::string partialContent;
        TestHub::Answer answer;
    };
    const std::vector<Case> cases = {
        {"short of its total", "abcde",
         {.status = 206, .body = "fghij", .contentType = "application/octet-stream",
          .headers = {{"Content-Range", "bytes 5-9/20"}, {"ETag", "\"v1\""}}}},
        {"unasked", "",
         {.status = 206, .body = "abcdefghij", .contentType = "application/octet-stream",
          .headers = {{"Content-Range", "bytes 0-9/10"}, {"ETag", "\"v1\""}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(directory / "repo");
        const RemoteFile odd{"dir/odd.bin", -1, std::nullopt};
        const fs::path oddPartial = directory / "repo/dir/odd.bin.partial";
        if (!c.partialContent.empty()) {
            writeFile(oddPartial, c.partialContent);
            writeFile(directory / "repo/dir/odd.bin.partial.etag", "\"v1\"");
        }
        hub.setAnswer("/o/r/resolve/main/dir/odd.bin", c.answer);
        const auto error = ensureFailure(odd);
        EXPECT_EQ(error.code(), DownloadError::Code::invalidArtifact) << error.what();
        EXPECT_FALSE(fs::exists(directory / "repo/dir/odd.bin"));
    }
}

TEST_F(ResumableDownloadTest, ContentThatDoesNotHashToTheListingIsNeverCached) {
    // Same length, other bytes: only the content id can tell.
    std::string other = content;
    other[150000] = static_cast<char>(other[150000] ^ 0x5a);
    hub.setAnswer("/o/r/resolve/main/dir/model.bin", {.status = 200, .body = other, .contentType = "application/octet-stream"});
    const auto error = ensureFailure(file);
    EXPECT_EQ(error.code(), DownloadError::Code::invalidArtifact);
    EXPECT_NE(std::string(error.what()).find("SHA-256 mismatch"), std::string::npos) << error.what();
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(fileRequests().size(), 4u);
    EXPECT_EQ(clock->sleeps(), (std::vector<double>{1.0, 2.0, 4.0}));

    // The git blob form is checked as well.
    hub.addFile("o/r", "small.json", "{\"a\": 1}");
    hub.setAnswer("/o/r/resolve/main/small.json", {.status = 200, .body = "{\"a\": 2}"});
    auto blob = platform::Digest::gitBlobSHA1(8);
    blob.update(std::string_view("{\"a\": 1}"));
    const auto blobError = ensureFailure({"small.json", 8, RemoteFile::ContentID::gitBlobSHA1(blob.finishHex())});
    EXPECT_NE(std::string(blobError.what()).find("git blob id mismatch"), std::string::npos) << blobError.what();
}

TEST_F(ResumableDownloadTest, ACorruptPartialFileIsCaughtByTheHashAndFetchedAgain) {
    // The validator still matches, so the server continues after bytes that were never its own.
    writeFile(partial, std::string(1000, '#'));
    writeFile(validator, TestHub::strongETag(content));
    EXPECT_EQ(ensure(), FileDownloader::Outcome::downloaded);
    EXPECT_TRUE(readFile(destination) == content);
    const auto requests = fileRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("range"), "bytes=1000-");
    EXPECT_FALSE(requests[1].header("range").has_value());
}

TEST_F(ResumableDownloadTest, ErrorPagesAndStatusesEndTheDownloadAsTheRetryRulesSay) {
    struct Case {
        TestHub::FaultRule fault;
        DownloadError::Code code;
        std::string description;
        std::size_t requests;
    };
    const std::string path = "dir/model.bin";
    const std::vector<Case> cases = {
        {{.fault = TestHub::Fault::htmlPage, .pathContains = "model.bin"}, DownloadError::Code::invalidArtifact,
         "Downloaded artifact for " + path + " is invalid (server returned Content-Type: text/html; charset=utf-8); "
         "refusing to cache it.", 4},
        {{.fault = TestHub::Fault::htmlPage, .pathContains = "model.bin", .contentType = "application/octet-stream"},
         DownloadError::Code::invalidArtifact,
         "Downloaded artifact for " + path + " is invalid (response body begins with HTML markup); refusing to cache it.", 4},
        {{.fault = TestHub::Fault::notFound404, .pathContains = "model.bin"}, DownloadError::Code::downloadFailed,
         "Failed to download " + path + ": The operation couldn’t be completed. (HTTP error 404.)", 1},
        {{.fault = TestHub::Fault::serverError500, .pathContains = "model.bin"}, DownloadError::Code::downloadFailed,
         "Failed to download " + path + ": The operation couldn’t be completed. (HTTP error 500.)", 4},
        {{.fault = TestHub::Fault::rateLimited429, .pathContains = "model.bin", .retryAfter = "10"},
         DownloadError::Code::rateLimited,
         "Hugging Face rate limit encountered: Rate limited while downloading " + path + " (HTTP 429)", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        hub.clearFaults();
        hub.clearRequests();
        hub.addFault(c.fault);
        const auto error = ensureFailure(file);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.what(), c.description);
        EXPECT_EQ(fileRequests().size(), c.requests);
        EXPECT_FALSE(fs::exists(destination));
        EXPECT_FALSE(fs::exists(partial));
    }
    // The server's hint beats the back-off of the last case: 10 s three times.
    const auto sleeps = clock->sleeps();
    ASSERT_GE(sleeps.size(), 3u);
    EXPECT_EQ(std::vector<double>(sleeps.end() - 3, sleeps.end()), (std::vector<double>{10.0, 10.0, 10.0}));
}

TEST_F(ResumableDownloadTest, AStalledTransferResumesInTheNextAttempt) {
    hub.addFault({.fault = TestHub::Fault::stallAfterHeaders, .pathContains = "model.bin", .times = 1, .afterBytes = 5000});
    config.minStallBytes = 100000;
    config.stallWindow = 120;
    auto running = std::async(std::launch::async, [&] { return ensure(); });
    ASSERT_TRUE(eventuallyHolds([&] { return FileDownloader::fileSize(partial) == 5000 && clock->pendingTimers() == 1; }));
    clock->advance(120);
    ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(running.get(), FileDownloader::Outcome::downloaded);
    hub.releaseStalls();
    const auto requests = fileRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("range"), "bytes=5000-");
    EXPECT_TRUE(readFile(destination) == content);
}

TEST_F(ResumableDownloadTest, OfflineModeBlocksEveryRequest) {
    murmel::HFClient::setOfflineMode(true);
    const auto error = ensureFailure(file);
    EXPECT_EQ(error.code(), DownloadError::Code::networkDisabled);
    EXPECT_STREQ(error.what(), "Murmel offline mode: download(dir/model.bin) blocked");
    try {
        FileDownloader::fetchData(*platform::URL::parse(hub.baseURL() + "/doc.json"), "doc.json", 4, 1, std::nullopt);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_STREQ(e.what(), "Murmel offline mode: fetchFile(doc.json) blocked");
    }
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ResumableDownloadTest, ResumeValidators) {
    platform::HTTPResponse response{*platform::URL::parse("http://h/x"), 200, {}};
    EXPECT_FALSE(FileDownloader::resumeValidator(response).has_value());
    response.headers.set("Last-Modified", TestHub::lastModified);
    EXPECT_EQ(FileDownloader::resumeValidator(response), TestHub::lastModified);
    response.headers.set("ETag", "W/\"weak\"");
    EXPECT_EQ(FileDownloader::resumeValidator(response), TestHub::lastModified);
    response.headers.set("ETag", "\"strong\"");
    EXPECT_EQ(FileDownloader::resumeValidator(response), "\"strong\"");
}

TEST_F(ResumableDownloadTest, FetchingDocumentsIntoMemoryChecksTheirContent) {
    hub.setAnswer("/doc.json", {.status = 200, .body = "{\"ok\": true}"});
    hub.setAnswer("/empty.json", {.status = 200, .body = ""});
    hub.setAnswer("/page.html", {.status = 200, .body = "<!DOCTYPE html><html></html>", .contentType = "text/html"});
    hub.setAnswer("/page.bin", {.status = 200, .body = "  <html><body>", .contentType = "application/octet-stream"});
    const auto fetch = [&](const std::string& path) {
        return FileDownloader::fetchData(*platform::URL::parse(hub.baseURL() + path), path, 2, 0.5, std::nullopt);
    };
    const auto body = fetch("/doc.json");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.data()), body.size()), "{\"ok\": true}");
    for (const auto& [path, reason] : std::vector<std::pair<std::string, std::string>>{
             {"/empty.json", "empty file"},
             {"/page.html", "server returned Content-Type: text/html"},
             {"/page.bin", "response body begins with HTML markup"}}) {
        try {
            fetch(path);
            ADD_FAILURE() << path;
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.code(), DownloadError::Code::invalidArtifact);
            EXPECT_EQ(e.detail(), reason);
        }
    }
    EXPECT_EQ(clock->sleeps(), (std::vector<double>{0.5, 0.5, 0.5}));
}

}  // namespace
