#include "Platform/Text/UTF8.hpp"

namespace platform::utf8 {
namespace {

// The one decoding loop; `emit` receives each code point (U+FFFD for a broken sequence when lenient).
template <class Emit>
bool decodeInto(std::string_view bytes, bool strict, Emit&& emit) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        int length = 0;
        char32_t cp = 0;
        char32_t minimum = 0;
        if (b0 < 0x80) {
            emit(b0);
            ++i;
            continue;
        } else if ((b0 & 0xe0) == 0xc0) {
            length = 2, cp = b0 & 0x1f, minimum = 0x80;
        } else if ((b0 & 0xf0) == 0xe0) {
            length = 3, cp = b0 & 0x0f, minimum = 0x800;
        } else if ((b0 & 0xf8) == 0xf0) {
            length = 4, cp = b0 & 0x07, minimum = 0x10000;
        }
        bool valid = length > 0 && i + static_cast<std::size_t>(length) <= bytes.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            if ((b & 0xc0) != 0x80) valid = false;
            else cp = (cp << 6) | (b & 0x3f);
        }
        if (valid && (cp < minimum || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))) valid = false;
        if (!valid) {
            if (strict) return false;
            emit(U'\uFFFD');
            ++i;
            // Skip the continuation bytes that belonged to the broken sequence.
            while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xc0) == 0x80) ++i;
            continue;
        }
        emit(cp);
        i += static_cast<std::size_t>(length);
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
