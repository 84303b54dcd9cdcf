#include "Murmel/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/AssetDownloader.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/Shared/Download/ModelCache.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/TTS/G2P/G2PModel.hpp"
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneModelCacheMigrationCoordinator.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "Murmel/TTS/Shared/LexiconAssetCache.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "Murmel/TTS/Shared/TtsCacheDirectory.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Platform/ML/MLModelManifest.hpp"
#include "Platform/PrintableError.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Platform/Text/UnicodeScalar.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/RegularFile.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <span>

namespace murmel {
namespace {

namespace fs = std::filesystem;

constexpr const char* g2pRemoteRepo = "Tidewell/kokoro-82m-coreml";
constexpr const char* japaneseG2PRemoteSubdir = "ANE-ja/assets";
constexpr const char* g2pSubdir = "g2p";
constexpr std::array<const char*, 5> japaneseG2PFiles{"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"};
constexpr const char* kokoroRemoteRepo = "Tidewell/kokoro-82m-coreml";
// The folder below the models directory that holds the shared lexicon caches and neural G2P models.
constexpr const char* kokoroSharedFolder = "kokoro";

using KokoroBytesCheck = std::function<void(std::span<const std::byte> bytes)>;

std::string_view kokoroText(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// One file of the repository at "main", fetched whole into memory (stopped by `cancellation`), checked with
// `check` (when given; it throws for content that must not be kept), written atomically to `destination`
// and logged as cached.
void kokoroFetchSingleFile(const std::string& remotePath, const fs::path& destination, const std::string& localName,
                           const std::string& description, const KokoroBytesCheck& check,
                           const platform::CancellationToken& cancellation) {
    const auto url = ModelRegistry::resolveModel(kokoroRemoteRepo, remotePath, "main");
    const auto data =
        AssetDownloader::fetchData(url, description, *HFClient::session(), KokoroAneResourceDownloader::logger(), cancellation);
    if (check) check(data);
    AssetDownloader::defaultDataWriter()(data, destination);
    KokoroAneResourceDownloader::logger().info("Cached " + localName + " (" + std::to_string(data.size() / 1024) + " KB)");
}

// A lexicon cache must be a JSON object: anything else would be cached and refused by every load.
void kokoroCheckLexiconJSON(std::span<const std::byte> bytes, const std::string& fileName) {
    const auto document = platform::parseJSONOrDiscarded(kokoroText(bytes));
    if (document.is_discarded() || !document.is_object()) {
        throw DownloadError::invalidArtifact(fileName, "not a JSON object");
    }
}

// The lexicon file `fileName` in the shared "kokoro" folder `folder`, kept by the one rule of the shared
// lexicon files (LexiconAssetCache::ensureFile): a file that is there is taken as it is, a missing one is
// fetched from the top of the repository. `check` refuses fetched bytes (none: the English lexicon's).
fs::path kokoroEnsureLexiconFile(const fs::path& folder, const std::string& fileName, const LexiconAssetCache::Check& check = {},
                                 const platform::CancellationToken& cancellation = {}) {
    if (fileName.empty() || fileName == "." || fileName == ".." || fileName.find('/') != std::string::npos ||
        fileName.find('\\') != std::string::npos || fileName.find('\0') != std::string::npos) {
        // The name becomes a path inside the cache and on the hub: only a plain file name may.
        throw KokoroAneError::downloadFailed("Invalid lexicon file name: " + fileName);
    }
    return LexiconAssetCache::ensureFile(folder, fileName, KokoroAneResourceDownloader::logger(), check, cancellation);
}

// The voice name reduced to its Unicode letters, numbers and "_": what may appear in a path.
std::string kokoroReducedVoiceName(const std::string& voice) {
    std::u32string scalars;
    platform::utf8::decode(voice, false, scalars);
    std::string reduced;
    for (const char32_t c : scalars) {
        if (c == U'_' || platform::unicode::isLetter(c) || platform::unicode::isNumberCategory(c)) {
            platform::utf8::append(reduced, c);
        }
    }
    return reduced;
}

std::string kokoroKilobytes(std::size_t bytes) { return std::to_string(bytes / 1024); }

// The whole file, or nothing when it cannot be read; opened once and never waited on, so a FIFO or a
// device in its place counts as a damaged entry.
std::optional<std::string> kokoroReadSmallFile(const fs::path& path) {
    try {
        return platform::RegularFile::read(path, platform::RegularFile::unbounded);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Throws unless a present entry of the model set can serve: a bundle whose manifest reads, a voice of the
// pack's size, a vocabulary that is a JSON object. What the store would refuse on load is fetched again
// instead of failing every load.
void kokoroCheckModelEntry(const fs::path& folder, const std::string& name) {
    const fs::path path = folder / name;
    std::error_code ec;
    if (name.ends_with(".mlmodelc")) {
        platform::MLModelManifest::read(path);
        return;
    }
    if (name.ends_with(".bin")) {
        if (!fs::is_regular_file(path, ec) ||
            fs::file_size(path, ec) != static_cast<std::uintmax_t>(KokoroAneVoicePack::byteCount) || ec) {
            throw KokoroAneError::invalidVoicePack(name + " is not " + std::to_string(KokoroAneVoicePack::byteCount) + " bytes");
        }
        return;
    }
    if (name.ends_with(".json")) {
        const auto text = kokoroReadSmallFile(path);
        if (!text) throw KokoroAneError::vocabMissing(path);
        const auto document = platform::parseJSONOrDiscarded(*text);
        if (document.is_discarded() || !document.is_object()) throw KokoroAneError::vocabParseFailed(path, "not a JSON object");
    }
}

bool kokoroModelEntryUsable(const fs::path& folder, const std::string& name) {
    try {
        kokoroCheckModelEntry(folder, name);
        return true;
    } catch (...) {
        return false;
    }
}

// The body of `path` in the Kokoro repository at "main", or nothing when it cannot be had (offline,
// an unresolvable URL, a transport error, a status outside 200…299, an HTML or empty body), with why in
// `failure` when given. A cancelled fetch is no missing file: platform::CancellationError passes through.
std::optional<std::vector<std::byte>> kokoroFetchOptional(const std::string& path, const std::string& description,
                                                          const platform::CancellationToken& cancellation,
                                                          std::string* failure = nullptr) {
    if (HFClient::offlineMode()) {
        if (failure) *failure = TtsCachedModelLoader::offlineNote;
        return std::nullopt;
    }
    try {
        const auto url = ModelRegistry::resolveModel(kokoroRemoteRepo, path, "main");
        return AssetDownloader::fetchData(url, description, *HFClient::session(), KokoroAneResourceDownloader::logger(),
                                          cancellation);
    } catch (const std::exception& error) {
        TtsCachedModelLoader::throwIfCancellation(std::current_exception(), cancellation);
        KokoroAneResourceDownloader::logger().debug("Could not fetch " + description + ": " + error.what());
        if (failure) *failure = error.what();
        return std::nullopt;
    }
}

}  // namespace

std::exception_ptr KokoroAneResourceDownloader::unmended(std::exception_ptr loadFailure, const std::string& note) {
    try {
        std::rethrow_exception(loadFailure);
    } catch (const KokoroAneError& error) {
        const std::string text = error.text() + "; " + note;
        switch (error.code()) {
            case KokoroAneError::Code::modelNotLoaded: return std::make_exception_ptr(KokoroAneError::modelNotLoaded(text));
            case KokoroAneError::Code::downloadFailed: return std::make_exception_ptr(KokoroAneError::downloadFailed(text));
            case KokoroAneError::Code::invalidVoicePack: return std::make_exception_ptr(KokoroAneError::invalidVoicePack(text));
            case KokoroAneError::Code::vocabParseFailed:
                return std::make_exception_ptr(KokoroAneError::vocabParseFailed(error.location(), text));
            default: return loadFailure;
        }
    } catch (...) {
        return TtsCachedModelLoader::withNote(loadFailure, note);
    }
}

const AppLogger& KokoroAneResourceDownloader::logger() {
    static const AppLogger instance("KokoroAneResourceDownloader");
    return instance;
}

fs::path KokoroAneResourceDownloader::modelsDirectory(const std::optional<fs::path>& directory) {
    return TtsCacheDirectory::models(directory, false);
}

fs::path KokoroAneResourceDownloader::repositoryDirectory(KokoroAneVariant variant, const std::optional<fs::path>& directory) {
    return modelsDirectory(directory) / kokoro_ane_variant::repo(variant).folderName();
}

std::set<std::string> KokoroAneResourceDownloader::requiredModelNames(KokoroAneVariant variant) {
    return ModelNames::getRequiredModelNames(kokoro_ane_variant::repo(variant), std::nullopt);
}

fs::path KokoroAneResourceDownloader::ensureModels(KokoroAneVariant variant, const std::optional<fs::path>& directory,
                                                   ProgressHandler progressHandler,
                                                   const platform::CancellationToken& cancellation) {
    return ensureModels(variant, directory, std::move(progressHandler), cancellation,
                        KokoroAneModelCacheMigrationCoordinator::shared());
}

fs::path KokoroAneResourceDownloader::ensureModels(KokoroAneVariant variant, const std::optional<fs::path>& directory,
                                                   ProgressHandler progressHandler,
                                                   const platform::CancellationToken& cancellation,
                                                   KokoroAneModelCacheMigrationCoordinator& coordinator) {
    const fs::path models = modelsDirectory(directory);
    const Repo repo = kokoro_ane_variant::repo(variant);
    const fs::path repoDirectory = models / repo.folderName();
    const auto required = requiredModelNames(variant);
    const std::string variantName(rawValue(variant));

    try {
        coordinator.repairIfNeeded(repo, models, repoDirectory, progressHandler, cancellation);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        // The repair put the old bundles back: they served until now and go on serving, rather than
        // leaving the engine without models until the hub has better ones.
        logger().warning("Kokoro ANE cache migration for " + variantName + " did not complete (" + error.what() +
                         "); keeping the cached bundles");
    }

    const auto download = [&](const platform::CancellationToken& token) {
        logger().info("Downloading Kokoro models for " + variantName + " from the model hub");
        ModelHub::download(repo, models, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler, std::nullopt, token);
    };
    const auto fetched =
        TtsCachedModelLoader::ensurePresent(repoDirectory, required, [&](const std::vector<std::string>&) { download(cancellation); },
                                            {}, cancellation);
    std::vector<std::string> damaged;
    for (const auto& name : required) {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(repoDirectory / name, ec))) continue;
        if (!kokoroModelEntryUsable(repoDirectory, name)) damaged.push_back(name);
    }
    if (damaged.empty()) {
        if (fetched.empty()) logger().info("Kokoro models for " + variantName + " found in cache at " + repoDirectory.string());
        return repoDirectory;
    }
    std::string names;
    for (const auto& name : damaged) names += (names.empty() ? "" : ", ") + name;
    logger().warning("Cached Kokoro files for " + variantName + " cannot be used and are fetched again: " + names);
    // What still fails its check says why no fresh copy helped, as every mended load does.
    TtsCachedModelLoader::Options options;
    options.unmended = unmended;
    TtsCachedModelLoader::loadRepairing(
        {repoDirectory, damaged}, logger(),
        [&] {
            for (const auto& name : damaged) kokoroCheckModelEntry(repoDirectory, name);
        },
        download, cancellation, options);
    return repoDirectory;
}

namespace {

// Why the cached voice pack `file` cannot serve ("4096 bytes", "unreadable"), or nothing when it is a
// whole pack's size.
std::optional<std::string> kokoroVoicePackDefect(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (!ec && size == static_cast<std::uintmax_t>(KokoroAneVoicePack::byteCount)) return std::nullopt;
    return ec ? std::string("unreadable") : std::to_string(size) + " bytes";
}

// Why a fetch of a voice pack brought no whole copy.
struct KokoroVoiceFetchFailure {
    std::string reasons;                   // "<remote path>: <why>[; voices/<name>.json: <why>]"
    bool refused = false;                  // the hub served a form that was refused
    std::optional<KokoroAneError> damaged;  // the refusal of a whole raw table whose values cannot serve
};

// Fetches the voice pack `reduced` of `variant` to `repoDirectory` / `localName`: the raw table, then, for
// the shared english/spanish/french repository, its JSON form; only a whole, finite table is written
// (atomically) and noted as fetched. Returns nothing once it is written, otherwise why not. Throws the
// file system's errors of writing it, and platform::CancellationError.
std::optional<KokoroVoiceFetchFailure> kokoroFetchVoicePack(const std::string& reduced, const std::string& localName,
                                                            const fs::path& repoDirectory, KokoroAneVariant variant,
                                                            const platform::CancellationToken& cancellation) {
    const fs::path destination = repoDirectory / localName;
    const auto& logger = KokoroAneResourceDownloader::logger();
    const std::string variantName(rawValue(variant));
    logger.info("Downloading voice pack '" + reduced + "' (" + variantName + ") from HuggingFace...");
    const Repo repo = kokoro_ane_variant::repo(variant);
    const std::string remotePath = repo.subPath().value_or("") + "/" + localName;
    KokoroVoiceFetchFailure failure;
    std::string rawFailure;
    if (const auto raw = kokoroFetchOptional(remotePath, reduced + " voice pack", cancellation, &rawFailure)) {
        // Only a whole, finite table is kept: a wrong length or a non-finite value would be cached and
        // refused by every later load.
        bool usable = false;
        if (static_cast<std::int64_t>(raw->size()) == KokoroAneVoicePack::byteCount) {
            try {
                KokoroAneVoicePack::fromBinary(*raw, reduced);
                usable = true;
            } catch (const KokoroAneError& refusal) {
                logger.warning("Downloaded voice pack '" + reduced + "' refused: " + refusal.what());
                failure.damaged = refusal;
                rawFailure = "the hub's copy is damaged: " + refusal.text();
            }
        } else {
            rawFailure = "the hub's copy is " + std::to_string(raw->size()) + " bytes, not " + std::to_string(KokoroAneVoicePack::byteCount);
        }
        if (usable) {
            AssetDownloader::defaultDataWriter()(*raw, destination);
            TtsCachedModelLoader::noteFetched(repoDirectory, {localName});
            logger.info("Downloaded voice pack '" + reduced + "' (" + kokoroKilobytes(raw->size()) + " KB)");
            return std::nullopt;
        }
        failure.refused = true;
    }
    failure.reasons = remotePath + ": " + rawFailure;
    if (repo.rawValue() == "Tidewell/kokoro-82m-coreml/ANE") {
        std::string jsonFailure;
        const std::string jsonPath = "voices/" + reduced + ".json";
        if (const auto json = kokoroFetchOptional(jsonPath, reduced + " voice pack (json)", cancellation, &jsonFailure)) {
            std::optional<KokoroAneVoicePack> pack;
            try {
                pack.emplace(KokoroAneVoicePack::fromJSON(
                    std::string_view(reinterpret_cast<const char*>(json->data()), json->size()), reduced));
            } catch (const std::exception& refusal) {
                logger.warning("Voice pack '" + reduced + "' (json) refused: " + refusal.what());
                jsonFailure = refusal.what();
                failure.refused = true;
            }
            if (pack) {
                AssetDownloader::defaultDataWriter()(pack->binaryData(), destination);
                TtsCachedModelLoader::noteFetched(repoDirectory, {localName});
                logger.info("Converted voice pack '" + reduced + "' from voices/" + reduced + ".json (" +
                            kokoroKilobytes(json->size()) + " KB → 510 KB)");
                return std::nullopt;
            }
        }
        failure.reasons += "; " + jsonPath + ": " + jsonFailure;
    }
    return failure;
}

}  // namespace

fs::path KokoroAneResourceDownloader::ensureVoicePack(const std::string& voice, const fs::path& repoDirectory,
                                                      KokoroAneVariant variant,
                                                      const platform::CancellationToken& cancellation) {
    const std::string reduced = kokoroReducedVoiceName(voice);
    if (reduced.empty()) throw KokoroAneError::downloadFailed("Invalid voice name: " + voice);
    const std::string localName =
        (kokoro_ane_variant::useVoicesSubdir(variant) ? "voices/" : "") + reduced + ".bin";
    const fs::path destination = repoDirectory / localName;

    std::error_code ec;
    if (fs::exists(fs::symlink_status(destination, ec))) {
        if (!kokoroVoicePackDefect(destination)) return destination;
        // A cut-off or foreign file would fail every load of the voice: it is mended as every cached file
        // is. It stays until a whole one has arrived; offline, or when no whole copy can be had, the caller
        // learns that it is damaged and why no fresh copy came, never that the voice does not exist; and a
        // copy the hub served that was refused is not fetched again to mend it before cleanup().
        const auto fault = [&] {
            const auto defect = kokoroVoicePackDefect(destination);
            return defect ? std::optional<std::string>("cached voice pack '" + reduced + "' at " + destination.string() + " is " +
                                                       *defect + ", not " + std::to_string(KokoroAneVoicePack::byteCount))
                          : std::nullopt;
        };
        TtsCachedModelLoader::Options options;
        options.unmended = unmended;
        options.refetchNotice = [&](const std::string&) {
            logger().warning("Cached voice pack '" + reduced + "' is " + kokoroVoicePackDefect(destination).value_or("whole") +
                             ", not " + std::to_string(KokoroAneVoicePack::byteCount) + "; fetching it again");
        };
        TtsCachedModelLoader::loadRepairing(
            {repoDirectory, {localName}}, logger(),
            [&] {
                if (const auto found = fault()) throw KokoroAneError::invalidVoicePack(*found);
            },
            [&](const platform::CancellationToken& token) {
                const auto failed = kokoroFetchVoicePack(reduced, localName, repoDirectory, variant, token);
                if (!failed) return;
                const auto why = std::make_exception_ptr(platform::RuntimeError(failed->reasons));
                if (failed->refused) TtsCachedModelLoader::noteRefused(repoDirectory, localName, why);
                std::rethrow_exception(why);
            },
            cancellation, options);
        return destination;
    }
    // Offline the voice cannot be had, whether or not the hub has it: say so rather than that it does
    // not exist.
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled(reduced + " voice pack");
    if (!fs::exists(destination.parent_path(), ec)) fs::create_directories(destination.parent_path());
    const auto failed = kokoroFetchVoicePack(reduced, localName, repoDirectory, variant, cancellation);
    if (!failed) return destination;
    // The refusal of a whole table the hub serves with values that cannot serve: when no other form
    // arrived, it is the reason the voice cannot be used, not that the voice does not exist.
    const auto error =
        failed->damaged
            ? std::make_exception_ptr(KokoroAneError::invalidVoicePack("the hub's voice pack '" + reduced + "' is damaged: " +
                                                                       failed->damaged->text()))
            : std::make_exception_ptr(KokoroAneError::voiceNotFound(voice, variant, kokoro_ane_variant::knownVoices(variant)));
    // A repair of a damaged cached copy that fetched it (the load of its values) is not fetched again
    // while the hub serves what was refused.
    if (failed->refused) TtsCachedModelLoader::noteRefused(repoDirectory, localName, error);
    std::rethrow_exception(error);
}

fs::path KokoroAneResourceDownloader::ensureMandarinG2P(const fs::path& repoDirectory, ProgressHandler,
                                                       const platform::CancellationToken& cancellation) {
    const fs::path folder = repoDirectory / KokoroAneConstants::g2pSubdir;
    if (!fs::exists(folder)) fs::create_directories(folder);
    const std::pair<const char*, KokoroBytesCheck> files[] = {
        {KokoroAneConstants::g2pPinyinPhrasesFile,
         [](std::span<const std::byte> bytes) { MandarinPinyinDict::parsePhrases(kokoroText(bytes)); }},
        {KokoroAneConstants::g2pPinyinSingleFile,
         [](std::span<const std::byte> bytes) { MandarinPinyinDict::parseSingles(kokoroText(bytes)); }},
    };
    for (const auto& [name, check] : files) {
        const fs::path destination = folder / name;
        std::error_code ec;
        if (fs::exists(fs::symlink_status(destination, ec))) continue;
        logger().info(std::string("Downloading Mandarin G2P asset '") + name + "' from " + g2pRemoteRepo + "/" +
                      KokoroAneConstants::g2pRemoteSubdir + "/...");
        // A dictionary that does not parse would be cached and refused by every later build.
        kokoroFetchSingleFile(std::string(KokoroAneConstants::g2pRemoteSubdir) + "/" + name, destination, name,
                              std::string("Mandarin G2P asset ") + name, check, cancellation);
        TtsCachedModelLoader::noteFetched(folder, {name});
    }
    return folder;
}

std::optional<fs::path> KokoroAneResourceDownloader::ensureMandarinJiebaHmm(const fs::path& repoDirectory,
                                                                             const platform::CancellationToken& cancellation) {
    const fs::path folder = repoDirectory / KokoroAneConstants::g2pSubdir;
    try {
        if (!fs::exists(folder)) fs::create_directories(folder);
    } catch (const std::exception& error) {
        logger().warning(std::string("Could not create jieba HMM cache dir: ") + error.what());
        return std::nullopt;
    }
    for (const char* name : {KokoroAneConstants::jiebaHmmStartFile, KokoroAneConstants::jiebaHmmTransFile,
                             KokoroAneConstants::jiebaHmmEmitFile}) {
        const fs::path destination = folder / name;
        std::error_code ec;
        if (fs::exists(fs::symlink_status(destination, ec))) continue;
        logger().info(std::string("Downloading jieba HMM asset '") + name + "' from " + g2pRemoteRepo + "/" +
                      KokoroAneConstants::g2pRemoteSubdir + "/...");
        try {
            kokoroFetchSingleFile(std::string(KokoroAneConstants::g2pRemoteSubdir) + "/" + name, destination, name,
                                  std::string("jieba HMM asset ") + name, {}, cancellation);
            TtsCachedModelLoader::noteFetched(folder, {name});
        } catch (const std::exception& error) {
            // A stopped request is no missing table to go on without.
            TtsCachedModelLoader::throwIfCancellation(std::current_exception(), cancellation);
            logger().warning(std::string("Jieba HMM asset '") + name + "' unavailable (" + error.what() +
                             "); HMM segmentation disabled.");
            return std::nullopt;
        }
    }
    return folder;
}

std::optional<fs::path> KokoroAneResourceDownloader::ensureMandarinG2pw(const fs::path& repoDirectory,
                                                                         const platform::CancellationToken& cancellation) {
    const fs::path folder = repoDirectory / KokoroAneConstants::g2pwSubdir;
    try {
        if (!fs::exists(folder)) fs::create_directories(folder);
    } catch (const std::exception& error) {
        logger().info(std::string("g2pW assets unavailable (could not create cache dir: ") + error.what() + ")");
        return std::nullopt;
    }
    for (const char* name : {KokoroAneConstants::g2pwVocabFile, KokoroAneConstants::g2pwPolyphonicCharsFile}) {
        const fs::path destination = folder / name;
        std::error_code ec;
        if (fs::exists(fs::symlink_status(destination, ec))) continue;
        try {
            kokoroFetchSingleFile(std::string(KokoroAneConstants::g2pwRemoteSubdir) + "/" + name, destination, name,
                                  std::string("Mandarin g2pW asset ") + name, {}, cancellation);
        } catch (const std::exception& error) {
            TtsCachedModelLoader::throwIfCancellation(std::current_exception(), cancellation);
            logger().info(std::string("g2pW asset '") + name + "' unavailable (" + error.what() +
                          ") — Mandarin G2P will run dict-only");
            return std::nullopt;
        }
    }
    const fs::path bundle = folder / KokoroAneConstants::g2pwModelBundle;
    std::error_code ec;
    if (!fs::exists(bundle, ec)) {
        logger().info("g2pW CoreML bundle missing at " + bundle.string() + " — Mandarin G2P will run dict-only");
        return std::nullopt;
    }
    return folder;
}

fs::path KokoroAneResourceDownloader::ensureLexiconCache(const std::string& fileName, const std::optional<fs::path>& directory,
                                                        const platform::CancellationToken& cancellation) {
    return kokoroEnsureLexiconFile(modelsDirectory(directory) / kokoroSharedFolder, fileName,
                                   [fileName](std::span<const std::byte> bytes) { kokoroCheckLexiconJSON(bytes, fileName); },
                                   cancellation);
}

std::optional<fs::path> KokoroAneResourceDownloader::ensureEnglishLexicon(const std::optional<fs::path>& directory,
                                                                           bool british,
                                                                           const platform::CancellationToken& cancellation) {
    try {
        const fs::path folder = modelsDirectory(directory) / kokoroSharedFolder;
        kokoroEnsureLexiconFile(folder, LexiconAssetCache::englishFileName(british), {}, cancellation);
        return folder;
    } catch (const std::exception& error) {
        // The caller asked to stop: that is no missing lexicon to go on without.
        TtsCachedModelLoader::throwIfCancellation(std::current_exception(), cancellation);
        logger().warning(std::string("English lexicon cache unavailable (") + error.what() +
                         ") — falling back to BART G2P only");
        return std::nullopt;
    }
}

void KokoroAneResourceDownloader::ensureG2PAssets(const std::optional<fs::path>& directory, ProgressHandler progressHandler,
                                                  const platform::CancellationToken& cancellation) {
    const fs::path models = modelsDirectory(directory);
    // A folder left partial by an interrupted download counts as missing: the hub completes it.
    TtsCachedModelLoader::ensurePresent(models / kokoroSharedFolder, ModelNames::G2P::requiredModels(),
                                        [&](const std::vector<std::string>&) {
                                            logger().info("Downloading shared kokoro G2P assets from HuggingFace...");
                                            ModelHub::download(Repo::kokoro, models, std::string("g2p-only"), {},
                                                               DownloadConfig::defaultConfig(), std::move(progressHandler),
                                                               std::nullopt, cancellation);
                                        }, {}, cancellation);
}

void KokoroAneResourceDownloader::prepareEnglishFrontEnd(const std::optional<fs::path>& directory, G2PModel& g2p,
                                                         const platform::CancellationToken& cancellation) {
    const auto fetch = [&directory](const platform::CancellationToken& token) { ensureG2PAssets(directory, {}, token); };
    fetch(cancellation);
    g2p.loadIfNeeded(fetch, cancellation);
    ensureEnglishLexicon(directory, false, cancellation);
}

void KokoroAneResourceDownloader::ensureMultilingualG2PAssets(const std::optional<fs::path>& directory,
                                                              ProgressHandler progressHandler,
                                                              const platform::CancellationToken& cancellation) {
    const fs::path folder = modelsDirectory(directory) / kokoroSharedFolder;
    for (const auto& name : ModelNames::MultilingualG2P::requiredModels()) {  // ascending: Decoder, Encoder
        TtsCachedModelLoader::ensurePresent(
            folder, {name},
            [&](const std::vector<std::string>&) {
                logger().info("Downloading " + name + " from HuggingFace...");
                ModelHub::downloadSubdirectory(Repo::kokoro, name, folder, DownloadConfig::defaultConfig(), progressHandler, {},
                                               std::nullopt, cancellation);
            },
            [](const fs::path& in, const std::set<std::string>& names) {
                std::vector<std::string> incomplete;
                for (const auto& bundle : names) {
                    if (!isCompiledModelComplete(in / bundle)) incomplete.push_back(bundle);
                }
                return incomplete;
            }, cancellation);
    }
}

bool KokoroAneResourceDownloader::isCompiledModelComplete(const fs::path& bundle) {
    platform::MLModelManifest manifest;
    try {
        manifest = platform::MLModelManifest::read(bundle);
    } catch (...) {
        return false;
    }
    if (!ModelCache::incompleteFiles(bundle.parent_path(), {bundle.filename().string()}).empty()) return false;
    if (manifest.kind != platform::OnnxModelKind::kindName) return true;
    // The graph the manifest's kind runs: a folder whose graph never arrived cannot load.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(bundle, ec)) {
        if (entry.path().extension() == ".onnx" && entry.is_regular_file(ec)) return true;
    }
    return false;
}

fs::path KokoroAneResourceDownloader::ensureJapaneseG2P(const fs::path& repoDirectory,
                                                       const platform::CancellationToken& cancellation) {
    const fs::path folder = repoDirectory / g2pSubdir;
    if (!fs::exists(folder)) fs::create_directories(folder);

    for (const std::string name : japaneseG2PFiles) {
        const fs::path destination = folder / name;
        const auto fetch = [&](const platform::CancellationToken& token) {
            logger().info("Downloading Japanese G2P asset '" + name + "' from " + g2pRemoteRepo + "/" +
                          japaneseG2PRemoteSubdir + "/...");
            const auto url = ModelRegistry::resolveModel(g2pRemoteRepo, std::string(japaneseG2PRemoteSubdir) + "/" + name, "main");
            // The fresh file is checked before it takes the destination's place; a bad one is dropped with
            // the downloader's temporary file and never kept.
            const AssetDownloader::FileMover validatingMover = [name](const fs::path& temporary, const fs::path& target) {
                JapaneseMecabDictionary::validateAsset(name, temporary);
                AssetDownloader::defaultFileMover()(temporary, target);
            };
            AssetDownloader::ensure({"Japanese G2P asset " + name, url, destination, true,
                                     AssetDownloader::TransferMode::file(validatingMover)},
                                    *HFClient::session(), logger(), token);
        };
        TtsCachedModelLoader::ensurePresent(folder, {name}, [&](const std::vector<std::string>&) { fetch(cancellation); },
                                            TtsCachedModelLoader::absent, cancellation);
        // A cached file that fails validation is fetched again as any damaged cached file is: it stays
        // until a valid replacement has arrived.
        TtsCachedModelLoader::Options options;
        options.unmended = unmended;
        options.refetchNotice = [&](const std::string& failure) {
            logger().warning("Cached Japanese G2P asset '" + name + "' rejected (" + failure + "); re-downloading");
        };
        TtsCachedModelLoader::loadRepairing({folder, {name}}, logger(),
                                            [&] { JapaneseMecabDictionary::validateAsset(name, destination); }, fetch,
                                            cancellation, options);
    }
    return folder;
}

}  // namespace murmel
