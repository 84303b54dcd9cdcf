#pragma once
// A 128-bit universally unique identifier: random version-4 values, written in the standard 36-character
// text form with upper-case hexadecimal digits and hyphens.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillo {

class Uuid {
public:
    // Fills its argument with random bytes.
    using RandomSource = std::function<void(std::span<std::uint8_t>)>;

    // A fresh random (version 4, variant 1) identifier: 16 new bytes from the random source, so all 122
    // free bits are random. Throws std::system_error when the system has no random bytes to give.
    Uuid();
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F": 8-4-4-4-12 hexadecimal digits, either case; anything else
    // gives nothing.
    static std::optional<Uuid> fromString(std::string_view text);
    // The standard text form, upper-case.
    std::string uuidString() const;

    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    // Replaces the source of random bytes (tests pin it); an empty one restores the system's (getrandom).
    // Returns the previous source. Safe from any thread.
    static RandomSource setRandomSource(RandomSource source);
    // The system's source: the kernel's random pool through getrandom(2), waiting until it is ready.
    static void systemRandomBytes(std::span<std::uint8_t> out);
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
