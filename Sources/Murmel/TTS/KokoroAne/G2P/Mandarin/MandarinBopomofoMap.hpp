#pragma once
// Pinyin syllables to the phoneme text of the Kokoro Mandarin voices (bopomofo initials and simple
// finals, one Chinese character for each compound final, ㄦ for erhua, a tone digit), bopomofo labels of
// the polyphone model back to syllables, and the punctuation the Mandarin front end passes through.
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace murmel {

struct MandarinBopomofoMap {
    static const std::map<std::string, std::string>& initialMap();  // pinyin initial → symbol (21)
    static const std::map<std::string, std::string>& finalMap();    // pinyin final → symbol (38)
    static const std::set<std::string>& allowedPunctuation();        // the 15 pass-through characters

    // base, tone and erhua flag → phoneme text (initial, final, optional ㄦ, tone digit when 1-5);
    // nothing when the syllable cannot be placed.
    static std::optional<std::string> encode(std::string_view syllable, int tone, bool erhua);
    // A standard bopomofo label (ㄓㄨㄥ, ㄓㄨㄥˋ, ㄓㄨㄥ4) → syllable; nothing when it cannot be read.
    static std::optional<MandarinPinyinNormalizer::Syllable> decode(std::string_view bopomofo);

    MandarinBopomofoMap() = delete;
};

}  // namespace murmel
