/*
 * Returns a field of /proc/self/status, which the kernel gives in kB, times 1024; 0 when no line
 * starts with the field and a colon.
 */
#include "Support/ProcessStatus.hpp"

#include <fstream>

namespace testsupport {

std::int64_t processStatusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // stoll skips the padding and stops at " kB", so "VmRSS:   2048 kB" gives 2097152.
        if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

}  // namespace testsupport
