#include "Platform/UserDefaults.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/FileContents.hpp"
#include "Support/OddFiles.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using platform::Data;
using platform::UserDefaults;

using testsupport::readFile;

namespace {

}  // namespace

TEST(UserDefaults, ValuesKeepTheirTypesAcrossReopen) {
    testsupport::TemporaryDirectory dir;
    const auto file = dir / "sub" / "defaults.json";
    {
        UserDefaults d(file);
        d.set("s", "text");
        d.set("b", true);
        d.set("i", 42);
        d.set("x", 2.5);
        d.set("d", Data{0, 1, 2, 250, 255});
        d.set("gone", "soon");
        d.remove("gone");
    }
    UserDefaults d(file);
    EXPECT_EQ(d.string("s"), "text");
    EXPECT_EQ(d.boolean("b"), true);
    EXPECT_EQ(d.integer("i"), 42);
    EXPECT_EQ(d.number("x"), 2.5);
    EXPECT_EQ(d.data("d"), (Data{0, 1, 2, 250, 255}));
    EXPECT_FALSE(d.object("gone").has_value());
    // A value of another type reads as absent, not converted.
    EXPECT_FALSE(d.string("b").has_value());
    EXPECT_FALSE(d.boolean("s").has_value());
    EXPECT_FALSE(d.data("s").has_value());
}

TEST(UserDefaults, UnreadableFileIsMovedAsideNotOverwritten) {
    testsupport::TemporaryDirectory dir;
    const auto file = dir / "defaults.json";
    { std::ofstream(file) << "{ this is not json"; }
    UserDefaults d(file);
    EXPECT_FALSE(d.object("anything").has_value());
    d.set("k", "v");

    int asideCount = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const auto name = entry.path().filename().string();
        if (name.rfind("defaults.json.unreadable-", 0) == 0) {
            ++asideCount;
            EXPECT_EQ(readFile(entry.path()), "{ this is not json");
        }
    }
    EXPECT_EQ(asideCount, 1);
    EXPECT_EQ(UserDefaults(file).string("k"), "v");
}

// The unreadable copies kept beside the file: only names that start with the file's own name and
// ".unreadable-", whether the store set them aside now or earlier, sorted by name.
TEST(UserDefaults, ListsTheUnreadableCopiesKeptBesideItsFile) {
    struct Case {
        std::vector<std::string> present;
        std::vector<std::string> copies;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{"defaults.json.unreadable-1700000000"}, {"defaults.json.unreadable-1700000000"}},
        {{"defaults.json.unreadable-9", "defaults.json.unreadable-10"},
         {"defaults.json.unreadable-10", "defaults.json.unreadable-9"}},
        {{"defaults.json.unreadable", "defaults.json.tmp-1", "defaults.jsonunreadable-1", "other.json.unreadable-1",
          "xdefaults.json.unreadable-1", "defaults.json.bak.unreadable-1"},
         {}},
    };
    for (const auto& c : cases) {
        testsupport::TemporaryDirectory dir;
        for (const auto& name : c.present) testsupport::writeFile(dir / name, "{ damaged");
        const UserDefaults d(dir / "defaults.json");
        std::vector<std::filesystem::path> expected;
        for (const auto& name : c.copies) expected.push_back(dir / name);
        EXPECT_EQ(d.unreadableCopies(), expected) << testing::PrintToString(c.present);
    }

    testsupport::TemporaryDirectory dir;
    EXPECT_TRUE(UserDefaults(dir / "missing" / "defaults.json").unreadableCopies().empty());
    testsupport::writeFile(dir / "defaults.json", "{ damaged");
    const UserDefaults d(dir / "defaults.json");
    ASSERT_EQ(d.unreadableCopies().size(), 1u);
    EXPECT_EQ(readFile(d.unreadableCopies()[0]), "{ damaged");
    std::filesystem::remove(d.unreadableCopies()[0]);
    EXPECT_TRUE(d.unreadableCopies().empty());
}

TEST(UserDefaults, WritesLeaveNoTemporaryFiles) {
    testsupport::TemporaryDirectory dir;
    UserDefaults d(dir / "defaults.json");
    for (int i = 0; i < 5; ++i) d.set("n", i);
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1);
}

// Two stores of one file saved from two threads at once: each save goes through a temporary file of
// its own, so every save lands whole, the file holds the last save of one of them, and nothing is left
// beside it.
TEST(UserDefaults, ConcurrentSavesOfOneFileNeverMix) {
    testsupport::TemporaryDirectory dir;
    const auto file = dir / "defaults.json";
    constexpr int saves = 40;
    // Saves of different lengths, so that two saves written into one file show.
    const auto length = [](char letter, int save) { return static_cast<std::size_t>(20000 + (letter - 'a') * 7000 + save); };
    for (int round = 0; round < 4; ++round) {
        testing::internal::CaptureStderr();
        std::vector<std::thread> writers;
        for (char letter : {'a', 'b'}) {
            writers.emplace_back([&, letter] {
                UserDefaults d(file);
                for (int i = 0; i < saves; ++i) d.set("v", std::string(length(letter, i), letter));
            });
        }
        for (auto& writer : writers) writer.join();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "round " << round;
        const auto value = UserDefaults(file).string("v");
        ASSERT_TRUE(value.has_value()) << "round " << round;
        ASSERT_FALSE(value->empty());
        EXPECT_EQ(value->find_first_not_of(value->front()), std::string::npos);
        EXPECT_EQ(value->size(), length(value->front(), saves - 1)) << "round " << round;
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
        ASSERT_EQ(names, std::vector<std::string>{"defaults.json"}) << "round " << round;
    }
}

TEST(UserDefaults, NumbersBeyondTheIntegerRangeReadAsTheNearestInteger) {
    testsupport::TemporaryDirectory dir;
    const auto file = dir / "defaults.json";
    {
        std::ofstream(file) << R"({"huge": 1e300, "tiny": -1e300, "edge": 9223372036854775808.0, "neg": -2.9,
                                   "min": -9223372036854775808, "unsigned": 18446744073709551615, "ok": 7.9})";
    }
    const UserDefaults d(file);
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    const std::vector<std::pair<std::string, std::int64_t>> expected{
        {"huge", max}, {"tiny", min}, {"edge", max}, {"neg", -2}, {"min", min}, {"unsigned", max}, {"ok", 7}};
    for (const auto& [key, value] : expected) EXPECT_EQ(d.integer(key), value) << key;
    // The unsigned value is kept as the number it is, not wrapped to -1.
    EXPECT_EQ(d.number("unsigned"), 18446744073709551615.0);

    UserDefaults changed(dir / "other.json");
    changed.set("inf", std::numeric_limits<double>::infinity());
    changed.set("nan", std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(changed.integer("inf"), max);
    EXPECT_FALSE(changed.integer("nan").has_value());
}

// What is no regular file at the settings' place (a FIFO nothing writes to, a socket, a device) never
// holds the program up at start: it is kept aside as an unreadable file is, and the settings start afresh.
TEST(UserDefaults, AnOddFileAtTheSettingsPlaceIsKeptAsideWithoutWaiting) {
    testsupport::TemporaryDirectory dir;
    const auto file = dir / "defaults.json";
    for (const auto& kind : testsupport::oddFileKinds()) {
        SCOPED_TRACE(kind);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        std::string whyNot;
        if (!testsupport::makeOddFile(file, kind, whyNot)) continue;
        testing::internal::CaptureStderr();
        bool fresh = false;
        const bool returned = testsupport::returnsWithoutAWriter(file, [&] {
            UserDefaults d(file);
            fresh = !d.string("anything").has_value();
            d.set("saved", std::string("yes"));
        });
        const std::string warning = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(returned) << "the settings waited on " << kind;
        EXPECT_TRUE(fresh);
        EXPECT_NE(warning.find("could not be read; kept as"), std::string::npos) << warning;
        EXPECT_EQ(UserDefaults(file).string("saved"), "yes");
    }
}
