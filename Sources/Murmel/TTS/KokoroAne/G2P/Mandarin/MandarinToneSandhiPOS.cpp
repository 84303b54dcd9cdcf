/*
 * Tone sandhi that knows about words. apply checks the words and tags, then runs applyBuYiSandhi
 * over all syllables, then applyThirdToneSandhi inside and between words, in that order. Word
 * ranges index into syllables, tags line up with words by position, and "m" is the only tag value
 * that is tested.
 */
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhiPOS.hpp"

#include "Platform/PrintableError.hpp"

#include <optional>

namespace murmel {

void MandarinToneSandhiPOS::apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
                                  const std::vector<WordRange>& words, const std::vector<std::string>& tags) {
    if (words.size() != tags.size())
        throw platform::InvalidArgument("MandarinToneSandhiPOS: " + std::to_string(words.size()) + " words but " +
                                    std::to_string(tags.size()) + " tags");
    // All checks finish before any tone is written, so a throw leaves syllables untouched.
    for (const auto& [first, second] : words)
        if (first > second || second > syllables.size())
            throw platform::InvalidArgument("MandarinToneSandhiPOS: word range [" + std::to_string(first) + ", " +
                                        std::to_string(second) + ") is outside " + std::to_string(syllables.size()) +
                                        " syllables");
    if (syllables.size() < 2) return;
    applyBuYiSandhi(syllables, words, tags);
    applyThirdToneSandhi(syllables, words);
}

void MandarinToneSandhiPOS::applyBuYiSandhi(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
                                            const std::vector<WordRange>& words, const std::vector<std::string>& tags) {
    // Maps each syllable to the word that covers it. Syllables in no word stay empty, and where
    // ranges overlap the later word wins.
    std::vector<std::optional<std::size_t>> wordOf(syllables.size());
    for (std::size_t w = 0; w < words.size(); ++w)
        for (std::size_t k = words[w].first; k < words[w].second; ++k) wordOf[k] = w;
    // Works left to right, so each rule sees the next syllable's input tone.
    for (std::size_t i = 0; i + 1 < syllables.size(); ++i) {
        auto& current = syllables[i];
        const auto& next = syllables[i + 1];
        if (current.base == "bu" && current.tone == 4 && next.tone == 4) {
            // A-not-A: in 是不是, shi4 bu4 shi4 keeps bu4 because the syllables on either side share
            // a base. Only the base is compared, not the tone.
            if (!(i > 0 && syllables[i - 1].base == next.base)) current.tone = 2;
        } else if (current.base == "yi" && current.tone == 1) {
            const auto word = wordOf[i];
            // A one-syllable word tagged "m" keeps yi1.
            if (word && words[*word].second - words[*word].first == 1 && tags[*word] == "m") continue;
            if (next.tone >= 1 && next.tone <= 3) current.tone = 4;
            else if (next.tone == 4) current.tone = 2;
        }
    }
}

void MandarinToneSandhiPOS::applyThirdToneSandhi(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
                                                 const std::vector<WordRange>& words) {
    for (const auto& [first, second] : words) {
        for (std::size_t start = first; start < second;) {
            if (syllables[start].tone != 3) {
                ++start;
                continue;
            }
            std::size_t end = start;
            while (end < second && syllables[end].tone == 3) ++end;
            for (std::size_t k = start; k + 1 < end; ++k) syllables[k].tone = 2;
            start = end;
        }
    }
    // Boundaries are handled in order, using tones already changed. Example: words [0,2) and [2,3)
    // with tones 3 3 3 become 2 3 3 inside the words, then 2 2 3 across the boundary.
    for (std::size_t j = 1; j < words.size(); ++j) {
        const auto& before = words[j - 1];
        const auto& after = words[j];
        // An empty range has no first or last syllable to compare.
        if (before.first == before.second || after.first == after.second) continue;
        if (syllables[before.second - 1].tone == 3 && syllables[after.first].tone == 3) syllables[before.second - 1].tone = 2;
    }
}

}  // namespace murmel
