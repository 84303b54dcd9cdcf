#pragma once
// An English pronunciation lexicon (word to phoneme tokens) loaded from a JSON file once per cache object,
// keeping of each pronunciation only the tokens the caller's model can take. One cache per owner and file;
// every call runs alone under the cache's lock. The file is shared by the engines in the models root's
// "kokoro" folder, and one rule keeps it for all of them (ensureFile): a file that is there is used as it
// is, even when it is empty or damaged (it then fails to load and the engine goes on without it); only a
// missing file is fetched.
#include "Murmel/Shared/AppLogger.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace murmel {

class LexiconAssetCache {
public:
    using Lexicon = std::unordered_map<std::string, std::vector<std::string>>;
    struct Lexicons {
        Lexicon word;           // lower-case word → phoneme tokens
        Lexicon caseSensitive;  // word as written → phoneme tokens
    };

    LexiconAssetCache() = default;

    // "gb_lexicon_cache.json" when `british`, else "us_lexicon_cache.json".
    static std::string englishFileName(bool british);

    // Throws for fetched bytes that must not be kept.
    using Check = std::function<void(std::span<const std::byte> bytes)>;
    // The file `kokoroDirectory`/`fileName` (the folder created when missing), returned at once when
    // anything is at its path. Otherwise it is fetched from the top of the shared "kokoro" repository at
    // revision "main" (logged through `logger`) and written atomically once `check` accepted it (none:
    // it must read as an English lexicon, the two tables ensureLoaded needs). Throws the file system's
    // errors, the registry's, the fetch's (DownloadError::networkDisabled in offline mode, before any
    // request), DownloadError::invalidArtifact for a body the check refuses, and
    // platform::CancellationError. The fetch runs in the folder's turn (TtsCachedModelLoader::ensurePresent):
    // a body the hub served that was refused is not asked for again until the engine's cleanup().
    static std::filesystem::path ensureFile(const std::filesystem::path& kokoroDirectory, const std::string& fileName,
                                            const AppLogger& logger, const Check& check = {},
                                            const platform::CancellationToken& cancellation = {});

    // Reads `kokoroDirectory`/`fileName`, a JSON object whose members "lower" and "caseSensitive" (both
    // required) map words to arrays of token strings, and keeps in each array only the tokens in
    // `allowedTokens` (a word whose tokens all go stays, with no tokens). Returns at once when loaded with a
    // non-empty case-sensitive map. Throws TTSError::processingFailed: "Missing lexicon cache (expected
    // <file>)" and "<file> had no entries within the allowed token set" leave the cache as it was; "Failed
    // to load lexicon cache: <reason>" (unreadable or malformed file) empties and unloads it.
    void ensureLoaded(const std::filesystem::path& kokoroDirectory, const std::unordered_set<std::string>& allowedTokens,
                      const std::string& fileName);

    // The two maps as they stand; empty before a successful load.
    Lexicons lexicons() const;
    bool isLoaded() const;

private:
    mutable std::mutex mutex_;
    Lexicon wordToPhonemes_;
    Lexicon caseSensitiveWordToPhonemes_;
    bool isLoaded_ = false;
};

}  // namespace murmel
