/*
 * Makes sure the NeuTTS-2E files are in the cache folder, then loads the three compiled models and
 * the tokenizer and remembers the folder for later speaker reads. load() downloads the repository
 * through the model hub only when a needed file is absent, and follows it with
 * ensureSpeakerReferences, which fetches each missing speaker file and checks it before it stays.
 * speakerReference reads one speaker when a request names it; when the file is there but
 * unreadable, TtsCachedModelLoader::loadRepairing mends it with ensureSpeakerReferences as its
 * fetch step.
 */
#include "Murmel/TTS/NeuTts/NeuTtsModelSet.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "Murmel/TTS/Shared/BoundedFileRead.hpp"
#include "Murmel/TTS/Shared/TtsCacheDirectory.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Platform/FileSystemError.hpp"

#include <set>
#include <span>

namespace murmel::NeuTtsModelSet {
namespace {

// A function-local static, so the logger is built once, on first use, and every function here logs
// under the same name.
const AppLogger& neuTtsModelsLogger() {
    static const AppLogger logger("NeuTtsModels");
    return logger;
}

}  // namespace

std::filesystem::path defaultCacheRoot() { return TtsCacheDirectory::models(std::nullopt); }

void ensureSpeakerReferences(const std::filesystem::path& repoDir, const platform::CancellationToken& cancellation) {
    // The samples folder is created up front so the speaker files have somewhere to land;
    // create_directories leaves an existing folder as it is.
    std::filesystem::create_directories(repoDir / "samples");
    const Repo repo = Repo::neuTts;
    std::vector<std::string> names;
    // One name per preset speaker, in the form "samples/<speaker>.json"; only the ones absent from
    // the folder are fetched.
    for (const auto speaker : NeuTtsConstants::speakers) names.push_back("samples/" + std::string(speaker) + ".json");
    TtsCachedModelLoader::fetchMissingFiles(
        repoDir, names,
        {[repo](const std::string& name) {
             // Each file's address is the registry base URL, the mapped repository path,
             // "/resolve/main/" and the file name; an address that does not parse throws
             // invalidURL and nothing is fetched.
             const std::string address =
                 ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(repo.remotePath()) + "/resolve/main/" + name;
             const auto url = platform::URL::parse(address);
             if (!url) throw ModelRegistry::Error::invalidURL(address);
             return *url;
         },
         "neutts ",
         // A file kept here is used as it is later on, so it must read as a speaker reference before it stays.
         [](std::span<const std::byte> bytes, const std::string& name) {
             // The size is checked before parsing, so an oversized body is refused without being
             // read as JSON. It uses the same limit speakerReference reads with; fromJSON below is
             // called only for its throw, and its result is discarded.
             if (bytes.size() > speakerReferenceMaxBytes) {
                 throw DownloadError::invalidArtifact(name, std::to_string(bytes.size()) + " bytes, more than a speaker reference can take (" +
                                                                std::to_string(speakerReferenceMaxBytes) + " bytes at most)");
             }
             (void)NeuTtsPrompt::SpeakerReference::fromJSON(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                                            std::filesystem::path(name).filename().string());
         }},
        neuTtsModelsLogger(), cancellation);
}

NeuTtsModels load(const std::optional<std::filesystem::path>& directory, ProgressHandler progressHandler,
                  const platform::CancellationToken& cancellation) {
    const auto root = TtsCacheDirectory::models(directory);
    const auto repoDir = root / "neutts-2e";
    // Every file the set needs: the required models, the tokenizer and each speaker file. Any one
    // of them missing triggers the download callback.
    std::set<std::string> needed(ModelNames::NeuTts::requiredModels().begin(), ModelNames::NeuTts::requiredModels().end());
    needed.insert(ModelNames::NeuTts::tokenizerFile);
    for (const auto speaker : NeuTtsConstants::speakers) needed.insert("samples/" + std::string(speaker) + ".json");
    // An empty result means nothing had to be fetched, which is what the cache-hit log line below
    // reports.
    const auto fetched = TtsCachedModelLoader::ensurePresent(
        repoDir, needed,
        [&](const std::vector<std::string>&) {
            neuTtsModelsLogger().info("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026");
            // The progress handler is moved in because nothing after the download uses it.
            ModelHub::download(Repo::neuTts, root, std::nullopt, {}, DownloadConfig::defaultConfig(), std::move(progressHandler),
                               std::nullopt, cancellation);
            // Run after the hub download, for the speaker files the download left missing.
            ensureSpeakerReferences(repoDir, cancellation);
        },
        TtsCachedModelLoader::absent, cancellation);
    if (fetched.empty()) neuTtsModelsLogger().info("NeuTTS-2E assets found in cache at " + repoDir.string());

    // A file that is there but does not load is not replaced: the load fails with its own error and the
    // folder is left as it is.
    TtsCachedModelLoader::Options keep;
    keep.replacesDamaged = false;
    // With replacesDamaged off and a fetch that does nothing, a model that fails to load throws
    // its own error and triggers no download.
    const auto noFetch = [](const platform::CancellationToken&) {};
    NeuTtsModels models;
    // Each model gets its own compute units: prefill all, decode CPU and GPU, codec CPU and Neural
    // Engine. One folder name yields one model, hence [0].
    models.prefill = TtsCachedModelLoader::loadFolders(repoDir, {ModelNames::NeuTts::prefillFile}, platform::MLComputeUnits::all,
                                                       neuTtsModelsLogger(), noFetch, cancellation, keep)[0];
    models.decode = TtsCachedModelLoader::loadFolders(repoDir, {ModelNames::NeuTts::decodeFile}, platform::MLComputeUnits::cpuAndGPU,
                                                      neuTtsModelsLogger(), noFetch, cancellation, keep)[0];
    models.codec = TtsCachedModelLoader::loadFolders(repoDir, {ModelNames::NeuTts::codecFile},
                                                     platform::MLComputeUnits::cpuAndNeuralEngine, neuTtsModelsLogger(), noFetch,
                                                     cancellation, keep)[0];
    models.tokenizer = std::make_shared<NeuTtsBpeTokenizer>(repoDir / ModelNames::NeuTts::tokenizerFile);
    // The speaker references are read when a request names one: a damaged one fails only its own speaker.
    models.repoDir = repoDir;
    return models;
}

NeuTtsPrompt::SpeakerReference speakerReference(const std::filesystem::path& repoDir, const std::string& speaker,
                                                const platform::CancellationToken& cancellation) {
    const std::string name = "samples/" + speaker + ".json";
    const auto file = repoDir / name;
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link counts as present and fails
    // later in the read. A file that is truly absent throws no_such_file_or_directory and is not
    // fetched here.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
        throw platform::FileSystemError("cannot read the speaker reference", file,
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    }
    TtsCachedModelLoader::Options options;
    // The error thrown when mending does not help: it carries the file path, the original load
    // failure and the note explaining why no fresh copy worked.
    options.unmended = [&file](std::exception_ptr loadFailure, const std::string& note) {
        return std::make_exception_ptr(
            NeuTtsSynthesizer::SynthesisError::unusableSpeakerFile(file.string(), describeException(loadFailure) + "; " + note));
    };
    // The read goes through BoundedFileRead, so a file above speakerReferenceMaxBytes is refused
    // by its size. ensureSpeakerReferences serves as the repair fetch.
    return TtsCachedModelLoader::loadRepairing(
        {repoDir, {name}}, neuTtsModelsLogger(),
        [&] {
            return NeuTtsPrompt::SpeakerReference::fromJSON(BoundedFileRead::read(file, speakerReferenceMaxBytes, "a speaker reference"),
                                                            file.filename().string());
        },
        [&repoDir](const platform::CancellationToken& token) { ensureSpeakerReferences(repoDir, token); }, cancellation, options);
}

}  // namespace murmel::NeuTtsModelSet
