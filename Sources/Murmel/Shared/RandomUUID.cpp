/*
 * Draws two 64-bit values from a per-thread Mersenne Twister seeded once from std::random_device,
 * sets the version and variant bits, and formats the 16 bytes as hyphen-grouped upper-case
 * hexadecimal.
 */
#include "Murmel/Shared/RandomUUID.hpp"

#include <cstdint>
#include <cstring>
#include <random>

namespace murmel {

std::string randomUUIDString() {
    // thread_local gives each thread its own generator, so no lock is needed.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uint8_t bytes[16];
    // Two iterations fill bytes 0–7 and 8–15 in the value's in-memory byte order.
    for (int i = 0; i < 16; i += 8) {
        const std::uint64_t value = generator();
        std::memcpy(bytes + i, &value, 8);
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 4, 2, 2, 2 and 6 bytes.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace murmel
