/*
 * Non-template helpers behind ParakeetLanguageModels: loading from the hub in name order, the
 * default cache folder, folder removal and vocabulary reading. Each template instance calls these,
 * so the hub and file-system logic is shared by every spec.
 */
#include "Murmel/ASR/ParakeetLanguageModels.hpp"

#include "Murmel/ASR/TokenVocabularyJSON.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/RegularFile.hpp"

#include <iterator>

namespace murmel::ParakeetLanguageModelSupport {

namespace fs = std::filesystem;

// The hub answers with a map keyed by file name. Looking each name up in turn keeps the result
// aligned with `names`, so the template can index it by position, and leaves null where a name is
// absent.
std::vector<std::shared_ptr<platform::MLModel>> loadFromHub(Repo repo, const std::vector<std::string>& names,
                                                            const fs::path& folder, platform::MLComputeUnits units,
                                                            const ProgressHandler& progressHandler) {
    const auto loaded = ModelHub::loadModels(repo, names, folder.parent_path(), units, std::nullopt, DownloadConfig{},
                                             progressHandler);
    std::vector<std::shared_ptr<platform::MLModel>> models;
    for (const auto& name : names) {
        const auto found = loaded.find(name);
        models.push_back(found != loaded.end() ? found->second : nullptr);
    }
    return models;
}

fs::path defaultCacheDirectory(Repo repo) { return MLModelConfigurationUtils::defaultModelsDirectory(repo); }

void removeIfPresent(const fs::path& folder) {
    // symlink_status makes a dangling symlink count as present, so it is removed too.
    if (fs::exists(fs::symlink_status(folder))) fs::remove_all(folder);
}

TokenVocabulary loadVocabulary(const fs::path& file, const std::string& displayName, const AppLogger& logger) {
    if (!fs::exists(file)) throw AsrModelsError::modelNotFound("vocab.json", file);
    const std::string bytes = platform::RegularFile::read(file, platform::RegularFile::unbounded, "Cannot read the vocabulary");
    auto parsed = parseTokenVocabularyJSON(bytes);
    // A nullopt from the parser covers any input that is neither of the two accepted shapes.
    if (!parsed) throw AsrModelsError::loadingFailed("Failed to parse vocab.json - expected array or dictionary format");
    TokenVocabulary vocabulary = std::move(*parsed);
    logger.info("Loaded " + displayName + " vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " +
                file.string());
    return vocabulary;
}

}  // namespace murmel::ParakeetLanguageModelSupport
