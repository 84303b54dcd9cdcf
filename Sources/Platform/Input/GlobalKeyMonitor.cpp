#include "Platform/Input/GlobalKeyMonitor.hpp"

#include "Platform/Input/X11Display.hpp"
#include "Platform/SystemLog.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {
namespace {

// The keysym of a Fn key that the keyboard reports at all (XF86XK_Fn: evdev key code 0x1D0).
constexpr KeySym functionKeySym = 0x10081000 + 0x1D0;

const SystemLogger& keyMonitorLogger() {
    static const SystemLogger instance("Platform", "GlobalKeyMonitor");
    return instance;
}

}  // namespace

struct GlobalKeyMonitor::Impl {
    Display* display = nullptr;
    int xiOpcode = 0;
    int wakePipe[2] = {-1, -1};
    Handler handler;
    std::thread thread;
    std::atomic<bool> stopping{false};
    // Which modifier keys are held, by side, so the flags say "some Option key is down".
    bool leftAlt = false, rightAlt = false, leftSuper = false, rightSuper = false;
    bool leftControl = false, rightControl = false, leftShift = false, rightShift = false;
    bool function = false;  // the few keyboards whose Fn key sends a key event at all

    std::uint64_t flags() const {
        std::uint64_t f = 0;
        if (leftAlt || rightAlt) f |= KeyEvent::optionFlag;
        if (leftSuper || rightSuper) f |= KeyEvent::commandFlag;
        if (leftControl || rightControl) f |= KeyEvent::controlFlag;
        if (leftShift || rightShift) f |= KeyEvent::shiftFlag;
        if (function) f |= KeyEvent::functionFlag;
        return f;
    }

    // Maps one raw key press or release to the event the trigger-key logic expects, if any.
    std::optional<KeyEvent> translate(KeySym sym, bool press) {
        auto modifier = [&](bool& held, std::uint16_t code) -> std::optional<KeyEvent> {
            if (held == press) return std::nullopt;  // auto-repeat of a held modifier
            held = press;
            return KeyEvent{KeyEvent::Kind::flagsChanged, code, flags()};
        };
        switch (sym) {
            case XK_Alt_L:
            case XK_Meta_L: return modifier(leftAlt, KeyEvent::leftOptionKey);
            case XK_Alt_R:
            case XK_Meta_R:
            case XK_ISO_Level3_Shift: return modifier(rightAlt, KeyEvent::rightOptionKey);
            case XK_Super_L: return modifier(leftSuper, KeyEvent::leftCommandKey);
            case XK_Super_R: return modifier(rightSuper, KeyEvent::rightCommandKey);
            case XK_Control_L: return modifier(leftControl, KeyEvent::controlKey);
            case XK_Control_R: return modifier(rightControl, KeyEvent::rightControlKey);
            case XK_Shift_L: return modifier(leftShift, KeyEvent::shiftKey);
            case XK_Shift_R: return modifier(rightShift, KeyEvent::rightShiftKey);
            case functionKeySym: return modifier(function, KeyEvent::functionKey);
            default: break;
        }
        if (!press) return std::nullopt;  // only key-down matters for ordinary keys
        const std::uint16_t code = sym == XK_Escape ? KeyEvent::escapeKey : (sym == XK_v || sym == XK_V) ? KeyEvent::vKey : KeyEvent::otherKey;
        return KeyEvent{KeyEvent::Kind::keyDown, code, flags()};
    }

    void run() {
        const int xfd = ConnectionNumber(display);
        while (!stopping.load()) {
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                XGenericEventCookie* cookie = &event.xcookie;
                if (cookie->type != GenericEvent || cookie->extension != xiOpcode) continue;
                if (!XGetEventData(display, cookie)) continue;
                if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
                    const auto* raw = static_cast<XIRawEvent*>(cookie->data);
                    const KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(raw->detail), 0, 0);
                    if (auto translated = translate(sym, cookie->evtype == XI_RawKeyPress)) handler(*translated);
                }
                XFreeEventData(display, cookie);
            }
            pollfd fds[2] = {{xfd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
            // No timeout: stop() wakes the thread through the pipe, and an idle program should not wake.
            if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[1].revents & POLLIN) break;
        }
    }

    ~Impl() {
        if (display) XCloseDisplay(display);
        for (int fd : wakePipe) {
            if (fd >= 0) close(fd);
        }
    }
};

std::unique_ptr<GlobalKeyMonitor> GlobalKeyMonitor::start(Handler handler, std::optional<std::string> displayName) {
    auto name = x11::displayName(displayName);
    if (!name) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(name->c_str());
    if (!impl->display) return nullptr;
    int event = 0, error = 0;
    if (!XQueryExtension(impl->display, "XInputExtension", &impl->xiOpcode, &event, &error)) return nullptr;
    // Servers withhold raw events from clients that announce XInput 2.0 while another client holds a
    // keyboard grab (open menus, window switchers, password prompts, virtual machines): the trigger key
    // would be missed, and under a passive grab its release lost. From 2.1 on they are delivered whatever
    // the grabs; ask for 2.2 and take what the server offers.
    int major = 2, minor = 2;
    if (XIQueryVersion(impl->display, &major, &minor) != Success) return nullptr;
    if (major < 2 || (major == 2 && minor < 1)) {
        keyMonitorLogger().log(SystemLogType::error, "XInput " + std::to_string(major) + "." + std::to_string(minor) +
                                               " only: the trigger key is not seen while another application "
                                               "holds a keyboard grab");
    }

    unsigned char maskBits[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask mask;
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof(maskBits);
    mask.mask = maskBits;
    XISetMask(maskBits, XI_RawKeyPress);
    XISetMask(maskBits, XI_RawKeyRelease);
    XISelectEvents(impl->display, DefaultRootWindow(impl->display), &mask, 1);
    XSync(impl->display, False);

    if (pipe(impl->wakePipe) != 0) return nullptr;
    impl->handler = std::move(handler);
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<GlobalKeyMonitor>(new GlobalKeyMonitor(std::move(impl)));
}

GlobalKeyMonitor::GlobalKeyMonitor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GlobalKeyMonitor::~GlobalKeyMonitor() { stop(); }

void GlobalKeyMonitor::stop() {
    if (!impl_ || impl_->stopping.exchange(true)) return;
    const char byte = 1;
    [[maybe_unused]] auto n = write(impl_->wakePipe[1], &byte, 1);
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace platform
