#include "Murmel/Shared/SystemInfo.hpp"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sys/utsname.h>
#include <unistd.h>

namespace murmel {
namespace {

// The processor's model name from /proc/cpuinfo ("model name", or "Hardware" / "cpu model" on some
// machines); nothing when none is given.
std::string processorName() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        if (key != "model name" && key != "Hardware" && key != "cpu model") continue;
        std::string value = line.substr(colon + 1);
        const auto first = value.find_first_not_of(" \t");
        if (first != std::string::npos && !value.substr(first).empty()) return value.substr(first);
    }
    return {};
}

// Bytes in units of 1024 with at most one decimal ("15.6 GB", "512 MB").
std::string byteCount(double bytes) {
    static constexpr const char* units[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 5) bytes /= 1024, ++unit;
    char text[48];
    if (unit == 0 || bytes == static_cast<double>(static_cast<long long>(bytes))) {
        std::snprintf(text, sizeof text, "%lld %s", static_cast<long long>(bytes), units[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", bytes, units[unit]);
    }
    return text;
}

}  // namespace

std::string SystemInfo::summary() {
    utsname name{};
    const bool named = ::uname(&name) == 0;
    const std::string chip = processorName();
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const std::string memory = pages > 0 && pageSize > 0
                                   ? byteCount(static_cast<double>(pages) * static_cast<double>(pageSize))
                                   : std::string("unknown");
    return std::string(named ? name.sysname : "Linux") + " " + (named ? name.release : "unknown") +
           ", arch=" + (named ? name.machine : "unknown") + ", chip=" + (chip.empty() ? "UnknownChip" : chip) +
           ", cores=" + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + "/" +
           std::to_string(::sysconf(_SC_NPROCESSORS_CONF)) + ", mem=" + memory + ", rosetta=false";
}

void SystemInfo::logOnce(const AppLogger& logger) {
    static std::atomic<bool> didLog{false};
    if (didLog.exchange(true)) return;
    logger.info("Host environment: " + summary());
}

}  // namespace murmel
