/*
 * Makes and checks a local copy of the bucketed Kokoro model set for one language. ensure() reads
 * or fetches the per-language manifest, accepts it only when its SHA-256 equals the pinned digest,
 * and checks that it names the pinned base repository, revision, folder and models. It then
 * installs the selected manifest files, then the base bundle files from a cached or freshly paged
 * hub listing, then (English only) the vocabulary, then the default voice. Each file passes
 * through kokoroV3EnsureFile, which leaves a matching copy alone, writes a fetched copy only after
 * it matches, and mends a mismatching cached copy through TtsCachedModelLoader. The pins are
 * process-wide state behind one mutex; everything else lives in the cache folder.
 */
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"

#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/FileDownloader.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/Shared/Download/RetryPolicy.hpp"
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Murmel/TTS/Shared/BoundedFileRead.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Murmel/TTS/Shared/TtsCacheDirectory.hpp"
#include "Platform/Crypto/Digest.hpp"
#include "Platform/FileSystemError.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/RegularFile.hpp"
#include "Platform/Text/UTF8.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <unistd.h>

namespace murmel {
namespace fs = std::filesystem;
namespace {

using kokoroV3Json = nlohmann::json;

// Downloaded JSON goes through the shared reader, which bounds how deeply it may nest.
kokoroV3Json kokoroV3ParseJSON(std::span<const std::byte> bytes) {
    return platform::parseJSON(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Name, under the root, of the filtered base listing; once written, later ensure() calls read it
// and skip paging the hub.
constexpr const char* kokoroV3BaseIndexFile = "base-index-v3.json";
// Recursive so files nested inside the bundle folders are listed; any further pages are followed
// through HFClient::nextPageURL.
constexpr const char* kokoroV3ListingQuery = "?recursive=true&limit=1000";
// 510 rows × 256 floats × 4 bytes = 522240 bytes, the exact size decodeEnglishVoice produces and
// validVoiceData demands.
constexpr std::size_t kokoroV3VoiceBytes = 510 * 256 * 4;

// Function-local statics, so the mutex and the override exist from first use; both pins() and
// setPins() take this lock.
std::mutex& kokoroV3PinsMutex() {
    static std::mutex mutex;
    return mutex;
}
// Empty means pins() returns builtInPins(); setPins(std::nullopt) restores that.
std::optional<KokoroAneV3Assets::Pins>& kokoroV3PinsOverride() {
    static std::optional<KokoroAneV3Assets::Pins> pins;
    return pins;
}

// The code names the cache folder and must equal the manifest's "language"; the return after the
// switch covers values outside the listed enumerators.
std::string kokoroV3LanguageCode(KokoroAneVariant variant) {
    switch (variant) {
        case KokoroAneVariant::english: return "en";
        case KokoroAneVariant::mandarin: return "zh";
        case KokoroAneVariant::japanese: return "ja";
        case KokoroAneVariant::spanish: return "es";
        case KokoroAneVariant::french: return "fr";
    }
    return "en";
}

// Only these three have pinned manifest digests in builtInPins; ensure() and validateVoice()
// refuse the others.
bool kokoroV3Served(KokoroAneVariant variant) {
    return variant == KokoroAneVariant::english || variant == KokoroAneVariant::japanese ||
           variant == KokoroAneVariant::mandarin;
}

// The base folder a manifest must name; ensure() compares it to manifest.base.directory.
std::string kokoroV3BaseDirectory(KokoroAneVariant variant) {
    return variant == KokoroAneVariant::mandarin ? "ANE-zh" : "ANE";
}

// A view of the string's own bytes, valid only while `text` lives and is unchanged.
std::span<const std::byte> kokoroV3Bytes(const std::string& text) {
    return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// The whole file, or nothing when it cannot be read (absence and unreadability count alike).
// Opened once and checked on the open file: whatever is put in its place never holds the caller up.
std::optional<std::vector<std::byte>> kokoroV3ReadFile(const fs::path& file) {
    std::string text;
    try {
        text = platform::RegularFile::read(file, platform::RegularFile::unbounded);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The string's bytes are copied into a byte vector so callers can hand them straight to
    // digests and matchers.
    const auto bytes = std::as_bytes(std::span(text.data(), text.size()));
    return std::vector<std::byte>(bytes.begin(), bytes.end());
}

// Atomic replacement: the bytes go to a temporary file beside the target, flushed, then renamed over it,
// so a reader sees the old or the new content and a failed write leaves the old file.
void kokoroV3WriteAtomically(std::span<const std::byte> bytes, const fs::path& file) {
    // The process id plus a per-process counter gives each concurrent writer its own temporary
    // name; the leading dot keeps it out of normal listings.
    static std::atomic<unsigned> counter{0};
    const fs::path temp = file.parent_path() / ("." + file.filename().string() + ".tmp-" + std::to_string(::getpid()) +
                                                "-" + std::to_string(counter.fetch_add(1)));
    {
        // The inner scope closes the stream before the rename, so the renamed file holds
        // everything written.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw platform::FileSystemError("cannot create file", temp, std::make_error_code(std::errc::io_error));
        }
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        // Testing the stream after flush catches a failed write as well as a failed flush; the
        // partial temporary is removed before throwing.
        if (!out) {
            out.close();
            std::error_code ignored;
            fs::remove(temp, ignored);
            throw platform::FileSystemError("cannot write file", temp, std::make_error_code(std::errc::io_error));
        }
    }
    std::error_code ec;
    // std::filesystem::rename replaces an existing target, so the old file stays in place until
    // the new one is complete.
    fs::rename(temp, file, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw platform::FileSystemError("cannot move file into place", temp, file, ec);
    }
}

bool kokoroV3StartsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool kokoroV3EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The folder prefix of a base model's bundle in the repository ("ANE/KokoroAlbert.mlpackage/").
std::string kokoroV3BundlePrefix(const std::string& directory, std::string name) {
    // Examples: ("ANE", "KokoroAlbert") gives "ANE/KokoroAlbert.mlpackage/"; "KokoroProsody"
    // becomes "ANE/KokoroProsody_v2.mlmodelc/"; "KokoroNoise_v2" is compiled only under "ANE-zh",
    // otherwise "ANE/KokoroNoise_v2.mlpackage/".
    if (name == "KokoroProsody" || name == "KokoroTail") name += "_v2";
    const bool compiled = name == "KokoroProsody_v2" || name == "KokoroTail_v2" ||
                          (name == "KokoroNoise_v2" && directory == "ANE-zh");
    return directory + "/" + name + (compiled ? ".mlmodelc/" : ".mlpackage/");
}

// Makes a file whose bytes match present under root, skipping package files whose compiled form exists.
void kokoroV3EnsureFile(const std::string& path, const fs::path& root,
                        const std::function<std::vector<std::byte>()>& fetch,
                        const std::function<bool(std::span<const std::byte>)>& matches,
                        const platform::CancellationToken& cancellation) {
    // Checked before each file, so a cancelled ensure() stops between files.
    cancellation.throwIfCancelled();
    const auto package = path.find(".mlpackage/");
    // E.g. "fast/KokoroAlbert_32.mlpackage/Manifest.json" is skipped when
    // root/fast/KokoroAlbert_32.mlmodelc holds coremldata.bin, so a compiled form makes its
    // package files unnecessary.
    if (package != std::string::npos) {
        if (KokoroAneV3Assets::isCompiledBundle(root / (path.substr(0, package) + ".mlmodelc"))) return;
    }
    const fs::path target = root / path;
    const auto present = kokoroV3ReadFile(target);
    // A present, matching file needs no network at all.
    if (present && matches(*present)) return;
    // Every write goes through here: fetch, verify with the same predicate used on the cache, then
    // create the folders and write atomically.
    const auto fetchChecked = [&] {
        const auto data = fetch();
        if (!matches(data)) {
            // What the hub serves now is refused: a damaged cached copy is not fetched again to mend it.
            const auto refusal = std::make_exception_ptr(KokoroAneError::downloadFailed("Checksum mismatch: " + path));
            TtsCachedModelLoader::noteRefused(root, path, refusal);
            std::rethrow_exception(refusal);
        }
        fs::create_directories(target.parent_path());
        kokoroV3WriteAtomically(data, target);
    };
    // A missing file has nothing to keep, so it is fetched directly without the repair machinery.
    if (!present) {
        fetchChecked();
        return;
    }
    // A cached copy that no longer matches its digest is mended as any damaged cached file: it stays until
    // a matching one has arrived.
    TtsCachedModelLoader::Options options;
    options.unmended = KokoroAneResourceDownloader::unmended;
    // The first callback re-reads and re-checks the file on disk, throwing while it still
    // mismatches; the second fetches a fresh copy through fetchChecked.
    TtsCachedModelLoader::loadRepairing(
        {root, {path}}, KokoroAneResourceDownloader::logger(),
        [&] {
            const auto cached = kokoroV3ReadFile(target);
            if (!cached || !matches(*cached)) throw KokoroAneError::downloadFailed("Checksum mismatch: " + path);
        },
        [&](const platform::CancellationToken&) { fetchChecked(); }, cancellation, options);
}

std::vector<KokoroAneV3Assets::TreeFile> kokoroV3BaseIndex(const KokoroAneV3Assets::Manifest& manifest,
                                                          const fs::path& root) {
    // One copy of the pins serves the whole listing, so revision and repository stay consistent
    // even if setPins runs meanwhile.
    const auto pins = KokoroAneV3Assets::pins();
    std::optional<std::vector<KokoroAneV3Assets::TreeFile>> listing;
    // A cached index is used as long as it decodes; it is not compared again with the hub.
    if (const auto cached = kokoroV3ReadFile(root / kokoroV3BaseIndexFile)) {
        try {
            listing = KokoroAneV3Assets::decodeTreeFiles(*cached);
        } catch (const std::exception&) {
            listing.reset();  // a damaged index is replaced by a fresh listing
        }
    }
    if (!listing) {
        listing.emplace();
        // The first page is the tree of the base folder at the pinned base revision.
        std::optional<platform::URL> next = ModelRegistry::apiModels(
            pins.repositoryId, "tree/" + pins.baseRevision + "/" + manifest.base.directory + kokoroV3ListingQuery);
        // The listing goes to the mapped repository, so its next pages must stay under that one too.
        const std::string pagePrefix =
            ModelRegistry::baseURL() + "/api/models/" + ModelRegistry::mapRepoPath(pins.repositoryId) + "/";
        std::set<std::string> visited;
        while (next) {
            // A page URL seen before would loop forever, so it aborts the listing.
            if (!visited.insert(next->absoluteString()).second) {
                throw KokoroAneError::downloadFailed("Repeated asset listing page");
            }
            const auto page = ModelHub::fetchWithAuth(*next);
            // Any non-200 page fails the whole listing; nothing is written, so the next call
            // starts over.
            if (page.response.statusCode != 200) {
                throw KokoroAneError::downloadFailed("Unable to list pinned base packages");
            }
            auto entries = KokoroAneV3Assets::decodeTreeFiles(page.body);
            listing->insert(listing->end(), std::make_move_iterator(entries.begin()),
                            std::make_move_iterator(entries.end()));
            next = HFClient::nextPageURL(page.response);
            // Only follow-up pages under the same hub API repository path are fetched.
            if (next && !kokoroV3StartsWith(next->absoluteString(), pagePrefix)) {
                throw KokoroAneError::downloadFailed("Invalid pagination URL");
            }
        }
    }
    // One folder prefix per base model named by the manifest.
    std::vector<std::string> prefixes;
    for (const auto& name : manifest.base.models) prefixes.push_back(kokoroV3BundlePrefix(manifest.base.directory, name));
    std::vector<KokoroAneV3Assets::TreeFile> kept;
    for (auto& entry : *listing) {
        // Directory entries and files outside the named bundles are dropped.
        if (entry.type != "file") continue;
        for (const auto& prefix : prefixes) {
            if (kokoroV3StartsWith(entry.path, prefix)) {
                kept.push_back(entry);
                break;
            }
        }
    }
    // Every kept path is validated before it is used to build URLs and local paths; the first
    // unsafe one throws.
    for (const auto& entry : kept) KokoroAneV3Assets::validatePath(entry.path);
    std::set<std::string> keptPaths;
    for (const auto& entry : kept) keptPaths.insert(entry.path);
    static const std::vector<std::string> compiledFiles{"coremldata.bin", "model.mil", "weights/weight.bin"};
    static const std::vector<std::string> packageFiles{"Manifest.json", "Data/com.apple.CoreML/model.mlmodel",
                                                       "Data/com.apple.CoreML/weights/weight.bin"};
    // Completeness per bundle: a ".mlmodelc/" prefix needs coremldata.bin, model.mil and
    // weights/weight.bin; a ".mlpackage/" prefix needs its Manifest.json, model.mlmodel and
    // weight.bin.
    for (const auto& prefix : prefixes) {
        const auto& required = kokoroV3EndsWith(prefix, ".mlmodelc/") ? compiledFiles : packageFiles;
        for (const auto& file : required) {
            if (!keptPaths.count(prefix + file)) throw KokoroAneError::downloadFailed("Pinned base packages are incomplete");
        }
    }
    fs::create_directories(root);
    // The filtered list is rewritten on every call, so a cached index that was read stays in the
    // same form.
    kokoroV3WriteAtomically(kokoroV3Bytes(KokoroAneV3Assets::encodeTreeFiles(kept)), root / kokoroV3BaseIndexFile);
    return kept;
}

std::vector<std::byte> kokoroV3Fetched(const std::string& path, const std::string& revision,
                                       const platform::CancellationToken& cancellation) {
    return KokoroAneV3Assets::fetch(path, revision, cancellation);
}

}  // namespace

// Only english, mandarin and japanese get a manifest digest; the English vocabulary is pinned by
// size and digest, and that file is fetched at the base revision.
KokoroAneV3Assets::Pins KokoroAneV3Assets::builtInPins() {
    Pins pins;
    pins.repositoryId = "Tidewell/kokoro-82m-coreml";
    pins.manifestRevision = "6c0750dd02ef9d981fb82f147d784a3f171755ee";
    pins.baseRevision = "006395f65025af251858b1ab0a7178a6a1e73f9f";
    pins.manifestSHA256 = {
        {KokoroAneVariant::english, "445815d58ff6b3df588e154bc2ff72dd3cd1126d48d71d8050f683f1720259b6"},
        {KokoroAneVariant::mandarin, "b27d67089f99d4de1d965d349a619c04d08acf1a16e917223864ae479c0f9702"},
        {KokoroAneVariant::japanese, "588ef27b57d604b66f4b45a13f1ec2d03f42dbf2df64bae09574c586bf3a58db"},
    };
    pins.englishVocabBytes = 1416;
    pins.englishVocabSHA256 = "8d65b0188b77eafc60751dac42bbac7ab5f5685074af44db91d1877b42dc1d7c";
    return pins;
}

// Returns a copy made under the lock, so callers never see a half-replaced set.
KokoroAneV3Assets::Pins KokoroAneV3Assets::pins() {
    std::lock_guard lock(kokoroV3PinsMutex());
    return kokoroV3PinsOverride() ? *kokoroV3PinsOverride() : builtInPins();
}

void KokoroAneV3Assets::setPins(std::optional<Pins> pins) {
    std::lock_guard lock(kokoroV3PinsMutex());
    kokoroV3PinsOverride() = std::move(pins);
}

// ensure() compares this as a set with the manifest's model list, so order and repeats in the
// manifest do not matter.
const std::set<std::string>& KokoroAneV3Assets::originalBaseModels() {
    static const std::set<std::string> names{"KokoroAlbert",   "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody",
                                             "KokoroNoise_v2", "KokoroVocoder",    "KokoroTail"};
    return names;
}

// E.g. japanese with no directory: <models>/kokoro-82m-coreml/ANE-v3/<manifest revision>/ja; a new
// manifest revision therefore gets a fresh folder.
fs::path KokoroAneV3Assets::cacheDirectory(KokoroAneVariant variant, const std::optional<fs::path>& directory) {
    const fs::path models = TtsCacheDirectory::models(directory, false);
    return models / "kokoro-82m-coreml" / "ANE-v3" / pins().manifestRevision / kokoroV3LanguageCode(variant);
}

// E.g. english gives "ANE-v3", mandarin gives "ANE-v3/zh".
std::string KokoroAneV3Assets::prefix(KokoroAneVariant variant) {
    if (variant == KokoroAneVariant::english) return "ANE-v3";
    return "ANE-v3/" + kokoroV3LanguageCode(variant);
}

void KokoroAneV3Assets::validatePath(const std::string& path) {
    const auto unsafe = [&] { return KokoroAneError::downloadFailed("Unsafe asset path: " + path); };
    if (path.empty() || path.front() == '/') throw unsafe();
    // Also rejects "%", so no percent-escape can be smuggled into the URL built from the path.
    if (path.find_first_of("\\?#%") != std::string::npos) throw unsafe();
    // Splits on "/" and checks each piece: "a//b" and "a/" fail on an empty piece, "x/../y" on
    // "..".
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        const std::string piece = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece.empty() || piece == "." || piece == "..") throw unsafe();
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
}

platform::URL KokoroAneV3Assets::remoteURL(const std::string& path, const std::string& revision) {
    // Validated before any URL text is built, so an unsafe path never reaches the network.
    validatePath(path);
    const std::string text = ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(pins().repositoryId) +
                             "/resolve/" + revision + "/" + path;
    const auto url = platform::URL::parse(text);
    if (!url) throw KokoroAneError::downloadFailed("Invalid asset URL");
    return *url;
}

std::vector<std::byte> KokoroAneV3Assets::fetch(const std::string& path, const std::string& revision,
                                                const platform::CancellationToken& cancellation) {
    const auto url = remoteURL(path, revision);
    const std::string description = "Kokoro ANE-v3 " + path;
    // The offline check comes after remoteURL, so a bad path is reported before offline mode.
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + description + ")");
    return FileDownloader::fetchData(url, description, 4, 1.0, std::nullopt, cancellation);
}

std::vector<KokoroAneV3Assets::File> KokoroAneV3Assets::selectedFiles(const Manifest& manifest) {
    // Only schema 1 is accepted; every listed path is validated, including those not selected.
    if (manifest.schemaVersion != 1) throw KokoroAneError::downloadFailed("Unsupported v3 manifest");
    for (const auto& file : manifest.files) validatePath(file.path);
    std::vector<File> kept;
    for (const auto& file : manifest.files) {
        const auto& p = file.path;
        // Kept: files inside .mlpackage bundles under fast/ or decoder/, the two named JSON files,
        // and top-level .bin files; e.g. "fast/KokoroAlbert_32.mlpackage/Manifest.json" and
        // "x.bin" are kept, while "docs/x.bin" is not.
        const bool modelFile = (kokoroV3StartsWith(p, "fast/") || kokoroV3StartsWith(p, "decoder/")) &&
                               p.find(".mlpackage/") != std::string::npos;
        const bool named = p == "fast/native-source.json" || p == "vocab.json";
        const bool topLevelBin = p.find('/') == std::string::npos && kokoroV3EndsWith(p, ".bin");
        if (modelFile || named || topLevelBin) kept.push_back(file);
    }
    std::set<std::string> paths;
    bool distinct = true;
    // The insert is written first so it runs for every file even after a duplicate has cleared
    // `distinct`.
    for (const auto& file : kept) distinct = paths.insert(file.path).second && distinct;
    static const std::vector<std::string> requiredBundles{"fast/KokoroAlbert_32", "fast/KokoroAlbert_64",
                                                          "fast/KokoroSourceGenerator", "decoder/KokoroDecoderPre_120",
                                                          "decoder/KokoroDecoderPre_200"};
    // Complete means something was kept, no path repeats, native-source.json is there, and each
    // required bundle has its Manifest.json.
    bool complete = !kept.empty() && distinct && paths.count("fast/native-source.json");
    for (const auto& bundle : requiredBundles) complete = complete && paths.count(bundle + ".mlpackage/Manifest.json");
    if (!complete) throw KokoroAneError::downloadFailed("Incomplete v3 manifest");
    return kept;
}

bool KokoroAneV3Assets::matches(std::span<const std::byte> bytes, const File& file) {
    // A negative size never matches, which keeps the unsigned comparison sound.
    if (file.bytes < 0 || static_cast<std::uint64_t>(file.bytes) != bytes.size()) return false;
    return platform::Digest::hex(platform::Digest::Algorithm::sha256, bytes) == file.sha256;
}

bool KokoroAneV3Assets::matches(std::span<const std::byte> bytes, const TreeFile& treeFile) {
    // An entry without a size never matches; with an LFS record the SHA-256 is compared, otherwise
    // the git blob SHA-1 over the same bytes.
    if (!treeFile.size || *treeFile.size < 0 || static_cast<std::uint64_t>(*treeFile.size) != bytes.size()) return false;
    if (treeFile.lfs) return platform::Digest::hex(platform::Digest::Algorithm::sha256, bytes) == treeFile.lfs->oid;
    if (!treeFile.oid) return false;
    // The blob digest takes the byte count first and then the content, then is compared with the
    // listed oid.
    auto digest = platform::Digest::gitBlobSHA1(bytes.size());
    digest.update(bytes);
    return digest.finishHex() == *treeFile.oid;
}

bool KokoroAneV3Assets::isCompiledBundle(const fs::path& location) {
    std::error_code ec;
    // symlink_status counts even a dangling link as present; any file system error yields false.
    if (!fs::is_directory(location, ec)) return false;
    return fs::exists(fs::symlink_status(location / "coremldata.bin", ec));
}

fs::path KokoroAneV3Assets::ensure(KokoroAneVariant variant, const std::optional<fs::path>& directory,
                                   const platform::CancellationToken& cancellation) {
    // Refused before anything is created on disk.
    if (!kokoroV3Served(variant)) {
        throw KokoroAneError::inputProcessingFailed("ANE-v3 currently supports English, Japanese and Mandarin");
    }
    const auto pinned = pins();
    const fs::path root = cacheDirectory(variant, directory);
    fs::create_directories(root);

    const std::string pinnedDigest = pinned.manifestSHA256.count(variant) ? pinned.manifestSHA256.at(variant) : "";
    std::vector<std::byte> manifestData;
    const auto present = kokoroV3ReadFile(root / "manifest.json");
    // A cached manifest is reused only if its digest equals the pin; otherwise it is fetched at
    // the manifest revision and must match, or ensure() throws without writing it.
    if (present && platform::Digest::hex(platform::Digest::Algorithm::sha256, *present) == pinnedDigest) {
        manifestData = *present;
    } else {
        manifestData = fetch(prefix(variant) + "/manifest.json", pinned.manifestRevision, cancellation);
        if (platform::Digest::hex(platform::Digest::Algorithm::sha256, manifestData) != pinnedDigest) {
            throw KokoroAneError::downloadFailed("Invalid pinned v3 manifest checksum");
        }
    }
    const Manifest manifest = decodeManifest(manifestData);
    const std::set<std::string> models(manifest.base.models.begin(), manifest.base.models.end());
    // The manifest must depend on exactly the pinned base: language, repository, revision, base
    // folder and the seven model names.
    if (manifest.language != kokoroV3LanguageCode(variant) || manifest.base.repoId != pinned.repositoryId ||
        manifest.base.revision != pinned.baseRevision || manifest.base.directory != kokoroV3BaseDirectory(variant) ||
        models != originalBaseModels()) {
        throw KokoroAneError::downloadFailed("Unexpected v3 checkpoint dependencies");
    }

    for (const auto& file : selectedFiles(manifest)) {
        // Manifest files are stored under their own path at the root and fetched from below the
        // variant's remote folder.
        const std::string remote = prefix(variant) + "/" + file.path;
        kokoroV3EnsureFile(
            file.path, root, [&] { return kokoroV3Fetched(remote, pinned.manifestRevision, cancellation); },
            [&](std::span<const std::byte> bytes) { return matches(bytes, file); }, cancellation);
    }
    for (const auto& entry : kokoroV3BaseIndex(manifest, root)) {
        // Strips the base folder and its slash: "ANE/KokoroAlbert.mlpackage/Manifest.json" becomes
        // "base/KokoroAlbert.mlpackage/Manifest.json"; every kept entry starts with that folder
        // plus "/".
        const std::string local = "base/" + entry.path.substr(manifest.base.directory.size() + 1);
        kokoroV3EnsureFile(
            local, root, [&] { return kokoroV3Fetched(entry.path, pinned.baseRevision, cancellation); },
            [&](std::span<const std::byte> bytes) { return matches(bytes, entry); }, cancellation);
    }
    // English also needs the pinned vocabulary; a present copy that matches is left alone,
    // otherwise a fetched copy must match before it is written.
    if (variant == KokoroAneVariant::english) {
        const File vocab{"vocab.json", pinned.englishVocabBytes, pinned.englishVocabSHA256};
        const auto presentVocab = kokoroV3ReadFile(root / "vocab.json");
        if (!presentVocab || !matches(*presentVocab, vocab)) {
            cancellation.throwIfCancelled();
            const auto data = fetch("ANE/vocab.json", pinned.baseRevision, cancellation);
            if (!matches(data, vocab)) throw KokoroAneError::downloadFailed("Invalid English vocab checksum");
            kokoroV3WriteAtomically(data, root / "vocab.json");
        }
    }
    ensureVoice(kokoro_ane_variant::defaultVoice(variant), variant, root, cancellation);
    // Written last, so the manifest lands only after every other step has succeeded; it is
    // rewritten even when it was already cached.
    kokoroV3WriteAtomically(manifestData, root / "manifest.json");
    return root;
}

void KokoroAneV3Assets::validateVoice(const std::string& name, KokoroAneVariant variant) {
    if (!kokoroV3Served(variant)) throw KokoroAneError::invalidVoicePack("Unsupported ANE-v3 language");
    std::vector<std::string> prefixes;
    // The default branch serves japanese, the only remaining variant after the check above.
    switch (variant) {
        case KokoroAneVariant::english: prefixes = {"af_", "am_", "bf_", "bm_"}; break;
        case KokoroAneVariant::mandarin: prefixes = {"zf_", "zm_"}; break;
        default: prefixes = {"jf_", "jm_"}; break;
    }
    bool belongs = false;
    for (const auto& p : prefixes) {
        if (kokoroV3StartsWith(name, p)) {
            belongs = true;
            break;
        }
    }
    // Only lower-case letters, digits and "_" are allowed, so names like "af_../x" or "af_Heart"
    // fail and no "/" or "." reaches the file paths built from the name.
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) belongs = false;
    }
    if (!belongs) {
        throw KokoroAneError::invalidVoicePack("Voice '" + name + "' does not belong to " + std::string(rawValue(variant)));
    }
}

bool KokoroAneV3Assets::validVoiceData(std::span<const std::byte> bytes) {
    if (bytes.size() != kokoroV3VoiceBytes) return false;
    // Each little-endian float32 is checked for an all-ones exponent (infinity or NaN).
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        // Little-endian: the exponent's bits are the low 7 of byte 3 and the high bit of byte 2.
        const auto b2 = std::to_integer<unsigned>(bytes[i + 2]);
        const auto b3 = std::to_integer<unsigned>(bytes[i + 3]);
        // E.g. +infinity, 0x7F800000, is stored as 00 00 80 7F: byte 2 is 0x80 and byte 3 is 0x7F,
        // so it is refused.
        if ((b3 & 0x7Fu) == 0x7Fu && (b2 & 0x80u) == 0x80u) return false;
    }
    return true;
}

std::vector<std::byte> KokoroAneV3Assets::decodeEnglishVoice(std::span<const std::byte> bytes) {
    const auto document = kokoroV3ParseJSON(bytes);
    const auto rows = document.get<std::map<std::string, std::vector<float>>>();
    std::vector<std::byte> out;
    out.reserve(kokoroV3VoiceBytes);
    // Rows are looked up by the keys "1" to "510" in that order; other keys are ignored.
    for (int k = 1; k <= 510; ++k) {
        const auto row = rows.find(std::to_string(k));
        bool valid = row != rows.end() && row->second.size() == 256;
        if (valid) {
            for (const float v : row->second) valid = valid && std::isfinite(v);
        }
        // Missing rows, rows not of 256 numbers, and non-finite values all fail, reporting the
        // first bad row.
        if (!valid) throw KokoroAneError::invalidVoicePack("Invalid English voice row " + std::to_string(k));
        for (const float v : row->second) {
            std::uint32_t bits;
            std::memcpy(&bits, &v, 4);
            // Bytes are emitted low first, so the output is little-endian whatever the host order.
            for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::byte>((bits >> (8 * b)) & 0xFFu));
        }
    }
    return out;
}

fs::path KokoroAneV3Assets::ensureVoice(const std::string& name, KokoroAneVariant variant, const fs::path& root,
                                       const platform::CancellationToken& cancellation) {
    validateVoice(name, variant);
    // Where a fetched voice is kept, below the root.
    const std::string local = "voices/" + name + ".bin";
    // The first cached copy that serves; otherwise what is wrong with the first one there (nothing when
    // none is there).
    const auto look = [&](fs::path& found) -> std::optional<std::string> {
        std::optional<std::string> fault;
        // root/<name>.bin is tried before root/voices/<name>.bin; the first valid one wins.
        for (const fs::path& candidate : {root / (name + ".bin"), root / local}) {
            std::error_code ec;
            // Missing candidates are skipped, so only copies that are present can produce a fault.
            if (!fs::exists(fs::symlink_status(candidate, ec))) continue;
            // A file larger than a voice is refused by its size before it is read.
            std::string reason;
            try {
                const std::string bytes = BoundedFileRead::read(candidate, kokoroV3VoiceBytes, "a voice");
                if (validVoiceData(std::as_bytes(std::span(bytes)))) {
                    found = candidate;
                    return std::nullopt;
                }
                // A short file is reported by its size; a file of the right size failed on a
                // non-finite value.
                reason = bytes.size() != kokoroV3VoiceBytes
                             ? std::to_string(bytes.size()) + " bytes, not " + std::to_string(kokoroV3VoiceBytes)
                             : std::string("holds a value that is not finite");
            } catch (const BoundedFileRead::Error& error) {
                reason = error.what();
            }
            // Only the first candidate's fault is kept.
            if (!fault) {
                fault = "cached voice '" + name + "' at " + platform::utf8::printable(candidate.string()) + " is damaged (" + reason + ")";
            }
        }
        return fault;
    };
    // The voice from the hub, kept only when it is a whole table; a copy the hub serves that is refused is
    // noted, so that a damaged cached copy is not fetched again to mend it before cleanup().
    const auto fetchVoice = [&](const platform::CancellationToken& token) {
        const auto pinned = pins();
        // English voices other than af_heart come as JSON rows from voices/; af_heart and the
        // other languages come as raw tables from their base folders; all at the base revision.
        const bool json = variant == KokoroAneVariant::english && name != "af_heart";
        std::vector<std::byte> data;
        if (variant == KokoroAneVariant::english) {
            data = fetch(json ? "voices/" + name + ".json" : "ANE/" + name + ".bin", pinned.baseRevision, token);
        } else {
            const std::string folder = variant == KokoroAneVariant::mandarin ? "ANE-zh/voices" : "ANE-ja/voices";
            data = fetch(folder + "/" + name + ".bin", pinned.baseRevision, token);
        }
        // Decoding and validation sit inside one try, so every refusal is noted before it is
        // rethrown.
        try {
            if (json) data = decodeEnglishVoice(data);
            if (!validVoiceData(data)) throw KokoroAneError::invalidVoicePack("Invalid downloaded voice size");
        } catch (...) {
            TtsCachedModelLoader::noteRefused(root, local, std::current_exception());
            throw;
        }
        fs::create_directories(root / "voices");
        // A fetched voice always goes to root/voices/<name>.bin, whatever candidate was damaged.
        kokoroV3WriteAtomically(data, root / local);
    };
    fs::path found;
    // Three outcomes: a valid copy is returned, no copy at all leads to a direct fetch, a damaged
    // copy goes to the repair path.
    const auto fault = look(found);
    if (!found.empty()) return found;
    if (!fault) {
        fetchVoice(cancellation);
        return root / local;
    }
    // A damaged cached copy is mended as every cached file is: it stays until a whole one has arrived, and
    // when none can be had the caller learns both that it is damaged and why no fresh one came.
    TtsCachedModelLoader::Options options;
    options.unmended = KokoroAneResourceDownloader::unmended;
    TtsCachedModelLoader::loadRepairing(
        {root, {local}}, KokoroAneResourceDownloader::logger(),
        [&] {
            // Verification re-runs the lookup, which sets `found` once a valid copy exists.
            if (const auto still = look(found)) throw KokoroAneError::invalidVoicePack(*still);
        },
        fetchVoice, cancellation, options);
    return found;
}

KokoroAneV3Assets::Manifest KokoroAneV3Assets::decodeManifest(std::span<const std::byte> bytes) {
    // at() throws on a missing key and get() on a wrong type, so every field is required.
    const auto j = kokoroV3ParseJSON(bytes);
    Manifest manifest;
    manifest.schemaVersion = j.at("schema_version").get<std::int64_t>();
    manifest.language = j.at("language").get<std::string>();
    const auto& base = j.at("base");
    manifest.base.repoId = base.at("repo_id").get<std::string>();
    manifest.base.revision = base.at("revision").get<std::string>();
    manifest.base.directory = base.at("directory").get<std::string>();
    manifest.base.models = base.at("models").get<std::vector<std::string>>();
    for (const auto& f : j.at("files").get<std::vector<kokoroV3Json>>()) {
        manifest.files.push_back({f.at("path").get<std::string>(), f.at("bytes").get<std::int64_t>(),
                                  f.at("sha256").get<std::string>()});
    }
    return manifest;
}

std::vector<KokoroAneV3Assets::TreeFile> KokoroAneV3Assets::decodeTreeFiles(std::span<const std::byte> bytes) {
    const auto j = kokoroV3ParseJSON(bytes);
    std::vector<TreeFile> files;
    for (const auto& e : j.get<std::vector<kokoroV3Json>>()) {
        TreeFile file;
        file.type = e.at("type").get<std::string>();
        file.path = e.at("path").get<std::string>();
        // An absent or null size, oid or lfs stays empty, which makes matches() refuse that entry.
        if (e.contains("size") && !e.at("size").is_null()) file.size = e.at("size").get<std::int64_t>();
        if (e.contains("oid") && !e.at("oid").is_null()) file.oid = e.at("oid").get<std::string>();
        if (e.contains("lfs") && !e.at("lfs").is_null()) file.lfs = TreeFile::LFS{e.at("lfs").at("oid").get<std::string>()};
        files.push_back(std::move(file));
    }
    return files;
}

// Absent optionals are left out, so decodeTreeFiles reads the output back into the same entries.
std::string KokoroAneV3Assets::encodeTreeFiles(const std::vector<TreeFile>& files) {
    auto array = kokoroV3Json::array();
    for (const auto& file : files) {
        kokoroV3Json e{{"type", file.type}, {"path", file.path}};
        if (file.size) e["size"] = *file.size;
        if (file.oid) e["oid"] = *file.oid;
        if (file.lfs) e["lfs"] = kokoroV3Json{{"oid", file.lfs->oid}};
        array.push_back(std::move(e));
    }
    return array.dump();
}

}  // namespace murmel
