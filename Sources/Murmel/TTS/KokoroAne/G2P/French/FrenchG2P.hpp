#pragma once
// The French front end of the Kokoro engine: normalised French text to one string of espeak-style IPA
// phonemes. Pronunciations come from the French lexicon, fixed citation overrides and, for words neither
// covers, a caller-supplied fallback whose answers are cached for the object's lifetime. The text is
// processed twice so that every unknown word is collected before the (slow) fallback is asked.
#include "Murmel/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace murmel {

class FrenchG2P {
public:
    // A word (lower case, letters only) in; its phonemes in any IPA convention that the espeak mapping
    // converts (a leading "ʼ" marks an h-aspiré word), or nothing. May throw; callable from any thread.
    using Fallback = std::function<std::optional<std::string>(const std::string& word)>;
    // The same, also given the token of the phonemize() call that asks (a fallback that fetches what it
    // needs stops when the caller does).
    using CancellableFallback =
        std::function<std::optional<std::string>(const std::string& word, const platform::CancellationToken& cancellation)>;

    FrenchG2P(KokoroAneLexicon lexicon, Fallback fallback);
    FrenchG2P(KokoroAneLexicon lexicon, CancellableFallback fallback);

    // The phoneme string of `text`; the fallback's errors pass on (answers cached before stay), and
    // `cancellation` goes to the fallback.
    std::string phonemize(std::string_view text, const platform::CancellationToken& cancellation = {});

    const KokoroAneLexicon& lexicon() const noexcept { return lexicon_; }
    // The cached fallback answers; "" records that the fallback had none.
    std::unordered_map<std::string, std::string> fallbackCache() const;

private:
    const KokoroAneLexicon lexicon_;
    const CancellableFallback fallback_;
    mutable std::mutex mutex_;  // guards fallbackCache_; never held while the fallback runs
    std::unordered_map<std::string, std::string> fallbackCache_;
};

}  // namespace murmel
