/*
 * Checks where recordings live and how they are written and removed. The fixture points
 * XDG_DATA_HOME at a fresh temporary folder, so directory() resolves to data/Quillo/Recordings and
 * creates it on first call. url and fileName only build paths, and remove deletes one plain name.
 * removeOrphans deletes every entry not named in its keep list, hidden files and subfolders
 * included. save encodes samples as AAC in an M4A file named after an id and returns that name, or
 * nullopt on failure.
 */
#include "Platform/Environment.hpp"
#include "QuilloCore/RecordingStore.hpp"
#include "Support/AudioProbe.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <vector>

namespace fs = std::filesystem;
using quillo::RecordingStore;

namespace {

class RecordingStoreTest : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory data;
    // Initialised after data, whose path it reads; members are destroyed in reverse order, so it
    // goes before the folder does.
    platform::Environment::Scoped dataHome{"XDG_DATA_HOME", data.path().string()};

    // directory() also creates the folder; writing one byte makes the file exist.
    fs::path touch(const std::string& name) {
        const auto path = RecordingStore::directory() / name;
        std::ofstream(path) << "x";
        return path;
    }
};

}  // namespace

TEST_F(RecordingStoreTest, FolderAndNames) {
    const auto folder = data / "Quillo" / "Recordings";
    // The folder does not exist until directory() is first called, and is a directory right after.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(RecordingStore::directory(), folder);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(RecordingStore::url("A.m4a"), folder / "A.m4a");
    // url only joins the name and creates nothing.
    EXPECT_FALSE(fs::exists(folder / "A.m4a"));
    const auto id = quillo::Uuid::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f").value();
    // The file name is the id in upper-case hex with hyphens, plus .m4a.
    EXPECT_EQ(RecordingStore::fileName(id), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F.m4a");
}

TEST_F(RecordingStoreTest, RemoveDeletesOnlyPlainNamesInTheFolder) {
    const auto kept = touch("kept.m4a");
    const auto gone = touch("gone.m4a");
    std::ofstream(data / "outside.m4a") << "x";
    // None of these calls throws. nullopt, a missing name, and empty, dot, dot-dot or ../ names
    // are all ignored, so only gone.m4a is deleted.
    RecordingStore::remove(std::nullopt);
    RecordingStore::remove("missing.m4a");
    RecordingStore::remove("gone.m4a");
    for (const std::string escape : {"../../outside.m4a", "..", ".", ""}) RecordingStore::remove(escape);
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::exists(data / "outside.m4a"));
    EXPECT_TRUE(fs::is_directory(RecordingStore::directory()));
}

TEST_F(RecordingStoreTest, OrphanSweep) {
    touch("A.m4a");
    touch("B.m4a");
    touch(".hidden");
    fs::create_directories(RecordingStore::directory() / "sub" / "deeper");
    std::ofstream(RecordingStore::directory() / "sub" / "deeper" / "f") << "x";

    // Every entry is named in the keep list, so all four remain: A, B, .hidden and the sub tree.
    RecordingStore::removeOrphans({"A.m4a", "B.m4a", ".hidden", "sub"});
    EXPECT_EQ(std::distance(fs::directory_iterator(RecordingStore::directory()), fs::directory_iterator()), 4);

    // Keeping only B also removes the hidden file and the non-empty sub tree, which leaves 1
    // entry.
    RecordingStore::removeOrphans({"B.m4a"});
    EXPECT_TRUE(fs::exists(RecordingStore::url("B.m4a")));
    EXPECT_EQ(std::distance(fs::directory_iterator(RecordingStore::directory()), fs::directory_iterator()), 1);

    RecordingStore::removeOrphans({});
    EXPECT_TRUE(fs::is_empty(RecordingStore::directory()));
}

TEST_F(RecordingStoreTest, SavedRecordingIsThreeSecondsOfMonoAacAt16kHz) {
    // The test is skipped, not failed, when the probe tool is absent; missingProbeTool returns the
    // reason, or an empty string.
    if (const std::string why = testsupport::missingProbeTool(); !why.empty()) GTEST_SKIP() << why;
    const auto id = quillo::Uuid::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f").value();
    // 48000 samples of a 300 Hz tone at 16 kHz last 3 s, which the duration check below relies on.
    std::vector<float> samples(48000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 300 * static_cast<double>(i) / 16000));
    }
    const auto name = RecordingStore::save(samples, id);
    ASSERT_EQ(name, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F.m4a");
    // No temporary file is left beside the recording.
    EXPECT_EQ(std::distance(fs::directory_iterator(RecordingStore::directory()), fs::directory_iterator()), 1)
        << "only the recording itself is in the folder";

    const auto probed = testsupport::probeAudio(RecordingStore::url(*name));
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->codecName, "aac");
    EXPECT_EQ(probed->sampleRate, 16000);
    EXPECT_EQ(probed->channels, 1);
    EXPECT_NEAR(probed->duration, 3.0, 0.001);
    // The major brand has four characters, padded with a space.
    EXPECT_EQ(probed->majorBrand, "M4A ");
}

TEST_F(RecordingStoreTest, UnwritableFolderSavesNothingAndLeavesNoFile) {
    // A plain file where the recordings folder belongs: nothing can be created inside it, even as root.
    fs::create_directories(data / "Quillo");
    std::ofstream(data / "Quillo" / "Recordings") << "not a folder";
    const auto id = quillo::Uuid::fromString("00000000-0000-4000-8000-000000000001").value();
    // save cannot create the folder, so it returns nullopt, and the Quillo folder still holds only
    // the plain file.
    EXPECT_EQ(RecordingStore::save(std::vector<float>(16000, 0.1f), id), std::nullopt);
    EXPECT_EQ(std::distance(fs::directory_iterator(data / "Quillo"), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_regular_file(data / "Quillo" / "Recordings"));
}
