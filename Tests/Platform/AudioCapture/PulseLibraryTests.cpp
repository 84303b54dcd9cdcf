// The sound server's client library is opened on the first query: a process that never asks the sound
// server maps none of it, every function the capture code calls is found, and a missing library is
// reported by name.
#include "Platform/AudioCapture/PulseLibrary.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

bool processMapsPulse() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.rfind('/');
        if (slash != std::string::npos && line.compare(slash + 1, 8, "libpulse") == 0) return true;
    }
    return false;
}

TEST(PulseLibrary, LoadsEveryFunctionAndNamesAMissingLibrary) {
    // Each test runs in a process of its own under CTest; run alone, nothing before this asks the server.
    if (::testing::FLAGS_gtest_filter.find("PulseLibrary") != std::string::npos) {
        EXPECT_FALSE(processMapsPulse()) << "the sound server's client library was mapped before any query";
    }

    platform::pulse::Library library;
    std::string why;
    ASSERT_TRUE(platform::pulse::load(platform::pulse::libraryFileName, library, why)) << why;
    EXPECT_NE(library.context_connect, nullptr);
    EXPECT_NE(library.stream_peek, nullptr);
    EXPECT_NE(library.threaded_mainloop_wait, nullptr);
    EXPECT_STREQ(library.strerror(PA_ERR_CONNECTIONREFUSED), "Connection refused");
    EXPECT_TRUE(processMapsPulse());

    platform::pulse::Library missing;
    EXPECT_FALSE(platform::pulse::load("libpulse-missing-for-a-test.so.0", missing, why));
    EXPECT_NE(why.find("libpulse-missing-for-a-test.so.0"), std::string::npos) << why;
}

}  // namespace
