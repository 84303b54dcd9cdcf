#include "Platform/Input/PasteChord.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace platform {
namespace {

// The applications that paste the clipboard with Ctrl+Shift+V: terminal emulators, by a name of their
// window class (instance or class name of WM_CLASS, either matches).
constexpr std::array<std::string_view, 26> shiftPasteClasses{
    "alacritty",        "com.mitchellh.ghostty", "deepin-terminal", "foot",           "footclient",
    "gnome-terminal",   "gnome-terminal-server", "guake",           "kgx",            "kitty",
    "konsole",          "lxterminal",            "mate-terminal",   "org.gnome.console", "org.gnome.ptyxis",
    "org.wezfurlong.wezterm", "qterminal",       "sakura",          "st",             "st-256color",
    "terminator",       "terminology",           "tilda",           "tilix",          "wezterm",
    "xfce4-terminal",
};

// The terminals whose paste key is Shift+Insert, which pastes the primary selection: xterm (also as
// uxterm) and rxvt-unicode (urxvt, its daemon's clients, and the older rxvt). In both Ctrl+V inserts a
// literal ^V and Ctrl+Shift+V nothing useful.
constexpr std::array<std::string_view, 4> shiftInsertClasses{"xterm", "uxterm", "urxvt", "rxvt"};

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& table, std::string_view name) {
    if (name.empty()) return false;
    return std::any_of(table.begin(), table.end(), [&](std::string_view entry) { return equalIgnoringCase(entry, name); });
}

}  // namespace

PasteChord PasteChord::forWindowClass(std::string_view instanceName, std::string_view className) {
    if (listed(shiftInsertClasses, instanceName) || listed(shiftInsertClasses, className)) return {Keys::shiftInsert};
    if (listed(shiftPasteClasses, instanceName) || listed(shiftPasteClasses, className)) return {Keys::controlShiftV};
    return {Keys::controlV};
}

}  // namespace platform
