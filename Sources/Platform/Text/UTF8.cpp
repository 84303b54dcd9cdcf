#include "Platform/Text/UTF8.hpp"

#include <algorithm>

namespace platform::utf8 {
namespace {

// The well-formed sequence at `at`: its length, with its code point in `cp`; 0 when the bytes there are no
// well-formed sequence (a stray, truncated or overlong one, a surrogate, a value past U+10FFFF).
std::size_t wellFormedAt(std::string_view bytes, std::size_t at, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(bytes[at]);
    std::size_t length = 0;
    char32_t minimum = 0;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xe0) == 0xc0) {
        length = 2, cp = b0 & 0x1f, minimum = 0x80;
    } else if ((b0 & 0xf0) == 0xe0) {
        length = 3, cp = b0 & 0x0f, minimum = 0x800;
    } else if ((b0 & 0xf8) == 0xf0) {
        length = 4, cp = b0 & 0x07, minimum = 0x10000;
    }
    if (length == 0 || at + length > bytes.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(bytes[at + k]);
        if ((b & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3f);
    }
    if (cp < minimum || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return length;
}

// The one decoding loop; `emit` receives each code point (U+FFFD for a broken sequence when lenient).
template <class Emit>
bool decodeInto(std::string_view bytes, bool strict, Emit&& emit) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t cp = 0;
        const std::size_t length = wellFormedAt(bytes, i, cp);
        if (length == 0) {
            if (strict) return false;
            emit(U'\uFFFD');
            ++i;
            // Skip the continuation bytes that belonged to the broken sequence.
            while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xc0) == 0x80) ++i;
            continue;
        }
        emit(cp);
        i += length;
    }
    return true;
}

}  // namespace

bool decode(std::string_view bytes, bool strict, std::u32string& out) {
    out.clear();
    return decodeInto(bytes, strict, [&](char32_t c) { out.push_back(c); });
}

bool isValid(std::string_view bytes) {
    return decodeInto(bytes, true, [](char32_t) {});
}

std::string printable(std::string_view bytes) {
    std::size_t consumed = 0;
    return printablePrefix(bytes, std::string::npos, consumed);
}

std::string printablePrefix(std::string_view bytes, std::size_t maxOutput, std::size_t& consumed) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(std::min(bytes.size(), maxOutput));
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t cp = 0;
        const std::size_t length = wellFormedAt(bytes, i, cp);
        const bool control = length > 0 && (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f));
        if (length > 0 && !control) {
            if (out.size() + length > maxOutput) break;
            out.append(bytes.substr(i, length));
            i += length;
            continue;
        }
        // Each byte of a control character or of a broken sequence on its own, as "\xNN".
        const std::size_t escaped = std::max<std::size_t>(length, 1);
        if (out.size() + 4 * escaped > maxOutput) break;
        for (const std::size_t end = i + escaped; i < end; ++i) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            out += "\\x";
            out += digits[b >> 4];
            out += digits[b & 0xf];
        }
    }
    consumed = i;
    return out;
}

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isHorizontalSpace(char32_t c) {
    return c == U' ' || c == U'\t' || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

namespace {

// Decodes one UTF-8 scalar at `at`; returns its length (1 for a stray byte).
std::size_t scalarAt(std::string_view text, std::size_t at, char32_t& scalar) {
    const auto byte = static_cast<unsigned char>(text[at]);
    std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 1;
    if (at + length > text.size()) length = 1;
    scalar = length == 1 ? byte : byte & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) scalar = (scalar << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    return length;
}

}  // namespace

// `text` without space separators and tabs at both ends (line breaks stay).
std::string trimHorizontalSpace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c;
        const std::size_t length = scalarAt(text, begin, c);
        if (!isHorizontalSpace(c)) break;
        begin += length;
    }
    std::size_t end = begin;
    for (std::size_t at = begin; at < text.size();) {
        char32_t c;
        const std::size_t length = scalarAt(text, at, c);
        at += length;
        if (!isHorizontalSpace(c)) end = at;
    }
    return std::string(text.substr(begin, end - begin));
}

}  // namespace platform::utf8
