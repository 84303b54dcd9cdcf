#include "Platform/ProcessMemory.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include <fcntl.h>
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

// A group of a control group's path with a memory limit, and the files that give what it is charged.
struct LimitedGroup {
    std::int64_t limit = 0;
    std::string usage;  // memory.current or memory.usage_in_bytes
    std::string stat;   // memory.stat
    bool version2 = true;
};

// Every group with a memory limit on the path `group` and above it, up to the mounted root `root` (in a
// container the root is often the container's own group, and the path named from outside does not
// exist below it).
std::vector<LimitedGroup> limitedGroups(const std::string& root, const std::string& group, bool version2) {
    std::vector<LimitedGroup> groups;
    std::string path = group;
    while (true) {
        while (!path.empty() && path.back() == '/') path.pop_back();
        const std::string folder = root + path;
        if (auto limit = readLimitFile(folder + (version2 ? "/memory.max" : "/memory.limit_in_bytes"))) {
            groups.push_back(LimitedGroup{*limit, folder + (version2 ? "/memory.current" : "/memory.usage_in_bytes"),
                                          folder + "/memory.stat", version2});
        }
        if (path.empty()) break;
        const std::size_t slash = path.rfind('/');
        path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    return groups;
}

// Reads the start of a small file into `buffer`, ended by a NUL; the bytes read, or -1. Allocates
// nothing: it runs at every prediction under a control group's limit.
long readStart(const char* path, char* buffer, std::size_t size) {
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return -1;
    std::size_t length = 0;
    while (length + 1 < size) {
        const ssize_t got = ::read(file, buffer + length, size - 1 - length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        length += static_cast<std::size_t>(got);
    }
    ::close(file);
    buffer[length] = '\0';
    return static_cast<long>(length);
}

// The number that starts `text` (digits, then a line end or the end); none otherwise.
std::optional<std::int64_t> countAt(const char* text) {
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || value < 0 || (*end != '\0' && *end != '\n')) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// What `group` is charged now, less the file cache the kernel takes back before anything else (its
// inactive files: a model file read once, logs written); none where its usage cannot be read.
std::optional<std::int64_t> chargeOf(const LimitedGroup& group) {
    char text[8192];
    if (readStart(group.usage.c_str(), text, 64) <= 0) return std::nullopt;
    const std::optional<std::int64_t> usage = countAt(text);
    if (!usage) return std::nullopt;
    std::int64_t reclaimable = 0;
    if (readStart(group.stat.c_str(), text, sizeof text) > 0) {
        const char* key = group.version2 ? "inactive_file " : "total_inactive_file ";
        const std::size_t keyLength = std::strlen(key);
        for (const char* line = text; *line != '\0';) {
            if (std::strncmp(line, key, keyLength) == 0) {
                reclaimable = countAt(line + keyLength).value_or(0);
                break;
            }
            const char* next = std::strchr(line, '\n');
            if (next == nullptr) break;
            line = next + 1;
        }
    }
    return std::max<std::int64_t>(*usage - reclaimable, 0);
}

// Of `groups`, the one whose limit less its charge leaves the least.
std::optional<ProcessMemory::GroupMemory> leastLeft(const std::vector<LimitedGroup>& groups) {
    std::optional<ProcessMemory::GroupMemory> least;
    for (const LimitedGroup& group : groups) {
        const ProcessMemory::GroupMemory memory{group.limit, chargeOf(group)};
        if (!least || memory.limit - memory.used.value_or(0) < least->limit - least->used.value_or(0)) least = memory;
    }
    return least;
}

// The limited groups of this process, from /proc/self/cgroup: those of the version 2 group ("0::/path")
// where its hierarchy gives a limit, else those of the version 1 memory group.
std::vector<LimitedGroup> readLimitedGroups() {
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
    std::vector<LimitedGroup> groups;
    if (unified) groups = limitedGroups("/sys/fs/cgroup", *unified, true);
    if (groups.empty() && memory) groups = limitedGroups("/sys/fs/cgroup/memory", *memory, false);
    return groups;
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
    readings.residentUsed = static_cast<std::int64_t>(resident) * page;
}

}  // namespace

std::string ProcessMemory::Bound::source() const {
    const auto describe = [&](const char* what, const char* less) {
        return std::string("the ") + what + " of " + std::to_string(limitBytes) + " bytes" + less;
    };
    switch (limit) {
    case Limit::machine: return describe("machine's memory", "");
    case Limit::controlGroup: return describe("control group's memory limit", ", less what the group uses");
    case Limit::addressSpace: return describe("address-space limit", ", less what the process uses");
    case Limit::data: return describe("data limit", ", less what the process uses");
    case Limit::none: break;
    }
    return "no limit";
}

std::optional<ProcessMemory::GroupMemory> ProcessMemory::cgroupMemoryBelow(const std::string& root, const std::string& group, bool version2) {
    return leastLeft(limitedGroups(root, group, version2));
}

ProcessMemory::Bound ProcessMemory::boundFrom(const Readings& readings, std::int64_t ownBytes) {
    Bound bound{noLimit, Limit::none, 0, false};
    const auto consider = [&](std::int64_t left, Limit limit, std::int64_t limitBytes, bool mapped = false) {
        left = std::max<std::int64_t>(left, 0);
        if (left < bound.bytes) bound = Bound{left, limit, limitBytes, mapped};
    };
    const std::int64_t own = std::max<std::int64_t>(ownBytes, 0);
    if (readings.physical) consider(*readings.physical, Limit::machine, *readings.physical);
    if (readings.cgroupLimit) {
        // What the group is charged counts against its limit as what is mapped counts against the
        // address space: the loaded weights, the heap, the run's own memory (added back).
        const std::int64_t charged = readings.cgroupUsed ? *readings.cgroupUsed : readings.residentUsed.value_or(0);
        consider(*readings.cgroupLimit - std::max<std::int64_t>(charged - own, 0), Limit::controlGroup, *readings.cgroupLimit, true);
    }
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
        std::vector<LimitedGroup> groups;
    };
    static const Fixed fixed = [] {
        Fixed made;
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long page = sysconf(_SC_PAGESIZE);
        if (pages > 0 && page > 0) made.physical = static_cast<std::int64_t>(pages) * page;
        made.groups = readLimitedGroups();
        return made;
    }();
    Readings readings;
    readings.physical = fixed.physical;
    if (auto group = leastLeft(fixed.groups)) {
        readings.cgroupLimit = group->limit;
        readings.cgroupUsed = group->used;
    }
    readings.addressSpaceLimit = limitOf(RLIMIT_AS);
    readings.dataLimit = limitOf(RLIMIT_DATA);
    if (readings.addressSpaceLimit || readings.dataLimit || (readings.cgroupLimit && !readings.cgroupUsed)) readUse(readings);
    return readings;
}

ProcessMemory::Bound ProcessMemory::available(std::int64_t ownBytes) { return boundFrom(read(), ownBytes); }

}  // namespace platform
