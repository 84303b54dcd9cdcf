#pragma once
// The keys that make an application paste. Most applications paste the clipboard with Ctrl+V; terminal
// emulators keep Ctrl+V for the terminal (it inserts the next character literally) and paste the clipboard
// with Ctrl+Shift+V; xterm and rxvt-unicode paste with Shift+Insert, and what they paste is the primary
// selection, not the clipboard, so a paste there needs the text in the primary selection as well. The
// application is recognised by the class of its focused window (WM_CLASS).
#include <string_view>

namespace platform {

struct PasteChord {
    enum class Keys {
        controlV,       // Ctrl+V
        controlShiftV,  // Ctrl+Shift+V
        shiftInsert,    // Shift+Insert, which pastes the primary selection
    };
    Keys keys = Keys::controlV;
    bool operator==(const PasteChord&) const = default;

    // Whether the keys paste the primary selection rather than the clipboard.
    bool pastesPrimarySelection() const { return keys == Keys::shiftInsert; }

    // The chord for a window whose WM_CLASS holds `instanceName` and `className`; either may be empty.
    // Compared without regard to letter case with the tables of terminal emulators.
    static PasteChord forWindowClass(std::string_view instanceName, std::string_view className);
};

}  // namespace platform
