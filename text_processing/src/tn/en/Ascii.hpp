#pragma once
// The character classes and integer readings every English written-to-spoken rule shares. Only ASCII
// digits and letters count as digits and letters; an integer reading takes the text as it stands (no
// trimming): an optional "+" (and for signed widths "-"), then one or more ASCII digits, nothing else, and
// the value must fit the width.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tp::tn::en {

using U128 = unsigned __int128;

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool isLetter(char c) { return isUpper(c) || isLower(c); }
constexpr bool isAlnum(char c) { return isDigit(c) || isLetter(c); }
constexpr char toLower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char toUpper(char c) { return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// True for a text of one or more characters that all pass `test`.
template <typename Test>
bool allOf(std::string_view s, Test test) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!test(c)) return false;
    }
    return true;
}
inline bool allDigits(std::string_view s) { return allOf(s, isDigit); }
inline bool allLetters(std::string_view s) { return allOf(s, isLetter); }
inline bool hasDigit(std::string_view s) {
    for (char c : s) {
        if (isDigit(c)) return true;
    }
    return false;
}

inline std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = toLower(c);
    return out;
}
inline std::string upperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = toUpper(c);
    return out;
}

// The text without every occurrence of `c`.
inline std::string without(std::string_view s, char c) {
    std::string out;
    out.reserve(s.size());
    for (char x : s) {
        if (x != c) out += x;
    }
    return out;
}

// The decimal integer of `s` in type T (signed types accept "-"); nothing when the form or range is wrong.
template <typename T>
std::optional<T> readInteger(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || (std::is_signed_v<T> && s[0] == '-'))) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (!allDigits(s)) return std::nullopt;
    T value = 0;
    for (char c : s) {
        T digit = static_cast<T>(c - '0');
        if (__builtin_mul_overflow(value, T(10), &value)) return std::nullopt;
        // Negative values are built downwards so that the most negative value still fits.
        if (negative ? __builtin_sub_overflow(value, digit, &value) : __builtin_add_overflow(value, digit, &value)) {
            return std::nullopt;
        }
    }
    return value;
}
inline std::optional<int64_t> readI64(std::string_view s) { return readInteger<int64_t>(s); }
inline std::optional<uint32_t> readU32(std::string_view s) { return readInteger<uint32_t>(s); }
inline std::optional<U128> readU128(std::string_view s) { return readInteger<U128>(s); }

// The text without white space at its end.
std::string_view trimEnd(std::string_view s);

}  // namespace tp::tn::en
