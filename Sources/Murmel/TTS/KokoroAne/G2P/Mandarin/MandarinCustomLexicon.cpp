/*
 * Builds and validates a user's Mandarin pronunciation overrides. parse splits the text into
 * lines, then into whitespace-separated fields, and rejects repeated words. It passes word → raw
 * token strings to the validating constructor, which turns each token into a pinyin syllable or an
 * "@" phoneme token through lexiconToken. Both constructors store the entries and cache the
 * longest key's character count, which MandarinG2P::segment uses to bound its lookups. merged
 * overlays another lexicon's entries on a copy of these.
 */
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"

#include "Murmel/Shared/VocabularyText.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Platform/Text/UTF8.hpp"

#include <algorithm>
#include <set>

namespace murmel {
namespace {

// Every error carries this prefix and the inputProcessingFailed code.
KokoroAneError failure(const std::string& message) { return KokoroAneError::inputProcessingFailed("MandarinCustomLexicon: " + message); }

// Holds every character allowed in "@" tokens: the characters of all initialMap and finalMap
// symbols, the tone digits 1-5 and allowedPunctuation.
const std::set<std::string>& allowedBopomofoCharSet() {
    static const std::set<std::string> set = [] {
        std::set<std::string> characters;
        for (const auto* map : {&MandarinBopomofoMap::initialMap(), &MandarinBopomofoMap::finalMap()})
            for (const auto& entry : *map)
                for (auto& character : mandarintext::characters(entry.second)) characters.insert(character);
        for (const char* digit : {"1", "2", "3", "4", "5"}) characters.insert(digit);
        for (const auto& punctuation : MandarinBopomofoMap::allowedPunctuation()) characters.insert(punctuation);
        return characters;
    }();
    return set;
}

MandarinCustomLexicon::Token lexiconToken(const std::string& word, const std::string& token) {
    if (token.empty()) throw failure("'" + word + "' has an empty token");
    // "@" tokens are checked character by character against that set. "@ㄗㄭ4" passes, while a Latin
    // letter anywhere in the token fails it.
    if (token[0] == '@') {
        const std::string rest = token.substr(1);
        if (rest.empty()) throw failure("'" + word + "' has a bare '@' token");
        for (const auto& character : mandarintext::characters(rest))
            if (!allowedBopomofoCharSet().count(character))
                throw failure("'" + word + "' bopomofo token contains char '" + character + "' that is not in the v1.1-zh vocab");
        return MandarinCustomLexicon::Token::makeBopomofo(rest);
    }
    // Any other token must parse as a base plus a tone digit and must also encode. A token such as
    // "zz4" is therefore rejected at load time rather than dropped while speaking.
    const auto syllable = MandarinPinyinNormalizer::parseDigitForm(token);
    if (!syllable) throw failure("'" + word + "' has invalid pinyin token '" + token + "' (expected base+tone-digit, e.g. 'zi4')");
    if (!MandarinBopomofoMap::encode(syllable->base, syllable->tone, false))
        throw failure("'" + word + "' token '" + token + "' parsed but MandarinBopomofoMap can't encode it");
    return MandarinCustomLexicon::Token::makeSyllable(*syllable);
}

// Counts characters rather than bytes, because keys are matched against windows of characters.
std::ptrdiff_t longestKey(const MandarinCustomLexicon::Entries& entries) {
    std::ptrdiff_t longest = 0;
    for (const auto& entry : entries)
        longest = std::max(longest, static_cast<std::ptrdiff_t>(mandarintext::characterCount(entry.first)));
    return longest;
}

// Fields split at runs of White_Space characters.
std::vector<std::string> lexiconFields(std::string_view line) {
    std::vector<std::string> result;
    std::string field;
    for (const auto& character : mandarintext::characters(line)) {
        if (vocabtext::isWhiteSpaceProperty(mandarintext::firstScalar(character))) {
            // A run of whitespace produces one split, and leading or trailing whitespace produces
            // no empty field.
            if (!field.empty()) result.push_back(std::move(field));
            field.clear();
        } else {
            field += character;
        }
    }
    if (!field.empty()) result.push_back(std::move(field));
    return result;
}

}  // namespace

// maxKeyCharCount_ is declared after entries_, so it is computed from the map already moved in.
MandarinCustomLexicon::MandarinCustomLexicon(Entries entries) : entries_(std::move(entries)), maxKeyCharCount_(longestKey(entries_)) {}

MandarinCustomLexicon::MandarinCustomLexicon(const std::map<std::string, std::vector<std::string>>& entries) {
    Entries converted;
    for (const auto& [word, tokens] : entries) {
        // Work goes into a local map and the members are assigned only after every entry passes.
        // Entries are checked in sorted word order.
        if (word.empty()) throw failure("empty word");
        if (tokens.empty()) throw failure("'" + word + "' has no tokens");
        auto& list = converted[word];
        for (const auto& token : tokens) list.push_back(lexiconToken(word, token));
    }
    entries_ = std::move(converted);
    maxKeyCharCount_ = longestKey(entries_);
}

const MandarinCustomLexicon& MandarinCustomLexicon::empty() {
    static const MandarinCustomLexicon lexicon;
    return lexicon;
}

MandarinCustomLexicon MandarinCustomLexicon::parse(std::string_view text) {
    std::map<std::string, std::vector<std::string>> raw;
    std::size_t number = 0;
    // The loop uses <= so the text after the last line feed is still read. An empty final piece is
    // skipped as a blank line.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        ++number;
        std::string_view piece = text.substr(start, end - start);
        if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);  // CR LF line ends read as LF
        const std::string line = platform::utf8::trimHorizontalSpace(piece);
        start = end + 1;
        // Only a line whose first non-space character is '#' is a comment; a '#' later in a line
        // stays part of a field.
        if (line.empty() || line[0] == '#') continue;
        auto parts = lexiconFields(line);
        // Line numbers count from 1 and include blank and comment lines.
        if (parts.size() < 2) throw failure("line " + std::to_string(number) + " has no tokens: '" + line + "'");
        const std::string word = parts.front();
        // A word repeated within one text is an error; the later line does not override the
        // earlier one.
        if (raw.count(word)) throw failure("duplicate word '" + word + "' on line " + std::to_string(number));
        raw[word].assign(parts.begin() + 1, parts.end());
    }
    return MandarinCustomLexicon(raw);
}

MandarinCustomLexicon MandarinCustomLexicon::load(const std::filesystem::path& file) {
    const std::string bytes = mandarintext::readFile(file);
    // Invalid bytes are reported here, together with the file's path, before parse sees them.
    if (!platform::utf8::isValid(bytes)) throw failure("file is not valid UTF-8 at " + file.string());
    return parse(bytes);
}

MandarinCustomLexicon MandarinCustomLexicon::merged(const MandarinCustomLexicon& other) const {
    // Works per word: `other`'s token list replaces this lexicon's list for that word rather than
    // extending it. The ready-token constructor recomputes the longest key.
    Entries entries = entries_;
    for (const auto& [word, tokens] : other.entries_) entries[word] = tokens;
    return MandarinCustomLexicon(std::move(entries));
}

}  // namespace murmel
