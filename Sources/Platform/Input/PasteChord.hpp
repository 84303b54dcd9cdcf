#pragma once
// The key chord that makes an application paste the clipboard. Most applications paste with Ctrl+V;
// terminal emulators keep Ctrl+V for the terminal (it inserts the next character literally) and paste
// with Ctrl+Shift+V. The application is recognised by the class of its focused window (WM_CLASS).
#include <string_view>

namespace platform {

struct PasteChord {
    bool shift = false;  // Ctrl+Shift+V when set, else Ctrl+V
    bool operator==(const PasteChord&) const = default;

    // The chord for a window whose WM_CLASS holds `instanceName` and `className`; either may be empty.
    // Compared without regard to letter case with the one table of terminal emulators.
    static PasteChord forWindowClass(std::string_view instanceName, std::string_view className);
};

}  // namespace platform
