#pragma once
// Writes of downloaded files (the hub client's transfers, the asset writer and mover of the synthesis
// engines) that fail for want of room say so in one wording: the file system is full, or the user's
// quota or the largest file the process may write (its file-size limit) is reached.
#include "Platform/FileSystemError.hpp"

#include <filesystem>
#include <string>
#include <system_error>

namespace murmel {

class DiskSpace {
public:
    DiskSpace() = delete;

    // Whether the errno value `error` (or `code`, of the generic or system category) says a write lacked
    // room: ENOSPC, EDQUOT or EFBIG.
    static bool lacking(int error);
    static bool lacking(const std::error_code& code);

    // The error of a write of `file` that lacked room while `what` (a file's name or hub path) was
    // downloaded: "Not enough disk space to download " + what + tail, with the system's `code`.
    static platform::FileSystemError notEnough(const std::string& what, const std::filesystem::path& file,
                                                       const std::error_code& code, const std::string& tail = {});
};

}  // namespace murmel
