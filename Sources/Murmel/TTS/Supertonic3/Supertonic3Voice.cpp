/*
 * Converts the ten voices to and from their raw names and style-file paths; fromName uppercases a
 * name and then does fromRawValue's exact lookup.
 */
#include "Murmel/TTS/Supertonic3/Supertonic3Voice.hpp"

#include "Platform/Text/UnicodeScalar.hpp"

namespace murmel::supertonic3_voice {

const char* rawValue(Supertonic3Voice voice) {
    switch (voice) {
        case Supertonic3Voice::f1: return "F1";
        case Supertonic3Voice::f2: return "F2";
        case Supertonic3Voice::f3: return "F3";
        case Supertonic3Voice::f4: return "F4";
        case Supertonic3Voice::f5: return "F5";
        case Supertonic3Voice::m1: return "M1";
        case Supertonic3Voice::m2: return "M2";
        case Supertonic3Voice::m3: return "M3";
        case Supertonic3Voice::m4: return "M4";
        case Supertonic3Voice::m5: return "M5";
    }
    // Reached only for a value outside the ten enumerators, which then reads as "M1".
    return "M1";
}

std::string fileName(Supertonic3Voice voice) { return std::string("voice_styles/") + rawValue(voice) + ".json"; }

// Linear search over all ten raw values with an exact, case-sensitive comparison.
std::optional<Supertonic3Voice> fromRawValue(std::string_view text) {
    for (const auto voice : allSupertonic3Voices) {
        if (text == rawValue(voice)) return voice;
    }
    return std::nullopt;
}

// The uppercasing makes "f2" find F2; any text that is not a voice name after uppercasing gives
// nothing.
std::optional<Supertonic3Voice> fromName(std::string_view name) { return fromRawValue(platform::unicode::uppercased(name)); }

}  // namespace murmel::supertonic3_voice
