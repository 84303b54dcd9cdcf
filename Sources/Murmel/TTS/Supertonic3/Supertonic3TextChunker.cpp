/*
 * Implements the chunker's levels as a chain of packers. chunk() trims the text, splits it at
 * blank lines and hands any paragraph over the limit to chunkerPackSentences. That packer sends an
 * over-long sentence to chunkerPackCommas, which sends an over-long part to chunkerPackWords. Each
 * packer greedily joins trimmed pieces with the separator it split on, counts that separator in
 * the length, and appends to one shared output vector, so the text's order is kept. fitted() works
 * afterwards on finished chunks: chunkerFitInto reruns chunk() with a limit scaled to the measured
 * cost and, when that cannot cut, chunkerSplitUnits cuts between grapheme clusters or code points
 * by binary search.
 */
#include "Murmel/TTS/Supertonic3/Supertonic3TextChunker.hpp"

#include "Platform/Text/RegularExpression.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Platform/Text/UnicodeScalar.hpp"

#include <algorithm>

namespace murmel {
namespace {

// One code point at `at` and its length in bytes; an ill-formed byte reads as U+FFFD of length 1.
std::pair<char32_t, std::size_t> chunkerScalarAt(std::string_view text, std::size_t at) {
    // The lead byte gives the sequence length: a continuation byte (10xxxxxx) or a lead above F7
    // gets 0 and, like a sequence cut off by the end of the text, falls back to one replacement
    // byte so the caller still moves forward.
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size()) return {0xFFFD, 1};
    std::u32string decoded;
    // The bytes must decode to exactly one code point, otherwise they too read as U+FFFD of length
    // 1.
    if (!platform::utf8::decode(text.substr(at, length), true, decoded) || decoded.size() != 1) return {0xFFFD, 1};
    return {decoded[0], length};
}

// `text` without white space and line breaks at both ends; `horizontalOnly` trims spaces and tabs only.
std::string_view chunkerTrimmed(std::string_view text, bool horizontalOnly = false) {
    const auto isSpace = [horizontalOnly](char32_t c) {
        return horizontalOnly ? platform::utf8::isHorizontalSpace(c) : platform::unicode::isWhitespaceOrNewline(c);
    };
    // begin starts past the end and end at zero, so a text with no non-space code point leaves
    // begin >= end and gives an empty view.
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, length] = chunkerScalarAt(text, at);
        if (!isSpace(c)) {
            begin = std::min(begin, at);
            end = at + length;
        }
        at += length;
    }
    return begin >= end ? std::string_view() : text.substr(begin, end - begin);
}

const platform::RegularExpression& chunkerParagraphBreak() {
    // Two line breaks with only white space between them mark a paragraph break; a single line
    // break does not, and a run such as three breaks is one match.
    static const platform::RegularExpression expression("\\n\\s*\\n");
    return expression;
}

const platform::RegularExpression& chunkerSentenceEnd() {
    static const platform::RegularExpression expression("([.!?])\\s+");
    return expression;
}

std::vector<std::string_view> chunkerParagraphs(std::string_view text) {
    const auto matches = chunkerParagraphBreak().matches(text);
    if (matches.empty()) return {text};
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (const auto& match : matches) {
        // Pieces are views into `text`; blank ones are dropped by the caller after trimming.
        pieces.push_back(text.substr(start, match.begin() - start));
        start = match.end();
    }
    // Text after the last break; nothing is added when the text ends with a break.
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

bool chunkerEndsWithAbbreviation(std::string_view candidate) {
    return std::any_of(Supertonic3TextChunker::abbreviations.begin(), Supertonic3TextChunker::abbreviations.end(),
                       [candidate](std::string_view abbreviation) { return candidate.ends_with(abbreviation); });
}

std::vector<std::string_view> chunkerSentences(std::string_view text) {
    const auto matches = chunkerSentenceEnd().matches(text);
    if (matches.empty()) return {text};
    std::vector<std::string_view> sentences;
    std::size_t start = 0;
    for (const auto& match : matches) {
        const std::size_t mark = match.groups[1].begin;
        // The candidate runs from the current sentence start up to and including the mark, without
        // spaces or tabs around it, so the suffix test looks at the word right before the mark.
        std::string candidate(chunkerTrimmed(text.substr(start, mark - start), true));
        candidate += text.substr(mark, match.groups[1].end - mark);
        // After an abbreviation the match is skipped without moving `start`, so the sentence runs
        // on to the next mark: in "Dr. Smith left. Then" the first match is skipped and the first
        // sentence is "Dr. Smith left. ".
        if (chunkerEndsWithAbbreviation(candidate)) continue;
        // The sentence keeps its trailing white space; the packer trims it.
        sentences.push_back(text.substr(start, match.end() - start));
        start = match.end();
    }
    if (start < text.size()) sentences.push_back(text.substr(start));
    return sentences;
}

void chunkerAppendTrimmed(std::string_view piece, std::vector<std::string>& out) {
    const auto trimmed = chunkerTrimmed(piece);
    if (!trimmed.empty()) out.emplace_back(trimmed);
}

void chunkerPackWords(std::string_view text, std::int64_t maxLen, std::vector<std::string>& out) {
    std::vector<std::string_view> words;
    std::size_t wordStart = std::string_view::npos;
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, length] = chunkerScalarAt(text, at);
        // Words are split at white space only, so a word keeps any punctuation attached to it.
        if (platform::unicode::isWhiteSpace(c)) {
            if (wordStart != std::string_view::npos) words.push_back(text.substr(wordStart, at - wordStart));
            wordStart = std::string_view::npos;
        } else if (wordStart == std::string_view::npos) {
            wordStart = at;
        }
        at += length;
    }
    if (wordStart != std::string_view::npos) words.push_back(text.substr(wordStart));

    std::string current;
    std::int64_t currentLength = 0;
    for (const auto word : words) {
        const std::int64_t length = Supertonic3TextChunker::characterCount(word);
        // A word joins the current chunk only if its length plus one joining space stays within
        // maxLen: with maxLen 10, current "hello" (5) and word "world" (5), 5 + 5 + 1 = 11 > 10,
        // so "hello" is emitted alone.
        if (!current.empty() && currentLength + length + 1 > maxLen) {
            out.push_back(std::move(current));
            // clear() makes the moved-from string reliably empty, which the test below depends on.
            current.clear();
        }
        // A word longer than maxLen lands in an empty chunk and is emitted alone when the next
        // word arrives, so it is never cut here.
        if (current.empty()) {
            current = word;
            currentLength = length;
        } else {
            current += ' ';
            current += word;
            currentLength += length + 1;
        }
    }
    chunkerAppendTrimmed(current, out);
}

void chunkerPackCommas(std::string_view text, std::int64_t maxLen, std::vector<std::string>& out) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        // Splits at each ASCII comma byte only; pieces between adjacent commas are empty and
        // skipped after trimming.
        const std::size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    std::string current;
    std::int64_t currentLength = 0;
    for (const auto rawPart : parts) {
        const auto part = chunkerTrimmed(rawPart);
        if (part.empty()) continue;
        const std::int64_t length = Supertonic3TextChunker::characterCount(part);
        // A part still over the limit first flushes what was packed so far, so the output keeps
        // the text's order, and then goes to the word level.
        if (length > maxLen) {
            chunkerAppendTrimmed(current, out);
            current.clear();
            currentLength = 0;
            chunkerPackWords(part, maxLen, out);
            continue;
        }
        // The joining ", " costs two characters; a comma where a chunk ends is not written.
        if (!current.empty() && currentLength + length + 2 > maxLen) {
            out.push_back(std::move(current));
            current.clear();
        }
        if (current.empty()) {
            current = part;
            currentLength = length;
        } else {
            current += ", ";
            current += part;
            currentLength += length + 2;
        }
    }
    chunkerAppendTrimmed(current, out);
}

void chunkerPackSentences(std::string_view text, std::int64_t maxLen, std::vector<std::string>& out) {
    std::string current;
    std::int64_t currentLength = 0;
    for (const auto rawSentence : chunkerSentences(text)) {
        const auto sentence = chunkerTrimmed(rawSentence);
        if (sentence.empty()) continue;
        const std::int64_t length = Supertonic3TextChunker::characterCount(sentence);
        // A sentence over the limit flushes the pending chunk first, then is cut at commas.
        if (length > maxLen) {
            chunkerAppendTrimmed(current, out);
            current.clear();
            currentLength = 0;
            chunkerPackCommas(sentence, maxLen, out);
            continue;
        }
        // Sentences are joined with one space, costing one character.
        if (!current.empty() && currentLength + length + 1 > maxLen) {
            out.push_back(std::move(current));
            current.clear();
        }
        if (current.empty()) {
            current = sentence;
            currentLength = length;
        } else {
            current += ' ';
            current += sentence;
            currentLength += length + 1;
        }
    }
    chunkerAppendTrimmed(current, out);
}

// The code-point boundaries of `text`, as graphemeBoundaries gives cluster boundaries.
std::vector<std::size_t> chunkerScalarBoundaries(std::string_view text) {
    std::vector<std::size_t> boundaries;
    // Each offset where a code point starts, plus the end, so n code points give n + 1 boundaries
    // and unit i spans boundaries[i] to boundaries[i + 1].
    for (std::size_t at = 0; at < text.size(); at += chunkerScalarAt(text, at).second) boundaries.push_back(at);
    boundaries.push_back(text.size());
    return boundaries;
}

void chunkerFitInto(const std::string& piece, const Supertonic3TextChunker::Measure& measure, std::size_t budget,
                    std::vector<std::string>& out);

// Cuts `piece` between the units that `boundaries` mark: each time the longest run of whole units
// from where the last piece ended that still fits (found by halving, the cost growing with the run).
void chunkerSplitUnits(const std::string& piece, const std::vector<std::size_t>& boundaries, bool clusters,
                       const Supertonic3TextChunker::Measure& measure, std::size_t budget, std::vector<std::string>& out) {
    const std::size_t units = boundaries.size() - 1;
    const auto run = [&](std::size_t from, std::size_t to) {
        return piece.substr(boundaries[from], boundaries[to] - boundaries[from]);
    };
    for (std::size_t start = 0; start < units;) {
        // A single unit already over the budget cannot be part of any run.
        if (measure(run(start, start + 1)) > budget) {
            const std::string unit = run(start, start + 1);
            const auto scalars = chunkerScalarBoundaries(unit);
            // More than two boundaries means the cluster holds several code points, which are cut
            // between instead; the inner call has clusters false, so it does not go down a further
            // level.
            if (clusters && scalars.size() > 2) {
                chunkerSplitUnits(unit, scalars, false, measure, budget, out);
            } else {
                out.push_back(unit);  // one code point: nothing smaller to cut
            }
            ++start;
            continue;
        }
        // Binary search: run(start, fits) is known to fit and `over` is the first end known, or
        // assumed at units + 1, not to; middle stays at most units. For example, with 5 units
        // where runs up to 3 fit, middle 3 fits, middle 4 does not, and run(0, 3) is emitted.
        std::size_t fits = start + 1;
        std::size_t over = units + 1;
        while (over - fits > 1) {
            const std::size_t middle = fits + (over - fits) / 2;
            if (measure(run(start, middle)) <= budget) fits = middle;
            else over = middle;
        }
        // At least one unit is always taken, so start always advances.
        out.push_back(run(start, fits));
        start = fits;
    }
}

void chunkerFitInto(const std::string& piece, const Supertonic3TextChunker::Measure& measure, std::size_t budget,
                    std::vector<std::string>& out) {
    const std::size_t cost = measure(piece);
    if (cost <= budget) {
        out.push_back(piece);
        return;
    }
    const std::int64_t characters = Supertonic3TextChunker::characterCount(piece);
    if (characters > 1) {
        // A limit in characters that would bring the cost within the budget if it grew evenly.
        const auto scaled = static_cast<std::int64_t>(static_cast<double>(characters) * static_cast<double>(budget) /
                                                      static_cast<double>(cost));
        // Clamped below the piece's own count, so chunk() is always asked for a cut, and to at
        // least 1.
        const std::int64_t limit = std::clamp<std::int64_t>(scaled, 1, characters - 1);
        const auto parts = Supertonic3TextChunker::chunk(piece, limit);
        // Parts may still cost more than the budget, since cost need not grow evenly, so each is
        // fitted again.
        if (parts.size() > 1) {
            for (const auto& part : parts) chunkerFitInto(part, measure, budget, out);
            return;
        }
        // A single part is a word chunk() would not cut, so it is cut between grapheme clusters;
        // an empty result, from a blank piece, falls back to the piece itself.
        const std::string word = parts.empty() ? piece : parts.front();
        chunkerSplitUnits(word, platform::unicode::graphemeBoundaries(word), true, measure, budget, out);
        return;
    }
    // One cluster or none: only its code points are left to cut between.
    chunkerSplitUnits(piece, chunkerScalarBoundaries(piece), false, measure, budget, out);
}

}  // namespace

std::int64_t Supertonic3TextChunker::characterCount(std::string_view text) {
    // The boundary list holds both ends, so it has one more entry than there are clusters.
    return static_cast<std::int64_t>(platform::unicode::graphemeBoundaries(text).size()) - 1;
}

std::vector<std::string> Supertonic3TextChunker::chunk(std::string_view text, std::int64_t maxLen) {
    // A limit below 1 is raised to 1.
    maxLen = std::max<std::int64_t>(maxLen, 1);
    std::vector<std::string> out;
    const auto trimmed = chunkerTrimmed(text);
    if (trimmed.empty()) return out;
    for (const auto rawParagraph : chunkerParagraphs(trimmed)) {
        const auto paragraph = chunkerTrimmed(rawParagraph);
        if (paragraph.empty()) continue;
        // A paragraph within the limit is one chunk as it stands, single line breaks inside it
        // included.
        if (characterCount(paragraph) > maxLen) {
            chunkerPackSentences(paragraph, maxLen, out);
        } else {
            out.emplace_back(paragraph);
        }
    }
    return out;
}

std::vector<std::string> Supertonic3TextChunker::fitted(const std::vector<std::string>& chunks, const Measure& measure,
                                                        std::size_t budget) {
    std::vector<std::string> out;
    // Each chunk is fitted on its own; pieces of neighbouring chunks are never joined.
    for (const auto& chunk : chunks) chunkerFitInto(chunk, measure, budget, out);
    return out;
}

}  // namespace murmel
