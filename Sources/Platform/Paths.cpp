/*
 * Resolves the user's home, data, config and temporary folders, reading Environment afresh on each
 * call. The data and config folders go through xdgFolder, which takes a variable only when it is
 * set, non-empty and absolute, and otherwise joins a fallback below homeDirectory.
 */
#include "Platform/Paths.hpp"

#include "Platform/Environment.hpp"

#include <pwd.h>
#include <unistd.h>

namespace platform {
namespace {

std::filesystem::path xdgFolder(const char* variable, const char* fallbackBelowHome) {
    if (auto value = Environment::get(variable); value && !value->empty()) {
        std::filesystem::path p(*value);
        // The XDG rules say relative values are invalid and must be ignored.
        if (p.is_absolute()) return p;
    }
    return Paths::homeDirectory() / fallbackBelowHome;
}

}  // namespace

std::filesystem::path Paths::homeDirectory() {
    if (auto home = Environment::get("HOME"); home && !home->empty()) return *home;
    // With HOME unset or empty, the password entry of the real user id gives the folder.
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return "/tmp";
}

std::filesystem::path Paths::applicationSupportDirectory() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path Paths::configDirectory() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path Paths::temporaryDirectory() {
    // Only a value starting with '/' counts, so TMPDIR="tmp" yields "/tmp".
    if (auto value = Environment::get("TMPDIR"); value && !value->empty() && value->front() == '/') return *value;
    return "/tmp";
}

}  // namespace platform
