/*
 * Tests AssetDownloader's two entry points, `ensure` (fetch a described asset to a destination
 * file) and `fetchData` (fetch into memory), against a local TestHub server that answers set
 * paths, counts requests and can inject faults. The fixture builds a descriptor for a destination
 * two folders deep in a fresh temporary directory, and `modes()` gives one data-mode transfer
 * (bytes handed to the default writer) and one file-mode transfer (a downloaded file handed to the
 * default mover), so most checks run once per mode. The checks cover the captured log lines, error
 * texts, and that no partial or temporary files stay beside the destination. They also cover a
 * write refused by a lowered file-size limit, a copy across file systems into /dev/shm, the global
 * offline switch, and cancelling a transfer the server holds open.
 */
#include "Murmel/Shared/Download/AssetDownloader.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"
#include "Support/FileContents.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <cerrno>
#include <functional>
#include <iostream>
#include <span>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using murmel::AssetDownloader;
using murmel::DownloadError;
using testsupport::TestHub;
namespace fs = std::filesystem;

using testsupport::readFile;

namespace {

// Each test gets its own hub, temporary directory, session and logger; log lines are captured and
// compared by the logger's name "AssetTest".
class AssetDownloaderTest : public ::testing::Test {
protected:
    TestHub hub;
    testsupport::TemporaryDirectory directory;
    platform::URLSession session;
    murmel::AppLogger logger{"AssetTest"};
    // Two folders below the temporary directory, so `ensure` must create the missing parents;
    // tests remove "deep" to force that again.
    fs::path destination = directory / "deep/folder/lexicon.json";

    // Builds a descriptor named "lexicon" for the hub's base URL plus `path`; the parsed URL is
    // dereferenced unchecked, so `path` must form a valid URL.
    AssetDownloader::Descriptor descriptor(const std::string& path, bool skipIfExists,
                                           AssetDownloader::TransferMode mode) {
        return {"lexicon", *platform::URL::parse(hub.baseURL() + path), destination, skipIfExists, std::move(mode)};
    }
    // Index 0 is the data mode and index 1 the file mode; both use the downloader's default writer
    // or mover.
    static std::vector<AssetDownloader::TransferMode> modes() {
        return {AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter()),
                AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover())};
    }
};

TEST_F(AssetDownloaderTest, FetchesIntoPlaceInBothModesAndReplacesAnOldCopy) {
    hub.setAnswer("/lexicon.json", {.status = 200, .body = "{\"hello\": \"h@loU\"}"});
    // Each mode starts with no "deep" folder, so its first `ensure` has to create the folders,
    // then overwrites a planted "old" copy.
    for (const auto& mode : modes()) {
        fs::remove_all(directory / "deep");
        testsupport::ScopedLogCapture capture;
        EXPECT_EQ(AssetDownloader::ensure(descriptor("/lexicon.json", false, mode), session, logger), destination);
        EXPECT_EQ(readFile(destination), "{\"hello\": \"h@loU\"}");
        EXPECT_EQ(capture->messages("AssetTest"),
                  (std::vector<std::string>{"Downloading lexicon…", "Cached lexicon at " + destination.string()}));
        std::ofstream(destination) << "old";
        AssetDownloader::ensure(descriptor("/lexicon.json", false, mode), session, logger);
        EXPECT_EQ(readFile(destination), "{\"hello\": \"h@loU\"}");
    }
    // Four requests, two modes times two calls: without skipIfExists an existing file is fetched
    // again.
    EXPECT_EQ(hub.countRequests("/lexicon.json"), 4u);

    // With skipIfExists an existing file is taken as it is, silently and without a request.
    hub.clearRequests();
    testsupport::ScopedLogCapture capture;
    // Data mode with skipIfExists true; the file left by the loop is already in place.
    EXPECT_EQ(AssetDownloader::ensure(descriptor("/lexicon.json", true, modes()[0]), session, logger), destination);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(capture->messages("AssetTest").empty());
}

// Covers each refusal reason in both modes and through `fetchData`, which must produce the same
// message text.
TEST_F(AssetDownloaderTest, ErrorPagesAndEmptyBodiesAreNeverStored) {
    hub.setAnswer("/missing.json", {.status = 404, .body = "{\"error\": \"not found\"}"});
    hub.setAnswer("/page.json", {.status = 200, .body = "<!doctype html><p>Sign in</p>", .contentType = "text/html"});
    // The Content-Type claims JSON, so this body is refused only by looking at it: the leading
    // newline and space are passed over and the upper-case tag is still taken as HTML.
    hub.setAnswer("/sniffed.json", {.status = 200, .body = "\n <HTML><body>rate limited", .contentType = "application/json"});
    hub.setAnswer("/empty.json", {.status = 200, .body = ""});
    struct Case {
        std::string path;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"/missing.json", "Unexpected response (status 404) while downloading lexicon"},
        {"/page.json", "Downloaded artifact for lexicon is invalid (server returned Content-Type: text/html); refusing "
                       "to cache it."},
        {"/sniffed.json", "Downloaded artifact for lexicon is invalid (response body begins with HTML markup); refusing "
                          "to cache it."},
        {"/empty.json", "Downloaded artifact for lexicon is invalid (empty file); refusing to cache it."},
    };
    for (const auto& mode : modes()) {
        for (const auto& c : cases) {
            try {
                AssetDownloader::ensure(descriptor(c.path, false, mode), session, logger);
                ADD_FAILURE() << c.path;
            } catch (const std::exception& e) {
                // Compared by exact text, so any change of wording in the downloader's errors
                // breaks these cases.
                EXPECT_EQ(e.what(), c.expected);
            }
            // A refused response never reaches the destination, not even as an empty file.
            EXPECT_FALSE(fs::exists(destination)) << c.path;
            try {
                // The same URL fetched into memory must fail with the same message as `ensure`.
                AssetDownloader::fetchData(*platform::URL::parse(hub.baseURL() + c.path), "lexicon", session, logger);
                ADD_FAILURE() << c.path;
            } catch (const std::exception& e) {
                EXPECT_EQ(e.what(), c.expected);
            }
        }
    }
    try {
        // The 404 case again, caught as the downloader's own Error type to check the status code
        // and the asset's description it carries.
        AssetDownloader::ensure(descriptor("/missing.json", false, modes()[0]), session, logger);
    } catch (const AssetDownloader::Error& e) {
        EXPECT_EQ(e.statusCode(), 404);
        EXPECT_EQ(e.description(), "lexicon");
    }
    // Nothing is left behind beside the destination by the failed transfers.
    for (const auto& entry : fs::directory_iterator(destination.parent_path())) ADD_FAILURE() << entry.path();
}

// File mode must stage its download in the destination's own folder.
TEST_F(AssetDownloaderTest, TheFileIsFetchedBesideItsDestinationAndMovedWithinItsFolder) {
    // The temporary folder may be on another file system, where a rename cannot reach the destination.
    hub.setAnswer("/lexicon.json", {.status = 200, .body = "{\"hello\": \"h@loU\"}"});
    std::vector<fs::path> moved;
    // A file-mode transfer whose mover records each temporary path and then hands it to the
    // default mover.
    const auto recording = AssetDownloader::TransferMode::file([&](const fs::path& temporary, const fs::path& target) {
        moved.push_back(temporary);
        AssetDownloader::defaultFileMover()(temporary, target);
    });
    AssetDownloader::ensure(descriptor("/lexicon.json", false, recording), session, logger);
    ASSERT_EQ(moved.size(), 1u);
    // The temporary file lives in the destination's folder, so the final move stays on one file
    // system.
    EXPECT_EQ(moved[0].parent_path(), destination.parent_path());
    EXPECT_EQ(readFile(destination), "{\"hello\": \"h@loU\"}");
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(destination.parent_path())) left.push_back(entry.path());
    // After the move only the destination remains; the temporary file is gone.
    EXPECT_EQ(left, std::vector<fs::path>{destination});
}

// Calls the default mover directly with a source on another device, forcing the copy path.
TEST_F(AssetDownloaderTest, TheDefaultMoverReachesAnotherFileSystem) {
    // A file on another file system cannot be renamed into place: it is copied beside the destination
    // first, and the copy already there stays until the new one replaces it.
    struct stat here {}, there {};
    // Two paths are on one file system when their stat `st_dev` values match; then, or when
    // /dev/shm is absent, there is nothing to test.
    if (::stat(directory.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    std::string pattern = "/dev/shm/asset-test-XXXXXX";
    // `mkdtemp` replaces the X's of `pattern` in place, so afterwards `pattern` holds the created
    // folder's name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Removes the /dev/shm folder when the test ends, including when an ASSERT returns early.
    struct Removed {
        fs::path folder;
        ~Removed() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } elsewhere{pattern};
    const fs::path temporary = elsewhere.folder / "lexicon.download";
    std::ofstream(temporary) << "new";
    fs::create_directories(destination.parent_path());
    std::ofstream(destination) << "old";
    // The destination already holds "old"; it must end up with the new content and no staging copy
    // left beside it.
    AssetDownloader::defaultFileMover()(temporary, destination);
    EXPECT_EQ(readFile(destination), "new");
    EXPECT_FALSE(fs::exists(temporary));
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(destination.parent_path())) left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<fs::path>{destination});
}

// A write past the process's file-size limit (as "ulimit -f" or a service's LimitFSIZE= sets it) lacks room
// as a full disk does: the asset writer and the mover that copies across file systems say so in the
// downloader's words, keep the copy already there, and leave nothing of theirs behind.
TEST_F(AssetDownloaderTest, AWriteBeyondTheFileSizeLimitSaysThereIsNoRoom) {
    // Unlike the previous test this does not skip: the writer case runs on any system, only the
    // mover case needs the second file system.
    struct stat here {}, there {};
    const bool secondFileSystem =
        ::stat(directory.path().c_str(), &here) == 0 && ::stat("/dev/shm", &there) == 0 && here.st_dev != there.st_dev;
    std::string pattern = "/dev/shm/asset-test-XXXXXX";
    // `mkdtemp` is only attempted when there is a second file system, because of the short-circuit
    // `||`.
    ASSERT_TRUE(!secondFileSystem || ::mkdtemp(pattern.data()) != nullptr);
    struct Removed {
        fs::path folder;
        ~Removed() {
            std::error_code ignored;
            if (!folder.empty()) fs::remove_all(folder, ignored);
        }
    } elsewhere{secondFileSystem ? fs::path(pattern) : fs::path()};
    // 64 bytes, well past the 4-byte limit set below, so both writes fail.
    const std::string body(64, 'x');
    const fs::path temporary = elsewhere.folder / "lexicon.download";
    // Written before the limit is lowered; with the limit in force this write would fail too.
    if (secondFileSystem) std::ofstream(temporary) << body;
    fs::create_directories(destination.parent_path());
    std::ofstream(destination) << "old";

    // The two operations under test, each run once with the limit in force.
    const struct {
        const char* label;
        std::function<void()> write;
    } writes[] = {
        {"the writer", [&] { AssetDownloader::defaultDataWriter()(std::as_bytes(std::span(body.data(), body.size())), destination); }},
        {"the mover across file systems", [&] { AssetDownloader::defaultFileMover()(temporary, destination); }},
    };
    for (const auto& write : writes) {
        SCOPED_TRACE(write.label);
        // Prints rather than skips, so the writer's result still counts.
        if (!secondFileSystem && std::string(write.label) != "the writer") {
            std::cout << "no second file system at /dev/shm: the mover's copy is not tried\n";
            continue;
        }
        // Stays "(written)" if nothing throws, so the failing expectation below shows that the
        // write went through.
        std::string failure = "(written)";
        int code = 0;
        {
            // Files of this process may hold 4 bytes; the signal the kernel sends with EFBIG keeps its default
            // action, which would end the process unless the writer holds it.
            struct FileSizeLimit {
                // Keeps the limits as they were, for the destructor to restore.
                rlimit saved{};
                FileSizeLimit() {
                    ::getrlimit(RLIMIT_FSIZE, &saved);
                    rlimit limited = saved;
                    // Only the soft limit is lowered; the hard limit is untouched, so raising the
                    // soft limit back in the destructor is allowed.
                    limited.rlim_cur = 4;
                    ::setrlimit(RLIMIT_FSIZE, &limited);
                }
                // Restored at the closing brace, before `readFile` and the folder listing run,
                // since those also touch files of this process.
                ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved); }
            } limit;
            // Only `filesystem_error` is caught; any other exception leaves the test, with the
            // destructor still restoring the limit.
            try {
                write.write();
            } catch (const fs::filesystem_error& error) {
                failure = error.what();
                code = error.code().value();
            }
        }
        // The message names the destination's file name, lexicon.json, in the downloader's wording
        // about disk space.
        EXPECT_NE(failure.find("Not enough disk space to download lexicon.json"), std::string::npos) << failure;
        // The error keeps EFBIG as its code even though the text speaks of disk space.
        EXPECT_EQ(code, EFBIG) << failure;
        // The failed write left the previous copy untouched.
        EXPECT_EQ(readFile(destination), "old");
        std::vector<fs::path> left;
        for (const auto& entry : fs::directory_iterator(destination.parent_path())) left.push_back(entry.path());
        EXPECT_EQ(left, std::vector<fs::path>{destination});
    }
}

// Checks `fetchData`'s result and log line, then an `ensure` whose data writer throws.
TEST_F(AssetDownloaderTest, FetchingIntoMemoryAndWriterFailures) {
    hub.setAnswer("/g2p.bin", {.status = 200, .body = "binary", .contentType = "application/octet-stream"});
    testsupport::ScopedLogCapture capture;
    const auto body = AssetDownloader::fetchData(*platform::URL::parse(hub.baseURL() + "/g2p.bin"), "g2p", session, logger);
    // The returned bytes are read back as characters to compare with the served body.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.data()), body.size()), "binary");
    // `fetchData` logs a single "Fetching … from <URL>" line, worded differently from `ensure`'s
    // "Downloading" line.
    EXPECT_EQ(capture->messages("AssetTest"),
              std::vector<std::string>{"Fetching g2p from " + hub.baseURL() + "/g2p.bin"});

    capture->clear();
    // A data-mode transfer whose writer always throws.
    const auto failing = AssetDownloader::TransferMode::data(
        [](std::span<const std::byte>, const fs::path&) { throw std::runtime_error("disk full"); });
    // The writer's own exception type reaches the caller of `ensure`.
    EXPECT_THROW(AssetDownloader::ensure(descriptor("/g2p.bin", false, failing), session, logger), std::runtime_error);
    // Only the opening line is logged; the "Cached" line never appears when the writer fails.
    EXPECT_EQ(capture->messages("AssetTest"), std::vector<std::string>{"Downloading lexicon…"});
}

// First the offline switch, then a cancelled transfer, in each of the three ways to fetch.
TEST_F(AssetDownloaderTest, OfflineNothingIsAskedAndACancelledTransferIsTheCancellation) {
    hub.setAnswer("/lexicon.json", {.status = 200, .body = "{}"});
    // Offline: both ways of fetching refuse before any request; a file that is there is still taken.
    murmel::HFClient::setOfflineMode(true);
    for (const auto& mode : modes()) {
        // Offline, `ensure` without skipIfExists fails with DownloadError in either mode.
        EXPECT_THROW(AssetDownloader::ensure(descriptor("/lexicon.json", false, mode), session, logger), murmel::DownloadError);
    }
    EXPECT_THROW(AssetDownloader::fetchData(*platform::URL::parse(hub.baseURL() + "/lexicon.json"), "lexicon", session, logger),
                 murmel::DownloadError);
    // No fetch reached the hub while offline.
    EXPECT_TRUE(hub.requests().empty());
    testsupport::writeFile(destination, "kept");
    // skipIfExists with a file already present still succeeds offline, returning the destination.
    EXPECT_EQ(AssetDownloader::ensure(descriptor("/lexicon.json", true, modes()[0]), session, logger), destination);
    murmel::HFClient::setOfflineMode(false);
    fs::remove(destination);

    // A transfer that the caller's token stops, while the server holds it, ends as the cancellation.
    const std::string held = "/owner/held/resolve/main/lexicon.json";
    // Serves the file under the repository "owner/held", reachable at the `held` path.
    hub.addFile("owner/held", "lexicon.json", "{\"a\": 1}");
    // Any request whose path contains `held` gets its headers and one byte of body, then the
    // server holds the response.
    hub.addFault({.fault = TestHub::Fault::stallAfterHeaders, .pathContains = held, .afterBytes = 1});
    // Way 0 is `ensure` in data mode, way 1 `ensure` in file mode, way 2 `fetchData`.
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        hub.clearRequests();
        const platform::CancellationToken cancellation;
        // The call blocks on the held response, so it runs on its own thread while this one
        // cancels it.
        auto running = std::async(std::launch::async, [&] {
            if (way < 2) {
                AssetDownloader::ensure(descriptor(held, false, modes()[static_cast<std::size_t>(way)]), session, logger, cancellation);
            } else {
                AssetDownloader::fetchData(*platform::URL::parse(hub.baseURL() + held), "lexicon", session, logger, cancellation);
            }
        });
        while (hub.countRequests(held) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Cancels only after the hub has seen the request, so the cancellation stops a transfer in
        // progress rather than one not yet started.
        cancellation.cancel();
        // `get` rethrows the exception raised on the worker thread, which must be the cancellation
        // itself.
        EXPECT_THROW(running.get(), platform::CancellationError);
        EXPECT_FALSE(fs::exists(destination));
    }
    // Releases the responses the hub is still holding.
    hub.releaseStalls();
}

}  // namespace
