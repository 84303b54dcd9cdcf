#include "Murmel/TTS/Varerov/VarerovModelStore.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/ModelCache.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/TtsCacheDirectory.hpp"
#include "Murmel/TTS/Varerov/VarerovError.hpp"
#include "Platform/ML/MLModel.hpp"

namespace murmel {

namespace fs = std::filesystem;

const AppLogger& VarerovResourceDownloader::logger() {
    static const AppLogger instance("VarerovResourceDownloader");
    return instance;
}

fs::path VarerovResourceDownloader::modelsRoot(const std::optional<fs::path>& directory) {
    if (directory) return *directory;
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!fs::exists(root)) fs::create_directories(root);
    return root;
}

fs::path VarerovResourceDownloader::ensureModels(VarerovVariant variant, const std::optional<fs::path>& directory,
                                                 ProgressHandler progressHandler,
                                                 const platform::CancellationToken& cancellation) {
    const fs::path root = modelsRoot(directory);
    const Repo repo = VarerovVariants::repo(variant);
    const fs::path folder = root / repo.folderName();
    const std::string size = VarerovVariants::rawValue(variant);
    // A model folder counts as present only when complete: a download cut short is fetched again.
    if (ModelCache::incompleteFiles(folder, ModelNames::Varerov::requiredModels()).empty()) {
        logger().info("Varerov " + size + " models found in cache at " + folder.string());
        return folder;
    }
    logger().info("Downloading Varerov " + size + " CoreML models from HuggingFace\u2026");
    try {
        ModelHub::download(repo, root, std::nullopt, {}, DownloadConfig::defaultConfig(), std::move(progressHandler),
                           std::nullopt, cancellation);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw VarerovError::downloadFailed(error.what());
    }
    return folder;
}

VarerovModelStore::VarerovModelStore(VarerovVariant variant, std::optional<fs::path> directory,
                                     platform::MLComputeUnits computeUnits)
    : variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits) {}

std::shared_ptr<platform::MLModel> VarerovModelStore::loadModel(const fs::path& repoDir, const std::string& fileName) const {
    const fs::path location = repoDir / fileName;
    std::error_code ec;
    if (!fs::exists(location, ec)) throw VarerovError::modelFileNotFound(fileName);
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits_;
    try {
        return platform::MLModel::load(location, configuration);
    } catch (const std::exception& error) {
        throw VarerovError::corruptedModel(fileName, error.what());
    }
}

std::shared_ptr<platform::MLModel> VarerovModelStore::loadRepairing(const fs::path& repoDir, const std::string& fileName,
                                                                    const platform::CancellationToken& cancellation) const {
    try {
        return loadModel(repoDir, fileName);
    } catch (const VarerovError& error) {
        if (error.code() != VarerovError::Code::corruptedModel) throw;
        // A cached model that does not load would fail every start from now on: fetch it once more.
        logger_.warning("Cached " + fileName + " does not load (" + error.underlying() + "); fetching it again");
        ModelCache::purgeCorruptedFiles({fileName}, repoDir);
        VarerovResourceDownloader::ensureModels(variant_, directory_, {}, cancellation);
        return loadModel(repoDir, fileName);
    }
}

void VarerovModelStore::loadIfNeeded(const platform::CancellationToken& cancellation) {
    std::lock_guard load(loadMutex_);
    {
        std::lock_guard lock(mutex_);
        if (encoderModel_) return;
    }
    const fs::path folder = VarerovResourceDownloader::ensureModels(variant_, directory_, {}, cancellation);
    {
        std::lock_guard lock(mutex_);
        repoDirectory_ = folder;
    }
    auto encoder = loadRepairing(folder, ModelNames::Varerov::encoderFile, cancellation);
    {
        std::lock_guard lock(mutex_);
        encoderModel_ = std::move(encoder);
    }
    logger_.info("Varerov " + VarerovVariants::rawValue(variant_) + " encoder loaded from " + folder.string());
}

std::shared_ptr<platform::MLModel> VarerovModelStore::encoder() const {
    std::lock_guard lock(mutex_);
    if (!encoderModel_) throw VarerovError::notInitialized();
    return encoderModel_;
}

int VarerovModelStore::bucketFor(std::int64_t frames) {
    for (const int bucket : VarerovConstants::frameBuckets) {
        if (bucket >= frames) return bucket;
    }
    throw VarerovError::durationOverflow(frames, VarerovConstants::maxFrames);
}

VarerovModelStore::Bucket VarerovModelStore::synthesizer(std::int64_t frames, const platform::CancellationToken& cancellation) {
    const int bucket = bucketFor(frames);
    fs::path folder;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = bucketModels_.find(bucket); found != bucketModels_.end()) return {found->second, bucket};
        if (!repoDirectory_) throw VarerovError::notInitialized();
        folder = *repoDirectory_;
    }
    // One load at a time: a second request for the same bucket waits and takes the first one's model.
    std::lock_guard load(loadMutex_);
    {
        std::lock_guard lock(mutex_);
        if (const auto found = bucketModels_.find(bucket); found != bucketModels_.end()) return {found->second, bucket};
        ++bucketLoads_;
    }
    auto model = loadRepairing(folder, ModelNames::Varerov::synthesizerFile(bucket), cancellation);
    {
        std::lock_guard lock(mutex_);
        bucketModels_[bucket] = model;
    }
    logger_.info("Varerov " + VarerovVariants::rawValue(variant_) + " synthesizer bucket f" + std::to_string(bucket) +
                 " loaded");
    return {std::move(model), bucket};
}

void VarerovModelStore::unload() {
    std::lock_guard lock(mutex_);
    encoderModel_.reset();
    bucketModels_.clear();
}

std::optional<fs::path> VarerovModelStore::repoDirectory() const {
    std::lock_guard lock(mutex_);
    return repoDirectory_;
}

int VarerovModelStore::bucketLoadCount() const {
    std::lock_guard lock(mutex_);
    return bucketLoads_;
}

}  // namespace murmel
