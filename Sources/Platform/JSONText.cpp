#include "Platform/JSONText.hpp"

#include "Platform/Text/UTF8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

namespace platform {
namespace {

// The byte at which `text` first opens a value more than `maximumNesting` deep, if it does. Strings are
// stepped over with their escapes, so for any text the parser accepts the count is exact.
std::optional<std::size_t> tooDeepAt(std::string_view text, int maximumNesting) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maximumNesting) return i;
        } else if (c == ']' || c == '}') {
            if (depth > 0) --depth;
        }
    }
    return std::nullopt;
}

// The parser's place after reading the first `byte` bytes of `text`, counted as the parser counts it.
nlohmann::detail::position_t positionAfter(std::string_view text, std::size_t byte) {
    const std::string_view before = text.substr(0, std::min(byte, text.size()));
    const auto lineEnd = before.rfind('\n');
    nlohmann::detail::position_t position;
    position.chars_read_total = byte;
    position.lines_read = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    position.chars_read_current_line = lineEnd == std::string_view::npos ? byte : byte - lineEnd - 1;
    return position;
}

template <typename Json>
Json parse(std::string_view text, bool allowExceptions) {
    if (allowExceptions) requireJSONNestingWithin(text);
    else if (tooDeepAt(text, maximumJSONNesting)) return Json(Json::value_t::discarded);
    try {
        return Json::parse(text.begin(), text.end(), nullptr, allowExceptions);
    } catch (const nlohmann::json::parse_error&) {
        rethrowJSONParseErrorPrintably(text);
    }
}

template <typename Json>
std::string dump(const Json& value, int indent, JSONInvalidUTF8 invalid) {
    return value.dump(indent, ' ', false,
                      invalid == JSONInvalidUTF8::replace ? Json::error_handler_t::replace : Json::error_handler_t::strict);
}

}  // namespace

void requireJSONNestingWithin(std::string_view text, int maximumNesting) {
    if (const auto at = tooDeepAt(text, maximumNesting)) {
        // Placed as the parser places its own errors: line and column from 1, bytes read so far.
        const std::string_view before = text.substr(0, *at);
        const auto lineStart = before.rfind('\n');
        nlohmann::detail::position_t position;
        position.chars_read_total = *at + 1;
        position.lines_read = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        position.chars_read_current_line = lineStart == std::string_view::npos ? *at + 1 : *at - lineStart;
        throw nlohmann::json::parse_error::create(
            101, position,
            "syntax error while parsing value - arrays and objects nested more than " +
                std::to_string(maximumNesting) + " deep",
            nullptr);
    }
}

void rethrowJSONParseErrorPrintably(std::string_view text) {
    try {
        throw;
    } catch (const nlohmann::json::parse_error& error) {
        const std::string message = error.what();
        if (utf8::isValid(message)) throw;
        // "[json.exception.parse_error.<id>] parse error at line <l>, column <c>: <what was wrong>": the
        // head is made again by create(), from the same id and place.
        const auto colon = message.find(": ");
        const std::string what = colon == std::string::npos ? message : message.substr(colon + 2);
        throw nlohmann::json::parse_error::create(error.id, positionAfter(text, error.byte), utf8::printable(what), nullptr);
    }
}

nlohmann::json parseJSON(std::string_view text) { return parse<nlohmann::json>(text, true); }
nlohmann::json parseJSONOrDiscarded(std::string_view text) { return parse<nlohmann::json>(text, false); }
nlohmann::ordered_json parseOrderedJSON(std::string_view text) { return parse<nlohmann::ordered_json>(text, true); }
nlohmann::ordered_json parseOrderedJSONOrDiscarded(std::string_view text) {
    return parse<nlohmann::ordered_json>(text, false);
}

std::string dumpJSON(const nlohmann::json& value, int indent, JSONInvalidUTF8 invalid) {
    return dump(value, indent, invalid);
}
std::string dumpJSON(const nlohmann::ordered_json& value, int indent, JSONInvalidUTF8 invalid) {
    return dump(value, indent, invalid);
}

}  // namespace platform
