#pragma once
// Owns the compiled models of the StyleTTS2 engine. loadIfNeeded() has the default set fetched when it
// is not on disk and loads the eight stages, each with compute units derived from the caller's choice;
// the 64-, 128- and 256-token BERT and sampler models are fetched and loaded the first time a request
// needs them and kept until unload(). A cached model that does not load is mended as TtsCachedModelLoader
// mends cached files. Every operation may be called from several threads at once; concurrent requests
// for the same models share one load (TtsSharedLoad, TtsLoadedOnFirstUse), which a waiting caller can give up.
#include "Murmel/Shared/AppLogger.hpp"
#include "Platform/ML/MLComputeUnits.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Murmel/TTS/Shared/TtsSharedLoad.hpp"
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

class StyleTTS2ModelStore {
public:
    enum class Stage {
        textEncoder,
        bert,
        refEncoder,
        fusedDiffusionSampler,
        durationPredictor,
        fusedF0nHarSource,
        decoderPre,
        decoderUpsample,
    };

    // `directory`: the models root (none: the synthesis cache's "Models"). Loads nothing.
    StyleTTS2ModelStore(std::optional<std::filesystem::path> directory, platform::MLComputeUnits computeUnits);

    // The units a stage's models load with: CPU only when the caller chose CPU only; otherwise all units
    // for BERT and the sampler, CPU and GPU for the reference encoder, CPU and Neural Engine for the
    // decoder front half, CPU only for the other four.
    static platform::MLComputeUnits computeUnits(Stage stage, platform::MLComputeUnits chosen);
    // The default file of a stage ("text_encoder_fp16.mlmodelc", ..., "fused_f0n_har_source.mlmodelc").
    static const char* fileName(Stage stage);

    // Fetches the default set when needed and loads the eight stages in chain order; returns at once when
    // all eight are loaded. The first failure ends the call; what loaded before it stays, and the next call
    // loads the stages still missing. Throws
    // StyleTTS2Error (downloadFailed, modelFileNotFound, corruptedModel), the root's file error and
    // platform::CancellationError.
    void loadIfNeeded(const platform::CancellationToken& cancellation = {});

    // The loaded model of a stage (the 57-token BERT and sampler); StyleTTS2Error::notInitialized when it
    // is not loaded.
    std::shared_ptr<platform::MLModel> model(Stage stage) const;
    std::shared_ptr<platform::MLModel> textEncoder() const { return model(Stage::textEncoder); }
    std::shared_ptr<platform::MLModel> bert() const { return model(Stage::bert); }
    std::shared_ptr<platform::MLModel> refEncoder() const { return model(Stage::refEncoder); }
    std::shared_ptr<platform::MLModel> fusedDiffusionSampler() const { return model(Stage::fusedDiffusionSampler); }
    std::shared_ptr<platform::MLModel> durationPredictor() const { return model(Stage::durationPredictor); }
    std::shared_ptr<platform::MLModel> fusedF0nHarSource() const { return model(Stage::fusedF0nHarSource); }
    std::shared_ptr<platform::MLModel> decoderPre() const { return model(Stage::decoderPre); }
    std::shared_ptr<platform::MLModel> decoderUpsample() const { return model(Stage::decoderUpsample); }

    // The BERT (or sampler) for a sequence of `tokenCount` ids: the default model up to 57 ids, else the
    // model of the bucket resolveBucket picks, fetched and loaded on first use. Throws
    // StyleTTS2Error::notInitialized (default model not loaded, or no folder yet), noBucketAvailable,
    // downloadFailed, modelFileNotFound, corruptedModel, and platform::CancellationError.
    std::shared_ptr<platform::MLModel> bertModel(std::int64_t tokenCount, const platform::CancellationToken& cancellation = {});
    std::shared_ptr<platform::MLModel> samplerModel(std::int64_t tokenCount, const platform::CancellationToken& cancellation = {});

    // The first bucket size (64, 128, 256) that holds `tokenCount` ids; StyleTTS2Error::noBucketAvailable
    // above the largest.
    static int resolveBucket(std::int64_t tokenCount);

    // The engine's model folder, set by loadIfNeeded(); StyleTTS2Error::notInitialized before.
    std::filesystem::path repoDir() const;

    // Drops every model and cancels the loads in flight (the folder and the files stay); a later
    // loadIfNeeded() loads again.
    void unload();

    platform::MLComputeUnits chosenComputeUnits() const noexcept { return computeUnits_; }

private:
    std::shared_ptr<platform::MLModel> loadModel(const std::filesystem::path& repoDir, const std::string& fileName,
                                                 platform::MLComputeUnits units, const TtsCachedModelLoader::Refetch& refetch,
                                                 const platform::CancellationToken& cancellation) const;
    void loadDefaultSet(const platform::CancellationToken& cancellation);
    // Whether every stage of the default set is loaded.
    bool defaultSetLoadedLocked() const;
    std::shared_ptr<platform::MLModel> bucketModel(bool sampler, std::int64_t tokenCount,
                                                   const platform::CancellationToken& cancellation);

    AppLogger logger_{"StyleTTS2ModelStore"};
    const std::optional<std::filesystem::path> directory_;
    const platform::MLComputeUnits computeUnits_;

    mutable std::mutex mutex_;
    std::map<Stage, std::shared_ptr<platform::MLModel>> models_;
    std::optional<std::filesystem::path> repoDirectory_;
    // Last: their end stops the loads before the fields they read go.
    TtsLoadedOnFirstUse<int, std::shared_ptr<platform::MLModel>> bucketBertModels_;
    TtsLoadedOnFirstUse<int, std::shared_ptr<platform::MLModel>> bucketSamplerModels_;
    TtsSharedLoad loading_;  // the default set
};

}  // namespace murmel
