#include "Support/KeyboardGrab.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace testsupport {

struct KeyboardGrab::Connection {
    Display* display = nullptr;
    Window window = 0;
    ~Connection() {
        if (display) XCloseDisplay(display);
    }
};

KeyboardGrab::KeyboardGrab(const std::string& display, Kind kind, const std::string& keysymName)
    : connection_(std::make_unique<Connection>()) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return;
    connection_->display = d;
    // A mapped window of its own, as a menu has, to grab the keyboard to.
    const Window root = DefaultRootWindow(d);
    connection_->window = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
    XSelectInput(d, connection_->window, KeyPressMask | KeyReleaseMask);
    XMapRaised(d, connection_->window);
    XSync(d, False);
    if (kind == Kind::active) {
        held_ = XGrabKeyboard(d, connection_->window, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    } else {
        const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysymName.c_str()));
        if (code != 0) {
            // On the root window, as a window switcher grabs its key: it takes effect wherever the focus is.
            XGrabKey(d, code, AnyModifier, root, False, GrabModeAsync, GrabModeAsync);
            held_ = true;
        }
    }
    XSync(d, False);
}

KeyboardGrab::~KeyboardGrab() = default;

int KeyboardGrab::eventsReceived() {
    Display* d = connection_->display;
    if (!d) return received_;
    XSync(d, False);
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == KeyPress || event.type == KeyRelease) ++received_;
    }
    return received_;
}

}  // namespace testsupport
