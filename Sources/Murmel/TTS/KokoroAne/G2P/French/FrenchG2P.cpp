/*
 * Phonemizes French in two passes over FrenchPhonology::phonemize. The first pass only records the
 * words that neither the citation overrides nor the lexicon resolve. The fallback is then asked,
 * outside the lock, about each such word that is letters only and not yet cached. The second pass
 * reads the cache under the lock. Answers stay in fallbackCache_ for later calls, "" recording a
 * miss, so a word is normally asked once; two concurrent calls can both ask, and emplace keeps the
 * first answer.
 */
#include "Murmel/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"

#include "Murmel/TTS/KokoroAne/G2P/French/FrenchPhonology.hpp"
#include "Murmel/TTS/KokoroAne/G2P/G2PText.hpp"

#include <vector>

namespace murmel {

FrenchG2P::FrenchG2P(KokoroAneLexicon lexicon, CancellableFallback fallback)
    : lexicon_(std::move(lexicon)), fallback_(std::move(fallback)) {}

// The plain fallback is wrapped so that it ignores the token. An empty fallback stays empty, so
// fallback_ tests false and no word is ever asked.
FrenchG2P::FrenchG2P(KokoroAneLexicon lexicon, Fallback fallback)
    : FrenchG2P(std::move(lexicon), fallback ? CancellableFallback([fallback = std::move(fallback)](
                                                   const std::string& word, const platform::CancellationToken&) {
                                          return fallback(word);
                                      })
                                             : CancellableFallback()) {}

std::unordered_map<std::string, std::string> FrenchG2P::fallbackCache() const {
    std::lock_guard lock(mutex_);
    return fallbackCache_;
}

std::string FrenchG2P::phonemize(std::string_view text, const platform::CancellationToken& cancellation) {
    const auto isLexiconEntry = [this](const std::string& word) { return lexicon_.contains(word); };

    // First pass: collect the words that neither the overrides nor the lexicon know.
    std::vector<std::string> missing;
    FrenchPhonology::phonemize(text, isLexiconEntry, [&](const std::string& word) {
        auto found = FrenchPhonology::lookup(word, lexicon_);
        if (!found) missing.push_back(word);
        return found;
    });

    for (const auto& word : missing) {
        {
            std::lock_guard lock(mutex_);
            // Cached words, including those recorded as "" (no answer), are skipped, so a miss is
            // not asked again on later calls.
            if (fallbackCache_.count(word)) continue;
        }
        const auto scalars = g2ptext::decode(word);
        // Only words whose every character starts with a letter scalar reach the fallback, for
        // example no apostrophe or hyphen forms. The empty word is excluded, and such words are
        // not cached. The boundary equal to the scalar count marks the end and is not tested.
        bool lettersOnly = !scalars.empty();
        for (const auto boundary : g2ptext::characterBoundaries(scalars)) {
            if (boundary < scalars.size() && !g2ptext::isLetter(scalars[boundary])) lettersOnly = false;
        }
        if (!lettersOnly) continue;
        // The lock is released while the fallback runs, so a slow or throwing fallback does not
        // block fallbackCache() or other calls. A throw keeps the entries cached so far.
        const auto answer = fallback_ ? fallback_(word, cancellation) : std::nullopt;
        std::lock_guard lock(mutex_);
        // A nullopt answer, or the absence of a fallback, is stored as "".
        fallbackCache_.emplace(word, answer.value_or(""));
    }

    // Second pass, with the cache as it stands now (no fallback runs in it, so the lock is held).
    std::lock_guard lock(mutex_);
    const auto& cache = fallbackCache_;
    return FrenchPhonology::phonemize(text, isLexiconEntry, [&](const std::string& word) -> std::optional<FrenchPhonology::Pronunciation> {
        if (auto found = FrenchPhonology::lookup(word, lexicon_)) return found;
        // A "" entry means no pronunciation, so the word falls through to nullopt as if unknown.
        if (const auto cached = cache.find(word); cached != cache.end() && !cached->second.empty()) {
            // Fallback answers are unmapped: wordPhonemes maps them to espeak symbols and then
            // stresses them.
            return FrenchPhonology::Pronunciation::unmapped(cached->second);
        }
        return std::nullopt;
    });
}

}  // namespace murmel
