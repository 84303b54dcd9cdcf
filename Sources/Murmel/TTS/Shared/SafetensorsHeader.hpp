#pragma once
// The index of a safetensors file: an unsigned 64-bit little-endian header length N, N bytes of UTF-8
// JSON naming every tensor ({"name": {"dtype": "F32", "shape": [2, 3], "data_offsets": [begin, end]}},
// "__metadata__" reserved), then the data region from byte 8 + N to the end of the file, to which the
// offsets are relative. Parsing only indexes the bytes: no tensor data is copied, and every range it
// returns lies inside the file. Engines put their own messages and their own type checks on top.
#include "Platform/PrintableError.hpp"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

// Why a file cannot be indexed. `key` names the header entry for the entry checks; `expected` and
// `actual` are the two numbers the check compared (see each code).
class SafetensorsFormatError : public platform::RuntimeError {
public:
    enum class Code {
        tooSmall,            // fewer than 8 bytes: expected 8, actual the byte count
        headerLengthTooLarge,// N does not fit a signed 64-bit integer: expected 2^63 - 1, actual the byte count
        headerOverflow,      // N > byte count - 8: expected the byte count, actual N
        headerJSON,          // the header is not JSON with an object or array on top (detail says why)
        headerNotObject,     // the header is JSON but not an object
        malformedEntry,      // "dtype" not a string, "shape" or "data_offsets" not an array, offsets not two
        badShape,            // a shape element is not a number that fits a signed 64-bit integer
        badOffsets,          // an offset is not a number that fits a signed 64-bit integer
        negativeOffset,      // begin < 0: expected 0, actual begin
        negativeSpan,        // end < begin: expected begin, actual end
        overflowsFile,       // 8 + N + end beyond the file: expected the byte count, actual 8 + N + end
                             // (the largest signed 64-bit integer when that sum does not fit)
    };

    SafetensorsFormatError(Code code, std::string key, std::int64_t expected, std::int64_t actual, std::string detail);

    Code code() const noexcept { return code_; }
    const std::string& key() const noexcept { return key_; }
    std::int64_t expected() const noexcept { return expected_; }
    std::int64_t actual() const noexcept { return actual_; }
    // The JSON parser's own description for headerJSON; empty otherwise.
    const std::string& detail() const noexcept { return detail_; }
    // The raw header length for headerLengthTooLarge (it does not fit `expected`/`actual`).
    std::uint64_t headerLength() const noexcept { return headerLength_; }
    void setHeaderLength(std::uint64_t length) noexcept { headerLength_ = length; }

private:
    Code code_;
    std::string key_;
    std::int64_t expected_;
    std::int64_t actual_;
    std::string detail_;
    std::uint64_t headerLength_ = 0;
};

struct SafetensorsHeader {
    struct Entry {
        std::string name;
        std::string dtype;               // as written ("F32", "F16", "I64", ...), not validated
        std::vector<std::int64_t> shape; // as written (a fractional number is truncated), not checked
        std::int64_t begin = 0;          // bytes, relative to the data region
        std::int64_t end = 0;
        // Offset of the first byte from the start of the file.
        std::int64_t fileOffset(const SafetensorsHeader& header) const noexcept { return header.dataStart + begin; }
        std::int64_t byteCount() const noexcept { return end - begin; }
    };

    std::uint64_t headerLength = 0;  // N
    std::int64_t dataStart = 0;      // 8 + N
    std::int64_t fileSize = 0;
    std::vector<Entry> entries;      // by name; "__metadata__" and non-object values left out

    // How strictly entries are read.
    struct Options {
        // Refuse what the lenient reading lets pass: a value that is not an object (malformedEntry), a
        // shape element that is negative or not an integer (badShape), an offset that is not an integer
        // (badOffsets). Off: such values are skipped or truncated as described above.
        bool strictEntries = false;
    };

    // Indexes `bytes`, the whole file. The checks run in the order of the codes above, the entry checks
    // entry by entry in name order; the first that fails throws SafetensorsFormatError. An entry whose
    // value is not an object is skipped (refused under strictEntries). A name written twice keeps its
    // last value.
    static SafetensorsHeader parse(std::string_view bytes, const Options& options);
    static SafetensorsHeader parse(std::string_view bytes) { return parse(bytes, Options{}); }
};

}  // namespace murmel
