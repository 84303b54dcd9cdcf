// The audio-file libraries are opened on first use: a process that reads no audio file never maps them,
// every function the platform calls is found, and a missing library is reported by name.
#include "Platform/AudioIO/FFmpegLibrary.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

bool mapsLibraryNamed(const std::string& prefix) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.rfind('/');
        if (slash != std::string::npos && line.compare(slash + 1, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

TEST(FFmpegLibrary, LoadsEveryFunctionAndNamesAMissingLibrary) {
    // Each test runs in a process of its own under CTest; run alone, nothing before this reads a file.
    if (::testing::FLAGS_gtest_filter.find("FFmpegLibrary") != std::string::npos) {
        EXPECT_FALSE(mapsLibraryNamed("libavformat")) << "the libraries were mapped before any audio file was read";
    }

    platform::ffmpeg::Library library;
    std::string why;
    ASSERT_TRUE(platform::ffmpeg::load(platform::ffmpeg::libraryFileNames(), library, why)) << why;
    EXPECT_NE(library.avformat_open_input, nullptr);
    EXPECT_NE(library.swr_convert, nullptr);
    EXPECT_NE(library.avcodec_send_packet, nullptr);
    EXPECT_NE(library.av_strerror, nullptr);
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ASSERT_EQ(library.av_strerror(AVERROR_EOF, text, sizeof text), 0);
    EXPECT_STREQ(text, "End of file");
    EXPECT_TRUE(mapsLibraryNamed("libavformat"));

    auto names = platform::ffmpeg::libraryFileNames();
    names[2] = "libavcodec-missing-for-a-test.so.1";
    platform::ffmpeg::Library missing;
    EXPECT_FALSE(platform::ffmpeg::load(names, missing, why));
    EXPECT_NE(why.find("libavcodec-missing-for-a-test.so.1"), std::string::npos) << why;
}

}  // namespace
