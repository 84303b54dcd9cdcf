/*
 * Builds lower-case English number words from fixed tables. Values are split into scale groups,
 * largest first, and each group is said as a chunk of 0 to 1999. number_to_words and
 * number_to_words_and differ only in how the last group below 1000 is said. Every builder joins
 * its words through append_word, so spacing stays single.
 */
#include "tn/en/NumberWords.hpp"

#include "text/Unicode.hpp"

namespace tp::tn::en {

namespace {

constexpr std::string_view kUnits[20] = {"zero",     "one",      "two",       "three",    "four",
                                         "five",     "six",      "seven",     "eight",    "nine",
                                         "ten",      "eleven",   "twelve",    "thirteen", "fourteen",
                                         "fifteen",  "sixteen",  "seventeen", "eighteen", "nineteen"};
// Indexed by the tens digit; 0 and 1 are empty because values below 20 come from kUnits.
constexpr std::string_view kTens[10] = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};

struct Scale {
    uint64_t value;
    std::string_view word;
};
// Ordered largest first; appendScaleGroups needs this order to take off each group in turn.
constexpr Scale kScales[6] = {{1000000000000000000ULL, "quintillion"}, {1000000000000000ULL, "quadrillion"},
                              {1000000000000ULL, "trillion"},          {1000000000ULL, "billion"},
                              {1000000ULL, "million"},                 {1000ULL, "thousand"}};

// 2 × 10^21: the first value whose quintillion group would need a chunk of 2000 or more.
constexpr U128 kWordsLimit = U128(2000) * U128(1000000000000000000ULL);

// The chunk words of 0 ... 1999, appended.
void appendChunk(std::string& out, uint32_t n) {
    // A hundreds count of 10 to 19 also comes from kUnits, so 1500 is "fifteen hundred". A
    // remainder of 0 adds nothing, so 0 gives an empty result.
    if (n >= 100) {
        append_word(out, kUnits[n / 100]);
        append_word(out, "hundred");
    }
    uint32_t r = n % 100;
    if (r < 20) {
        if (r != 0) append_word(out, kUnits[r]);
    } else {
        append_word(out, kTens[r / 10]);
        if (r % 10 != 0) append_word(out, kUnits[r % 10]);
    }
}

// The scale groups of a value below 2 × 10^21, appended; returns the remainder below 1000.
uint32_t appendScaleGroups(std::string& out, U128 n) {
    for (const Scale& s : kScales) {
        if (n >= s.value) {
            // Above quintillion no larger scale is left, so this group alone can reach 1000 or
            // more. Values below 2 × 10^21 keep it within appendChunk's range.
            appendChunk(out, static_cast<uint32_t>(n / s.value));
            append_word(out, s.word);
            n %= s.value;
        }
    }
    return static_cast<uint32_t>(n);
}

}  // namespace

void append_word(std::string& out, std::string_view word) {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word;
}

std::string_view digit_word_of(int digit) { return kUnits[digit]; }

std::string decimal_digits(U128 n) {
    if (n == 0) return "0";
    // Forty places hold any 128-bit value, which has at most 39 digits; the digits are filled in
    // from the end.
    char buffer[40];
    size_t at = sizeof buffer;
    while (n != 0) {
        buffer[--at] = static_cast<char>('0' + static_cast<int>(n % 10));
        n /= 10;
    }
    return std::string(buffer + at, sizeof buffer - at);
}

std::string chunk_to_words(uint32_t n) {
    if (n > 1999) return number_to_words(n);
    std::string out;
    appendChunk(out, n);
    return out;
}

std::string number_to_words(int64_t n) {
    if (n == 0) return "zero";
    std::string out;
    uint64_t magnitude = static_cast<uint64_t>(n);
    if (n < 0) {
        out = "minus";
        // Negating in unsigned arithmetic also gives the magnitude of the most negative value,
        // which has no positive int64.
        magnitude = ~magnitude + 1;
    }
    uint32_t rest = appendScaleGroups(out, magnitude);
    appendChunk(out, rest);
    return out;
}

std::string number_to_words_and(U128 n) {
    if (n == 0) return "zero";
    if (n >= kWordsLimit) return spell_digits(decimal_digits(n));
    std::string out;
    uint32_t r = appendScaleGroups(out, n);
    // "and" comes only after the hundreds here: 105 is "one hundred and five", 200 is "two
    // hundred", and 1005 is "one thousand five".
    if (r >= 100 && r % 100 != 0) {
        append_word(out, kUnits[r / 100]);
        append_word(out, "hundred and");
        appendChunk(out, r % 100);
    } else if (r >= 100) {
        append_word(out, kUnits[r / 100]);
        append_word(out, "hundred");
    } else {
        appendChunk(out, r);
    }
    return out;
}

std::string spell_digits(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 5);
    for (char c : text) {
        if (isDigit(c)) append_word(out, kUnits[c - '0']);
    }
    return out;
}

std::string_view trimEnd(std::string_view s) {
    std::string_view t = text::trim(s);
    // Only trailing white space is removed; an all-blank text gives an empty view.
    if (t.empty()) return t;
    // trim() also removed white space in front; give that back.
    size_t start = static_cast<size_t>(t.data() - s.data());
    return s.substr(0, start + t.size());
}

}  // namespace tp::tn::en
