/*
 * Resolves the cache root, then for each resource set asks TtsCachedModelLoader::ensurePresent to
 * check a folder and run a callback when names are missing. Each callback downloads from the model
 * hub. A cancellation passes through unchanged, and any other failure becomes a downloadFailed
 * error nested over the original. The lexicon goes through LexiconAssetCache instead, which lets
 * file-system errors through as well.
 */
#include "Murmel/TTS/StyleTTS2/StyleTTS2ResourceDownloader.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Murmel/TTS/Shared/LexiconAssetCache.hpp"
#include "Murmel/TTS/Shared/TtsCacheDirectory.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"

#include <exception>

namespace murmel {
namespace {

namespace fs = std::filesystem;

// The hub error's what() text becomes the detail of each downloadFailed message.
std::string styleDownloadText(const std::exception& error) { return error.what(); }

}  // namespace

const AppLogger& StyleTTS2ResourceDownloader::logger() {
    // A function-local static is built once on first use, and its initialisation is thread-safe in
    // C++11 and later.
    static const AppLogger instance("StyleTTS2ResourceDownloader");
    return instance;
}

fs::path StyleTTS2ResourceDownloader::modelsRoot(const std::optional<fs::path>& directory) {
    return TtsCacheDirectory::models(directory);
}

fs::path StyleTTS2ResourceDownloader::ensureDefaultModels(const std::optional<fs::path>& directory,
                                                          ProgressHandler progressHandler,
                                                          const platform::CancellationToken& cancellation) {
    const fs::path root = modelsRoot(directory);
    const fs::path folder = root / Repo(Repo::styletts2).folderName();
    const auto fetched = TtsCachedModelLoader::ensurePresent(
        folder, ModelNames::StyleTTS2::requiredModels(), [&](const std::vector<std::string>&) {
            logger().info("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace…");
            try {
                ModelHub::download(Repo::styletts2, root, std::nullopt, {}, DownloadConfig::defaultConfig(),
                                   std::move(progressHandler), std::nullopt, cancellation);
            } catch (const platform::CancellationError&) {
                // Rethrown as it is so a cancellation is never reported as a download failure.
                throw;
            } catch (const std::exception& error) {
                std::throw_with_nested(StyleTTS2Error::downloadFailed(styleDownloadText(error)));
            }
        }, {}, cancellation);
    // An empty fetched list means every default model was already present and no download ran.
    if (fetched.empty()) logger().info("StyleTTS2 default models found in cache at " + folder.string());
    return folder;
}

void StyleTTS2ResourceDownloader::ensureBucket(int forT, const fs::path& folder, const platform::CancellationToken& cancellation) {
    const auto names = ModelNames::StyleTTS2::bucketModels(forT);
    // An unsupported size, such as 100, gives no names, so nothing is requested.
    if (names.empty()) throw StyleTTS2Error::noBucketAvailable(forT);
    TtsCachedModelLoader::ensurePresent(folder, names, [&](const std::vector<std::string>& missing) {
        logger().info("Fetching StyleTTS2 bucket T=" + std::to_string(forT) + " (" + std::to_string(missing.size()) +
                      " bundles)");
        // The repository folder's name has one component ("styletts2"): the root is its parent.
        const fs::path root = folder.parent_path();
        try {
            // The variant name is "t" plus the size, for example "t128". No progress handler is
            // passed for buckets.
            ModelHub::download(Repo::styletts2, root, "t" + std::to_string(forT), {}, DownloadConfig::defaultConfig(), {},
                               std::nullopt, cancellation);
        } catch (const platform::CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            std::throw_with_nested(StyleTTS2Error::downloadFailed("bucket T=" + std::to_string(forT) + " \u2014 " + styleDownloadText(error)));
        }
    }, {}, cancellation);
}

void StyleTTS2ResourceDownloader::ensureG2PAssets(const std::optional<fs::path>& directory, ProgressHandler progressHandler,
                                                  const platform::CancellationToken& cancellation) {
    const fs::path root = modelsRoot(directory);
    // The G2P assets go in the kokoro repository folder, beside the styletts2 folder under the
    // same root.
    const fs::path folder = root / Repo(Repo::kokoro).folderName();
    TtsCachedModelLoader::ensurePresent(folder, ModelNames::G2P::requiredModels(), [&](const std::vector<std::string>&) {
        logger().info("Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace…");
        try {
            ModelHub::download(Repo::kokoro, root, std::string("g2p-only"), {}, DownloadConfig::defaultConfig(),
                               std::move(progressHandler), std::nullopt, cancellation);
        } catch (const platform::CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            std::throw_with_nested(StyleTTS2Error::downloadFailed("kokoro G2P assets: " + styleDownloadText(error)));
        }
    }, {}, cancellation);
}

fs::path StyleTTS2ResourceDownloader::ensureLexiconCache(const std::optional<fs::path>& directory,
                                                         const platform::CancellationToken& cancellation) {
    const fs::path folder = modelsRoot(directory) / Repo(Repo::kokoro).folderName();
    // This sits outside the try, so its file-system error reaches the caller unwrapped.
    fs::create_directories(folder);
    try {
        LexiconAssetCache::ensureFile(folder, lexiconFileName, logger(), {}, cancellation);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const fs::filesystem_error&) {
        throw;
    } catch (const std::exception& error) {
        std::throw_with_nested(StyleTTS2Error::downloadFailed(std::string(lexiconFileName) + ": " + styleDownloadText(error)));
    }
    return folder;
}

}  // namespace murmel
