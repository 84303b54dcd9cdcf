#include "HubTestEnvironment.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/FileDownloader.hpp"
#include "Platform/Crypto/Digest.hpp"
#include "Platform/Net/URLError.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ManualClock.hpp"
#include "Support/OddFiles.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/FileContents.hpp"
#include "Support/RawHttpServer.hpp"
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/HFTreeLister.hpp"
#include "Murmel/Shared/Download/ModelCache.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

TEST_F(ResumableDownloadTest, AnUnfinishedTransferBesideACompleteFileIsCleared) {
    // Inside a compiled-model bundle a ".partial" file marks the bundle incomplete; one left beside a file
    // that is complete kept the bundle "incomplete" on every check while each download found nothing to do.
    const fs::path bundle = directory / "repo" / "Model.mlmodelc";
    const RemoteFile weights{"Model.mlmodelc/weights/weight.bin", static_cast<std::int64_t>(content.size()), std::nullopt};
    hub.addFile("o/r", weights.path, content);
    writeFile(bundle / "model.mil", "program");
    writeFile(bundle / "coremldata.bin", "data");
    writeFile(bundle / "weights" / "weight.bin", content);
    writeFile(bundle / "weights" / "weight.bin.partial", content.substr(0, 100));
    writeFile(bundle / "weights" / "weight.bin.partial.etag", "\"etag\"");
    ASSERT_EQ(murmel::ModelCache::incompleteFiles(directory / "repo", {"Model.mlmodelc"}), std::vector<std::string>{"Model.mlmodelc"});

    EXPECT_EQ(ensure(weights), FileDownloader::Outcome::alreadyPresent);
    EXPECT_TRUE(fileRequests().empty());
    EXPECT_FALSE(fs::exists(bundle / "weights" / "weight.bin.partial"));
    EXPECT_FALSE(fs::exists(bundle / "weights" / "weight.bin.partial.etag"));
    EXPECT_TRUE(readFile(bundle / "weights" / "weight.bin") == content);
    EXPECT_TRUE(murmel::ModelCache::incompleteFiles(directory / "repo", {"Model.mlmodelc"}).empty());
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

TEST_F(ResumableDownloadTest, ABodyPastTheListedSizeIsRefusedAtOnceAndNeverRetried) {
    // The listing says 10252 bytes; the server has (or sends) a megabyte. Nothing past the listed size is
    // written, the partial goes, and the server is not asked again: it would send the same.
    const RemoteFile listed{"dir/big.bin", 10252, std::nullopt};
    const std::string big = TestHub::generatedContent(0, 1 << 20);
    const fs::path bigPartial = directory / "repo/dir/big.bin.partial";
    struct Case {
        std::string name;
        std::optional<TestHub::Answer> answer;  // nothing: the hub's own file, with its length announced
        std::string resumedBytes;               // a partial file (with its validator) from an earlier run
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"announced", std::nullopt, "", "the server announced 1048576 bytes, more than"},
        {"resumed past it", std::nullopt, big.substr(0, 5000), "the server announced 1048576 bytes, more than"},
        // Last: the hub keeps this answer for the path from here on.
        {"sent without a length", TestHub::Answer{.body = big, .contentType = "application/octet-stream", .chunked = true}, "",
         "the server sent more than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(directory / "repo");
        hub.clearRequests();
        hub.addFile("o/r", "dir/big.bin", big);
        if (c.answer) hub.setAnswer("/o/r/resolve/main/dir/big.bin", *c.answer);
        if (!c.resumedBytes.empty()) {
            writeFile(bigPartial, c.resumedBytes);
            writeFile(directory / "repo/dir/big.bin.partial.etag", TestHub::strongETag(big));
        }
        const auto error = ensureFailure(listed);
        EXPECT_EQ(error.code(), DownloadError::Code::downloadFailed);
        EXPECT_EQ(std::string(error.what()),
                  "Failed to download dir/big.bin: " + c.reason + " the 10252 bytes the listing gives; not kept");
        EXPECT_EQ(fileRequests().size(), 1u);
        EXPECT_FALSE(fs::exists(bigPartial));
        EXPECT_FALSE(fs::exists(directory / "repo/dir/big.bin.partial.etag"));
        EXPECT_FALSE(fs::exists(directory / "repo/dir/big.bin"));
    }
    EXPECT_TRUE(clock->sleeps().empty());
}

TEST_F(ResumableDownloadTest, AConnectionClosedInsideTheHeadIsRetriedForFilesListingsAndDocuments) {
    // The first connection ends in the middle of the response head; the next attempt gets the answer.
    const std::string json = R"([{"type":"file","path":"a.bin","size":3}])";
    const auto whole = [](const std::string& type, const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nETag: \"v1\"\r\nConnection: close\r\n\r\n" + body;
    };
    struct Case {
        std::string name;
        std::string answer;
        std::function<std::string(const std::string& base)> run;  // what the component got
    };
    const std::vector<Case> cases = {
        {"file", whole("application/octet-stream", "abc"),
         [&](const std::string&) {
             EXPECT_EQ(ensure(RemoteFile{"dir/a.bin", 3, std::nullopt}), FileDownloader::Outcome::downloaded);
             return readFile(directory / "repo/dir/a.bin");
         }},
        {"listing", whole("application/json", json),
         [&](const std::string&) {
             const auto files = murmel::HFTreeLister::listTree("o/r", "main", "", [](const std::string&, bool) { return true; },
                                                               murmel::HFTreeLister::fetch(murmel::HFClient::session(), config));
             return files.size() == 1 ? files[0].path : std::string("files: ") + std::to_string(files.size());
         }},
        {"document", whole("application/json", json),
         [&](const std::string& base) {
             const auto body = FileDownloader::fetchData(*platform::URL::parse(base + "/doc.json"), "doc.json", 4, 1, std::nullopt);
             return std::string(reinterpret_cast<const char*>(body.data()), body.size());
         }},
    };
    const std::map<std::string, std::string> expected = {{"file", "abc"}, {"listing", "a.bin"}, {"document", json}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::RawHttpServer server({{"HTTP/1.1 200 OK\r\nContent-Le"}, {c.answer}});
        murmel::ModelRegistry::setBaseURL(server.baseURL());
        const auto sleepsBefore = clock->sleeps().size();
        try {
            EXPECT_EQ(c.run(server.baseURL()), expected.at(c.name));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_EQ(server.requestLines().size(), 2u);
        EXPECT_EQ(clock->sleeps().size(), sleepsBefore + 1);
    }
}

TEST_F(ResumableDownloadTest, ALinkAtThePartialOrValidatorIsNeverFollowedNorInstalled) {
    // Links planted where the download keeps its partial file and its validator: the body must not be
    // written where they point, what they point to must not be sent or installed, and the file in
    // place is a plain file of the hub's bytes.
    const fs::path outside = directory / "outside";
    struct Case {
        std::string name;
        std::string linkAt;                       // the partial or the validator
        std::optional<std::string> targetContent;  // nothing: a link that leads nowhere
        std::string partialContent;                // a plain partial file beside a linked validator
        bool withValidator;
    };
    const std::string etag = TestHub::strongETag(content);
    const std::vector<Case> cases = {
        {"partial to nowhere", "partial", std::nullopt, "", false},
        {"partial to a complete copy", "partial", content, "", true},
        {"partial to a resumable start", "partial", content.substr(0, 5000), "", true},
        {"validator to a secret", "validator", "top secret", content.substr(0, 5000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(directory / "repo");
        fs::remove_all(outside);
        fs::create_directories(outside);
        fs::create_directories(partial.parent_path());
        hub.clearRequests();
        const fs::path target = outside / "target";
        if (c.targetContent) writeFile(target, *c.targetContent);
        if (c.linkAt == "partial") {
            fs::create_symlink(target, partial);
            if (c.withValidator) writeFile(validator, etag);
        } else {
            writeFile(partial, c.partialContent);
            fs::create_symlink(target, validator);
        }
        EXPECT_EQ(ensure(), FileDownloader::Outcome::downloaded);
        EXPECT_FALSE(fs::is_symlink(destination));
        EXPECT_TRUE(fs::is_regular_file(destination) && readFile(destination) == content);
        if (c.targetContent) {
            EXPECT_TRUE(readFile(target) == *c.targetContent) << "the linked file was changed";
        } else {
            EXPECT_FALSE(fs::exists(target)) << "the body was written where the link leads";
        }
        for (const auto& request : fileRequests()) {
            EXPECT_NE(request.header("if-range"), "top secret");
            EXPECT_FALSE(request.header("range").has_value()) << "resumed from bytes that were not the download's";
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(validator)));
    }
}

// A link planted at the destination: what it points to is neither truncated (an empty listed file is
// created without a request) nor kept as the download (a file of the listed size), and the file in
// place afterwards is a plain file of the hub's bytes.
TEST_F(ResumableDownloadTest, ALinkAtTheDestinationIsNeverFollowedNorKept) {
    const fs::path outside = directory / "outside";
    struct Case {
        std::string name;
        RemoteFile listed;
        std::optional<std::string> targetContent;  // nothing: a link that leads nowhere
        FileDownloader::Outcome outcome;
        std::string installed;
    };
    const std::vector<Case> cases = {
        {"an empty file over a link to a secret", {"dir/empty.txt", 0, std::nullopt}, "top secret", FileDownloader::Outcome::createdEmpty, ""},
        {"an empty file over a link to nowhere", {"dir/empty.txt", 0, std::nullopt}, std::nullopt, FileDownloader::Outcome::createdEmpty, ""},
        {"a file over a link to one of its size", file, std::string(content.size(), 'x'), FileDownloader::Outcome::downloaded, content},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(directory / "repo");
        fs::remove_all(outside);
        fs::create_directories(outside);
        const fs::path target = outside / "target";
        if (c.targetContent) writeFile(target, *c.targetContent);
        const fs::path at = directory / "repo" / c.listed.path;
        fs::create_directories(at.parent_path());
        fs::create_symlink(target, at);
        hub.clearRequests();
        EXPECT_EQ(ensure(c.listed), c.outcome);
        EXPECT_FALSE(fs::is_symlink(at));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)) && readFile(at) == c.installed);
        if (c.targetContent) {
            EXPECT_TRUE(readFile(target) == *c.targetContent) << "the linked file was changed";
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "the file was made where the link leads";
        }
        EXPECT_EQ(fileRequests().size(), c.listed.size == 0 ? 0u : 1u);
    }
}

// A pipe (or a folder) where a listed file belongs. An empty listed file is created without a request, and
// opening a pipe there for writing waited for a reader for ever, holding the folder's lock. Whatever is
// not a plain file goes first, and a plain file of the listing takes its place.
TEST_F(ResumableDownloadTest, APipeOrFolderAtTheDestinationIsReplacedWithoutOpeningIt) {
    struct Case {
        std::string name;
        RemoteFile listed;
        bool folder;  // else a pipe
        FileDownloader::Outcome outcome;
        std::string installed;
    };
    const std::vector<Case> cases = {
        {"a pipe at an empty file", {"dir/empty.txt", 0, std::nullopt}, false, FileDownloader::Outcome::createdEmpty, ""},
        {"a pipe at a file", file, false, FileDownloader::Outcome::downloaded, content},
        {"a folder at an empty file", {"dir/empty.txt", 0, std::nullopt}, true, FileDownloader::Outcome::createdEmpty, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(directory / "repo");
        const fs::path at = directory / "repo" / c.listed.path;
        fs::create_directories(at.parent_path());
        // The test holds both ends of the pipe open, so that nothing can wait on it: a download that
        // opens it goes on at once, and leaves the pipe in place.
        int ends = -1;
        if (c.folder) {
            writeFile(at / "stray", "x");
        } else {
            ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
            ends = ::open(at.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(ends, 0);
        }
        try {
            EXPECT_EQ(ensure(c.listed), c.outcome);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        if (ends >= 0) ::close(ends);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)) && readFile(at) == c.installed);
    }
}

// A FIFO put where the partial file goes after the attempt cleared its place and before the transfer
// opens it (another process renaming one there): the transfer neither waits for a reader nor writes into
// it. The download is refused in words that say what stands there, and the next one, which clears the
// place again, installs the hub's bytes.
TEST_F(ResumableDownloadTest, AFifoPutAtThePartialFileBeforeItIsOpenedHoldsNothingUp) {
    hub.addFault({.fault = TestHub::Fault::ignoreIfRange, .pathContains = "model.bin", .times = 1, .holdHead = true});
    std::string failure;
    const bool returned = testsupport::returnsWithoutAReader(partial, [&] {
        // The transfer opens the partial file on a thread of its own once the head arrives.
        auto running = std::async(std::launch::async, [&] { return ensure(); });
        ASSERT_TRUE(eventuallyHolds([&] { return !fileRequests().empty(); }));
        testsupport::replaceWithFifo(partial);
        hub.releaseStalls();
        try {
            running.get();
            failure = "(downloaded)";
        } catch (const fs::filesystem_error& e) {
            failure = e.what();
        }
    });
    EXPECT_TRUE(returned) << "the transfer waited on a FIFO at its partial file";
    EXPECT_EQ(failure, "filesystem error: Cannot open the partial file: not a regular file but a FIFO: Invalid argument [" +
                           partial.string() + "]");
    EXPECT_EQ(ensure(), FileDownloader::Outcome::downloaded);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(destination)) && readFile(destination) == content);
    EXPECT_EQ(fileRequests().size(), 2u);
}

// A models folder whose name is no UTF-8 (a user's older file system, another locale): the log lines that
// name what the download removes quote it with the stray bytes escaped, so that each is text.
TEST_F(ResumableDownloadTest, LogLinesQuoteAFolderNameThatIsNotUtf8Printably) {
    const std::string odd = "models\xFF\x1B";
    const fs::path root = directory / odd;
    const fs::path at = root / file.path;
    fs::create_directories(at.parent_path());
    fs::create_symlink(directory / "nowhere", at);     // a link where the file belongs
    writeFile(fs::path(at.string() + ".partial") / "stray", "x");  // a folder where the partial file belongs
    testsupport::ScopedLogCapture capture;
    EXPECT_EQ(FileDownloader::ensure(file, "o/r", at, "main", true, config, std::nullopt, nullptr), FileDownloader::Outcome::downloaded);
    EXPECT_TRUE(readFile(at) == content);
    const auto lines = capture->messages("DownloadUtils");
    std::size_t removals = 0;
    for (const auto& line : lines) {
        EXPECT_EQ(line, platform::utf8::printable(line)) << "not printable: " << platform::utf8::printable(line);
        if (line.starts_with("Removing ")) {
            ++removals;
            EXPECT_NE(line.find("models\\xff\\x1b"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(removals, 2u);
}

// The download's folder removed by another process (one that cleared the cache, say) while a file is
// on its way: before the partial file is opened, or while its body is written into it. The error says
// that the folder was removed, at once, instead of an "empty file" and a partial file that cannot be
// opened after four attempts.
TEST_F(ResumableDownloadTest, AFolderRemovedDuringTheDownloadIsSaidToBeRemoved) {
    struct Case {
        std::string name;
        TestHub::FaultRule fault;
        std::function<bool()> ready;  // when the folder is removed
    };
    const std::vector<Case> cases = {
        {"before the partial file is opened", {.fault = TestHub::Fault::stallAfterHeaders, .pathContains = "model.bin", .times = 1, .holdHead = true},
         [&] { return !fileRequests().empty(); }},
        {"while the body is written", {.fault = TestHub::Fault::stallAfterHeaders, .pathContains = "model.bin", .times = 1, .afterBytes = 1000},
         [&] { return FileDownloader::fileSize(partial) == 1000; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(directory / "repo");
        hub.clearRequests();
        hub.clearFaults();
        hub.addFault(c.fault);
        auto running = std::async(std::launch::async, [&] { return ensure(); });
        ASSERT_TRUE(eventuallyHolds(c.ready));
        fs::remove_all(directory / "repo");
        hub.releaseStalls();
        ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        try {
            running.get();
            ADD_FAILURE() << "downloaded";
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
            EXPECT_EQ(std::string(e.what()), "filesystem error: The folder " + (directory / "repo/dir").string() +
                                                 " was removed while dir/model.bin was downloading into it; another process "
                                                 "may have cleared the model cache: No such file or directory [" +
                                                 (directory / "repo/dir").string() + "]");
        }
        EXPECT_EQ(fileRequests().size(), 1u) << "a removed folder is not a fault that another attempt mends";
        EXPECT_FALSE(fs::exists(directory / "repo")) << "the removed folder was made again";
    }
}

// A server whose response head has a line too long for the transport (300 KiB): the download ends at
// once with a bad server response that says why; the same server would send the same head again.
TEST_F(ResumableDownloadTest, AResponseHeadLineTooLongEndsTheDownloadAtOnceAndSaysWhy) {
    testsupport::RawHttpServer server({{"HTTP/1.1 200 OK\r\nX-Padding: " + std::string(300 * 1024, 'a') +
                                        "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}"}});
    murmel::ModelRegistry::setBaseURL(server.baseURL());
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"a file", [&] { ensure(); }},
        {"a document", [&] { FileDownloader::fetchData(*platform::URL::parse(server.baseURL() + "/o/r/resolve/main/a.json"), "a.json", 4, 1.0, std::nullopt); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        const auto requestsBefore = server.requestLines().size();
        const auto sleepsBefore = clock->sleeps().size();
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const platform::URLError& e) {
            EXPECT_EQ(e.code(), platform::URLError::badServerResponse);
            EXPECT_EQ(std::string(e.what()), "The server returned a response that could not be understood. (a line of the "
                                             "response head is longer than the 102400 bytes allowed)");
        }
        EXPECT_EQ(server.requestLines().size(), requestsBefore + 1);
        EXPECT_EQ(clock->sleeps().size(), sleepsBefore);
    }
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
