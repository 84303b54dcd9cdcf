// The memory a run works in: buffers that grow with room ahead and map large requests in huge pages.
#include "Platform/ML/Onnx/Tensor.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

using platform::onnxengine::Buffer;
using platform::onnxengine::hugePageSize;
using platform::onnxengine::hugePageThreshold;

std::uintptr_t address(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

TEST(OnnxBuffer, LargeRequestsTakeWholeHugePagesAndGrowingLeavesRoom) {
    Buffer buffer;
    void* small = buffer.reserve(1000);
    EXPECT_EQ(address(small) % 64, 0u);
    EXPECT_GE(buffer.capacity(), 1000u + 64u);  // a vector's room past the end
    EXPECT_LT(buffer.capacity(), hugePageThreshold);

    // A request within the capacity keeps the memory.
    EXPECT_EQ(buffer.reserve(buffer.capacity()), small);

    // Past the threshold: whole huge pages at a huge-page boundary, every byte writable.
    const std::size_t large = 3 * hugePageSize + 12345;
    void* mapped = buffer.reserve(large);
    EXPECT_EQ(address(mapped) % hugePageSize, 0u);
    EXPECT_EQ(buffer.capacity() % hugePageSize, 0u);
    // Growing from the small buffer, it took an eighth more than asked.
    EXPECT_GE(buffer.capacity(), large + large / 8);
    std::memset(mapped, 0x5a, buffer.capacity());
    EXPECT_EQ(static_cast<unsigned char*>(mapped)[buffer.capacity() - 1], 0x5a);

    // A little more than before (the next step of a growing cache) fits without moving.
    EXPECT_EQ(buffer.reserve(large + large / 16), mapped);

    // A fresh buffer takes what it is asked, in whole huge pages, with no room ahead.
    Buffer fresh;
    fresh.reserve(large);
    EXPECT_EQ(fresh.capacity(), (large + 128 + hugePageSize - 1) / hugePageSize * hugePageSize);
}

}  // namespace
