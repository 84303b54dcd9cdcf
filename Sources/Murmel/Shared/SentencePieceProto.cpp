/*
 * Walks SentencePiece model bytes as protocol-buffers wire format without a schema. parseModel
 * loops over top-level tags, hands each field-1 payload to parsePiece and each field-2 payload to
 * parseByteFallback, and skips the rest. The nested parsers run the same tag loop over [start,
 * end) sub-ranges of the one buffer. readVarint, take and payload bound every read by the current
 * end and throw ParseError, so a truncated or malformed buffer ends the whole parse instead of
 * yielding a partial model.
 */
#include "Murmel/Shared/SentencePieceProto.hpp"

#include "Platform/PrintableError.hpp"
#include "Platform/Text/UTF8.hpp"

#include <cstring>
#include <limits>

namespace murmel {
namespace {

using ParseErrorCode = SentencePieceProto::ParseError::Code;

// Gives a fixed message per code; the text after the switch covers a Code value outside the
// enumerators.
const char* describeParseError(ParseErrorCode code) {
    switch (code) {
    case ParseErrorCode::invalidData: return "The SentencePiece model data is invalid.";
    case ParseErrorCode::unexpectedEnd: return "The SentencePiece model data ends unexpectedly.";
    case ParseErrorCode::invalidUtf8: return "The SentencePiece model holds a piece that is not valid UTF-8.";
    }
    return "The SentencePiece model cannot be read.";
}

// Lengths and values beyond the signed 64-bit range are never accepted: no file holds them, and they
// would wrap offset arithmetic.
constexpr std::uint64_t largestAccepted = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Only these four wire types can be stepped over; group types 3 and 4 and any others reach skip's
// default and are rejected as invalidData.
enum WireType : std::uint64_t { varint = 0, fixed64 = 1, lengthDelimited = 2, fixed32 = 5 };

// Advances `offset` past `length` bytes that must end at or before `end`.
void take(std::size_t& offset, std::uint64_t length, std::size_t end) {
    // The test compares against the remaining room end - offset instead of forming offset +
    // length, so a huge length cannot overflow. Example: offset 10, end 14 and length 8 throw.
    if (length > end - offset) throw SentencePieceProto::ParseError(ParseErrorCode::unexpectedEnd);
    offset += static_cast<std::size_t>(length);
}

// Skips the payload of a field that is not read.
void skip(const std::uint8_t* bytes, std::size_t& offset, std::size_t end, std::uint64_t wireType) {
    switch (wireType) {
    // A varint is consumed by reading it and discarding the value.
    case varint: SentencePieceProto::readVarint(bytes, end, offset); return;
    case fixed64: take(offset, 8, end); return;
    case lengthDelimited: {
        const std::uint64_t length = SentencePieceProto::readVarint(bytes, end, offset);
        // The bound check comes before take, so lengths of 2^63 or more report invalidData, not
        // unexpectedEnd.
        if (length > largestAccepted) throw SentencePieceProto::ParseError(ParseErrorCode::invalidData);
        take(offset, length, end);
        return;
    }
    case fixed32: take(offset, 4, end); return;
    default: throw SentencePieceProto::ParseError(ParseErrorCode::invalidData);
    }
}

// The [begin, end) range of a length-delimited payload at `offset`, advancing past it.
std::pair<std::size_t, std::size_t> payload(const std::uint8_t* bytes, std::size_t& offset, std::size_t end) {
    const std::uint64_t length = SentencePieceProto::readVarint(bytes, end, offset);
    if (length > largestAccepted) throw SentencePieceProto::ParseError(ParseErrorCode::invalidData);
    const std::size_t begin = offset;
    take(offset, length, end);
    return {begin, offset};
}

}  // namespace

SentencePieceProto::ParseError::ParseError(ParseErrorCode code) : platform::RuntimeError(describeParseError(code)), code_(code) {}

// Little-endian base 128: each byte adds its low 7 bits at shift 7 × index, and a clear high bit
// ends the number. Example: bytes 0xAC 0x02 give 0x2C | 2 << 7 = 300. count is the exclusive end
// of the buffer, not a length from offset.
std::uint64_t SentencePieceProto::readVarint(const std::uint8_t* bytes, std::size_t count, std::size_t& offset) {
    std::uint64_t value = 0;
    for (int index = 0; index < 10; ++index) {
        if (offset >= count) throw ParseError(ParseErrorCode::unexpectedEnd);
        const std::uint8_t byte = bytes[offset++];
        if (index == 9) {
            // The tenth byte only carries bit 63; a continuation beyond it is not a varint.
            if (byte & 0x80) throw ParseError(ParseErrorCode::invalidData);
            // The first nine bytes supply bits 0–62, so the tenth can only add bit 63.
            return value | (static_cast<std::uint64_t>(byte & 0x01) << 63);
        }
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * index);
        if (!(byte & 0x80)) return value;
    }
    throw ParseError(ParseErrorCode::invalidData);  // not reached
}

SentencePieceProto::Piece SentencePieceProto::parsePiece(const std::uint8_t* bytes, std::size_t start, std::size_t end) {
    Piece piece;
    std::size_t offset = start;
    while (offset < end) {
        const std::uint64_t tag = readVarint(bytes, end, offset);
        // A tag packs the field number above three wire-type bits; tag 0x0A is field 1, type 2.
        const std::uint64_t field = tag >> 3, wireType = tag & 7;
        if (field == 1 && wireType == lengthDelimited) {
            const auto [begin, finish] = payload(bytes, offset, end);
            const std::string_view text(reinterpret_cast<const char*>(bytes) + begin, finish - begin);
            // Text is validated before it is assigned; a repeated field 1 overwrites the earlier
            // text.
            if (!platform::utf8::isValid(text)) throw ParseError(ParseErrorCode::invalidUtf8);
            piece.piece.assign(text);
        } else if (field == 2 && wireType == fixed32) {
            const std::size_t at = offset;
            take(offset, 4, end);
            // Assembled as little-endian byte by byte, so the float bits match the wire on any
            // host byte order; memcpy then reinterprets them.
            const std::uint32_t bits = static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
                                       static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
            std::memcpy(&piece.score, &bits, sizeof bits);
        } else if (field == 3 && wireType == varint) {
            const std::uint64_t raw = readVarint(bytes, end, offset);
            if (raw > largestAccepted) throw ParseError(ParseErrorCode::invalidData);
            // Raw values 1–6 map onto PieceType; any other accepted value, 0 included, becomes
            // normal instead of failing.
            piece.type = raw >= 1 && raw <= 6 ? static_cast<PieceType>(raw) : PieceType::normal;
        } else {
            skip(bytes, offset, end, wireType);
        }
    }
    return piece;
}

bool SentencePieceProto::parseByteFallback(const std::uint8_t* bytes, std::size_t start, std::size_t end) {
    bool byteFallback = false;
    std::size_t offset = start;
    while (offset < end) {
        const std::uint64_t tag = readVarint(bytes, end, offset);
        const std::uint64_t field = tag >> 3, wireType = tag & 7;
        if (field == 35 && wireType == varint) {
            // Any non-zero value counts as true; a later occurrence overrides an earlier one.
            byteFallback = readVarint(bytes, end, offset) != 0;
        } else {
            skip(bytes, offset, end, wireType);
        }
    }
    return byteFallback;
}

SentencePieceProto::Model SentencePieceProto::parseModel(std::string_view data) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    const std::size_t end = data.size();
    Model model;
    std::size_t offset = 0;
    while (offset < end) {
        const std::uint64_t tag = readVarint(bytes, end, offset);
        const std::uint64_t field = tag >> 3, wireType = tag & 7;
        if (field == 1 && wireType == lengthDelimited) {
            const auto [begin, finish] = payload(bytes, offset, end);
            // Each piece is parsed only within [begin, finish), so a malformed piece cannot read
            // past its own length.
            model.pieces.push_back(parsePiece(bytes, begin, finish));
        } else if (field == 2 && wireType == lengthDelimited) {
            const auto [begin, finish] = payload(bytes, offset, end);
            // If field 2 appears more than once, the last message's flag wins.
            model.byteFallback = parseByteFallback(bytes, begin, finish);
        } else {
            skip(bytes, offset, end, wireType);
        }
    }
    return model;
}

}  // namespace murmel
