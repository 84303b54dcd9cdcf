/*
 * Loads one model folder. When a folder on disk fails to load and the hub is not offline, it
 * purges the folder, runs the caller's refetch and loads once more. Every failure is turned into
 * the engine's own error through the Errors factories, except a cancellation from the refetch,
 * which passes on unchanged.
 */
#include "Murmel/TTS/TtsCachedModelLoader.hpp"

#include "Murmel/Shared/Download/ModelCache.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/Shared/Download/RetryPolicy.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"
#include "Platform/Net/CancellationToken.hpp"

namespace murmel {

namespace fs = std::filesystem;

std::shared_ptr<platform::MLModel> TtsCachedModelLoader::load(const fs::path& repoDirectory, const std::string& name,
                                                              platform::MLComputeUnits units, const AppLogger& logger,
                                                              const std::function<void()>& refetch, const Errors& errors) {
    const fs::path folder = repoDirectory / name;
    std::error_code ec;
    // A folder whose existence cannot be checked counts as missing, because exists with an error
    // code then returns false.
    if (!fs::exists(folder, ec)) std::rethrow_exception(errors.modelFileNotFound(name));
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    std::string firstFailure;
    try {
        auto model = platform::MLModel::load(folder, configuration);
        logger.info("Loaded " + name);
        return model;
    } catch (const std::exception& error) {
        // The first failure is kept because it is the one reported when offline or when the
        // refetch fails.
        firstFailure = error.what();
    }
    if (ModelHub::offlineMode()) std::rethrow_exception(errors.corruptedModel(name, firstFailure));

    logger.warning("Cached " + name + " cannot be loaded (" + firstFailure + "); fetching it again");
    // The damaged files are purged before the refetch, so the refetch finds them missing and
    // fetches them again.
    ModelCache::purgeCorruptedFiles({name}, repoDirectory);
    try {
        refetch();
    } catch (const std::exception& error) {
        // A cancelled fetch (the caller's token, or the transfer stopped with it) stays a cancellation.
        if (RetryPolicy::isCancellation(std::current_exception())) throw;
        logger.warning("Fetching " + name + " again failed: " + error.what());
        std::rethrow_exception(errors.corruptedModel(name, firstFailure));
    }
    // The refetch may return normally yet leave the folder absent, and that is reported as
    // missing.
    if (!fs::exists(folder, ec)) std::rethrow_exception(errors.modelFileNotFound(name));
    try {
        auto model = platform::MLModel::load(folder, configuration);
        logger.info("Loaded " + name);
        return model;
    } catch (const std::exception& error) {
        std::rethrow_exception(errors.corruptedModel(name, error.what()));
    }
}

}  // namespace murmel
