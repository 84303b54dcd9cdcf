#include "Murmel/TTS/NeuTts/NeuTtsModelSet.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/AssetDownloader.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "Murmel/TTS/TtsCacheDirectory.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"

#include <fstream>
#include <unistd.h>

namespace murmel::NeuTtsModelSet {
namespace {

const AppLogger& neuTtsModelsLogger() {
    static const AppLogger logger("NeuTtsModels");
    return logger;
}

std::shared_ptr<platform::MLModel> neuTtsLoadModel(const std::filesystem::path& folder, platform::MLComputeUnits units) {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return platform::MLModel::load(folder, configuration);
}

}  // namespace

std::filesystem::path defaultCacheRoot() {
    const auto root = TtsCacheDirectory::ensure() / "Models";
    if (!std::filesystem::exists(root)) std::filesystem::create_directories(root);
    return root;
}

void ensureSpeakerReferences(const std::filesystem::path& repoDir, const platform::CancellationToken& cancellation) {
    const auto samples = repoDir / "samples";
    std::filesystem::create_directories(samples);
    const Repo repo = Repo::neuTts;
    for (const auto speaker : NeuTtsConstants::speakers) {
        const std::string name = std::string(speaker) + ".json";
        const auto file = samples / name;
        if (std::filesystem::exists(file)) continue;
        cancellation.throwIfCancelled();
        const std::string address =
            ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(repo.remotePath()) + "/resolve/main/samples/" + name;
        const auto url = platform::URL::parse(address);
        if (!url) throw ModelRegistry::Error::invalidURL(address);
        const auto bytes = AssetDownloader::fetchData(*url, "neutts samples/" + name, *ModelHub::session(), neuTtsModelsLogger());
        const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // A file kept here is used as it is later on, so it must be a speaker reference before it stays.
        (void)NeuTtsPrompt::SpeakerReference::fromJSON(text, name);
        const auto staging = samples / ("." + name + "." + std::to_string(getpid()) + ".part");
        {
            std::ofstream out(staging, std::ios::binary | std::ios::trunc);
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            out.close();
            if (!out) {
                std::filesystem::remove(staging);
                throw std::filesystem::filesystem_error("cannot write the speaker reference", file,
                                                        std::make_error_code(std::errc::io_error));
            }
        }
        std::filesystem::rename(staging, file);
    }
}

NeuTtsModels load(const std::optional<std::filesystem::path>& directory, ProgressHandler progressHandler,
                  const platform::CancellationToken& cancellation) {
    const auto root = directory ? *directory : defaultCacheRoot();
    const auto repoDir = root / "neutts-2e";
    std::vector<std::string> needed(ModelNames::NeuTts::requiredModels().begin(), ModelNames::NeuTts::requiredModels().end());
    needed.push_back(ModelNames::NeuTts::tokenizerFile);
    for (const auto speaker : NeuTtsConstants::speakers) needed.push_back("samples/" + std::string(speaker) + ".json");
    bool complete = true;
    for (const auto& name : needed) {
        if (!std::filesystem::exists(repoDir / name)) {
            complete = false;
            break;
        }
    }
    if (!complete) {
        neuTtsModelsLogger().info("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026");
        ModelHub::download(Repo::neuTts, root, std::nullopt, {}, DownloadConfig::defaultConfig(), std::move(progressHandler), std::nullopt,
                           cancellation);
        ensureSpeakerReferences(repoDir, cancellation);
    } else {
        neuTtsModelsLogger().info("NeuTTS-2E assets found in cache at " + repoDir.string());
    }
    cancellation.throwIfCancelled();
    NeuTtsModels models;
    models.prefill = neuTtsLoadModel(repoDir / ModelNames::NeuTts::prefillFile, platform::MLComputeUnits::all);
    models.decode = neuTtsLoadModel(repoDir / ModelNames::NeuTts::decodeFile, platform::MLComputeUnits::cpuAndGPU);
    models.codec = neuTtsLoadModel(repoDir / ModelNames::NeuTts::codecFile, platform::MLComputeUnits::cpuAndNeuralEngine);
    models.tokenizer = std::make_shared<NeuTtsBpeTokenizer>(repoDir / ModelNames::NeuTts::tokenizerFile);
    models.repoDir = repoDir;
    return models;
}

}  // namespace murmel::NeuTtsModelSet
