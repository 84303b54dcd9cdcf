#include "Murmel/TTS/Supertonic3/Supertonic3ResourceDownloader.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/ModelCache.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Config.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3UnicodeProcessor.hpp"
#include "Murmel/TTS/TtsCacheDirectory.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace murmel {
namespace {

namespace fs = std::filesystem;

constexpr const char* supertonic3ModelsSubdirectory = "Models";
constexpr const char* supertonic3VoiceStylesFolder = "voice_styles";

// Whether a present JSON companion file reads as what the engine takes from it; a file that does not
// would fail every later load (or silently give the default configuration) until fetched again.
bool supertonic3CompanionParses(const fs::path& file, const std::string& name) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    try {
        if (name == ModelNames::Supertonic3::configFile) Supertonic3Config::decode(text.str());
        else if (name == ModelNames::Supertonic3::unicodeIndexerFile) Supertonic3UnicodeProcessor::decodeIndexer(text.str());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string supertonic3JoinedNames(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

}  // namespace

const AppLogger& Supertonic3ResourceDownloader::logger() {
    static const AppLogger instance("Supertonic3ResourceDownloader");
    return instance;
}

fs::path Supertonic3ResourceDownloader::baseDirectory(const std::optional<fs::path>& directory) {
    if (directory) return *directory;
    const fs::path base = TtsCacheDirectory::ensure() / supertonic3ModelsSubdirectory;
    fs::create_directories(base);
    return base;
}

fs::path Supertonic3ResourceDownloader::repositoryDirectory(const std::optional<fs::path>& directory) {
    return baseDirectory(directory) / Repo(Repo::supertonic3).folderName();
}

fs::path Supertonic3ResourceDownloader::ensureModels(const std::optional<fs::path>& directory,
                                                     const std::optional<std::string>& veVariant,
                                                     ProgressHandler progressHandler,
                                                     const platform::CancellationToken& cancellation) {
    const fs::path base = baseDirectory(directory);
    const fs::path folder = base / Repo(Repo::supertonic3).folderName();
    const auto required = ModelNames::Supertonic3::requiredFiles(veVariant);

    const auto missing = ModelCache::incompleteFiles(folder, required);
    std::vector<std::string> damaged;
    for (const std::string name : {ModelNames::Supertonic3::configFile, ModelNames::Supertonic3::unicodeIndexerFile}) {
        if (!required.count(name) || std::find(missing.begin(), missing.end(), name) != missing.end()) continue;
        if (!supertonic3CompanionParses(folder / name, name)) damaged.push_back(name);
    }
    if (missing.empty() && damaged.empty()) {
        logger().info("Supertonic-3 assets found in cache at " + folder.string());
        return folder;
    }
    if (!damaged.empty()) {
        if (missing.empty() && ModelHub::offlineMode()) {
            logger().warning("Cached Supertonic-3 files cannot be read and cannot be fetched offline: " +
                             supertonic3JoinedNames(damaged));
            return folder;
        }
        logger().warning("Cached Supertonic-3 files cannot be read and are fetched again: " + supertonic3JoinedNames(damaged));
        ModelCache::purgeCorruptedFiles(damaged, folder);
    }

    logger().info("Downloading Supertonic-3 CoreML assets from HuggingFace…");
    try {
        ModelHub::download(Repo::supertonic3, base, veVariant, {}, DownloadConfig::defaultConfig(), std::move(progressHandler),
                           std::nullopt, cancellation);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw Supertonic3Error::downloadFailed(error.what());
    }
    return folder;
}

fs::path Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice voice, const std::optional<fs::path>& directory,
                                                           ProgressHandler progressHandler,
                                                           const platform::CancellationToken& cancellation) {
    const fs::path folder = repositoryDirectory(directory);
    const std::string raw = supertonic3_voice::rawValue(voice);
    const std::string relative = supertonic3_voice::fileName(voice);
    const fs::path file = folder / relative;
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) {
        logger().info("Supertonic-3 voice " + raw + " found in cache");
        return file;
    }

    logger().info("Downloading Supertonic-3 voice " + raw + " from HuggingFace…");
    try {
        ModelHub::downloadSubdirectory(
            Repo::supertonic3, supertonic3VoiceStylesFolder, folder, DownloadConfig::defaultConfig(), std::move(progressHandler),
            [relative](const std::string& path) { return path != relative; }, std::nullopt, cancellation);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw Supertonic3Error::downloadFailed("voice " + raw + ": " + error.what());
    }
    if (!fs::is_regular_file(file, ec)) throw Supertonic3Error::downloadFailed("voice " + raw + " missing after download");
    return file;
}

Supertonic3VoiceStyle Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice voice,
                                                                    const std::optional<fs::path>& directory,
                                                                    ProgressHandler progressHandler,
                                                                    const platform::CancellationToken& cancellation) {
    std::error_code ec;
    const bool cached = fs::is_regular_file(repositoryDirectory(directory) / supertonic3_voice::fileName(voice), ec);
    const fs::path file = downloadVoiceStyle(voice, directory, progressHandler, cancellation);
    try {
        return Supertonic3VoiceStyle::load(file);
    } catch (const Supertonic3Error& error) {
        if (!cached || ModelHub::offlineMode()) throw;
        logger().warning("Cached Supertonic-3 voice " + std::string(supertonic3_voice::rawValue(voice)) +
                         " cannot be loaded (" + error.what() + "); fetching it again");
    }
    fs::remove(file, ec);
    return Supertonic3VoiceStyle::load(downloadVoiceStyle(voice, directory, std::move(progressHandler), cancellation));
}

}  // namespace murmel
