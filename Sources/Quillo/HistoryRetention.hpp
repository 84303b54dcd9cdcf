#pragma once
// How long dictation history items are kept, stored by the settings under "historyRetention".
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quillo {

class HistoryRetention {
public:
    enum Case : unsigned char { hour, day, week, month, forever };

    constexpr HistoryRetention() = default;  // week
    constexpr HistoryRetention(Case value) : value_(value) {}
    constexpr operator Case() const { return value_; }

    // hour, day, week, month, forever.
    static const std::array<HistoryRetention, 5>& allCases();
    // "hour", "day", "week", "month" or "forever".
    std::string_view rawValue() const;
    // Exactly one of the raw values, case-sensitive; anything else gives nothing.
    static std::optional<HistoryRetention> fromRawValue(std::string_view raw);
    // The greatest age an item may reach, in seconds (3600, 86400, 604800, 2592000); none for forever.
    std::optional<double> maximumAge() const;
    // The label in the interface language, chosen on every call.
    std::string title() const;

private:
    Case value_ = week;
};

}  // namespace quillo
