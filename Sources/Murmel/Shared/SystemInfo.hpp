#pragma once
// A one-line description of the host for diagnostics, logged once per process by the first model load
// and appended to the log line of every loaded model.
#include "Murmel/Shared/AppLogger.hpp"

#include <string>

namespace murmel {

class SystemInfo {
public:
    // "<system> <version>, arch=<machine>, chip=<processor>, cores=<active>/<all>, mem=<physical memory>,
    // rosetta=false"; never fails (unknown parts read "unknown", an unknown processor "UnknownChip").
    static std::string summary();
    // Logs "Host environment: " + summary() at info level through `logger` on the first call in the
    // process; later calls, also concurrent ones, do nothing.
    static void logOnce(const AppLogger& logger);
};

}  // namespace murmel
