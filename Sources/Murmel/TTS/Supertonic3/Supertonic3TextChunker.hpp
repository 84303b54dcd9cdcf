#pragma once
// Cuts a caller's text into chunks the Supertonic-3 models can take in one pass, before any
// normalisation: paragraphs (blank lines) first, then sentences (". ", "! ", "? ", not after a known
// abbreviation), then comma-separated parts, then words, each level only where the one above leaves a
// piece longer than the limit; neighbouring short pieces are packed up to the limit. Lengths count
// user-perceived characters (extended grapheme clusters). Paragraphs are never packed together, a
// comma where a chunk ends is dropped, and one word longer than the limit is a chunk of its own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

class Supertonic3TextChunker {
public:
    Supertonic3TextChunker() = delete;

    // The abbreviations after which a full stop ends no sentence, compared case-sensitively as suffixes.
    static constexpr std::array<std::string_view, 21> abbreviations = {
        "Dr.", "Mr.", "Mrs.", "Ms.", "Prof.", "Sr.", "Jr.", "St.", "Ave.", "Rd.", "Blvd.",
        "Dept.", "Inc.", "Ltd.", "Co.", "Corp.", "etc.", "vs.", "i.e.", "e.g.", "Ph.D."};

    // The non-empty, trimmed chunks of `text` in order, each of at most `maxLen` characters (at least 1)
    // unless it is a single longer word. Empty or blank text gives none.
    static std::vector<std::string> chunk(std::string_view text, std::int64_t maxLen);

    // What a chunk costs the model, and the most it may cost: the synthesizer measures a chunk after
    // its normalisation and language tag, which can be far longer than the chunk (a Hangul syllable
    // decomposes into two or three code points).
    using Measure = std::function<std::size_t(const std::string& chunk)>;

    // `chunks` with every chunk that `measure` finds over `budget` cut again, so that each piece fits
    // and nothing but the spaces (and commas) at the cuts is lost: first by the rules of chunk() with a
    // smaller limit, then, for a single word, between its user-perceived characters, and, for a single
    // character that alone is over (a long run of combining marks), between its code points. A piece
    // that no cut can bring within the budget (one code point over it) is kept as it is.
    static std::vector<std::string> fitted(const std::vector<std::string>& chunks, const Measure& measure, std::size_t budget);

    // The number of user-perceived characters of `text`.
    static std::int64_t characterCount(std::string_view text);
};

}  // namespace murmel
