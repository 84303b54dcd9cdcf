// Reading a file whole through the shared reader (platform::RegularFile::read), which most tables, markers
// and vocabularies of the library go through, beside a plain open and read of the same file.
//
// BM_RegularFile_Read100Bytes and BM_PlainOpenRead_100Bytes read a 100-byte file (goal: the shared reader
// close to the plain read; it took 56 µs against 4.7 µs when it grew its buffer by a zero-filled mebibyte
// before each read). BM_RegularFile_Read64MiB reads a 64 MiB file; counters: peak_heap_mb (the most heap the
// process held at once during the read, beyond what it held before), capacity_over_size (the returned
// string's capacity ÷ the file's size; goal close to 1, was 2 MiB for a 1,000-byte file) and, for the
// 1,000-byte file, capacity_bytes.
#include "Platform/RegularFile.hpp"
#include "Support/FileContents.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace regularfilebench {
// The heap the program holds now and the most it held since the last reset, in bytes (malloc_usable_size
// of each block, so a block's size is known when it is freed).
inline std::atomic<long long> liveBytes{0};
inline std::atomic<long long> peakBytes{0};
inline void noteAllocated(void* memory) {
    const long long now = liveBytes.fetch_add(static_cast<long long>(malloc_usable_size(memory))) +
                          static_cast<long long>(malloc_usable_size(memory));
    long long peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}
}  // namespace regularfilebench

void* operator new(std::size_t size) {
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) throw std::bad_alloc();
    regularfilebench::noteAllocated(memory);
    return memory;
}
void* operator new[](std::size_t size) { return operator new(size); }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept {
    if (memory == nullptr) return;
    regularfilebench::liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(memory)));
    std::free(memory);
}
void operator delete[](void* memory) noexcept { operator delete(memory); }
void operator delete(void* memory, std::size_t) noexcept { operator delete(memory); }
void operator delete[](void* memory, std::size_t) noexcept { operator delete(memory); }
#pragma GCC diagnostic pop

namespace {

namespace fs = std::filesystem;
using platform::RegularFile;

struct BenchFile {
    testsupport::TemporaryDirectory directory;
    fs::path path;
    explicit BenchFile(std::size_t size) : path(directory / "table.bin") {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
        testsupport::writeFile(path, bytes);
    }
};

void BM_RegularFile_Read100Bytes(benchmark::State& state) {
    const BenchFile file(100);
    for (auto _ : state) {
        std::string bytes = RegularFile::read(file.path, RegularFile::unbounded);
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_RegularFile_Read100Bytes)->Unit(benchmark::kMicrosecond);

// What the shared reader is measured against: open, one read into a buffer of the file's size, close.
void BM_PlainOpenRead_100Bytes(benchmark::State& state) {
    const BenchFile file(100);
    for (auto _ : state) {
        const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
        std::string bytes(100, '\0');
        const ssize_t count = ::read(fd, bytes.data(), bytes.size());
        ::close(fd);
        bytes.resize(static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_PlainOpenRead_100Bytes)->Unit(benchmark::kMicrosecond);

void BM_RegularFile_Read1000Bytes(benchmark::State& state) {
    const BenchFile file(1000);
    std::size_t capacity = 0;
    for (auto _ : state) {
        std::string bytes = RegularFile::read(file.path, RegularFile::unbounded);
        capacity = bytes.capacity();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["capacity_bytes"] = static_cast<double>(capacity);
}
BENCHMARK(BM_RegularFile_Read1000Bytes)->Unit(benchmark::kMicrosecond);

void BM_RegularFile_Read64MiB(benchmark::State& state) {
    constexpr std::size_t size = 64u << 20;
    const BenchFile file(size);
    long long peak = 0;
    std::size_t capacity = 0;
    for (auto _ : state) {
        const long long before = regularfilebench::liveBytes.load();
        regularfilebench::peakBytes.store(before);
        std::string bytes = RegularFile::read(file.path, RegularFile::unbounded);
        peak = std::max(peak, regularfilebench::peakBytes.load() - before);
        capacity = bytes.capacity();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["peak_heap_mb"] = static_cast<double>(peak) / (1 << 20);
    state.counters["capacity_over_size"] = static_cast<double>(capacity) / static_cast<double>(size);
}
BENCHMARK(BM_RegularFile_Read64MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
