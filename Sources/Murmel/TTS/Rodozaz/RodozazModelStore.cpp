#include "Murmel/TTS/Rodozaz/RodozazModelStore.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/ModelCache.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Murmel/TTS/Rodozaz/RodozazError.hpp"
#include "Murmel/TTS/TtsCacheDirectory.hpp"
#include "Platform/ML/MLModel.hpp"

namespace murmel {

namespace fs = std::filesystem;

RodozazModelStore::RodozazModelStore(RodozazVersion version, RodozazVariant variant, std::optional<fs::path> directory,
                                     platform::MLComputeUnits computeUnits)
    : version_(version), variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits) {}

fs::path RodozazModelStore::repositoryFolder(const fs::path& root, RodozazVersion version, RodozazVariant variant) {
    return root / RodozazVariants::repo(variant, version).folderName();
}

fs::path RodozazModelStore::defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!fs::exists(root)) fs::create_directories(root);
    return root;
}

fs::path RodozazModelStore::ensureModels(const platform::CancellationToken& cancellation) const {
    const fs::path root = directory_ ? *directory_ : defaultCacheRoot();
    const Repo repo = RodozazVariants::repo(variant_, version_);
    const fs::path folder = root / repo.folderName();
    // A model folder counts as present only when complete: a download cut short is fetched again.
    if (ModelCache::incompleteFiles(folder, ModelNames::Rodozaz::requiredModels()).empty()) return folder;
    logger_.info("Downloading Rodozaz " + RodozazVersions::rawValue(version_) + " " + RodozazVariants::rawValue(variant_) +
                 " CoreML models from HuggingFace\u2026");
    try {
        ModelHub::download(repo, root, std::nullopt, {}, DownloadConfig::defaultConfig(), {}, std::nullopt, cancellation);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw RodozazError::downloadFailed(error.what());
    }
    return folder;
}

std::shared_ptr<platform::MLModel> RodozazModelStore::loadModel(const fs::path& repoDir, const std::string& fileName) const {
    const fs::path location = repoDir / fileName;
    std::error_code ec;
    if (!fs::exists(location, ec)) throw RodozazError::modelFileNotFound(fileName);
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits_;
    try {
        return platform::MLModel::load(location, configuration);
    } catch (const std::exception& error) {
        throw RodozazError::corruptedModel(fileName, error.what());
    }
}

std::shared_ptr<platform::MLModel> RodozazModelStore::loadRepairing(const fs::path& repoDir, const std::string& fileName,
                                                                    const platform::CancellationToken& cancellation) const {
    try {
        return loadModel(repoDir, fileName);
    } catch (const RodozazError& error) {
        if (error.code() != RodozazError::Code::corruptedModel) throw;
        // A cached model that does not load would fail every start from now on: fetch it once more.
        logger_.warning("Cached " + fileName + " does not load (" + error.second() + "); fetching it again");
        ModelCache::purgeCorruptedFiles({fileName}, repoDir);
        ensureModels(cancellation);
        return loadModel(repoDir, fileName);
    }
}

void RodozazModelStore::loadIfNeeded(const platform::CancellationToken& cancellation) {
    std::lock_guard load(loadMutex_);
    {
        std::lock_guard lock(mutex_);
        if (textModel_ && acousticModel_ && vocab_) return;
    }
    // The models' recurrent layers abort on the GPU: refuse before touching disk or network.
    switch (computeUnits_) {
        case platform::MLComputeUnits::cpuOnly:
        case platform::MLComputeUnits::cpuAndNeuralEngine: break;
        case platform::MLComputeUnits::cpuAndGPU: throw RodozazError::unsupportedComputeUnits("cpuAndGPU");
        case platform::MLComputeUnits::all: throw RodozazError::unsupportedComputeUnits("all");
        default: throw RodozazError::unsupportedComputeUnits("unknown");
    }
    const fs::path folder = ensureModels(cancellation);
    auto text = loadRepairing(folder, ModelNames::Rodozaz::textFile, cancellation);
    {
        std::lock_guard lock(mutex_);
        textModel_ = std::move(text);
    }
    auto acoustic = loadRepairing(folder, ModelNames::Rodozaz::acousticFile, cancellation);
    {
        std::lock_guard lock(mutex_);
        acousticModel_ = std::move(acoustic);
    }
    std::shared_ptr<const KokoroAneVocab> vocab;
    try {
        vocab = std::make_shared<const KokoroAneVocab>(KokoroAneVocab::load(folder / ModelNames::Rodozaz::vocabFile));
    } catch (const std::exception& error) {
        throw RodozazError::modelFileNotFound(std::string("vocab.json: ") + error.what());
    }
    {
        std::lock_guard lock(mutex_);
        vocab_ = std::move(vocab);
    }
    logger_.info("Rodozaz " + RodozazVersions::rawValue(version_) + " " + RodozazVariants::rawValue(variant_) +
                 " loaded from " + folder.string() + " (" + platform::computeUnitsName(computeUnits_) + ")");
}

RodozazModelStore::Models RodozazModelStore::models() const {
    std::lock_guard lock(mutex_);
    if (!textModel_ || !acousticModel_) throw RodozazError::notInitialized();
    return {textModel_, acousticModel_};
}

std::shared_ptr<const KokoroAneVocab> RodozazModelStore::vocabulary() const {
    std::lock_guard lock(mutex_);
    if (!vocab_) throw RodozazError::notInitialized();
    return vocab_;
}

std::shared_ptr<const KokoroAneVocab> RodozazModelStore::vocabularyIfLoaded() const {
    std::lock_guard lock(mutex_);
    return vocab_;
}

bool RodozazModelStore::hasModels() const {
    std::lock_guard lock(mutex_);
    return textModel_ && acousticModel_;
}

void RodozazModelStore::unload() {
    std::lock_guard lock(mutex_);
    textModel_.reset();
    acousticModel_.reset();
    vocab_.reset();
}

}  // namespace murmel
