#pragma once
// The unit table and readers beside the measure rule (`measure::parse` in Rules.hpp).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tp::itn::en::measure {

struct UnitMapping {
    std::string_view spoken;  // with one leading space (" kilo watt hours"), so an ending match starts a word
    std::string_view symbol;  // as written, letter case included ("kWh", "MB", "°C")
};

// The unit table in matching order: every entry stands before each entry whose spoken form is a tail of its
// own, so the first entry that ends a text is its longest unit.
const std::vector<UnitMapping>& get_unit_mappings();
// The symbol of one spoken unit ("meters", "meter" and "hour" all have one); nothing for unknown words.
std::optional<std::string> get_unit_symbol(std::string_view unitWords);
// A lower-case spoken quantity ("minus five square meters") as its written number and unit ("-5", "m²").
std::optional<std::pair<std::string, std::string>> parse_number_and_unit(std::string_view text);

}  // namespace tp::itn::en::measure
