/*
 * Holds the fixed set of words always read as letter names, and the shape test for other words
 * that may be read letter by letter.
 */
#include "Murmel/TTS/Text/EnglishInitialisms.hpp"

namespace murmel {

const std::set<std::string>& EnglishInitialisms::letterNameOverrides() {
    static const std::set<std::string> words = {"AI", "US"};
    return words;
}

bool EnglishInitialisms::isCandidate(std::string_view word) {
    if (word.size() < 2 || word.size() > 5) return false;
    for (char c : word)
        if (c < 'A' || c > 'Z') return false;
    return true;
}

}  // namespace murmel
