#include "Platform/ProcessMemory.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::int64_t noLimit = std::numeric_limits<std::int64_t>::max();
// Control groups write a limit they do not hold as "max" (version 2) or as a page-rounded 2^63 - 1
// (version 1).
constexpr std::int64_t unlimitedFrom = std::int64_t{1} << 62;

std::optional<std::int64_t> readLimitFile(const std::string& path) {
    std::ifstream file(path);
    std::string text;
    if (!file || !(file >> text)) return std::nullopt;
    if (text == "max") return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < 0 || value >= unlimitedFrom) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> limitOf(int resource) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    if (limit.rlim_cur >= static_cast<rlim_t>(noLimit)) return std::nullopt;
    return static_cast<std::int64_t>(limit.rlim_cur);
}

// The control group's limit, from /proc/self/cgroup: the version 2 group ("0::/path") where its
// hierarchy has a memory controller, else the version 1 memory group.
std::optional<std::int64_t> readCgroupLimit() {
    std::ifstream file("/proc/self/cgroup");
    std::string line;
    std::optional<std::string> unified, memory;
    while (std::getline(file, line)) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) unified = path;
        std::stringstream list(controllers);
        std::string controller;
        while (std::getline(list, controller, ',')) {
            if (controller == "memory") memory = path;
        }
    }
    std::optional<std::int64_t> limit;
    if (unified) limit = ProcessMemory::cgroupLimitBelow("/sys/fs/cgroup", *unified, true);
    if (!limit && memory) limit = ProcessMemory::cgroupLimitBelow("/sys/fs/cgroup/memory", *memory, false);
    return limit;
}

// The process's virtual size and its data (data segment, stacks and private mappings), from statm.
void readUse(ProcessMemory::Readings& readings) {
    std::FILE* file = std::fopen("/proc/self/statm", "re");
    if (file == nullptr) return;
    unsigned long long size = 0, resident = 0, shared = 0, text = 0, library = 0, data = 0;
    const int read = std::fscanf(file, "%llu %llu %llu %llu %llu %llu", &size, &resident, &shared, &text, &library, &data);
    std::fclose(file);
    if (read != 6) return;
    const auto page = static_cast<std::int64_t>(sysconf(_SC_PAGESIZE));
    readings.addressSpaceUsed = static_cast<std::int64_t>(size) * page;
    readings.dataUsed = static_cast<std::int64_t>(data) * page;
}

}  // namespace

std::string ProcessMemory::Bound::source() const {
    const auto describe = [&](const char* what, bool lessUse) {
        return std::string("the ") + what + " of " + std::to_string(limitBytes) + " bytes" + (lessUse ? ", less what the process uses" : "");
    };
    switch (limit) {
    case Limit::machine: return describe("machine's memory", false);
    case Limit::controlGroup: return describe("control group's memory limit", false);
    case Limit::addressSpace: return describe("address-space limit", true);
    case Limit::data: return describe("data limit", true);
    case Limit::none: break;
    }
    return "no limit";
}

std::optional<std::int64_t> ProcessMemory::cgroupLimitBelow(const std::string& root, const std::string& group, bool version2) {
    const char* name = version2 ? "/memory.max" : "/memory.limit_in_bytes";
    std::optional<std::int64_t> least;
    // The group and each above it, up to the mounted root (in a container the root is often the
    // container's own group, and the path named from outside does not exist below it).
    std::string path = group;
    while (true) {
        while (!path.empty() && path.back() == '/') path.pop_back();
        if (auto limit = readLimitFile(root + path + name)) least = least ? std::min(*least, *limit) : *limit;
        if (path.empty()) break;
        const std::size_t slash = path.rfind('/');
        path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    return least;
}

ProcessMemory::Bound ProcessMemory::boundFrom(const Readings& readings, std::int64_t ownBytes) {
    Bound bound{noLimit, Limit::none, 0, false};
    const auto consider = [&](std::int64_t left, Limit limit, std::int64_t limitBytes, bool mapped = false) {
        left = std::max<std::int64_t>(left, 0);
        if (left < bound.bytes) bound = Bound{left, limit, limitBytes, mapped};
    };
    const std::int64_t own = std::max<std::int64_t>(ownBytes, 0);
    if (readings.physical) consider(*readings.physical, Limit::machine, *readings.physical);
    if (readings.cgroupLimit) consider(*readings.cgroupLimit, Limit::controlGroup, *readings.cgroupLimit);
    if (readings.addressSpaceLimit) {
        const std::int64_t used = std::max<std::int64_t>(readings.addressSpaceUsed.value_or(0) - own, 0);
        consider(*readings.addressSpaceLimit - used, Limit::addressSpace, *readings.addressSpaceLimit, true);
    }
    if (readings.dataLimit) {
        const std::int64_t used = std::max<std::int64_t>(readings.dataUsed.value_or(0) - own, 0);
        consider(*readings.dataLimit - used, Limit::data, *readings.dataLimit, true);
    }
    if (bound.bytes == noLimit) return bound;
    // The rest of the program (its other threads, libraries' own buffers, the caller's copies of results)
    // needs room beside the work.
    const std::int64_t share = std::max<std::int64_t>(bound.bytes / 8, std::int64_t{64} << 20);
    bound.bytes = std::max<std::int64_t>(bound.bytes - share, 0);
    return bound;
}

ProcessMemory::Readings ProcessMemory::read() {
    struct Fixed {
        std::optional<std::int64_t> physical;
        std::optional<std::int64_t> cgroupLimit;
    };
    static const Fixed fixed = [] {
        Fixed made;
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long page = sysconf(_SC_PAGESIZE);
        if (pages > 0 && page > 0) made.physical = static_cast<std::int64_t>(pages) * page;
        made.cgroupLimit = readCgroupLimit();
        return made;
    }();
    Readings readings;
    readings.physical = fixed.physical;
    readings.cgroupLimit = fixed.cgroupLimit;
    readings.addressSpaceLimit = limitOf(RLIMIT_AS);
    readings.dataLimit = limitOf(RLIMIT_DATA);
    if (readings.addressSpaceLimit || readings.dataLimit) readUse(readings);
    return readings;
}

ProcessMemory::Bound ProcessMemory::available(std::int64_t ownBytes) { return boundFrom(read(), ownBytes); }

}  // namespace platform
