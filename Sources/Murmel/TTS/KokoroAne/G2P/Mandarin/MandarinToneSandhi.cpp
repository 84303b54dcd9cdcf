#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhi.hpp"

namespace murmel {

void MandarinToneSandhi::apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables) {
    if (syllables.size() < 2) return;
    for (std::size_t i = 1; i < syllables.size(); ++i) {
        auto& previous = syllables[i - 1];
        const int next = syllables[i].tone;
        if (previous.base == "bu" && previous.tone == 4 && next == 4) {
            previous.tone = 2;
        } else if (previous.base == "yi" && previous.tone == 1) {
            if (next >= 1 && next <= 3) previous.tone = 4;
            else if (next == 4) previous.tone = 2;
        }
    }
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

}  // namespace murmel
