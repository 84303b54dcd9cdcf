/*
 * Joins recognised token pieces into timed words. buildWordTimings walks the tokens in order and
 * appends each continuation piece to the current word. A piece that begins with the word-start
 * mark or a space starts a new word. Each finished word is trimmed of horizontal spaces with a
 * small UTF-8 decoder, and dropped when nothing remains.
 */
#include "Murmel/Shared/WordTiming.hpp"

namespace murmel {
namespace {

constexpr std::string_view wordStartMark = "\u2581";

// Unicode space separators and the tab; line breaks stay.
bool isTrimmedSpace(std::u32string_view::value_type c) {
    return c == U'\t' || c == U' ' || c == U'\u00A0' || c == U'\u1680' || (c >= U'\u2000' && c <= U'\u200A') ||
           c == U'\u202F' || c == U'\u205F' || c == U'\u3000';
}

// Decodes one UTF-8 scalar at `index`; returns its length in bytes (1 for a malformed byte).
std::size_t scalarAt(std::string_view text, std::size_t index, char32_t& scalar) {
    const auto byte = static_cast<unsigned char>(text[index]);
    // The lead byte alone picks the length (110xxxxx gives 2, 1110xxxx gives 3, 11110xxx gives 4).
    // Continuation bytes are not checked, and a sequence cut off by the end of the text reads as
    // one byte.
    std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 1;
    if (index + length > text.size()) length = 1;
    if (length == 1) {
        scalar = byte;
        return 1;
    }
    // Keeps the lead byte's payload bits (mask 0x1F, 0x0F or 0x07), then adds six bits per
    // continuation byte: C3 A9 gives 0x03 << 6 | 0x29 = U+00E9.
    scalar = byte & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) scalar = (scalar << 6) | (static_cast<unsigned char>(text[index + k]) & 0x3F);
    return length;
}

std::size_t lengthOfLastScalar(std::string_view text) {
    // The text must not be empty; backs over 10xxxxxx bytes to the lead byte.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return text.size() - start;
}

std::string trimmedWord(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t scalar = 0;
        const std::size_t length = scalarAt(text, begin, scalar);
        if (!isTrimmedSpace(scalar)) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t length = lengthOfLastScalar(text.substr(0, end));
        char32_t scalar = 0;
        scalarAt(text, end - length, scalar);
        if (!isTrimmedSpace(scalar)) break;
        end -= length;
    }
    return std::string(text.substr(begin, end - begin));
}

}  // namespace

std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings) {
    std::vector<WordTiming> words;
    WordTiming current;
    auto flush = [&] {
        if (!current.word.empty()) {
            std::string text = trimmedWord(current.word);
            if (!text.empty()) words.push_back({std::move(text), current.startTime, current.endTime});
        }
        current.word.clear();
    };
    for (const auto& timing : tokenTimings) {
        const std::string& token = timing.token;
        // Skipping empty tokens keeps token.front() valid below.
        if (token.empty() || token == "<blank>" || token == "<pad>") continue;
        const bool marked = token.starts_with(wordStartMark);
        const bool beginsWord = marked || token.front() == ' ';
        // "▁hel" (0–0.2 s) then "lo" (0.2–0.4 s) give "hello" from 0 to 0.4 s. A piece with no
        // mark and no current word starts a word as it stands.
        if (!beginsWord && !current.word.empty()) {
            current.word += token;
            current.endTime = timing.endTime;
            continue;
        }
        flush();
        // The first character of a word-starting piece is its mark (three bytes for "▁").
        current.word = beginsWord ? token.substr(marked ? wordStartMark.size() : 1) : token;
        current.startTime = timing.startTime;
        current.endTime = timing.endTime;
    }
    flush();
    return words;
}

}  // namespace murmel
