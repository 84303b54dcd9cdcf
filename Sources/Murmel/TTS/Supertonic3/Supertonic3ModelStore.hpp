#pragma once
// Owns the Supertonic-3 models on disk and in memory: downloads what is missing (through
// Supertonic3ResourceDownloader), reads "tts.json", loads the text encoder, duration predictor and
// vocoder with the caller's compute units, and the vector estimator of the chosen option: the single
// flexible-length model at once, or the Neural Engine bucket models (128, 256, 512 latent steps) lazily,
// each the first time a latent length needs it. The store's load runs under its lock throughout, also
// across downloads; a bucket's load is shared by the calls that need it meanwhile (TtsLoadedOnFirstUse: each may
// give up its wait), so a bucket model is loaded at most once. A model folder that is on disk but does not
// load is mended as TtsCachedModelLoader mends cached files.
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Config.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3VectorEstimator.hpp"
#include "Murmel/TTS/Shared/TtsSharedLoad.hpp"
#include "Platform/ML/MLComputeUnits.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace murmel {

class Supertonic3ModelStore {
public:
    // What the synthesizer runs for one latent: the model and the latent length it must be padded to.
    struct VectorEstimatorChoice {
        std::shared_ptr<platform::MLModel> model;
        std::int64_t paddedLength = 0;
    };

    // `directory`: the base folder (none: the synthesis cache's "Models"). No file access.
    Supertonic3ModelStore(std::optional<std::filesystem::path> directory, platform::MLComputeUnits computeUnits,
                          Supertonic3VectorEstimator vectorEstimator);

    // Downloads if needed, reads "tts.json" (a file that does not decode is logged and the current
    // configuration kept), loads the models. Returns at once when every model is loaded. Throws
    // Supertonic3Error (downloadFailed, modelFileNotFound, corruptedModel), platform::CancellationError
    // and the file system's errors of the base folder. Models are kept as they load, so a failure part
    // way leaves the earlier ones loaded, and the next call loads those still missing.
    void loadIfNeeded(const platform::CancellationToken& cancellation = {});

    Supertonic3Config config() const;

    // The loaded model, or Supertonic3Error::notInitialized.
    std::shared_ptr<platform::MLModel> textEncoder() const;
    std::shared_ptr<platform::MLModel> durationPredictor() const;
    std::shared_ptr<platform::MLModel> vocoder() const;

    // The vector estimator for a latent of `latentLength` steps: the flexible model at that length, or
    // the smallest bucket not below it (loaded now when it is not yet). Throws notInitialized (nothing
    // loaded), inferenceFailed (stage "vector_estimator") past the largest bucket, and the load's errors.
    VectorEstimatorChoice vectorEstimator(std::int64_t latentLength, const platform::CancellationToken& cancellation = {});

    // The repository folder, or notInitialized before a successful download.
    std::filesystem::path repoDir() const;
    // The repository folder + "unicode_indexer.json", or notInitialized.
    std::filesystem::path unicodeIndexerURL() const;

    // Drops every loaded model; keeps the repository folder and the configuration.
    void unload();

    // The bucket lengths whose models are loaded, ascending.
    std::vector<std::int64_t> loadedBuckets() const;

private:
    std::shared_ptr<platform::MLModel> loadModelLocked(const std::string& name, platform::MLComputeUnits units,
                                                       const platform::CancellationToken& cancellation);
    std::shared_ptr<platform::MLModel> loadModel(const std::filesystem::path& repoDirectory, const std::string& name,
                                                 platform::MLComputeUnits units,
                                                 const platform::CancellationToken& cancellation) const;
    // Whether every model the vector-estimator option loads up front is loaded.
    bool loadedLocked() const;
    std::shared_ptr<platform::MLModel> requireLocked(const std::shared_ptr<platform::MLModel>& model) const;
    platform::MLComputeUnits bucketUnits() const;

    AppLogger logger_{"Supertonic3ModelStore"};
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::shared_ptr<platform::MLModel> textEncoderModel_;
    std::shared_ptr<platform::MLModel> durationPredictorModel_;
    std::shared_ptr<platform::MLModel> vocoderModel_;
    std::shared_ptr<platform::MLModel> vectorEstimatorModel_;
    Supertonic3Config config_ = Supertonic3Config::defaults();
    std::optional<std::filesystem::path> directory_;
    platform::MLComputeUnits computeUnits_;
    Supertonic3VectorEstimator veOption_;
    // The bucket models; last: its end stops the loads before the fields they read go.
    TtsLoadedOnFirstUse<std::int64_t, std::shared_ptr<platform::MLModel>> bucketModels_;
};

}  // namespace murmel
