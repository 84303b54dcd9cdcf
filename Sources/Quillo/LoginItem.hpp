#pragma once
// Launching Quillo when the user logs in: an XDG autostart entry, "Quillo.desktop" in the "autostart"
// folder of the configuration folder ($XDG_CONFIG_HOME, default ~/.config). The entry is the only record:
// the application keeps no setting of its own for it.
#include "Platform/PrintableError.hpp"

#include <filesystem>
#include <stdexcept>

namespace quillo {

class LoginItem {
public:
    // Raised when the entry cannot be written or removed; what() names the file and the reason.
    class Error : public platform::RuntimeError {
    public:
        using platform::RuntimeError::RuntimeError;
    };

    // The autostart entry's path.
    static std::filesystem::path entryPath();
    // True when the entry exists and is not hidden ("Hidden=true" disables an entry).
    static bool isEnabled();
    // Writes the entry, starting `executable` (an absolute path). Throws Error.
    static void enable(const std::filesystem::path& executable);
    // Removes the entry; an absent entry is not an error. Throws Error.
    static void disable();
};

}  // namespace quillo
