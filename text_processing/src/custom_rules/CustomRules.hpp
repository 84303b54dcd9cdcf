#pragma once
// The process-wide list of custom spoken-to-written rules, behind one readers-writer lock.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tp::custom_rules {

// Stores `written` for the lower-cased, trimmed `spoken`; replaces the written form of an equal key.
void add_rule(std::string_view spoken, std::string_view written);
// Removes the rule of the lower-cased, trimmed `spoken`; true when one was removed.
bool remove_rule(std::string_view spoken);
void clear_rules();
size_t rule_count();
// The written form of the rule whose key is the lower-cased, trimmed span, or nothing.
std::optional<std::string> parse(std::string_view span);

}  // namespace tp::custom_rules
