#include "Platform/Environment.hpp"
#include "QuilloCore/RecordingStore.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using quillo::RecordingStore;

namespace {

class RecordingStoreTest : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory data;
    platform::Environment::Scoped dataHome{"XDG_DATA_HOME", data.path().string()};

    fs::path touch(const std::string& name) {
        const auto path = RecordingStore::directory() / name;
        std::ofstream(path) << "x";
        return path;
    }
};

}  // namespace

TEST_F(RecordingStoreTest, FolderAndNames) {
    const auto folder = data / "Quillo" / "Recordings";
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(RecordingStore::directory(), folder);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(RecordingStore::url("A.m4a"), folder / "A.m4a");
    EXPECT_FALSE(fs::exists(folder / "A.m4a"));
    const auto id = quillo::Uuid::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f").value();
    EXPECT_EQ(RecordingStore::fileName(id), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F.m4a");
}

TEST_F(RecordingStoreTest, RemoveDeletesOnlyPlainNamesInTheFolder) {
    const auto kept = touch("kept.m4a");
    const auto gone = touch("gone.m4a");
    std::ofstream(data / "outside.m4a") << "x";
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

    RecordingStore::removeOrphans({"A.m4a", "B.m4a", ".hidden", "sub"});
    EXPECT_EQ(std::distance(fs::directory_iterator(RecordingStore::directory()), fs::directory_iterator()), 4);

    RecordingStore::removeOrphans({"B.m4a"});
    EXPECT_TRUE(fs::exists(RecordingStore::url("B.m4a")));
    EXPECT_EQ(std::distance(fs::directory_iterator(RecordingStore::directory()), fs::directory_iterator()), 1);

    RecordingStore::removeOrphans({});
    EXPECT_TRUE(fs::is_empty(RecordingStore::directory()));
}
