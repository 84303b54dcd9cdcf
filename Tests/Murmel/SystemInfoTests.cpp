/*
 * Checks host reporting in two layers. First come the pure text helpers: the processor name taken
 * from cpuinfo text, kilobyte fields of a status file turned into bytes, and byte counts formatted
 * for people. Then come live probes of this process and host: the one-line summary, and the memory
 * figures compared with /proc/self/statm. Last, the reporter is checked to write that summary to
 * the log exactly once, even when many threads ask at the same time.
 */
#include "Murmel/Shared/SystemInfo.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/FileContents.hpp"
#include "Support/RegexMatch.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using murmel::SystemInfo;

TEST(SystemInfo, ProcessorNameFallsBackThroughTheKnownKeys) {
    // Each pair is cpuinfo text and the expected name. A model name is used when present, even
    // after Hardware. Without one, Hardware or cpu model is used. An empty value or empty input
    // gives an empty name.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\nflags\t\t: fpu\n",
         "Intel(R) Xeon(R) CPU @ 2.20GHz"},
        {"processor\t: 0\nBogoMIPS\t: 48.00\n\nHardware\t: BCM2835\nRevision\t: c03111\n", "BCM2835"},  // no model name
        {"system type\t\t: MIPS\ncpu model\t\t: MIPS 24Kc V7.4\n", "MIPS 24Kc V7.4"},
        {"Hardware\t: Board\nmodel name\t: ARMv7 Processor rev 4 (v7l)\n", "ARMv7 Processor rev 4 (v7l)"},  // the model name wins
        {"processor\t: 0\nmodel name\t:\n", ""},
        {"", ""},
    };
    // The cpuinfo text is streamed with a failure so the failing row can be identified.
    for (const auto& [cpuinfo, name] : table) EXPECT_EQ(SystemInfo::processorName(cpuinfo), name) << cpuinfo;
}

TEST(SystemInfo, KilobyteFieldsAndByteCounts) {
    // Values are in kB and come back multiplied by 1024, so VmRSS 1640 becomes 1679360 bytes.
    const std::string status = "Name:\tquillo\nVmHWM:\t   20480 kB\nVmRSS:\t    1640 kB\nRssAnon:\t     112 kB\nThreads:\t1\n";
    EXPECT_EQ(SystemInfo::kilobyteField(status, "VmRSS"), 1640u * 1024);
    EXPECT_EQ(SystemInfo::kilobyteField(status, "VmHWM"), 20480u * 1024);
    EXPECT_EQ(SystemInfo::kilobyteField(status, "VmSwap"), std::nullopt);
    // Threads has a number but no kB unit, so it is refused like a missing key.
    EXPECT_EQ(SystemInfo::kilobyteField(status, "Threads"), std::nullopt);  // not a kB figure
    EXPECT_EQ(SystemInfo::kilobyteField("VmRSS:\t kB\n", "VmRSS"), std::nullopt);
    // Meminfo-style spacing without a tab still parses.
    EXPECT_EQ(SystemInfo::kilobyteField("MemTotal:       16303412 kB\n", "MemTotal"), 16303412ull * 1024);
    EXPECT_EQ(SystemInfo::byteCount(512), "512 bytes");
    // An exact 512 MiB prints with no decimal, so units are binary.
    EXPECT_EQ(SystemInfo::byteCount(512.0 * 1024 * 1024), "512 MB");
    // 16303412 kB is 16303412 / 1048576 ≈ 15.548 GiB, printed with one decimal as 15.5.
    EXPECT_EQ(SystemInfo::byteCount(16303412.0 * 1024), "15.5 GB");
}

TEST(SystemInfo, SummaryDescribesThisHostInTheFixedLayout) {
    const std::string line = SystemInfo::summary();
    // The chip name is whatever stands before the cores, up to a line end.
    const auto found = testsupport::regexMatch(
        line, "([^[:space:]]+) ([^[:space:]]+), arch=([^[:space:]]+), chip=([^\n\r]+), cores=([0-9]+)/([0-9]+), "
              "mem=([0-9.]+ [^[:space:]]+), rosetta=false");
    ASSERT_TRUE(found) << line;
    const std::vector<std::string>& match = *found;
    const std::string chip = SystemInfo::processorName(testsupport::readFile("/proc/cpuinfo"));
    // An empty parsed name must appear in the summary as UnknownChip.
    EXPECT_EQ(match[4], chip.empty() ? "UnknownChip" : chip);
    EXPECT_GE(std::stoul(match[5]), 1u);
    // Group 5 must not exceed group 6, and group 5 must be at least one.
    EXPECT_LE(std::stoul(match[5]), std::stoul(match[6]));
    // The memory field must be exactly the formatted product of physical pages and page size.
    EXPECT_EQ(match[7], SystemInfo::byteCount(static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE))));
}

// /proc/self/statm counts resident pages on its own; the figures must agree with it.
TEST(SystemInfo, MemoryProbesFollowTheResidentSet) {
    // The second statm field counts resident pages, so it is scaled by the page size to give
    // bytes.
    const auto statmResident = [] {
        std::ifstream in("/proc/self/statm");
        std::uint64_t size = 0, resident = 0;
        in >> size >> resident;
        return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    };
    const auto before = SystemInfo::currentResidentMemoryBytes();
    ASSERT_TRUE(before);
    // A 4 MiB tolerance allows for the probe and statm being read at slightly different moments.
    EXPECT_NEAR(static_cast<double>(*before), static_cast<double>(statmResident()), 4.0 * 1024 * 1024);

    constexpr std::size_t size = 64u << 20;
    std::vector<char> block(size);
    std::memset(block.data(), 1, size);  // touched, so resident
    const auto after = SystemInfo::currentResidentMemoryBytes();
    const auto footprint = SystemInfo::currentPhysicalFootprintBytes();
    ASSERT_TRUE(after && footprint);
    // At least three quarters of the 64 MiB block must show up as new resident memory.
    EXPECT_GE(*after, *before + size * 3 / 4);
    EXPECT_NEAR(static_cast<double>(*after), static_cast<double>(statmResident()), 4.0 * 1024 * 1024);
    EXPECT_GE(*footprint, size * 3 / 4);
    // The footprint may exceed the resident set by at most 16 MiB.
    EXPECT_LE(*footprint, *after + (16u << 20));
    EXPECT_GE(*SystemInfo::peakResidentMemoryBytes(), *after);
    EXPECT_GE(*SystemInfo::peakPhysicalFootprintBytes(), *footprint);
    // Reading the block after the probes keeps it in use until they have run.
    EXPECT_EQ(block[size / 2], 1);
}

TEST(SystemInfo, ConcurrentCallsLogTheHostLineOnce) {
    testsupport::ScopedLogCapture capture;
    murmel::SystemInfoReporter reporter;
    const murmel::AppLogger logger("SystemInfoTest");
    std::vector<std::thread> threads;
    for (int i = 0; i < 10; ++i) threads.emplace_back([&] { reporter.logOnce(logger); });
    for (auto& thread : threads) thread.join();
    // A call after all threads have finished must not log a second time either.
    reporter.logOnce(logger);
    const auto messages = capture->messages("SystemInfoTest");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Host environment: " + SystemInfo::summary());
    EXPECT_TRUE(reporter.didLog());
}

}  // namespace
