#pragma once
// Keeps the Varerov models of one size available. VarerovResourceDownloader makes sure the size's nine
// compiled models (the encoder and eight frame-bucket synthesizers) are in the local model cache,
// fetching the size's folder of the hub repository when one is missing. VarerovModelStore loads the
// encoder at initialisation and each synthesizer bucket the first time a chunk needs it, so short texts
// never load the large buckets; a cached model that does not load is mended as TtsCachedModelLoader mends
// cached files. Every operation may be called from several threads at once; concurrent requests for the
// same model share one load (TtsSharedLoad, TtsLoadedOnFirstUse), which a waiting caller can give up.
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Murmel/TTS/Shared/TtsSharedLoad.hpp"
#include "Murmel/TTS/Varerov/VarerovConstants.hpp"
#include "Platform/ML/MLComputeUnits.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
class MLModel;
}

namespace murmel {

class VarerovResourceDownloader {
public:
    VarerovResourceDownloader() = delete;

    // "VarerovResourceDownloader".
    static const AppLogger& logger();

    // The size's local folder (models root + "varerov-v2-coreml/<size>") once all nine models are
    // complete there, fetching the size's repository folder when any is missing. The root is `directory`,
    // or the synthesis cache root + "Models" (created when missing; its file error passes through).
    // Throws VarerovError::downloadFailed with the hub error's text, and platform::CancellationError.
    static std::filesystem::path ensureModels(VarerovVariant variant, const std::optional<std::filesystem::path>& directory,
                                              ProgressHandler progressHandler = {},
                                              const platform::CancellationToken& cancellation = {});

    // The models root: TtsCacheDirectory::models(`directory`).
    static std::filesystem::path modelsRoot(const std::optional<std::filesystem::path>& directory);
};

class VarerovModelStore {
public:
    struct Bucket {
        std::shared_ptr<platform::MLModel> model;
        int bucket = 0;
    };

    // Stores the values; loads nothing.
    VarerovModelStore(VarerovVariant variant, std::optional<std::filesystem::path> directory,
                      platform::MLComputeUnits computeUnits);

    // Makes sure the files are present and loads the encoder; returns at once when it is loaded. Throws
    // VarerovError (downloadFailed, modelFileNotFound, corruptedModel), the root's file error and
    // platform::CancellationError.
    void loadIfNeeded(const platform::CancellationToken& cancellation = {});

    // The encoder; VarerovError::notInitialized when it is not loaded.
    std::shared_ptr<platform::MLModel> encoder() const;

    // The synthesizer of the smallest bucket holding `frames`, loaded on first use. Throws
    // VarerovError::durationOverflow above the largest bucket, notInitialized before loadIfNeeded(),
    // modelFileNotFound, corruptedModel (nothing is kept for the bucket; the next request tries again).
    Bucket synthesizer(std::int64_t frames, const platform::CancellationToken& cancellation = {});

    // The smallest bucket holding `frames`; VarerovError::durationOverflow when none does.
    static int bucketFor(std::int64_t frames);

    // Drops every model and cancels the loads in flight; the folder stays known, so a bucket can load
    // again while encoder() fails until the next loadIfNeeded().
    void unload();

    VarerovVariant variant() const noexcept { return variant_; }
    std::optional<std::filesystem::path> repoDirectory() const;
    // How many bucket loads have been attempted (each load of a model folder counts once).
    int bucketLoadCount() const;

private:
    // The model, mended through the size's download when it does not load.
    std::shared_ptr<platform::MLModel> loadModel(const std::filesystem::path& repoDir, const std::string& fileName,
                                                 const platform::CancellationToken& cancellation) const;

    AppLogger logger_{"VarerovModelStore"};
    VarerovVariant variant_;
    std::optional<std::filesystem::path> directory_;
    platform::MLComputeUnits computeUnits_;
    mutable std::mutex mutex_;
    std::shared_ptr<platform::MLModel> encoderModel_;
    std::optional<std::filesystem::path> repoDirectory_;
    int bucketLoads_ = 0;
    // Last: their end stops the loads before the fields they read go.
    TtsLoadedOnFirstUse<int, std::shared_ptr<platform::MLModel>> bucketModels_;
    TtsSharedLoad loading_;  // the encoder
};

}  // namespace murmel
