// Reading the files a program keeps for itself: whole files of any size with no bound, and what stands at
// a file's path that is no regular file refused at once by the readers that open such files whole (the
// digests of downloaded files, files mapped whole), never waited on.
#include "Platform/AudioIO/MappedFile.hpp"
#include "Platform/Crypto/Digest.hpp"
#include "Platform/RegularFile.hpp"
#include "Support/FileContents.hpp"
#include "Support/OddFiles.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace regular_file_tests {

namespace fs = std::filesystem;
using platform::Digest;
using platform::RegularFile;

TEST(RegularFileTest, AFileIsReadWholeWithoutABound) {
    testsupport::TemporaryDirectory directory;
    const fs::path file = directory / "table.bin";
    std::string content(2 * (1 << 20) + 5, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + i / 4096);
    testsupport::writeFile(file, content);
    const auto unbounded = std::numeric_limits<std::uintmax_t>::max();
    // Compared whole but not printed: a difference shows as the sizes.
    const std::string whole = RegularFile::read(file, unbounded);
    EXPECT_EQ(whole.size(), content.size());
    EXPECT_TRUE(whole == content);
    const std::string bounded = RegularFile::read(file, content.size());
    EXPECT_EQ(bounded.size(), content.size());
    EXPECT_TRUE(bounded == content);
    EXPECT_THROW(RegularFile::read(file, content.size() - 1), fs::filesystem_error);
    testsupport::writeFile(file, "");
    EXPECT_EQ(RegularFile::read(file, unbounded), "");
}

// The reader takes the room the file holds, not a mebibyte more for every read.
TEST(RegularFileTest, AFileIsReadIntoRoomOfItsSize) {
    testsupport::TemporaryDirectory directory;
    const fs::path file = directory / "table.bin";
    for (const std::size_t size : {std::size_t{1}, std::size_t{100}, std::size_t{1000}, std::size_t{3 << 20}}) {
        SCOPED_TRACE(size);
        testsupport::writeFile(file, std::string(size, 'x'));
        const std::string bytes = RegularFile::read(file, RegularFile::unbounded);
        EXPECT_EQ(bytes.size(), size);
        EXPECT_LE(bytes.capacity(), size + size / 16 + 32);
    }
    // A file of the kernel's tells no size and is read all the same.
    const std::string status = RegularFile::read("/proc/self/status", RegularFile::unbounded);
    EXPECT_NE(status.find("Name:"), std::string::npos);
    EXPECT_LE(status.capacity(), 2 * status.size() + 32);
}

// A file that grows while it is read comes back as one of its states: a prefix of what it becomes, at least
// as long as it was before the writer began, and never longer than the bound allows.
TEST(RegularFileTest, AFileGrowingWhileReadGivesAPrefixOfWhatItBecomes) {
    testsupport::TemporaryDirectory directory;
    const fs::path file = directory / "growing.log";
    std::string final(12 << 20, '\0');
    for (std::size_t i = 0; i < final.size(); ++i) final[i] = static_cast<char>(i * 7 + i / 65536);
    const std::size_t initial = 2 << 20;
    testsupport::writeFile(file, final.substr(0, initial));
    std::atomic<bool> written{false};
    std::thread writer([&] {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        for (std::size_t at = initial; at < final.size(); at += 256 << 10) {
            out.write(final.data() + at, 256 << 10);
            out.flush();
        }
        written = true;
    });
    std::vector<std::size_t> sizes;
    bool prefixes = true;
    while (!written || sizes.empty()) {
        const std::string bytes = RegularFile::read(file, RegularFile::unbounded);
        sizes.push_back(bytes.size());
        prefixes = prefixes && bytes.size() >= initial && bytes.size() <= final.size() &&
                   final.compare(0, bytes.size(), bytes) == 0;
        EXPECT_LE(bytes.capacity(), final.size() + final.size() / 4 + (64 << 10));
        const std::uintmax_t bound = 3 << 20;
        try {
            EXPECT_LE(RegularFile::read(file, bound).size(), bound);
        } catch (const fs::filesystem_error& error) {
            EXPECT_EQ(error.code(), std::errc::file_too_large);
        }
    }
    writer.join();
    EXPECT_TRUE(prefixes);
    EXPECT_TRUE(RegularFile::read(file, RegularFile::unbounded) == final);
}

TEST(RegularFileTest, WhatIsNoRegularFileIsRefusedAtOnceByTheDigestsAndTheMapping) {
    testsupport::TemporaryDirectory directory;
    const fs::path file = directory / "model.bin";
    const std::vector<std::pair<const char*, std::function<void()>>> readers{
        {"SHA-256", [&] { Digest::hexOfFile(Digest::Algorithm::sha256, file); }},
        {"git blob id", [&] { Digest::gitBlobSHA1HexOfFile(file); }},
        {"mapping", [&] { platform::MappedFile::map(file); }},
    };
    for (const auto& kind : testsupport::oddFileKinds()) {
        fs::remove_all(file);
        std::string whyNot;
        if (!testsupport::makeOddFile(file, kind, whyNot)) {
            std::cout << "(" << whyNot << ")\n";
            continue;
        }
        for (const auto& reader : readers) {
            const std::string label = reader.first;
            const auto& read = reader.second;
            SCOPED_TRACE(kind + " read by the " + label);
            std::string error;
            const bool returned = testsupport::returnsWithoutAWriter(file, [&] {
                try {
                    read();
                    error = "(read)";
                } catch (const std::exception& failure) {
                    error = failure.what();
                }
            });
            EXPECT_TRUE(returned) << "the reader waited on " << kind;
            EXPECT_NE(error, "(read)");
            EXPECT_FALSE(error.empty());
            if (label != "mapping") {
                EXPECT_NE(error.find("not a regular file but " + kind), std::string::npos) << error;
            }
        }
    }
}

}  // namespace regular_file_tests
