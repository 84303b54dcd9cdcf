#pragma once
// The ten built-in voices, F1 to F5 and M1 to M5, each with its style file in the repository.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace murmel {

enum class Supertonic3Voice { f1, f2, f3, f4, f5, m1, m2, m3, m4, m5 };

inline constexpr std::array<Supertonic3Voice, 10> allSupertonic3Voices = {
    Supertonic3Voice::f1, Supertonic3Voice::f2, Supertonic3Voice::f3, Supertonic3Voice::f4, Supertonic3Voice::f5,
    Supertonic3Voice::m1, Supertonic3Voice::m2, Supertonic3Voice::m3, Supertonic3Voice::m4, Supertonic3Voice::m5};

namespace supertonic3_voice {
// M1.
inline constexpr Supertonic3Voice defaultVoice = Supertonic3Voice::m1;
// "F1" … "M5".
const char* rawValue(Supertonic3Voice voice);
// "voice_styles/" + raw value + ".json", relative to the repository folder.
std::string fileName(Supertonic3Voice voice);
// Exactly a raw value ("M1"); nothing for anything else ("m1").
std::optional<Supertonic3Voice> fromRawValue(std::string_view rawValue);
// A name in any case ("m1" and "M1" both give M1); nothing for other names.
std::optional<Supertonic3Voice> fromName(std::string_view name);
}  // namespace supertonic3_voice

}  // namespace murmel
