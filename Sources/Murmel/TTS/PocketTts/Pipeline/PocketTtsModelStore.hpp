#pragma once
// Everything one PocketTts language pack needs at run time: the models of the chosen placement, the
// output names found on them, the pack's constants and the voices used so far. The synthesis entry
// points read it (through the bound context, see PocketTtsSynthesizer::withModelStore) and run the
// models outside it. Operations run one at a time under one lock; the loaded pieces are stored together,
// so a reader sees either nothing or the whole pack.
//
// Fetching a pack, a voice or a voice-cloning encoder from the model hub belongs to the downloader
// (PocketTtsResourceDownloader); the store asks it for folders and files and loads what is there. One
// load runs at a time: a caller that arrives while a load is in flight waits for it and then finds the
// pack loaded (or loads it itself when that load failed).
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsComputeUnits.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsConstantsBundle.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsLanguage.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsVoiceData.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsLayerKeys.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsMimiKeys.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsStateEngine.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsVoiceCloner.hpp"
#include "Murmel/TTS/Shared/TtsSharedLoad.hpp"
#include "Platform/Net/CancellationToken.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsModelPlacement.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsPrecision.hpp"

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

class PocketTtsModelStore {
public:
    using Model = std::shared_ptr<const platform::MLModel>;

    // The loaded pieces; an absent one is not loaded. After a gpu or ane load the four models, the three
    // layer-key sets, the Mimi keys and the constants are present (the conditioning model and its keys
    // serve both as the step and the prefill model); after an aneState load the state models, the Mimi
    // decoder and its keys and the constants are.
    struct Contents {
        Model condStepModel;
        Model condPrefillModel;
        Model flowlmStepModel;
        Model flowDecoderModel;
        Model mimiDecoderModel;
        std::optional<PocketTtsStateModels> stateModelsStore;
        // Shared, never changed once loaded: a synthesis holds it without copying the embedding table.
        std::shared_ptr<const PocketTtsConstantsBundle> constantsBundle;
        std::optional<std::filesystem::path> languageRootDirectory;
        std::optional<PocketTtsLayerKeys> condLayerKeys;
        std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
        std::optional<PocketTtsLayerKeys> flowlmLayerKeys;
        std::optional<PocketTtsMimiKeys> mimiDecoderKeysCache;
    };

    // Loads nothing. `directory` is the cache root handed to the downloader (absent: its default);
    // `transformerLayers` is the flow LM's layer count (absent: the pack's, 6 or 24; small test packs
    // pass theirs).
    PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory, PocketTtsPrecision precision,
                        PocketTtsModelPlacement placement, PocketTtsComputeUnits computeUnits,
                        std::optional<int> transformerLayers = std::nullopt);

    PocketTtsLanguage language() const noexcept { return language_; }
    PocketTtsPrecision precision() const noexcept { return precision_; }
    PocketTtsModelPlacement placement() const noexcept { return placement_; }
    const PocketTtsComputeUnits& computeUnits() const noexcept { return computeUnits_; }
    const std::optional<std::filesystem::path>& directory() const noexcept { return directory_; }
    int transformerLayers() const noexcept { return transformerLayers_; }

    // One consistent reading of every loaded piece.
    Contents contents() const;

    // Downloads the pack (PocketTtsResourceDownloader::ensureModels) and loads it, once: returns at once
    // when the whole set of the placement is loaded, and waits for a load already in flight. The pack's
    // folder is kept from the download on, so repoDir() answers after a failed load; the models, keys
    // and constants are stored together or not at all. Throws the downloader's errors (a cancellation
    // included) and those of loadFromLanguageRoot.
    void loadIfNeeded(const platform::CancellationToken& cancellation = {});

    // The loaded pieces one by one; each throws PocketTTSError.modelNotFound with its text ("PocketTTS
    // cond_step model not loaded", ...) when absent.
    PocketTtsStateModels stateModels() const;
    Model condStep() const;
    Model condPrefill() const;
    bool hasCondPrefill() const;
    std::optional<PocketTtsLayerKeys> condPrefillStepLayerKeys() const;
    Model flowlmStep() const;
    Model flowDecoder() const;
    Model mimiDecoder() const;
    PocketTtsConstantsBundle constants() const;
    PocketTtsLayerKeys condStepLayerKeys() const;
    PocketTtsLayerKeys flowLMStepLayerKeys() const;
    PocketTtsMimiKeys mimiDecoderKeys() const;
    // The language pack's folder ("PocketTTS repository not loaded" before a download).
    std::filesystem::path repoDir() const;

    // ---- Voice cloning.

    // Loads the voice-cloning encoder once: the pack's own ("mimi_encoderv3.mlmodelc") for packs other
    // than the two English ones when it can be had, else the shared one with the speaker projection.
    // Compute units: computeUnits.mimiEncoder, else CPU and GPU. Throws the downloader's and the
    // model's load errors; nothing is stored then.
    void loadMimiEncoderIfNeeded(const platform::CancellationToken& cancellation = {});
    // Throws PocketTTSError.modelNotFound("Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.").
    Model mimiEncoder() const;
    // Whether an encoder is on disk (the pack's own, or the shared one); false before a pack folder is
    // known. Never fails, never downloads.
    bool isMimiEncoderAvailable() const;
    bool mimiEncoderIsPackLocal() const;
    // A voice from an audio file or 24 kHz mono samples through the loaded encoder, re-projected when the
    // encoder is the shared one and the projection files are there. Throws the Mimi message above without
    // an encoder, PocketTTSError.processingFailed when a 6-layer pack other than English would have to
    // clone through the shared encoder without a projection (the voice would come out garbled), and the
    // cloner's errors. The voice is not added to the store's voices.
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile);
    PocketTtsVoiceData cloneVoice(const std::vector<float>& samples);
    // The two projection matrices ("encoder_recover_pinv.bin" at the repository root and the pack's
    // "constants_bin/speaker_proj_weight.bin"), read and cached once both are there with 32768 floats;
    // nothing (with the language's warning) otherwise.
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> loadSpeakerProjection();
    // `expectedCount` floats of a raw file; nothing when it cannot be read or (with a warning) has
    // another size.
    std::optional<std::vector<float>> loadFloatBin(const std::filesystem::path& url, std::int64_t expectedCount) const;

    // Loads the pack in `languageRoot` for the store's placement: for gpu and ane the conditioning model
    // ("cond_prefill.mlmodelc" or "cond_prefill_ane.mlmodelc"), the flow-LM step of the precision, the
    // fused flow decoder and the Mimi decoder, their output names (discovered on gpu, the fixed Neural
    // Engine names on ane) and the constants; for aneState loadStatePipeline and the constants. Nothing
    // is stored unless every piece loads; the models' load errors, the discovery errors and the
    // constants loader's errors pass through, and aneState on a system without model state fails with
    // PocketTTSError.processingFailed.
    void loadFromLanguageRoot(const std::filesystem::path& languageRoot);
    // The two functions of "pocket_state.mlmodelc" and the Mimi decoder with its names, from `languageRoot`.
    void loadStatePipeline(const std::filesystem::path& languageRoot);

    // The named voice (exact match), fetched once through the downloader (ensureVoice) and then served
    // from the store. Throws PocketTTSError.modelNotFound("PocketTTS repository not loaded") before a
    // pack folder is known, and the downloader's and loader's errors (nothing is kept then).
    PocketTtsVoiceData voiceData(const std::string& name, const platform::CancellationToken& cancellation = {});

private:
    struct StatePipeline {
        PocketTtsStateModels models;
        Model mimiDecoder;
        PocketTtsMimiKeys mimiKeys;
    };
    StatePipeline readStatePipeline(const std::filesystem::path& languageRoot) const;
    bool isLoadedLocked() const;
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> projectionForCloning();

    AppLogger logger_;
    const PocketTtsLanguage language_;
    const std::optional<std::filesystem::path> directory_;
    const PocketTtsPrecision precision_;
    const PocketTtsModelPlacement placement_;
    const PocketTtsComputeUnits computeUnits_;
    const int transformerLayers_;

    std::mutex encoderMutex_;  // one encoder load at a time
    mutable std::mutex mutex_;  // the fields below
    Contents contents_;
    std::map<std::string, PocketTtsVoiceData> voiceCache_;
    Model mimiEncoderModel_;
    bool mimiEncoderIsPackLocal_ = false;
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> speakerProjectionCache_;
    TtsSharedLoad loading_;  // one pack load at a time; last: its end stops a load before the fields it fills go
};

}  // namespace murmel
