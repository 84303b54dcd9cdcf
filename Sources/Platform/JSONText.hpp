#pragma once
// JSON text to values and back, compiled once. The parser and the serialiser of nlohmann-json are large
// templates: every file that calls `parse` or `dump` itself compiles and optimises its own copy of them,
// about a quarter of the build time of such a file. Files that work with JSON values include
// <nlohmann/json.hpp> in their .cpp and go through these functions for the text; this header names the
// value types only by their forward declarations.
#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace platform {

// One JSON document (surrounding white space allowed). Malformed text throws nlohmann::json::parse_error.
nlohmann::json parseJSON(std::string_view text);
// As parseJSON, but malformed text gives a discarded value (is_discarded()) and throws nothing.
nlohmann::json parseJSONOrDiscarded(std::string_view text);
// The same for objects that keep their keys in the order they were read or inserted.
nlohmann::ordered_json parseOrderedJSON(std::string_view text);
nlohmann::ordered_json parseOrderedJSONOrDiscarded(std::string_view text);

// What writing does with a string that is not UTF-8 (JSON holds only UTF-8).
enum class JSONInvalidUTF8 {
    fail,     // throws nlohmann::json::type_error
    replace,  // writes U+FFFD for each byte that is not part of a valid sequence
};

// The text of `value`: on one line when `indent` is negative, else one member per line indented by
// `indent` spaces per level.
std::string dumpJSON(const nlohmann::json& value, int indent = -1, JSONInvalidUTF8 invalid = JSONInvalidUTF8::fail);
std::string dumpJSON(const nlohmann::ordered_json& value, int indent = -1,
                     JSONInvalidUTF8 invalid = JSONInvalidUTF8::fail);

}  // namespace platform
