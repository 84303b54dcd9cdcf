#pragma once
#include <cstdint>

namespace murmel {

// Tuning values of one download operation.
struct DownloadConfig {
    double timeout = 1800;                 // seconds of inactivity allowed per file request
    std::int64_t minStallBytes = 1048576;  // bytes that must arrive per stall window; below 1: watchdog off
    double stallWindow = 120;              // seconds per stall-watchdog window; 0 or less: watchdog off
    int maxConcurrentFiles = 4;            // files fetched at once by a sub-folder download

    static DownloadConfig defaultConfig() { return {}; }
    bool operator==(const DownloadConfig&) const = default;
};

}  // namespace murmel
