/*
 * Decides whether a failed write lacked room, and builds the single error text used for that case.
 */
#include "Murmel/Shared/Download/DiskSpace.hpp"

#include <cerrno>

namespace murmel {

bool DiskSpace::lacking(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

bool DiskSpace::lacking(const std::error_code& code) {
    // Other categories may use the same numbers for other meanings, so only errno-style codes are
    // matched.
    if (code.category() != std::generic_category() && code.category() != std::system_category()) return false;
    return lacking(code.value());
}

platform::FileSystemError DiskSpace::notEnough(const std::string& what, const std::filesystem::path& file,
                                                       const std::error_code& code, const std::string& tail) {
    // `tail` follows `what` directly, e.g. "; the partial download was removed".
    return platform::FileSystemError("Not enough disk space to download " + what + tail, file, code);
}

}  // namespace murmel
