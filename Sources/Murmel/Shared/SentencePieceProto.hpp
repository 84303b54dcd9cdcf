#pragma once
// Reads the vocabulary of a SentencePiece ".model" file (a serialised protocol-buffers message) straight
// from the wire format: the ordered pieces with their scores and types, and the trainer's byte-fallback
// switch. Every other field is skipped by its wire type; no schema or general decoder is involved.
#include "Platform/PrintableError.hpp"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

class SentencePieceProto {
public:
    // Kinds of piece, with the raw values stored in the file.
    enum class PieceType : int { normal = 1, unknown = 2, control = 3, userDefined = 4, unused = 5, byte = 6 };

    struct Piece {
        std::string piece;  // UTF-8 text, word-start marker "▁" included as stored
        float score = 0;    // added along a segmentation; higher is preferred
        PieceType type = PieceType::normal;
        bool operator==(const Piece&) const = default;
    };

    // A file that cannot be read; equal when the cases are equal.
    class ParseError : public platform::RuntimeError {
    public:
        enum class Code { invalidData, unexpectedEnd, invalidUtf8 };
        explicit ParseError(Code code);
        Code code() const noexcept { return code_; }
        bool operator==(const ParseError& other) const noexcept { return code_ == other.code_; }

    private:
        Code code_;
    };

    struct Model {
        std::vector<Piece> pieces;  // in file order; the position is the token id
        bool byteFallback = false;  // false unless the trainer settings enable it
    };

    // The whole file's bytes to its pieces and byte-fallback flag. An empty file gives no pieces.
    // Throws ParseError: invalidData (unknown wire type, over-long varint, a length of 2^63 or more),
    // unexpectedEnd (a field or varint cut short), invalidUtf8 (piece text that is not UTF-8).
    static Model parseModel(std::string_view data);

    // One varint from bytes[offset, count), advancing `offset`. Throws ParseError.
    static std::uint64_t readVarint(const std::uint8_t* bytes, std::size_t count, std::size_t& offset);
    // The piece message occupying bytes[start, end). Throws ParseError.
    static Piece parsePiece(const std::uint8_t* bytes, std::size_t start, std::size_t end);
    // The byte-fallback flag of the trainer-settings message occupying bytes[start, end). Throws ParseError.
    static bool parseByteFallback(const std::uint8_t* bytes, std::size_t start, std::size_t end);
};

}  // namespace murmel
