/*
 * Turns text into a space-joined phoneme string. The text is trimmed, normalized and split into
 * tokens. Each token then goes through a chain of resolvers: pass-through punctuation, letter-name
 * spelling for override initialisms, the lexicon, spelling for initialism candidates, the G2P
 * model, and finally its own characters. Counters of the tokens resolved each way decide whether
 * the whole call fails. encode hands the resulting string to the text cleaner.
 */
#include "Murmel/TTS/StyleTTS2/StyleTTS2Phonemizer.hpp"

#include "Murmel/TTS/Text/EnglishInitialisms.hpp"
#include "Murmel/TTS/Text/EnglishTextNormalizer.hpp"
#include "Murmel/TTS/G2P/G2PModel.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2TextCleaner.hpp"
#include "Murmel/TTS/Text/TextCharacters.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Platform/Text/UnicodeScalar.hpp"

#include <unicode/uchar.h>

#include <array>
#include <string>

namespace murmel {
namespace {

// The punctuation of the symbol table, space included: copied through as it is.
bool stylePhonemizerIsPassThrough(std::string_view character) {
    static const std::array<std::string_view, 16> marks = {";", ":", ",", ".", "!", "?", "\u00A1", "\u00BF",
                                                           "\u2014", "\u2026", "\"", "\u00AB", "\u00BB", "\u201C",
                                                           "\u201D", " "};
    for (const auto mark : marks) {
        if (character == mark) return true;
    }
    return false;
}

bool stylePhonemizerAllPassThrough(std::string_view token) {
    bool all = true;
    // Once one character fails, `all` stays false. An empty token leaves it true, but splitWords
    // never emits one.
    forEachCharacter(token, [&](std::string_view character, char32_t) { all = all && stylePhonemizerIsPassThrough(character); });
    return all;
}

std::string stylePhonemizerJoin(const std::vector<std::string>& tokens) {
    std::string joined;
    // Lexicon and G2P token lists are concatenated with no separator before shorthand expansion.
    for (const auto& token : tokens) joined += token;
    return joined;
}

std::string stylePhonemizerTrim(std::string_view text) {
    std::u32string scalars;
    // Trimming works on decoded scalars, so multi-byte whitespace is removed whole; the kept range
    // is then re-encoded.
    platform::utf8::decode(text, false, scalars);
    std::size_t begin = 0, end = scalars.size();
    while (begin < end && platform::unicode::isWhitespaceOrNewline(scalars[begin])) ++begin;
    while (end > begin && platform::unicode::isWhitespaceOrNewline(scalars[end - 1])) --end;
    std::string out;
    for (std::size_t k = begin; k < end; ++k) platform::utf8::append(out, scalars[k]);
    return out;
}

// The first `count` characters of `text`.
std::string stylePhonemizerPrefix(std::string_view text, std::size_t count) {
    std::string prefix;
    std::size_t taken = 0;
    forEachCharacter(platform::unicode::wellFormed(text), [&](std::string_view character, char32_t) {
        // Every character is still visited after the limit; only the first `count` are appended.
        // This gives the short input excerpt in the failure message.
        if (taken++ < count) prefix += character;
    });
    return prefix;
}

}  // namespace

StyleTTS2Phonemizer::StyleTTS2Phonemizer(AppLogger logger, LexiconAssetCache::Lexicon wordToPhonemes,
                                         LexiconAssetCache::Lexicon caseSensitiveWordToPhonemes,
                                         std::shared_ptr<G2PModel> g2p)
    : logger(std::move(logger)),
      wordToPhonemes(std::move(wordToPhonemes)),
      caseSensitiveWordToPhonemes(std::move(caseSensitiveWordToPhonemes)),
      g2p(std::move(g2p)) {}

StyleTTS2Phonemizer::StyleTTS2Phonemizer(LexiconAssetCache::Lexicon wordToPhonemes,
                                         LexiconAssetCache::Lexicon caseSensitiveWordToPhonemes)
    : StyleTTS2Phonemizer(AppLogger("StyleTTS2Phonemizer"), std::move(wordToPhonemes), std::move(caseSensitiveWordToPhonemes),
                          G2PModel::shared()) {}

std::string StyleTTS2Phonemizer::expandMisakiShorthand(std::string_view pronunciation) {
    std::string out;
    out.reserve(pronunciation.size() + 8);
    // Works byte by byte. The five shorthand letters are ASCII, and each byte of a multi-byte
    // UTF-8 character is 0x80 or above, so none can be mistaken for one. For example, "kOld"
    // becomes k, the two O symbols, l, d.
    for (const char c : pronunciation) {
        switch (c) {
            case 'A': out += "e\u026A"; break;
            case 'O': out += "o\u028A"; break;
            case 'I': out += "a\u026A"; break;
            case 'Y': out += "\u0254\u026A"; break;
            case 'W': out += "a\u028A"; break;
            default: out += c; break;  // bytes of other characters pass whole: none of them is ASCII
        }
    }
    return out;
}

std::vector<std::string> StyleTTS2Phonemizer::splitWords(std::string_view text) {
    std::vector<std::string> tokens;
    std::string word;
    // The word is cleared after the move so the next run starts from a known empty string.
    const auto flush = [&] {
        if (!word.empty()) tokens.push_back(std::move(word));
        word.clear();
    };
    // Each character is classified by its first scalar. For example, "Don't stop-now!" gives
    // "Don't", "stop-now" and "!", and "Hi, you" gives "Hi", "," and "you".
    forEachCharacter(platform::unicode::wellFormed(text), [&](std::string_view character, char32_t first) {
        if (platform::unicode::isWhiteSpace(first)) {
            flush();
        } else if (platform::unicode::isLetter(first) || platform::unicode::isNumberCategory(first) || first == U'\'' ||
                   first == U'-') {
            word += character;
        } else {
            flush();
            tokens.emplace_back(character);
        }
    });
    flush();
    return tokens;
}

std::string StyleTTS2Phonemizer::normalizeKey(std::string_view word) {
    std::u32string scalars;
    platform::utf8::decode(platform::unicode::lowercased(word), false, scalars);
    std::string key;
    for (const char32_t c : scalars) {
        const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
        // Letters, marks, decimal digits and the apostrophe survive; everything else is dropped.
        // For example, "Rock-n-Roll." gives the key "rocknroll".
        if ((mask & (U_GC_L_MASK | U_GC_M_MASK)) != 0 || platform::unicode::isDecimalDigit(c) || c == U'\'') {
            platform::utf8::append(key, c);
        }
    }
    return key;
}

std::optional<std::vector<std::string>> StyleTTS2Phonemizer::lookupLexicon(const std::string& word) const {
    // Lookup order: the word as written in the case-sensitive table, then its normalized key in
    // the case-sensitive table, and last the key in the lower-case table. A word whose key is
    // empty, such as "--", matches nothing.
    if (!caseSensitiveWordToPhonemes.empty()) {
        if (const auto found = caseSensitiveWordToPhonemes.find(word); found != caseSensitiveWordToPhonemes.end()) {
            return found->second;
        }
    }
    const std::string key = normalizeKey(word);
    if (key.empty()) return std::nullopt;
    if (const auto found = caseSensitiveWordToPhonemes.find(key); found != caseSensitiveWordToPhonemes.end()) {
        return found->second;
    }
    if (const auto found = wordToPhonemes.find(key); found != wordToPhonemes.end()) return found->second;
    return std::nullopt;
}

std::optional<std::string> StyleTTS2Phonemizer::spellAsLetterNames(const std::string& word) const {
    // Spelling needs the case-sensitive table, since each character must have a non-empty entry of
    // its own there. For "NBA" those are the entries for "N", "B" and "A", joined with single
    // spaces.
    if (caseSensitiveWordToPhonemes.empty() || word.empty()) return std::nullopt;
    std::string spelled;
    bool spellable = true;
    forEachCharacter(platform::unicode::wellFormed(word), [&](std::string_view character, char32_t) {
        // After the first miss, later characters are ignored and the whole word counts as
        // unspellable.
        if (!spellable) return;
        const auto found = caseSensitiveWordToPhonemes.find(std::string(character));
        if (found == caseSensitiveWordToPhonemes.end() || found->second.empty()) {
            spellable = false;
            return;
        }
        if (!spelled.empty()) spelled += ' ';
        spelled += expandMisakiShorthand(stylePhonemizerJoin(found->second));
    });
    if (!spellable || spelled.empty()) return std::nullopt;
    return spelled;
}

std::string StyleTTS2Phonemizer::phonemize(std::string_view text, const platform::CancellationToken& cancellation) const {
    const std::string trimmed = stylePhonemizerTrim(text);
    // Blank or whitespace-only text returns "" here, before normalization, so it never reaches the
    // failure check below.
    if (trimmed.empty()) return "";
    const std::string normalized = EnglishTextNormalizer::normalizeForFrontend(trimmed);
    const auto tokens = splitWords(normalized);
    const auto& overrides = EnglishInitialisms::letterNameOverrides();

    std::vector<std::string> pieces;
    pieces.reserve(tokens.size());
    int lexiconHits = 0, g2pHits = 0, punctuation = 0;
    // Overrides beat the lexicon, while the lexicon beats spelling for mere initialism candidates.
    for (const auto& token : tokens) {
        // Cancellation is checked before each token, so a long text stops between words, never
        // inside a G2P call.
        cancellation.throwIfCancelled();
        if (stylePhonemizerAllPassThrough(token)) {
            pieces.push_back(token);
            ++punctuation;
            continue;
        }
        const bool isOverride = overrides.count(token) != 0;
        if (isOverride) {
            if (auto spelled = spellAsLetterNames(token)) {
                pieces.push_back(std::move(*spelled));
                ++lexiconHits;
                continue;
            }
            // An override that cannot be spelled still goes on through the lexicon and the later
            // steps.
            logger.notice("Letter-name override '" + token + "' unspellable (missing per-letter lexicon " +
                          "entries); falling back to the bundled pronunciation");
        }
        // An empty lexicon entry counts as a miss and falls through to the next step.
        if (const auto entry = lookupLexicon(token); entry && !entry->empty()) {
            pieces.push_back(expandMisakiShorthand(stylePhonemizerJoin(*entry)));
            ++lexiconHits;
            continue;
        }
        if (EnglishInitialisms::isCandidate(token)) {
            if (auto spelled = spellAsLetterNames(token)) {
                pieces.push_back(std::move(*spelled));
                ++lexiconHits;
                continue;
            }
        }
        // Errors are caught per word so one failing word does not abort the text. The word's own
        // characters stand in and add to no counter.
        try {
            // With no G2P model the result is nullopt, which is logged and handled like an empty
            // result.
            const auto phonemes = g2p ? g2p->phonemize(token) : std::nullopt;
            if (phonemes && !phonemes->empty()) {
                pieces.push_back(expandMisakiShorthand(stylePhonemizerJoin(*phonemes)));
                ++g2pHits;
            } else {
                logger.notice("G2P returned nil for '" + token + "'; passing graphemes");
                pieces.push_back(token);
            }
        } catch (const std::exception& error) {
            logger.warning("G2P failed for '" + token + "': " + error.what() + "; passing graphemes");
            pieces.push_back(token);
        }
    }
    // The summary is logged only when a lower-case lexicon is loaded.
    if (!wordToPhonemes.empty()) {
        logger.debug("Phonemized " + std::to_string(tokens.size()) + " tokens — lexicon hits: " +
                     std::to_string(lexiconHits) + ", G2P fallback: " + std::to_string(g2pHits));
    }
    // A single punctuation token is enough to avoid this throw. A text whose every word fell back
    // to its letters throws. The excerpt is taken from the original `text`, not the trimmed one.
    if (lexiconHits + g2pHits + punctuation == 0) {
        throw StyleTTS2Error::phonemizationFailed("no words resolved by lexicon or G2P (input='" +
                                                  stylePhonemizerPrefix(text, 40) + "')");
    }
    std::string joined;
    // Punctuation is joined like any other piece, so it gets spaces on both sides: two words and a
    // final "." give "word1 word2 .".
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (k > 0) joined += ' ';
        joined += pieces[k];
    }
    return joined;
}

std::vector<std::int32_t> StyleTTS2Phonemizer::encode(std::string_view text, const platform::CancellationToken& cancellation) const {
    return StyleTTS2TextCleaner::encode(phonemize(text, cancellation), true);
}

}  // namespace murmel
