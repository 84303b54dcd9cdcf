/*
 * Scans the RIFF chunks of a WAV byte buffer in file order and stops at the first "data" chunk.
 * Each "fmt " chunk passed on the way resets whether the format counts as mono 16-bit integer PCM
 * at the wanted rate. A "data" chunk yields its body offset and whole-sample count only when that
 * flag is set; otherwise, or with no such chunk, nothing is returned.
 */
#include "Murmel/Shared/Audio/PcmWavLayout.hpp"

#include <algorithm>
#include <cstring>

namespace murmel {

namespace {
// Little-endian reads; the caller must make sure four (or two) bytes are there.
std::uint32_t u32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
}  // namespace

std::optional<PcmWavLayout> PcmWavLayout::parse(std::span<const std::uint8_t> bytes, int sampleRate) {
    const auto size = static_cast<std::uint64_t>(bytes.size());
    if (size < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    // After the 12-byte RIFF header there must be room for at least one 8-byte chunk header.
    if (size < 20) return std::nullopt;
    bool acceptable = false;
    std::uint64_t chunk = 12;
    while (chunk + 8 <= size) {
        const std::uint8_t* header = bytes.data() + chunk;
        const std::uint64_t declared = u32(header + 4);
        const std::uint64_t body = chunk + 8;
        // Bytes actually available after this header, which can be fewer than the chunk declares.
        const std::uint64_t present = size - body;
        if (std::memcmp(header, "fmt ", 4) == 0) {
            if (present < 16) return std::nullopt;
            const std::uint8_t* fmt = bytes.data() + body;
            std::uint16_t code = u16(fmt);
            const std::uint16_t channels = u16(fmt + 2);
            const std::uint32_t rate = u32(fmt + 4);
            const std::uint16_t bits = u16(fmt + 14);
            // For the extensible format the real code is the first two bytes of the subformat at
            // offset 24. It is read only when 40 bytes are declared and 26 are present; otherwise
            // 0xFFFE stays and the format is refused.
            if (code == 0xFFFE && declared >= 40 && present >= 26) code = u16(fmt + 24);
            acceptable = code == 1 && channels == 1 && sampleRate > 0 && rate == static_cast<std::uint32_t>(sampleRate) &&
                         bits == 16;
        } else if (std::memcmp(header, "data", 4) == 0) {
            if (!acceptable) return std::nullopt;
            const bool sizeUnknown = declared == 0 || declared == 0xFFFFFFFFu;
            if (!sizeUnknown && declared > present) return std::nullopt;
            const std::uint64_t dataBytes = sizeUnknown ? present : declared;
            // An odd trailing byte is dropped: 1001 data bytes give 500 samples.
            return PcmWavLayout{static_cast<std::int64_t>(body), static_cast<std::int64_t>(dataBytes / 2)};
        }
        // Bodies are padded to even length: a 7-byte chunk at 12 puts the next at 12 + 8 + 7 + 1 =
        // 28. The sum is 64-bit, so a huge declared size simply ends the loop.
        chunk = body + declared + (declared % 2);
    }
    return std::nullopt;
}

}  // namespace murmel
