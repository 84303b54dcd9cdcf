#pragma once
// The key that starts and stops a dictation, stored by the settings under "triggerKey".
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quillo {

class TriggerKey {
public:
    enum Case : unsigned char { rightOption, rightCommand, fn };

    constexpr TriggerKey() = default;  // rightOption
    constexpr TriggerKey(Case value) : value_(value) {}
    constexpr operator Case() const { return value_; }

    // rightOption, rightCommand, fn.
    static const std::array<TriggerKey, 3>& allCases();
    // "rightOption", "rightCommand" or "fn".
    std::string_view rawValue() const;
    // Exactly one of the raw values, case-sensitive; anything else gives nothing.
    static std::optional<TriggerKey> fromRawValue(std::string_view raw);
    // The label in the interface language, chosen on every call.
    std::string title() const;

private:
    Case value_ = rightOption;
};

}  // namespace quillo
