// Reading a small cached file of a known shape: what is at the path is opened once, checked on the open
// file and read from it, so nothing put in its place meanwhile (a FIFO that would never end the read, a
// larger file) is read unchecked, and nothing at the path holds the caller up.
#include "Murmel/TTS/Shared/BoundedFileRead.hpp"
#include "Support/FileContents.hpp"
#include "Support/OddFiles.hpp"
#include "Support/SwapAtOpen.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bounded_file_read_tests {

namespace fs = std::filesystem;
using murmel::BoundedFileRead;

// The read's bytes, or its error as "(unreadable) <reason>" / "(tooLarge <bytes>) <description>".
std::string boundedReadOutcome(const fs::path& file, std::uintmax_t maxBytes) {
    try {
        return BoundedFileRead::read(file, maxBytes, "a voice");
    } catch (const BoundedFileRead::Error& error) {
        if (error.code() == BoundedFileRead::Error::Code::unreadable) return std::string("(unreadable) ") + error.what();
        EXPECT_EQ(error.bound(), maxBytes);
        return "(tooLarge " + std::to_string(error.bytes()) + ") " + error.what();
    }
}

TEST(BoundedFileReadTest, WhatStandsAtThePathIsReadOrRefusedAtOnce) {
    testsupport::TemporaryDirectory directory;
    const fs::path file = directory / "voice.bin";
    struct Case {
        const char* label;
        std::function<void()> make;
        std::string outcome;
    };
    const std::vector<Case> cases{
        {"within the bound", [&] { testsupport::writeFile(file, "abc"); }, "abc"},
        {"exactly the bound", [&] { testsupport::writeFile(file, "abcd"); }, "abcd"},
        {"one byte more", [&] { testsupport::writeFile(file, "abcde"); },
         "(tooLarge 5) 5 bytes, more than a voice can take (4 bytes at most)"},
        {"a link to a file", [&] {
             testsupport::writeFile(directory / "elsewhere.bin", "xy");
             fs::create_symlink(directory / "elsewhere.bin", file);
         },
         "xy"},
        {"nothing", [] {}, "(unreadable) No such file or directory"},
        {"a folder", [&] { fs::create_directory(file); }, "(unreadable) not a regular file but a folder"},
        {"a FIFO without a writer", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "(unreadable) not a regular file but a FIFO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(file);
        c.make();
        EXPECT_EQ(boundedReadOutcome(file, 4), c.outcome);
    }
}

TEST(BoundedFileReadTest, WhatIsPutInTheFilesPlaceAsItIsOpenedIsCheckedNotRead) {
    // Another process replaces the file the moment the read opens it, after any look at its path.
    testsupport::TemporaryDirectory directory;
    const fs::path file = directory / "voice.bin";
    struct Case {
        const char* label;
        std::function<void()> swap;
        std::string outcome;
    };
    const std::vector<Case> cases{
        {"a FIFO without a writer", [&] { testsupport::replaceWithFifo(file); }, "(unreadable) not a regular file but a FIFO"},
        {"a larger file", [&] {
             fs::remove(file);
             testsupport::writeFile(file, std::string(100, 'x'));
         },
         "(tooLarge 100) 100 bytes, more than a voice can take (16 bytes at most)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(file);
        testsupport::writeFile(file, "small");
        std::string outcome;
        std::string whyNot;
        const auto ran = testsupport::swapAtOpen(
            file, c.swap, [&] { outcome = boundedReadOutcome(file, 16); }, [&] { testsupport::releaseFifo(file); }, whyNot);
        if (!ran) GTEST_SKIP() << whyNot;
        EXPECT_TRUE(ran->swapped) << "the read never opened the file";
        EXPECT_FALSE(ran->hung) << "the read waited on what was put in the file's place";
        EXPECT_EQ(ran->failure, "");
        EXPECT_EQ(outcome, c.outcome);
    }
}

}  // namespace bounded_file_read_tests
