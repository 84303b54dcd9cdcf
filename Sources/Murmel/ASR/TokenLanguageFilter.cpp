#include "Murmel/ASR/TokenLanguageFilter.hpp"
#include "Murmel/ASR/ASRConstants.hpp"

#include <cmath>
#include <string>

namespace murmel {
namespace {


// Punctuation and symbols that text in any of the scripts uses beside the ASCII marks: dashes, curly
// quotes and apostrophes, the ellipsis, the per-mille and euro signs.
bool commonTypography(char32_t c) {
    switch (c) {
        case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014:  // hyphens and dashes
        case 0x2018: case 0x2019: case 0x201A: case 0x201C: case 0x201D: case 0x201E:  // quotes
        case 0x2026:  // …
        case 0x2030:  // ‰
        case 0x20AC:  // €
            return true;
        default:
            return false;
    }
}

// Marks of Cyrillic writing outside the Cyrillic block: guillemets, the no-break space, the degree and
// section signs, the numero sign, the modifier apostrophe of Ukrainian and Belarusian, the rouble and
// hryvnia signs.
bool cyrillicTypography(char32_t c) {
    switch (c) {
        case 0x00A0: case 0x00A7: case 0x00AB: case 0x00B0: case 0x00BB: case 0x02BC: case 0x2116: case 0x20B4:
        case 0x20BD:
            return true;
        default:
            return false;
    }
}

// Marks of Greek writing outside the Greek blocks: guillemets, the no-break space, the degree and
// section signs.
bool greekTypography(char32_t c) {
    switch (c) {
        case 0x00A0: case 0x00A7: case 0x00AB: case 0x00B0: case 0x00BB:
            return true;
        default:
            return false;
    }
}

bool allowed(char32_t c, Script script) {
    if (commonTypography(c)) return true;
    switch (script) {
        case Script::latin:
            return (c >= 0x20 && c <= 0x7F) || (c >= 0xA0 && c <= 0x24F) || (c >= 0x300 && c <= 0x36F) ||
                   (c >= 0x1E00 && c <= 0x1EFF);
        case Script::cyrillic:
            return (c >= 0x20 && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7F) ||
                   (c >= 0x400 && c <= 0x4FF) || cyrillicTypography(c);
        case Script::greek:
            return (c >= 0x20 && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7F) ||
                   (c >= 0x300 && c <= 0x3FF) || (c >= 0x1F00 && c <= 0x1FFF) || greekTypography(c);
    }
    return false;
}

// Decodes the UTF-8 scalar at `index` into `scalar` and returns its byte length; 0 for malformed input.
std::size_t decode(std::string_view text, std::size_t index, char32_t& scalar) {
    const auto lead = static_cast<unsigned char>(text[index]);
    std::size_t length = 0;
    if (lead < 0x80) {
        scalar = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) length = 2, scalar = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0) length = 3, scalar = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0) length = 4, scalar = lead & 0x07;
    else return 0;
    if (index + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[index + k]);
        if ((next & 0xC0) != 0x80) return 0;
        scalar = (scalar << 6) | (next & 0x3F);
    }
    return length;
}

}  // namespace

bool TokenLanguageFilter::matches(std::string_view text, Script script) {
    for (std::size_t index = 0; index < text.size();) {
        char32_t scalar = 0;
        const std::size_t length = decode(text, index, scalar);
        if (length == 0 || !allowed(scalar, script)) return false;
        index += length;
    }
    return true;
}

std::string TokenLanguageFilter::withoutWordStartMarks(std::string_view piece) {
    std::string text;
    text.reserve(piece.size());
    for (std::size_t index = 0; index < piece.size();) {
        if (piece.substr(index).starts_with(ASRConstants::sentencePieceWordBoundary)) {
            index += ASRConstants::sentencePieceWordBoundary.size();
        } else {
            text += piece[index++];
        }
    }
    return text;
}

std::optional<TokenLanguageFilter::Candidate> TokenLanguageFilter::filterTopK(std::span<const int> topKIds,
                                                                              std::span<const float> topKLogits,
                                                                              const TokenVocabulary& vocabulary,
                                                                              Script preferredScript) {
    const std::size_t n = std::min(topKIds.size(), topKLogits.size());
    if (n == 0 || vocabulary.empty()) return std::nullopt;
    std::optional<std::size_t> kept;
    for (std::size_t i = 0; i < n; ++i) {
        auto piece = vocabulary.find(topKIds[i]);
        if (piece == vocabulary.end()) continue;
        const std::string text = withoutWordStartMarks(piece->second);
        if (!text.empty() && !matches(text, preferredScript)) continue;
        if (!kept || topKLogits[i] > topKLogits[*kept]) kept = i;
    }
    if (!kept) return std::nullopt;

    float maximum = topKLogits[0];
    for (std::size_t i = 1; i < n; ++i) maximum = std::max(maximum, topKLogits[i]);
    float probability = 0;
    if (std::isfinite(maximum)) {
        float sum = 0;
        for (std::size_t i = 0; i < n; ++i) sum += std::exp(topKLogits[i] - maximum);
        if (sum > 0) {
            probability = std::min(std::exp(topKLogits[*kept] - maximum) / sum, 1.0f);
            if (!(probability >= 0)) probability = 0;  // negative or NaN
        }
    }
    return Candidate{topKIds[*kept], probability};
}

}  // namespace murmel
