/*
 * Locates and loads the model files of a recogniser folder, and downloads a repository folder when
 * it is missing, incomplete or forced. A normal download fills the models root directly. A forced
 * one fills a staging root named by process id and a per-process counter, then swaps the finished
 * repository folder in through replaceFolder. A scoped cleanup object deletes the staging root on
 * every exit, whether success or exception, so nothing staged is left behind. loadModel and
 * loadVocabulary only read the folder and never download.
 */
#include "Murmel/ASR/RecognizerModelFiles.hpp"

#include "Murmel/ASR/TokenVocabularyJSON.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/ModelCache.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/RegularFile.hpp"
#include "Platform/TemporaryNames.hpp"

#include <atomic>
#include <iterator>
#include <system_error>

#include <unistd.h>

namespace murmel::RecognizerModelFiles {

namespace {

// Each forced download takes the next value, so two forced downloads in one process never share a
// staging root; the process id in the name separates processes.
std::atomic<unsigned> stagingCounterValue{0};
std::atomic<unsigned>& stagingCounter() { return stagingCounterValue; }

// Puts the complete folder `replacement` where `folder` is: the old folder is moved aside first and
// removed only once the new one is in place, and put back when the move fails.
void replaceFolder(const std::filesystem::path& folder, const std::filesystem::path& replacement) {
    std::filesystem::create_directories(folder.parent_path());
    // The hidden name beside the folder, with a unique suffix, keeps the old copy out of the way
    // and on the same file system, so both renames are moves within one directory.
    const auto aside = folder.parent_path() / ("." + folder.filename().string() + ".replaced-" + platform::uniqueFileSuffix());
    std::error_code error;
    std::filesystem::remove_all(aside, error);
    // A check that fails counts as no folder, so nothing is moved aside or restored.
    const bool hadFolder = std::filesystem::exists(folder, error);
    // This rename throws on failure before anything has changed, so the old folder stays where it
    // was.
    if (hadFolder) std::filesystem::rename(folder, aside);
    try {
        std::filesystem::rename(replacement, folder);
    } catch (...) {
        // Restoring uses the error-code form so that a second failure cannot replace the exception
        // being rethrown.
        if (hadFolder) std::filesystem::rename(aside, folder, error);
        throw;
    }
    // Errors are ignored here: the new folder is already in place, and a leftover aside copy only
    // takes space.
    std::filesystem::remove_all(aside, error);
}

}  // namespace

std::shared_ptr<platform::MLModel> loadModel(const std::string& family, const std::string& name,
                                             const std::filesystem::path& folder,
                                             const platform::MLModelConfiguration& configuration) {
    std::error_code ignored;
    const auto compiled = folder / (name + ".mlmodelc");
    // A compiled model wins when both forms exist, and a failed existence check counts as absent.
    if (std::filesystem::exists(compiled, ignored)) return platform::MLModel::load(compiled, configuration);
    const auto package = folder / (name + ".mlpackage");
    if (std::filesystem::exists(package, ignored)) return platform::MLModel::compileAndLoad(package, configuration);
    throw ASRError::processingFailed(family + " model not found: " + name);
}

TokenVocabulary loadVocabulary(const std::filesystem::path& folder) {
    const auto file = folder / vocabularyFile;
    const std::string bytes = platform::RegularFile::read(file, platform::RegularFile::unbounded, "Cannot read the vocabulary");
    auto vocabulary = parseTokenVocabularyJSON(bytes);
    if (!vocabulary) throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
    return std::move(*vocabulary);
}

std::filesystem::path downloadRepository(Repo repo, const std::optional<std::string>& variant,
                                         const std::set<std::string>& requiredFiles, bool force,
                                         ProgressHandler progressHandler, const std::string& family, const AppLogger& logger,
                                         const std::string& downloadingMessage) {
    const auto root = MLModelConfigurationUtils::defaultModelsDirectory();
    const auto folder = root / repo.folderName();
    // Without `force`, a folder whose required files are all complete is used as it is, with no
    // network access.
    if (!force && ModelCache::incompleteFiles(folder, requiredFiles).empty()) {
        logger.info(family + " models already present at: " + folder.string());
        return folder;
    }
    logger.info(downloadingMessage.empty() ? "Downloading " + family + " models from HuggingFace..." : downloadingMessage);
    // A forced download must not delete the working models before their replacement is complete: it
    // downloads into a staging root of its own and swaps the finished folder in.
    const auto downloadRoot = force ? root / (".staging-" + std::to_string(::getpid()) + "-" + std::to_string(stagingCounter()++))
                                    : root;
    // Without `force`, downloadRoot is the models root itself, so `downloaded` and `folder` are
    // the same path.
    const auto downloaded = downloadRoot / repo.folderName();
    // The empty path for non-forced downloads keeps the destructor from deleting the models root.
    // For a forced download, it also removes whatever is left of the staging root after the swap.
    struct StagingCleanup {
        std::filesystem::path path;
        ~StagingCleanup() {
            std::error_code ignored;
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }
    } cleanup{force ? downloadRoot : std::filesystem::path()};
    // The catalogue lists the compiled models only; the vocabulary is asked for by name so that the
    // folder can be loaded afterwards.
    ModelHub::download(repo, downloadRoot, variant, {vocabularyFile}, DownloadConfig::defaultConfig(), std::move(progressHandler));
    // This check runs on the staging copy in a forced download, so an incomplete result throws
    // before the working folder is touched.
    if (const auto incomplete = ModelCache::incompleteFiles(downloaded, requiredFiles); !incomplete.empty()) {
        throw DownloadError::modelMissing(repo.folderName(), incomplete);
    }
    // Only a forced download needs the swap; a normal one already wrote into `folder`.
    if (force) replaceFolder(folder, downloaded);
    logger.info("Successfully downloaded " + family + " models");
    return folder;
}

}  // namespace murmel::RecognizerModelFiles
