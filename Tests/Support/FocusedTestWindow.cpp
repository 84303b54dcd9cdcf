/*
 * Opens its own Xlib connection to the given display and makes a top-level window with the class
 * hint, plus a child if asked. It maps them and gives the focus window the input focus. presses()
 * then reads KeyPress events from that connection's queue. Closing the connection in Connection's
 * destructor also ends the windows, since the X server frees a client's resources when it
 * disconnects.
 */
#include "Support/FocusedTestWindow.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <chrono>

namespace testsupport {

struct FocusedTestWindow::Connection {
    Display* display = nullptr;
    ~Connection() {
        if (display) XCloseDisplay(display);
    }
};

FocusedTestWindow::FocusedTestWindow(const std::string& display, const std::string& instanceName,
                                     const std::string& className, bool child)
    : connection_(std::make_unique<Connection>()) {
    Display* d = XOpenDisplay(display.c_str());
    // When the display cannot be opened, ready_ stays false and presses() returns the empty
    // record.
    if (!d) return;
    connection_->display = d;
    const Window top = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
    // XClassHint holds non-const char pointers, hence the writable copies.
    std::string instance = instanceName, klass = className;
    XClassHint hint{instance.data(), klass.data()};
    XSetClassHint(d, top, &hint);
    Window focus = top;
    if (child) focus = XCreateSimpleWindow(d, top, 0, 0, 100, 50, 0, 0, 0);
    // Only the focus window selects KeyPress, so key events are recorded from that window alone.
    XSelectInput(d, focus, KeyPressMask);
    XMapWindow(d, focus);
    XMapRaised(d, top);
    // The windows must be viewable before XSetInputFocus, which fails on an unmapped window; this
    // sync gets the map requests processed first.
    XSync(d, False);
    XSetInputFocus(d, focus, RevertToParent, CurrentTime);
    // The second sync delivers the focus request, and any error it raises, before ready_ is set.
    XSync(d, False);
    ready_ = true;
}

FocusedTestWindow::~FocusedTestWindow() = default;

std::vector<FocusedTestWindow::Keystroke> FocusedTestWindow::presses(std::size_t count, int timeoutMs) {
    Display* d = connection_->display;
    if (!d) return presses_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type != KeyPress) continue;
            // Index 0 gives the unshifted keysym, so Shift+V is recorded as "v" with shift true.
            const KeySym sym = XLookupKeysym(&event.xkey, 0);
            const char* name = XKeysymToString(sym);
            presses_.push_back({name ? name : "", (event.xkey.state & ControlMask) != 0, (event.xkey.state & ShiftMask) != 0});
        }
        // presses_ accumulates across calls, so earlier presses count toward `count`.
        if (presses_.size() >= count || std::chrono::steady_clock::now() >= deadline) break;
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        // Waits on the connection's socket in 50 ms slices until events arrive or the deadline
        // passes.
        poll(&fd, 1, 50);
    }
    return presses_;
}

}  // namespace testsupport
