#pragma once
// The output builder of the Ruradu text front end. Pushing a comma or a full stop first tidies the end of
// the output (spaces and weaker punctuation before it go), so that a bracket turned into a comma and the
// sentence's own full stop end as a single full stop.
#include <string_view>

#include "Murmel/TTS/PocketTts/RuraduScalar.hpp"

namespace murmel {

struct RuraduStringAppender {
    RuraduScalars scalars;

    // `next`: the scalar that will follow `c` in the text, when known (0 otherwise); a full stop or comma
    // followed by a digit is part of a number and tidies nothing.
    void push(char32_t c, char32_t next = 0);
    // Every scalar of the UTF-8 text through push(), each with the one after it.
    void pushString(std::string_view text);
    void pushScalars(RuraduScalarSlice text);
    // One space unless the output is empty or already ends in whitespace.
    void pushWhitespace();
    void removeTrailingWhitespace();

    // Ends in n or N (then optionally one full stop), that letter first or after a non-alphanumeric scalar.
    bool endsWithN() const;
    // Skipping trailing whitespace, ends in the digit 1 not preceded by a digit, comma or full stop.
    bool endsWithOne() const;
    // Ends in whitespace whose last scalar before it is an ASCII digit.
    bool endsWithSpacedDigit() const;
};

}  // namespace murmel
