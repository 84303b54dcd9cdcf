#pragma once
// JSON text to values and back, compiled once. The parser and the serialiser of nlohmann-json are large
// templates: every file that calls `parse` or `dump` itself compiles and optimises its own copy of them,
// about a quarter of the build time of such a file. Files that work with JSON values include
// <nlohmann/json.hpp> in their .cpp and go through these functions for the text; this header names the
// value types only by their forward declarations.
//
// Every document read here is nested at most maximumJSONNesting arrays and objects deep: values are
// copied, compared, written and freed by recursion, so a small file of many thousands of brackets
// would otherwise end the process on the stack's bound.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Arrays and objects one document may nest, one inside the other; no file of ours comes near it.
inline constexpr int maximumJSONNesting = 512;

// One JSON document (surrounding white space allowed). Malformed text, or text nested deeper than
// maximumJSONNesting, throws nlohmann::json::parse_error.
nlohmann::json parseJSON(std::string_view text);
// As parseJSON, but malformed or too deeply nested text gives a discarded value (is_discarded()) and
// throws nothing.
nlohmann::json parseJSONOrDiscarded(std::string_view text);
// The same for objects that keep their keys in the order they were read or inserted.
nlohmann::ordered_json parseOrderedJSON(std::string_view text);
nlohmann::ordered_json parseOrderedJSONOrDiscarded(std::string_view text);

// Throws nlohmann::json::parse_error (naming the byte) when `text` opens arrays and objects more than
// `maximumNesting` deep, one inside the other; brackets inside strings do not count. Text that is no
// JSON at all is left to the parser: this looks at the nesting only. For readers that parse with
// nlohmann-json's event interface themselves.
void requireJSONNestingWithin(std::string_view text, int maximumNesting = maximumJSONNesting);

// Called in a handler of the nlohmann::json::parse_error that parsing `text` threw: throws it again as it
// is when its message is UTF-8, else one of the same id and place whose message has every byte that is no
// part of well-formed UTF-8 escaped (utf8::printable): the parser quotes the last bytes it read raw, and
// a message is shown or logged as text. parseJSON and its siblings do it themselves; for readers that
// parse with nlohmann-json's event interface.
[[noreturn]] void rethrowJSONParseErrorPrintably(std::string_view text);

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
