/*
 * Describes the host and the process's memory from the kernel's text files under /proc and from
 * POSIX calls. The file reader passes text to forEachField, which splits it into trimmed "key:
 * value" pairs for processorName and kilobyteField. summary joins uname, sysconf and those parsers
 * into one line, and byteCount formats the sizes. SystemInfoReporter keeps a process-wide flag
 * behind a mutex, so logOnce writes the summary at most once.
 */
#include "Murmel/Shared/SystemInfo.hpp"

#include "Murmel/Shared/Audio/DecimalText.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>

namespace murmel {
namespace {

// A file that cannot be opened yields an empty string, so each parser then finds no field and its
// caller returns nothing.
std::string readProcFile(const char* path) {
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Strips spaces and tabs from both ends, and also a trailing carriage return; a text of only
// spaces and tabs gives an empty view.
std::string_view trimmedInfoValue(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Calls `visit(key, value)` for each "key: value" line, keys and values trimmed; stops when it returns true.
template <typename Visit>
void forEachField(std::string_view text, Visit visit) {
    // Each pass cuts one line off the front, and the last line need not end in a newline. Lines
    // without a colon are skipped. Only the first colon splits a line, so a value may itself
    // contain colons.
    while (!text.empty()) {
        const auto newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (visit(trimmedInfoValue(line.substr(0, colon)), trimmedInfoValue(line.substr(colon + 1)))) return;
    }
}

std::optional<std::uint64_t> statusField(std::string_view name) {
    return SystemInfo::kilobyteField(readProcFile("/proc/self/status"), name);
}

}  // namespace

// The first non-empty "model name" wins and ends the scan. Until then the first non-empty
// "Hardware" or "cpu model" is kept as the fallback, so text with only "Hardware: X" gives "X".
std::string SystemInfo::processorName(std::string_view cpuinfo) {
    std::string fallback;
    std::string name;
    forEachField(cpuinfo, [&](std::string_view key, std::string_view value) {
        if (value.empty()) return false;
        if (key == "model name") {
            name = value;
            return true;
        }
        if ((key == "Hardware" || key == "cpu model") && fallback.empty()) fallback = value;
        return false;
    });
    return name.empty() ? fallback : name;
}

std::optional<std::uint64_t> SystemInfo::kilobyteField(std::string_view text, std::string_view name) {
    std::optional<std::uint64_t> result;
    forEachField(text, [&](std::string_view key, std::string_view value) {
        if (key != name) return false;
        std::uint64_t kilobytes = 0;
        std::size_t digits = 0;
        // Reads the leading decimal digits; the 15-digit cap keeps kilobytes × 1024 within 64 bits
        // (below 10¹⁵ × 1024 ≈ 1.0 × 10¹⁸).
        for (; digits < value.size() && value[digits] >= '0' && value[digits] <= '9'; ++digits) {
            kilobytes = kilobytes * 10 + static_cast<std::uint64_t>(value[digits] - '0');
        }
        // After the digits only "kB" may follow once trimmed: "MemTotal:  16384 kB" gives
        // 16777216. A matching key ends the scan even when its value does not parse, and then the
        // result is nothing.
        if (digits > 0 && digits <= 15 && trimmedInfoValue(value.substr(digits)) == "kB") result = kilobytes * 1024;
        return true;
    });
    return result;
}

std::string SystemInfo::byteCount(double bytes) {
    static constexpr const char* units[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 5) bytes /= 1024, ++unit;
    // Plain bytes and whole values print with no decimals (536870912 gives "512 MB"); other values
    // get one decimal through fixedDecimal.
    if (unit == 0 || bytes == static_cast<double>(static_cast<long long>(bytes))) {
        return std::to_string(static_cast<long long>(bytes)) + " " + units[unit];
    }
    return fixedDecimal(bytes, 1) + " " + units[unit];
}

std::string SystemInfo::summary() {
    utsname name{};
    const bool named = ::uname(&name) == 0;
    const std::string chip = processorName(readProcFile("/proc/cpuinfo"));
    // Physical pages times page size is used first. MemTotal from /proc/meminfo, already in bytes
    // from kilobyteField, is used only when sysconf gives no positive answer.
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    std::string memory = "unknown";
    if (pages > 0 && pageSize > 0) {
        memory = byteCount(static_cast<double>(pages) * static_cast<double>(pageSize));
    } else if (const auto total = kilobyteField(readProcFile("/proc/meminfo"), "MemTotal")) {
        memory = byteCount(static_cast<double>(*total));
    }
    return std::string(named ? name.sysname : "Linux") + " " + (named ? name.release : "unknown") +
           ", arch=" + (named ? name.machine : "unknown") + ", chip=" + (chip.empty() ? "UnknownChip" : chip) +
           ", cores=" + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + "/" +
           std::to_string(::sysconf(_SC_NPROCESSORS_CONF)) + ", mem=" + memory + ", rosetta=false";
}

void SystemInfo::logOnce(const AppLogger& logger) { SystemInfoReporter::shared().logOnce(logger); }

std::optional<std::uint64_t> SystemInfo::currentResidentMemoryBytes() { return statusField("VmRSS"); }

std::optional<std::uint64_t> SystemInfo::peakResidentMemoryBytes() { return statusField("VmHWM"); }

std::optional<std::uint64_t> SystemInfo::currentPhysicalFootprintBytes() {
    const std::string status = readProcFile("/proc/self/status");
    const auto anonymous = kilobyteField(status, "RssAnon");
    if (!anonymous) return std::nullopt;
    // RssAnon must be present; RssShmem and VmSwap count as zero when absent.
    return *anonymous + kilobyteField(status, "RssShmem").value_or(0) + kilobyteField(status, "VmSwap").value_or(0);
}

std::optional<std::uint64_t> SystemInfo::peakPhysicalFootprintBytes() {
    const auto current = currentPhysicalFootprintBytes();
    const auto peak = peakResidentMemoryBytes();
    if (!current || !peak) return std::nullopt;
    return std::max(*current, *peak);
}

// A function-local static, created once on first use even with concurrent callers.
SystemInfoReporter& SystemInfoReporter::shared() {
    static SystemInfoReporter reporter;
    return reporter;
}

void SystemInfoReporter::logOnce(const AppLogger& logger) {
    // The lock is held while logging, so a concurrent caller waits until the first line is written
    // and then returns.
    std::lock_guard lock(mutex_);
    if (didLog_) return;
    didLog_ = true;
    logger.info("Host environment: " + SystemInfo::summary());
}

bool SystemInfoReporter::didLog() const {
    std::lock_guard lock(mutex_);
    return didLog_;
}

}  // namespace murmel
