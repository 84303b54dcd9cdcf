/*
 * Cuts a phoneme text into pieces of at most a given number of units, where a unit is a character
 * or a scalar. The text is first made well-formed and split into units, each with its byte range.
 * It is then walked greedily: each piece ends just after the last white space or boundary
 * punctuation unit before the limit, or at the limit when there is none. Every piece is trimmed,
 * and pieces left empty are dropped.
 */
#include "Murmel/TTS/Text/PhonemeChunker.hpp"

#include "Murmel/TTS/Text/TextCharacters.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Platform/Text/UnicodeScalar.hpp"

namespace murmel {

namespace {

struct Unit {
    std::size_t begin;
    std::size_t end;
    char32_t first;  // the unit's first scalar
};

// The units of a well-formed UTF-8 text: its scalars or its characters.
std::vector<Unit> unitsOf(std::string_view text, bool scalars) {
    std::vector<Unit> units;
    if (scalars) {
        std::size_t at = 0;
        while (at < text.size()) {
            const auto b = static_cast<unsigned char>(text[at]);
            // The length comes from the lead byte alone (0xE2 gives 3, for example), which holds
            // only because chunk passes text that is already well-formed.
            const std::size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
            units.push_back({at, at + length, firstScalarOf(text.substr(at, length))});
            at += length;
        }
        return units;
    }
    // Each pair of neighbouring boundary offsets encloses one character, so n boundaries give n −
    // 1 units.
    const std::vector<std::size_t> bounds = platform::unicode::graphemeBoundaries(text);
    units.reserve(bounds.size());
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k)
        units.push_back({bounds[k], bounds[k + 1], firstScalarOf(text.substr(bounds[k], bounds[k + 1] - bounds[k]))});
    return units;
}

// The text without the platform's whitespace-and-newline scalars at both ends.
std::string trimmedChunk(std::string_view text) {
    // Room for every scalar and byte up front: growing by doubling made a call's allocations depend on
    // the length of the text.
    std::u32string scalars;
    scalars.reserve(text.size());
    platform::utf8::decode(text, false, scalars);
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && platform::unicode::isWhitespaceOrNewline(scalars[begin])) ++begin;
    while (end > begin && platform::unicode::isWhitespaceOrNewline(scalars[end - 1])) --end;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = begin; i < end; ++i) platform::utf8::append(out, scalars[i]);
    return out;
}

void appendChunk(std::string_view piece, std::vector<std::string>& chunks) {
    std::string t = trimmedChunk(piece);
    if (!t.empty()) chunks.push_back(std::move(t));
}

}  // namespace

const std::unordered_set<std::string>& PhonemeChunker::defaultBoundaryPunctuation() {
    static const std::unordered_set<std::string> set = {",", ".", ";", ":", "!", "?", "\u2026", "\u2014"};
    return set;
}

std::vector<std::string> PhonemeChunker::chunk(std::string_view input, int maxLength,
                                               const std::unordered_set<std::string>& boundaryPunctuation,
                                               bool countsUnicodeScalars) {
    // A zero or negative maxLength becomes 1, so every pass of the cutting loop below moves start
    // forward by at least one unit.
    const std::size_t limit = static_cast<std::size_t>(std::max(maxLength, 1));
    const std::string text = platform::unicode::wellFormed(input);
    const std::vector<Unit> units = unitsOf(text, countsUnicodeScalars);
    const std::size_t n = units.size();
    std::vector<std::string> chunks;
    if (n == 0) return chunks;
    // A text that fits whole gives one trimmed piece, or no piece at all when it is only white
    // space.
    if (n <= limit) {
        appendChunk(text, chunks);
        return chunks;
    }
    auto isBlank = [&](std::size_t k) { return platform::unicode::isWhiteSpace(units[k].first); };
    auto isBoundary = [&](std::size_t k) {
        const std::string_view unit(text.data() + units[k].begin, units[k].end - units[k].begin);
        return boundaryPunctuation.count(std::string(unit)) > 0;
    };
    // The bytes from unit `from` up to, but not including, unit `to`; a `to` of n reaches the end
    // of the text.
    auto bytes = [&](std::size_t from, std::size_t to) {
        const std::size_t begin = units[from].begin;
        const std::size_t end = to < n ? units[to].begin : text.size();
        return std::string_view(text.data() + begin, end - begin);
    };

    std::size_t start = 0;
    while (start < n && isBlank(start)) ++start;
    // Cuts are made only while more than `limit` units remain, so the last piece may hold up to
    // exactly `limit` units.
    while (n - start > limit) {
        const std::size_t hardEnd = start + limit;
        std::size_t cut = hardEnd;
        // The nearest boundary to the limit wins, white space and punctuation alike; the unit at the start
        // itself is never a cut point.
        for (std::size_t k = hardEnd - 1; k > start; --k) {
            if (isBlank(k) || isBoundary(k)) {
                cut = k + 1;
                break;
            }
        }
        appendChunk(bytes(start, cut), chunks);
        start = cut;
        while (start < n && isBlank(start)) ++start;
    }
    if (start < n) appendChunk(bytes(start, n), chunks);
    return chunks;
}

}  // namespace murmel
