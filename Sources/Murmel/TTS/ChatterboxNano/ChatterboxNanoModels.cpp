/*
 * Finds, downloads when missing, and loads the Chatterbox Nano model set. source() describes the
 * hub repository, an optional "extended" value, the cache folder and the file lists for a
 * capacity. load() makes sure the files are present, loads the four models, then hands loading and
 * cross-checking of the tokenizer, embedding tables and default voice to loadAuxWithRecovery, with
 * ensureAuxAssets as its way to fetch the auxiliary files again.
 */
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoModels.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/TTS/Chatterbox/Assets/SafetensorsFile.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxError.hpp"
#include "Murmel/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "Murmel/TTS/Shared/TtsCacheDirectory.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"

#include <algorithm>
#include <functional>
#include <tuple>

namespace murmel {

namespace {

// Subfolder of the cache root that holds the repository's files.
constexpr const char* chatterboxNanoModelsFolder = "chatterbox-nano";

}  // namespace

const AppLogger& ChatterboxNanoModels::logger() {
    static const AppLogger instance("ChatterboxNanoModels");
    return instance;
}

std::vector<std::string> ChatterboxNanoModels::modelFiles(ChatterboxNanoOutputCapacity capacity) {
    using namespace ModelNames::ChatterboxNano;
    const bool extended = capacity == ChatterboxNanoOutputCapacity::extended;
    // Prefill and decode files are the same for both capacities; only the flow and vocoder files
    // differ.
    return {prefillFile, decodeFile, extended ? flowFileExtended : flowFile, extended ? vocoderFileExtended : vocoderFile};
}

std::filesystem::path ChatterboxNanoModels::defaultCacheRoot() { return TtsCacheDirectory::models(std::nullopt); }

ChatterboxModelSource ChatterboxNanoModels::source(const std::filesystem::path& cacheRoot, ChatterboxNanoOutputCapacity capacity) {
    // Only extended sets the "extended" value; the folder is cacheRoot/chatterbox-nano for both
    // capacities.
    return {Repo::chatterboxNano,
            capacity == ChatterboxNanoOutputCapacity::extended ? std::optional<std::string>("extended") : std::nullopt,
            cacheRoot,
            cacheRoot / chatterboxNanoModelsFolder,
            modelFiles(capacity),
            ModelNames::ChatterboxNano::auxFiles(),
            "chatterbox-nano ",
            "Downloading Chatterbox Nano CoreML assets from HuggingFace\u2026"};
}

void ChatterboxNanoModels::ensureAuxAssets(const std::filesystem::path& repoDir, const platform::CancellationToken& cancellation) {
    // The auxiliary file list does not depend on capacity, so the standard source serves;
    // repoDir's parent is the cache root because source() puts the repository folder directly
    // under it.
    source(repoDir.parent_path(), ChatterboxNanoOutputCapacity::standard).fetchAuxFiles(logger(), cancellation);
}

ChatterboxNanoModels ChatterboxNanoModels::load(const std::optional<std::filesystem::path>& directory, ChatterboxNanoOutputCapacity capacity,
                                                ProgressHandler progressHandler, const ChatterboxNanoModelDimensions& dimensions,
                                                const platform::CancellationToken& cancellation) {
    const auto from = source(TtsCacheDirectory::models(directory), capacity);
    const std::filesystem::path& repoDir = from.repoDir;
    // The cache hit is logged only when ensurePresent returns false.
    if (!from.ensurePresent(progressHandler, logger(), cancellation)) {
        logger().info("Chatterbox Nano assets found in cache at " + repoDir.string());
    }

    ChatterboxNanoModels models;
    models.repoDir = repoDir;
    models.capacity = capacity;
    models.dimensions = dimensions;
    // Assigned in the order modelFiles() lists their files: prefill, decode, flow, vocoder.
    std::tie(models.prefill, models.decode, models.flow, models.vocoder) = from.loadModels(progressHandler, logger(), cancellation);

    using Assets = std::tuple<std::shared_ptr<const ChatterboxNanoTokenizer>, ChatterboxTables::Nano, ChatterboxTables::Voice>;
    // Captures repoDir and dimensions by reference; it is only called inside the
    // loadAuxWithRecovery call below, while both are alive.
    const std::function<Assets()> loadAux = [&]() -> Assets {
        using namespace ModelNames::ChatterboxNano;
        std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
        try {
            tokenizer = std::make_shared<const ChatterboxNanoTokenizer>(repoDir / vocabFile, repoDir / mergesFile, repoDir / addedTokensFile);
        } catch (const ByteLevelBpeError& error) {
            throw ChatterboxError::malformedAsset(error.what());
        }
        const SafetensorsFile file(repoDir / tablesFile);
        ChatterboxTables::Nano tables{file.table("text_emb"), file.table("speech_emb")};
        auto voice = ChatterboxTables::loadVoice(repoDir / defaultVoiceFile);
        // Every one of the 6563 scored ids may be drawn and fed back, whatever smaller size a caller gave.
        const int speechRows = std::max(dimensions.speechEmbRows, static_cast<int>(ChatterboxNanoConstants::outputVocabSize));
        // For example, speechEmbRows 6561 is raised to 6563 before validation.
        ChatterboxTables::validate(tables, voice, dimensions.hiddenSize, dimensions.textEmbRows, speechRows);
        try {
            // Checked against the rows the table file actually has, so every token id indexes an
            // existing text embedding row.
            tokenizer->validate(tables.textEmb.rows);
        } catch (const ByteLevelBpeError& error) {
            throw ChatterboxError::malformedAsset(error.what());
        }
        return {std::move(tokenizer), std::move(tables), std::move(voice)};
    };
    // The fetch callback uses the token loadAuxWithRecovery passes in, and the three assets are
    // then moved out of the returned tuple.
    auto [tokenizer, tables, voice] = ChatterboxMLSupport::loadAuxWithRecovery<Assets>(
        repoDir, ModelNames::ChatterboxNano::auxFiles(), logger(),
        [&](const platform::CancellationToken& token) { ensureAuxAssets(repoDir, token); }, loadAux, cancellation);
    models.tokenizer = std::move(tokenizer);
    models.tables = std::move(tables);
    models.voice = std::move(voice);
    return models;
}

}  // namespace murmel
