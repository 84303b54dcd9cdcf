#pragma once
// The phoneme symbol table of the Varerov encoder: a scalar's id is its position in `symbols()`.
#include <cstdint>
#include <string_view>
#include <vector>

namespace murmel::VarerovSymbols {

// The 178 scalars in id order: pad, punctuation and space, the Latin letters, then the phonetic letters
// and marks. The apostrophe stands twice (174 and 176); the later position is the one ids are made from.
const std::vector<char32_t>& symbols();

// The ids of the text's Unicode scalars in order (scalars, not characters, so a letter with a combining
// mark gives two ids); scalars outside the table are dropped. Ill-formed UTF-8 is read as U+FFFD, which
// the table does not hold.
std::vector<std::int32_t> sequence(std::string_view text);

// 0 before the first id, between every two ids and after the last: n ids give 2n + 1 values.
std::vector<std::int32_t> intersperse(const std::vector<std::int32_t>& ids);

}  // namespace murmel::VarerovSymbols
