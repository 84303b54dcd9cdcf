/*
 * Parses a safetensors file held in memory: an 8-byte little-endian header length, a JSON header
 * giving each tensor's dtype, shape and byte range, then the payload. index runs once from either
 * constructor. It turns the shared header parser's errors into malformedAsset and fills entries
 * and dataStart. The typed reads then copy values out of data at dataStart plus an entry's
 * offsets. table adds shape folding, overflow checks and a finiteness check on top of floatValues.
 */
#include "Murmel/TTS/Chatterbox/Assets/SafetensorsFile.hpp"

#include "Murmel/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxError.hpp"
#include "Murmel/TTS/Shared/FiniteValues.hpp"
#include "Murmel/TTS/Shared/SafetensorsHeader.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/RegularFile.hpp"

#include <nlohmann/json.hpp>

#include <cstring>
#include <limits>

namespace murmel {

namespace {

std::string safetensorsFileRead(const std::filesystem::path& url) {
    // Opened once and never waited on: a FIFO or a device in the file's place is refused at once.
    return platform::RegularFile::read(url, platform::RegularFile::unbounded, "cannot read the file");
}

// The header length N of bytes that hold at least 8.
std::uint64_t safetensorsFileHeaderLength(const std::string& bytes) {
    // Little-endian: byte 7 is shifted in first, so the bytes 10 00 00 00 00 00 00 00 give 16.
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return length;
}

}  // namespace

SafetensorsFile::SafetensorsFile(const std::filesystem::path& url) : data(safetensorsFileRead(url)) {
    index(url.filename().string());
}

SafetensorsFile::SafetensorsFile(std::string bytes, const std::string& fileName) : data(std::move(bytes)) {
    index(fileName);
}

void SafetensorsFile::index(const std::string& name) {
    fileName = name;
    SafetensorsHeader header;
    try {
        // Read strictly; any parser error code not listed below is reported with the key of the
        // entry it names.
        header = SafetensorsHeader::parse(data, SafetensorsHeader::Options{.strictEntries = true});
    } catch (const SafetensorsFormatError& error) {
        using Code = SafetensorsFormatError::Code;
        switch (error.code()) {
            case Code::tooSmall: throw ChatterboxError::malformedAsset(fileName + ": truncated header");
            case Code::headerJSON: {
                // Text that is not JSON at all surfaces as the parser reports it; JSON of the wrong kind
                // on top (a number, a string) is a bad header like a list. The length fits: it was checked.
                const auto json = std::string_view(data).substr(8, static_cast<std::size_t>(safetensorsFileHeaderLength(data)));
                // When the bytes are valid JSON the parser is skipped and control reaches the
                // bad-header error. Only invalid JSON reaches parseJSON, whose error then escapes
                // in place of malformedAsset.
                if (!nlohmann::json::accept(json.begin(), json.end())) {
                    const auto parsed = platform::parseJSON(json);  // throws the parser's error
                    (void)parsed;
                }
                throw ChatterboxError::malformedAsset(fileName + ": bad JSON header");
            }
            case Code::headerLengthTooLarge:
            case Code::headerOverflow:
            case Code::headerNotObject: throw ChatterboxError::malformedAsset(fileName + ": bad JSON header");
            default: throw ChatterboxError::malformedAsset(fileName + ": entry " + error.key());
        }
    }
    // Entry offsets stay relative to the payload; each read adds dataStart.
    dataStart = header.dataStart;
    for (auto& parsed : header.entries) {
        entries[parsed.name] = Entry{std::move(parsed.dtype), std::move(parsed.shape), parsed.begin, parsed.end};
    }
}

const SafetensorsFile::Entry& SafetensorsFile::entry(const std::string& name) const {
    const auto found = entries.find(name);
    if (found == entries.end()) throw ChatterboxError::malformedAsset("missing tensor '" + name + "'");
    return found->second;
}

std::vector<float> SafetensorsFile::floatValues(const std::string& name) const {
    const Entry& e = entry(name);
    const auto byteCount = static_cast<std::size_t>(e.end - e.begin);
    // Any dtype other than F32 is sized as 2 bytes here, before the dtype itself is checked, so an
    // unsupported dtype with an odd byte count is reported as misaligned.
    const std::size_t elementSize = e.dtype == "F32" ? 4 : 2;
    if (byteCount % elementSize != 0) {
        throw ChatterboxError::malformedAsset("tensor '" + name + "': " + std::to_string(byteCount) + " bytes not " +
                                              std::to_string(elementSize) + "-aligned");
    }
    const char* bytes = data.data() + dataStart + e.begin;
    if (e.dtype == "F32") {
        std::vector<float> values(byteCount / 4);
        // Skipped for an empty tensor, whose vector may have no storage to copy into.
        if (!values.empty()) std::memcpy(values.data(), bytes, byteCount);
        return values;
    }
    if (e.dtype == "F16") {
        std::vector<std::uint16_t> halves(byteCount / 2);
        if (!halves.empty()) std::memcpy(halves.data(), bytes, byteCount);
        std::vector<float> values(halves.size());
        // Six F16 bytes give three halves, each widened to a float.
        platform::Float16::toFloats(halves.data(), values.data(), halves.size());
        return values;
    }
    throw ChatterboxError::malformedAsset("tensor '" + name + "': unsupported dtype " + e.dtype);
}

std::vector<std::int32_t> SafetensorsFile::int32Values(const std::string& name) const {
    const Entry& e = entry(name);
    if (e.dtype != "I32") throw ChatterboxError::malformedAsset("tensor '" + name + "': expected I32, got " + e.dtype);
    const auto byteCount = static_cast<std::size_t>(e.end - e.begin);
    if (byteCount % 4 != 0) {
        throw ChatterboxError::malformedAsset("tensor '" + name + "': " + std::to_string(byteCount) + " bytes not 4-aligned");
    }
    std::vector<std::int32_t> values(byteCount / 4);
    // Same empty guard as in floatValues.
    if (!values.empty()) std::memcpy(values.data(), data.data() + dataStart + e.begin, byteCount);
    return values;
}

ChatterboxTable SafetensorsFile::table(const std::string& name) const {
    const Entry& e = entry(name);
    std::size_t first = 0;
    while (first < e.shape.size() && e.shape[first] == 1) ++first;
    std::int64_t cols = 1;
    std::int64_t rows = 1;
    const auto overflow = [&] { return ChatterboxError::malformedAsset("tensor '" + name + "': shape overflow"); };
    if (first < e.shape.size()) {
        cols = e.shape.back();
        for (std::size_t i = first; i + 1 < e.shape.size(); ++i) {
            // Checked before each multiplication; a zero dimension skips the check and makes rows
            // 0.
            if (e.shape[i] != 0 && rows > std::numeric_limits<std::int64_t>::max() / e.shape[i]) throw overflow();
            rows *= e.shape[i];
        }
    }
    // Ensures that rows * cols in the comparison below cannot overflow int64.
    if (cols != 0 && rows > std::numeric_limits<std::int64_t>::max() / cols) throw overflow();
    // A table's sides are ints; a side beyond that is as unusable as an overflowing product.
    if (rows > std::numeric_limits<int>::max() || cols > std::numeric_limits<int>::max()) throw overflow();
    std::vector<float> values = floatValues(name);
    // A 2 x 3 shape with 5 stored values fails here.
    if (static_cast<std::int64_t>(values.size()) != rows * cols) {
        throw ChatterboxError::malformedAsset("tensor '" + name + "' shape/data mismatch");
    }
    // A row of NaN would be looked up as any other and silence the audio it conditions.
    FiniteValues::requireValues(values, fileName, [&](const std::string& file, const std::string& fault) {
        return ChatterboxError::malformedAsset(file + ": tensor '" + name + "' " + fault);
    });
    // The casts fit because both sides were checked against int's maximum.
    return ChatterboxTable{static_cast<int>(rows), static_cast<int>(cols), std::move(values)};
}

}  // namespace murmel
