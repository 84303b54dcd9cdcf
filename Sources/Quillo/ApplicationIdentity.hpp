#pragma once
// The program's name, desktop entry and version, as the desktop and the About tab read them from Qt.
// The version is the one the build defines (the CMake project's); set before any window is made.
#include <string>

namespace quillo {

struct ApplicationIdentity {
    // The version the build defines ("dev" in a build that defines none).
    static std::string version();
    // Gives the running Qt application its name ("Quillo"), desktop file name ("quillo") and version.
    static void apply();
};

}  // namespace quillo
