#include "Murmel/TTS/Supertonic3/Supertonic3ResourceDownloader.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/ModelCache.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Config.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3UnicodeProcessor.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/TTS/Shared/TtsCacheDirectory.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace murmel {
namespace {

namespace fs = std::filesystem;

constexpr const char* supertonic3VoiceStylesFolder = "voice_styles";

// Throws unless a present JSON companion file reads as what the engine takes from it; a file that does
// not would fail every later load (or silently give the default configuration) until fetched again.
void supertonic3CheckCompanion(const fs::path& file, const std::string& name) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error(name + " cannot be opened");
    std::ostringstream text;
    text << in.rdbuf();
    if (name == ModelNames::Supertonic3::configFile) Supertonic3Config::decode(text.str());
    else if (name == ModelNames::Supertonic3::unicodeIndexerFile) {
        const auto fault = Supertonic3UnicodeProcessor::indexerFault(Supertonic3UnicodeProcessor::decodeIndexer(text.str()));
        if (!fault.empty()) throw std::runtime_error(fault);
    }
}

}  // namespace

const AppLogger& Supertonic3ResourceDownloader::logger() {
    static const AppLogger instance("Supertonic3ResourceDownloader");
    return instance;
}

fs::path Supertonic3ResourceDownloader::baseDirectory(const std::optional<fs::path>& directory) {
    return TtsCacheDirectory::models(directory);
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
    const auto download = [&](const platform::CancellationToken& token) {
        logger().info("Downloading Supertonic-3 CoreML assets from HuggingFace…");
        try {
            ModelHub::download(Repo::supertonic3, base, veVariant, {}, DownloadConfig::defaultConfig(), progressHandler,
                               std::nullopt, token);
        } catch (const platform::CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            throw Supertonic3Error::downloadFailed(error.what());
        }
    };
    const bool fetched =
        !TtsCachedModelLoader::ensurePresent(
             folder, required, [&](const std::vector<std::string>&) { download(cancellation); }, {}, cancellation)
             .empty();

    if (!fetched) logger().info("Supertonic-3 assets found in cache at " + folder.string());
    // The two JSON files are read here as the engine reads them, and mended as any cached file when they
    // do not parse; what cannot be mended is only logged: the store then falls back as it does for such a
    // file.
    for (const std::string name : {ModelNames::Supertonic3::configFile, ModelNames::Supertonic3::unicodeIndexerFile}) {
        if (!required.count(name)) continue;
        try {
            TtsCachedModelLoader::loadRepairing(
                {folder, {name}}, logger(), [&] { supertonic3CheckCompanion(folder / name, name); }, download, cancellation);
        } catch (const platform::CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            logger().warning("Cached Supertonic-3 files cannot be read: " + name + " (" + error.what() + ")");
        }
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
    const auto fetched = TtsCachedModelLoader::ensurePresent(
        folder, {relative},
        [&](const std::vector<std::string>&) {
            logger().info("Downloading Supertonic-3 voice " + raw + " from HuggingFace…");
            try {
                ModelHub::downloadSubdirectory(
                    Repo::supertonic3, supertonic3VoiceStylesFolder, folder, DownloadConfig::defaultConfig(),
                    std::move(progressHandler), [relative](const std::string& path) { return path != relative; },
                    std::nullopt, cancellation);
            } catch (const platform::CancellationError&) {
                throw;
            } catch (const std::exception& error) {
                throw Supertonic3Error::downloadFailed("voice " + raw + ": " + error.what());
            }
        },
        [](const fs::path& in, const std::set<std::string>& names) {
            std::vector<std::string> missing;
            std::error_code ec;
            for (const auto& name : names) {
                if (!fs::is_regular_file(in / name, ec)) missing.push_back(name);
            }
            return missing;
        }, cancellation);
    std::error_code ec;
    if (fetched.empty()) {
        logger().info("Supertonic-3 voice " + raw + " found in cache");
    } else if (!fs::is_regular_file(file, ec)) {
        throw Supertonic3Error::downloadFailed("voice " + raw + " missing after download");
    }
    return file;
}

Supertonic3VoiceStyle Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice voice,
                                                                    const std::optional<fs::path>& directory,
                                                                    ProgressHandler progressHandler,
                                                                    const platform::CancellationToken& cancellation) {
    const fs::path file = downloadVoiceStyle(voice, directory, progressHandler, cancellation);
    TtsCachedModelLoader::Options options;
    options.unmended = [&file](std::exception_ptr loadFailure, const std::string& note) {
        return std::make_exception_ptr(
            Supertonic3Error::voiceStyleLoadFailed(file.string(), describeException(loadFailure) + "; " + note));
    };
    return TtsCachedModelLoader::loadRepairing(
        {repositoryDirectory(directory), {supertonic3_voice::fileName(voice)}}, logger(),
        [&] { return Supertonic3VoiceStyle::load(file); },
        [&](const platform::CancellationToken& token) { downloadVoiceStyle(voice, directory, progressHandler, token); },
        cancellation, options);
}

}  // namespace murmel
