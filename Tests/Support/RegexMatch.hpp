#pragma once
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Matches `pattern`, a POSIX extended regular expression, against the whole of `text` (not a part of it):
// the groups on a match, [0] being the whole text and [i] the i-th parenthesised group (empty where it
// took no part), or nullopt. A pattern that does not compile throws std::invalid_argument.
// POSIX classes stand for the usual escapes: [0-9] for \d, [^[:space:]] for \S; `.` matches a newline
// too, but not a NUL.
std::optional<std::vector<std::string>> regexMatch(const std::string& text, const std::string& pattern);

}  // namespace testsupport
