#pragma once
// The per-user cache root in which the synthesis engines and their grapheme-to-phoneme assets keep their
// files: ".cache/murmel" in the home folder (the home folder read through platform::Environment), and
// the models root below it that every engine's repository folders share.
#include <filesystem>
#include <optional>

namespace murmel {

class TtsCacheDirectory {
public:
    // The name of the models root below the cache root.
    static constexpr const char* modelsSubdirectory = "Models";

    // The cache root, created with its missing parents when nothing is at the path. Throws
    // std::filesystem::filesystem_error when it cannot be created, and (not_a_directory) when something
    // other than a folder, or a link to one, already occupies the path.
    static std::filesystem::path ensure();

    // The models root of an engine: `directory` as given, or the cache root + "Models", which is created
    // when missing unless `creating` is false (the cache root always is). Throws the errors of ensure()
    // and of creating the folder.
    static std::filesystem::path models(const std::optional<std::filesystem::path>& directory, bool creating = true);

    // Where models(`directory`) is, without creating or checking anything; never fails.
    static std::filesystem::path modelsLocation(const std::optional<std::filesystem::path>& directory);
};

}  // namespace murmel
