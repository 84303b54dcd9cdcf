/*
 * Small string helpers that the English readers share for spoken spans: case-blind word and piece
 * tests, first and last word, repeated prefix and suffix stripping, word joining and two-digit
 * writing. The ASCII paths fold only A to Z, byte by byte, while text with any byte of 0x80 or
 * above goes through text::lower or the text::next decoder. Span keeps a trimmed span beside its
 * lower-cased copy, so matching can run on the lower form while tail recovers the letters as
 * spoken.
 */
#include "itn/en/SpokenText.hpp"

#include "text/Unicode.hpp"

namespace tp::itn::en::spoken {

// lower is made from the already trimmed text, so both views start and end on the same words.
Span::Span(std::string_view span) : text(text::trim(span)), lower(text::lower(text)) {}

std::string Span::tail(size_t n) const {
    // Returns the last n bytes as spoken when they lower to the same letters as the lower tail,
    // and otherwise the lower tail, cut to at most its length. With "five Million dollars",
    // tail(15) gives "Million dollars".
    if (n <= text.size() && n <= lower.size()) {
        std::string_view spoken = text.substr(text.size() - n);
        // This comparison covers lowering that changes byte counts, where the same n bytes of the
        // spoken text would cut a different piece.
        if (text::lower(spoken) == std::string_view(lower).substr(lower.size() - n)) return std::string(spoken);
    }
    return lower.substr(lower.size() - std::min(n, lower.size()));
}

namespace {

bool isAscii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view firstWord(std::string_view text) {
    text = text::trim(text);
    size_t end = 0;
    // ASCII bytes are tested one at a time, and the first non-ASCII byte hands over to the
    // decoding loop, which resumes at that byte.
    while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) {
        if (text::isWhiteSpace(static_cast<unsigned char>(text[end]))) return text.substr(0, end);
        ++end;
    }
    if (end == text.size()) return text;
    while (end < text.size()) {  // beyond ASCII: white space may be any of the Unicode set
        size_t at = end;
        // text::next decodes the code point at end and moves end past it, so at keeps the position
        // where that character began.
        if (text::isWhiteSpace(text::next(text, end))) return text.substr(0, at);
    }
    return text;
}

std::string_view lastWord(std::string_view text) {
    text = text::trim(text);
    size_t start = text.size();
    // Stepping back byte by byte works only over ASCII, so a non-ASCII byte restarts the search
    // from the front with decoding.
    while (start > 0 && static_cast<unsigned char>(text[start - 1]) < 0x80) {
        if (text::isWhiteSpace(static_cast<unsigned char>(text[start - 1]))) return text.substr(start);
        --start;
    }
    if (start == 0) return text;
    start = 0;
    for (size_t pos = 0; pos < text.size();) {
        // Each white space code point moves start just past it, so the last one marks the word:
        // "twenty five" gives "five".
        if (text::isWhiteSpace(text::next(text, pos))) start = pos;
    }
    return text.substr(start);
}

bool sameWord(std::string_view word, std::string_view lowerWord) {
    // lowerWord must already be lower case, because only word is folded.
    if (!isAscii(word)) return text::lower(word) == lowerWord;
    if (word.size() != lowerWord.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (lowerAscii(word[i]) != lowerWord[i]) return false;
    }
    return true;
}

bool sameWordAsAny(std::string_view word, std::initializer_list<std::string_view> lowerWords) {
    for (std::string_view w : lowerWords) {
        if (sameWord(word, w)) return true;
    }
    return false;
}

bool holds(std::string_view text, std::string_view lowerPiece) {
    // A non-ASCII text is lowered whole and searched, while the ASCII path folds each byte in
    // place and tries every start position.
    if (!isAscii(text)) return text::lower(text).find(lowerPiece) != std::string::npos;
    if (lowerPiece.empty()) return true;
    for (size_t i = 0; i + lowerPiece.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < lowerPiece.size() && lowerAscii(text[i + k]) == lowerPiece[k]) ++k;
        if (k == lowerPiece.size()) return true;
    }
    return false;
}

std::string join(const std::vector<std::string_view>& words, size_t from, size_t to) {
    std::string out;
    // to is clamped to the word count, and the words are rejoined with single spaces whatever
    // stood between them before.
    for (size_t i = from; i < to && i < words.size(); ++i) {
        if (i > from) out += ' ';
        out += words[i];
    }
    return out;
}

bool stripEnding(std::string_view& text, std::string_view ending) {
    bool stripped = false;
    // The ending is stripped as many times as it repeats, so "five dollars dollars" loses both "
    // dollars". An empty ending strips nothing, and without that test the loop would never stop.
    while (!ending.empty() && text.ends_with(ending)) {
        text.remove_suffix(ending.size());
        stripped = true;
    }
    return stripped;
}

bool stripStart(std::string_view& text, std::string_view start) {
    bool stripped = false;
    // The same repeat rule applies at the start: "and and fifty" loses both "and ".
    while (!start.empty() && text.starts_with(start)) {
        text.remove_prefix(start.size());
        stripped = true;
    }
    return stripped;
}

std::optional<Number> read(std::string_view text) { return cardinal::words_to_number(text); }

std::string twoDigits(Number value) {
    // The digits of the magnitude are padded to two and the sign is put back in front: 5 gives
    // "05", -5 gives "-05" and 123 stays "123".
    std::string d = digits(value < 0 ? -value : value);
    if (d.size() < 2) d.insert(0, 2 - d.size(), '0');
    return value < 0 ? "-" + d : d;
}

bool isTeenWord(std::string_view w) {
    static constexpr std::string_view teens[] = {"ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                                 "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
    // The match is exact and case-sensitive, so only lower-case words count.
    for (std::string_view t : teens) {
        if (w == t) return true;
    }
    return false;
}

bool isTensWord(std::string_view w) {
    static constexpr std::string_view tens[] = {"twenty", "thirty",  "forty",  "fifty",
                                                "sixty",  "seventy", "eighty", "ninety"};
    for (std::string_view t : tens) {
        if (w == t) return true;
    }
    return false;
}

}  // namespace tp::itn::en::spoken
