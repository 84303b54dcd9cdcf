#pragma once
// The clock-time writer beside the time rule (`time::parse` in Rules.hpp).
#include <optional>
#include <string>
#include <string_view>

#include "itn/en/SpokenText.hpp"

namespace tp::itn::en::time {

// The hour and the minute with at least two digits each ("05:30"), then a space and the meridiem and a
// space and the zone when they are not empty.
std::string format_time(spoken::Number hour, spoken::Number minute, std::string_view meridiem, std::string_view zone);

// The time rule for the sentence search: the same readings, but only a time that fills the whole span
// ("meet me ten to five pm" is left to the span that starts at "ten").
std::optional<std::string> parse_exact(std::string_view span);
// `parse_exact` for a span after a word that names a moment ("at", "by", "until", "from"): there "ten
// thirty" is 10:30, as an hour of ten to twelve with minutes is without a meridiem nowhere else.
std::optional<std::string> parse_after_clock_word(std::string_view span);

}  // namespace tp::itn::en::time
