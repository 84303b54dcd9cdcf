/*
 * Locates the G2P data bundle. bundle() searches the candidate folders once under a mutex and
 * caches the result, whether it found one or not. url() builds file paths inside that cached
 * folder. setSearchFoldersForTesting swaps the folder list and clears the cache, so the next
 * bundle() call searches again.
 */
#include "Murmel/TTS/LuxTts/G2p/LuxTtsG2pResources.hpp"

#include <mutex>
#include <system_error>

#ifndef MURMEL_LUXTTS_G2P_BUNDLE_PARENT
// An empty build-tree path adds no second search folder.
#define MURMEL_LUXTTS_G2P_BUNDLE_PARENT ""
#endif

namespace murmel::LuxTtsG2pResources {

namespace {

struct LuxG2pBundleState {
    std::mutex mutex;
    std::vector<std::filesystem::path> overrideFolders;
    // Set by the first search, so later calls reuse found even when it stayed empty.
    bool looked = false;
    std::optional<std::filesystem::path> found;
};

LuxG2pBundleState& luxG2pBundleState() {
    static LuxG2pBundleState state;
    return state;
}

}  // namespace

std::vector<std::filesystem::path> defaultSearchFolders() {
    std::vector<std::filesystem::path> folders;
    std::error_code error;
    // The running program's path comes from the Linux /proc link; if reading it fails, that folder
    // is simply skipped.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) folders.push_back(program.parent_path());
    const std::string built = MURMEL_LUXTTS_G2P_BUNDLE_PARENT;
    if (!built.empty()) folders.emplace_back(built);
    return folders;
}

std::optional<std::filesystem::path> bundle() {
    auto& state = luxG2pBundleState();
    std::lock_guard lock(state.mutex);
    if (!state.looked) {
        state.looked = true;
        // A non-empty override list replaces the defaults rather than adding to them.
        const auto folders = state.overrideFolders.empty() ? defaultSearchFolders() : state.overrideFolders;
        for (const auto& folder : folders) {
            std::error_code error;
            const auto candidate = folder / bundleName;
            if (std::filesystem::is_directory(candidate, error)) {
                state.found = candidate;
                break;
            }
        }
    }
    return state.found;
}

std::optional<std::filesystem::path> url(std::string_view name, std::string_view extension) {
    const auto folder = bundle();
    if (!folder) return std::nullopt;
    // For example, the lexicon resolves to luxtts_en_us_lexicon.tsv.zz inside the bundle.
    auto file = *folder / (std::string(name) + "." + std::string(extension));
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    return file;
}

void setSearchFoldersForTesting(std::vector<std::filesystem::path> folders) {
    auto& state = luxG2pBundleState();
    std::lock_guard lock(state.mutex);
    state.overrideFolders = std::move(folders);
    state.looked = false;
    state.found.reset();
}

}  // namespace murmel::LuxTtsG2pResources
