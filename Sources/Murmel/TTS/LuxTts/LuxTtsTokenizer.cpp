/*
 * Builds the phoneme-to-id table from a tokens.txt file and maps phoneme text to ids. The
 * constructor reads the file as a regular file, rejects text that is not valid UTF-8 and hands the
 * rest to parse, which fills the map line by line and records the pad id. Both tokenIds overloads
 * then only read the map, and both drop what it lacks; the string overload also logs the dropped
 * symbols.
 */
#include "Murmel/TTS/LuxTts/LuxTtsTokenizer.hpp"

#include "Platform/RegularFile.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <set>

#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsError.hpp"
#include "Platform/Text/UTF8.hpp"

namespace murmel {

namespace {

// A whole decimal integer with an optional sign and nothing else.
bool luxTokParseId(std::string_view text, std::int64_t& value) {
    if (text.empty()) return false;
    std::string_view digits = text;
    bool negative = false;
    // The sign is stripped by hand because std::from_chars takes no '+' at all and no '-' into an
    // unsigned magnitude.
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A lone sign such as "-" or "+" is not a number.
    if (digits.empty()) return false;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // A value past the uint64 range gives an error code, and trailing text such as "12a" or "7 "
    // leaves end short of the view's end; both are refused.
    if (error != std::errc{} || end != digits.data() + digits.size()) return false;
    if (negative) {
        // The magnitude may reach 2^63 for INT64_MIN; 0 - magnitude wraps in unsigned arithmetic,
        // so 5 becomes 2^64 − 5, which converts to −5 in two's complement.
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return false;
        value = static_cast<std::int64_t>(0 - magnitude);
    } else {
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return false;
        value = static_cast<std::int64_t>(magnitude);
    }
    return true;
}

// A function-local static, built on first use with thread-safe initialization.
const AppLogger& luxTokLogger() {
    static const AppLogger logger("LuxTtsTokenizer");
    return logger;
}

}  // namespace

LuxTtsTokenizer::LuxTtsTokenizer(const std::filesystem::path& tokensFileURL) {
    // Opened once and never waited on: a FIFO or a device in the file's place is refused at once.
    std::string text;
    try {
        text = platform::RegularFile::read(tokensFileURL, platform::RegularFile::unbounded);
    } catch (const platform::RegularFile::NotRegular& error) {
        throw LuxTtsError::tokenizerFailed("cannot read " + tokensFileURL.string() + ": not a regular file but " + error.kind());
    } catch (const std::filesystem::filesystem_error& error) {
        throw LuxTtsError::tokenizerFailed("cannot read " + tokensFileURL.string() + ": " + error.code().message());
    }
    if (!platform::utf8::isValid(text)) {
        throw LuxTtsError::tokenizerFailed("cannot read " + tokensFileURL.string() + ": the file is not valid UTF-8");
    }
    *this = parse(text);
}

LuxTtsTokenizer LuxTtsTokenizer::parse(std::string_view text) {
    LuxTtsTokenizer tokenizer;
    std::size_t position = 0;
    // The <= also parses text after the last line feed: for "a\t1" (size 3) the one line ends at 3
    // and position becomes 4; for "a\t1\n" a final empty line is read at position 4 and skipped.
    while (position <= text.size()) {
        const std::size_t end = std::min(text.find('\n', position), text.size());
        const std::string_view line = text.substr(position, end - position);
        position = end + 1;
        // Empty lines anywhere, including a final line feed, are skipped rather than refused.
        if (line.empty()) continue;
        // A carriage return is part of the line: a CR LF file fails here as malformed.
        const std::size_t tab = line.find('\t');
        std::int64_t id = 0;
        if (tab == std::string_view::npos || !luxTokParseId(line.substr(tab + 1), id)) {
            throw LuxTtsError::tokenizerFailed("malformed tokens.txt line: " + std::string(line));
        }
        std::string token(line.substr(0, tab));
        if (tokenizer.tokenToId_.count(token) != 0) throw LuxTtsError::tokenizerFailed("duplicate token: " + token);
        tokenizer.tokenToId_.emplace(std::move(token), id);
    }
    // The pad id is looked up once here so padId() never has to search.
    const auto pad = tokenizer.tokenToId_.find("_");
    if (pad == tokenizer.tokenToId_.end()) throw LuxTtsError::tokenizerFailed("tokens.txt has no pad token '_'");
    tokenizer.padId_ = pad->second;
    return tokenizer;
}

std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(std::string_view phonemes) const {
    std::u32string scalars;
    // Each scalar is looked up alone, re-encoded as a one-scalar UTF-8 key, so a table token made
    // of several scalars can never match in this overload.
    platform::utf8::decode(phonemes, false, scalars);
    std::vector<std::int64_t> ids;
    ids.reserve(scalars.size());
    // A std::set so each missing symbol is named once and the list comes out sorted.
    std::set<std::string> missing;
    std::string symbol;
    for (const char32_t scalar : scalars) {
        symbol.clear();
        platform::utf8::append(symbol, scalar);
        const auto found = tokenToId_.find(symbol);
        if (found != tokenToId_.end()) {
            ids.push_back(found->second);
        } else {
            missing.insert(symbol);
        }
    }
    if (!missing.empty()) {
        std::string list;
        for (const auto& entry : missing) list += (list.empty() ? "" : " ") + entry;
        luxTokLogger().warning("Skipped OOV phoneme tokens: " + list);
    }
    return ids;
}

std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(const std::vector<std::string>& tokens) const {
    std::vector<std::int64_t> ids;
    ids.reserve(tokens.size());
    // Whole-string lookups, so multi-scalar tokens match here, unlike the string overload.
    for (const auto& token : tokens) {
        const auto found = tokenToId_.find(token);
        if (found != tokenToId_.end()) ids.push_back(found->second);
    }
    return ids;
}

}  // namespace murmel
