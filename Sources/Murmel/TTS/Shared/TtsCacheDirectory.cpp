/*
 * ensure checks the cache root with one non-throwing status call, then either creates it or
 * requires a folder there. models builds the Models path below ensure() and may create it.
 * modelsLocation only composes the same path.
 */
#include "Murmel/TTS/Shared/TtsCacheDirectory.hpp"

#include <system_error>

#include "Platform/FileSystemError.hpp"
#include "Platform/Paths.hpp"

namespace murmel {

std::filesystem::path TtsCacheDirectory::ensure() {
    namespace fs = std::filesystem;
    const fs::path root = platform::Paths::homeDirectory() / ".cache" / "murmel";
    std::error_code error;
    const fs::file_status status = fs::status(root, error);
    // not_found is tested before `error`, so a missing path is created whether or not the status
    // call also set the error code.
    if (status.type() == fs::file_type::not_found) {
        fs::create_directories(root, error);
        if (error) throw platform::FileSystemError("cannot create the synthesis cache folder", root, error);
        return root;
    }
    if (error) throw platform::FileSystemError("cannot read the synthesis cache folder", root, error);
    // A plain file (or anything else) in the way would make every engine fail later, far from the cause.
    if (!fs::is_directory(status))
        throw platform::FileSystemError("the synthesis cache path is not a folder", root,
                                   std::make_error_code(std::errc::not_a_directory));
    return root;
}

std::filesystem::path TtsCacheDirectory::models(const std::optional<std::filesystem::path>& directory, bool creating) {
    if (directory) return *directory;
    const std::filesystem::path root = ensure() / modelsSubdirectory;
    std::error_code error;
    // symlink_status does not follow links, so a dangling link here counts as existing and is left
    // alone. create_directories throws on failure.
    if (creating && !std::filesystem::exists(std::filesystem::symlink_status(root, error))) {
        std::filesystem::create_directories(root);
    }
    return root;
}

std::filesystem::path TtsCacheDirectory::modelsLocation(const std::optional<std::filesystem::path>& directory) {
    if (directory) return *directory;
    try {
        return platform::Paths::homeDirectory() / ".cache" / "murmel" / modelsSubdirectory;
    } catch (...) {
        return {};
    }
}

}  // namespace murmel
