#pragma once
// Tone changes in context over one stretch of syllables: 不 and 一 before other tones, then runs of
// third tones.
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include <string>
#include <vector>

namespace murmel {

struct MandarinToneSandhi {
    // Rewrites the tones of `syllables` in place: bu4 before a fourth tone becomes bu2; yi1 becomes yi4
    // before tones 1-3 and yi2 before tone 4; then every run of two or more third tones keeps 3 only
    // on its last syllable.
    static void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
    // The same where the characters are known: `characters[i]` is the character syllable i was read
    // from (empty when unknown). Then only syllables read from 不 and 一 change by the first rule, since
    // 部, 步, 依 or 衣 are spelt bu4 or yi1 too, and an ordinal 一 (after 第) keeps its first tone.
    static void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, const std::vector<std::string>& characters);

    MandarinToneSandhi() = delete;
};

}  // namespace murmel
