#include "Platform/Input/SyntheticInput.hpp"

#include "Platform/Input/X11Display.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <memory>

namespace platform {
namespace {

struct DisplayCloser {
    void operator()(Display* d) const {
        if (d) XCloseDisplay(d);
    }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

DisplayHandle openWithXTest(const std::optional<std::string>& explicitName) {
    auto name = x11::displayName(explicitName);
    if (!name) return nullptr;
    DisplayHandle display(XOpenDisplay(name->c_str()));
    if (!display) return nullptr;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display.get(), &event, &error, &major, &minor)) return nullptr;
    return display;
}

bool fake(Display* display, KeySym sym, bool press) {
    const KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0) return false;
    return XTestFakeKeyEvent(display, code, press ? True : False, CurrentTime) != 0;
}

}  // namespace

bool SyntheticInput::isTrusted(std::optional<std::string> display) { return openWithXTest(display) != nullptr; }

bool SyntheticInput::sendPasteShortcut(std::optional<std::string> displayName) {
    auto display = openWithXTest(displayName);
    if (!display) return false;
    bool ok = fake(display.get(), XK_Control_L, true);
    ok = ok && fake(display.get(), XK_v, true);
    fake(display.get(), XK_v, false);
    fake(display.get(), XK_Control_L, false);
    XFlush(display.get());
    XSync(display.get(), False);
    return ok;
}

bool SyntheticInput::sendKey(const std::string& keysymName, bool press, std::optional<std::string> displayName) {
    auto display = openWithXTest(displayName);
    if (!display) return false;
    const KeySym sym = XStringToKeysym(keysymName.c_str());
    if (sym == NoSymbol) return false;
    const bool ok = fake(display.get(), sym, press);
    XSync(display.get(), False);
    return ok;
}

}  // namespace platform
