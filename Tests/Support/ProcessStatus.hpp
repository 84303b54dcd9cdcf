#pragma once
// A figure of this process's /proc/self/status in bytes ("VmSize", "VmData", "VmRSS", "VmHWM", ...), 0
// where it has none.
#include <cstdint>
#include <string>

namespace testsupport {

std::int64_t processStatusBytes(const std::string& field);

}  // namespace testsupport
