/*
 * Fetches and loads the shared English pronunciation lexicon. ensureFile leaves any existing entry
 * at the path alone; otherwise it downloads the file through AssetDownloader with a writer that
 * first vets the bytes, using the caller's check or else a full parse into the two tables, and
 * stores them only once they pass. ensureLoaded reads the file under the cache's mutex, parses it
 * with lexiconTables and filteredMap into local maps, and moves them into the members only after
 * both tables parsed and the lower-case one holds a word. lexicons() and isLoaded() take the same
 * mutex, so a reader never sees a load half done.
 */
#include "Murmel/TTS/Shared/LexiconAssetCache.hpp"

#include <nlohmann/json.hpp>

#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/AssetDownloader.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/Shared/BoundedFileRead.hpp"
#include "Murmel/TTS/Shared/TTSError.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/PrintableError.hpp"
#include "Platform/RegularFile.hpp"

namespace murmel {

namespace {

const AppLogger& lexiconCacheLogger() {
    static const AppLogger instance(AppLogger::defaultSubsystem(), "LexiconAssetCache");
    return instance;
}

// Thrown for what the payload lacks; reported as the reason of a failed load.
struct PayloadError : platform::RuntimeError {
    using platform::RuntimeError::RuntimeError;
};

// `allowed` null: every token is kept.
LexiconAssetCache::Lexicon filteredMap(const nlohmann::json& payload, const char* key,
                                       const std::unordered_set<std::string>* allowed) {
    // The payload must already be an object, which lexiconTables checks; a missing key or a value
    // that is not an object throws PayloadError, which ensureLoaded reports as a failed load and
    // ensureFile turns into invalidArtifact.
    const auto member = payload.find(key);
    if (member == payload.end()) throw PayloadError(std::string("The data is missing the key \"") + key + "\".");
    if (!member->is_object())
        throw PayloadError(std::string("The value of \"") + key + "\" is not an object of token arrays.");
    LexiconAssetCache::Lexicon map;
    map.reserve(member->size());
    for (const auto& [word, tokens] : member->items()) {
        // Every token is type-checked even when it is filtered out, so one non-string token
        // refuses the whole document; with allowed {"a","b"}, ["a","x","b"] keeps ["a","b"] and
        // ["x"] keeps [] while its word stays.
        if (!tokens.is_array())
            throw PayloadError(std::string("The entry \"") + word + "\" of \"" + key + "\" is not an array of strings.");
        std::vector<std::string> kept;
        kept.reserve(tokens.size());
        for (const auto& token : tokens) {
            if (!token.is_string())
                throw PayloadError(std::string("The entry \"") + word + "\" of \"" + key + "\" is not an array of strings.");
            const auto& text = token.get_ref<const std::string&>();
            if (!allowed || allowed->count(text)) kept.push_back(text);
        }
        map.emplace(word, std::move(kept));
    }
    return map;
}

// The two tables of a lexicon document, read as ensureLoaded reads them.
LexiconAssetCache::Lexicons lexiconTables(const std::string& text, const std::unordered_set<std::string>* allowed) {
    const nlohmann::json payload = platform::parseJSON(text);
    // A top-level array, string or number is refused here, before either table is looked up.
    if (!payload.is_object()) throw PayloadError("The data isn’t a JSON object.");
    LexiconAssetCache::Lexicons tables;
    // "lower" is read first, so a document lacking both keys is reported as missing "lower".
    tables.word = filteredMap(payload, "lower", allowed);
    tables.caseSensitive = filteredMap(payload, "caseSensitive", allowed);
    return tables;
}

}  // namespace

std::string LexiconAssetCache::englishFileName(bool british) {
    return british ? "gb_lexicon_cache.json" : "us_lexicon_cache.json";
}

std::filesystem::path LexiconAssetCache::ensureFile(const std::filesystem::path& kokoroDirectory, const std::string& fileName,
                                                    const AppLogger& logger, const Check& check,
                                                    const platform::CancellationToken& cancellation) {
    namespace fs = std::filesystem;
    // Throws the file system's error when the folder cannot be made, before anything is fetched.
    fs::create_directories(kokoroDirectory);
    const fs::path file = kokoroDirectory / fileName;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present and is returned
    // as is; a status error reads as absent and leads to a fetch.
    if (fs::exists(fs::symlink_status(file, ec))) return file;
    const auto url = ModelRegistry::resolveModel(Repo(Repo::kokoro).remotePath(), fileName, "main");
    const AssetDownloader::DataWriter writer = [check, fileName](std::span<const std::byte> data, const fs::path& destination) {
        try {
            if (check) {
                check(data);
            } else {
                // With no check, the body must parse as a full lexicon with every token kept; the
                // tables are thrown away, since only whether they parse matters here.
                lexiconTables(std::string(reinterpret_cast<const char*>(data.data()), data.size()), nullptr);
            }
        } catch (const DownloadError&) {
            throw;
        } catch (const std::exception& refusal) {
            throw DownloadError::invalidArtifact(fileName, refusal.what());
        }
        // Reached only once the check returned, so a refused body is never written to the
        // destination.
        AssetDownloader::defaultDataWriter()(data, destination);
    };
    return AssetDownloader::ensure({fileName, url, file, true, AssetDownloader::TransferMode::data(writer)},
                                   *HFClient::session(), logger, cancellation);
}

void LexiconAssetCache::ensureLoaded(const std::filesystem::path& kokoroDirectory,
                                     const std::unordered_set<std::string>& allowedTokens, const std::string& fileName) {
    // Held across the read and the parse, so a second caller waits and then takes the early
    // return.
    std::lock_guard<std::mutex> lock(mutex_);
    // The early return also needs a non-empty case-sensitive map; a file whose "caseSensitive"
    // object has no members is therefore read again on every call.
    if (isLoaded_ && !caseSensitiveWordToPhonemes_.empty()) return;
    const std::filesystem::path path = kokoroDirectory / fileName;
    std::error_code error;
    // The error_code overload makes a status error count as missing; this throw leaves the maps
    // and isLoaded_ as they were.
    if (!std::filesystem::exists(path, error))
        throw TTSError::processingFailed("Missing lexicon cache (expected " + fileName + ")");
    Lexicon lower;
    Lexicon caseSensitive;
    try {
        // Opened once and never waited on: a FIFO or a device in the file's place is refused at once.
        std::string bytes;
        try {
            bytes = BoundedFileRead::read(path, platform::RegularFile::unbounded, "a lexicon");
        } catch (const BoundedFileRead::Error& error) {
            // Rewrapped so the reason names the file; it is caught again below together with the
            // parse errors.
            throw PayloadError("The file \"" + fileName + "\" couldn’t be read (" + error.what() + ").");
        }
        // Parsed into locals, so the members stay untouched until both tables have been read.
        auto tables = lexiconTables(bytes, &allowedTokens);
        lower = std::move(tables.word);
        caseSensitive = std::move(tables.caseSensitive);
    } catch (const std::exception& failure) {
        wordToPhonemes_.clear();
        caseSensitiveWordToPhonemes_.clear();
        isLoaded_ = false;
        throw TTSError::processingFailed(std::string("Failed to load lexicon cache: ") + failure.what());
    }
    // Words whose tokens are all filtered out stay in the map, so this fires only when "lower" has
    // no members at all; the previous maps are kept.
    if (lower.empty()) throw TTSError::processingFailed(fileName + " had no entries within the allowed token set");
    const std::size_t count = lower.size();
    wordToPhonemes_ = std::move(lower);
    caseSensitiveWordToPhonemes_ = std::move(caseSensitive);
    isLoaded_ = true;
    lexiconCacheLogger().info("Loaded lexicon cache: " + std::to_string(count) + " entries");
}

// Builds the result from the members under the lock, so the caller gets copies that later loads do
// not change.
LexiconAssetCache::Lexicons LexiconAssetCache::lexicons() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {wordToPhonemes_, caseSensitiveWordToPhonemes_};
}

bool LexiconAssetCache::isLoaded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return isLoaded_;
}

}  // namespace murmel
