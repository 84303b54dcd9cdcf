#pragma once
// Opens the desktop's own settings page that onboarding points to: the sound settings (where a
// microphone is chosen and unmuted). Desktops differ; the call tries the settings programs it knows and
// reports whether one was started, so the caller can say what to do where none is there. (No desktop
// page turns on the X server's XTest extension that Quillo types through, so none is opened for it.)
#include <string>
#include <vector>

namespace quillo {

class DesktopSettings {
public:
    // The command lines tried, in order (the first whose program is installed is run).
    static std::vector<std::vector<std::string>> soundCommands();
    // Starts the first installed program of the list, detached; false when none is installed or starts.
    static bool openFirst(const std::vector<std::vector<std::string>>& commands);
    static bool openSoundSettings() { return openFirst(soundCommands()); }
};

}  // namespace quillo
