/*
 * Makes a Chatterbox model set present in the cache and loads its compiled models. fetch downloads
 * the hub repository into cacheRoot and then the auxiliary files into repoDir. ensurePresent and
 * loadModels both hand fetch to TtsCachedModelLoader as the step it runs when files are missing.
 */
#include "Murmel/TTS/Chatterbox/Assets/ChatterboxModelSource.hpp"

#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"

#include <set>

namespace murmel {

void ChatterboxModelSource::fetchAuxFiles(const AppLogger& logger, const platform::CancellationToken& cancellation) const {
    // Copied so the resolver closure holds no reference into this object.
    const std::string remotePath = repo.remotePath();
    TtsCachedModelLoader::fetchMissingFiles(
        repoDir, auxFiles,
        {[remotePath](const std::string& name) { return ModelRegistry::resolveModel(remotePath, name, "main"); }, auxDescription, {}},
        logger, cancellation);
}

void ChatterboxModelSource::fetch(const ProgressHandler& progressHandler, const AppLogger& logger,
                                  const platform::CancellationToken& cancellation) const {
    logger.info(downloading);
    ModelHub::download(repo, cacheRoot, variant, {}, DownloadConfig{}, progressHandler, std::nullopt, cancellation);
    // Checked between the stages so that a cancellation during the repository download stops
    // before any auxiliary file is fetched.
    cancellation.throwIfCancelled();
    fetchAuxFiles(logger, cancellation);
}

bool ChatterboxModelSource::ensurePresent(const ProgressHandler& progressHandler, const AppLogger& logger,
                                          const platform::CancellationToken& cancellation) const {
    // Model folders and auxiliary files are checked as one set, so a name in both lists counts
    // once.
    std::set<std::string> names(models.begin(), models.end());
    names.insert(auxFiles.begin(), auxFiles.end());
    // The missing names handed to the callback go unused: fetch downloads the repository and then
    // any auxiliary files still absent.
    return !TtsCachedModelLoader::ensurePresent(
                repoDir, names, [&](const std::vector<std::string>&) { fetch(progressHandler, logger, cancellation); },
                TtsCachedModelLoader::absent, cancellation)
                .empty();
}

ChatterboxModelSource::Models ChatterboxModelSource::loadModels(const ProgressHandler& progressHandler,
                                                                                  const AppLogger& logger,
                                                                                  const platform::CancellationToken& cancellation) const {
    auto loaded = TtsCachedModelLoader::loadFolders(
        repoDir, models, platform::MLComputeUnits::cpuAndGPU, logger,
        [&](const platform::CancellationToken& token) { fetch(progressHandler, logger, token); }, cancellation);
    // Entries are taken by position, 0 to 3.
    return {std::move(loaded.at(0)), std::move(loaded.at(1)), std::move(loaded.at(2)), std::move(loaded.at(3))};
}

}  // namespace murmel
