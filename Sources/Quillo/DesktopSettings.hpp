#pragma once
// Opens the desktop's own settings pages that onboarding points to: the sound settings (where a
// microphone is chosen and unmuted) and the accessibility settings. Desktops differ; each call tries
// the settings programs it knows and reports whether one was started, so the caller can say what to do
// where none is there.
#include <string>
#include <vector>

namespace quillo {

class DesktopSettings {
public:
    // The command lines tried, in order, for each page (the first whose program is installed is run).
    static std::vector<std::vector<std::string>> soundCommands();
    static std::vector<std::vector<std::string>> accessibilityCommands();
    // Starts the first installed program of the list, detached; false when none is installed or starts.
    static bool openFirst(const std::vector<std::vector<std::string>>& commands);
    static bool openSoundSettings() { return openFirst(soundCommands()); }
    static bool openAccessibilitySettings() { return openFirst(accessibilityCommands()); }
};

}  // namespace quillo
