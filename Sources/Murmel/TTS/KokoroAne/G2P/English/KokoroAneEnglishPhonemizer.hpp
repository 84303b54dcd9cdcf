#pragma once
// Normalised English text to the phoneme string of the Kokoro models: words separated by single spaces,
// each the concatenation of its phoneme tokens, kept punctuation glued to the word before it. Words are
// resolved from the caller's custom lexicon, letter-name spelling of initialisms, the lower-case and
// case-sensitive lexicon tables, hyphenated compounds and possessives, and last from a caller-supplied
// fallback (in practice the neural English G2P model).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace murmel {

struct KokoroAneEnglishPhonemizer {
    using TokenTable = std::unordered_map<std::string, std::vector<std::string>>;
    // One normalised word key in; its phoneme tokens, or nothing (nullopt or an empty list) when the
    // fallback has no pronunciation. May throw: the error ends the whole phonemize call.
    using Fallback = std::function<std::optional<std::vector<std::string>>(const std::string& word)>;

    TokenTable wordToPhonemes;                             // lower-case spelling → tokens
    TokenTable caseSensitiveWordToPhonemes;                // spelling as written → tokens
    std::unordered_map<std::string, std::string> customLexicon;  // word → finished phonemes; consulted first
    std::unordered_set<std::string> allowedPunctuation;    // one-character texts kept in the output
    bool british = false;                                  // British form of the possessive clitic

    // The text as one phoneme string. Throws KokoroAneError::inputProcessingFailed "(empty input)" for
    // white space only and "produced no phonemes for input '<text>'" when every token is dropped; an
    // error of the fallback is logged and passes on.
    std::string phonemize(std::string_view text, const Fallback& fallback) const;

    // U+2019, U+2018 and U+02BC replaced by the ASCII apostrophe.
    static std::string normalizeApostrophes(std::string_view text);
    // Words (letters, numbers, hyphens and inner apostrophes), single punctuation characters and lone
    // apostrophes, in order; white space separates and is dropped.
    static std::vector<std::string> splitWords(std::string_view text);
    // The lower-cased word reduced to letters (categories L and M), decimal digits and "'".
    static std::string normalizeKey(std::string_view word);
    // The possessive ending after a stem pronunciation: "s", "ᵻz"/"ɪz" (British) or "z".
    static std::string clitic(std::string_view after, bool british);

private:
    std::optional<std::string> resolveWord(const std::string& word, bool allowFallback, const Fallback& fallback) const;
    std::optional<std::string> lookupMisakiWord(const std::string& word) const;
    std::optional<std::string> spellAsLetterNames(const std::string& word) const;
    std::optional<std::string> resolveWholeCompoundPossessive(const std::string& word, const std::string& lowered) const;
    std::optional<std::string> resolveHyphenatedCompound(const std::string& word, bool allowFallback,
                                                         const Fallback& fallback) const;
    std::optional<std::string> resolvePossessive(const std::string& word, const std::string& lowered,
                                                 const Fallback& fallback) const;
};

}  // namespace murmel
