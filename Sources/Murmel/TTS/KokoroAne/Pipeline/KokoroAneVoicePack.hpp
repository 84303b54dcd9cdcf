#pragma once
// A Kokoro voice: 510 style rows of 256 32-bit floats, row r serving a phoneme chunk of r + 1
// phonemes. Within a row, values 0 to 127 are the timbre half (noise and vocoder stages) and 128 to 255
// the prosody half (post-Albert and prosody stages). Read from the raw file form (130560 little-endian
// floats, 522240 bytes, no header) or the JSON form (keys "1" to "510", each an array of 256 numbers),
// written in the raw form. A pack is immutable; copies share one table.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

class KokoroAneVoicePack {
public:
    static constexpr std::int64_t elementCount = 510 * 256;      // 130560
    static constexpr std::int64_t byteCount = elementCount * 4;  // 522240

    // The two halves of one style row, 128 floats each.
    struct Slice {
        std::vector<float> styleS;       // values 128 to 255 of the row
        std::vector<float> styleTimbre;  // values 0 to 127 of the row
    };

    // Takes exactly 130560 finite floats, row after row. Throws KokoroAneError::invalidVoicePack:
    // "expected 130560 fp32 elements, got <count>" for another count, and "non-finite value in row <k>
    // at column <c>" (k the 1-based row, the JSON key; c from 0) for a NaN or an infinity, since such a
    // row would silence or wreck every chunk of its length.
    explicit KokoroAneVoicePack(std::vector<float> storage);

    // Reads the raw form. Throws KokoroAneError::voicePackMissing(location) when nothing is there;
    // invalidVoicePack with "file size <bytes> is not a multiple of sizeof(Float)=4", or the texts of the
    // constructor, each followed by " (<path>)" so that the message names the voice file; the file
    // system's error when it cannot be read.
    static KokoroAneVoicePack load(const std::filesystem::path& location);
    // Reads the raw form from memory, as load() reads a file; `source` (may be empty) is appended to
    // messages as " (<source>)".
    static KokoroAneVoicePack fromBinary(std::span<const std::byte> bytes, std::string_view source = {});
    // Reads the JSON form. Throws nlohmann::json::parse_error for text that is not JSON, and
    // invalidVoicePack with "JSON voice pack is not an object", "JSON voice pack row <k> missing or not
    // 256 numbers" (the first failing row in ascending order), or the constructor's texts (a number
    // beyond the float range becomes an infinity and is refused there); `source` (may be empty) is
    // appended as above.
    static KokoroAneVoicePack fromJSON(std::string_view json, std::string_view source = {});

    const std::vector<float>& storage() const noexcept { return *storage_; }
    // The raw form: 4 little-endian bytes per value, in storage order (522240 bytes).
    std::vector<std::byte> binaryData() const;
    // The row for `phonemeCount` phonemes: row phonemeCount − 1, clamped to 0 … 509.
    Slice slice(std::int64_t phonemeCount) const;

private:
    std::shared_ptr<const std::vector<float>> storage_;
};

}  // namespace murmel
