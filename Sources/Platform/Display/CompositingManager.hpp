#pragma once
// Whether a compositing manager runs on an X display. Only then are translucent windows blended with
// what lies under them; without one, their clear pixels show black, and a window that means to look
// round must be cut to its shape instead.
#include <optional>
#include <string>

struct _XDisplay;  // Xlib's Display

namespace platform {

class CompositingManager {
public:
    // True when some client owns the selection _NET_WM_CM_S<n> of the display's default screen n (how a
    // compositing manager announces itself); false when none does; nothing when the display cannot be
    // opened. `display` defaults to $DISPLAY.
    static std::optional<bool> isRunning(std::optional<std::string> display = {});
    // The same on a display connection the caller holds open (a toolkit's own), on the caller's thread.
    static bool isRunning(_XDisplay* display);
};

}  // namespace platform
