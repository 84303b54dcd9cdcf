/*
 * Holds one Xlib connection as an opaque pointer, which the destructor closes, so a test can
 * inspect and drive the display. Window lookups walk the whole tree from the root window depth
 * first. They keep each viewable window whose _NET_WM_PID matches, with its UTF-8 title and root
 * position, and named scans that list for an exact title. Input goes through XTest and is flushed
 * at once, so the server has it before the caller waits. Every method but the destructor assumes
 * the connection opened, which operator bool reports.
 */
#include "QuilloDisplay/DisplayClient.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace quillotest {
namespace {
// Casts the handle back to Display, since the header keeps it as void* and does not include Xlib.
Display* dpy(void* display) { return static_cast<Display*>(display); }
}  // namespace

// XOpenDisplay gives null when the display cannot be reached, which leaves display_ null.
DisplayClient::DisplayClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

DisplayClient::~DisplayClient() {
    if (display_) XCloseDisplay(dpy(display_));
}

std::vector<DisplayClient::Window_> DisplayClient::windowsOf(pid_t pid) {
    std::vector<Window_> found;
    collect(DefaultRootWindow(dpy(display_)), pid, found);
    return found;
}

std::optional<DisplayClient::Window_> DisplayClient::named(pid_t pid, const std::string& name) {
    for (const auto& w : windowsOf(pid)) {
        if (w.name == name) return w;
    }
    return std::nullopt;
}

bool DisplayClient::trayHostRunning() {
    Display* d = dpy(display_);
    // A tray host owns _NET_SYSTEM_TRAY_S<n> for screen n, e.g. _NET_SYSTEM_TRAY_S0 on screen 0.
    // False creates the atom if needed, so the check works before any host has started.
    const Atom selection = XInternAtom(d, ("_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d))).c_str(), False);
    return XGetSelectionOwner(d, selection) != None;
}

void DisplayClient::click(int x, int y, unsigned button) {
    Display* d = dpy(display_);
    // Screen -1 keeps the pointer's current screen, and the move comes first so that press and
    // release land at (x, y).
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
    XFlush(d);
}

void DisplayClient::drag(int fromX, int fromY, int toX, int toY, int steps, const std::function<void()>& between) {
    Display* d = dpy(display_);
    XTestFakeMotionEvent(d, -1, fromX, fromY, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XFlush(d);
    if (between) between();
    for (int step = 1; step <= steps; ++step) {
        // Integer interpolation: from 0 to 10 in 3 steps gives 3, 6, 10, so the last step ends
        // exactly at the target. With steps of 0 or less, the button is released where it was
        // pressed.
        XTestFakeMotionEvent(d, -1, fromX + (toX - fromX) * step / steps, fromY + (toY - fromY) * step / steps, CurrentTime);
        XFlush(d);
        if (between) between();
    }
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    if (between) between();
}

void DisplayClient::key(const char* keysym, bool control) {
    Display* d = dpy(display_);
    const KeyCode ctrl = XKeysymToKeycode(d, XStringToKeysym("Control_L"));
    const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysym));
    // Control goes down before the key and up after it, so the program sees the chord.
    if (control) XTestFakeKeyEvent(d, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (control) XTestFakeKeyEvent(d, ctrl, False, CurrentTime);
    XFlush(d);
}

void DisplayClient::focus(unsigned long window) {
    XSetInputFocus(dpy(display_), window, RevertToParent, CurrentTime);
    XFlush(dpy(display_));
}

void DisplayClient::close(unsigned long window) {
    Display* d = dpy(display_);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // Following the ICCCM layout, l[0] carries the protocol atom and l[1] the timestamp.
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &event);
    XFlush(d);
}

void DisplayClient::cover(unsigned rgb) {
    Display* d = dpy(display_);
    const int screen = DefaultScreen(d);
    XSetWindowAttributes attributes{};
    // With override_redirect, no window manager places or decorates the window, so it stays at 0,0
    // at the full screen size.
    attributes.override_redirect = True;
    attributes.background_pixel = rgb;  // a 24-bit TrueColor screen takes the colour as its pixel value
    const ::Window window = XCreateWindow(d, RootWindow(d, screen), 0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen), 0,
                                          CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(d, window);
    // Waits until the server has mapped the window, so a screenshot taken next shows it.
    XSync(d, False);
}

std::vector<unsigned> DisplayClient::screenshot(int x, int y, int width, int height) {
    Display* d = dpy(display_);
    std::vector<unsigned> pixels;
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    // A failed read gives an empty vector instead of width×height entries.
    if (!image) return pixels;
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row) {
        // Entries run row * width + column, and the mask keeps the low 24 bits as 0xRRGGBB.
        for (int column = 0; column < width; ++column) pixels.push_back(static_cast<unsigned>(XGetPixel(image, column, row)) & 0xFFFFFFu);
    }
    XDestroyImage(image);
    return pixels;
}

void DisplayClient::collect(unsigned long window, pid_t pid, std::vector<Window_>& found) {
    Display* d = dpy(display_);
    ::Window root, parent, *children = nullptr;
    unsigned count = 0;
    // A window destroyed since its parent was listed fails here and is skipped.
    if (!XQueryTree(d, window, &root, &parent, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        // The descent below runs whether this child matched or not, because a matching window can
        // sit inside one that does not.
        if (XGetWindowAttributes(d, children[i], &attributes) && attributes.map_state == IsViewable && pidOf(children[i]) == pid) {
            Window_ w;
            w.id = children[i];
            w.name = nameOf(children[i]);
            ::Window child;
            // Attributes give x and y relative to the parent, so the origin is translated to root
            // coordinates instead.
            XTranslateCoordinates(d, children[i], DefaultRootWindow(d), 0, 0, &w.x, &w.y, &child);
            w.width = attributes.width;
            w.height = attributes.height;
            found.push_back(w);
        }
        collect(children[i], pid, found);
    }
    if (children) XFree(children);
}

long DisplayClient::pidOf(unsigned long window) {
    Display* d = dpy(display_);
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    long pid = -1;
    // Reads one 32-bit item, which Xlib hands back as a long, hence the unsigned long read. A
    // missing or mistyped property leaves -1.
    if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &data) == Success &&
        data && items == 1) {
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return pid;
}

std::string DisplayClient::nameOf(unsigned long window) {
    Display* d = dpy(display_);
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    std::string name;
    // Reads up to 1024 32-bit units (4096 bytes) of UTF8_STRING. A window without the property, or
    // with another type, yields an empty name.
    if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False, XInternAtom(d, "UTF8_STRING", False),
                           &type, &format, &items, &after, &data) == Success &&
        data) {
        name.assign(reinterpret_cast<char*>(data), items);
    }
    if (data) XFree(data);
    return name;
}

}  // namespace quillotest
