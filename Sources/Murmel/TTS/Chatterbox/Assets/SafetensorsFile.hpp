#pragma once
// A safetensors file read whole into memory and indexed (over the shared SafetensorsHeader index, read
// strictly), with typed reads of its tensors for the Chatterbox tables and voices. Every failure is a
// ChatterboxError::malformedAsset naming the file or the tensor, except the file-read error and the
// header's JSON syntax error, which pass through as they are.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace murmel {

struct ChatterboxTable;

struct SafetensorsFile {
    struct Entry {
        std::string dtype;                // as written: "F32", "F16", "I32", ... (checked by the reads)
        std::vector<std::int64_t> shape;  // every dimension at least 0
        std::int64_t begin = 0;           // bytes, relative to dataStart; begin <= end <= payload length
        std::int64_t end = 0;
    };

    std::string data;                       // the whole file
    std::map<std::string, Entry> entries;   // by tensor name ("__metadata__" left out)
    std::int64_t dataStart = 0;             // 8 + header length
    std::string fileName;                   // names the file in messages

    // Reads and indexes `url`. Throws std::filesystem::filesystem_error when it cannot be read, the
    // JSON parser's error for a header that is not JSON, and malformedAsset with the file name followed by
    // ": truncated header" (under 8 bytes), ": bad JSON header" (a header length of 2^63 or more or beyond
    // the file, a header that is not an object) or ": entry " + the first bad tensor name.
    explicit SafetensorsFile(const std::filesystem::path& url);
    // The same over bytes already in memory; `fileName` names them in messages.
    SafetensorsFile(std::string bytes, const std::string& fileName);

    // Throws malformedAsset "missing tensor '<name>'".
    const Entry& entry(const std::string& name) const;
    // F32 values as they are, F16 values widened; throws malformedAsset for a byte count that is not a
    // multiple of the element size (4 for F32, 2 otherwise) or for another dtype.
    std::vector<float> floatValues(const std::string& name) const;
    // I32 values; throws malformedAsset for another dtype or a byte count not a multiple of 4.
    std::vector<std::int32_t> int32Values(const std::string& name) const;
    // The tensor as rows x cols: leading dimensions of 1 dropped, cols the last remaining dimension (1
    // when none), rows the product of the others (1 when none). Throws malformedAsset for a shape whose
    // product overflows, for values that are not rows x cols, and for a value that is not finite
    // ("<file>: tensor '<name>' holds nan at 3 of 1024 values"), and what floatValues throws.
    ChatterboxTable table(const std::string& name) const;

private:
    void index(const std::string& fileName);
};

}  // namespace murmel
