#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoModels.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/AssetDownloader.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/Chatterbox/Assets/SafetensorsFile.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxError.hpp"
#include "Murmel/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "Murmel/TTS/TtsCacheDirectory.hpp"

#include <algorithm>
#include <functional>
#include <tuple>

namespace murmel {

namespace {

constexpr const char* chatterboxNanoModelsFolder = "chatterbox-nano";

}  // namespace

const AppLogger& ChatterboxNanoModels::logger() {
    static const AppLogger instance("ChatterboxNanoModels");
    return instance;
}

std::vector<std::string> ChatterboxNanoModels::modelFiles(ChatterboxNanoOutputCapacity capacity) {
    using namespace ModelNames::ChatterboxNano;
    const bool extended = capacity == ChatterboxNanoOutputCapacity::extended;
    return {prefillFile, decodeFile, extended ? flowFileExtended : flowFile, extended ? vocoderFileExtended : vocoderFile};
}

std::filesystem::path ChatterboxNanoModels::defaultCacheRoot() {
    const std::filesystem::path root = TtsCacheDirectory::ensure() / "Models";
    if (!std::filesystem::exists(root)) std::filesystem::create_directories(root);
    return root;
}

void ChatterboxNanoModels::ensureAuxAssets(const std::filesystem::path& repoDir) {
    for (const auto& name : ModelNames::ChatterboxNano::auxFiles()) {
        const std::filesystem::path destination = repoDir / name;
        if (std::filesystem::exists(destination)) continue;
        std::filesystem::create_directories(destination.parent_path());
        // Always revision "main": the auxiliary files are not pinned.
        const platform::URL url = ModelRegistry::resolveModel(Repo(Repo::chatterboxNano).remotePath(), name, "main");
        const auto bytes = AssetDownloader::fetchData(url, "chatterbox-nano " + name, *ModelHub::session(), logger());
        AssetDownloader::defaultDataWriter()(bytes, destination);
    }
}

ChatterboxNanoModels ChatterboxNanoModels::load(const std::optional<std::filesystem::path>& directory, ChatterboxNanoOutputCapacity capacity,
                                                ProgressHandler progressHandler, const ChatterboxNanoModelDimensions& dimensions,
                                                const platform::CancellationToken& cancellation) {
    const std::filesystem::path cacheRoot = directory ? *directory : defaultCacheRoot();
    const std::filesystem::path repoDir = cacheRoot / chatterboxNanoModelsFolder;
    const auto files = modelFiles(capacity);

    std::vector<std::string> names = files;
    for (const auto& name : ModelNames::ChatterboxNano::auxFiles()) names.push_back(name);
    const bool complete = std::all_of(names.begin(), names.end(), [&](const std::string& name) { return std::filesystem::exists(repoDir / name); });
    if (!complete) {
        logger().info("Downloading Chatterbox Nano CoreML assets from HuggingFace\u2026");
        const std::optional<std::string> variant =
            capacity == ChatterboxNanoOutputCapacity::extended ? std::optional<std::string>("extended") : std::nullopt;
        ModelHub::download(Repo::chatterboxNano, cacheRoot, variant, {}, DownloadConfig{}, std::move(progressHandler), std::nullopt,
                           cancellation);
        cancellation.throwIfCancelled();
        ensureAuxAssets(repoDir);
    } else {
        logger().info("Chatterbox Nano assets found in cache at " + repoDir.string());
    }

    ChatterboxNanoModels models;
    models.repoDir = repoDir;
    models.capacity = capacity;
    models.dimensions = dimensions;
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = platform::MLComputeUnits::cpuAndGPU;
    std::shared_ptr<platform::MLModel>* slots[] = {&models.prefill, &models.decode, &models.flow, &models.vocoder};
    for (std::size_t i = 0; i < files.size(); ++i) {
        cancellation.throwIfCancelled();
        *slots[i] = platform::MLModel::load(repoDir / files[i], configuration);
    }

    using Assets = std::tuple<std::shared_ptr<const ChatterboxNanoTokenizer>, ChatterboxTables::Nano, ChatterboxTables::Voice>;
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
        ChatterboxTables::validate(tables, voice, dimensions.hiddenSize, dimensions.textEmbRows, speechRows);
        try {
            tokenizer->validate(tables.textEmb.rows);
        } catch (const ByteLevelBpeError& error) {
            throw ChatterboxError::malformedAsset(error.what());
        }
        return {std::move(tokenizer), std::move(tables), std::move(voice)};
    };
    auto [tokenizer, tables, voice] = ChatterboxMLSupport::loadAuxWithRecovery<Assets>(
        repoDir, ModelNames::ChatterboxNano::auxFiles(), logger(), [&] { ensureAuxAssets(repoDir); }, loadAux);
    models.tokenizer = std::move(tokenizer);
    models.tables = std::move(tables);
    models.voice = std::move(voice);
    return models;
}

}  // namespace murmel
