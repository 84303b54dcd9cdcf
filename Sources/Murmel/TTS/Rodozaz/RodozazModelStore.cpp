/*
 * Implements the store. loadIfNeeded checks under the lock, refuses GPU compute units, then hands
 * load to the shared loader so that concurrent callers share one run. load makes the repository
 * folder complete through ensureModels, then loads the text model, the acoustic model and the
 * vocabulary in that order. Each goes through TtsCachedModelLoader with ensureModels as the way to
 * fetch files again, and is published under the lock only if cancellation has not fired. Readers
 * copy the shared pointers under the same lock, so a model already handed out stays alive after
 * unload resets the fields.
 */
#include "Murmel/TTS/Rodozaz/RodozazModelStore.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Murmel/TTS/Rodozaz/RodozazError.hpp"
#include "Murmel/TTS/Shared/TtsCacheDirectory.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Platform/ML/MLModel.hpp"

#include <exception>

namespace murmel {

namespace fs = std::filesystem;

RodozazModelStore::RodozazModelStore(RodozazVersion version, RodozazVariant variant, std::optional<fs::path> directory,
                                     platform::MLComputeUnits computeUnits)
    : version_(version), variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits) {}

fs::path RodozazModelStore::repositoryFolder(const fs::path& root, RodozazVersion version, RodozazVariant variant) {
    return root / RodozazVariants::repo(variant, version).folderName();
}

fs::path RodozazModelStore::defaultCacheRoot() { return TtsCacheDirectory::models(std::nullopt); }

fs::path RodozazModelStore::ensureModels(const platform::CancellationToken& cancellation) const {
    // The root is resolved from the configured directory on each call; the download below runs
    // only when a required file of the folder is missing.
    const fs::path root = TtsCacheDirectory::models(directory_);
    const Repo repo = RodozazVariants::repo(variant_, version_);
    const fs::path folder = root / repo.folderName();
    // A model folder counts as present only when complete: a download cut short is fetched again.
    TtsCachedModelLoader::ensurePresent(folder, ModelNames::Rodozaz::requiredModels(), [&](const std::vector<std::string>&) {
        logger_.info("Downloading Rodozaz " + RodozazVersions::rawValue(version_) + " " + RodozazVariants::rawValue(variant_) +
                     " CoreML models from HuggingFace\u2026");
        try {
            ModelHub::download(repo, root, std::nullopt, {}, DownloadConfig::defaultConfig(), {}, std::nullopt, cancellation);
        } catch (const platform::CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            std::throw_with_nested(RodozazError::downloadFailed(error.what()));
        }
    }, {}, cancellation);
    return folder;
}

std::shared_ptr<platform::MLModel> RodozazModelStore::loadModel(const fs::path& repoDir, const std::string& fileName,
                                                                const platform::CancellationToken& cancellation) const {
    // The callback lets the loader fetch files again through ensureModels when a cached model does
    // not load, with failures mapped to RodozazError kinds.
    return TtsCachedModelLoader::load(
        repoDir, fileName, computeUnits_, logger_, [this](const platform::CancellationToken& token) { ensureModels(token); },
        TtsCachedModelLoader::errorsOf<RodozazError>(), cancellation, false);
}

void RodozazModelStore::loadIfNeeded(const platform::CancellationToken& cancellation) {
    {
        std::lock_guard lock(mutex_);
        // Fast path: a store already holding all three items returns without checking the compute
        // units again or touching the shared loader.
        if (textModel_ && acousticModel_ && vocab_) return;
    }
    // The models' recurrent layers abort on the GPU: refuse before touching disk or network.
    switch (computeUnits_) {
        case platform::MLComputeUnits::cpuOnly:
        case platform::MLComputeUnits::cpuAndNeuralEngine: break;
        case platform::MLComputeUnits::cpuAndGPU: throw RodozazError::unsupportedComputeUnits("cpuAndGPU");
        case platform::MLComputeUnits::all: throw RodozazError::unsupportedComputeUnits("all");
        // Any other enumerator value is refused as well, so only the two listed unit kinds ever
        // reach a load.
        default: throw RodozazError::unsupportedComputeUnits("unknown");
    }
    // Concurrent callers join one run of load, which receives the shared loader's token rather
    // than the caller's own.
    loading_.run([this](const platform::CancellationToken& token) { load(token); }, cancellation);
}

void RodozazModelStore::load(const platform::CancellationToken& cancellation) {
    {
        std::lock_guard lock(mutex_);
        // Checked again inside the run, because another load may have filled all three items since
        // the caller's check.
        if (textModel_ && acousticModel_ && vocab_) return;
    }
    const fs::path folder = ensureModels(cancellation);
    auto text = loadModel(folder, ModelNames::Rodozaz::textFile, cancellation);
    {
        std::lock_guard lock(mutex_);
        // Cancellation is checked under the lock before publishing. Since unload cancels before
        // taking this lock, a model finished after unload reset the fields is never stored.
        cancellation.throwIfCancelled();
        textModel_ = std::move(text);
    }
    auto acoustic = loadModel(folder, ModelNames::Rodozaz::acousticFile, cancellation);
    {
        std::lock_guard lock(mutex_);
        cancellation.throwIfCancelled();
        acousticModel_ = std::move(acoustic);
    }
    TtsCachedModelLoader::Options options;
    // A vocabulary that still fails after mending is reported as modelFileNotFound, prefixed with
    // vocab.json and joining the load error's description with the loader's note.
    options.unmended = [](std::exception_ptr loadFailure, const std::string& note) {
        return std::make_exception_ptr(
            RodozazError::modelFileNotFound(std::string("vocab.json: ") + describeException(loadFailure) + "; " + note));
    };
    // The vocabulary is parsed from its file in the folder; on failure the loader may fetch the
    // files again through ensureModels and retry.
    auto vocab = TtsCachedModelLoader::loadRepairing(
        {folder, {ModelNames::Rodozaz::vocabFile}}, logger_,
        [&] { return std::make_shared<const KokoroAneVocab>(KokoroAneVocab::load(folder / ModelNames::Rodozaz::vocabFile)); },
        [this](const platform::CancellationToken& token) { ensureModels(token); }, cancellation, options);
    {
        std::lock_guard lock(mutex_);
        cancellation.throwIfCancelled();
        vocab_ = std::move(vocab);
    }
    logger_.info("Rodozaz " + RodozazVersions::rawValue(version_) + " " + RodozazVariants::rawValue(variant_) +
                 " loaded from " + folder.string() + " (" + platform::computeUnitsName(computeUnits_) + ")");
}

RodozazModelStore::Models RodozazModelStore::models() const {
    std::lock_guard lock(mutex_);
    // Needs both models only; the vocabulary is checked separately by vocabulary().
    if (!textModel_ || !acousticModel_) throw RodozazError::notInitialized();
    return {textModel_, acousticModel_};
}

std::shared_ptr<const KokoroAneVocab> RodozazModelStore::vocabulary() const {
    std::lock_guard lock(mutex_);
    if (!vocab_) throw RodozazError::notInitialized();
    return vocab_;
}

std::shared_ptr<const KokoroAneVocab> RodozazModelStore::vocabularyIfLoaded() const {
    std::lock_guard lock(mutex_);
    return vocab_;
}

bool RodozazModelStore::hasModels() const {
    std::lock_guard lock(mutex_);
    return textModel_ && acousticModel_;
}

void RodozazModelStore::unload() {
    // Cancelling before taking the lock tells a running load to stop; its next publish step then
    // throws instead of storing a model.
    loading_.cancel();
    std::lock_guard lock(mutex_);
    textModel_.reset();
    acousticModel_.reset();
    vocab_.reset();
}

}  // namespace murmel
