#include "Murmel/TTS/NeuTts/NeuTtsModelSet.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/AssetDownloader.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "Murmel/TTS/TtsCacheDirectory.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"

#include <fstream>
#include <iterator>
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
    // A cached file that no longer loads (a cut-off download, a damaged model folder or speaker file) is
    // removed and fetched again once; what then still fails is thrown.
    for (int attempt = 0;; ++attempt) {
        cancellation.throwIfCancelled();
        std::filesystem::path failing;
        try {
            NeuTtsModels models;
            failing = repoDir / ModelNames::NeuTts::prefillFile;
            models.prefill = neuTtsLoadModel(failing, platform::MLComputeUnits::all);
            failing = repoDir / ModelNames::NeuTts::decodeFile;
            models.decode = neuTtsLoadModel(failing, platform::MLComputeUnits::cpuAndGPU);
            failing = repoDir / ModelNames::NeuTts::codecFile;
            models.codec = neuTtsLoadModel(failing, platform::MLComputeUnits::cpuAndNeuralEngine);
            failing = repoDir / ModelNames::NeuTts::tokenizerFile;
            models.tokenizer = std::make_shared<NeuTtsBpeTokenizer>(failing);
            for (const auto speaker : NeuTtsConstants::speakers) {
                failing = repoDir / "samples" / (std::string(speaker) + ".json");
                std::ifstream in(failing, std::ios::binary);
                const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                (void)NeuTtsPrompt::SpeakerReference::fromJSON(text, failing.filename().string());
            }
            models.repoDir = repoDir;
            return models;
        } catch (const platform::CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            if (attempt > 0 || !complete || HFClient::offlineMode()) throw;
            neuTtsModelsLogger().warning("Cached " + failing.lexically_relative(repoDir).string() + " does not load (" + error.what() +
                                         "); fetching it again");
            std::filesystem::remove_all(failing);
            ModelHub::download(Repo::neuTts, root, std::nullopt, {}, DownloadConfig::defaultConfig(), {}, std::nullopt, cancellation);
            ensureSpeakerReferences(repoDir, cancellation);
        }
    }
}

}  // namespace murmel::NeuTtsModelSet
