/*
 * Reads samples from mapped file bytes into floats, either copied as 32-bit floats or decoded from
 * 16-bit PCM found after a data offset.
 */
#include "Murmel/Shared/Audio/DiskBackedAudioSampleSource.hpp"

#include <bit>
#include <cstring>
#include <system_error>

namespace murmel {

void DiskBackedAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t wanted) const {
    // Only the part of the request that copyRange returns is copied; an empty part leaves the
    // destination untouched.
    const auto [start, length] = copyRange(offset, wanted, count);
    if (length == 0) return;
    const std::uint8_t* bytes = mappedData->data();
    if (std::holds_alternative<Encoding::Float32>(encoding)) {
        static_assert(std::endian::native == std::endian::little, "samples are stored little-endian");
        std::memcpy(destination, bytes + start * 4, static_cast<std::size_t>(length) * 4);
        return;
    }
    const std::uint8_t* pcm = bytes + std::get<Encoding::Pcm16>(encoding).dataOffset + start * 2;
    for (std::int64_t i = 0; i < length; ++i) {
        // The low byte comes first: bytes 0x00 0x80 give −32768, which scales to exactly −1.0,
        // while 32767 gives just under 1.
        const auto value = static_cast<std::int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
        destination[i] = static_cast<float>(value) * (1.0f / 32768.0f);
    }
}

void DiskBackedAudioSampleSource::cleanup() const {
    if (!temporaryFileURL) return;
    std::error_code ignored;
    // The error_code overload makes a failed removal silent instead of throwing.
    std::filesystem::remove(*temporaryFileURL, ignored);
}

}  // namespace murmel
