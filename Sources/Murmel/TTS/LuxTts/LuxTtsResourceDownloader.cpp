/*
 * Resolves the models root through TtsCacheDirectory and makes the variant's required files
 * present in its luxtts folder. The model hub download runs only when
 * TtsCachedModelLoader::ensurePresent asks for one. A hub failure becomes
 * LuxTtsError::downloadFailed with the original error nested, and cancellation passes through
 * unchanged.
 */
#include "Murmel/TTS/LuxTts/LuxTtsResourceDownloader.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsError.hpp"
#include "Murmel/TTS/Shared/TtsCacheDirectory.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"

#include <exception>

namespace murmel {

namespace fs = std::filesystem;

const AppLogger& LuxTtsResourceDownloader::logger() {
    static const AppLogger instance("LuxTtsResourceDownloader");
    return instance;
}

fs::path LuxTtsResourceDownloader::baseDirectory(const std::optional<fs::path>& directory) {
    return TtsCacheDirectory::models(directory);
}

fs::path LuxTtsResourceDownloader::ensureModels(const std::optional<fs::path>& directory, const std::string& variant,
                                                ProgressHandler progressHandler, const platform::CancellationToken& cancellation) {
    const fs::path base = baseDirectory(directory);
    const fs::path folder = base / Repo(Repo::luxtts).folderName();
    const auto fetched = TtsCachedModelLoader::ensurePresent(
        folder, ModelNames::LuxTts::requiredFiles(variant), [&](const std::vector<std::string>&) {
            logger().info("Downloading LuxTTS CoreML assets (" + variant + "/) from HuggingFace\u2026");
            try {
                ModelHub::download(Repo::luxtts, base, variant, {}, DownloadConfig::defaultConfig(), std::move(progressHandler),
                                   std::nullopt, cancellation);
            } catch (const platform::CancellationError&) {
                // Rethrown untouched, so a cancel is not reported as a download failure.
                throw;
            } catch (const std::exception& error) {
                std::throw_with_nested(LuxTtsError::downloadFailed(error.what()));
            }
        }, {}, cancellation);
    // An empty list from ensurePresent means nothing had to be fetched.
    if (fetched.empty()) logger().info("LuxTTS assets found in cache at " + folder.string());
    return folder;
}

}  // namespace murmel
