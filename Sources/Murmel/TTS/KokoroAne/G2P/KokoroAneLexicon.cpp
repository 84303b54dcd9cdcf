/*
 * Loads a pronunciation lexicon cache from a JSON object. Its "lower" map is required, while the
 * "caseSensitive" map and the "hAspire" word list are optional. The constructor reads the file and
 * hands its text to fromJSON. fromJSON builds the lexicon and turns any format or JSON error into
 * KokoroAneError::inputProcessingFailed naming the file. contains then looks words up in the two
 * maps.
 */
#include "Murmel/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"

#include "Murmel/TTS/KokoroAne/G2P/G2PText.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/PrintableError.hpp"
#include "Platform/RegularFile.hpp"

#include <nlohmann/json.hpp>


namespace murmel {

namespace {

// A local error type, so fromJSON can tell its own format messages apart and wrap only these and
// JSON errors.
struct LexiconFormatError : platform::RuntimeError {
    using platform::RuntimeError::RuntimeError;
};

// Each value must be an array of strings, joined with no separator: {"cat": ["k", "æ", "t"]} maps
// "cat" to "kæt". `key` only names the section in error messages.
std::unordered_map<std::string, std::string> joinedEntries(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) throw LexiconFormatError(std::string("\"") + key + "\" is not an object");
    std::unordered_map<std::string, std::string> out;
    out.reserve(object.size());
    for (const auto& [word, tokens] : object.items()) {
        if (!tokens.is_array()) {
            throw LexiconFormatError(std::string("\"") + key + "\" entry \"" + word + "\" is not an array of strings");
        }
        std::string joined;
        for (const auto& token : tokens) {
            if (!token.is_string()) {
                throw LexiconFormatError(std::string("\"") + key + "\" entry \"" + word + "\" is not an array of strings");
            }
            joined += token.get_ref<const std::string&>();
        }
        out.emplace(word, std::move(joined));
    }
    return out;
}

}  // namespace

KokoroAneLexicon::KokoroAneLexicon(const std::filesystem::path& contentsOf) {
    const std::string name = contentsOf.filename().string();
    // Opened once and never waited on: a FIFO or a device in the file's place is refused at once.
    std::string bytes;
    try {
        // The read has no size limit. Exceptions other than the two caught below pass on
        // unchanged.
        bytes = platform::RegularFile::read(contentsOf, platform::RegularFile::unbounded, "Cannot read the file");
    } catch (const platform::RegularFile::NotRegular& error) {
        throw KokoroAneError::inputProcessingFailed("Failed to load lexicon cache " + name + ": The file couldn’t be opened because it is not a regular file but " +
                                                    error.kind() + ".");
    } catch (const std::filesystem::filesystem_error&) {
        throw KokoroAneError::inputProcessingFailed("Failed to load lexicon cache " + name +
                                                    ": The file couldn’t be opened because it doesn’t exist or cannot be read.");
    }
    *this = fromJSON(bytes, name);
}

KokoroAneLexicon KokoroAneLexicon::fromJSON(std::string_view bytes, const std::string& fileName) {
    try {
        const auto document = platform::parseJSON(bytes);
        if (!document.is_object()) throw LexiconFormatError("the top level is not a JSON object");
        const auto lower = document.find("lower");
        if (lower == document.end()) throw LexiconFormatError("No value associated with key \"lower\"");
        KokoroAneLexicon lexicon;
        lexicon.lower = joinedEntries(*lower, "lower");
        // A null section counts as absent and leaves its map or set empty.
        if (const auto cs = document.find("caseSensitive"); cs != document.end() && !cs->is_null()) {
            lexicon.caseSensitive = joinedEntries(*cs, "caseSensitive");
        }
        if (const auto h = document.find("hAspire"); h != document.end() && !h->is_null()) {
            if (!h->is_array()) throw LexiconFormatError("\"hAspire\" is not an array of strings");
            for (const auto& word : *h) {
                if (!word.is_string()) throw LexiconFormatError("\"hAspire\" is not an array of strings");
                lexicon.hAspireWords.insert(word.get<std::string>());
            }
        }
        return lexicon;
    } catch (const LexiconFormatError& e) {
        throw KokoroAneError::inputProcessingFailed("Failed to load lexicon cache " + fileName + ": " + e.what());
    } catch (const nlohmann::json::exception& e) {
        throw KokoroAneError::inputProcessingFailed("Failed to load lexicon cache " + fileName +
                                                    ": The data couldn’t be read because it isn’t in the correct format. (" +
                                                    e.what() + ")");
    }
}

// An exact match in caseSensitive is tried first; otherwise the word is lowercased and looked up
// in lower. The emptiness checks skip the copy and the lowercasing when a map has nothing to find.
bool KokoroAneLexicon::contains(std::string_view word) const {
    if (!caseSensitive.empty() && caseSensitive.count(std::string(word))) return true;
    if (lower.empty()) return false;
    return lower.count(g2ptext::lowerUTF8(word)) != 0;
}

// One shared, default-constructed lexicon whose maps are empty, so contains is always false for
// it.
const KokoroAneLexicon& KokoroAneLexicon::empty() {
    static const KokoroAneLexicon instance;
    return instance;
}

}  // namespace murmel
