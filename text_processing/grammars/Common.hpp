#pragma once
// What the grammars of every language share: character classes, the tagged-text format written by the
// classification grammars and read by the verbalisation grammars, the tokenising frame around a
// language's classes, and numbers built from digit groups.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Fst.hpp"

namespace tp::grammar {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// ---------------------------------------------------------------- characters
Fst digit();                 // 0 to 9
Fst digits();                // one or more
Fst nonZeroDigit();          // 1 to 9
Fst anyByte();               // any byte 1 to 255
Fst spaceChar();             // space, tab, line feed, carriage return, form feed, vertical tab, no-break space
Fst upperLetter();           // A to Z
Fst lowerLetter();           // a to z
Fst asciiLetter();
Fst cjkIdeograph();          // one character of the CJK Unified Ideographs, U+4E00 to U+9FFF
Fst lowerCased();            // one ASCII letter read, written in lower case
Fst upperCased();            // one ASCII letter read, written in upper case
// Each digit read and written as `words[digit]`, the written forms joined by `joiner`.
Fst spellDigits(const std::vector<std::string>& words, const std::string& joiner);
// Every text read in any of its usual letter cases: as given, capitalised, lower case, upper case.
Fst anyCase(const std::string& text);
// stringMap of `pairs`, each input also accepted capitalised and in upper case (ASCII only).
Fst caseMap(const Pairs& pairs);

// "n/d" for 1 <= n < d <= maxDenominator: the fractions an expression reads as fractions, not divisions.
Fst properFractions(int maxDenominator);

// ---------------------------------------------------------------- tagged text, written
// `name: "` value `" `
Fst field(const std::string& name, const Fst& value);
// `name: "text" `, reading nothing
Fst fixedField(const std::string& name, const std::string& text);
// `name { ` inner `} `
Fst block(const std::string& name, const Fst& inner);
Fst preserveOrder();  // `preserve_order: true `

// ---------------------------------------------------------------- tagged text, read
Fst skipSpaces();  // deletes any run of spaces
// Reads one serialised text field `name: "value" ` and writes `value` through `value`.
Fst readField(const std::string& name, const Fst& value);
Fst readField(const std::string& name);  // the value (without double quotes) copied as it is
// Reads `name { ` inner ` }`.
Fst readBlock(const std::string& name, const Fst& inner);
Fst readPreserveOrder();
// Value bytes copied: anything (only a name's value may hold double quotes), or anything but double quotes.
Fst copyText();
Fst valueText();

// ---------------------------------------------------------------- the frame
// Reads the word-start marker: a class that begins with it matches only at the start of the text or after
// a space (a minus sign is a sign there, and a hyphen between two numbers).
Fst wordStart();

// Which characters count as digits and as punctuation for token boundaries (each list of UTF-8 characters
// comes on top of the ASCII digits and the ASCII punctuation and spaces); every other character is a
// letter. Two tokens may touch without a space only where the characters at the seam are of different
// kinds or either is punctuation, so words and digit runs are never cut in the middle.
struct CharKinds {
    std::string extraDigits;
    std::string extraPunctuation;
    bool wordStartAfterLetters = false;  // for scripts written without spaces: a word may start after a letter
    // ASCII letters and other letters may touch as two tokens (5kg的: the unit ends before the character),
    // for languages whose own script meets Latin abbreviations without a space.
    bool scriptSeams = false;
};

// One letter as the frame counts letters: any character that is neither space, digit nor punctuation.
Fst letterOf(const CharKinds& kinds);

struct TokenClass {
    std::string name;  // for messages only
    Fst fst;           // writes the inside of one `tokens { ... }` block (or several whole blocks)
    float weight;      // added to every token of the class; lower is preferred
    bool whole = false;  // the class writes whole `tokens { ... } ` blocks itself
};

// The weights the frame gives to plain words and punctuation. Every token costs about one, so fewer tokens
// win, and a class written with a smaller weight wins over a plain word of the same text.
constexpr float kWordWeight = 1.1f;
constexpr float kPunctWeight = 1.1f;

// A whole classification grammar: the language's classes, plain words and punctuation as name tokens,
// spaces between tokens deleted (or kept as name tokens of their own when `keepSpaces`).
Fst classifier(const std::vector<TokenClass>& classes, const CharKinds& kinds, bool keepSpaces);
// A whole verbalisation grammar: one serialised `tokens` block read by the name reader or one of the
// language's class readers.
Fst verbalizer(const std::vector<Fst>& classReaders);

// ---------------------------------------------------------------- numbers
// A number written in digit groups, group 0 the rightmost. `group(position, leading)` reads one group of
// non-zero value and writes it with its scale word: the leading group without leading zeros, the others
// with exactly their width of digits. A zero group says nothing; the groups after the first that say
// something are joined with `joiner`.
struct NumberSpec {
    std::vector<int> widths;  // digits per group, from the right
    std::function<Fst(int position, bool leading)> group;
    std::string joiner = " ";
};
// Numbers of 1 to `maxGroups` groups (all of widths.size() when 0), the groups separated by `separator`
// in the input (empty: written together). Zero is not among them.
Fst number(const NumberSpec& spec, const std::string& separator, int maxGroups = 0);
// Digits written together are read as a number up to this many groups (nine digits in groups of three);
// longer runs without separators are said digit by digit, which keeps the alternatives that a run of
// digits leaves open, and the work of matching it, small.
constexpr int kPlainGroups = 3;

// A group of up to three digits said as its hundreds and the rest below a hundred, such as one hundred
// and twenty three. Compact: the hundreds digit and the two-digit rest are read apart.
struct Chunk {
    std::function<std::string(int hundreds, bool restIsZero)> hundreds;
    std::function<std::string(int rest)> rest;  // 1 to 99
    std::string link = " ";                      // between the hundreds and the rest
    std::string restAlone;                       // before a rest without hundreds in a group that is not leading
};
// Values 1 to 999 (or 1 to 99 when `width` is 2): without leading zeros when `leading`, else exactly
// `width` digits.
Fst chunk(const Chunk& c, bool leading, int width = 3);
// The pairs of a map, each digit string padded to `width` digits when not `leading`.
Fst valueMap(int from, int to, const std::function<std::string(int)>& words, bool leading, int width);
// `spoken` for the group value 1 (1 or 001), `many` + scale word for every other value of `group`.
Fst withScale(const Fst& group, bool leading, int width, const std::string& one, const std::string& scaleMany);

}  // namespace tp::grammar
