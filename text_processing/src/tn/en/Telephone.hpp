#pragma once
// Telephone numbers: vanity numbers (1-800-FLOWERS) and digits in separated groups ((555) 123-4567).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp::tn::en::telephone {

// The runs of ASCII digits between separators (space, "(", ")", "-", "."); other characters are skipped
// without ending a run. Never yields an empty group.
std::vector<std::string> split_phone_groups(std::string_view text);
std::optional<std::string> parse(std::string_view text);

}  // namespace tp::tn::en::telephone
