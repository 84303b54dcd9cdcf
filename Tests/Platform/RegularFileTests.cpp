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

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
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
