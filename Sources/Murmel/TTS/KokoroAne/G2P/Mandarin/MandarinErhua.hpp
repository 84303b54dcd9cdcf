#pragma once
// Erhua: whether a written 儿 (or 兒) is the rhotic ending of the syllable before it, and the merge of
// such suffixes into that syllable.
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include <string>
#include <vector>

namespace murmel {

struct MandarinErhua {
    // Words always read with erhua, and words whose 儿 is a syllable of its own.
    static const std::vector<std::string>& mustErhua();
    static const std::vector<std::string>& notErhua();

    // `word`: the characters of a word; `preceding`: the characters before it in the current stretch.
    // True when the word ends in 儿/兒 and that ending is an erhua suffix.
    static bool isSuffix(const std::vector<std::string>& word, const std::vector<std::string>& preceding);
    // Folds every "er" flagged as a suffix into the syllable before it (which gets `erhua`), in place.
    static void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
    // The same, removing from `characters` (one entry per syllable: the character it was read from)
    // the entry of every suffix it folds, so the two lists stay in step.
    static void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, std::vector<std::string>& characters);

    MandarinErhua() = delete;
};

}  // namespace murmel
