#include "Murmel/TTS/LuxTts/LuxTtsResourceDownloader.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/ModelCache.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsError.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsTokenizer.hpp"
#include "Murmel/TTS/TtsCacheDirectory.hpp"

namespace murmel {

namespace fs = std::filesystem;

const AppLogger& LuxTtsResourceDownloader::logger() {
    static const AppLogger instance("LuxTtsResourceDownloader");
    return instance;
}

fs::path LuxTtsResourceDownloader::baseDirectory(const std::optional<fs::path>& directory) {
    if (directory) return *directory;
    const fs::path base = TtsCacheDirectory::ensure() / "Models";
    fs::create_directories(base);
    return base;
}

fs::path LuxTtsResourceDownloader::ensureModels(const std::optional<fs::path>& directory, const std::string& variant,
                                                ProgressHandler progressHandler, const platform::CancellationToken& cancellation) {
    const fs::path base = baseDirectory(directory);
    const fs::path folder = base / Repo(Repo::luxtts).folderName();
    const auto required = ModelNames::LuxTts::requiredFiles(variant);
    const auto missing = ModelCache::incompleteFiles(folder, required);
    bool tokensDamaged = false;
    if (std::find(missing.begin(), missing.end(), ModelNames::LuxTts::tokensFile) == missing.end()) {
        try {
            LuxTtsTokenizer tokenizer(folder / ModelNames::LuxTts::tokensFile);
        } catch (const LuxTtsError&) {
            tokensDamaged = true;
        }
    }
    if (missing.empty() && !tokensDamaged) {
        logger().info("LuxTTS assets found in cache at " + folder.string());
        return folder;
    }
    if (tokensDamaged) {
        // A token table that does not parse would fail every load until fetched again.
        if (missing.empty() && ModelHub::offlineMode()) return folder;
        logger().warning("Cached LuxTTS tokens.txt cannot be read and is fetched again");
        ModelCache::purgeCorruptedFiles({ModelNames::LuxTts::tokensFile}, folder);
    }
    logger().info("Downloading LuxTTS CoreML assets (" + variant + "/) from HuggingFace\u2026");
    try {
        ModelHub::download(Repo::luxtts, base, variant, {}, DownloadConfig::defaultConfig(), std::move(progressHandler), std::nullopt,
                           cancellation);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw LuxTtsError::downloadFailed(error.what());
    }
    return folder;
}

}  // namespace murmel
