/*
 * Loads the id-to-piece vocabulary from a JSON file and turns token id sequences back into text.
 * The constructor keeps every member in vocab_, then fills idToToken_ with only those members
 * whose names parseId accepts. decode and piece read idToToken_ alone. Decoding joins the pieces,
 * turns each word marker into a space, and trims separators at both ends with the two helpers in
 * the anonymous namespace.
 */
#include "Murmel/ASR/Streaming/Tokenizer.hpp"

#include "Platform/JSONText.hpp"
#include "Platform/PrintableError.hpp"
#include "Platform/RegularFile.hpp"

#include <nlohmann/json.hpp>

#include <iterator>
#include <limits>
#include <stdexcept>

namespace murmel {
namespace {

// Tab and the Unicode space separators (category Zs), as UTF-8.
bool isTrimmedSpaceAt(const std::string& text, std::size_t at, std::size_t& length) {
    static const char* const separators[] = {
        "\t", " ", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
        "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
        "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    // Returns the first separator whose bytes match at `at` and reports its byte length. A match
    // that would run past the end of the text compares unequal, so a partial byte sequence is
    // never taken.
    for (const char* separator : separators) {
        const std::string_view s(separator);
        if (text.compare(at, s.size(), s) == 0) {
            length = s.size();
            return true;
        }
    }
    return false;
}

bool endsWithTrimmedSpace(const std::string& text, std::size_t& length) {
    // Separators are one to three bytes long, so only the last one, two and three bytes are tried.
    // length == size demands that the match end exactly at the end of the text, so a separator
    // found at that offset that stops short of the end is not trimmed.
    for (std::size_t size = 1; size <= 3 && size <= text.size(); ++size) {
        if (isTrimmedSpaceAt(text, text.size() - size, length) && length == size) return true;
    }
    return false;
}

}  // namespace

Tokenizer::Tokenizer(const std::filesystem::path& vocabPath) {
    std::string bytes;
    try {
        bytes = platform::RegularFile::read(vocabPath, platform::RegularFile::unbounded);
    } catch (const std::filesystem::filesystem_error& error) {
        throw platform::RuntimeError("The vocabulary file " + vocabPath.string() + " cannot be read: " + platform::RegularFile::reasonOf(error));
    }
    nlohmann::json json;
    try {
        json = platform::parseJSON(bytes);
    } catch (const nlohmann::json::exception& error) {
        throw platform::RuntimeError("The vocabulary file " + vocabPath.string() + " is not JSON: " + error.what());
    }
    if (!json.is_object()) {
        throw platform::RuntimeError("The vocabulary file " + vocabPath.string() + " must hold an object of id to piece");
    }
    for (const auto& [name, value] : json.items()) {
        if (!value.is_string()) {
            throw platform::RuntimeError("The vocabulary file " + vocabPath.string() + " has a piece that is not a string: \"" +
                                     name + "\"");
        }
        vocab_[name] = value.get<std::string>();
    }
    // std::map iterates in name order. When two names parse to the same id, such as "7" and "07",
    // the one later in string order ("7") supplies the piece.
    for (const auto& [name, piece] : vocab_) {
        if (const auto id = parseId(name)) idToToken_[*id] = piece;
    }
}

std::optional<std::int64_t> Tokenizer::parseId(const std::string& name) {
    std::size_t i = 0;
    bool negative = false;
    if (i < name.size() && (name[i] == '+' || name[i] == '-')) negative = name[i++] == '-';
    // An empty name or a lone sign is not an id.
    if (i == name.size()) return std::nullopt;
    // Accumulate as a negative number so that the minimum fits.
    std::int64_t value = 0;
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    for (; i < name.size(); ++i) {
        const char c = name[i];
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Rejects the digit when value * 10 - digit would fall below the minimum. For "42": 0
        // becomes -4, then -42, which is negated to 42 below.
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The positive counterpart of the minimum does not fit. "9223372036854775808" is rejected,
        // while "-9223372036854775808" is kept.
        if (value == lowest) return std::nullopt;
        value = -value;
    }
    return value;
}

std::string Tokenizer::decode(const std::vector<std::int64_t>& ids) const {
    std::string joined;
    for (const auto id : ids) {
        const auto found = idToToken_.find(id);
        if (found != idToToken_.end()) joined += found->second;
    }
    static const std::string marker = "\u2581";
    std::string text;
    text.reserve(joined.size());
    // Example: pieces "▁hel", "lo", "▁world" join to "▁hello▁world", become " hello world", and
    // trimming gives "hello world".
    for (std::size_t i = 0; i < joined.size();) {
        if (joined.compare(i, marker.size(), marker) == 0) {
            text += ' ';
            i += marker.size();
        } else {
            text += joined[i++];
        }
    }
    std::size_t begin = 0, length = 0;
    while (begin < text.size() && isTrimmedSpaceAt(text, begin, length)) begin += length;
    text.erase(0, begin);
    while (!text.empty() && endsWithTrimmedSpace(text, length)) text.resize(text.size() - length);
    return text;
}

std::optional<std::string> Tokenizer::piece(std::int64_t id) const {
    const auto found = idToToken_.find(id);
    if (found == idToToken_.end()) return std::nullopt;
    return found->second;
}

}  // namespace murmel
