#include "Platform/Text/MessageText.hpp"

#include "Platform/Text/UTF8.hpp"

#include <algorithm>

namespace platform {

namespace {

// The printable ASCII and multi-byte characters pass as they are; anything else needs a look.
bool plainlyPrintable(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f) return false;
    }
    return true;
}

}  // namespace

std::string messageText(std::string_view text) {
    if (text.size() <= messageTextLimit) {
        if (plainlyPrintable(text)) return std::string(text);
        std::string whole = utf8::printable(text);
        if (whole.size() <= messageTextLimit) return whole;
    }
    // Three quarters of the room for the start, where a message says what failed; the rest for the end,
    // where it often says why. The note between them is counted in the room.
    constexpr std::size_t noteRoom = 48;
    constexpr std::size_t headRoom = (messageTextLimit - noteRoom) / 4 * 3;
    constexpr std::size_t tailRoom = messageTextLimit - noteRoom - headRoom;
    std::size_t headBytes = 0;
    const std::string head = utf8::printablePrefix(text, headRoom, headBytes);
    // The end: from the last tailRoom bytes (at a character's start), fewer while their printable form
    // is too long.
    std::size_t start = std::max(headBytes, text.size() - std::min(text.size(), tailRoom));
    std::string tail;
    for (;;) {
        // Never from inside a character: its remaining bytes would show as escapes.
        for (int k = 0; k < 3 && start < text.size() && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80; ++k) ++start;
        tail = utf8::printable(text.substr(start));
        if (tail.size() <= tailRoom) break;
        start += std::max<std::size_t>(1, (tail.size() - tailRoom + 3) / 4);
    }
    return head + " \u2026 (" + std::to_string(start - headBytes) + " bytes left out) \u2026 " + tail;
}

}  // namespace platform
