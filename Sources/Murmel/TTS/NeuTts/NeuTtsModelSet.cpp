#include "Murmel/TTS/NeuTts/NeuTtsModelSet.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "Murmel/TTS/Shared/TtsCacheDirectory.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"

#include <fstream>
#include <iterator>
#include <set>
#include <span>

namespace murmel::NeuTtsModelSet {
namespace {

const AppLogger& neuTtsModelsLogger() {
    static const AppLogger logger("NeuTtsModels");
    return logger;
}

}  // namespace

std::filesystem::path defaultCacheRoot() { return TtsCacheDirectory::models(std::nullopt); }

void ensureSpeakerReferences(const std::filesystem::path& repoDir, const platform::CancellationToken& cancellation) {
    std::filesystem::create_directories(repoDir / "samples");
    const Repo repo = Repo::neuTts;
    std::vector<std::string> names;
    for (const auto speaker : NeuTtsConstants::speakers) names.push_back("samples/" + std::string(speaker) + ".json");
    TtsCachedModelLoader::fetchMissingFiles(
        repoDir, names,
        {[repo](const std::string& name) {
             const std::string address =
                 ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(repo.remotePath()) + "/resolve/main/" + name;
             const auto url = platform::URL::parse(address);
             if (!url) throw ModelRegistry::Error::invalidURL(address);
             return *url;
         },
         "neutts ",
         // A file kept here is used as it is later on, so it must be a speaker reference before it stays.
         [](std::span<const std::byte> bytes, const std::string& name) {
             (void)NeuTtsPrompt::SpeakerReference::fromJSON(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                                            std::filesystem::path(name).filename().string());
         }},
        neuTtsModelsLogger(), cancellation);
}

NeuTtsModels load(const std::optional<std::filesystem::path>& directory, ProgressHandler progressHandler,
                  const platform::CancellationToken& cancellation) {
    const auto root = TtsCacheDirectory::models(directory);
    const auto repoDir = root / "neutts-2e";
    std::set<std::string> needed(ModelNames::NeuTts::requiredModels().begin(), ModelNames::NeuTts::requiredModels().end());
    needed.insert(ModelNames::NeuTts::tokenizerFile);
    for (const auto speaker : NeuTtsConstants::speakers) needed.insert("samples/" + std::string(speaker) + ".json");
    const auto fetched = TtsCachedModelLoader::ensurePresent(
        repoDir, needed,
        [&](const std::vector<std::string>&) {
            neuTtsModelsLogger().info("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026");
            ModelHub::download(Repo::neuTts, root, std::nullopt, {}, DownloadConfig::defaultConfig(), std::move(progressHandler),
                               std::nullopt, cancellation);
            ensureSpeakerReferences(repoDir, cancellation);
        },
        TtsCachedModelLoader::absent, cancellation);
    if (fetched.empty()) neuTtsModelsLogger().info("NeuTTS-2E assets found in cache at " + repoDir.string());

    // A file that is there but does not load is not replaced: the load fails with its own error and the
    // folder is left as it is.
    TtsCachedModelLoader::Options keep;
    keep.replacesDamaged = false;
    const auto noFetch = [](const platform::CancellationToken&) {};
    NeuTtsModels models;
    models.prefill = TtsCachedModelLoader::loadFolders(repoDir, {ModelNames::NeuTts::prefillFile}, platform::MLComputeUnits::all,
                                                       neuTtsModelsLogger(), noFetch, cancellation, keep)[0];
    models.decode = TtsCachedModelLoader::loadFolders(repoDir, {ModelNames::NeuTts::decodeFile}, platform::MLComputeUnits::cpuAndGPU,
                                                      neuTtsModelsLogger(), noFetch, cancellation, keep)[0];
    models.codec = TtsCachedModelLoader::loadFolders(repoDir, {ModelNames::NeuTts::codecFile},
                                                     platform::MLComputeUnits::cpuAndNeuralEngine, neuTtsModelsLogger(), noFetch,
                                                     cancellation, keep)[0];
    models.tokenizer = std::make_shared<NeuTtsBpeTokenizer>(repoDir / ModelNames::NeuTts::tokenizerFile);
    for (const auto speaker : NeuTtsConstants::speakers) {
        const auto file = repoDir / "samples" / (std::string(speaker) + ".json");
        std::ifstream in(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        (void)NeuTtsPrompt::SpeakerReference::fromJSON(text, file.filename().string());
    }
    models.repoDir = repoDir;
    return models;
}

}  // namespace murmel::NeuTtsModelSet
