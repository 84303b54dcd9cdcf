// Downloads one 512 MiB file from a local test hub with our streaming transfer and with the curl
// command, side by side. Goal: ours at least 0.9 of curl's throughput, with memory flat (the body is
// written as it arrives, never held). Peak memory during our transfer is reported as peak_rss_growth_MiB.
#include "Murmel/Shared/Download/FileDownloader.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

// Passed to `posix_spawnp` as the child's environment, so curl runs with the same variables as
// this process.
extern char** environ;

namespace {

// The file is 512 × 1024 × 1024 = 536,870,912 bytes. Both benchmarks compare each written file
// against this size and report it as the bytes processed per iteration.
constexpr std::int64_t fileSize = 512LL * 1024 * 1024;

// The function-local static lambda runs once, on the first call, so every registration shares one
// hub and one generated file. The pointer is never deleted, so the hub stays up until the process
// ends.
testsupport::TestHub& hub() {
    static testsupport::TestHub* instance = [] {
        auto* h = new testsupport::TestHub();
        h->addGeneratedFile("bench/model", "weights.bin", fileSize);
        return h;
    }();
    return *instance;
}

std::string fileURL() { return hub().baseURL() + "/bench/model/resolve/main/weights.bin"; }

// A /proc/self/status figure in KiB ("VmRSS", "VmHWM").
long statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// Writing 5 to clear_refs resets the process's VmHWM high-water mark to its current RSS. The
// temporary stream flushes when the statement ends.
void resetPeakRSS() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_HubDownload_Ours(benchmark::State& state) {
    testsupport::TemporaryDirectory directory;
    const auto target = directory / "weights.bin.partial";
    platform::HTTPRequest request(*platform::URL::parse(fileURL()));
    // The request is built once outside the loop and reused by every iteration.
    request.timeoutInterval = 1800;
    long peakGrowthKiB = 0;
    for (auto _ : state) {
        // Each iteration starts with no file at the target path, so every transfer writes the
        // whole body again.
        std::filesystem::remove(target);
        // RSS is read before the reset, so VmHWM minus this value is the peak growth caused by
        // this transfer alone.
        const long before = statusKiB("VmRSS");
        resetPeakRSS();
        const auto response = murmel::FileDownloader::streamDownload(request, target, 0, "weights.bin", 1048576, 120,
                                                                     std::nullopt, [](std::int64_t, std::int64_t) {}, nullptr);
        // Only the largest growth across the iterations is kept for the counter.
        peakGrowthKiB = std::max(peakGrowthKiB, statusKiB("VmHWM") - before);
        if (response.statusCode != 200 || std::filesystem::file_size(target) != static_cast<std::uintmax_t>(fileSize)) {
            // The function returns straight after skipping, so no further iterations run on a
            // failed transfer.
            state.SkipWithError("incomplete download");
            return;
        }
    }
    // With UseRealTime, the bytes processed turn into wall-clock throughput, the figure compared
    // with curl's.
    state.SetBytesProcessed(state.iterations() * fileSize);
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peakGrowthKiB) / 1024.0;
}

void BM_HubDownload_CurlCommand(benchmark::State& state) {
    testsupport::TemporaryDirectory directory;
    const auto target = (directory / "weights.bin").string();
    const std::string url = fileURL();
    for (auto _ : state) {
        std::filesystem::remove(target);
        // `--fail` makes an HTTP error status give a nonzero exit code. `--noproxy *` keeps any
        // proxy setting away from the local hub.
        const char* argv[] = {"curl", "--silent", "--show-error", "--fail", "--noproxy", "*", "--output",
                              target.c_str(), url.c_str(), nullptr};
        pid_t pid = 0;
        // `posix_spawnp` searches PATH for curl. Any nonzero return is reported as curl being
        // absent.
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
            state.SkipWithError("the curl command is not installed");
            return;
        }
        int status = 0;
        // The timed region includes starting the curl process, not only the transfer.
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            std::filesystem::file_size(target) != static_cast<std::uintmax_t>(fileSize)) {
            state.SkipWithError("curl failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}

// Alternating the two keeps machine drift from favouring one of them.
BENCHMARK(BM_HubDownload_CurlCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Each registration runs exactly three iterations, timed in wall-clock time, since a transfer
// mostly waits on sockets or on a child process.
BENCHMARK(BM_HubDownload_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HubDownload_CurlCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HubDownload_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
