#pragma once
// The pinned file set of the bucketed Kokoro generation: one manifest per language at a fixed commit of
// the model repository (its digest built in), the files it lists, and the seven-model bundles of an
// older base commit (verified against the hub's listing at that commit). ensure() makes a complete,
// verified copy in one cache folder per language; a file that fails its check is never written.
// Static operations only; all state is the content of the cache folder.
#include "Murmel/TTS/KokoroAne/KokoroAneVariant.hpp"
#include "Platform/Net/CancellationToken.hpp"
#include "Platform/Net/URL.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace murmel {

class KokoroAneV3Assets {
public:
    // One file of a manifest: relative "/"-separated path, exact size, lower-case hex SHA-256.
    struct File {
        std::string path;
        std::int64_t bytes = 0;
        std::string sha256;
    };
    // The per-language manifest ("schema_version", "language", "base", "files"; all required).
    struct Manifest {
        struct Base {
            std::string repoId;
            std::string revision;
            std::string directory;
            std::vector<std::string> models;
        };
        std::int64_t schemaVersion = 0;
        std::string language;
        Base base;
        std::vector<File> files;
    };
    // One entry of the hub's tree listing (and of the cached base index).
    struct TreeFile {
        struct LFS {
            std::string oid;  // SHA-256 of the content, hex
        };
        std::string type;  // "file" for files
        std::string path;  // from the repository root
        std::optional<std::int64_t> size;
        std::optional<std::string> oid;  // git blob SHA-1, hex
        std::optional<LFS> lfs;
    };

    // What the assets are pinned to. builtInPins() is the published set; tests pin their own manifests.
    struct Pins {
        std::string repositoryId;
        std::string manifestRevision;
        std::string baseRevision;
        std::map<KokoroAneVariant, std::string> manifestSHA256;  // english, mandarin, japanese
        std::int64_t englishVocabBytes = 0;
        std::string englishVocabSHA256;
    };
    static Pins builtInPins();
    // The pins in force (the built-in ones until set); process-wide, guarded by a lock.
    static Pins pins();
    static void setPins(std::optional<Pins> pins);

    // The seven base model names a pinned manifest must name.
    static const std::set<std::string>& originalBaseModels();

    // The variant's root: `directory` (none: TtsCacheDirectory::ensure() / "Models") + the cache sub-path
    // "kokoro-82m-coreml/ANE-v3/<manifest revision>/" + the language code ("en", "zh", "ja", "es",
    // "fr"). Creates nothing but the default models folder's parents; throws when those cannot be made.
    static std::filesystem::path cacheDirectory(KokoroAneVariant variant,
                                                const std::optional<std::filesystem::path>& directory);
    // The remote folder of the variant's manifest: "ANE-v3" for english, else "ANE-v3/<code>".
    static std::string prefix(KokoroAneVariant variant);
    // Throws KokoroAneError::downloadFailed "Unsafe asset path: <path>" unless the path is non-empty,
    // relative, free of "\\", "?", "#", "%", and has no empty, "." or ".." piece.
    static void validatePath(const std::string& path);
    // Hub base + "/" + the repository (after the registry's path substitutions, so files come from the
    // repository that is listed) + "/resolve/" + revision + "/" + path. Throws validatePath's error and
    // downloadFailed "Invalid asset URL".
    static platform::URL remoteURL(const std::string& path, const std::string& revision);
    // The file's bytes (4 attempts, backoff from 1 s). Offline: DownloadError::networkDisabled
    // "fetchFile(Kokoro ANE-v3 <path>)". The download's errors pass through.
    static std::vector<std::byte> fetch(const std::string& path, const std::string& revision,
                                        const platform::CancellationToken& cancellation = {});
    // The manifest files to install, in manifest order. Throws downloadFailed "Unsupported v3 manifest",
    // "Incomplete v3 manifest" and validatePath's error.
    static std::vector<File> selectedFiles(const Manifest& manifest);
    // Exact size and SHA-256.
    static bool matches(std::span<const std::byte> bytes, const File& file);
    // Size, then the large-file SHA-256 when listed, else the git blob SHA-1 against `oid`.
    static bool matches(std::span<const std::byte> bytes, const TreeFile& treeFile);
    // A folder holding an item "coremldata.bin".
    static bool isCompiledBundle(const std::filesystem::path& location);

    // Makes the variant's root complete and verified and returns it. Throws KokoroAneError
    // inputProcessingFailed for spanish and french (before touching the disk), downloadFailed for the
    // checks that fail, the downloads' errors, JSON decode errors, file system errors and
    // platform::CancellationError (tested before each file). Verified files stay after a failure;
    // "manifest.json" is written last.
    static std::filesystem::path ensure(KokoroAneVariant variant, const std::optional<std::filesystem::path>& directory,
                                        const platform::CancellationToken& cancellation = {});

    // Voices of the bucketed generation (raw voice packs of 510 rows of 256 floats).
    // Throws KokoroAneError::invalidVoicePack "Unsupported ANE-v3 language" (spanish, french) or
    // "Voice '<name>' does not belong to <variant>".
    static void validateVoice(const std::string& name, KokoroAneVariant variant);
    // Exactly 522240 bytes and no float with all exponent bits set.
    static bool validVoiceData(std::span<const std::byte> bytes);
    // The raw voice pack of a JSON rows document ("1"…"510" → 256 numbers each). Throws the JSON
    // decoder's error and invalidVoicePack "Invalid English voice row <k>" (the first bad row).
    static std::vector<std::byte> decodeEnglishVoice(std::span<const std::byte> bytes);
    // A valid voice file for `name` under `root` (root/<name>.bin, else root/voices/<name>.bin), fetched
    // at the base revision into root/voices when neither is valid. Throws validateVoice's errors,
    // invalidVoicePack "Invalid downloaded voice size", and the fetch's (platform::CancellationError among them) and
    // the file system's errors.
    static std::filesystem::path ensureVoice(const std::string& name, KokoroAneVariant variant,
                                             const std::filesystem::path& root,
                                             const platform::CancellationToken& cancellation = {});

    // Decoders of the JSON records (nlohmann's errors pass through); exposed for tests and the cache.
    static Manifest decodeManifest(std::span<const std::byte> bytes);
    static std::vector<TreeFile> decodeTreeFiles(std::span<const std::byte> bytes);
    static std::string encodeTreeFiles(const std::vector<TreeFile>& files);
};

}  // namespace murmel
