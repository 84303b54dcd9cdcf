/*
 * Turns a chunk's text into the integer ids and masks the text models take. cleanedScalars
 * normalises the text: compatibility decomposition, emoji removed, fixed symbol and expression
 * rewrites, white-space runs collapsed, and trimming. preprocess wraps that in a <lang>…</lang>
 * tag with a closing full stop where needed. encode maps each code point of the tagged form
 * through the character table, where the code point is the index and a negative entry or an index
 * past the end means no id. The table is shared read-only between copies, as is a flag that lets
 * only the first encode meeting unknown characters log them.
 */
#include "Murmel/TTS/Supertonic3/Supertonic3UnicodeProcessor.hpp"

#include "Murmel/Shared/JSONFields.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/Text/RegularExpression.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Platform/Text/UnicodeScalar.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <cstdio>
#include <utility>

namespace murmel {
namespace {

struct Supertonic3Replacement {
    std::string_view from;
    std::string_view to;
};

// Applied pair by pair, in this order.
constexpr std::array<Supertonic3Replacement, 17> supertonic3SymbolReplacements = {{
    {"\u2013", "-"}, {"\u2011", "-"}, {"\u2014", "-"}, {"_", " "},
    {"\u201C", "\""}, {"\u201D", "\""}, {"\u2018", "'"}, {"\u2019", "'"},
    {"\u00B4", "'"}, {"`", "'"}, {"[", " "}, {"]", " "},
    {"|", " "}, {"/", " "}, {"#", " "}, {"\u2192", " "}, {"\u2190", " "},
}};

// Removed outright, after the symbol replacements.
constexpr std::array<std::string_view, 5> supertonic3DecorativeSymbols = {"\u2665", "\u2606", "\u2661", "\u00A9", "\\"};

// Run after the symbol pass; "e.g." and "i.e." are expanded only when a comma follows directly,
// and the spaces put around "at" are collapsed later.
constexpr std::array<Supertonic3Replacement, 3> supertonic3ExpressionReplacements = {{
    {"@", " at "}, {"e.g.,", "for example, "}, {"i.e.,", "that is, "},
}};

// A space before one of these marks is dropped, so "yes ," becomes "yes,"; each is a single pass.
constexpr std::array<std::string_view, 7> supertonic3SpacedPunctuation = {" ,", " .", " !", " ?", " ;", " :", " '"};

constexpr std::array<Supertonic3Replacement, 3> supertonic3DoubledQuotes = {{{"\"\"", "\""}, {"''", "'"}, {"``", "`"}}};

// Every occurrence, left to right, without looking again at what was put in: one pass.
void supertonic3ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    // An empty pattern would match at every position without advancing; a text without the pattern
    // is left uncopied.
    if (from.empty() || text.find(from) == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    // The search resumes after the replaced occurrence in the old text, so a replacement that
    // contains the pattern is never replaced again.
    for (std::size_t found; (found = text.find(from, at)) != std::string::npos; at = found + from.size()) {
        out.append(text, at, found - at);
        out.append(to);
    }
    out.append(text, at, std::string::npos);
    text = std::move(out);
}

bool supertonic3IsEmoji(char32_t c) {
    // Unicode ranges of pictographs and emoticons, transport and supplemental symbols,
    // miscellaneous symbols and dingbats, and the regional indicator letters used for flags.
    return (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F680 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) ||
           (c >= 0x1F1E6 && c <= 0x1F1FF);
}

// The closing marks after which no full stop is added.
bool supertonic3EndsSentence(char32_t c) {
    switch (c) {
        case U'.': case U'!': case U'?': case U';': case U':': case U',': case U'\'': case U'"':
        case 0x201C: case 0x201D: case 0x2018: case 0x2019: case U')': case U']': case U'}':
        case 0x2026: case 0x3002: case 0x300D: case 0x300F: case 0x3011: case 0x3009: case 0x300B:
        case 0x203A: case 0x00BB:
            return true;
        default:
            return false;
    }
}

const platform::RegularExpression& supertonic3WhitespaceRun() {
    // Built once and shared; \s also matches line breaks, so a paragraph break becomes one space.
    static const platform::RegularExpression expression("\\s+");
    return expression;
}

std::string supertonic3Hex(char32_t c) {
    char buffer[16];
    // At least four hex digits: 0xE9 gives U+00E9, 0x1F600 gives U+1F600.
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
    return buffer;
}

const AppLogger& supertonic3ProcessorLogger() {
    static const AppLogger logger("Supertonic3UnicodeProcessor");
    return logger;
}

}  // namespace

// The table sits behind a shared pointer to const and the flag behind a shared atomic, so copies
// read one table and report unknown characters once among them.
Supertonic3UnicodeProcessor::Supertonic3UnicodeProcessor(std::vector<std::int64_t> indexer)
    : indexer_(std::make_shared<const std::vector<std::int64_t>>(std::move(indexer))),
      reportedUnknown_(std::make_shared<std::atomic<bool>>(false)) {}

std::vector<std::int64_t> Supertonic3UnicodeProcessor::decodeIndexer(std::string_view json) {
    jsonfields::Json root;
    try {
        // A parse error becomes dataCorrupted and a non-array root a typeMismatch; each element
        // goes through jsonfields::integer.
        root = platform::parseOrderedJSON(json);
    } catch (const nlohmann::json::exception& error) {
        throw JSONDecodingError::dataCorrupted(error.what());
    }
    if (!root.is_array()) throw JSONDecodingError::typeMismatch("", "an array of integers");
    std::vector<std::int64_t> table;
    table.reserve(root.size());
    // The position in the array is the code point and the value its id; encode treats negative
    // values as no id.
    for (const auto& element : root) table.push_back(jsonfields::integer(element, ""));
    return table;
}

std::string Supertonic3UnicodeProcessor::indexerFault(const std::vector<std::int64_t>& table) {
    if (table.empty()) return "the character table is empty";
    for (std::size_t at = 0; at < table.size(); ++at) {
        // Returns at the first id outside the signed 32-bit range, so 2147483648 at index 5 gives
        // "id 2147483648 at 5 does not fit 32 bits"; an empty string means no fault.
        if (table[at] < std::numeric_limits<std::int32_t>::min() || table[at] > std::numeric_limits<std::int32_t>::max()) {
            return "id " + std::to_string(table[at]) + " at " + std::to_string(at) + " does not fit 32 bits";
        }
    }
    return {};
}

// The text cleaned as preprocess() cleans it, before the language tag and a closing full stop are added:
// compatibility decomposition, emoji removed, replacements, white-space runs as one space, trimmed.
std::u32string Supertonic3UnicodeProcessor::cleanedScalars(std::string_view text) {
    // Compatibility decomposition, then every code point outside the emoji ranges.
    std::u32string scalars;
    platform::utf8::decode(platform::unicode::compatibilityDecomposition(text), false, scalars);
    std::string work;
    work.reserve(scalars.size() + 16);
    for (const char32_t c : scalars) {
        if (!supertonic3IsEmoji(c)) platform::utf8::append(work, c);
    }

    // The passes run in this order, each over the whole text; symbols become spaces here so the
    // white-space collapse below folds them into neighbouring spaces.
    for (const auto& pair : supertonic3SymbolReplacements) supertonic3ReplaceAll(work, pair.from, pair.to);
    for (const auto symbol : supertonic3DecorativeSymbols) supertonic3ReplaceAll(work, symbol, "");
    for (const auto& pair : supertonic3ExpressionReplacements) supertonic3ReplaceAll(work, pair.from, pair.to);
    for (const auto spaced : supertonic3SpacedPunctuation) supertonic3ReplaceAll(work, spaced, spaced.substr(1));
    for (const auto& pair : supertonic3DoubledQuotes) {
        while (work.find(pair.from) != std::string::npos) supertonic3ReplaceAll(work, pair.from, pair.to);
    }

    // Every run of white space becomes one space.
    std::string collapsed;
    collapsed.reserve(work.size());
    std::size_t at = 0;
    // Each match is replaced by one space, so "a \n\t b" becomes "a b".
    for (const auto& match : supertonic3WhitespaceRun().matches(work)) {
        collapsed.append(work, at, match.begin() - at);
        collapsed.push_back(' ');
        at = match.end();
    }
    collapsed.append(work, at, std::string::npos);

    // Trimmed of white space and line breaks at both ends.
    scalars.clear();
    // Decoded again so the trim works on code points; the result can be empty.
    platform::utf8::decode(collapsed, false, scalars);
    std::size_t first = 0;
    std::size_t last = scalars.size();
    while (first < last && platform::unicode::isWhitespaceOrNewline(scalars[first])) ++first;
    while (last > first && platform::unicode::isWhitespaceOrNewline(scalars[last - 1])) --last;
    return scalars.substr(first, last - first);
}

std::string Supertonic3UnicodeProcessor::preprocess(std::string_view text, std::string_view lang) {
    const std::u32string scalars = cleanedScalars(text);
    std::string out;
    out.reserve(scalars.size() + 2 * lang.size() + 8);
    out += '<';
    out += lang;
    out += '>';
    for (const char32_t c : scalars) platform::utf8::append(out, c);
    // No full stop is added to an empty text or one ending in a closing mark: with "en", "Hello"
    // gives "<en>Hello.</en>", "Hi!" gives "<en>Hi!</en>", and a text that cleans to nothing gives
    // "<en></en>".
    if (!scalars.empty() && !supertonic3EndsSentence(scalars.back())) out += '.';
    out += "</";
    out += lang;
    out += '>';
    return out;
}

bool Supertonic3UnicodeProcessor::hasKnownCharacter(std::string_view text) const {
    const auto& table = *indexer_;
    // Only the cleaned text is checked, without the tag and the added full stop, so letters of the
    // tag cannot make a chunk of unknown characters count as known.
    for (const char32_t c : cleanedScalars(text)) {
        if (c < table.size() && table[c] >= 0) return true;
    }
    return false;
}

std::size_t Supertonic3UnicodeProcessor::processedLength(std::string_view text, std::string_view lang) {
    std::u32string scalars;
    // Counts code points of the tagged form, the unit encode places in each position; characters
    // that encode leaves out are still counted here.
    platform::utf8::decode(preprocess(text, lang), false, scalars);
    return scalars.size();
}

std::vector<std::vector<std::vector<float>>> Supertonic3UnicodeProcessor::mask(const std::vector<std::int64_t>& lengths,
                                                                               std::int64_t maxLen) {
    std::vector<std::vector<std::vector<float>>> masks;
    masks.reserve(lengths.size());
    // A negative maxLen gives empty rows, and lengths are clamped to the width; lengths {3} with
    // maxLen 5 give one 1 x 5 mask: 1 1 1 0 0.
    const std::int64_t width = std::max<std::int64_t>(maxLen, 0);
    for (const auto length : lengths) {
        std::vector<float> row(static_cast<std::size_t>(width), 0.0f);
        const std::int64_t ones = std::clamp<std::int64_t>(length, 0, width);
        std::fill(row.begin(), row.begin() + ones, 1.0f);
        masks.push_back({std::move(row)});
    }
    return masks;
}

Supertonic3UnicodeProcessor::Encoded Supertonic3UnicodeProcessor::encode(const std::vector<std::string>& texts,
                                                                         const std::vector<std::string>& languages) const {
    // Texts and language codes are paired by position.
    if (texts.size() != languages.size()) {
        throw Supertonic3Error::invalidArgument("languages", "expected " + std::to_string(texts.size()) +
                                                                 " language codes, got " + std::to_string(languages.size()));
    }
    constexpr std::int64_t width = Supertonic3Constants::textTFixed;
    const auto& table = *indexer_;
    Encoded encoded;
    std::vector<std::int64_t> lengths;
    std::vector<char32_t> unknown;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        // Checked per text, so a bad code throws before any later text is read and nothing is
        // returned.
        if (!Supertonic3Constants::isAvailableLanguage(languages[k])) throw Supertonic3Error::unsupportedLanguage(languages[k]);
        std::u32string scalars;
        platform::utf8::decode(preprocess(texts[k], languages[k]), false, scalars);
        // Every row has the fixed width and holds id 0 past the kept ids.
        std::vector<std::int64_t> row(static_cast<std::size_t>(width), 0);
        std::int64_t kept = 0;
        for (const char32_t c : scalars) {
            // Ids past the fixed width are dropped, the closing tag included.
            if (kept == width) break;
            const std::int64_t id = c < table.size() ? table[c] : -1;
            // A code point without an id would index the embedding at -1: it is left out instead.
            if (id < 0) {
                // Each unknown code point is collected once across the whole batch, for the
                // warning.
                if (std::find(unknown.begin(), unknown.end(), c) == unknown.end()) unknown.push_back(c);
                continue;
            }
            row[static_cast<std::size_t>(kept++)] = id;
        }
        encoded.ids.push_back(std::move(row));
        lengths.push_back(kept);
    }
    // exchange returns the earlier value, so only the first call that meets unknown characters,
    // across all copies, logs them; later unknown characters go unreported.
    if (!unknown.empty() && !reportedUnknown_->exchange(true)) {
        std::string names;
        for (const char32_t c : unknown) names += (names.empty() ? "" : ", ") + supertonic3Hex(c);
        supertonic3ProcessorLogger().warning("Supertonic3 character table has no id for " + names +
                                             "; such characters are left out of the text");
    }
    // The mask covers only the kept ids, so the zero padding and the left-out characters take no
    // position.
    encoded.mask = mask(lengths, width);
    return encoded;
}

}  // namespace murmel
