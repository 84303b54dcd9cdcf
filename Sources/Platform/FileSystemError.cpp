#include "Platform/FileSystemError.hpp"

namespace platform {

namespace fs = std::filesystem;

FileSystemError::FileSystemError(const std::string& what, std::error_code code)
    : fs::filesystem_error(what, code), text_(messageText(fs::filesystem_error::what())) {}

FileSystemError::FileSystemError(const std::string& what, const fs::path& path, std::error_code code)
    : fs::filesystem_error(what, path, code), text_(messageText(fs::filesystem_error::what())) {}

FileSystemError::FileSystemError(const std::string& what, const fs::path& path1, const fs::path& path2, std::error_code code)
    : fs::filesystem_error(what, path1, path2, code), text_(messageText(fs::filesystem_error::what())) {}

}  // namespace platform
