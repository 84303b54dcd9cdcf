/*
 * Turns raw text into speakable text in three steps. First, a left-to-right pass over the scalars
 * rewrites or spells out marks into a RuraduStringAppender. Second,
 * RuraduTextRewriter::rewriteText runs over that result. Third, stripClosingQuote removes closing
 * quotation marks. The pass looks one scalar ahead, and some branches consume further scalars,
 * such as star runs, superscript runs, a C or F after a degree sign, and a selector after a heart.
 * Because the else-if chain is tried in order, an earlier branch wins over a later one, and some
 * branches look at what is already written through the appender's end queries. prepareTextPrompt
 * is separate: it shapes already normalised text for the model.
 */
#include "Murmel/TTS/PocketTts/RuraduTextNormalizer.hpp"

#include "Murmel/TTS/PocketTts/RuraduCharTables.hpp"
#include "Murmel/TTS/PocketTts/RuraduStringAppender.hpp"
#include "Murmel/TTS/PocketTts/RuraduTextRewriter.hpp"
#include "Platform/Text/UnicodeScalar.hpp"

namespace murmel {

namespace {

bool isDoubleQuoteVariant(char32_t c) {
    switch (c) {
        case 0x00AB: case 0x00BB: case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x2033: case 0x2036:
        case 0x2039: case 0x203A: case 0x275D: case 0x275E: case 0x2760: case 0x2E42: case 0x301D: case 0x301E:
        case 0x301F: case 0xFF02:
            return true;
        default:
            return false;
    }
}

bool isApostropheVariant(char32_t c) {
    switch (c) {
        case 0x0060: case 0x00B4: case 0x02B9: case 0x02BB: case 0x02BC: case 0x2018: case 0x2019: case 0x201A:
        case 0x201B: case 0x2032: case 0x2035: case 0x275B: case 0x275C: case 0x275F: case 0xFF07:
            return true;
        default:
            return false;
    }
}

bool isHyphenVariant(char32_t c) { return c == 0x2010 || c == 0x2011 || c == 0x2012 || c == 0x2015; }

bool isCurrencySign(char32_t c) { return c == U'$' || c == 0x00A2 || c == 0x00A3 || c == 0x00A5 || c == 0x20AC; }

// The character a superscript shows, or 0.
char32_t superscriptValue(char32_t c) {
    switch (c) {
        case 0x2070: return U'0';
        case 0x00B9: return U'1';
        case 0x00B2: return U'2';
        case 0x00B3: return U'3';
        case 0x207A: return U'+';
        case 0x207B: return U'-';
        case 0x207F: return U'n';
        // U+2074 to U+2079 map in order onto '4' to '9'; for example, 0x2077 gives '7'.
        default: return (c >= 0x2074 && c <= 0x2079) ? U'4' + (c - 0x2074) : 0;
    }
}

bool isPictograph(char32_t c) {
    return (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0x1F000 && c <= 0x1FAFF) ||
           c == 0x200D || c == 0xFE0F;
}

std::string power(const std::string& s) {
    if (s == "2") return "squared";
    if (s == "3") return "cubed";
    return "to the power of " + s;
}

// A quotation mark standing alone at the end ("He said \"") leaves the space before it behind, which is
// dropped too, so the text never ends in white space.
std::string stripClosingQuote(std::string s) {
    // The length is recorded so that whitespace is trimmed only when a quote was actually removed.
    const std::size_t length = s.size();
    while (!s.empty() && s.back() == '"') s.pop_back();
    // A single quote goes only after sentence punctuation: "Yes.'" loses it, while "rock 'n'"
    // keeps its final one.
    if (s.size() >= 2 && s.back() == '\'') {
        const char before = s[s.size() - 2];
        if (before == '.' || before == '!' || before == '?' || before == ',' || before == ';') s.pop_back();
    }
    if (s.size() == length) return s;
    RuraduScalars scalars = RuraduScalar::fromUtf8(s);
    while (!scalars.empty() && RuraduScalar::isWhitespace(scalars.back())) scalars.pop_back();
    return RuraduScalar::toUtf8(scalars);
}

void pushSpacedWord(RuraduStringAppender& out, std::string_view word) {
    // Spaces on both sides keep the word apart from its neighbours; pushWhitespace never doubles
    // them.
    out.pushWhitespace();
    out.pushString(word);
    out.pushWhitespace();
}

}  // namespace

std::string RuraduTextNormalizer::normalize(std::string_view text) {
    const RuraduScalars in = RuraduScalar::fromUtf8(text);
    const std::size_t n = in.size();
    RuraduStringAppender out;
    // n + n/8 is only an initial capacity; words longer than the symbols they replace can still
    // grow the buffer.
    out.scalars.reserve(n + n / 8);
    std::size_t i = 0;
    while (i < n) {
        const char32_t c = in[i];
        const char32_t previous = i > 0 ? in[i - 1] : 0;
        const bool hasPrevious = i > 0;
        const bool hasNext = i + 1 < n;
        const char32_t next = hasNext ? in[i + 1] : 0;
        // i is advanced before the branches, so a branch that consumes more input starts at in[i],
        // which is the same scalar as `next`.
        ++i;
        if (isDoubleQuoteVariant(c)) {
            out.push(U'"');
        } else if (isApostropheVariant(c)) {
            out.push(U'\'');
        } else if (isHyphenVariant(c)) {
            out.push(U'-');
        } else if (c == 0x2605 || c == 0x2606) {
            // ★★☆☆ gives "2 out of 4 stars", ★★★ gives "3 stars", and ☆☆ gives "0 out of 2 stars".
            long long filled = c == 0x2605;
            long long empty = c == 0x2606;
            while (i < n && (in[i] == 0x2605 || in[i] == 0x2606)) {
                (in[i] == 0x2605 ? filled : empty) += 1;
                ++i;
            }
            std::string rating;
            if (i < n && in[i] == 0x00BD) {
                // The half star is a slot of its own, and the empty stars after it count too: ★★★½☆ is
                // 3.5 out of 5.
                ++i;
                while (i < n && in[i] == 0x2606) {
                    ++empty;
                    ++i;
                }
                rating = std::to_string(filled) + ".5";
                if (empty >= 1) rating += " out of " + std::to_string(filled + empty + 1);
            } else {
                rating = std::to_string(filled);
                if (empty >= 1) rating += " out of " + std::to_string(filled + empty);
            }
            pushSpacedWord(out, rating + " stars");
        } else if ((c == 0x00BA || c == 0x00B0) && out.endsWithN()) {
            if (out.scalars.back() == U'.') out.scalars.pop_back();
            const bool capital = out.scalars.back() == U'N';
            out.scalars.pop_back();
            pushSpacedWord(out, capital ? "Number" : "number");
        } else if (c == 0x00B0) {
            pushSpacedWord(out, out.endsWithOne() ? "degree" : "degrees");
            // in[i+1] is the scalar after `next`. "20°C" gives "20 degrees Celsius", while in
            // "20°Cat" the C is left for the following steps.
            if ((next == U'C' || next == U'F') && (i + 1 >= n || !RuraduScalar::isAlphanumeric(in[i + 1]))) {
                out.pushString(next == U'C' ? "Celsius" : "Fahrenheit");
                ++i;
            }
        } else if (const auto base = RuraduCharTables::fold(c)) {
            out.push(*base);
        } else if (const auto sub = RuraduCharTables::subscriptBase(c)) {
            out.push(*sub);
        } else if (const char32_t first = superscriptValue(c)) {
            std::string s(1, static_cast<char>(first));
            while (i < n && superscriptValue(in[i]) != 0) s += static_cast<char>(superscriptValue(in[i++]));
            // After a letter, digit or ")", "x²" gives "x squared" and "2¹⁰" gives "2 to the power
            // of 10". At the start or after a space, "²" is written as a plain "2".
            if (hasPrevious && (RuraduScalar::isAlphanumeric(previous) || previous == U')')) pushSpacedWord(out, power(s));
            else out.pushString(s);
        } else if (const auto name = RuraduCharTables::greek(c)) {
            pushSpacedWord(out, *name);
        } else if (const auto words = RuraduCharTables::symbol(c)) {
            pushSpacedWord(out, *words);
        } else if (c == 0x2665 || c == 0x2764) {
            pushSpacedWord(out, "love");
            // The variation selector is skipped so that it cannot reach the pictograph branch and
            // add a stray space.
            if (next == 0xFE0F) ++i;
        } else if (c == U'*' && RuraduScalar::isAsciiDigit(next) && (!hasPrevious || RuraduScalar::isWhitespace(previous))) {
            pushSpacedWord(out, "star");
        } else if (c == U'~' && RuraduScalar::isAsciiDigit(next)) {
            pushSpacedWord(out, "about");
        } else if (c == 0x00B1) {
            pushSpacedWord(out, "plus or minus");
        } else if (RuraduCharTables::isSpaceLike(c)) {
            out.pushWhitespace();
        } else if (c == U'=') {
            pushSpacedWord(out, "equals");
        } else if (isCurrencySign(c) && out.endsWithSpacedDigit() && !RuraduScalar::isAsciiDigit(next)) {
            out.removeTrailingWhitespace();
            out.push(c);
        } else if (c == 0x2026) {
            out.push(U'.');
        } else if (c == U':' && hasPrevious && hasNext && !RuraduScalar::isWhitespace(previous) &&
                   !RuraduScalar::isWhitespace(next)) {
            out.push(U':');
        } else if (c == U'(' || c == U')' || c == U';' || c == U':') {
            out.removeTrailingWhitespace();
            out.push(U',');
            out.push(U' ');
        } else if (isPictograph(c)) {
            out.pushWhitespace();
        } else if (platform::unicode::isControl(c) || RuraduScalar::isWhitespace(c)) {
            out.pushWhitespace();
        } else {
            // `next` is passed so that a full stop or comma inside a number, as in "3.5", tidies
            // nothing.
            out.push(c, next);
        }
    }
    // Dropping trailing whitespace here keeps it out of the token split done by the rewriter.
    out.removeTrailingWhitespace();
    return stripClosingQuote(RuraduTextRewriter::rewriteText(out.scalars));
}

RuraduTextNormalizer::Prompt RuraduTextNormalizer::prepareTextPrompt(std::string_view text) {
    const RuraduScalars trimmed = RuraduScalar::trimWhitespace(RuraduScalar::fromUtf8(text));
    // Text that is empty after trimming gives empty prompt text with 3 frames.
    if (trimmed.empty()) return {"", 3};
    const auto words = RuraduScalar::splitWhitespace(trimmed);
    Prompt prompt;
    // "Hello there" (2 words) gives 3, and "one two three four five" gives 1.
    prompt.framesAfterEos = words.size() < 5 ? 3 : 1;
    RuraduScalars joined;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (k > 0) joined += U' ';
        joined += words[k];
    }
    // Only the first scalar is uppercased, going through UTF-8 for the platform helper; "hello
    // world" becomes "Hello world.".
    const RuraduScalars first =
        RuraduScalar::fromUtf8(platform::unicode::uppercased(RuraduScalar::toUtf8(joined.substr(0, 1))));
    RuraduScalars shaped = first + joined.substr(1);
    // "Wait!" stays as it is, while "ok" becomes "Ok.".
    if (RuraduScalar::isAlphanumeric(shaped.back())) shaped += U'.';
    prompt.text = RuraduScalar::toUtf8(shaped);
    return prompt;
}

}  // namespace murmel
