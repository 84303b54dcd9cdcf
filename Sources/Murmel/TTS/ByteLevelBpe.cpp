/*
 * Implements byte-level BPE building blocks. An ICU regular expression splits text into pieces,
 * each byte of a piece becomes one printable symbol, and ranked merges then join adjacent symbols.
 * Merge ranks are looked up by keys of the form "left right", the format splitMergeKey parses, so
 * a table built from such lines matches what merge searches for. The splitter compiles its pattern
 * once and throws on a bad one; split signals failure only by returning fewer pieces.
 */
#include "Murmel/TTS/ByteLevelBpe.hpp"

#include "Platform/Text/UTF8.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <limits>

namespace murmel {

namespace ByteLevelBpe {

// Bytes 33–126, 161–172 and 174–255 map to the code point of equal value. Every other byte takes
// the next code point from U+0100 in byte order, so byte 0 becomes U+0100 and space (32) becomes
// U+0120. Each entry holds that code point's UTF-8 encoding.
const std::array<std::string, 256>& byteChars() {
    static const std::array<std::string, 256> table = [] {
        std::array<std::string, 256> chars;
        int next = 0;
        for (int byte = 0; byte < 256; ++byte) {
            const bool printable = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || (byte >= 174 && byte <= 255);
            const char32_t point = printable ? static_cast<char32_t>(byte) : static_cast<char32_t>(0x100 + next++);
            platform::utf8::append(chars[byte], point);
        }
        return chars;
    }();
    return table;
}

std::vector<std::string> mapBytes(std::string_view piece) {
    const auto& chars = byteChars();
    std::vector<std::string> symbols;
    symbols.reserve(piece.size());
    // The unsigned char cast makes bytes above 127 index entries 128–255 rather than a negative
    // position.
    for (const char byte : piece) symbols.push_back(chars[static_cast<unsigned char>(byte)]);
    return symbols;
}

std::vector<std::string> merge(std::vector<std::string> symbols, const std::unordered_map<std::string, std::int64_t>& ranks) {
    std::string key;
    while (symbols.size() >= 2) {
        std::int64_t bestRank = std::numeric_limits<std::int64_t>::max();
        std::size_t best = symbols.size();
        // Each pass joins the adjacent pair with the lowest rank, the leftmost on ties. For
        // example, with "b c" ranked 2 and "a b" ranked 5, a b c becomes a bc first.
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            key.assign(symbols[i]).append(" ").append(symbols[i + 1]);
            const auto found = ranks.find(key);
            if (found != ranks.end() && found->second < bestRank) {
                bestRank = found->second;
                best = i;
            }
        }
        // Stops when no adjacent pair has a rank, or when one symbol remains.
        if (best == symbols.size()) break;
        symbols[best] += symbols[best + 1];
        symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    return symbols;
}

bool splitMergeKey(std::string_view key, std::string& left, std::string& right) {
    const std::size_t blank = key.find(' ');
    // Rejects keys with no blank, a blank at either end, or a second blank; for example, "a b c"
    // fails.
    if (blank == std::string_view::npos || blank == 0 || blank + 1 == key.size()) return false;
    if (key.find(' ', blank + 1) != std::string_view::npos) return false;
    left.assign(key.substr(0, blank));
    right.assign(key.substr(blank + 1));
    return true;
}

}  // namespace ByteLevelBpe

struct ByteLevelSplitter::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

ByteLevelSplitter::ByteLevelSplitter(const std::string& pattern) : compiled_(std::make_unique<Compiled>()) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    compiled_->pattern.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parseError, status));
    if (U_FAILURE(status) || !compiled_->pattern) {
        throw ByteLevelBpeError(std::string("invalid pre-tokenizer pattern: ") + u_errorName(status));
    }
}

ByteLevelSplitter::~ByteLevelSplitter() = default;
ByteLevelSplitter::ByteLevelSplitter(ByteLevelSplitter&&) noexcept = default;
ByteLevelSplitter& ByteLevelSplitter::operator=(ByteLevelSplitter&&) noexcept = default;

std::vector<std::string> ByteLevelSplitter::split(std::string_view text) const {
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(unicode, status));
    // A matcher that cannot be created yields an empty list, not an error.
    if (U_FAILURE(status) || !matcher) return pieces;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const std::int32_t start = matcher->start(status);
        const std::int32_t end = matcher->end(status);
        // Zero-length matches are skipped; start and end are UTF-16 offsets, converted back to
        // UTF-8 for the piece. Text not covered by any match is dropped.
        if (U_FAILURE(status) || end <= start) continue;
        std::string piece;
        unicode.tempSubStringBetween(start, end).toUTF8String(piece);
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

}  // namespace murmel
