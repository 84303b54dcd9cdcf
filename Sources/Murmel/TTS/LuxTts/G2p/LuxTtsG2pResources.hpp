#pragma once
// Where the LuxTTS G2P data files live: the resource folder "Murmel_LuxTtsG2pResources.bundle", looked up
// once, beside the running program and then at the build tree's location. A missing bundle is not fatal:
// the lookups answer nothing and the G2P reports it as its own error.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace murmel::LuxTtsG2pResources {

inline constexpr std::string_view bundleName = "Murmel_LuxTtsG2pResources.bundle";
inline constexpr std::string_view lexiconName = "luxtts_en_us_lexicon.tsv";
inline constexpr std::string_view lexiconExtension = "zz";
inline constexpr std::string_view auxName = "luxtts_en_us_g2p_aux";
inline constexpr std::string_view auxExtension = "json";

// The bundle folder, or nothing when no candidate location holds one.
std::optional<std::filesystem::path> bundle();
// The file name + "." + extension inside the bundle, or nothing when the bundle or the file is absent.
std::optional<std::filesystem::path> url(std::string_view name, std::string_view extension);
// The folders searched for the bundle, in order: the program's folder, then the build tree's.
std::vector<std::filesystem::path> defaultSearchFolders();
// Replaces the folders searched (and forgets an earlier lookup); an empty list restores the defaults.
void setSearchFoldersForTesting(std::vector<std::filesystem::path> folders);

}  // namespace murmel::LuxTtsG2pResources
