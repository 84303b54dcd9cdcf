#pragma once
// Rewrites a phoneme string in the American notation of the Misaki phoneme set into its British variant
// with fixed character rules (non-rhotic r, the British vowels). Never fails.
#include <string>
#include <string_view>

namespace murmel {

class MisakiBritishFallback {
public:
    // UTF-8 in and out, worked on characters (extended grapheme clusters); "" gives "".
    static std::string fromAmerican(std::string_view american);
};

}  // namespace murmel
