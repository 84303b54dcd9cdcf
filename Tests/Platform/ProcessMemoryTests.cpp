// The memory a process can still take: the least of what each limit leaves, less a share for the rest
// of the program, and a control group's limit read up its hierarchy.
#include "Platform/ProcessMemory.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <sys/resource.h>

namespace {

using platform::ProcessMemory;

constexpr std::int64_t processMemoryGiB = std::int64_t{1} << 30;
constexpr std::int64_t processMemoryMiB = std::int64_t{1} << 20;

TEST(ProcessMemory, TheBoundIsTheLeastThatALimitLeavesLessAShareForTheRest) {
    struct Row {
        const char* what;
        ProcessMemory::Readings readings;
        std::int64_t own;
        std::int64_t bytes;
        std::string source;
    };
    const std::int64_t g24 = 24 * processMemoryGiB;
    const Row rows[] = {
        {"the machine alone", {g24, {}, {}, {}, {}, {}, {}, {}}, 0, g24 - g24 / 8, "the machine's memory of 25769803776 bytes"},
        // What the group is charged (the loaded weights above all) counts against its limit, less the
        // caller's own idle memory; without its charge, the process's resident memory.
        {"a control group below it", {g24, 4 * processMemoryGiB, processMemoryGiB, {}, {}, {}, {}, {}}, 0,
         3 * processMemoryGiB - 3 * processMemoryGiB / 8, "the control group's memory limit of 4294967296 bytes, less what the group uses"},
        {"a control group and idle memory of the caller's", {g24, 4 * processMemoryGiB, processMemoryGiB, {}, {}, {}, {}, {}},
         512 * processMemoryMiB, 3584 * processMemoryMiB - 3584 * processMemoryMiB / 8,
         "the control group's memory limit of 4294967296 bytes, less what the group uses"},
        {"a control group whose charge is unread", {g24, 4 * processMemoryGiB, {}, 2 * processMemoryGiB, {}, {}, {}, {}}, 0,
         2 * processMemoryGiB - 2 * processMemoryGiB / 8, "the control group's memory limit of 4294967296 bytes, less what the group uses"},
        // 403 MB of weights in a group of 1,100 MiB: what is left is not the limit whole.
        {"a control group holding a model's weights", {g24, 1100 * processMemoryMiB, 403000000, {}, {}, {}, {}, {}}, 0,
         (1100 * processMemoryMiB - 403000000) - (1100 * processMemoryMiB - 403000000) / 8,
         "the control group's memory limit of 1153433600 bytes, less what the group uses"},
        // The address space counts what the process has mapped, less the caller's own idle memory.
        {"an address-space limit", {g24, {}, {}, {}, 3 * processMemoryGiB, processMemoryGiB, {}, {}}, 0,
         2 * processMemoryGiB - 2 * processMemoryGiB / 8, "the address-space limit of 3221225472 bytes, less what the process uses"},
        {"idle memory of the caller's", {g24, {}, {}, {}, 3 * processMemoryGiB, processMemoryGiB, {}, {}}, 512 * processMemoryMiB,
         2560 * processMemoryMiB - 2560 * processMemoryMiB / 8, "the address-space limit of 3221225472 bytes, less what the process uses"},
        {"a data limit", {g24, {}, {}, {}, {}, {}, 2 * processMemoryGiB, 300 * processMemoryMiB}, 0,
         1748 * processMemoryMiB - 1748 * processMemoryMiB / 8, "the data limit of 2147483648 bytes, less what the process uses"},
        // Little left: at least 64 MiB stays for the rest, and nothing is below none.
        {"little left", {g24, {}, {}, {}, processMemoryGiB, 960 * processMemoryMiB, {}, {}}, 0, 0,
         "the address-space limit of 1073741824 bytes, less what the process uses"},
        {"more used than the limit", {g24, {}, {}, {}, processMemoryGiB, 2 * processMemoryGiB, {}, {}}, 0, 0,
         "the address-space limit of 1073741824 bytes, less what the process uses"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto bound = ProcessMemory::boundFrom(row.readings, row.own);
        EXPECT_EQ(bound.bytes, row.bytes);
        EXPECT_EQ(bound.source(), row.source);
        // Every limit on the process's memory as a whole holds what a run's blocks take, not only what
        // its values ask.
        EXPECT_EQ(bound.mapped, bound.limit != ProcessMemory::Limit::machine);
    }
    EXPECT_EQ(ProcessMemory::boundFrom({}).bytes, INT64_MAX) << "no limit read";
}

TEST(ProcessMemory, AControlGroupGivesTheLimitThatLeavesTheLeastUpItsHierarchyAndWhatThatGroupIsCharged) {
    testsupport::TemporaryDirectory root;
    const auto write = [&](const std::string& path, const std::string& text) {
        std::filesystem::create_directories((root.path() / path).parent_path());
        std::ofstream(root.path() / path) << text << "\n";
    };
    const auto limitBelow = [&](const std::filesystem::path& hierarchy, const std::string& group, bool version2) -> std::optional<std::int64_t> {
        const auto memory = ProcessMemory::cgroupMemoryBelow(hierarchy.string(), group, version2);
        if (!memory) return std::nullopt;
        return memory->limit;
    };
    write("memory.max", "max");
    write("service/memory.max", "3000000000");
    write("service/app/memory.max", "max");
    write("service/app/worker/memory.max", "5000000000");
    EXPECT_EQ(limitBelow(root.path(), "/service/app/worker", true), 3000000000);
    EXPECT_EQ(limitBelow(root.path(), "/service/app/", true), 3000000000);
    // A container sees its own group at the root, and the path named from outside does not exist there.
    EXPECT_EQ(limitBelow(root.path(), "/elsewhere/outside", true), std::nullopt);
    write("memory.max", "2000000000");
    EXPECT_EQ(limitBelow(root.path(), "/elsewhere/outside", true), 2000000000);
    // Version 1 writes no limit as a page-rounded 2^63 - 1.
    write("v1/memory.limit_in_bytes", "9223372036854771712");
    write("v1/group/memory.limit_in_bytes", "1073741824");
    EXPECT_EQ(limitBelow(root.path() / "v1", "/", false), std::nullopt);
    EXPECT_EQ(limitBelow(root.path() / "v1", "/group", false), 1073741824);
    write("bad/memory.max", "lots");
    EXPECT_EQ(limitBelow(root.path() / "bad", "/", true), std::nullopt);

    // The charge: usage less the inactive file cache. With no usage to read, none.
    EXPECT_EQ(ProcessMemory::cgroupMemoryBelow(root.path().string(), "/service/app/worker", true)->used, std::nullopt);
    write("service/memory.current", "1200000000");
    write("service/memory.stat", "anon 900000000\nfile 300000000\nkernel 1000\nactive_file 100000000\ninactive_file 200000000\nshmem 0");
    write("service/app/worker/memory.current", "1100000000");
    write("service/app/worker/memory.stat", "anon 1000000000\ninactive_file 100000000");
    auto memory = ProcessMemory::cgroupMemoryBelow(root.path().string(), "/service/app/worker", true);
    ASSERT_TRUE(memory.has_value());
    EXPECT_EQ(memory->limit, 3000000000);
    EXPECT_EQ(memory->used, 1000000000);
    // A group below with a higher limit but less left is the one that bounds the work.
    write("service/app/worker/memory.current", "4500000000");
    memory = ProcessMemory::cgroupMemoryBelow(root.path().string(), "/service/app/worker", true);
    EXPECT_EQ(memory->limit, 5000000000);
    EXPECT_EQ(memory->used, 4400000000);
    // Version 1: the hierarchy's total of inactive files (its own count is the group's alone).
    write("v1/group/memory.usage_in_bytes", "600000000");
    write("v1/group/memory.stat", "cache 300000000\ninactive_file 1000\ntotal_cache 300000000\ntotal_inactive_file 250000000");
    memory = ProcessMemory::cgroupMemoryBelow((root.path() / "v1").string(), "/group", false);
    EXPECT_EQ(memory->limit, 1073741824);
    EXPECT_EQ(memory->used, 350000000);
    // A usage that is not a number is no charge.
    write("v1/group/memory.usage_in_bytes", "many");
    EXPECT_EQ(ProcessMemory::cgroupMemoryBelow((root.path() / "v1").string(), "/group", false)->used, std::nullopt);
}

// This process's readings follow its own limits: an address-space limit set (the soft one, put back
// after) is read, with the process's use of it.
TEST(ProcessMemory, ThisProcesssAddressSpaceLimitIsRead) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const bool sanitized = true;
#else
    const bool sanitized = false;
#endif
    // A sanitizer maps its shadow memory on demand, beyond any limit a test could set.
    if (sanitized) GTEST_SKIP() << "a sanitizer's shadow memory passes the limit";
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    const rlim_t wanted = std::int64_t{1} << 45;
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < wanted) GTEST_SKIP() << "the hard limit is lower";
    rlimit lowered = saved;
    lowered.rlim_cur = wanted;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &lowered), 0);
    const auto readings = ProcessMemory::read();
    ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
    EXPECT_EQ(readings.addressSpaceLimit, std::int64_t{1} << 45);
    ASSERT_TRUE(readings.addressSpaceUsed.has_value());
    EXPECT_GT(*readings.addressSpaceUsed, 0);
    ASSERT_TRUE(readings.physical.has_value());
    EXPECT_GT(*readings.physical, 0);
}

}  // namespace
