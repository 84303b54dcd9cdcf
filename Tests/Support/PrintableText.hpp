#pragma once
// Whether a message is fit to show as the library's messages must be: well-formed UTF-8 holding no control
// character (C0 with line breaks and tabs, DEL, C1). Decided here from the definition, not by the rule
// under test.
#include "Platform/Text/UTF8.hpp"

#include <string>

namespace testsupport {

inline bool isPrintableText(const std::string& text) {
    std::u32string points;
    if (!platform::utf8::decode(text, true, points)) return false;
    for (const char32_t c : points) {
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f)) return false;
    }
    return true;
}

}  // namespace testsupport
