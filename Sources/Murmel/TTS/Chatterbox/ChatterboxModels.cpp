#include "Murmel/TTS/Chatterbox/ChatterboxModels.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/AssetDownloader.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "Murmel/TTS/TtsCacheDirectory.hpp"

#include <algorithm>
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

std::filesystem::path ChatterboxModels::defaultCacheRoot() {
    const std::filesystem::path root = TtsCacheDirectory::ensure() / "Models";
    if (!std::filesystem::exists(root)) std::filesystem::create_directories(root);
    return root;
}

void ChatterboxModels::ensureAuxAssets(const std::filesystem::path& repoDir) {
    for (const auto& name : ModelNames::Chatterbox::auxFiles()) {
        const std::filesystem::path destination = repoDir / name;
        if (std::filesystem::exists(destination)) continue;
        std::filesystem::create_directories(destination.parent_path());
        // Always revision "main": the auxiliary files are not pinned.
        const platform::URL url = ModelRegistry::resolveModel(Repo(Repo::chatterbox).remotePath(), name, "main");
        const auto bytes = AssetDownloader::fetchData(url, "chatterbox " + name, *ModelHub::session(), logger());
        AssetDownloader::defaultDataWriter()(bytes, destination);
    }
}

ChatterboxModels ChatterboxModels::load(const std::optional<std::filesystem::path>& directory, ProgressHandler progressHandler,
                                        const ChatterboxModelDimensions& dimensions, const platform::CancellationToken& cancellation) {
    const std::filesystem::path cacheRoot = directory ? *directory : defaultCacheRoot();
    const std::filesystem::path repoDir = cacheRoot / chatterboxModelsFolder;

    std::vector<std::string> names = chatterboxModelFiles();
    for (const auto& name : ModelNames::Chatterbox::auxFiles()) names.push_back(name);
    const bool complete = std::all_of(names.begin(), names.end(), [&](const std::string& name) { return std::filesystem::exists(repoDir / name); });
    if (!complete) {
        logger().info("Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026");
        ModelHub::download(Repo::chatterbox, cacheRoot, std::nullopt, {}, DownloadConfig{}, std::move(progressHandler), std::nullopt,
                           cancellation);
        cancellation.throwIfCancelled();
        ensureAuxAssets(repoDir);
    } else {
        logger().info("Chatterbox assets found in cache at " + repoDir.string());
    }

    ChatterboxModels models;
    models.repoDir = repoDir;
    models.dimensions = dimensions;
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = platform::MLComputeUnits::cpuAndGPU;
    std::shared_ptr<platform::MLModel>* slots[] = {&models.prefill, &models.decode, &models.flow, &models.vocoder};
    const auto files = chatterboxModelFiles();
    for (std::size_t i = 0; i < files.size(); ++i) {
        cancellation.throwIfCancelled();
        *slots[i] = platform::MLModel::load(repoDir / files[i], configuration);
    }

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
        repoDir, ModelNames::Chatterbox::auxFiles(), logger(), [&] { ensureAuxAssets(repoDir); }, loadAux);
    models.tokenizer = std::move(tokenizer);
    models.tables = std::move(tables);
    models.voice = std::move(voice);
    return models;
}

}  // namespace murmel
