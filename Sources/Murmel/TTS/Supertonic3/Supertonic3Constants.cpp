/*
 * Answers language questions by exact linear search of the fixed lists, so "EN" or "en-US" is
 * neither available nor CJK, and an unknown code gets the Latin chunk limit of 70.
 */
#include "Murmel/TTS/Supertonic3/Supertonic3Constants.hpp"

#include <algorithm>

namespace murmel {

bool Supertonic3Constants::isAvailableLanguage(std::string_view code) {
    return std::find(availableLanguages.begin(), availableLanguages.end(), code) != availableLanguages.end();
}

bool Supertonic3Constants::isCJKLanguage(std::string_view code) {
    return std::find(cjkLanguages.begin(), cjkLanguages.end(), code) != cjkLanguages.end();
}

std::int64_t Supertonic3Constants::maxChunkLength(std::string_view code) {
    return isCJKLanguage(code) ? maxChunkLengthCJK : maxChunkLengthLatin;
}

}  // namespace murmel
