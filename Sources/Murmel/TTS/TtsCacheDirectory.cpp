/*
 * Finds or creates the per-user synthesis cache root under the home folder, and rejects a path
 * already held by something that is not a folder.
 */
#include "Murmel/TTS/TtsCacheDirectory.hpp"

#include "Platform/Paths.hpp"

#include <system_error>

namespace murmel {

std::filesystem::path TtsCacheDirectory::ensure() {
    namespace fs = std::filesystem;
    const fs::path root = platform::Paths::homeDirectory() / ".cache" / "murmel";
    std::error_code error;
    // fs::status follows links, so a link to a folder passes; when status fails, the path counts
    // as absent and creation is tried.
    const auto status = fs::status(root, error);
    if (fs::exists(status)) {
        if (!fs::is_directory(status)) {
            throw fs::filesystem_error("the synthesis cache root is not a folder", root,
                                       std::make_error_code(std::errc::not_a_directory));
        }
        return root;
    }
    fs::create_directories(root);
    return root;
}

}  // namespace murmel
