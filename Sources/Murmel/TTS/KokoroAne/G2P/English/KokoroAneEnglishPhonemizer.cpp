/*
 * Turns English text into one Kokoro phoneme string. phonemize trims the input, turns curly
 * apostrophes into ASCII ones and splits it into word and single-character tokens. Allowed
 * punctuation is glued onto the previous piece, and each word goes through resolveWord's chain:
 * custom lexicon, letter-name overrides, the Misaki tables, initialism spelling, compound and
 * possessive rules, then the caller's fallback G2P. Hyphen parts and possessive stems re-enter
 * resolveWord, stems with the fallback switched off. Every method reads the member tables and
 * `british` and changes no state, and the pieces are joined with single spaces.
 */
#include "Murmel/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"

#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/TTS/Text/EnglishInitialisms.hpp"
#include "Murmel/TTS/KokoroAne/G2P/G2PText.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"

#include <array>
#include <exception>

namespace murmel {

namespace {

// Built on first use as a function-local static, so the logger is made once.
const AppLogger& phonemizerLogger() {
    static const AppLogger instance("KokoroAneEnglishPhonemizer");
    return instance;
}

// Right and left single quotation marks and the modifier letter apostrophe all count as
// apostrophes.
bool isSmartApostrophe(char32_t c) { return c == U'\u2019' || c == U'\u2018' || c == U'\u02BC'; }

// Matching is exact, so the caller lowers the letters before adding the leading apostrophe.
bool isKnownLeadingApostropheWord(std::u32string_view word) {
    static const std::array<std::u32string_view, 6> words{U"'cause", U"'em", U"'til", U"'tis", U"'twas", U"'twere"};
    for (const auto w : words) {
        if (w == word) return true;
    }
    return false;
}

// Trims on decoded scalars, so every scalar g2ptext::isWhitespace accepts is dropped at both ends;
// "  hi\n" gives "hi".
std::string trimmedInput(std::string_view text) {
    const auto scalars = g2ptext::decode(text);
    std::size_t begin = 0, end = scalars.size();
    while (begin < end && g2ptext::isWhitespace(scalars[begin])) ++begin;
    while (end > begin && g2ptext::isWhitespace(scalars[end - 1])) --end;
    return g2ptext::encode(std::u32string_view(scalars).substr(begin, end - begin));
}

// Concatenates with no separator; an empty vector gives "".
std::string joinedTokens(const std::vector<std::string>& tokens) {
    std::string out;
    for (const auto& token : tokens) out += token;
    return out;
}

// The last code point of a UTF-8 text (0 for an empty one).
char32_t lastScalar(std::string_view text) {
    if (text.empty()) return 0;
    // Steps back over continuation bytes (10xxxxxx) to the lead byte of the last sequence and
    // decodes only that tail; for "θ" (bytes CE B8) k moves from 1 to 0.
    std::size_t k = text.size() - 1;
    while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
    const auto scalars = g2ptext::decode(text.substr(k));
    return scalars.empty() ? 0 : scalars.back();
}

// Counts characters, not bytes, so a multi-byte letter counts once.
std::size_t characterCountUTF8(std::string_view text) { return g2ptext::characterCount(g2ptext::decode(text)); }

// Walks characters by their boundaries; `visit(index, begin, end)` gets the k-th character's code-point range.
template <typename Visit>
void forEachCharacterBetween(const std::vector<std::size_t>& bounds, Visit&& visit) {
    // `bounds` holds one more offset than there are characters; with fewer than two entries
    // nothing is visited.
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) visit(k, bounds[k], bounds[k + 1]);
}

}  // namespace

std::string KokoroAneEnglishPhonemizer::normalizeApostrophes(std::string_view text) {
    auto scalars = g2ptext::decode(text);
    bool changed = false;
    for (auto& c : scalars) {
        if (isSmartApostrophe(c)) {
            c = U'\'';
            changed = true;
        }
    }
    // An unchanged text is returned as a plain copy, with no re-encoding.
    return changed ? g2ptext::encode(scalars) : std::string(text);
}

std::vector<std::string> KokoroAneEnglishPhonemizer::splitWords(std::string_view text) {
    const auto scalars = g2ptext::decode(text);
    const auto bounds = g2ptext::characterBoundaries(scalars);
    const std::size_t count = bounds.size() - 1;
    const std::u32string_view all(scalars);
    auto character = [&](std::size_t k) { return all.substr(bounds[k], bounds[k + 1] - bounds[k]); };
    auto isLetterOrNumber = [](char32_t c) { return g2ptext::isLetter(c) || g2ptext::isNumber(c); };

    std::vector<std::string> tokens;
    std::u32string current;
    auto emitCurrent = [&] {
        if (!current.empty()) {
            tokens.push_back(g2ptext::encode(current));
            current.clear();
        }
    };
    // The known leading-apostrophe words ('twas, 'em …): the apostrophe at `k` starts one of them.
    auto startsKnownLeadingApostropheWord = [&](std::size_t k) {
        // For "'twas" the run after the apostrophe is "twas", so "'twas" matches and the
        // apostrophe opens the word.
        if (k + 1 >= count || !g2ptext::isLetter(character(k + 1)[0])) return false;
        std::u32string run;
        for (std::size_t j = k + 1; j < count && g2ptext::isLetter(character(j)[0]); ++j) run += character(j);
        return isKnownLeadingApostropheWord(U"'" + g2ptext::lower(run));
    };

    for (std::size_t k = 0; k < count; ++k) {
        const auto ch = character(k);
        const char32_t first = ch[0];
        if (g2ptext::isWhitespace(first)) {
            emitCurrent();
        } else if (ch == U"'") {
            // An apostrophe inside a word stays when a letter or number follows: "don't" is one
            // token, but "dogs'" yields "dogs" and a separate "'".
            const bool nextCounts = k + 1 < count && isLetterOrNumber(character(k + 1)[0]);
            if (!current.empty() && nextCounts) {
                current += ch;
            } else if (current.empty() && startsKnownLeadingApostropheWord(k)) {
                current += ch;
            } else {
                emitCurrent();
                tokens.emplace_back("'");
            }
        } else if (isLetterOrNumber(first) || ch == U"-") {
            current += ch;
        } else {
            // Any other character ends the word and becomes a token of its own.
            emitCurrent();
            tokens.push_back(g2ptext::encode(ch));
        }
    }
    emitCurrent();
    return tokens;
}

// Lowers the word and keeps only apostrophes, letters, marks and decimal digits; "Don't!" gives
// "don't".
std::string KokoroAneEnglishPhonemizer::normalizeKey(std::string_view word) {
    const auto lowered = g2ptext::lower(g2ptext::decode(word));
    std::string key;
    key.reserve(lowered.size());
    for (const char32_t c : lowered) {
        if (c == U'\'' || g2ptext::isGeneralLetter(c) || g2ptext::isMark(c) || g2ptext::isDecimalDigit(c)) {
            g2ptext::append(key, c);
        }
    }
    return key;
}

std::string KokoroAneEnglishPhonemizer::clitic(std::string_view after, bool british) {
    const char32_t last = lastScalar(after);
    // Voicing rule for "'s": after p, t, k, f or θ it is "s", after a sibilant "ɪz" (british) or
    // "ᵻz", otherwise "z"; an empty pronunciation gets "z".
    if (last == 0) return "z";
    switch (last) {
        case U'p': case U't': case U'k': case U'f': case U'θ': return "s";
        case U's': case U'z': case U'ʃ': case U'ʒ': case U'ʧ': case U'ʤ': return british ? "ɪz" : "ᵻz";
        default: return "z";
    }
}

std::string KokoroAneEnglishPhonemizer::phonemize(std::string_view text, const Fallback& fallback) const {
    const std::string trimmedText = trimmedInput(text);
    // Whitespace-only input is refused before any lookup.
    if (trimmedText.empty()) throw KokoroAneError::inputProcessingFailed("(empty input)");
    std::vector<std::string> pieces;
    for (const auto& token : splitWords(normalizeApostrophes(trimmedText))) {
        if (token.empty()) continue;
        const auto scalars = g2ptext::decode(token);
        // A lone non-letter, non-number character is punctuation: kept only when allowed, and
        // attached to the previous piece with no space, so "Hi , there ." becomes two pieces
        // ending in "," and ".". Punctuation before any word starts a piece of its own.
        if (g2ptext::characterCount(scalars) == 1 && !g2ptext::isLetter(scalars[0]) && !g2ptext::isNumber(scalars[0])) {
            if (allowedPunctuation.count(token)) {
                if (pieces.empty()) {
                    pieces.push_back(token);
                } else {
                    pieces.back() += token;
                }
            }
            continue;
        }
        // A word that resolves to nothing is dropped silently.
        if (auto resolved = resolveWord(token, true, fallback)) pieces.push_back(std::move(*resolved));
    }
    std::string out;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (k) out += ' ';
        out += pieces[k];
    }
    // Reached when every token was dropped, for example input made only of disallowed punctuation.
    if (out.empty()) throw KokoroAneError::inputProcessingFailed("produced no phonemes for input '" + trimmedText + "'");
    return out;
}

std::optional<std::string> KokoroAneEnglishPhonemizer::resolveWord(const std::string& word, bool allowFallback,
                                                                   const Fallback& fallback) const {
    const std::string key = normalizeKey(word);
    const std::string lowered = g2ptext::lowerUTF8(word);
    if (!customLexicon.empty()) {
        // The exact spelling is tried before the normalized key.
        if (const auto found = customLexicon.find(word); found != customLexicon.end()) return found->second;
        if (const auto found = customLexicon.find(key); found != customLexicon.end()) return found->second;
    }
    if (EnglishInitialisms::letterNameOverrides().count(word)) {
        // When the overrides name the word but some letter has no entry, a warning is logged and
        // the chain goes on.
        if (auto spelled = spellAsLetterNames(word)) return spelled;
        phonemizerLogger().warning("Letter-name override '" + word +
                         "' unspellable (missing per-letter lexicon entries); falling back to the bundled pronunciation");
    }
    if (auto found = lookupMisakiWord(word)) return found;
    if (EnglishInitialisms::isCandidate(word)) {
        if (auto spelled = spellAsLetterNames(word)) return spelled;
    }
    if (auto found = resolveWholeCompoundPossessive(word, lowered)) return found;
    if (word.find('-') != std::string::npos) {
        if (auto found = resolveHyphenatedCompound(word, allowFallback, fallback)) return found;
    }
    if (auto found = resolvePossessive(word, lowered, fallback)) return found;
    // The fallback gets the normalized key, not the raw word; its exceptions are logged and
    // rethrown, and an empty or absent result logs a warning and yields nothing.
    if (allowFallback && !key.empty() && fallback) {
        std::optional<std::vector<std::string>> tokens;
        try {
            tokens = fallback(key);
        } catch (const std::exception& error) {
            phonemizerLogger().warning("G2P failed on word '" + key + "': " + error.what());
            throw;
        } catch (...) {
            phonemizerLogger().warning("G2P failed on word '" + key + "': unknown error");
            throw;
        }
        if (tokens && !tokens->empty()) return joinedTokens(*tokens);
        phonemizerLogger().warning("G2P returned nil for word '" + key + "' — skipping");
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> KokoroAneEnglishPhonemizer::lookupMisakiWord(const std::string& word) const {
    const std::string key = normalizeKey(word);
    const std::vector<std::string>* found = nullptr;
    // The first hit wins: case-sensitive table by exact word, then by key, then the lowercase
    // table by lowered word, then by key. An empty entry still counts as the hit, so it hides
    // later tables and the word counts as unknown.
    auto probe = [&found](const TokenTable& table, const std::string& k) {
        if (found) return;
        if (const auto it = table.find(k); it != table.end()) found = &it->second;
    };
    if (!caseSensitiveWordToPhonemes.empty()) {
        probe(caseSensitiveWordToPhonemes, word);
        probe(caseSensitiveWordToPhonemes, key);
    }
    if (!wordToPhonemes.empty()) {
        probe(wordToPhonemes, g2ptext::lowerUTF8(word));
        probe(wordToPhonemes, key);
    }
    if (!found || found->empty()) return std::nullopt;
    return joinedTokens(*found);
}

std::optional<std::string> KokoroAneEnglishPhonemizer::spellAsLetterNames(const std::string& word) const {
    // Each character is looked up exactly in the case-sensitive table; one missing or empty entry
    // makes the whole spelling fail, and letters are joined with spaces.
    if (word.empty() || caseSensitiveWordToPhonemes.empty()) return std::nullopt;
    const auto scalars = g2ptext::decode(word);
    const auto bounds = g2ptext::characterBoundaries(scalars);
    std::string out;
    bool failed = false;
    forEachCharacterBetween(bounds, [&](std::size_t k, std::size_t begin, std::size_t end) {
        if (failed) return;
        const auto letter = g2ptext::encode(std::u32string_view(scalars).substr(begin, end - begin));
        const auto found = caseSensitiveWordToPhonemes.find(letter);
        if (found == caseSensitiveWordToPhonemes.end() || found->second.empty()) {
            failed = true;
            return;
        }
        if (k) out += ' ';
        out += joinedTokens(found->second);
    });
    if (failed) return std::nullopt;
    return out;
}

std::optional<std::string> KokoroAneEnglishPhonemizer::resolveWholeCompoundPossessive(const std::string& word,
                                                                                      const std::string& lowered) const {
    // Only hyphenated words ending in "'s" qualify; the stem is looked up whole, without splitting
    // on hyphens and without the fallback.
    if (word.find('-') == std::string::npos || !lowered.ends_with("'s")) return std::nullopt;
    const std::string stem = word.substr(0, word.size() - 2);
    // A stem ending in an apostrophe, as in "x''s", is refused.
    if (stem.empty() || stem.back() == '\'') return std::nullopt;
    std::optional<std::string> pronunciation;
    if (const auto found = customLexicon.find(stem); found != customLexicon.end()) {
        pronunciation = found->second;
    } else if (const auto byKey = customLexicon.find(normalizeKey(stem)); byKey != customLexicon.end()) {
        pronunciation = byKey->second;
    } else {
        pronunciation = lookupMisakiWord(stem);
    }
    if (!pronunciation || pronunciation->empty()) return std::nullopt;
    return *pronunciation + clitic(*pronunciation, british);
}

std::optional<std::string> KokoroAneEnglishPhonemizer::resolveHyphenatedCompound(const std::string& word, bool allowFallback,
                                                                                 const Fallback& fallback) const {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Splits on '-' and drops empty parts, so "well--known" gives two parts and "-x" gives one,
    // which is refused below.
    while (start <= word.size()) {
        const auto dash = word.find('-', start);
        const auto end = dash == std::string::npos ? word.size() : dash;
        if (end > start) parts.push_back(word.substr(start, end - start));
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    if (parts.size() < 2) return std::nullopt;
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        // Every part is resolved by the full chain; any part that fails makes the whole compound
        // fail.
        const auto resolved = resolveWord(parts[k], allowFallback, fallback);
        if (!resolved || resolved->empty()) return std::nullopt;
        if (k) out += ' ';
        out += *resolved;
    }
    return out;
}

std::optional<std::string> KokoroAneEnglishPhonemizer::resolvePossessive(const std::string& word, const std::string& lowered,
                                                                         const Fallback& fallback) const {
    // At least three characters are needed, so a bare "'s" is refused while "a's" is tried.
    if (characterCountUTF8(lowered) < 3 || !lowered.ends_with("'s")) return std::nullopt;
    const std::string stem = word.substr(0, word.size() - 2);
    if (stem.empty() || stem.back() == '\'') return std::nullopt;
    // The stem is resolved with the fallback off, then the clitic chosen from its last phoneme is
    // appended; a stem ending in "t" gets "s".
    const auto pronunciation = resolveWord(stem, false, fallback);
    if (!pronunciation || pronunciation->empty()) return std::nullopt;
    return *pronunciation + clitic(*pronunciation, british);
}

}  // namespace murmel
