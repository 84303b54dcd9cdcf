/*
 * Loads a JSON lexicon cache from the Kokoro folder into two word-to-token maps, "lower" and
 * "caseSensitive", dropping tokens outside an allowed set. One mutex guards both maps and the
 * loaded flag for ensureLoaded, lexicons and isLoaded. ensureLoaded reads and parses the whole
 * file, builds both maps, and only then replaces the stored ones. A read or parse failure clears
 * them and rethrows as TTSError. A success logs the number of "lower" entries.
 */
#include "Murmel/TTS/LexiconAssetCache.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/TTS/TTSError.hpp"
#include "Platform/JSONText.hpp"

namespace murmel {

namespace {

const AppLogger& lexiconCacheLogger() {
    static const AppLogger instance(AppLogger::defaultSubsystem(), "LexiconAssetCache");
    return instance;
}

// Thrown for what the payload lacks; reported as the reason of a failed load.
struct PayloadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Each word keeps its allowed tokens in their original order. A word whose tokens are all dropped
// stays in the map with an empty list. Any shape error throws PayloadError, which ensureLoaded
// reports as the reason for the failure.
LexiconAssetCache::Lexicon filteredMap(const nlohmann::json& payload, const char* key,
                                       const std::unordered_set<std::string>& allowed) {
    const auto member = payload.find(key);
    if (member == payload.end()) throw PayloadError(std::string("The data is missing the key \"") + key + "\".");
    if (!member->is_object())
        throw PayloadError(std::string("The value of \"") + key + "\" is not an object of token arrays.");
    LexiconAssetCache::Lexicon map;
    map.reserve(member->size());
    for (const auto& [word, tokens] : member->items()) {
        if (!tokens.is_array())
            throw PayloadError(std::string("The entry \"") + word + "\" of \"" + key + "\" is not an array of strings.");
        std::vector<std::string> kept;
        kept.reserve(tokens.size());
        for (const auto& token : tokens) {
            if (!token.is_string())
                throw PayloadError(std::string("The entry \"") + word + "\" of \"" + key + "\" is not an array of strings.");
            const auto& text = token.get_ref<const std::string&>();
            if (allowed.count(text)) kept.push_back(text);
        }
        map.emplace(word, std::move(kept));
    }
    return map;
}

}  // namespace

std::string LexiconAssetCache::englishFileName(bool british) {
    return british ? "gb_lexicon_cache.json" : "us_lexicon_cache.json";
}

void LexiconAssetCache::ensureLoaded(const std::filesystem::path& kokoroDirectory,
                                     const std::unordered_set<std::string>& allowedTokens, const std::string& fileName) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The early return needs the flag set and a non-empty case-sensitive map. A cache whose
    // "caseSensitive" object filters down to nothing is therefore read again on every call.
    if (isLoaded_ && !caseSensitiveWordToPhonemes_.empty()) return;
    const std::filesystem::path path = kokoroDirectory / fileName;
    std::error_code error;
    // The error_code overload turns a filesystem error into "missing" instead of a throw.
    if (!std::filesystem::exists(path, error))
        throw TTSError::processingFailed("Missing lexicon cache (expected " + fileName + ")");
    Lexicon lower;
    Lexicon caseSensitive;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw PayloadError("The file \"" + fileName + "\" couldn’t be opened.");
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // bad() after the stream copy separates a read failure from a file that opened but could
        // not be read.
        if (in.bad()) throw PayloadError("The file \"" + fileName + "\" couldn’t be read.");
        const nlohmann::json payload = platform::parseJSON(bytes.str());
        if (!payload.is_object()) throw PayloadError("The data isn’t a JSON object.");
        lower = filteredMap(payload, "lower", allowedTokens);
        caseSensitive = filteredMap(payload, "caseSensitive", allowedTokens);
    } catch (const std::exception& failure) {
        wordToPhonemes_.clear();
        caseSensitiveWordToPhonemes_.clear();
        isLoaded_ = false;
        throw TTSError::processingFailed(std::string("Failed to load lexicon cache: ") + failure.what());
    }
    // An empty "lower" map throws before any assignment, so the maps and flag from an earlier load
    // stay as they were.
    if (lower.empty()) throw TTSError::processingFailed(fileName + " had no entries within the allowed token set");
    const std::size_t count = lower.size();
    wordToPhonemes_ = std::move(lower);
    caseSensitiveWordToPhonemes_ = std::move(caseSensitive);
    isLoaded_ = true;
    lexiconCacheLogger().info("Loaded lexicon cache: " + std::to_string(count) + " entries");
}

LexiconAssetCache::Lexicons LexiconAssetCache::lexicons() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {wordToPhonemes_, caseSensitiveWordToPhonemes_};
}

bool LexiconAssetCache::isLoaded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return isLoaded_;
}

}  // namespace murmel
