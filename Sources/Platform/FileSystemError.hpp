#pragma once
// A file-system error of the library: a std::filesystem::filesystem_error (same code and paths, caught as
// one) whose what() holds the paths printably (messageText): the standard one quotes them raw, in brackets.
#include "Platform/Text/MessageText.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace platform {

class FileSystemError : public std::filesystem::filesystem_error {
public:
    FileSystemError(const std::string& what, std::error_code code);
    FileSystemError(const std::string& what, const std::filesystem::path& path, std::error_code code);
    FileSystemError(const std::string& what, const std::filesystem::path& path1, const std::filesystem::path& path2,
                    std::error_code code);

    const char* what() const noexcept override { return text_.what(); }

private:
    std::runtime_error text_;  // copied without throwing, as an exception must be
};

}  // namespace platform
