#pragma once
// English text to the IPA phoneme string the StyleTTS2 symbol table encodes, word by word: a pronunciation
// lexicon first (lower-case and case-sensitive entries), letter names for a few initialisms, and the
// neural English G2P model for every word the lexicon lacks; a word nothing resolves is passed on as its
// letters. Lexicon and G2P diphthong shorthands (A, O, I, Y, W) become two IPA symbols. Output pieces
// (pronunciations and punctuation alike) are joined with single spaces. A plain value; the G2P model is
// shared and serialises its own calls.
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/TTS/Shared/LexiconAssetCache.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

class G2PModel;

struct StyleTTS2Phonemizer {
    AppLogger logger{"StyleTTS2Phonemizer"};
    // Lower-case word → phoneme tokens.
    LexiconAssetCache::Lexicon wordToPhonemes;
    // Word as written (names, single capital letters) → phoneme tokens.
    LexiconAssetCache::Lexicon caseSensitiveWordToPhonemes;
    std::shared_ptr<G2PModel> g2p;

    // Memberwise, as the engines build it.
    StyleTTS2Phonemizer(AppLogger logger, LexiconAssetCache::Lexicon wordToPhonemes,
                        LexiconAssetCache::Lexicon caseSensitiveWordToPhonemes, std::shared_ptr<G2PModel> g2p);
    // The same with the default logger and the process-wide G2P model of the default models root.
    StyleTTS2Phonemizer(LexiconAssetCache::Lexicon wordToPhonemes, LexiconAssetCache::Lexicon caseSensitiveWordToPhonemes);

    // The phoneme string of `text`: "" for blank text. Throws StyleTTS2Error::phonemizationFailed when
    // no token was resolved by the lexicon or the G2P model and none was punctuation, and
    // platform::CancellationError when `cancellation` is set before a word. G2P failures of single words
    // are logged and the word's letters passed on.
    std::string phonemize(std::string_view text, const platform::CancellationToken& cancellation = {}) const;
    // phonemize, then the symbol ids with the pad id first.
    std::vector<std::int32_t> encode(std::string_view text, const platform::CancellationToken& cancellation = {}) const;

    // Each diphthong shorthand (A eɪ, O oʊ, I aɪ, Y ɔɪ, W aʊ) expanded, every other character kept.
    static std::string expandMisakiShorthand(std::string_view pronunciation);
    // Word tokens of `text`: runs of letters, numbers, apostrophes and hyphen-minus; whitespace separates;
    // any other character is a token of its own.
    static std::vector<std::string> splitWords(std::string_view text);
    // The lexicon key of a word: lower-cased, keeping only letters (with their marks), decimal digits and
    // the apostrophe.
    static std::string normalizeKey(std::string_view word);

private:
    std::optional<std::vector<std::string>> lookupLexicon(const std::string& word) const;
    std::optional<std::string> spellAsLetterNames(const std::string& word) const;
};

}  // namespace murmel
