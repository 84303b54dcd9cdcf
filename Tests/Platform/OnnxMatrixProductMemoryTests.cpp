// The matrix library's own memory running out is memory that ran out (std::bad_alloc, which the engine
// reports as the system giving no memory for the node's work), not a product that "failed (status 1)".
#include "Platform/ML/Onnx/KernelFailure.hpp"
#include "Platform/ML/Onnx/Operators/Sgemm.hpp"
#include "Support/ProcessStatus.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// In a child: the product's operands are made and its kernels compiled first, then the address space
// is held to what is mapped, so that only the buffers the library packs the operands into are refused.
// Blocks of that size are mapped apart and unmapped when freed (no threshold that rises after a free),
// so that the first product's buffers leave no room behind in the heap for the second's.
void productWithNoRoomLeft() {
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // The first product, of half the size, compiles the kernels; the buffers it may keep are too small for
    // the second.
    constexpr std::int64_t size = 3072, half = size / 2;
    std::vector<float> a(size * size, 0.5f), b(size * size, 0.25f), c(size * size, 0.0f);
    platform::onnxengine::sgemm(false, false, half, half, half, 1.0f, a.data(), half, b.data(), half, 0.0f, c.data(), half);
    ::malloc_trim(0);
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = static_cast<rlim_t>(testsupport::processStatusBytes("VmSize"));
    ::setrlimit(RLIMIT_AS, &limit);
    try {
        platform::onnxengine::sgemm(false, false, size, size, size, 1.0f, a.data(), size, b.data(), size, 0.0f, c.data(), size);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "memory ran out\n");
        std::_Exit(0);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        std::_Exit(1);
    }
    std::fprintf(stderr, "the product ran\n");
    std::_Exit(2);
}

TEST(OnnxMatrixProductMemory, TheLibraryRunningOutOfMemoryIsMemoryThatRanOut) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory takes more address space than any limit here";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs without malloc's huge-page tunable (the tests' default), which keeps the first
    // product's freed buffers mapped for the second.
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const std::string saved = tunables != nullptr ? tunables : "";
    ::unsetenv("GLIBC_TUNABLES");
    // Where the library finds room for its buffers in what the process has already mapped (it may keep
    // them from the first product, depending on the machine), nothing runs out and there is nothing to
    // show; what must never come back is another error in place of memory that ran out.
    int exitCode = -1;
    const auto endedWith = [&exitCode](int status) {
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return exitCode == 0 || exitCode == 2;
    };
    EXPECT_EXIT(productWithNoRoomLeft(), endedWith, "^(memory ran out|the product ran)\n$");
    if (tunables != nullptr) ::setenv("GLIBC_TUNABLES", saved.c_str(), 1);
    if (exitCode == 2) GTEST_SKIP() << "the matrix library found room in what the process had mapped: nothing ran out";
}

}  // namespace
