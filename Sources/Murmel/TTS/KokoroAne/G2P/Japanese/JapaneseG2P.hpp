#pragma once
// The Japanese front end of the Kokoro engine: owns the morphological dictionary, its lattice tokenizer
// and the word list "ja_words.txt", and turns one (half-width-folded, normalised) text into the phoneme
// string of the Japanese voices. Calls run one at a time per instance.
#include "Murmel/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

class JapaneseG2P {
public:
    // Loads "sys.dic", "unk.dic", "char.bin", "matrix.bin" and "ja_words.txt" from the folder. Throws the
    // dictionary's errors unchanged, the reading error of a missing word list (platform::DomainError), and
    // platform::DomainError ("NSCocoaErrorDomain", 261) for a word list that is not UTF-8.
    explicit JapaneseG2P(const std::filesystem::path& directory);

    // The phoneme string of `text`, never empty. Throws KokoroAneError::inputProcessingFailed for a text
    // of whitespace only ("Japanese G2P received empty text.") and for one that yields no phonemes.
    std::string phonemize(std::string_view text);
    // The tokenizer's words of `text`, as it is (not normalised).
    std::vector<JapaneseTokenizer::Word> tokens(std::string_view text);

private:
    std::mutex mutex_;
    JapaneseTokenizer tokenizer_;
    JapaneseCutlet::WordSet dictionaryWords_;
};

}  // namespace murmel
