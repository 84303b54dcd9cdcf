#pragma once
// A 128-bit universally unique identifier: random version-4 values, written in the standard 36-character
// text form with upper-case hexadecimal digits and hyphens.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillo {

class Uuid {
public:
    // A fresh random (version 4, variant 1) identifier.
    Uuid();
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F": 8-4-4-4-12 hexadecimal digits, either case; anything else
    // gives nothing.
    static std::optional<Uuid> fromString(std::string_view text);
    // The standard text form, upper-case.
    std::string uuidString() const;

    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_;
};

}  // namespace quillo

template <>
struct std::hash<quillo::Uuid> {
    std::size_t operator()(const quillo::Uuid& id) const noexcept;
};
