#pragma once
// The loaded model set of the Chatterbox Nano engine: the T3 prefill and stateful decode models, the flow
// model and the HiFT vocoder of one output capacity, the byte-level tokenizer, the two embedding tables and
// the default voice, read from one model folder in the synthesis cache. load() downloads what is missing.
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Murmel/TTS/Chatterbox/Assets/ChatterboxModelSource.hpp"
#include "Murmel/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoConstants.hpp"
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoTokenizer.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmel {

class AppLogger;

// The sizes of the loaded models and tables that the loop and the checks depend on. The defaults are the
// shipped models'; smaller values serve small test models of the same structure (the window of 512
// rows, the 1536 cache positions, the 6563 scores and the flow and vocoder buckets stay as they are).
struct ChatterboxNanoModelDimensions {
    int hiddenSize = static_cast<int>(ChatterboxNanoConstants::hiddenSize);          // columns of both tables and condEmb
    int layerCount = static_cast<int>(ChatterboxNanoConstants::layerCount);          // key/value layers of the decode state
    int kvHeads = static_cast<int>(ChatterboxNanoConstants::kvHeads);
    int headDim = static_cast<int>(ChatterboxNanoConstants::headDim);
    int textEmbRows = static_cast<int>(ChatterboxNanoConstants::textVocabSize);      // at least this many rows of "text_emb"
    int speechEmbRows = static_cast<int>(ChatterboxNanoConstants::outputVocabSize);  // of "speech_emb" (never fewer than 6563)

    // Values per layer of the key and value caches: heads x 1536 positions x head values.
    long long layerElements() const noexcept {
        return static_cast<long long>(kvHeads) * ChatterboxNanoConstants::maxContext * headDim;
    }
};

struct ChatterboxNanoModels {
    std::shared_ptr<platform::MLModel> prefill;  // "T3Nano-Prefill-T512-M1536-fp16.mlmodelc"
    std::shared_ptr<platform::MLModel> decode;   // "T3Nano-Decode-M1536-fp16-stateful.mlmodelc"
    std::shared_ptr<platform::MLModel> flow;     // "FlowMean-N500-fp16.mlmodelc" / "FlowMean-N1000-fp16.mlmodelc"
    std::shared_ptr<platform::MLModel> vocoder;  // "HiFT-T1000-fp16.mlmodelc" / "HiFT-T2000-fp16.mlmodelc"
    ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard;
    std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
    ChatterboxTables::Nano tables;
    ChatterboxTables::Voice voice;
    std::filesystem::path repoDir;
    ChatterboxNanoModelDimensions dimensions;  // what the tables were checked against and the loop uses

    // The four model folders of `capacity`, in load order (prefill, decode, flow, vocoder).
    static std::vector<std::string> modelFiles(ChatterboxNanoOutputCapacity capacity);

    // Loads the set of `capacity` from `directory` (the cache root; none: defaultCacheRoot()) +
    // "chatterbox-nano". When any of the capacity's four model folders or the five auxiliary files is
    // missing, downloads the repository (variant "extended" for the extended capacity; progress to
    // `progressHandler`) and then the missing auxiliary files; otherwise touches no network. A model
    // folder that does not load is mended as TtsCachedModelLoader mends cached files; auxiliary files that
    // fail to load as ChatterboxMLSupport::loadAuxWithRecovery mends them. Throws the cache root's, the
    // hub's and the model loads' errors, ChatterboxError::malformedAsset for tables, voice or tokenizer
    // files that do not fit, and platform::CancellationError.
    static ChatterboxNanoModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                     ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard,
                                     ProgressHandler progressHandler = {}, const ChatterboxNanoModelDimensions& dimensions = {},
                                     const platform::CancellationToken& cancellation = {});
    // TtsCacheDirectory::models() of no directory: "Models" under the synthesis cache root.
    static std::filesystem::path defaultCacheRoot();
    // Where the set's files of `capacity` come from, for the models root `cacheRoot`.
    static ChatterboxModelSource source(const std::filesystem::path& cacheRoot, ChatterboxNanoOutputCapacity capacity);
    // Fetches each missing auxiliary file from the hub (revision "main", with `cancellation`) and writes it
    // atomically (TtsCachedModelLoader::fetchMissingFiles).
    static void ensureAuxAssets(const std::filesystem::path& repoDir, const platform::CancellationToken& cancellation = {});

    static const AppLogger& logger();
};

}  // namespace murmel
