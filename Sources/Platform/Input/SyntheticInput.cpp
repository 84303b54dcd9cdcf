#include "Platform/Input/SyntheticInput.hpp"

#include "Platform/Input/PasteChord.hpp"
#include "Platform/Input/X11Display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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

DisplayHandle open(const std::optional<std::string>& explicitName) {
    auto name = x11::displayName(explicitName);
    if (!name) return nullptr;
    return DisplayHandle(XOpenDisplay(name->c_str()));
}

std::optional<std::pair<std::string, std::string>> windowClass(Display* display, Window window) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) return std::nullopt;
    std::pair<std::string, std::string> names{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return names;
}

// The class of `window` or of its nearest ancestor below the root that has one (the focus may rest on
// a child of the application's top-level window).
std::optional<std::pair<std::string, std::string>> classUpwards(Display* display, Window window) {
    const Window root = DefaultRootWindow(display);
    for (int depth = 0; window != None && window != root && depth < 64; ++depth) {
        if (auto names = windowClass(display, window)) return names;
        Window rootReturn = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count)) break;
        if (children) XFree(children);
        window = parent;
    }
    return std::nullopt;
}

// The window manager's active window (_NET_ACTIVE_WINDOW on the root), if it names one.
Window activeWindow(Display* display) {
    const Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
    if (property == None) return None;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    Window active = None;
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &remaining, &data) == Success &&
        data && type == XA_WINDOW && format == 32 && count == 1) {
        active = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return active;
}

// The focused window may close while it is looked at; the X error that follows must not end the
// process, which Xlib's default handler does.
int ignoreError(Display*, XErrorEvent*) { return 0; }

std::optional<std::pair<std::string, std::string>> focusedClassUnguarded(Display* display) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus != None && focus != PointerRoot) {
        if (auto names = classUpwards(display, focus)) return names;
    }
    if (const Window active = activeWindow(display); active != None) return classUpwards(display, active);
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> focusedClass(Display* display) {
    XSync(display, False);
    const auto previous = XSetErrorHandler(ignoreError);
    auto names = focusedClassUnguarded(display);
    XSync(display, False);
    XSetErrorHandler(previous);
    return names;
}

}  // namespace

PasteChord SyntheticInput::pasteChord(std::optional<std::string> displayName) {
    const auto names = focusedWindowClass(std::move(displayName));
    return names ? PasteChord::forWindowClass(names->first, names->second) : PasteChord{};
}

std::optional<std::pair<std::string, std::string>> SyntheticInput::focusedWindowClass(std::optional<std::string> displayName) {
    auto display = open(displayName);
    if (!display) return std::nullopt;
    return focusedClass(display.get());
}

bool SyntheticInput::isTrusted(std::optional<std::string> display) { return openWithXTest(display) != nullptr; }

bool SyntheticInput::sendPasteShortcut(std::optional<std::string> displayName) {
    auto display = openWithXTest(displayName);
    if (!display) return false;
    const auto names = focusedClass(display.get());
    const PasteChord chord = names ? PasteChord::forWindowClass(names->first, names->second) : PasteChord{};
    const bool control = chord.keys != PasteChord::Keys::shiftInsert;
    const bool shift = chord.keys != PasteChord::Keys::controlV;
    const KeySym key = chord.keys == PasteChord::Keys::shiftInsert ? XK_Insert : XK_v;
    bool ok = true;
    if (control) ok = fake(display.get(), XK_Control_L, true);
    if (shift) ok = ok && fake(display.get(), XK_Shift_L, true);
    ok = ok && fake(display.get(), key, true);
    fake(display.get(), key, false);
    if (shift) fake(display.get(), XK_Shift_L, false);
    if (control) fake(display.get(), XK_Control_L, false);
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
