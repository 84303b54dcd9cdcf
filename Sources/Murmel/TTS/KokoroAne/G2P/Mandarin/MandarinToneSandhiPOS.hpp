#pragma once
// Tone sandhi that knows word boundaries and part-of-speech tags: 不 in "A 不 A" and a numeral 一
// standing as a word keep their tones, and third-tone runs are resolved inside words, then across
// word boundaries.
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace murmel {

struct MandarinToneSandhiPOS {
    // A word: the half-open range [first, second) of syllable indices.
    using WordRange = std::pair<std::size_t, std::size_t>;

    // Rewrites tones in place. `words` (one range per word, in text order) and `tags` (one tag per
    // word) must be equally long and every range must lie inside `syllables` (first ≤ second ≤ size);
    // otherwise throws std::invalid_argument and changes nothing.
    static void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, const std::vector<WordRange>& words,
                      const std::vector<std::string>& tags);

    MandarinToneSandhiPOS() = delete;

private:
    static void applyBuYiSandhi(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
                                const std::vector<WordRange>& words, const std::vector<std::string>& tags);
    static void applyThirdToneSandhi(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
                                     const std::vector<WordRange>& words);
};

}  // namespace murmel
