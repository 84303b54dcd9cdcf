#pragma once
// Scalar-array utilities of the Ruradu text front end, which works on Unicode scalars rather than on
// characters so that every rule can look at single code points and their neighbours. Whitespace here is
// the Unicode White_Space property (line breaks included).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

using RuraduScalars = std::u32string;
using RuraduScalarSlice = std::u32string_view;

class RuraduScalar {
public:
    // ASCII digits and letters; beyond ASCII, the Alphabetic property or a number category (Nd, Nl, No).
    static bool isAlphanumeric(char32_t c);
    static bool isWhitespace(char32_t c);
    // U+0021 … U+002F, U+003A … U+0040, U+005B … U+0060, U+007B … U+007E.
    static bool isAsciiPunctuation(char32_t c);
    static bool isAsciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
    static bool isAsciiLetter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

    // Without leading and trailing whitespace; inner whitespace stays.
    static RuraduScalars trimWhitespace(RuraduScalarSlice scalars);
    // The maximal runs of non-whitespace scalars, in order; never an empty run.
    static std::vector<RuraduScalars> splitWhitespace(RuraduScalarSlice scalars);
    // Split at every separator, empty pieces kept: n separators give n + 1 pieces.
    static std::vector<RuraduScalars> split(RuraduScalarSlice scalars, char32_t separator);
    // The scalars as a string when all are ASCII, else none ("" for an empty array).
    static std::optional<std::string> ascii(RuraduScalarSlice scalars);

    // Conversions between UTF-8 and scalars (ill-formed bytes read as U+FFFD).
    static RuraduScalars fromUtf8(std::string_view text);
    static std::string toUtf8(RuraduScalarSlice scalars);
    static void appendUtf8(std::string& out, RuraduScalarSlice scalars);
};

}  // namespace murmel
