#pragma once
// The process-wide list of custom spoken-to-written rules, behind one readers-writer lock.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tp::custom_rules {

// Keys are lower-cased and trimmed, with each inner run of white space made one space.
// Stores `written` for the key of `spoken`; replaces the written form of an equal key.
void add_rule(std::string_view spoken, std::string_view written);
// Removes the rule of the key of `spoken`; true when one was removed.
bool remove_rule(std::string_view spoken);
void clear_rules();
size_t rule_count();
// The written form of the rule whose key is the key of the span, or nothing.
std::optional<std::string> parse(std::string_view span);

}  // namespace tp::custom_rules
