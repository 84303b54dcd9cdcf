#pragma once
// Dates and date-like forms: decades, dates with month names, numeric dates, quarters, eras and years.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tp::tn::en::date {

// The full lower-case month name of a spelling ("Jan.", "sept", "MAY"), or nothing.
std::optional<std::string_view> parse_month(std::string_view s);
// A day of the month 1 ... 31, with or without an ordinal ending ("22nd"), or nothing.
std::optional<uint32_t> parse_day(std::string_view s);
// "first" ... "thirty first"; other numbers as their words followed by "th".
std::string ordinal_word(uint32_t day);
// The month name of 1 ... 12, or nothing.
std::optional<std::string_view> month_num_name(uint32_t month);
// A year as it is said: in pairs (nineteen eighty four), with "oh" (nineteen oh five), hundreds, thousands.
std::string verbalize_year(uint32_t year);
// A two- or four-digit year field of a numeric date, or nothing.
std::optional<std::string> parse_year_field(std::string_view s);
// The decade plural of "twenty" ... "ninety", "ten", "hundred" and "thousand", or nothing.
std::optional<std::string_view> pluralize_decade_word(std::string_view word);
// "January 5", "5 Jan 2020", "Jan 5th, 2020", or nothing.
std::optional<std::string> parse_word_date(std::string_view s);
std::optional<std::string> parse(std::string_view text);

}  // namespace tp::tn::en::date
