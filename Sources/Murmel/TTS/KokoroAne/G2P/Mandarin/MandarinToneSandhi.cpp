/*
 * Applies tone changes in context to a list of syllables in two passes: first the 不/一 rules, then
 * runs of third tones. Both public overloads go through applyToneSandhi. They differ only in the
 * predicate that says which syllables the first pass may change; the second pass always covers
 * every syllable.
 */
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhi.hpp"

namespace murmel {
namespace {

// Pass 1 (不 and 一 before other tones) where `changes(i)` says syllable i may change, then pass 2
// (runs of third tones).
template <class MayChange>
void applyToneSandhi(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, const MayChange& changes) {
    if (syllables.size() < 2) return;
    // Each step changes only syllable i-1, and syllable i is still unchanged when it is read. Each
    // decision therefore uses the following syllable's input tone.
    for (std::size_t i = 1; i < syllables.size(); ++i) {
        auto& previous = syllables[i - 1];
        const int next = syllables[i].tone;
        if (previous.base == "bu" && previous.tone == 4 && next == 4) {
            if (changes(i - 1)) previous.tone = 2;
        } else if (previous.base == "yi" && previous.tone == 1) {
            if (!changes(i - 1)) continue;
            if (next >= 1 && next <= 3) previous.tone = 4;
            else if (next == 4) previous.tone = 2;
        }
    }
    // Runs after the first pass. Example: tones 3 3 3 become 2 2 3, while a lone 3 stays.
    for (std::size_t start = 0; start < syllables.size();) {
        if (syllables[start].tone != 3) {
            ++start;
            continue;
        }
        std::size_t end = start;
        while (end < syllables.size() && syllables[end].tone == 3) ++end;
        for (std::size_t k = start; k + 1 < end; ++k) syllables[k].tone = 2;
        start = end;
    }
}

}  // namespace

void MandarinToneSandhi::apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables) {
    applyToneSandhi(syllables, [](std::size_t) { return true; });
}

void MandarinToneSandhi::apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
                               const std::vector<std::string>& characters) {
    applyToneSandhi(syllables, [&](std::size_t i) {
        // A syllable with no matching entry in characters gets no first-pass change.
        if (i >= characters.size()) return false;
        if (characters[i] == "\u4E0D") return true;                                // 不
        return characters[i] == "\u4E00" && !(i > 0 && characters[i - 1] == "\u7B2C");  // 一, but not 第一
    });
}

}  // namespace murmel
