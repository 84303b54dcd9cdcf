/*
 * Makes sure a PocketTTS language pack and its extras are on disk under the TTS model cache,
 * fetching them from the Hugging Face repository when needed. ensureModels downloads a whole pack
 * when ensurePresent finds required files lacking, then checks the pack is complete. For a pack
 * already cached, it instead backfills single tables through downloaderBackfill, which fetches
 * only when the local size differs. ensureMimiEncoder and ensurePackMimiEncoder fetch
 * voice-cloning encoders, and the per-language one falls back to nothing on failure. ensureVoice
 * validates a fetched voice before it takes its place and loads it with repair, and cancellation
 * is rethrown wherever another failure would be logged and swallowed.
 */
#include "Murmel/TTS/PocketTts/Assets/PocketTtsResourceDownloader.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/Download/AssetDownloader.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/Shared/Download/ModelCache.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/Shared/Download/RetryPolicy.hpp"
#include "Murmel/TTS/PocketTts/Assets/PocketTtsConstantsLoader.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/Shared/TtsCacheDirectory.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Platform/Text/UTF8.hpp"

#include <atomic>
#include <unistd.h>

namespace murmel {

namespace fs = std::filesystem;

namespace {

// Every remote path is resolved against this branch of the repository.
constexpr const char* downloaderRevision = "main";
constexpr const char* downloaderBosBeforeVoice = "bos_before_voice.bin";

// Any precision other than fp16 is logged as "int8".
std::string downloaderPrecisionName(PocketTtsPrecision precision) { return precision == PocketTtsPrecision::fp16 ? "fp16" : "int8"; }

// Turns any exception into text for log lines; an exception not derived from std::exception
// becomes "unknown error".
std::string downloaderDescription(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// A cancellation is never turned into a logged fallback: it goes to the caller as it came.
void downloaderRethrowCancellation(std::exception_ptr error) {
    if (RetryPolicy::isCancellation(error)) std::rethrow_exception(error);
}

std::string downloaderJoined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

platform::URL downloaderResolve(const std::string& path) {
    return ModelRegistry::resolveModel(Repo(Repo::pocketTts).remotePath(), path, downloaderRevision);
}

std::vector<std::byte> downloaderFetch(const std::string& path, const std::string& description,
                                       const platform::CancellationToken& cancellation) {
    // Cancellation and offline mode are both checked before any request, so an offline run fails
    // with networkDisabled naming the URL instead of touching the network.
    cancellation.throwIfCancelled();
    const auto url = downloaderResolve(path);
    if (ModelHub::offlineMode()) throw DownloadError::networkDisabled("fetchData(" + url.absoluteString() + ")");
    return AssetDownloader::fetchData(url, description, *HFClient::session(), PocketTtsResourceDownloader::logger(), cancellation);
}

std::int64_t downloaderFileSize(const fs::path& file) {
    std::error_code ec;
    // -1 stands for absent, not a regular file, or a size that cannot be read. Callers can
    // therefore compare the result directly with an expected byte count without a separate
    // existence check.
    if (!fs::is_regular_file(file, ec)) return -1;
    const auto size = fs::file_size(file, ec);
    return ec ? -1 : static_cast<std::int64_t>(size);
}

// Fetches a raw float table of `expectedBytes` into `destination` unless a file of that size is there.
// A cached file of another size (an error page or a cut transfer written by an older version) is
// replaced; a fetched body of another size is refused before anything is written. Returns the bytes
// written, or nothing when the cached file was kept.
std::optional<std::size_t> downloaderBackfill(const std::string& remotePath, const std::string& description,
                                              const fs::path& destination, std::int64_t expectedBytes,
                                              const platform::CancellationToken& cancellation,
                                              const std::function<void()>& beforeFetch = {}) {
    const auto cached = downloaderFileSize(destination);
    // Example: a cached 4096-byte file with expectedBytes 4096 is kept and nothing is fetched,
    // while a 512-byte file, or no file, goes on to a fetch.
    if (cached == expectedBytes) return std::nullopt;
    fs::create_directories(destination.parent_path());
    // The warning appears only when a file was there at the wrong size; a missing file is fetched
    // with no warning.
    if (cached >= 0) {
        PocketTtsResourceDownloader::logger().warning(destination.filename().string() + " has " + std::to_string(cached) +
                                                      " bytes, expected " + std::to_string(expectedBytes) + "; fetching it again");
    }
    // beforeFetch runs only when a fetch really happens, so its log line never appears for a kept
    // file.
    if (beforeFetch) beforeFetch();
    const auto bytes = downloaderFetch(remotePath, description, cancellation);
    // The size is checked before writing, so a wrong-sized body never replaces what is cached.
    if (static_cast<std::int64_t>(bytes.size()) != expectedBytes) {
        throw PocketTTSError::downloadFailed(destination.filename().string() + " has " + std::to_string(bytes.size()) +
                                             " bytes, expected " + std::to_string(expectedBytes));
    }
    AssetDownloader::defaultDataWriter()(bytes, destination);
    return bytes.size();
}

void downloaderRemoveUnusedFlowlmVariant(const fs::path& languageRoot, PocketTtsPrecision keeping) {
    // Selects the file to delete: keeping fp16 deletes flowlmStepV2File, and keeping int8 deletes
    // flowlmStepFileName.
    const std::string name = keeping == PocketTtsPrecision::fp16 ? ModelNames::PocketTTS::flowlmStepV2File
                                                                 : ModelNames::PocketTTS::flowlmStepFileName;
    std::error_code ec;
    const fs::path target = languageRoot / name;
    // symlink_status makes a dangling link count as present, so it is removed too, and remove_all
    // also clears a directory bundle. A failure is logged and never thrown.
    if (!fs::exists(fs::symlink_status(target, ec))) return;
    fs::remove_all(target, ec);
    if (ec) {
        PocketTtsResourceDownloader::logger().warning("Failed to remove unused PocketTTS variant " + name + ": " + ec.message());
    } else {
        PocketTtsResourceDownloader::logger().info("Removed unused PocketTTS variant on disk: " + name);
    }
}

void downloaderEnsureBosBeforeVoice(PocketTtsLanguage language, const fs::path& languageRoot,
                                    const platform::CancellationToken& cancellation) {
    const std::string raw = PocketTtsLanguages::rawValue(language);
    // Targets the constants_bin folder under the language root. Failures are thrown to the caller,
    // which in ensureModels logs them.
    const auto written = downloaderBackfill(
        PocketTtsLanguages::repoSubdirectory(language) + "/constants_bin/" + downloaderBosBeforeVoice,
        std::string(downloaderBosBeforeVoice) + " (" + raw + ")", languageRoot / ModelNames::PocketTTS::constantsBinDir / downloaderBosBeforeVoice,
        PocketTtsResourceDownloader::bosBeforeVoiceBytes, cancellation,
        [&] { PocketTtsResourceDownloader::logger().info("Backfilling bos_before_voice.bin for cached " + raw + " pack..."); });
    if (written) PocketTtsResourceDownloader::logger().info("Wrote bos_before_voice.bin (" + std::to_string(*written) + " bytes)");
}

void downloaderEnsureSpeakerProjWeight(PocketTtsLanguage language, const fs::path& languageRoot,
                                       const platform::CancellationToken& cancellation) {
    const std::string raw = PocketTtsLanguages::rawValue(language);
    const std::string name = ModelNames::PocketTTS::speakerProjWeightFile;
    // Any failure other than cancellation, including a wrong size from the hub, is logged at debug
    // and swallowed, so a pack without this file still loads.
    try {
        const auto written = downloaderBackfill(PocketTtsLanguages::repoSubdirectory(language) + "/constants_bin/" + name,
                                                name + " (" + raw + ")", languageRoot / ModelNames::PocketTTS::constantsBinDir / name,
                                                PocketTtsResourceDownloader::projectionBytes, cancellation);
        if (written) {
            PocketTtsResourceDownloader::logger().info("Backfilled speaker_proj_weight.bin for " + raw + " (" +
                                                       std::to_string(*written) + " bytes)");
        }
    } catch (...) {
        downloaderRethrowCancellation(std::current_exception());
        PocketTtsResourceDownloader::logger().debug("No speaker_proj_weight.bin for " + raw + " (" +
                                                    downloaderDescription(std::current_exception()) +
                                                    "); voice cloning there is unaffected or unsupported.");
    }
}

void downloaderEnsureEncoderRecoverPinv(const fs::path& repoDir, const platform::CancellationToken& cancellation) {
    const std::string name = ModelNames::PocketTTS::encoderRecoverPinvFile;
    // Both the remote path and the local path are the bare file name, so the file sits at the
    // repository root, shared by every language rather than inside a language folder.
    const auto written = downloaderBackfill(name, name, repoDir / name, PocketTtsResourceDownloader::projectionBytes, cancellation, [] {
        PocketTtsResourceDownloader::logger().info("Fetching encoder_recover_pinv.bin (voice-clone reprojection)...");
    });
    if (written) PocketTtsResourceDownloader::logger().info("Wrote encoder_recover_pinv.bin (" + std::to_string(*written) + " bytes)");
}

void downloaderTryEnsureEncoderRecoverPinv(const fs::path& repoDir, const platform::CancellationToken& cancellation) {
    try {
        downloaderEnsureEncoderRecoverPinv(repoDir, cancellation);
    } catch (...) {
        // Cancellation still escapes; any other failure leaves the file missing and is logged as a
        // warning.
        downloaderRethrowCancellation(std::current_exception());
        PocketTtsResourceDownloader::logger().warning(
            "Failed to fetch encoder_recover_pinv.bin: " + downloaderDescription(std::current_exception()) +
            ". Non-English live voice cloning will not re-project correctly until it is available; other paths are unaffected.");
    }
}

std::vector<std::string> downloaderIncomplete(const fs::path& folder, const std::set<std::string>& names) {
    return ModelCache::incompleteFiles(folder, names);
}

}  // namespace

// A single logger, built on first use and shared by the class and the file-local helpers.
const AppLogger& PocketTtsResourceDownloader::logger() {
    static const AppLogger instance("PocketTtsResourceDownloader");
    return instance;
}

fs::path PocketTtsResourceDownloader::modelsRoot(const std::optional<fs::path>& directory) {
    // An explicit directory gets the models subdirectory appended; without one, the default cache
    // location is used.
    return directory ? *directory / TtsCacheDirectory::modelsSubdirectory : TtsCacheDirectory::modelsLocation(std::nullopt);
}

fs::path PocketTtsResourceDownloader::repoDirectory(const std::optional<fs::path>& directory) {
    // The default cache directory is ensured only when no directory is given; a caller-supplied
    // directory is used as is.
    if (!directory) TtsCacheDirectory::ensure();
    return modelsRoot(directory) / Repo(Repo::pocketTts).folderName();
}

fs::path PocketTtsResourceDownloader::languageRoot(PocketTtsLanguage language, const std::optional<fs::path>& directory) {
    return repoDirectory(directory) / PocketTtsLanguages::repoSubdirectory(language);
}

bool PocketTtsResourceDownloader::isReprojectionPack(PocketTtsLanguage language) {
    // True for any language whose layer count differs from 6, and for english whatever its count.
    return PocketTtsLanguages::transformerLayers(language) != 6 || PocketTtsLanguages::rawValue(language) == "english";
}

std::set<std::string> PocketTtsResourceDownloader::requiredFiles(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
    const auto models = ModelNames::PocketTTS::requiredModels(precision, placement);
    std::set<std::string> names(models.begin(), models.end());
    // An interrupted pack download can leave "constants_bin" without the tables every load reads.
    for (const char* table : {"bos_emb.bin", "text_embed_table.bin", "tokenizer.model"}) {
        // Tables are recorded as paths relative to the language root, under the constants_bin
        // folder name.
        names.insert(std::string(ModelNames::PocketTTS::constantsBinDir) + "/" + table);
    }
    return names;
}

bool PocketTtsResourceDownloader::shouldSkipAsset(const std::string& path, const std::set<std::string>& required) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Splits on '/' and drops empty pieces, so "a//b/" yields a and b.
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        const auto piece = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) pieces.push_back(piece);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    const auto endsWith = [](const std::string& text, const std::string& suffix) {
        return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    // last is the text after the final '/', or the whole path when it has none.
    const std::string last = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    if (last == ".DS_Store" || last == "verify.wav") return true;
    // Anything that is, or lies inside, an .mlpackage is never downloaded.
    if (endsWith(last, ".mlpackage") || path.find(".mlpackage/") != std::string::npos) return true;
    // Only the first .mlmodelc piece decides, and its whole subtree is skipped unless that exact
    // name is in `required`. Example: "x/a.mlmodelc/weights/w.bin" is kept only if "a.mlmodelc" is
    // required.
    for (const auto& piece : pieces) {
        if (endsWith(piece, ".mlmodelc")) {
            if (!required.count(piece)) return true;
            break;
        }
    }
    for (const auto& piece : pieces) {
        // Only a piece exactly equal to "constants" is skipped, so "constants_bin" is still
        // fetched.
        if (piece == "constants") return true;
    }
    return false;
}

fs::path PocketTtsResourceDownloader::ensureModels(PocketTtsLanguage language, const std::optional<fs::path>& directory,
                                                   PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                                   ProgressHandler progressHandler, const platform::CancellationToken& cancellation) {
    const fs::path repoDir = repoDirectory(directory);
    const std::string subdirectory = PocketTtsLanguages::repoSubdirectory(language);
    const fs::path root = repoDir / subdirectory;
    const std::string raw = PocketTtsLanguages::rawValue(language);
    const auto models = ModelNames::PocketTTS::requiredModels(precision, placement);
    const std::set<std::string> required(models.begin(), models.end());
    // `required` holds only the model names and feeds the skip filter, while `files` adds the
    // three tables and drives the presence and completeness checks.
    const auto files = requiredFiles(precision, placement);

    const auto fetched = TtsCachedModelLoader::ensurePresent(root, files, [&](const std::vector<std::string>&) {
        logger().info("Downloading PocketTTS " + raw + " (" + downloaderPrecisionName(precision) +
                      ") language pack from HuggingFace (" + subdirectory + ")...");
        fs::create_directories(repoDir);
        // Downloads the whole language subdirectory, leaving out every path that shouldSkipAsset
        // rejects.
        ModelHub::downloadSubdirectory(
            Repo::pocketTts, subdirectory, repoDir, DownloadConfig::defaultConfig(), std::move(progressHandler),
            [required](const std::string& path) { return shouldSkipAsset(path, required); }, std::nullopt, cancellation);
    }, {}, cancellation);
    // A non-empty result takes the just-downloaded path; an empty one falls through to the
    // cached-pack path below.
    if (!fetched.empty()) {
        downloaderRemoveUnusedFlowlmVariant(root, precision);
        std::error_code ec;
        // The aneState placement needs pocketStateFile, and its absence is a hard error whose
        // message gives the path where it must be installed.
        if (placement == PocketTtsModelPlacement::aneState &&
            !fs::exists(fs::symlink_status(root / ModelNames::PocketTTS::pocketStateFile, ec))) {
            throw PocketTTSError::modelNotFound(
                std::string(ModelNames::PocketTTS::pocketStateFile) +
                " is required for the `.aneState` placement but is not published upstream. Install the stateful "
                "multifunction model pocket_flowlm_mf_state.mlmodelc at " +
                platform::utf8::printable((root / ModelNames::PocketTTS::pocketStateFile).string()) + ".");
        }
        // The download keeps what it fetched complete, but a repository that lacks a file, or a transfer
        // cut short, would otherwise only show up as a load failure much later.
        const auto stillIncomplete = downloaderIncomplete(root, files);
        if (!stillIncomplete.empty()) {
            throw PocketTTSError::downloadFailed("PocketTTS " + raw + " pack is incomplete after the download: " +
                                                 downloaderJoined(stillIncomplete));
        }
        // On this path only the shared reprojection file is added, and a failure there is only
        // logged.
        if (isReprojectionPack(language)) downloaderTryEnsureEncoderRecoverPinv(repoDir, cancellation);
        return root;
    }

    logger().info("PocketTTS " + raw + " (" + downloaderPrecisionName(precision) + ") models found in cache");
    // A cached pack is checked for the extra tables it may lack, and a leftover flowlm variant is
    // removed first.
    downloaderRemoveUnusedFlowlmVariant(root, precision);
    try {
        // A failure here is logged rather than thrown, so synthesis with shipped snapshot voices
        // still proceeds.
        downloaderEnsureBosBeforeVoice(language, root, cancellation);
    } catch (...) {
        downloaderRethrowCancellation(std::current_exception());
        logger().warning("Failed to backfill bos_before_voice.bin for " + raw + ": " + downloaderDescription(std::current_exception()) +
                         ". Cloned-voice v1 prefill will fail until this file is available; shipped snapshot voices are unaffected.");
    }
    if (isReprojectionPack(language)) {
        downloaderEnsureSpeakerProjWeight(language, root, cancellation);
        downloaderTryEnsureEncoderRecoverPinv(repoDir, cancellation);
    }
    return root;
}

fs::path PocketTtsResourceDownloader::ensureMimiEncoder(const std::optional<fs::path>& directory,
                                                        const platform::CancellationToken& cancellation) {
    const fs::path repoDir = repoDirectory(directory);
    const std::string name = ModelNames::PocketTTS::mimiEncoderFile;
    const fs::path encoder = repoDir / name;
    // An empty or half-fetched encoder folder is fetched again rather than failing every cloning load.
    if (downloaderIncomplete(repoDir, {name}).empty()) {
        logger().info("Mimi encoder found in cache");
        return encoder;
    }
    fs::create_directories(repoDir);
    logger().info("Downloading Mimi encoder for voice cloning...");
    ModelHub::downloadSubdirectory(Repo::pocketTts, name, repoDir, DownloadConfig::defaultConfig(), {}, {}, std::nullopt, cancellation);
    // Completeness is checked again after the download, and still incomplete is a hard error,
    // unlike the per-language encoder, which falls back.
    if (!downloaderIncomplete(repoDir, {name}).empty()) throw PocketTTSError::downloadFailed("Failed to download Mimi encoder model");
    return encoder;
}

std::optional<fs::path> PocketTtsResourceDownloader::ensurePackMimiEncoder(PocketTtsLanguage language,
                                                                           const std::optional<fs::path>& directory,
                                                                           const platform::CancellationToken& cancellation) {
    const std::string raw = PocketTtsLanguages::rawValue(language);
    // Every failure except cancellation ends here: it logs a warning and returns nothing, so the
    // caller uses the shared encoder instead.
    const auto fallback = [&](std::exception_ptr error) -> std::optional<fs::path> {
        downloaderRethrowCancellation(error);
        logger().warning("Failed to fetch per-language Mimi encoder for " + raw + ": " + downloaderDescription(error) +
                         ". Falling back to the shared encoder + reprojection.");
        return std::nullopt;
    };
    fs::path repoDir;
    try {
        // repoDirectory may have to ensure the default cache directory, and a failure there also
        // falls back.
        repoDir = repoDirectory(directory);
    } catch (...) {
        return fallback(std::current_exception());
    }
    const std::string relative = PocketTtsLanguages::repoSubdirectory(language) + "/" + ModelNames::PocketTTS::mimiEncoderV3File;
    const fs::path encoder = repoDir / relative;
    const auto complete = [&] { return downloaderIncomplete(repoDir, {relative}).empty(); };
    const auto download = [&](const platform::CancellationToken& token) {
        ModelHub::downloadSubdirectory(Repo::pocketTts, relative, repoDir, DownloadConfig::defaultConfig(), {}, {}, std::nullopt, token);
    };
    // Returns at once when a complete bundle is cached, before any network use.
    if (complete()) return encoder;
    try {
        fs::create_directories(repoDir);
        logger().info("Downloading per-language Mimi encoder for " + raw + " voice cloning...");
        download(cancellation);
    } catch (...) {
        return fallback(std::current_exception());
    }
    if (complete()) return encoder;
    // A bundle still incomplete after the download is fetched once more, as any cached file is mended: it
    // stays until a whole one has arrived.
    const std::string incomplete = "per-language Mimi encoder bundle for " + raw + " is incomplete";
    TtsCachedModelLoader::Options options;
    options.refetchNotice = [&](const std::string&) {
        logger().warning("Per-language Mimi encoder bundle for " + raw + " is corrupt after resume; clearing and re-downloading once...");
    };
    // When the repair's own fetch fails, that fetch failure is reported rather than the earlier
    // load failure.
    options.fetchFailed = [](std::exception_ptr, std::exception_ptr fetchFailure) { return fetchFailure; };
    try {
        TtsCachedModelLoader::loadRepairing(
            {repoDir, {relative}}, logger(),
            [&] {
                // The load step only checks completeness, and an incomplete bundle throws the
                // fixed message that the catch below recognizes.
                if (!complete()) throw PocketTTSError::downloadFailed(incomplete);
            },
            download, cancellation, options);
        return encoder;
    } catch (const PocketTTSError& error) {
        // An error starting with the incomplete message goes on to the generic warning below; any
        // other PocketTTSError goes through fallback with its description. Both paths return
        // nothing.
        if (error.message().rfind(incomplete, 0) != 0) return fallback(std::current_exception());
    } catch (...) {
        return fallback(std::current_exception());
    }
    // Reached only when the repair ended with the bundle still incomplete.
    logger().warning("Per-language Mimi encoder unavailable or incomplete for " + raw +
                     "; falling back to the shared encoder + reprojection.");
    return std::nullopt;
}

PocketTtsVoiceData PocketTtsResourceDownloader::ensureVoice(const std::string& voice, PocketTtsLanguage language,
                                                            const fs::path& languageRoot, const platform::CancellationToken& cancellation) {
    const std::string safe = PocketTtsConstantsLoader::safeVoiceName(voice);
    // This is the same filter loadVoice applies, so the file fetched here is the one loadVoice
    // will read.
    if (safe.empty()) throw PocketTTSError::processingFailed("Invalid voice name: " + voice);
    const std::string fileName = safe + ".safetensors";
    const fs::path file = languageRoot / ModelNames::PocketTTS::constantsBinDir / fileName;
    const std::string raw = PocketTtsLanguages::rawValue(language);

    const std::string relative = std::string(ModelNames::PocketTTS::constantsBinDir) + "/" + fileName;

    // The voice is parsed in a temporary file beside its place and moved there only when it loads, so a
    // bad answer never takes the voice's place.
    const auto fetchVoice = [&](const platform::CancellationToken& token) {
        logger().info("Downloading voice '" + safe + "' for " + raw + " from HuggingFace (" + fileName + ")...");
        const auto bytes = downloaderFetch(PocketTtsLanguages::repoSubdirectory(language) + "/constants_bin/" + fileName,
                                           safe + " voice prompt (" + raw + ")", token);
        static std::atomic<unsigned> counter{0};
        fs::path temporary = file;
        temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        try {
            AssetDownloader::defaultDataWriter()(bytes, temporary);
            try {
                // Validation uses the same snapshot loader that loading uses, so only a file that
                // parses can replace the voice.
                PocketTtsConstantsLoader::loadVoiceSnapshot(temporary, safe);
            } catch (...) {
                // What the hub serves now is refused: a damaged cached copy is not fetched again to mend it.
                TtsCachedModelLoader::noteRefused(languageRoot, relative, std::current_exception());
                throw;
            }
            // The rename happens only after validation; if it throws, the temporary file is
            // removed below.
            fs::rename(temporary, file);
        } catch (...) {
            std::error_code ignored;
            // Removal errors are ignored so that the original failure is the one rethrown.
            fs::remove(temporary, ignored);
            throw;
        }
        logger().info("Downloaded voice '" + safe + "' (" + std::to_string(bytes.size() / 1024) + " KB)");
    };
    // The voice is fetched when TtsCachedModelLoader::absent reports it missing, instead of using
    // the default completeness check; damage is left to the load below.
    TtsCachedModelLoader::ensurePresent(
        languageRoot, {relative}, [&](const std::vector<std::string>&) { fetchVoice(cancellation); },
        [](const fs::path& folder, const std::set<std::string>& names) { return TtsCachedModelLoader::absent(folder, names); },
        cancellation);
    // A damaged voice file would fail every synthesis with this voice for good: it is mended as every
    // cached file is, and what cannot be mended says why beside the voice's own error.
    TtsCachedModelLoader::Options options;
    options.refetchNotice = [&](const std::string& failure) {
        logger().warning("Cached voice '" + safe + "' cannot be loaded (" + failure + "); fetching it again");
    };
    // loadRepairing receives both the loader and fetchVoice, so any refetch it makes goes through
    // the same validate-then-rename step.
    return TtsCachedModelLoader::loadRepairing(
        {languageRoot, {relative}}, logger(), [&] { return PocketTtsConstantsLoader::loadVoice(voice, languageRoot); },
        fetchVoice, cancellation, options);
}

}  // namespace murmel
