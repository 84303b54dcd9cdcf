/*
 * Handles downloading and loading for one Varerov size. ensureModels works out the models root and
 * the size's folder, and calls the hub only from the callback that
 * TtsCachedModelLoader::ensurePresent runs. Hub failures become downloadFailed, while cancellation
 * passes through unchanged. loadIfNeeded loads the encoder once through loading_, and it records
 * the folder before it loads the encoder. synthesizer() turns a frame count into the smallest
 * bucket and loads that bucket's model through bucketModels_, reading the folder that loadIfNeeded
 * recorded. encoderModel_, repoDirectory_ and bucketLoads_ are shared under mutex_, which is never
 * held across a download or a model load.
 */
#include "Murmel/TTS/Varerov/VarerovModelStore.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/Shared/TtsCacheDirectory.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Murmel/TTS/Varerov/VarerovError.hpp"
#include "Platform/ML/MLModel.hpp"

#include <exception>

namespace murmel {

namespace fs = std::filesystem;

// A function-local static is built on the first call, with thread-safe initialisation under C++11,
// and every caller then shares it.
const AppLogger& VarerovResourceDownloader::logger() {
    static const AppLogger instance("VarerovResourceDownloader");
    return instance;
}

fs::path VarerovResourceDownloader::modelsRoot(const std::optional<fs::path>& directory) {
    return TtsCacheDirectory::models(directory);
}

fs::path VarerovResourceDownloader::ensureModels(VarerovVariant variant, const std::optional<fs::path>& directory,
                                                 ProgressHandler progressHandler,
                                                 const platform::CancellationToken& cancellation) {
    const fs::path root = modelsRoot(directory);
    const Repo repo = VarerovVariants::repo(variant);
    const fs::path folder = root / repo.folderName();
    // The raw size value appears only in log text.
    const std::string size = VarerovVariants::rawValue(variant);
    // A model folder counts as present only when complete: a download cut short is fetched again.
    const auto fetched = TtsCachedModelLoader::ensurePresent(
        folder, ModelNames::Varerov::requiredModels(), [&](const std::vector<std::string>&) {
            logger().info("Downloading Varerov " + size + " CoreML models from HuggingFace\u2026");
            // This catch comes first so that a cancellation leaves unchanged instead of reaching
            // the std::exception handler and becoming downloadFailed.
            try {
                ModelHub::download(repo, root, std::nullopt, {}, DownloadConfig::defaultConfig(), std::move(progressHandler),
                                   std::nullopt, cancellation);
            } catch (const platform::CancellationError&) {
                throw;
            } catch (const std::exception& error) {
                // throw_with_nested keeps the hub's exception nested inside the VarerovError, so
                // std::rethrow_if_nested can still reach it.
                std::throw_with_nested(VarerovError::downloadFailed(error.what()));
            }
        }, {}, cancellation);
    // An empty result from ensurePresent is treated as "nothing fetched", so the cache hit is
    // logged only in that case.
    if (fetched.empty()) logger().info("Varerov " + size + " models found in cache at " + folder.string());
    return folder;
}

VarerovModelStore::VarerovModelStore(VarerovVariant variant, std::optional<fs::path> directory,
                                     platform::MLComputeUnits computeUnits)
    : variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits) {}

std::shared_ptr<platform::MLModel> VarerovModelStore::loadModel(const fs::path& repoDir, const std::string& fileName,
                                                                const platform::CancellationToken& cancellation) const {
    // The repair callback reruns ensureModels for this size and directory, with no progress
    // handler and the loader's token.
    return TtsCachedModelLoader::load(
        repoDir, fileName, computeUnits_, logger_,
        [this](const platform::CancellationToken& token) { VarerovResourceDownloader::ensureModels(variant_, directory_, {}, token); },
        TtsCachedModelLoader::errorsOf<VarerovError>(), cancellation, false);
}

// Fast path: a loaded encoder returns without entering the shared load.
void VarerovModelStore::loadIfNeeded(const platform::CancellationToken& cancellation) {
    {
        std::lock_guard lock(mutex_);
        if (encoderModel_) return;
    }
    loading_.run(
        [this](const platform::CancellationToken& token) {
            {
                std::lock_guard lock(mutex_);
                // This is checked again inside the shared load because another caller may have
                // finished loading between the fast-path check and run().
                if (encoderModel_) return;
            }
            const fs::path folder = VarerovResourceDownloader::ensureModels(variant_, directory_, {}, token);
            {
                std::lock_guard lock(mutex_);
                // The folder is stored before the encoder loads, so it stays set if the encoder
                // fails and after unload(). synthesizer() needs it to find the bucket files.
                repoDirectory_ = folder;
            }
            auto encoder = loadModel(folder, ModelNames::Varerov::encoderFile, token);
            {
                std::lock_guard lock(mutex_);
                // Checking under the same lock that publishes the encoder means a load cancelled
                // by unload() cannot put back an encoder that unload() has just dropped.
                token.throwIfCancelled();
                encoderModel_ = std::move(encoder);
            }
            logger_.info("Varerov " + VarerovVariants::rawValue(variant_) + " encoder loaded from " + folder.string());
        },
        cancellation);
}

std::shared_ptr<platform::MLModel> VarerovModelStore::encoder() const {
    std::lock_guard lock(mutex_);
    if (!encoderModel_) throw VarerovError::notInitialized();
    return encoderModel_;
}

// The first bucket not below `frames` is the smallest only because frameBuckets is read in
// ascending order. A count of zero or less gets the first bucket.
int VarerovModelStore::bucketFor(std::int64_t frames) {
    for (const int bucket : VarerovConstants::frameBuckets) {
        if (bucket >= frames) return bucket;
    }
    throw VarerovError::durationOverflow(frames, VarerovConstants::maxFrames);
}

VarerovModelStore::Bucket VarerovModelStore::synthesizer(std::int64_t frames, const platform::CancellationToken& cancellation) {
    const int bucket = bucketFor(frames);
    // A bucket that is already loaded is returned without taking mutex_.
    if (auto found = bucketModels_.find(bucket)) return {std::move(*found), bucket};
    fs::path folder;
    {
        std::lock_guard lock(mutex_);
        // The folder is missing only until a loadIfNeeded() has reached ensureModels.
        if (!repoDirectory_) throw VarerovError::notInitialized();
        folder = *repoDirectory_;
    }
    // One load per bucket: a second request for the same bucket shares the first one's.
    auto model = bucketModels_.get(
        bucket,
        [this, bucket, folder](const platform::CancellationToken& token) {
            {
                std::lock_guard lock(mutex_);
                // The counter goes up before the load, so attempts that fail are counted too.
                ++bucketLoads_;
            }
            auto loaded = loadModel(folder, ModelNames::Varerov::synthesizerFile(bucket), token);
            logger_.info("Varerov " + VarerovVariants::rawValue(variant_) + " synthesizer bucket f" + std::to_string(bucket) +
                         " loaded");
            return loaded;
        },
        cancellation);
    if (!model) throw VarerovError::notInitialized();
    return {std::move(*model), bucket};
}

// Loads are cancelled first, then buckets are dropped, then the encoder. repoDirectory_ is kept.
void VarerovModelStore::unload() {
    loading_.cancel();
    bucketModels_.clear();
    std::lock_guard lock(mutex_);
    encoderModel_.reset();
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
