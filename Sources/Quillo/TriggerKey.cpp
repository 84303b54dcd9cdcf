/*
 * Maps the three trigger keys to the raw strings the settings keep and to labels in the interface
 * language; fromRawValue reverses rawValue by trying each case in allCases order.
 */
#include "Quillo/TriggerKey.hpp"

#include "QuilloCore/Localization.hpp"

namespace quillo {

const std::array<TriggerKey, 3>& TriggerKey::allCases() {
    static const std::array<TriggerKey, 3> cases{rightOption, rightCommand, fn};
    return cases;
}

std::string_view TriggerKey::rawValue() const {
    switch (value_) {
        case rightOption: return "rightOption";
        case rightCommand: return "rightCommand";
        case fn: return "fn";
    }
    // Reached only for a value outside the enum, which then reads as the default key's raw value.
    return "rightOption";
}

std::optional<TriggerKey> TriggerKey::fromRawValue(std::string_view raw) {
    for (TriggerKey key : allCases()) {
        if (key.rawValue() == raw) return key;
    }
    return std::nullopt;
}

std::string TriggerKey::title() const {
    switch (value_) {
        case rightOption: return L("Правый Alt", "Right Alt");
        case rightCommand: return L("Правый Super", "Right Super");
        case fn: return "Fn / 🌐";
    }
    return {};
}

}  // namespace quillo
