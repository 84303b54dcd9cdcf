#pragma once
// Everything one PocketTts language pack needs at run time: the models of the chosen placement, the
// output names found on them, the pack's constants and the voices used so far. The synthesis entry
// points read it (through the bound context, see PocketTtsSynthesizer::withModelStore) and run the
// models outside it. Operations run one at a time under one lock; the loaded pieces are stored together,
// so a reader sees either nothing or the whole pack.
//
// Fetching a pack or a voice from the model hub belongs to the downloader; the loads here work on a
// pack folder that is already complete.
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsComputeUnits.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsConstantsBundle.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsLanguage.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsVoiceData.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsLayerKeys.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsMimiKeys.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsStateEngine.hpp"
#include "Murmel/TTS/PocketTtsModelPlacement.hpp"
#include "Murmel/TTS/PocketTtsPrecision.hpp"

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
        std::optional<PocketTtsConstantsBundle> constantsBundle;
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

    // The named voice (exact match), loaded once from the pack's "constants_bin/<name>.safetensors" and
    // then served from the store. Throws PocketTTSError.modelNotFound("PocketTTS repository not loaded")
    // before a pack is loaded, and the loader's errors (nothing is kept then).
    PocketTtsVoiceData voiceData(const std::string& name);

private:
    struct StatePipeline {
        PocketTtsStateModels models;
        Model mimiDecoder;
        PocketTtsMimiKeys mimiKeys;
    };
    StatePipeline readStatePipeline(const std::filesystem::path& languageRoot) const;

    AppLogger logger_;
    const PocketTtsLanguage language_;
    const std::optional<std::filesystem::path> directory_;
    const PocketTtsPrecision precision_;
    const PocketTtsModelPlacement placement_;
    const PocketTtsComputeUnits computeUnits_;
    const int transformerLayers_;

    mutable std::mutex mutex_;
    Contents contents_;
    std::map<std::string, PocketTtsVoiceData> voiceCache_;
};

}  // namespace murmel
