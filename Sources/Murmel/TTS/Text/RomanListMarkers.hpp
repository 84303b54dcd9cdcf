#pragma once
// The roman numerals that the English normaliser may spell out as list markers, found by one pass over the
// text each instead of a regular expression (which tried every position of a long text). Each function
// gives exactly the matches, groups included, that the regular expression beside it finds left to right,
// without overlap, in ICU's syntax, on well-formed UTF-8 (byte positions).
#include <string_view>
#include <vector>

#include "Platform/Text/RegularExpression.hpp"

namespace murmel::roman_markers {

// (?<!\p{L})\(([ivx]{1,7}|[IVX]{1,7})\)(?![\p{L}0-9])   -- "(iv)"; group 1 the numeral.
std::vector<platform::RegularExpression::Match> parenthesized(std::string_view text);

// (^[ \t]*|[;:,.]\s)([ivx]{1,7}|[IVX]{1,7})(\)(?![\p{L}0-9])|\.(?=\s)) with "^" at every line start
//   -- "ii) ", "; iv. "; group 1 what leads to the numeral, group 2 the numeral, group 3 what closes it.
std::vector<platform::RegularExpression::Match> enumerators(std::string_view text);

}  // namespace murmel::roman_markers
