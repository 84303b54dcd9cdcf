#include "Murmel/TTS/Chatterbox/ChatterboxModels.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "Murmel/TTS/TtsCacheDirectory.hpp"
#include "Murmel/TTS/TtsCachedModelLoader.hpp"

#include <set>
#include <functional>
#include <tuple>

namespace murmel {

namespace {

constexpr const char* chatterboxModelsFolder = "chatterbox-multilingual";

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

void ChatterboxModels::ensureAuxAssets(const std::filesystem::path& repoDir, const platform::CancellationToken& cancellation) {
    // Always revision "main": the auxiliary files are not pinned.
    TtsCachedModelLoader::fetchMissingFiles(
        repoDir, ModelNames::Chatterbox::auxFiles(),
        {[](const std::string& name) { return ModelRegistry::resolveModel(Repo(Repo::chatterbox).remotePath(), name, "main"); },
         "chatterbox ", {}},
        logger(), cancellation);
}

ChatterboxModels ChatterboxModels::load(const std::optional<std::filesystem::path>& directory, ProgressHandler progressHandler,
                                        const ChatterboxModelDimensions& dimensions, const platform::CancellationToken& cancellation) {
    const std::filesystem::path cacheRoot = TtsCacheDirectory::models(directory);
    const std::filesystem::path repoDir = cacheRoot / chatterboxModelsFolder;
    const auto files = chatterboxModelFiles();
    std::set<std::string> names(files.begin(), files.end());
    for (const auto& name : ModelNames::Chatterbox::auxFiles()) names.insert(name);
    const auto download = [&](const platform::CancellationToken& token) {
        logger().info("Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026");
        ModelHub::download(Repo::chatterbox, cacheRoot, std::nullopt, {}, DownloadConfig{}, progressHandler, std::nullopt, token);
        token.throwIfCancelled();
        ensureAuxAssets(repoDir, token);
    };
    if (TtsCachedModelLoader::ensurePresent(repoDir, names, [&](const std::vector<std::string>&) { download(cancellation); },
                                            TtsCachedModelLoader::absent)
            .empty()) {
        logger().info("Chatterbox assets found in cache at " + repoDir.string());
    }

    ChatterboxModels models;
    models.repoDir = repoDir;
    models.dimensions = dimensions;
    auto loaded = TtsCachedModelLoader::loadFolders(repoDir, files, platform::MLComputeUnits::cpuAndGPU, logger(), download,
                                                    cancellation);
    models.prefill = std::move(loaded[0]);
    models.decode = std::move(loaded[1]);
    models.flow = std::move(loaded[2]);
    models.vocoder = std::move(loaded[3]);

    using Assets = std::tuple<std::shared_ptr<const ChatterboxTokenizer>, ChatterboxTables, ChatterboxTables::Voice>;
    const std::function<Assets()> loadAux = [&]() -> Assets {
        auto tokenizer = std::make_shared<const ChatterboxTokenizer>(repoDir / ModelNames::Chatterbox::tokenizerFile);
        auto tables = ChatterboxTables::load(repoDir / ModelNames::Chatterbox::tablesFile);
        auto voice = ChatterboxTables::loadVoice(repoDir / ModelNames::Chatterbox::defaultVoiceFile);
        ChatterboxTables::validate(tables, voice, dimensions);
        tokenizer->validate(tables.textEmb.rows);
        return {std::move(tokenizer), std::move(tables), std::move(voice)};
    };
    auto [tokenizer, tables, voice] = ChatterboxMLSupport::loadAuxWithRecovery<Assets>(
        repoDir, ModelNames::Chatterbox::auxFiles(), logger(),
        [&](const platform::CancellationToken& token) { ensureAuxAssets(repoDir, token); }, loadAux, cancellation);
    models.tokenizer = std::move(tokenizer);
    models.tables = std::move(tables);
    models.voice = std::move(voice);
    return models;
}

}  // namespace murmel
