#pragma once
// The English written-to-spoken rules that the drivers try. Each takes one span and returns its spoken
// form or nothing; none keeps state or fails.
#include <optional>
#include <string>
#include <string_view>

namespace tp::tn::en {

using Rule = std::optional<std::string> (*)(std::string_view span);

#define TP_TN_RULE(name) namespace name { std::optional<std::string> parse(std::string_view span); }
TP_TN_RULE(whitelist)
TP_TN_RULE(math)
TP_TN_RULE(roman)
TP_TN_RULE(money)
TP_TN_RULE(measure)
TP_TN_RULE(address)
TP_TN_RULE(date)
TP_TN_RULE(time)
TP_TN_RULE(fraction)
TP_TN_RULE(electronic)
TP_TN_RULE(range)
TP_TN_RULE(telephone)
TP_TN_RULE(ordinal)
TP_TN_RULE(decimal)
TP_TN_RULE(cardinal)
TP_TN_RULE(serial)
TP_TN_RULE(word)
#undef TP_TN_RULE

}  // namespace tp::tn::en
