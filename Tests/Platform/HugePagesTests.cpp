#include "Platform/HugePages.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Whether every page of [block, block + bytes) is mapped: mincore fails with ENOMEM on any page that is not.
bool wholeRangeMapped(void* block, std::size_t bytes) {
    std::vector<unsigned char> resident(bytes / static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + 1);
    return mincore(block, bytes, resident.data()) == 0;
}

bool noPageMapped(void* block, std::size_t bytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    unsigned char resident = 0;
    for (std::size_t at = 0; at < bytes; at += page) {
        errno = 0;
        if (mincore(static_cast<unsigned char*>(block) + at, page, &resident) == 0 || errno != ENOMEM) return false;
    }
    return true;
}

// A block is whole 2 MiB pages from a 2 MiB boundary, reads as zeros throughout, can be written to its
// last byte, and is given back whole.
TEST(HugePageBlockTest, IsAlignedZeroFilledWholePagesGivenBackWhole) {
    for (const std::size_t bytes : {std::size_t{1}, std::size_t{4096}, kHugePageBytes - 1, kHugePageBytes,
                                    kHugePageBytes + 1, 5 * kHugePageBytes + 12345}) {
        const std::size_t size = platform::hugePageBlockSize(bytes);
        EXPECT_EQ(size % kHugePageBytes, 0u) << bytes;
        EXPECT_GE(size, bytes);
        EXPECT_LT(size - bytes, kHugePageBytes) << bytes;
        void* block = platform::makeHugePageBlock(bytes);
        ASSERT_NE(block, nullptr) << bytes;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kHugePageBytes, 0u) << bytes;
        auto* data = static_cast<unsigned char*>(block);
        std::size_t nonZero = 0;
        for (std::size_t i = 0; i < size; ++i) nonZero += data[i] != 0;
        EXPECT_EQ(nonZero, 0u) << bytes;
        data[0] = 1;
        data[size - 1] = 2;
        EXPECT_TRUE(wholeRangeMapped(block, size)) << bytes;
        platform::releaseHugePageBlock(block, bytes);
        EXPECT_TRUE(noPageMapped(block, size)) << bytes;
    }
}

TEST(HugePageBlockTest, RefusesSizesNoMappingCanHave) {
    EXPECT_EQ(platform::makeHugePageBlock(0), nullptr);
    EXPECT_EQ(platform::makeHugePageBlock(SIZE_MAX), nullptr);
    EXPECT_EQ(platform::makeHugePageBlock(SIZE_MAX - kHugePageBytes), nullptr);
    EXPECT_EQ(platform::hugePageBlockSize(SIZE_MAX), 0u);
    platform::releaseHugePageBlock(nullptr, 4096);  // nothing to give back
}

}  // namespace
