/*
 * Indexes a safetensors file without copying tensor data. parse reads the 8-byte little-endian
 * header length, checks it against the byte count, parses the JSON header, then checks each
 * entry's dtype, shape and offsets against the data region before recording it. Every failed check
 * throws SafetensorsFormatError through safetensorsFail, whose constructor builds the message from
 * the detail and the key. safetensorsInteger and safetensorsIsIntegral turn JSON numbers of any
 * kind into 64-bit integers, with Options deciding whether fractional or negative values pass.
 */
#include "Murmel/TTS/Shared/SafetensorsHeader.hpp"

#include "Platform/JSONText.hpp"
#include "Platform/PrintableError.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <optional>

namespace murmel {

// The message reads "safetensors: <detail>" followed by " ('<key>')" when a key is given; for
// example negativeOffset on entry "w" gives "safetensors: negative offset ('w')".
SafetensorsFormatError::SafetensorsFormatError(Code code, std::string key, std::int64_t expected, std::int64_t actual,
                                               std::string detail)
    : platform::RuntimeError("safetensors: " + (detail.empty() ? std::string("invalid file") : detail) +
                         (key.empty() ? std::string() : " ('" + key + "')")),
      code_(code), key_(std::move(key)), expected_(expected), actual_(actual), detail_(std::move(detail)) {}

namespace {

using SafetensorsCode = SafetensorsFormatError::Code;
// The limit both for the raw header length and for the saturated reach reported by overflowsFile.
constexpr std::int64_t safetensorsInt64Max = std::numeric_limits<std::int64_t>::max();

// Marked noreturn so callers need no value after the call; the defaults serve the checks that name
// no key or compare no numbers.
[[noreturn]] void safetensorsFail(SafetensorsCode code, const std::string& key = {}, std::int64_t expected = 0,
                                  std::int64_t actual = 0, std::string detail = {}) {
    throw SafetensorsFormatError(code, key, expected, actual, std::move(detail));
}

// The integer value of a JSON number (a fractional one truncated toward zero), or nothing when the value
// is not a number or does not fit a signed 64-bit integer.
std::optional<std::int64_t> safetensorsInteger(const nlohmann::json& value) {
    // An unsigned value above 2^63 - 1 yields nothing instead of wrapping to a negative number;
    // 2^63 itself is refused.
    if (value.is_number_unsigned()) {
        const auto raw = value.get<std::uint64_t>();
        if (raw > static_cast<std::uint64_t>(safetensorsInt64Max)) return std::nullopt;
        return static_cast<std::int64_t>(raw);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // Truncation toward zero turns 2.7 into 2 and -2.7 into -2; only strict mode then refuses
        // these, through safetensorsIsIntegral.
        const double raw = std::trunc(value.get<double>());
        // 2^63 itself is not representable; every double below it is.
        if (!std::isfinite(raw) || raw < -9223372036854775808.0 || raw >= 9223372036854775808.0) return std::nullopt;
        return static_cast<std::int64_t>(raw);
    }
    return std::nullopt;
}

// A JSON number with an integral value (1.0 counts; 1.5 does not).
bool safetensorsIsIntegral(const nlohmann::json& value) {
    // Both signed and unsigned JSON integers count as integral.
    if (value.is_number_integer()) return true;
    return value.is_number_float() && std::trunc(value.get<double>()) == value.get<double>();
}

}  // namespace

SafetensorsHeader SafetensorsHeader::parse(std::string_view bytes, const Options& options) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    // Without 8 bytes there is no length field to read.
    if (size < 8) safetensorsFail(SafetensorsCode::tooSmall, {}, 8, size, "file too small");

    std::uint64_t length = 0;
    // Byte 7 enters first and is shifted to the top, so byte 0 ends up lowest; bytes 10 00 00 00
    // 00 00 00 00 give a length of 16.
    for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    // Checked before the cast to a signed value; the raw length is kept on the error because it
    // fits neither expected nor actual.
    if (length > static_cast<std::uint64_t>(safetensorsInt64Max)) {
        SafetensorsFormatError error(SafetensorsCode::headerLengthTooLarge, {}, safetensorsInt64Max, size,
                                     "header length " + std::to_string(length) + " exceeds the largest signed 64-bit integer");
        error.setHeaderLength(length);
        throw error;
    }
    const auto headerLength = static_cast<std::int64_t>(length);
    // Written as size - 8, which cannot underflow once size is at least 8, rather than 8 + N,
    // which could overflow; in a 100-byte file N = 93 is refused and N = 92 passes with an empty
    // data region.
    if (headerLength > size - 8) safetensorsFail(SafetensorsCode::headerOverflow, {}, size, headerLength, "header overflow");

    nlohmann::json header;
    try {
        // Stays in bounds because the check above capped headerLength at size - 8.
        const std::string_view text = bytes.substr(8, static_cast<std::size_t>(headerLength));
        header = platform::parseJSON(text);
    } catch (const nlohmann::json::exception& error) {
        safetensorsFail(SafetensorsCode::headerJSON, {}, 0, 0, error.what());
    }
    // A bare number, string or literal is no header at all, as malformed as a syntax error.
    if (!header.is_object() && !header.is_array()) {
        safetensorsFail(SafetensorsCode::headerJSON, {}, 0, 0, "the top-level value is not an object or an array");
    }
    // Reached only by an array, which gets its own code apart from the scalars refused above.
    if (!header.is_object()) safetensorsFail(SafetensorsCode::headerNotObject, {}, 0, 0, "header is not a JSON object");

    SafetensorsHeader result;
    result.headerLength = length;
    result.dataStart = 8 + headerLength;
    result.fileSize = size;
    // Never negative, since N is at most size - 8; a 100-byte file with N = 60 gives dataStart 68
    // and 32 data bytes.
    const std::int64_t dataBytes = size - result.dataStart;
    // The parsed object holds each name once (a repeated name keeps its last value).
    for (const auto& [key, value] : header.items()) {
        // The metadata entry is skipped whatever its value holds.
        if (key == "__metadata__") continue;
        if (!value.is_object()) {
            if (options.strictEntries) safetensorsFail(SafetensorsCode::malformedEntry, key, 0, 0, "malformed entry");
            continue;
        }
        const auto dtype = value.find("dtype");
        const auto shape = value.find("shape");
        const auto offsets = value.find("data_offsets");
        // A missing field is refused even in lenient mode, and data_offsets must hold exactly two
        // elements.
        if (dtype == value.end() || !dtype->is_string() || shape == value.end() || !shape->is_array() ||
            offsets == value.end() || !offsets->is_array() || offsets->size() != 2) {
            safetensorsFail(SafetensorsCode::malformedEntry, key, 0, 0, "malformed entry");
        }
        Entry entry;
        entry.name = key;
        entry.dtype = dtype->get<std::string>();
        for (const auto& element : *shape) {
            const auto dimension = safetensorsInteger(element);
            // Lenient mode keeps -1 as -1 and 2.5 as 2; a non-number, or a number beyond the
            // signed 64-bit range, is refused in either mode.
            if (!dimension || (options.strictEntries && (*dimension < 0 || !safetensorsIsIntegral(element)))) {
                safetensorsFail(SafetensorsCode::badShape, key, 0, 0, "bad shape");
            }
            entry.shape.push_back(*dimension);
        }
        const auto begin = safetensorsInteger((*offsets)[0]);
        const auto end = safetensorsInteger((*offsets)[1]);
        if (!begin || !end ||
            (options.strictEntries && (!safetensorsIsIntegral((*offsets)[0]) || !safetensorsIsIntegral((*offsets)[1])))) {
            safetensorsFail(SafetensorsCode::badOffsets, key, 0, 0, "bad offsets");
        }
        // A negative begin would place the tensor inside the header or before the file.
        if (*begin < 0) safetensorsFail(SafetensorsCode::negativeOffset, key, 0, *begin, "negative offset");
        // end equal to begin passes, as a tensor of zero bytes.
        if (*end < *begin) safetensorsFail(SafetensorsCode::negativeSpan, key, *begin, *end, "negative span");
        // Compared against the data region rather than the whole file; with 32 data bytes, end 33
        // gives a reach of 68 + 33 = 101 against a 100-byte file.
        if (*end > dataBytes) {
            // 8 + N + end as the file would see it; saturated when it does not fit.
            const std::int64_t reach = *end > safetensorsInt64Max - result.dataStart ? safetensorsInt64Max : result.dataStart + *end;
            safetensorsFail(SafetensorsCode::overflowsFile, key, size, reach, "tensor overflows file");
        }
        entry.begin = *begin;
        entry.end = *end;
        // Entries are appended in the parsed object's iteration order, which for nlohmann::json is
        // name order.
        result.entries.push_back(std::move(entry));
    }
    return result;
}

}  // namespace murmel
