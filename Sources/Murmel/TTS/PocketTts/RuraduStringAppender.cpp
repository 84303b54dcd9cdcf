/*
 * Builds the text front end's output as a buffer of Unicode scalars, changed only at its end. push
 * adds one scalar, and a comma or full stop first tidies what is already written. pushString and
 * pushScalars feed push with one scalar of lookahead. The endsWith queries let the normalizer
 * choose a reading from what it has already written.
 */
#include "Murmel/TTS/PocketTts/RuraduStringAppender.hpp"

#include "Platform/Text/UTF8.hpp"

namespace murmel {

void RuraduStringAppender::push(char32_t c, char32_t next) {
    // A full stop or comma before a digit is a decimal point or a thousands separator: tidying would take
    // the sign or the space in front of the number ("$.99", "-.5", "costs .5"), so it is appended as it is.
    if ((c == U',' || c == U'.') && !RuraduScalar::isAsciiDigit(next)) {
        // Example: "word, see above, " followed by a full stop drops the space and the comma, then
        // appends, giving "word, see above.". A letter, digit or other non-ASCII-punctuation
        // scalar stops the loop at once.
        while (!scalars.empty()) {
            const char32_t last = scalars.back();
            if (RuraduScalar::isWhitespace(last)) {
                scalars.pop_back();
                continue;
            }
            if (!RuraduScalar::isAsciiPunctuation(last)) break;
            // These signs stop the tidying and stay in front of the new mark.
            if (last == U'"' || last == U'#' || last == U'%' || last == U'&' || last == U'\'' || last == U'+' ||
                last == U'@')
                break;
            if (last == U'$') {
                // A "$" right after a digit, as in "5$", is kept; a "$" anywhere else is dropped
                // like other punctuation.
                if (scalars.size() >= 2 && RuraduScalar::isAsciiDigit(scalars[scalars.size() - 2])) break;
                scalars.pop_back();
                continue;
            }
            scalars.pop_back();
        }
    }
    scalars.push_back(c);
}

void RuraduStringAppender::pushString(std::string_view text) {
    RuraduScalars decoded;
    platform::utf8::decode(text, false, decoded);
    pushScalars(decoded);
}

void RuraduStringAppender::pushScalars(RuraduScalarSlice text) {
    // The last scalar gets 0 as its lookahead, so a final comma or full stop always tidies.
    for (std::size_t i = 0; i < text.size(); ++i) push(text[i], i + 1 < text.size() ? text[i + 1] : 0);
}

void RuraduStringAppender::pushWhitespace() {
    // Repeated calls add only one space, and a leading space is never written.
    if (!scalars.empty() && !RuraduScalar::isWhitespace(scalars.back())) scalars.push_back(U' ');
}

void RuraduStringAppender::removeTrailingWhitespace() {
    while (!scalars.empty() && RuraduScalar::isWhitespace(scalars.back())) scalars.pop_back();
}

bool RuraduStringAppender::endsWithN() const {
    std::size_t end = scalars.size();
    // A single trailing full stop is looked past, so "N." qualifies like "N".
    if (end > 0 && scalars[end - 1] == U'.') --end;
    if (end == 0 || (scalars[end - 1] != U'n' && scalars[end - 1] != U'N')) return false;
    // "n" alone and "(n" give true; "in" gives false because the letter before n is alphanumeric.
    return end == 1 || !RuraduScalar::isAlphanumeric(scalars[end - 2]);
}

bool RuraduStringAppender::endsWithOne() const {
    std::size_t end = scalars.size();
    while (end > 0 && RuraduScalar::isWhitespace(scalars[end - 1])) --end;
    if (end == 0 || scalars[end - 1] != U'1') return false;
    if (end == 1) return true;
    const char32_t before = scalars[end - 2];
    // "1" and "it is 1 " give true; "21", "0.1" and "1,1" give false, so a degree sign after them
    // is read as plural.
    return !RuraduScalar::isAsciiDigit(before) && before != U',' && before != U'.';
}

bool RuraduStringAppender::endsWithSpacedDigit() const {
    std::size_t end = scalars.size();
    // "5 " gives true and "5" gives false: at least one trailing whitespace scalar is required.
    if (end == 0 || !RuraduScalar::isWhitespace(scalars[end - 1])) return false;
    while (end > 0 && RuraduScalar::isWhitespace(scalars[end - 1])) --end;
    return end > 0 && RuraduScalar::isAsciiDigit(scalars[end - 1]);
}

}  // namespace murmel
