// The Mandarin pinyin dictionary files ("pinyin_single.bin", "pinyin_phrases.bin"): length-prefixed
// little-endian records.
//
// Property: each file is either refused with the dictionary's LoadError or read completely; what is read
// written back in the same record format reads back to the same maps, and the longest phrase is at
// least one character.
#include "FuzzSupport.hpp"

#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"

using namespace murmel;

namespace {

std::string texts(const std::vector<std::string>& list) {
    std::string out(1, static_cast<char>(list.size()));
    for (const auto& text : list) out += static_cast<char>(text.size()) + text;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteReader reader(data, size);
    const std::string singlesBytes = reader.string();
    const std::string phrasesBytes = reader.rest();
    MandarinPinyinDict::Singles singles;
    MandarinPinyinDict::Phrases phrases;
    try {
        singles = MandarinPinyinDict::parseSingles(singlesBytes);
    } catch (const MandarinPinyinDict::LoadError&) {
    }
    try {
        phrases = MandarinPinyinDict::parsePhrases(phrasesBytes);
    } catch (const MandarinPinyinDict::LoadError&) {
    }
    std::string singlesAgain, phrasesAgain;
    for (const auto& [codePoint, readings] : singles) {
        for (int shift = 0; shift < 32; shift += 8) singlesAgain += static_cast<char>((codePoint >> shift) & 0xFF);
        singlesAgain += texts(readings);
    }
    for (const auto& [phrase, readings] : phrases) {
        phrasesAgain += static_cast<char>(phrase.size() & 0xFF);
        phrasesAgain += static_cast<char>(phrase.size() >> 8);
        phrasesAgain += phrase + texts(readings);
    }
    FUZZ_EXPECT(MandarinPinyinDict::parseSingles(singlesAgain) == singles, "singles written back read differently");
    FUZZ_EXPECT(MandarinPinyinDict::parsePhrases(phrasesAgain) == phrases, "phrases written back read differently");
    FUZZ_EXPECT(MandarinPinyinDict(phrases, singles).maxPhraseCharCount() >= 1, "the longest phrase is below one character");
    return 0;
}
