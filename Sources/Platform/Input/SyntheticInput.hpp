#pragma once
// Synthetic keyboard input on the X11 display (XTest). "Trusted" means synthetic input is possible here.
#include "Platform/Input/PasteChord.hpp"

#include <optional>
#include <string>
#include <utility>

namespace platform {

class SyntheticInput {
public:
    // True when the display can be opened and offers the XTest extension.
    static bool isTrusted(std::optional<std::string> display = {});
    // Presses and releases the paste chord the focused application expects (PasteChord: Ctrl+Shift+V for
    // terminal emulators, Shift+Insert for xterm and rxvt-unicode, Ctrl+V otherwise); false when the
    // display or XTest is unavailable.
    static bool sendPasteShortcut(std::optional<std::string> display = {});
    // The chord the focused application expects (Ctrl+V when no window has the focus).
    static PasteChord pasteChord(std::optional<std::string> display = {});
    // The WM_CLASS (instance name, class name) of the focused window or its nearest ancestor that has
    // one, else of the window manager's active window; nothing when no window has the focus.
    static std::optional<std::pair<std::string, std::string>> focusedWindowClass(std::optional<std::string> display = {});
    // Presses or releases the key with the given X keysym name (for example "Alt_R"); used by tests and
    // tools. False when the display, XTest or the key is unavailable.
    static bool sendKey(const std::string& keysymName, bool press, std::optional<std::string> display = {});
};

}  // namespace platform
