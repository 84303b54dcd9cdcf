/*
 * Tests the download of the Japanese G2P assets into a g2p folder under a repository directory,
 * using a test hub that serves small valid copies of the five files. SetUp puts every file on the
 * hub. Each test may then place good or bad files in the folder before calling ensureJapaneseG2P.
 * It then checks the returned folder, the number of asset requests the hub saw, the files left on
 * disk and the error logged or thrown. Cached files are validated first: valid ones are kept
 * without a request and rejected ones are fetched again. A download that fails validation is not
 * kept, and the files after it are not fetched.
 */
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Murmel/TTS/Japanese/JapaneseTestDictionaries.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace japanese_asset_download_tests {

using murmel::KokoroAneError;
using murmel::KokoroAneResourceDownloader;
namespace fs = std::filesystem;

// Every asset name. SetUp serves each one, and the first test expects exactly one request per
// name.
const std::vector<std::string> names{"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"};

// Writes value little-endian into four bytes that must already exist at offset.
void put32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// The smallest files that pass validation: one-entry lexicons over one context, one category, a 1×1
// matrix, a one-word list.
std::string validAsset(const std::string& name) {
    // 97 is the size the header implies: the 72-byte header plus the words at 24, 28 and 32 (8 +
    // 16 + 1). Version 102 at offset 4 is the version validation demands.
    if (name == "sys.dic" || name == "unk.dic") {
        std::string bytes(97, '\0');
        put32(bytes, 4, 102);
        for (const auto& [offset, value] : std::vector<std::pair<std::size_t, std::uint32_t>>{{12, 1}, {16, 1}, {20, 1}, {24, 8}, {28, 16}, {32, 1}}) {
            put32(bytes, offset, value);
        }
        return bytes;
    }
    // char.bin must be 32 × categories + 262144 bytes. With one category written at offset 0, that
    // is 32 + 262144.
    if (name == "char.bin") {
        std::string bytes(32 + 262144, '\0');
        put32(bytes, 0, 1);
        return bytes;
    }
    // Six bytes is 4 + 2 × 1 × 1, the size validation expects for the 1×1 matrix.
    if (name == "matrix.bin") return std::string("\x01\x00\x01\x00\x00\x00", 6);
    // Any non-empty word list passes validation; an empty one is rejected.
    return "看板\n";
}

// Each test gets a fresh hub, an environment built on it and a temporary repository. The g2p
// subfolder of that repository is where ensureJapaneseG2P puts the assets.
class JapaneseAssetDownload : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& name : names) hub.addFile("Tidewell/kokoro-82m-coreml", "ANE-ja/assets/" + name, validAsset(name));
    }
    // Counts the hub requests for the asset path, which the tests compare with how many files had
    // to be downloaded.
    std::size_t fetches() const { return hub.countRequests("/ANE-ja/assets/"); }

    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    testsupport::TemporaryDirectory repo;
    fs::path folder = repo / "g2p";
};

// The first call downloads every file and returns the g2p folder. After clearRequests, a second
// call finds all five files valid on disk and asks the hub for nothing.
TEST_F(JapaneseAssetDownload, FetchesWhatIsMissingAndKeepsValidFiles) {
    EXPECT_EQ(KokoroAneResourceDownloader::ensureJapaneseG2P(repo.path()), folder);
    EXPECT_EQ(fetches(), names.size());
    for (const auto& name : names) EXPECT_EQ(japanesetest::fileText(folder / name), validAsset(name)) << name;

    hub.clearRequests();
    EXPECT_EQ(KokoroAneResourceDownloader::ensureJapaneseG2P(repo.path()), folder);
    EXPECT_EQ(fetches(), 0u);
}

// All five files are seeded, then the word list is emptied and matrix.bin is replaced by bytes
// validation rejects. Only those two are fetched again, and the still-valid sys.dic is never
// requested.
TEST_F(JapaneseAssetDownload, RejectedCachedFilesAreFetchedAgain) {
    fs::create_directories(folder);
    for (const auto& name : names) japanesetest::writeText(folder / name, validAsset(name));
    japanesetest::writeText(folder / "ja_words.txt", "");
    japanesetest::writeText(folder / "matrix.bin", std::string("\x02\x00\x01\x00\x00\x00", 6));
    testsupport::ScopedLogCapture capture;
    KokoroAneResourceDownloader::ensureJapaneseG2P(repo.path());
    EXPECT_EQ(fetches(), 2u);
    EXPECT_EQ(hub.countRequests("/ANE-ja/assets/sys.dic"), 0u);
    EXPECT_EQ(japanesetest::fileText(folder / "ja_words.txt"), validAsset("ja_words.txt"));
    EXPECT_EQ(japanesetest::fileText(folder / "matrix.bin"), validAsset("matrix.bin"));
    // The rejection is logged under the downloader's name, quoting the validation error's full
    // what() text before the download starts.
    const auto messages = capture->messages("KokoroAneResourceDownloader");
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Cached Japanese G2P asset 'ja_words.txt' rejected (KokoroAne model 'Japanese G2P asset "
                        "ja_words.txt is empty' not loaded. Call initialize() first.); re-downloading"),
              messages.end());
}

// The hub now serves an unk.dic with version 101. The thrown error is that file's validation
// error. The sys.dic fetched before it stays on disk, and the rejected unk.dic is never written.
TEST_F(JapaneseAssetDownload, AnInvalidDownloadIsNeverKept) {
    std::string oldVersion = validAsset("unk.dic");
    put32(oldVersion, 4, 101);
    hub.addFile("Tidewell/kokoro-82m-coreml", "ANE-ja/assets/unk.dic", oldVersion);
    try {
        KokoroAneResourceDownloader::ensureJapaneseG2P(repo.path());
        ADD_FAILURE() << "an invalid download was accepted";
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.text(), "MeCab dictionary unk.dic has version 101, expected 102");
    }
    EXPECT_TRUE(fs::exists(folder / "sys.dic"));
    EXPECT_FALSE(fs::exists(folder / "unk.dic"));
    EXPECT_EQ(fetches(), 2u);  // the files after it are not tried
}

// Only the word list is requested. The call succeeds, and a regular file holding the served bytes
// ends up at the path the directory occupied.
TEST_F(JapaneseAssetDownload, AFolderInAFilesPlaceGoesOnceAFileHasArrived) {
    // A folder in the word list's place fails validation: it is moved aside, not deleted, until a valid
    // word list has arrived.
    fs::create_directories(folder / "ja_words.txt" / "inside");
    for (const auto& name : names) {
        if (name != "ja_words.txt") japanesetest::writeText(folder / name, validAsset(name));
    }
    EXPECT_EQ(KokoroAneResourceDownloader::ensureJapaneseG2P(repo.path()), folder);
    EXPECT_EQ(fetches(), 1u);
    EXPECT_EQ(japanesetest::fileText(folder / "ja_words.txt"), validAsset("ja_words.txt"));
}

// Offline mode is switched on through HFClient and switched back off at the end of the test.
TEST_F(JapaneseAssetDownload, OfflineNothingIsAskedOfTheHubAndRejectedFilesStay) {
    // Missing: the download is refused before any request.
    murmel::HFClient::setOfflineMode(true);
    EXPECT_THROW(KokoroAneResourceDownloader::ensureJapaneseG2P(repo.path()), murmel::DownloadError);
    EXPECT_EQ(hub.requests().size(), 0u);
    // Present but rejected: it stays as it is, and the rejection is what the caller reads.
    for (const auto& name : names) japanesetest::writeText(folder / name, validAsset(name));
    // The thrown error keeps the modelNotLoaded code of the validation failure and adds
    // TtsCachedModelLoader's offline note to its text.
    japanesetest::writeText(folder / "matrix.bin", std::string("\x02\x00\x01\x00\x00\x00", 6));
    try {
        KokoroAneResourceDownloader::ensureJapaneseG2P(repo.path());
        ADD_FAILURE() << "a rejected file was taken";
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.code(), KokoroAneError::Code::modelNotLoaded);
        EXPECT_NE(error.text().find(murmel::TtsCachedModelLoader::offlineNote), std::string::npos) << error.text();
    }
    EXPECT_EQ(japanesetest::fileText(folder / "matrix.bin"), std::string("\x02\x00\x01\x00\x00\x00", 6));
    EXPECT_EQ(hub.requests().size(), 0u);
    murmel::HFClient::setOfflineMode(false);
}

// A 404 for sys.dic makes the call throw, and no sys.dic of any kind is left in the folder.
TEST_F(JapaneseAssetDownload, DownloadErrorsAreThrown) {
    hub.setAnswer("/Tidewell/kokoro-82m-coreml/resolve/main/ANE-ja/assets/sys.dic", {.status = 404, .body = "missing"});
    EXPECT_ANY_THROW(KokoroAneResourceDownloader::ensureJapaneseG2P(repo.path()));
    EXPECT_FALSE(fs::exists(folder / "sys.dic"));
}

}  // namespace japanese_asset_download_tests
