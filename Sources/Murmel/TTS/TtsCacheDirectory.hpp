#pragma once
// The per-user cache root in which the synthesis engines and their grapheme-to-phoneme assets keep their
// files: ".cache/murmel" in the home folder (the home folder read through platform::Environment).
#include <filesystem>

namespace murmel {

class TtsCacheDirectory {
public:
    // The cache root, created with its missing parents when nothing is at the path. Throws
    // std::filesystem::filesystem_error when it cannot be created, and (not_a_directory) when something
    // other than a folder, or a link to one, already occupies the path.
    static std::filesystem::path ensure();
};

}  // namespace murmel
