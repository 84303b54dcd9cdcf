/*
 * Formats numbers with std::to_chars, which ignores the locale. NaN and infinities get fixed
 * spellings first.
 */
#include "Murmel/Shared/Audio/DecimalText.hpp"

#include <charconv>
#include <cmath>

namespace murmel {

std::string shortestDecimal(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    std::string out(text, result.ptr);
    // An integral result gains ".0" (16000 becomes "16000.0"), while exponent forms such as
    // "1e+20" stay unchanged.
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

std::string shortestFloatDecimal(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    std::string out(text, result.ptr);
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

std::string fixedDecimal(double value, int decimals) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The largest double has 309 integer digits, so 400 chars only run out when many decimals are
    // asked for. Then the shortest form is used.
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return shortestDecimal(value);
    return std::string(text, result.ptr);
}

}  // namespace murmel
