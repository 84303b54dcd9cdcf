/*
 * Tests how ModelCache keeps a downloaded model folder in step with a repository revision. A
 * revision marker file records the pinned revision: prepareForDownload keeps or wipes a folder by
 * it, and an unmarked folder for a pinned revision is treated as a legacy cache. adoptLegacyCache
 * keeps only the files a remote listing vouches for, by size and by git blob SHA-1 or LFS SHA-256,
 * then writes the marker. Other tests cover finding incomplete, missing and undersized entries,
 * purges and forced-download removal that refuse names leaving the folder, directory creation,
 * path helpers and the recognition of missing-file errors. Each fixture test works in a fresh
 * temporary directory, on its "repo" subfolder.
 */
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/ModelCache.hpp"
#include "Platform/Crypto/Digest.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/OddFiles.hpp"
#include "Support/SwapAtOpen.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/FileContents.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using murmel::DownloadError;
using murmel::ModelCache;
using murmel::RemoteFile;
namespace fs = std::filesystem;

using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Forty lower-case hex digits, used as the pinned revision; the branch name "main" serves as the
// unpinned one.
constexpr const char* pinned = "0123456789abcdef0123456789abcdef01234567";

// A listing entry for `content` with its git blob id, or its SHA-256 as an LFS file.
RemoteFile listed(const std::string& path, const std::string& content, bool lfs = false) {
    // A byte view of the string's own storage, fed to both digest forms.
    const auto bytes = std::as_bytes(std::span(content.data(), content.size()));
    if (lfs) {
        return {path, static_cast<std::int64_t>(content.size()),
                RemoteFile::ContentID::lfsSHA256(platform::Digest::hex(platform::Digest::Algorithm::sha256, bytes))};
    }
    // The digest takes the size up front because a git blob id hashes a header that carries the
    // size before the bytes.
    auto digest = platform::Digest::gitBlobSHA1(content.size());
    digest.update(bytes);
    return {path, static_cast<std::int64_t>(content.size()), RemoteFile::ContentID::gitBlobSHA1(digest.finishHex())};
}

// Sorted relative paths of regular files only, so comparisons ignore walk order and empty
// directories do not show.
std::vector<std::string> filesBelow(const fs::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Only messages logged under the "DownloadUtils" category count.
std::vector<std::string> messages(const testsupport::ScopedLogCapture& capture) {
    return capture->messages("DownloadUtils");
}

class ModelCacheTest : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory directory;
    fs::path folder = directory / "repo";
};

// Per case: no marker with "main" keeps the folder and writes nothing; no marker with a pinned
// revision wipes it and writes the revision plus a newline; a marker that matches apart from
// trailing whitespace keeps the folder and the marker as they are; a pinned marker asked for
// "main" wipes the folder and leaves no marker; upper-case hex and invalid UTF-8 do not match.
TEST_F(ModelCacheTest, MarkerDecidesWhetherAFolderIsKeptOrWiped) {
    struct Case {
        std::optional<std::string> marker;  // nothing: no marker file
        std::string revision;
        bool kept;
        std::optional<std::string> markerAfter;
    };
    const std::string invalidUTF8 = std::string(pinned) + "\xff\n";
    const std::vector<Case> cases = {
        {std::nullopt, "main", true, std::nullopt},
        {std::nullopt, pinned, false, std::string(pinned) + "\n"},
        {std::string(pinned) + "  \n\n", pinned, true, std::string(pinned) + "  \n\n"},
        {std::string(pinned) + "\n", "main", false, std::nullopt},
        {std::string("0123456789ABCDEF0123456789ABCDEF01234567\n"), pinned, false, std::string(pinned) + "\n"},
        {invalidUTF8, pinned, false, std::string(pinned) + "\n"},
    };
    // Each case starts from a freshly written folder, so no case sees another's result.
    for (const auto& c : cases) {
        fs::remove_all(folder);
        writeFile(folder / "model.bin", "weights");
        if (c.marker) writeFile(folder / ModelCache::revisionMarkerName, *c.marker);
        ModelCache::prepareForDownload(folder, c.revision);
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_EQ(fs::exists(folder / "model.bin"), c.kept) << c.marker.value_or("<none>") << " for " << c.revision;
        const auto marker = folder / ModelCache::revisionMarkerName;
        // An absent marker compares as nullopt, matching cases that expect no marker afterwards.
        EXPECT_EQ(fs::exists(marker) ? std::optional(readFile(marker)) : std::nullopt, c.markerAfter);
    }
}

TEST_F(ModelCacheTest, AMarkerReplacedAsItIsOpenedHoldsNothingUp) {
    // Another process puts a FIFO in the marker's place the moment it is opened, after any look at its
    // path: the marker is read from what was opened, which is no marker, and nothing waits for a writer.
    const fs::path marker = folder / ModelCache::revisionMarkerName;
    writeFile(marker, std::string(pinned) + "\n");
    bool matches = true;
    std::string whyNot;
    // swapAtOpen runs the swap when the marker is opened, then the check, then the release; it
    // returns nothing, with whyNot set, where the swap cannot be arranged.
    const auto ran = testsupport::swapAtOpen(
        marker, [&] { testsupport::replaceWithFifo(marker); }, [&] { matches = ModelCache::markerMatches(folder, pinned); },
        [&] { testsupport::releaseFifo(marker); }, whyNot);
    if (!ran) GTEST_SKIP() << whyNot;
    EXPECT_TRUE(ran->swapped) << "the marker was never opened";
    EXPECT_FALSE(ran->hung) << "the marker's read waited on a FIFO";
    EXPECT_EQ(ran->failure, "");
    EXPECT_FALSE(matches) << "a FIFO is no marker of the pinned revision";
}

// Only an unmarked, existing folder asked for a pinned revision has legacy contents; bundles are
// the top-level .mlmodelc folders, and files are all other files below, hidden ones included,
// leaving out .partial and .partial.etag files.
TEST_F(ModelCacheTest, LegacyContentsOnlyForUnmarkedFoldersOfPinnedRevisions) {
    writeFile(folder / "A.mlmodelc/coremldata.bin", "a");
    writeFile(folder / "A.mlmodelc/weights/w.bin", "w");
    writeFile(folder / "vocab.json", "{}");
    writeFile(folder / ".hidden", "h");
    writeFile(folder / "sub/extra.txt", "x");
    writeFile(folder / "big.bin.partial", "p");
    writeFile(folder / "big.bin.partial.etag", "e");
    EXPECT_FALSE(ModelCache::legacyCacheContents(folder, "main").has_value());
    EXPECT_FALSE(ModelCache::legacyCacheContents(directory / "absent", pinned).has_value());

    const auto contents = ModelCache::legacyCacheContents(folder, pinned);
    ASSERT_TRUE(contents.has_value());
    EXPECT_EQ(contents->bundles, (std::set<std::string>{"A.mlmodelc"}));
    EXPECT_EQ(contents->files, (std::set<std::string>{".hidden", "sub/extra.txt", "vocab.json"}));

    // Once marked, the folder is no longer legacy.
    ModelCache::writeRevisionMarker(folder, pinned);
    EXPECT_FALSE(ModelCache::legacyCacheContents(folder, pinned).has_value());
}

// Listing paths under "sub" are matched relative to it. Good.mlmodelc stays because both of its
// files match, one by LFS id and one by git id; Bad.mlmodelc goes whole although its manifest
// matches; Gone.mlmodelc, the partial, the unlisted and hidden files and the changed tokenizer go
// as well.
TEST_F(ModelCacheTest, AdoptionKeepsMatchingFilesAndDeletesWhatTheListingDoesNotVouchFor) {
    writeFile(folder / "Good.mlmodelc/coremldata.bin", "good manifest");
    writeFile(folder / "Good.mlmodelc/weights/w.bin", "good weights");
    writeFile(folder / "Bad.mlmodelc/coremldata.bin", "bad manifest");
    writeFile(folder / "Bad.mlmodelc/weights/w.bin", "stale weights");
    writeFile(folder / "Gone.mlmodelc/coremldata.bin", "not listed any more");
    writeFile(folder / "vocab.json", "{\"a\":1}");
    writeFile(folder / "vocab.json.partial", "{\"a\"");
    writeFile(folder / "notes.txt", "unlisted");
    writeFile(folder / ".DS_Store", "hidden and unlisted");
    writeFile(folder / "tokenizer.json", "changed upstream");

    ModelCache::adoptLegacyCache(folder, pinned,
                                 {listed("sub/Good.mlmodelc/coremldata.bin", "good manifest", true),
                                  listed("sub/Good.mlmodelc/weights/w.bin", "good weights"),
                                  listed("sub/Bad.mlmodelc/coremldata.bin", "bad manifest"),
                                  listed("sub/Bad.mlmodelc/weights/w.bin", "new weights!!"),
                                  listed("sub/vocab.json", "{\"a\":1}"),
                                  listed("sub/tokenizer.json", "current upstream")},
                                 std::string("sub"));

    EXPECT_EQ(filesBelow(folder), (std::vector<std::string>{".murmel-revision", "Good.mlmodelc/coremldata.bin",
                                                             "Good.mlmodelc/weights/w.bin", "vocab.json"}));
    EXPECT_EQ(readFile(folder / ModelCache::revisionMarkerName), std::string(pinned) + "\n");
}

// Only an exact lower-case id of full length and a size that agrees keep a file. Upper case, a
// shortened id, a non-hex digit, no id and a wrong size for the LFS entry all lose it; the unknown
// size -1 passes because the git id already hashes the local size.
TEST_F(ModelCacheTest, AdoptionComparesContentIdsStrictly) {
    const std::string content = "payload";
    auto upper = listed("payload.bin", content, true);
    // Upper-cases the LFS hex id, so it no longer matches even though it names the same digest.
    for (auto& c : upper.contentID->value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto shortId = listed("short.bin", content);
    shortId.contentID->value.pop_back();
    auto nonHex = listed("nonhex.bin", content);
    nonHex.contentID->value.back() = 'g';
    auto noId = listed("noid.bin", content);
    noId.contentID.reset();
    auto unknownSize = listed("unknown.bin", content);  // a git blob id still hashes the local size
    unknownSize.size = -1;
    auto wrongSize = listed("wrongsize.bin", content, true);
    wrongSize.size = 3;

    for (const auto* name : {"payload.bin", "short.bin", "nonhex.bin", "noid.bin", "unknown.bin", "wrongsize.bin"}) {
        writeFile(folder / name, content);
    }
    ModelCache::adoptLegacyCache(folder, pinned, {upper, shortId, nonHex, noId, unknownSize, wrongSize}, std::nullopt);
    EXPECT_EQ(filesBelow(folder), (std::vector<std::string>{".murmel-revision", "payload.bin", "unknown.bin"}));
}

TEST_F(ModelCacheTest, AdoptionOfAFolderThatIsItselfABundle) {
    const fs::path bundle = directory / "Model.mlmodelc";
    writeFile(bundle / "coremldata.bin", "manifest");
    writeFile(bundle / "weights.bin", "old");
    // With the folder itself a bundle, listing paths are relative to it; one changed file condemns
    // the whole bundle, so even the matching coremldata.bin is deleted.
    ModelCache::adoptLegacyCache(bundle, pinned, {listed("coremldata.bin", "manifest"), listed("weights.bin", "new")},
                                 std::nullopt);
    EXPECT_EQ(filesBelow(bundle), (std::vector<std::string>{".murmel-revision"}));

    // An empty listing vouches for nothing: everything goes, the folder stays, marked.
    writeFile(folder / "A.mlmodelc/coremldata.bin", "a");
    writeFile(folder / "vocab.json", "{}");
    ModelCache::adoptLegacyCache(folder, pinned, {}, std::nullopt);
    EXPECT_EQ(filesBelow(folder), (std::vector<std::string>{".murmel-revision"}));

    // Marked folders and "main" are left alone.
    writeFile(folder / "later.bin", "x");
    // This call leaves later.bin because the folder is marked; the call for "main" after the
    // marker is removed also leaves it.
    ModelCache::adoptLegacyCache(folder, pinned, {}, std::nullopt);
    fs::remove(folder / ModelCache::revisionMarkerName);
    ModelCache::adoptLegacyCache(folder, "main", {}, std::nullopt);
    EXPECT_EQ(filesBelow(folder), (std::vector<std::string>{"later.bin"}));
}

TEST_F(ModelCacheTest, IncompleteAndMissingFiles) {
    writeFile(folder / "Done.mlmodelc/coremldata.bin", "m");
    writeFile(folder / "Partial.mlmodelc/coremldata.bin", "m");
    writeFile(folder / "Partial.mlmodelc/weights/deep/w.bin.partial", "half");
    writeFile(folder / "Etag.mlmodelc/coremldata.bin", "m");
    writeFile(folder / "Etag.mlmodelc/w.bin.partial.etag", "\"tag\"");
    writeFile(folder / "NoManifest.mlmodelc/w.bin", "w");
    writeFile(folder / "File.mlmodelc", "a file, not a bundle");
    writeFile(folder / "vocab.json", "{}");

    testsupport::ScopedLogCapture capture;
    const std::set<std::string> names = {"Done.mlmodelc", "Partial.mlmodelc", "Etag.mlmodelc", "NoManifest.mlmodelc",
                                         "File.mlmodelc", "Absent.mlmodelc", "vocab.json",   "b.txt",
                                         "a.txt",         "../escape.json"};
    // Reported, sorted: absent names, a bundle that is a plain file, a bundle without
    // coremldata.bin (the only one logged), a bundle with a .partial file at any depth, and the
    // name leaving the folder; a bundle holding only a .partial.etag counts as complete.
    EXPECT_EQ(ModelCache::incompleteFiles(folder, names),
              (std::vector<std::string>{"../escape.json", "Absent.mlmodelc", "File.mlmodelc", "NoManifest.mlmodelc",
                                        "Partial.mlmodelc", "a.txt", "b.txt"}));
    EXPECT_EQ(messages(capture), std::vector<std::string>{"Missing coremldata.bin in NoManifest.mlmodelc"});
    // Only names with nothing at their path, or leaving the folder, count as missing;
    // File.mlmodelc and NoManifest.mlmodelc exist, so they are not reported.
    EXPECT_EQ(ModelCache::missingModels(folder, names),
              (std::vector<std::string>{"../escape.json", "Absent.mlmodelc", "a.txt", "b.txt"}));

    try {
        // The error names a.txt though b.txt comes first in the list, so names are checked in
        // sorted order.
        ModelCache::verifyModelsPresent(folder, {"b.txt", "a.txt", "vocab.json"});
        FAIL() << "expected modelNotFound";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.code(), DownloadError::Code::modelNotFound);
        EXPECT_STREQ(e.what(), "Model file not found: a.txt");
    }
}

TEST_F(ModelCacheTest, CompiledModelLayoutErrors) {
    writeFile(folder / "File.mlmodelc", "x");
    fs::create_directories(folder / "Empty.mlmodelc");
    struct Case {
        std::string name;
        long code;
        fs::path filePath;
        std::string description;
    };
    // Each failure carries NSCocoaErrorDomain, its code and the path it concerns; for the empty
    // bundle that path is coremldata.bin inside it, not the bundle.
    for (const auto& c : std::vector<Case>{
             {"Absent.mlmodelc", 4, folder / "Absent.mlmodelc", "Model file not found: Absent.mlmodelc"},
             {"File.mlmodelc", 259, folder / "File.mlmodelc", "Model path is not a directory: File.mlmodelc"},
             {"Empty.mlmodelc", 259, folder / "Empty.mlmodelc/coremldata.bin",
              "Missing coremldata.bin in model: Empty.mlmodelc"}}) {
        try {
            ModelCache::validateCompiledModelLayout(folder / c.name, c.name);
            ADD_FAILURE() << c.name;
        } catch (const ModelCache::LayoutError& e) {
            EXPECT_EQ(e.domain(), "NSCocoaErrorDomain");
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.filePath(), c.filePath);
            EXPECT_EQ(e.what(), c.description);
        }
    }
    // A LayoutError with code 4 counts as a missing file.
    EXPECT_TRUE(ModelCache::isMissingFile(std::make_exception_ptr(
        ModelCache::LayoutError(4, folder, "Model file not found: x"))));
}

TEST_F(ModelCacheTest, UndersizedFilesCompareLocalWithListedSizes) {
    writeFile(folder / "small.bin", "12");
    writeFile(folder / "exact.bin", "1234");
    writeFile(folder / "large.bin", "123456");
    // Listing paths under "v" are made relative; a missing file counts as 0 bytes, while larger
    // files and listed sizes of 0 or -1 are never reported.
    const std::vector<RemoteFile> remote = {
        {"v/small.bin", 4, std::nullopt}, {"v/exact.bin", 4, std::nullopt}, {"v/large.bin", 4, std::nullopt},
        {"v/missing.bin", 7, std::nullopt}, {"v/zero.bin", 0, std::nullopt}, {"v/unknown.bin", -1, std::nullopt}};
    // Each entry reads as local size over listed size in bytes, and the list comes out sorted by
    // name.
    EXPECT_EQ(ModelCache::undersizedFiles(remote, folder, std::string("v")),
              (std::vector<std::string>{"missing.bin (0/7 bytes)", "small.bin (2/4 bytes)"}));
}

TEST_F(ModelCacheTest, PurgesLogWhatTheyDeleteAndRefuseUnsafeNames) {
    writeFile(folder / "A.mlmodelc/coremldata.bin", "m");
    writeFile(folder / "A.mlmodelc.partial", "p");
    writeFile(directory / "outside.json", "must stay");
    testsupport::ScopedLogCapture capture;
    // Each named entry goes together with its .partial sibling, one log line per deletion; the
    // absent name adds no line, and the name leaving the folder is refused with a log line while
    // the outside file stays.
    ModelCache::purgeCorruptedFiles({"A.mlmodelc", "absent.json", "../outside.json"}, folder);
    EXPECT_FALSE(fs::exists(folder / "A.mlmodelc"));
    EXPECT_FALSE(fs::exists(folder / "A.mlmodelc.partial"));
    EXPECT_TRUE(fs::exists(directory / "outside.json"));
    const auto lines = messages(capture);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Deleted corrupted cache entry at " + (folder / "A.mlmodelc").string());
    EXPECT_EQ(lines[1], "Deleted corrupted cache entry at " + (folder / "A.mlmodelc.partial").string());
    EXPECT_NE(lines[2].find("Refusing to delete \"../outside.json\""), std::string::npos);

    capture->clear();
    ModelCache::purgeCorruptedCache(folder);
    // After the first call the folder is gone, so the second call logs nothing.
    ModelCache::purgeCorruptedCache(folder);  // absent now: silent
    EXPECT_EQ(messages(capture), std::vector<std::string>{"Successfully deleted corrupted cache at " + folder.string()});
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ModelCacheTest, ForcedDownloadRemovesOnlyAMarkedFolderOrTheEntriesItFills) {
    // A folder the user chose, holding other files: only the model entries go.
    writeFile(folder / "Encoder.mlmodelc/coremldata.bin", "m");
    writeFile(folder / "Encoder.mlmodelc.partial", "p");
    writeFile(folder / "vocab.json", "{}");
    writeFile(folder / "my notes.txt", "the user's own file");
    // An unmarked folder keeps everything except the named entries and their .partial siblings.
    ModelCache::removeForForcedDownload(folder, {"Encoder.mlmodelc", "vocab.json"});
    EXPECT_EQ(filesBelow(folder), std::vector<std::string>{"my notes.txt"});

    // A marked cache folder is the cache's own: it goes whole.
    ModelCache::writeRevisionMarker(folder, pinned);
    ModelCache::removeForForcedDownload(folder, {"Encoder.mlmodelc"});
    EXPECT_FALSE(fs::exists(folder));
    ModelCache::removeForForcedDownload(folder, {"Encoder.mlmodelc"});  // absent: nothing to do

    fs::create_directories(folder);
    // "../.." leaves the folder, so the call throws invalid_argument before deleting, and the
    // temporary directory survives.
    EXPECT_THROW(ModelCache::removeForForcedDownload(folder, {"../.."}), std::invalid_argument);
    EXPECT_TRUE(fs::exists(directory.path()));
}

TEST_F(ModelCacheTest, CreatingADirectoryReplacesABlockingFileOnce) {
    writeFile(directory / "a", "blocks the path");
    testsupport::ScopedLogCapture capture;
    // The plain file at a is removed and logged once, then the whole chain is created.
    ModelCache::createDirectoryRobustly(directory / "a/b/c");
    EXPECT_TRUE(fs::is_directory(directory / "a/b/c"));
    EXPECT_EQ(messages(capture),
              std::vector<std::string>{"Removing file blocking directory creation: " + (directory / "a").string()});
    capture->clear();
    // With the path already a directory, nothing is removed and nothing is logged.
    ModelCache::createDirectoryRobustly(directory / "a/b/c");
    EXPECT_TRUE(messages(capture).empty());
}

// Each missing-file error counts only with its own code: no such file for filesystem_error, 260 in
// the Cocoa domain, 2 in the POSIX domain; Cocoa 259 and permission denied do not.
TEST(ModelCacheErrorsTest, MissingFileErrorsAreRecognisedAlsoWhenNested) {
    const auto enoent = std::make_exception_ptr(
        fs::filesystem_error("x", "/nowhere", std::make_error_code(std::errc::no_such_file_or_directory)));
    EXPECT_TRUE(ModelCache::isMissingFile(enoent));
    EXPECT_TRUE(ModelCache::isMissingFile(std::make_exception_ptr(platform::DomainError("NSCocoaErrorDomain", 260))));
    EXPECT_TRUE(ModelCache::isMissingFile(std::make_exception_ptr(platform::DomainError("NSPOSIXErrorDomain", 2))));
    EXPECT_FALSE(ModelCache::isMissingFile(std::make_exception_ptr(platform::DomainError("NSCocoaErrorDomain", 259))));
    EXPECT_FALSE(ModelCache::isMissingFile(std::make_exception_ptr(
        fs::filesystem_error("x", "/p", std::make_error_code(std::errc::permission_denied)))));
    // Rethrowing inside a catch and wrapping with throw_with_nested shows that isMissingFile looks
    // through an outer exception to the nested one.
    try {
        try {
            std::rethrow_exception(enoent);
        } catch (...) {
            std::throw_with_nested(std::runtime_error("while hashing"));
        }
    } catch (...) {
        EXPECT_TRUE(ModelCache::isMissingFile(std::current_exception()));
    }
}

TEST(ModelCachePathsTest, RelativePathsAndBundleKeys) {
    // The subfolder is stripped only when it is a whole leading path component: "160msx/" keeps
    // its prefix, and a path outside the subfolder is returned unchanged.
    EXPECT_EQ(ModelCache::relativePath("160ms/vocab.json", std::string("160ms")), "vocab.json");
    EXPECT_EQ(ModelCache::relativePath("vocab.json", std::string("160ms")), "vocab.json");
    EXPECT_EQ(ModelCache::relativePath("160msx/vocab.json", std::string("160ms")), "160msx/vocab.json");
    EXPECT_EQ(ModelCache::relativePath("a/b", std::nullopt), "a/b");
    // The key ends at the .mlmodelc component, and a path with no such component has no key.
    EXPECT_EQ(ModelCache::bundleKey("coreml/A.mlmodelc/weights/w.bin"), "coreml/A.mlmodelc");
    EXPECT_EQ(ModelCache::bundleKey("A.mlmodelc"), "A.mlmodelc");
    EXPECT_FALSE(ModelCache::bundleKey("assets/vocab.json").has_value());
}

}  // namespace
