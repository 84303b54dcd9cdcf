/*
 * Opens a connection named by x11::displayName, or uses the caller's, and asks the X server
 * whether the default screen's compositing-manager selection has an owner.
 */
#include "Platform/Display/CompositingManager.hpp"

#include "Platform/Input/X11Display.hpp"

#include <X11/Xlib.h>

#include <memory>

namespace platform {

std::optional<bool> CompositingManager::isRunning(std::optional<std::string> explicitName) {
    const auto name = x11::displayName(explicitName);
    if (!name) return std::nullopt;
    // XCloseDisplay runs on every return once the display is open.
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(name->c_str()), XCloseDisplay);
    if (!display) return std::nullopt;
    return isRunning(display.get());
}

bool CompositingManager::isRunning(_XDisplay* display) {
    // Screen 0 gives "_NET_WM_CM_S0".
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom atom = XInternAtom(display, selection.c_str(), False);
    return XGetSelectionOwner(display, atom) != None;
}

}  // namespace platform
