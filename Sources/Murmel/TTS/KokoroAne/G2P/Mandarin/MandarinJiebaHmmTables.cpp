/*
 * Reads and writes the three binary jieba HMM tables, always as little-endian 32-bit values
 * whatever the host order. The byte constructor checks each table's size and each emission
 * record's code point, throwing LoadError, and widens the floats to double. load reads all three
 * files before parsing. encoded writes the same layout back, narrowing to float and sorting the
 * emission records by code point.
 */
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmmTables.hpp"

#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

namespace murmel {
namespace {

// Assembles bytes p..p+3 with the lowest first; the caller must ensure they exist. Bytes 01 02 00
// 00 give 0x201 = 513.
std::uint32_t readU32(std::string_view bytes, std::size_t p) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[p])) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[p + 1])) << 8) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[p + 2])) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[p + 3])) << 24);
}

// Reinterprets the 32 bits as an IEEE float, then widens it without loss.
double readFloat(std::string_view bytes, std::size_t p) { return static_cast<double>(std::bit_cast<float>(readU32(bytes, p))); }

void writeU32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// Narrowing to float rounds away any precision a double carried beyond float.
void writeFloat(std::string& out, double value) { writeU32(out, std::bit_cast<std::uint32_t>(static_cast<float>(value))); }

// Uppercase hexadecimal without leading zeros, for error messages; 0xD800 gives "D800".
std::string hex(std::uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%X", value);
    return buffer;
}

}  // namespace

// Values outside 0–3 are refused rather than cast into an enumerator that does not exist.
std::optional<JiebaHmmState> jiebaHmmState(int rawValue) {
    if (rawValue < 0 || rawValue > 3) return std::nullopt;
    return static_cast<JiebaHmmState>(rawValue);
}

// `description` becomes the exception's message; code, detail and the two sizes are kept for
// callers to inspect.
MandarinJiebaHmmTables::LoadError::LoadError(Code code, std::string detail, std::int64_t expected, std::int64_t actual,
                                             const std::string& description)
    : platform::RuntimeError(description), code_(code), detail_(std::move(detail)), expected_(expected), actual_(actual) {}

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::truncated(std::string detail) {
    const std::string description = "Jieba HMM table " + detail + " is truncated";
    return LoadError(Code::truncated, std::move(detail), 0, 0, description);
}

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::wrongSize(std::string name, std::int64_t expected,
                                                                               std::int64_t actual) {
    const std::string description = "Jieba HMM table " + name + " has size " + std::to_string(actual) + " bytes, expected " +
                                    std::to_string(expected);
    return LoadError(Code::wrongSize, std::move(name), expected, actual, description);
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(Row start, std::array<Row, 4> trans, Emissions emit)
    : start_(start), trans_(trans), emit_(std::move(emit)) {}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(std::string_view startData, std::string_view transData, std::string_view emitData) {
    // Four floats, one per state in raw-value order; any other size is refused before anything is
    // read.
    if (startData.size() != 16) throw LoadError::wrongSize("start", 16, static_cast<std::int64_t>(startData.size()));
    for (std::size_t s = 0; s < 4; ++s) start_[s] = readFloat(startData, 4 * s);
    if (transData.size() != 64) throw LoadError::wrongSize("trans", 64, static_cast<std::int64_t>(transData.size()));
    for (std::size_t from = 0; from < 4; ++from)
        for (std::size_t to = 0; to < 4; ++to) trans_[from][to] = readFloat(transData, 16 * from + 4 * to);
    // Checking the whole size first guarantees that each 20-byte record is complete, so the reads
    // below stay in range.
    if (emitData.size() % 20 != 0) throw LoadError::truncated("emit (size not a multiple of 20)");
    emit_.reserve(emitData.size() / 20);
    for (std::size_t p = 0; p < emitData.size(); p += 20) {
        const std::uint32_t codePoint = readU32(emitData, p);
        // Code points past U+10FFFF and UTF-16 surrogates are refused, and the error is reported
        // with the truncated code.
        if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            throw LoadError::truncated("emit codepoint U+" + hex(codePoint));
        Row row;
        for (std::size_t s = 0; s < 4; ++s) row[s] = readFloat(emitData, p + 4 + 4 * s);
        // A code point that appears twice keeps the row of its later record.
        emit_[static_cast<char32_t>(codePoint)] = row;
    }
}

// All three reads happen before parsing, so a missing file fails before any table is checked.
MandarinJiebaHmmTables MandarinJiebaHmmTables::load(const std::filesystem::path& directory) {
    const std::string start = mandarintext::readCachedFile(directory / "jieba_hmm_start.bin");
    const std::string trans = mandarintext::readCachedFile(directory / "jieba_hmm_trans.bin");
    const std::string emit = mandarintext::readCachedFile(directory / "jieba_hmm_emit.bin");
    return MandarinJiebaHmmTables(start, trans, emit);
}

std::tuple<std::string, std::string, std::string> MandarinJiebaHmmTables::encoded() const {
    std::string start, trans, emit;
    for (double value : start_) writeFloat(start, value);
    for (const auto& row : trans_)
        for (double value : row) writeFloat(trans, value);
    std::vector<char32_t> codePoints;
    codePoints.reserve(emit_.size());
    for (const auto& entry : emit_) codePoints.push_back(entry.first);
    // Iteration order of the unordered map is unspecified; sorting makes the output bytes depend
    // only on the contents.
    std::sort(codePoints.begin(), codePoints.end());
    for (char32_t codePoint : codePoints) {
        writeU32(emit, static_cast<std::uint32_t>(codePoint));
        for (double value : emit_.at(codePoint)) writeFloat(emit, value);
    }
    return {start, trans, emit};
}

}  // namespace murmel
