/*
 * Makes random 128-bit identifiers from a per-thread 64-bit Mersenne Twister, seeded once per
 * thread from the system random device, and prints them as 32 upper-case hex digits grouped
 * 8-4-4-4-12.
 */
#include "Murmel/Diarizer/DiarizerID.hpp"

#include <random>

namespace murmel {

DiarizerID DiarizerID::random() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    DiarizerID id;
    id.bits[0] = generator();
    id.bits[1] = generator();
    // Bits 12 to 15 of the first word print as hex digit 12, the first digit of the third group,
    // so that digit always reads 4.
    id.bits[0] = (id.bits[0] & ~std::uint64_t{0xF000}) | 0x4000;                                  // version 4
    // The top two bits of the second word become binary 10, so hex digit 16, the first of the
    // fourth group, is always 8, 9, A or B.
    id.bits[1] = (id.bits[1] & ~(std::uint64_t{0xC} << 60)) | (std::uint64_t{0x8} << 60);          // RFC 4122 variant
    return id;
}

std::string DiarizerID::uuidString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 32; ++i) {
        // A dash goes before digits 8, 12, 16 and 20, giving 32 digits plus 4 dashes, 36
        // characters.
        if (i == 8 || i == 12 || i == 16 || i == 20) text += '-';
        // Digits 0 to 15 come from bits[0] and 16 to 31 from bits[1], most significant nibble
        // first.
        const std::uint64_t word = bits[static_cast<std::size_t>(i / 16)];
        text += digits[(word >> (60 - 4 * (i % 16))) & 0xF];
    }
    return text;
}

}  // namespace murmel
