#pragma once
// The loaded model set of the Chatterbox multilingual engine: the T3 prefill and stateful decode models,
// the flow model, the HiFT vocoder, the grapheme tokenizer, the embedding tables and the default voice,
// read from one model folder in the synthesis cache. load() downloads what is missing first.
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Murmel/TTS/Chatterbox/Assets/ChatterboxModelSource.hpp"
#include "Murmel/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "Murmel/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace murmel {

class AppLogger;

struct ChatterboxModels {
    std::shared_ptr<platform::MLModel> prefill;   // "T3-Prefill-T256-M1024-fp16.mlmodelc"
    std::shared_ptr<platform::MLModel> decode;    // "T3-Decode-M1024-fp16-stateful.mlmodelc"
    std::shared_ptr<platform::MLModel> flow;      // "Flow-N500-fp16.mlmodelc"
    std::shared_ptr<platform::MLModel> vocoder;   // "HiFT-T1000-fp16.mlmodelc"
    std::shared_ptr<const ChatterboxTokenizer> tokenizer;
    ChatterboxTables tables;
    ChatterboxTables::Voice voice;
    std::filesystem::path repoDir;
    ChatterboxModelDimensions dimensions;  // what the tables were checked against and the loop uses

    // Loads the set from `directory` (the cache root; none: defaultCacheRoot()) + "chatterbox-multilingual".
    // When any of the four model folders or three auxiliary files is missing, downloads the repository
    // (progress to `progressHandler`) and then the missing auxiliary files; otherwise touches no network.
    // A model folder that does not load is mended as TtsCachedModelLoader mends cached files; auxiliary
    // files that fail to load as ChatterboxMLSupport::loadAuxWithRecovery mends them. Throws the cache
    // root's, the hub's, the model loads' and the assets' errors, and platform::CancellationError.
    static ChatterboxModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                 ProgressHandler progressHandler = {}, const ChatterboxModelDimensions& dimensions = {},
                                 const platform::CancellationToken& cancellation = {});
    // TtsCacheDirectory::models() of no directory: "Models" under the synthesis cache root.
    static std::filesystem::path defaultCacheRoot();
    // Where the set's files come from, for the models root `cacheRoot`.
    static ChatterboxModelSource source(const std::filesystem::path& cacheRoot);
    // Fetches each missing auxiliary file from the hub (revision "main", with `cancellation`) and writes it
    // atomically (TtsCachedModelLoader::fetchMissingFiles).
    static void ensureAuxAssets(const std::filesystem::path& repoDir, const platform::CancellationToken& cancellation = {});

    static const AppLogger& logger();
};

}  // namespace murmel
