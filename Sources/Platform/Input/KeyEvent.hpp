#pragma once
// A keyboard event in the shape the trigger-key logic reads: an event kind, a virtual key code and the
// modifier flags held after the event. Key codes and flag bits are the classic desktop values the
// trigger-key table is written in; the X11 layer maps its own keys onto them at its edge.
#include <cstdint>

namespace platform {

struct KeyEvent {
    enum class Kind { keyDown, flagsChanged };

    // Virtual key codes.
    static constexpr std::uint16_t rightOptionKey = 61;   // right Alt
    static constexpr std::uint16_t rightCommandKey = 54;  // right Super
    static constexpr std::uint16_t leftOptionKey = 58;    // left Alt
    static constexpr std::uint16_t leftCommandKey = 55;   // left Super
    static constexpr std::uint16_t functionKey = 63;      // fn: no X11 key event on most keyboards
    static constexpr std::uint16_t escapeKey = 53;
    static constexpr std::uint16_t controlKey = 59;
    static constexpr std::uint16_t rightControlKey = 62;
    static constexpr std::uint16_t shiftKey = 56;
    static constexpr std::uint16_t rightShiftKey = 60;
    static constexpr std::uint16_t vKey = 9;
    static constexpr std::uint16_t otherKey = 0xFFFF;  // any key the logic only needs to see as "a key"

    // Modifier flag bits.
    static constexpr std::uint64_t shiftFlag = 0x20000;
    static constexpr std::uint64_t controlFlag = 0x40000;
    static constexpr std::uint64_t optionFlag = 0x80000;
    static constexpr std::uint64_t commandFlag = 0x100000;
    static constexpr std::uint64_t functionFlag = 0x800000;

    Kind kind = Kind::keyDown;
    std::uint16_t keyCode = otherKey;
    std::uint64_t modifierFlags = 0;
};

}  // namespace platform
