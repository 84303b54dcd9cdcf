#pragma once
// Quantities with a unit (5 km, -2.5 °C, 10x20 m², 5 mg/kg, 1.5x).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp::tn::en::measure {

// One unit's spoken forms.
struct UnitInfo {
    std::string_view singular;  // said for exactly one
    std::string_view plural;
};

// A unit whose written key ends the measure text and passes the boundary test before it.
struct UnitCandidate {
    std::string_view key;
    const UnitInfo* info;
};

// The unit candidates of a trimmed measure text, longest key first (table order among equal lengths).
std::vector<UnitCandidate> unit_candidates(std::string_view text);
// The unit of a written key exactly, or nothing.
const UnitInfo* find_unit(std::string_view key);
std::optional<std::string> parse(std::string_view text);

}  // namespace tp::tn::en::measure
