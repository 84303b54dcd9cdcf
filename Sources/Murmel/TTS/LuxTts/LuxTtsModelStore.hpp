#pragma once
// Owns the LuxTTS models of one variant: downloads what is missing, loads the text encoder and the
// flow-matching decoder, reads "tokens.txt", and loads each vocoder bucket on first request. loadIfNeeded
// runs under the store's lock, also across downloads; a bucket's vocoder loads once, its load shared by
// the calls that need it meanwhile (TtsLoadedOnFirstUse: each may give up its wait). A model folder that
// is on disk but does not load is mended as TtsCachedModelLoader mends cached files.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Murmel/TTS/Shared/TtsSharedLoad.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsTokenizer.hpp"
#include "Platform/ML/MLComputeUnits.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/Net/CancellationToken.hpp"

namespace murmel {

class LuxTtsModelStore {
public:
    // `directory`: the base folder (none: the synthesis cache's "Models"); `variant`: "gpu" or "ane"
    // (not checked); `computeUnitsOverride`: when set, used for every model. No file access.
    LuxTtsModelStore(std::optional<std::filesystem::path> directory, std::string variant,
                     std::optional<platform::MLComputeUnits> computeUnitsOverride = std::nullopt);

    // Downloads if needed, loads the text encoder, decoder and tokenizer (each mended as
    // TtsCachedModelLoader mends a cached file); returns at once when the text encoder is loaded, which it
    // is only once all three are. Throws LuxTtsError (downloadFailed, modelFileNotFound, corruptedModel,
    // tokenizerFailed) and platform::CancellationError; a call that throws keeps nothing it loaded, so the
    // next one loads again.
    void loadIfNeeded(ProgressHandler progressHandler = {}, const platform::CancellationToken& cancellation = {});

    // The loaded model or tokenizer, or LuxTtsError::notInitialized.
    std::shared_ptr<platform::MLModel> textEncoder() const;
    std::shared_ptr<platform::MLModel> fmDecoder() const;
    LuxTtsTokenizer tokenizer() const;
    // The tokenizer when loaded; nothing before loading or after unload().
    std::optional<LuxTtsTokenizer> loadedTokenizer() const;
    // The vocoder for `bucket` (Vocoder282 for 282, Vocoder555 for any other number), loaded on first use
    // (a repair's fetch runs with `cancellation`). Throws notInitialized before loadIfNeeded, and the
    // load's errors (the map is then unchanged).
    std::shared_ptr<platform::MLModel> vocoder(std::int64_t bucket, const platform::CancellationToken& cancellation = {});

    // Drops the models and the tokenizer; keeps the repository folder.
    void unload();

    // The units the text encoder and decoder load with, and those the vocoders load with.
    platform::MLComputeUnits mainUnits() const;
    platform::MLComputeUnits vocoderUnits() const;
    const std::string& variant() const noexcept { return variant_; }

private:
    std::shared_ptr<platform::MLModel> loadModel(const std::filesystem::path& repoDirectory, const std::string& name,
                                                 platform::MLComputeUnits units,
                                                 const platform::CancellationToken& cancellation) const;
    // Fetches what of the repository is missing (the repair of a cached file).
    void refetch(const platform::CancellationToken& cancellation) const;

    AppLogger logger_{"LuxTtsModelStore"};
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::shared_ptr<platform::MLModel> textEncoderModel_;
    std::shared_ptr<platform::MLModel> fmDecoderModel_;
    std::optional<LuxTtsTokenizer> loadedTokenizer_;
    std::optional<std::filesystem::path> directory_;
    std::string variant_;
    std::optional<platform::MLComputeUnits> computeUnitsOverride_;
    // Each bucket's vocoder; last: its end stops the loads before the fields they read go.
    TtsLoadedOnFirstUse<std::int64_t, std::shared_ptr<platform::MLModel>> vocoderModels_;
};

}  // namespace murmel
