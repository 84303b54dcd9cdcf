#pragma once
// Clock times (5:30, 9:05 p.m. EST, 1:30:15) and hours with a meridiem (5 pm, 5.30 pm).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tp::tn::en::time {

// "nine oh five", "five thirty"; a whole hour says "o'clock" only when `sayOclock` is set.
std::string spell_hour_minute(uint32_t hour, uint32_t minute, bool sayOclock);
// The trimmed text as one or more ASCII digits read as an unsigned 32-bit value, or nothing.
std::optional<uint32_t> parse_u32(std::string_view s);
std::optional<std::string> parse(std::string_view text);

}  // namespace tp::tn::en::time

namespace tp::tn::en::serial {

// Appends the words of one segment of a code (letters as written, digits as numbers or digit by digit,
// symbols as words) to `out`.
void render_segment(std::string_view segment, std::string& out);
// Alphanumeric codes and model numbers (B52, COVID-19, 100/H), or nothing.
std::optional<std::string> parse(std::string_view text);

}  // namespace tp::tn::en::serial
