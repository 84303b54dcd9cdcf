#include "Platform/JSONText.hpp"

#include <nlohmann/json.hpp>

namespace platform {
namespace {

template <typename Json>
Json parse(std::string_view text, bool allowExceptions) {
    return Json::parse(text.begin(), text.end(), nullptr, allowExceptions);
}

template <typename Json>
std::string dump(const Json& value, int indent, JSONInvalidUTF8 invalid) {
    return value.dump(indent, ' ', false,
                      invalid == JSONInvalidUTF8::replace ? Json::error_handler_t::replace : Json::error_handler_t::strict);
}

}  // namespace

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
