#pragma once
// Tone changes in context over one stretch of syllables: 不 and 一 before other tones, then runs of
// third tones.
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include <vector>

namespace murmel {

struct MandarinToneSandhi {
    // Rewrites the tones of `syllables` in place: bu4 before a fourth tone becomes bu2; yi1 becomes yi4
    // before tones 1-3 and yi2 before tone 4; then every run of two or more third tones keeps 3 only
    // on its last syllable.
    static void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);

    MandarinToneSandhi() = delete;
};

}  // namespace murmel
