/*
 * Turns the raw and JSON forms of a voice pack into one shared, immutable float table, and turns
 * that table back into raw bytes. load checks a file's size before reading it and passes the bytes
 * to fromBinary. fromBinary and fromJSON each build a float vector and pass it through
 * voicePackNamed, so the constructor's count and finiteness checks run for every source and their
 * messages gain the source name. slice then picks one row by phoneme count and splits it into its
 * two halves.
 */
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"

#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Platform/FileSystemError.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/RegularFile.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace murmel {
namespace {

namespace fs = std::filesystem;
// Floats per row; the row and column numbers in error messages and the offsets in slice are
// derived from it.
constexpr std::int64_t voicePackColumns = 256;
constexpr std::int64_t voicePackRowCount = 510;

std::string voicePackSourceSuffix(std::string_view source) {
    // An empty source adds nothing; "a.bin" adds " (a.bin)".
    return source.empty() ? std::string() : " (" + std::string(source) + ")";
}

// Re-throws the constructor's refusal with the source appended, so that every message names the voice.
KokoroAneVoicePack voicePackNamed(std::vector<float> storage, std::string_view source) {
    try {
        return KokoroAneVoicePack(std::move(storage));
    } catch (const KokoroAneError& error) {
        // Other error codes, and any error when no source is named, are rethrown unchanged.
        if (source.empty() || error.code() != KokoroAneError::Code::invalidVoicePack) throw;
        throw KokoroAneError::invalidVoicePack(error.text() + voicePackSourceSuffix(source));
    }
}

float voicePackLittleEndianFloat(const std::byte* bytes) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, bytes, 4);
    // The file form is little-endian, so on a big-endian host the bytes are swapped before they
    // are reinterpreted.
    if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap32(bits);
    return std::bit_cast<float>(bits);
}

}  // namespace

KokoroAneVoicePack::KokoroAneVoicePack(std::vector<float> storage) {
    if (static_cast<std::int64_t>(storage.size()) != elementCount) {
        throw KokoroAneError::invalidVoicePack("expected " + std::to_string(elementCount) + " fp32 elements, got " +
                                               std::to_string(storage.size()));
    }
    const auto bad = std::find_if(storage.begin(), storage.end(), [](float v) { return !std::isfinite(v); });
    if (bad != storage.end()) {
        const auto index = bad - storage.begin();
        // Index 300, for example, is row 300/256 + 1 = 2 at column 44. Rows count from 1, like the
        // JSON keys; columns count from 0.
        throw KokoroAneError::invalidVoicePack("non-finite value in row " + std::to_string(index / voicePackColumns + 1) +
                                               " at column " + std::to_string(index % voicePackColumns));
    }
    // Stored as a shared const vector, so copies of the pack share one table that none of them can
    // change.
    storage_ = std::make_shared<const std::vector<float>>(std::move(storage));
}

KokoroAneVoicePack KokoroAneVoicePack::fromBinary(std::span<const std::byte> bytes, std::string_view source) {
    if (bytes.size() % 4 != 0) {
        throw KokoroAneError::invalidVoicePack("file size " + std::to_string(bytes.size()) +
                                               " is not a multiple of sizeof(Float)=4" + voicePackSourceSuffix(source));
    }
    std::vector<float> values(bytes.size() / 4);
    // Little-endian hosts copy the bytes straight in; the empty check means memcpy is never given
    // an empty vector's data pointer.
    if constexpr (std::endian::native == std::endian::little) {
        if (!values.empty()) std::memcpy(values.data(), bytes.data(), bytes.size());
    } else {
        for (std::size_t k = 0; k < values.size(); ++k) values[k] = voicePackLittleEndianFloat(bytes.data() + 4 * k);
    }
    // The element-count check is left to the constructor, reached through voicePackNamed so its
    // message names the source.
    return voicePackNamed(std::move(values), source);
}

KokoroAneVoicePack KokoroAneVoicePack::load(const fs::path& location) {
    std::error_code ec;
    // With the error_code overload, a failure to query the path is also reported as a missing
    // pack.
    if (!fs::exists(location, ec)) throw KokoroAneError::voicePackMissing(location);
    // Opened once and never waited on: a FIFO or a device in the pack's place is refused at once.
    const auto file = platform::RegularFile::openForReadingAs(location, "Cannot read the voice pack");
    std::streamoff size = 0;
    try {
        size = static_cast<std::streamoff>(file.size());
    } catch (const fs::filesystem_error& error) {
        throw platform::FileSystemError("Cannot read the voice pack", location, error.code());
    }
    // Only a file of the right size is read whole; any other size is refused by its length alone.
    if (size % 4 != 0 || size != byteCount) {
        if (size % 4 != 0) {
            throw KokoroAneError::invalidVoicePack("file size " + std::to_string(size) +
                                                   " is not a multiple of sizeof(Float)=4" +
                                                   voicePackSourceSuffix(location.string()));
        }
        throw KokoroAneError::invalidVoicePack("expected " + std::to_string(elementCount) + " fp32 elements, got " +
                                               std::to_string(size / 4) + voicePackSourceSuffix(location.string()));
    }
    std::string read;
    try {
        read = file.readUpTo(static_cast<std::uintmax_t>(size));
    } catch (const fs::filesystem_error& error) {
        throw platform::FileSystemError("Cannot read the voice pack", location, error.code());
    }
    // A short read, such as from a file that shrank after its size was taken, is reported as an
    // I/O error, not as a wrong-size pack.
    if (static_cast<std::streamoff>(read.size()) != size) {
        throw platform::FileSystemError("Cannot read the voice pack", location, std::make_error_code(std::errc::io_error));
    }
    // fromBinary checks the bytes again and names the path in any message.
    return fromBinary(std::as_bytes(std::span(read.data(), read.size())), location.string());
}

KokoroAneVoicePack KokoroAneVoicePack::fromJSON(std::string_view json, std::string_view source) {
    const auto document = platform::parseJSON(json);
    if (!document.is_object()) throw KokoroAneError::invalidVoicePack("JSON voice pack is not an object" + voicePackSourceSuffix(source));
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(elementCount));
    for (std::int64_t k = 1; k <= voicePackRowCount; ++k) {
        // Rows are looked up by the keys "1" to "510" in turn; no other key is ever read.
        const auto row = document.find(std::to_string(k));
        const bool usable = row != document.end() && row->is_array() &&
                            row->size() == static_cast<std::size_t>(voicePackColumns) &&
                            std::all_of(row->begin(), row->end(), [](const nlohmann::json& v) { return v.is_number(); });
        if (!usable) {
            throw KokoroAneError::invalidVoicePack("JSON voice pack row " + std::to_string(k) + " missing or not " +
                                                   std::to_string(voicePackColumns) + " numbers" +
                                                   voicePackSourceSuffix(source));
        }
        // Each number is read as a double and narrowed to float, and rows are appended one after
        // another.
        for (const auto& v : *row) values.push_back(static_cast<float>(v.get<double>()));
    }
    return voicePackNamed(std::move(values), source);
}

std::vector<std::byte> KokoroAneVoicePack::binaryData() const {
    const auto& values = *storage_;
    std::vector<std::byte> bytes(values.size() * 4);
    if constexpr (std::endian::native == std::endian::little) {
        // The inverse of fromBinary: the bytes are written little-endian whatever the host.
        std::memcpy(bytes.data(), values.data(), bytes.size());
    } else {
        for (std::size_t k = 0; k < values.size(); ++k) {
            const std::uint32_t bits = __builtin_bswap32(std::bit_cast<std::uint32_t>(values[k]));
            std::memcpy(bytes.data() + 4 * k, &bits, 4);
        }
    }
    return bytes;
}

KokoroAneVoicePack::Slice KokoroAneVoicePack::slice(std::int64_t phonemeCount) const {
    // Compared before subtracting: phonemeCount - 1 would overflow for the most negative count.
    const std::int64_t row = phonemeCount < 1 ? 0 : std::min<std::int64_t>(phonemeCount - 1, voicePackRowCount - 1);
    const float* base = storage_->data() + row * voicePackColumns;
    const std::int64_t half = voicePackColumns / 2;
    // The first 128 values of the row become styleTimbre and the last 128 become styleS; for
    // example, row 9 starts at offset 9 × 256 = 2304.
    return {std::vector<float>(base + half, base + voicePackColumns), std::vector<float>(base, base + half)};
}

}  // namespace murmel
