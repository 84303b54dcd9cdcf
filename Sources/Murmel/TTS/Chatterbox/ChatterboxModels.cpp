/*
 * Finds where the Chatterbox set lives and assembles it. source() describes, for one cache root,
 * the repository, the folder, the four model files and the auxiliary files. load() makes sure
 * these are present and loads the four models through that source. It then loads tokenizer, tables
 * and voice together under one refetch recovery. Tables and voice are validated against the
 * requested dimensions, and the tokenizer against the text table's row count, inside that
 * recovery. A size mismatch therefore throws like an unreadable file and leads to a refetch.
 */
#include "Murmel/TTS/Chatterbox/ChatterboxModels.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "Murmel/TTS/Shared/TtsCacheDirectory.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"

#include <functional>
#include <tuple>

namespace murmel {

namespace {

// The folder under the cache root that holds every model folder and auxiliary file.
constexpr const char* chatterboxModelsFolder = "chatterbox-multilingual";

// The four model folders, named in the order prefill, decode, flow, vocoder, the same order as the
// fields load() ties the loaded models to.
std::vector<std::string> chatterboxModelFiles() {
    return {ModelNames::Chatterbox::prefillFile, ModelNames::Chatterbox::decodeFile, ModelNames::Chatterbox::flowFile,
            ModelNames::Chatterbox::vocoderFile};
}

}  // namespace

const AppLogger& ChatterboxModels::logger() {
    static const AppLogger instance("ChatterboxModels");
    return instance;
}

std::filesystem::path ChatterboxModels::defaultCacheRoot() { return TtsCacheDirectory::models(std::nullopt); }

// The repository folder is always the cache root joined with the fixed folder name;
// ensureAuxAssets relies on this to get back the root.
ChatterboxModelSource ChatterboxModels::source(const std::filesystem::path& cacheRoot) {
    return {Repo::chatterbox,
            std::nullopt,
            cacheRoot,
            cacheRoot / chatterboxModelsFolder,
            chatterboxModelFiles(),
            ModelNames::Chatterbox::auxFiles(),
            "chatterbox ",
            "Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026"};
}

void ChatterboxModels::ensureAuxAssets(const std::filesystem::path& repoDir, const platform::CancellationToken& cancellation) {
    // parent_path undoes source()'s join: ".../Models/chatterbox-multilingual" gives ".../Models".
    source(repoDir.parent_path()).fetchAuxFiles(logger(), cancellation);
}

ChatterboxModels ChatterboxModels::load(const std::optional<std::filesystem::path>& directory, ProgressHandler progressHandler,
                                        const ChatterboxModelDimensions& dimensions, const platform::CancellationToken& cancellation) {
    const auto from = source(TtsCacheDirectory::models(directory));
    const std::filesystem::path& repoDir = from.repoDir;
    // A false result means nothing had to be downloaded, so the cache hit is logged instead.
    if (!from.ensurePresent(progressHandler, logger(), cancellation)) {
        logger().info("Chatterbox assets found in cache at " + repoDir.string());
    }

    ChatterboxModels models;
    models.repoDir = repoDir;
    models.dimensions = dimensions;
    std::tie(models.prefill, models.decode, models.flow, models.vocoder) = from.loadModels(progressHandler, logger(), cancellation);

    using Assets = std::tuple<std::shared_ptr<const ChatterboxTokenizer>, ChatterboxTables, ChatterboxTables::Voice>;
    // Each run rereads all three files from disk, so a second run after a refetch sees the new
    // files.
    const std::function<Assets()> loadAux = [&]() -> Assets {
        auto tokenizer = std::make_shared<const ChatterboxTokenizer>(repoDir / ModelNames::Chatterbox::tokenizerFile);
        auto tables = ChatterboxTables::load(repoDir / ModelNames::Chatterbox::tablesFile);
        auto voice = ChatterboxTables::loadVoice(repoDir / ModelNames::Chatterbox::defaultVoiceFile);
        // Validation runs inside the loader, so tables or a voice of the wrong size count as a
        // failed load and set off the refetch.
        ChatterboxTables::validate(tables, voice, dimensions);
        // Every token id the tokenizer can produce must index a row of the text embedding table.
        tokenizer->validate(tables.textEmb.rows);
        return {std::move(tokenizer), std::move(tables), std::move(voice)};
    };
    // The refetch step fetches the auxiliary files again from the hub, with the token the recovery
    // passes in.
    auto [tokenizer, tables, voice] = ChatterboxMLSupport::loadAuxWithRecovery<Assets>(
        repoDir, ModelNames::Chatterbox::auxFiles(), logger(),
        [&](const platform::CancellationToken& token) { ensureAuxAssets(repoDir, token); }, loadAux, cancellation);
    models.tokenizer = std::move(tokenizer);
    models.tables = std::move(tables);
    models.voice = std::move(voice);
    return models;
}

}  // namespace murmel
