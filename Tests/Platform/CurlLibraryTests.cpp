// libcurl is opened on the first transfer: a process that makes no request never maps it, every function
// the platform calls is found, and a missing library is reported by name.
#include "Platform/Net/CurlLibrary.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

bool processMapsCurl() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.rfind('/');
        if (slash != std::string::npos && line.compare(slash + 1, 7, "libcurl") == 0) return true;
    }
    return false;
}

TEST(CurlLibrary, LoadsEveryFunctionAndNamesAMissingLibrary) {
    // Each test runs in a process of its own under CTest; run alone, nothing before this makes a request.
    if (::testing::FLAGS_gtest_filter.find("CurlLibrary") != std::string::npos) {
        EXPECT_FALSE(processMapsCurl()) << "libcurl was mapped before any request";
    }

    platform::curl::Library library;
    std::string why;
    ASSERT_TRUE(platform::curl::load(platform::curl::libraryFileName, library, why)) << why;
    EXPECT_NE(library.easy_setopt, nullptr);
    EXPECT_NE(library.multi_poll, nullptr);
    EXPECT_NE(library.slist_free_all, nullptr);
    EXPECT_STREQ(library.easy_strerror(CURLE_COULDNT_CONNECT), "Couldn't connect to server");
    EXPECT_TRUE(processMapsCurl());

    platform::curl::Library missing;
    EXPECT_FALSE(platform::curl::load("libcurl-missing-for-a-test.so.4", missing, why));
    EXPECT_NE(why.find("libcurl-missing-for-a-test.so.4"), std::string::npos) << why;
}

}  // namespace
