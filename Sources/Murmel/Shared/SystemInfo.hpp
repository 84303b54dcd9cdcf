#pragma once
// A one-line description of the host for diagnostics, logged once per process by the first model load
// and appended to the log line of every loaded model, and the process's memory figures for callers that
// report memory use.
#include "Murmel/Shared/AppLogger.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace murmel {

class SystemInfo {
public:
    // No Mac runs this build; kept so that callers asking read a plain answer.
    static constexpr bool isAppleSilicon = false;
    static constexpr bool isIntelMac = false;

    // "<system> <version>, arch=<machine>, chip=<processor>, cores=<active>/<all>, mem=<physical memory>,
    // rosetta=false"; never fails (unknown parts read "unknown", an unknown processor "UnknownChip").
    static std::string summary();
    // Logs "Host environment: " + summary() at info level through `logger` on the first call in the
    // process; later calls, also concurrent ones, do nothing.
    static void logOnce(const AppLogger& logger);

    // Bytes from /proc/self/status; nothing when it cannot be read.
    // Resident set now (VmRSS) and at its peak (VmHWM).
    static std::optional<std::uint64_t> currentResidentMemoryBytes();
    static std::optional<std::uint64_t> peakResidentMemoryBytes();
    // Memory only this process holds, in RAM or swapped out: RssAnon + RssShmem + VmSwap. The kernel
    // keeps no peak of that figure; the peak is the larger of the resident peak and the current footprint.
    static std::optional<std::uint64_t> currentPhysicalFootprintBytes();
    static std::optional<std::uint64_t> peakPhysicalFootprintBytes();

    // Parsers of the kernel's text files, public for tests.
    // The processor name of /proc/cpuinfo text: "model name", else "Hardware" or "cpu model"; empty when none.
    static std::string processorName(std::string_view cpuinfo);
    // A "Name:   123 kB" field of /proc/self/status or /proc/meminfo text, in bytes; nothing when absent.
    static std::optional<std::uint64_t> kilobyteField(std::string_view text, std::string_view name);
    // Bytes in units of 1024 with at most one decimal ("15.6 GB", "512 MB").
    static std::string byteCount(double bytes);
};

// Serialises the once-per-process host line: exactly one line however many loads start together.
class SystemInfoReporter {
public:
    static SystemInfoReporter& shared();
    void logOnce(const AppLogger& logger);
    bool didLog() const;

private:
    mutable std::mutex mutex_;
    bool didLog_ = false;
};

}  // namespace murmel
