#include "Platform/Input/PasteChord.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace platform {
namespace {

// The one table of applications that paste with Ctrl+Shift+V: terminal emulators, by a name of their
// window class (instance or class name of WM_CLASS, either matches).
constexpr std::array<std::string_view, 26> shiftPasteClasses{
    "alacritty",        "com.mitchellh.ghostty", "deepin-terminal", "foot",           "footclient",
    "gnome-terminal",   "gnome-terminal-server", "guake",           "kgx",            "kitty",
    "konsole",          "lxterminal",            "mate-terminal",   "org.gnome.console", "org.gnome.ptyxis",
    "org.wezfurlong.wezterm", "qterminal",       "sakura",          "st",             "st-256color",
    "terminator",       "terminology",           "tilda",           "tilix",          "wezterm",
    "xfce4-terminal",
};

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool listed(std::string_view name) {
    if (name.empty()) return false;
    return std::any_of(shiftPasteClasses.begin(), shiftPasteClasses.end(),
                       [&](std::string_view entry) { return equalIgnoringCase(entry, name); });
}

}  // namespace

PasteChord PasteChord::forWindowClass(std::string_view instanceName, std::string_view className) {
    return PasteChord{listed(instanceName) || listed(className)};
}

}  // namespace platform
