// Reading a file whole through the shared reader (platform::RegularFile::read), which most tables, markers
// and vocabularies of the library go through, beside a plain open and read of the same file.
//
// BM_RegularFile_Read100Bytes and BM_PlainOpenRead_100Bytes read a 100-byte file: the shared reader is to
// stay close to the plain read (it took 57 µs against 0.8 µs here while it grew its buffer by a zero-filled
// mebibyte before each read). BM_RegularFile_Read1000Bytes reports capacity_bytes, the room the returned
// string holds (was 2 MiB). BM_RegularFile_Read64MiB reads a 64 MiB file: peak_heap_mb is the most heap held
// at once during the read beyond what was held before (was 192 MB, three times the file), and
// capacity_over_size the returned string's room ÷ the file's size (was 2).
#include "Platform/RegularFile.hpp"
#include "Support/FileContents.hpp"
#include "Support/TemporaryDirectory.hpp"

#include "HeapPeak.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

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
        const long long before = heappeak::restart();
        std::string bytes = RegularFile::read(file.path, RegularFile::unbounded);
        peak = std::max(peak, heappeak::peakSince(before));
        capacity = bytes.capacity();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["peak_heap_mb"] = static_cast<double>(peak) / (1 << 20);
    state.counters["capacity_over_size"] = static_cast<double>(capacity) / static_cast<double>(size);
}
BENCHMARK(BM_RegularFile_Read64MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
