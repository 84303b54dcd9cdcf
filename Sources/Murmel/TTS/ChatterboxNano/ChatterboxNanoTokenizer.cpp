/*
 * Reads the tokenizer's vocabulary, merge ranks and added tokens once, then turns text into ids in
 * two layers. encode scans for added tokens at each character start and hands the plain text
 * between them to encodeText. encodeText splits that text into words, maps each word's bytes,
 * merges them by rank and looks each result up. The added tokens are kept longest first, so the
 * first match in encode is the longest one, and the id bound behind fewestTokens is built from the
 * same vocabulary, merges and added-token lengths. puncNorm is a separate static clean-up of raw
 * text for use before encoding.
 */
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoTokenizer.hpp"

#include "Murmel/Shared/JSONDecodingError.hpp"
#include "Platform/FileSystemError.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/RegularFile.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Platform/Text/UnicodeScalar.hpp"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace murmel {
namespace {

// Passes no size limit, so the whole file is read whatever its length.
std::string nanoTokenizerReadFile(const std::filesystem::path& url) {
    // Opened once and never waited on: a FIFO or a device in the file's place is refused at once.
    return platform::RegularFile::read(url, platform::RegularFile::unbounded, "cannot read the tokenizer file");
}

// A JSON object of token → integer id, as both JSON files of the tokenizer hold.
std::vector<std::pair<std::string, std::int64_t>> nanoTokenizerReadIdMap(const std::filesystem::path& url) {
    // Only the file's name, not its full path, goes into the error messages below.
    const std::string fileName = url.filename().string();
    const nlohmann::json root = platform::parseJSONOrDiscarded(nanoTokenizerReadFile(url));
    if (root.is_discarded()) throw JSONDecodingError::dataCorrupted(fileName + " is not valid JSON");
    if (!root.is_object()) throw ByteLevelBpeError(fileName + ": not an object");
    std::vector<std::pair<std::string, std::int64_t>> entries;
    entries.reserve(root.size());
    for (const auto& [key, value] : root.items()) {
        // nlohmann also reports unsigned numbers as integers, so an unsigned id above INT64_MAX is
        // refused here because it does not fit get<std::int64_t>(); negative ids pass and are left
        // to validate().
        const bool fits = value.is_number_integer() &&
                          (!value.is_number_unsigned() || value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX));
        if (!fits) throw ByteLevelBpeError(fileName + ": non-integer id for '" + key + "'");
        entries.emplace_back(key, value.get<std::int64_t>());
    }
    return entries;
}

// Counts code points, not bytes: "é" counts 1 here but takes 2 bytes. It is used only to order the
// added tokens.
std::size_t nanoTokenizerCharacterCount(const std::string& text) {
    std::u32string points;
    platform::utf8::decode(text, false, points);
    return points.size();
}

// Byte length of the UTF-8 character at `at`, which must be below text.size(), judged from its
// lead byte and checked continuation bytes. A stray continuation byte, an unknown lead, or a
// cut-off or broken sequence counts as 1 byte, so the caller always moves forward. Example: lead
// 0xC3 followed by a byte in 0x80–0xBF gives 2.
std::size_t nanoTokenizerCharacterLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    if (at + length > text.size()) return 1;
    for (std::size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return 1;
    }
    return length;
}

// Resumes the search after the inserted text, so a replacement is never scanned again. With the
// non-empty patterns used here, the loop always ends.
void nanoTokenizerReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

}  // namespace

// Contractions first, then runs of letters, digits or other symbols, each with at most one leading
// blank, then white space.
const char* ChatterboxNanoTokenizer::splitPattern() {
    return "'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+";
}

ChatterboxNanoTokenizer::ChatterboxNanoTokenizer(const std::filesystem::path& vocabURL, const std::filesystem::path& mergesURL,
                                                 const std::filesystem::path& addedTokensURL)
    : splitRegex_(splitPattern()) {
    // JSON object keys are unique, so no vocabulary entry overwrites another here.
    for (auto& [token, id] : nanoTokenizerReadIdMap(vocabURL)) vocab_[token] = id;

    // Every line that is not a comment is a key as it stands, blanks and a carriage return included; a
    // line that can never match a pair (not two symbols, parts without an id, a CR line end) is harmless:
    // it simply never applies. A line given twice keeps its later rank.
    const std::string merges = nanoTokenizerReadFile(mergesURL);
    if (!platform::utf8::isValid(merges)) {
        throw platform::FileSystemError("The file is not valid UTF-8", mergesURL,
                                                std::make_error_code(std::errc::illegal_byte_sequence));
    }
    std::int64_t rank = 0;
    // Splits on '\n' only, and the last line needs no newline. Ranks count only the stored lines,
    // so a comment header does not shift them: a header followed by two merge lines gives those
    // lines ranks 0 and 1.
    for (std::size_t start = 0; start < merges.size();) {
        std::size_t end = merges.find('\n', start);
        if (end == std::string::npos) end = merges.size();
        const std::string_view line(merges.data() + start, end - start);
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        mergeRank_[std::string(line)] = rank++;
    }

    addedTokens_ = nanoTokenizerReadIdMap(addedTokensURL);
    // Stable sort by code-point count, longest first, so the first match in encode is the longest
    // token starting at that point. Tokens of equal length keep the order in which they were read.
    std::stable_sort(addedTokens_.begin(), addedTokens_.end(), [](const auto& a, const auto& b) {
        return nanoTokenizerCharacterCount(a.first) > nanoTokenizerCharacterCount(b.first);
    });
    idBound_ = ByteLevelIdBound(vocab_, mergeRank_);
    // The bound counts each added token by its byte length, while the sort above used code points.
    for (const auto& [content, id] : addedTokens_) idBound_.addLiteral(content.size());
}

std::size_t ChatterboxNanoTokenizer::fewestTokens(std::string_view text) const { return idBound_.fewestIds(text); }

std::vector<std::int64_t> ChatterboxNanoTokenizer::encode(std::string_view text, const platform::CancellationToken& cancellation) const {
    std::vector<std::int64_t> ids;
    std::size_t pendingStart = 0;
    std::size_t at = 0;
    // The search for added tokens goes over every character, whether or not the text has any.
    ByteLevelBpe::CancellationPoll poll(cancellation);
    // Each miss advances one whole character, so an added token can only match at a character
    // start, never inside a multi-byte sequence. `pendingStart` marks the start of plain text not
    // yet encoded.
    while (at < text.size()) {
        poll.step();
        const std::pair<std::string, std::int64_t>* match = nullptr;
        for (const auto& token : addedTokens_) {
            // Empty added tokens are skipped: one would match everywhere and add nothing to `at`,
            // so the loop would never end.
            if (!token.first.empty() && text.substr(at).starts_with(token.first)) {
                match = &token;
                break;
            }
        }
        if (match == nullptr) {
            at += nanoTokenizerCharacterLength(text, at);
            continue;
        }
        // Plain text before the match is encoded first so ids stay in text order. Example: with an
        // added token "<x>", "hi<x>yo" gives the ids of "hi", then the id of "<x>", then the ids
        // of "yo" after the loop.
        if (at > pendingStart) encodeText(text.substr(pendingStart, at - pendingStart), ids, cancellation);
        ids.push_back(match->second);
        at += match->first.size();
        pendingStart = at;
    }
    // The tail after the last added token, or the whole text when none matched.
    if (text.size() > pendingStart) encodeText(text.substr(pendingStart), ids, cancellation);
    return ids;
}

void ChatterboxNanoTokenizer::encodeText(std::string_view text, std::vector<std::int64_t>& ids,
                                         const platform::CancellationToken& cancellation) const {
    // Many short pieces, or one long one, hear a cancellation alike.
    ByteLevelBpe::CancellationPoll poll(cancellation);
    for (const std::string& piece : splitRegex_.split(text, cancellation)) {
        poll.step();
        // Each word's UTF-8 bytes are mapped to byte characters and merged by rank, and every
        // resulting token is looked up in the vocabulary.
        for (const std::string& token : ByteLevelBpe::merge(ByteLevelBpe::mapBytes(piece, cancellation), mergeRank_, cancellation)) {
            poll.step();
            // A token the vocabulary lacks contributes nothing: there is no placeholder id.
            if (const auto found = vocab_.find(token); found != vocab_.end()) ids.push_back(found->second);
        }
    }
}

// vocab_ is unordered, so which bad vocabulary id is reported first depends on hash order. Every
// vocabulary id is checked before any added token.
void ChatterboxNanoTokenizer::validate(std::int64_t embeddingRows) const {
    const std::string range = " outside 0..<" + std::to_string(embeddingRows);
    for (const auto& [token, id] : vocab_) {
        if (id < 0 || id >= embeddingRows) throw ByteLevelBpeError("vocab id " + std::to_string(id) + " for '" + token + "'" + range);
    }
    for (const auto& [content, id] : addedTokens_) {
        if (id < 0 || id >= embeddingRows) {
            throw ByteLevelBpeError("added-token id " + std::to_string(id) + " for '" + content + "'" + range);
        }
    }
}

// The order is: capitalise, collapse white space, replace, trim, add the full stop. Example:
// "note:  this" becomes "Note:  this", then "Note: this", then "Note, this", then "Note, this.".
std::string ChatterboxNanoTokenizer::puncNorm(std::string_view text) {
    if (text.empty()) return "You need to add some text for me to talk.";
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    const UChar32 first = unicode.char32At(0);
    if (u_islower(first)) {
        // In the root locale, as the shared case mapping does: the process's own (a Turkish user's, say)
        // would change the letters, and so the tokens and the speech.
        std::string firstText;
        platform::utf8::append(firstText, static_cast<char32_t>(first));
        // Replaces only the first code point's UTF-16 units (1 or 2) with its upper-case form,
        // which may be longer.
        unicode.replace(0, U16_LENGTH(first), icu::UnicodeString::fromUTF8(platform::unicode::uppercased(firstText)));
    }
    std::string collapsed;
    std::string word;
    const auto flushWord = [&] {
        if (word.empty()) return;
        if (!collapsed.empty()) collapsed += ' ';
        collapsed += word;
        word.clear();
    };
    // Walks code points, not UTF-16 units. Any run of Unicode white space, tabs and newlines
    // included, ends a word, so words rejoin with one blank and leading or trailing white space
    // disappears.
    for (std::int32_t i = 0; i < unicode.length();) {
        const UChar32 point = unicode.char32At(i);
        i += U16_LENGTH(point);
        if (u_isUWhiteSpace(point)) {
            flushWord();
        } else {
            platform::utf8::append(word, static_cast<char32_t>(point));
        }
    }
    flushWord();
    // The ellipsis and colon rules run before " ,", so a blank left in front of the new comma is
    // removed: "Wait :" becomes "Wait ," and then "Wait,".
    static constexpr std::pair<std::string_view, std::string_view> replacements[] = {
        {"\u2026", ", "}, {":", ","},  {"\u2014", "-"}, {"\u2013", "-"}, {" ,", ","},
        {"\u201C", "\""}, {"\u201D", "\""}, {"\u2018", "'"}, {"\u2019", "'"},
    };
    for (const auto& [from, to] : replacements) nanoTokenizerReplaceAll(collapsed, from, to);
    while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
    // A text of white space only collapses to empty and comes back empty, with no full stop.
    // Trailing blanks, such as those left by a final ellipsis, are trimmed first, so "Wait…" ends
    // as "Wait," and gets no full stop.
    if (!collapsed.empty() && std::string_view(".!?-,").find(collapsed.back()) == std::string_view::npos) collapsed += '.';
    return collapsed;
}

}  // namespace murmel
