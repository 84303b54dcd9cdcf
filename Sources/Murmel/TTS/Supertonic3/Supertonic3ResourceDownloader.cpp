/*
 * Makes Supertonic-3 files present in the local model cache and checks that the ones the engine
 * parses actually parse. ensureModels asks TtsCachedModelLoader::ensurePresent for the variant's
 * required files, downloading the repository through ModelHub when any is missing. It then rereads
 * "tts.json" and the character table under loadRepairing, which can fetch again when a load fails.
 * A configuration that cannot be mended is only logged, while a character table that cannot be
 * mended is thrown. Voice styles are fetched one file at a time from the voice-styles subfolder,
 * and loadVoiceStyle wraps Supertonic3VoiceStyle::load in the same repair loop. Cancellation is
 * always rethrown unchanged, and other failures become Supertonic3Error.
 */
#include "Murmel/TTS/Supertonic3/Supertonic3ResourceDownloader.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/JSONDecodingError.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/ModelCache.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Config.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3UnicodeProcessor.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/TTS/Shared/TtsCacheDirectory.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Platform/PrintableError.hpp"
#include "Platform/RegularFile.hpp"
#include "Platform/Text/UTF8.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace murmel {
namespace {

namespace fs = std::filesystem;

// The subfolder of the hub repository that downloadVoiceStyle fetches from.
constexpr const char* supertonic3VoiceStylesFolder = "voice_styles";

// Throws unless a present "tts.json" reads as what the engine takes from it; one that does not would
// silently give the default configuration until fetched again.
void supertonic3CheckConfig(const fs::path& file) {
    std::string text;
    try {
        text = platform::RegularFile::read(file, platform::RegularFile::unbounded);
    } catch (const platform::RegularFile::NotRegular& error) {
        // The kind reported by NotRegular (for example, a directory) is named in the message.
        throw platform::RuntimeError(std::string(ModelNames::Supertonic3::configFile) + " cannot be opened: not a regular file but " + error.kind());
    } catch (const std::filesystem::filesystem_error&) {
        throw platform::RuntimeError(std::string(ModelNames::Supertonic3::configFile) + " cannot be opened");
    }
    // The decoded configuration is discarded: the call matters only because it throws on content
    // the engine cannot use.
    Supertonic3Config::decode(text);
}

// The description of a Supertonic3Error without the engine's name it begins with, for quoting it inside
// another one; any other failure's description as it is.
std::string supertonic3Quoted(std::exception_ptr failure) {
    // The description is taken before the rethrow, so every path below returns from the same text.
    const std::string text = describeException(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const Supertonic3Error&) {
        // The prefix is 12 characters including the space. A description without it is returned
        // unchanged, even when the error is a Supertonic3Error.
        constexpr std::string_view engine = "Supertonic3 ";
        if (text.starts_with(engine)) return text.substr(engine.size());
    } catch (...) {
    }
    return text;
}

}  // namespace

const AppLogger& Supertonic3ResourceDownloader::logger() {
    // A function-local static, built once on the first call; C++ guarantees that this
    // initialization is thread-safe.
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
    // The set of files depends on the vector-estimator variant, so different variants can require
    // different files.
    const auto required = ModelNames::Supertonic3::requiredFiles(veVariant);
    // One download routine serves both the first fetch and loadRepairing's re-fetches, each time
    // with the token it is handed. Cancellation passes through unchanged so it is not reported as
    // a failed download.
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
    // The callback ignores the list of missing names and downloads the whole repository; a
    // non-empty result means a fetch ran.
    const bool fetched =
        !TtsCachedModelLoader::ensurePresent(
             folder, required, [&](const std::vector<std::string>&) { download(cancellation); }, {}, cancellation)
             .empty();

    if (!fetched) logger().info("Supertonic-3 assets found in cache at " + platform::utf8::printable(folder.string()));
    // The two JSON files are read here as the engine reads them, and mended as any cached file when they
    // do not parse.
    const std::string config = ModelNames::Supertonic3::configFile;
    // The configuration is checked only when this variant requires it.
    if (required.count(config)) {
        // The store falls back to the defaults for a configuration that cannot be read: what cannot be
        // mended is only logged, with why no fresh copy helped.
        TtsCachedModelLoader::Options options;
        // The exception loadRepairing reports when mending fails: the load failure's description
        // followed by the loader's note.
        options.unmended = [](std::exception_ptr loadFailure, const std::string& note) {
            return std::make_exception_ptr(platform::RuntimeError(describeException(loadFailure) + "; " + note));
        };
        // Every failure except cancellation is caught and logged, so ensureModels goes on to the
        // character table and returns normally.
        try {
            TtsCachedModelLoader::loadRepairing(
                {folder, {config}}, logger(), [&] { supertonic3CheckConfig(folder / config); }, download, cancellation, options);
        } catch (const platform::CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            logger().warning("Cached Supertonic-3 files cannot be read: " + config + " (" + error.what() + ")");
        }
    }
    // Without its character table the engine cannot run: what cannot be mended reaches the caller.
    const std::string indexer = ModelNames::Supertonic3::unicodeIndexerFile;
    if (required.count(indexer)) {
        TtsCachedModelLoader::Options options;
        options.unmended = [](std::exception_ptr loadFailure, const std::string& note) {
            // The default text is the failure's description, stripped of the engine prefix when it
            // is a Supertonic3Error.
            std::string fault = supertonic3Quoted(loadFailure);
            try {
                std::rethrow_exception(loadFailure);
            } catch (const Supertonic3Error& error) {
                // When the failure is already unicodeIndexerLoadFailed, only its subject is kept,
                // so the caller does not get the error nested inside itself.
                if (error.code() == Supertonic3Error::Code::unicodeIndexerLoadFailed) fault = error.subject();
            } catch (...) {
            }
            return std::make_exception_ptr(Supertonic3Error::unicodeIndexerLoadFailed(fault + "; " + note));
        };
        // Unlike the configuration, this call has no catch around it, so an unmendable table
        // reaches the caller.
        TtsCachedModelLoader::loadRepairing(
            {folder, {indexer}}, logger(), [&] { readUnicodeIndexer(folder / indexer); }, download, cancellation, options);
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
    // The presence test here counts a name as missing only when it is not a regular file. It uses
    // the error_code overload, so a stat failure counts as missing instead of throwing.
    const auto fetched = TtsCachedModelLoader::ensurePresent(
        folder, {relative},
        [&](const std::vector<std::string>&) {
            logger().info("Downloading Supertonic-3 voice " + raw + " from HuggingFace…");
            try {
                // The predicate is true for every path other than this voice's file, which leaves
                // the other voices unfetched. The progress handler is moved into this call.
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
    // An empty result means nothing needed fetching.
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
    // The progress handler is passed by copy here, so the original stays usable for the re-fetch
    // lambda below.
    const fs::path file = downloadVoiceStyle(voice, directory, progressHandler, cancellation);
    TtsCachedModelLoader::Options options;
    // The load's own error, once: a style that failed names its file and fault already.
    options.unmended = [&file](std::exception_ptr loadFailure, const std::string& note) {
        try {
            std::rethrow_exception(loadFailure);
        } catch (const Supertonic3Error& error) {
            // A style load that already failed as voiceStyleLoadFailed keeps its own subject and
            // detail, with only the note appended.
            if (error.code() == Supertonic3Error::Code::voiceStyleLoadFailed) {
                return std::make_exception_ptr(Supertonic3Error::voiceStyleLoadFailed(error.subject(), error.detail() + "; " + note));
            }
        } catch (...) {
        }
        // Any other failure is named against the style file's path.
        return std::make_exception_ptr(
            Supertonic3Error::voiceStyleLoadFailed(file.string(), supertonic3Quoted(loadFailure) + "; " + note));
    };
    return TtsCachedModelLoader::loadRepairing(
        {repositoryDirectory(directory), {supertonic3_voice::fileName(voice)}}, logger(),
        [&] { return Supertonic3VoiceStyle::load(file); },
        [&](const platform::CancellationToken& token) { downloadVoiceStyle(voice, directory, progressHandler, token); },
        cancellation, options);
}

std::vector<std::int64_t> Supertonic3ResourceDownloader::readUnicodeIndexer(const fs::path& file) {
    // Messages name only the file's printable name, not its folder.
    const std::string name = platform::utf8::printable(file.filename().string());
    std::string text;
    try {
        text = platform::RegularFile::read(file, platform::RegularFile::unbounded);
    } catch (const platform::RegularFile::NotRegular& error) {
        throw Supertonic3Error::unicodeIndexerLoadFailed(name + ": not a regular file but " + error.kind());
    } catch (const std::filesystem::filesystem_error& error) {
        // The system's reason for the read failure, taken from the error code.
        throw Supertonic3Error::unicodeIndexerLoadFailed(name + ": " + error.code().message());
    }
    std::vector<std::int64_t> table;
    try {
        table = Supertonic3UnicodeProcessor::decodeIndexer(text);
    } catch (const JSONDecodingError& error) {
        // The parser's message becomes the fault.
        throw Supertonic3Error::unicodeIndexerLoadFailed(error.what());
    }
    // indexerFault returns an empty string for a usable table; any other text is the reason the
    // table cannot be used.
    if (const auto fault = Supertonic3UnicodeProcessor::indexerFault(table); !fault.empty()) {
        throw Supertonic3Error::unicodeIndexerLoadFailed(fault);
    }
    return table;
}

}  // namespace murmel
