#pragma once
// Another X client that holds a keyboard grab for one test, as an open menu, a window switcher, a
// password prompt or a virtual machine does.
#include <memory>
#include <string>

namespace testsupport {

class KeyboardGrab {
public:
    enum class Kind {
        active,   // the whole keyboard is grabbed (XGrabKeyboard)
        passive,  // one key is grabbed on the root window and grabs the keyboard while it is held (XGrabKey)
    };

    // Connects to `display` and takes the grab; `keysymName` names the key of a passive grab.
    KeyboardGrab(const std::string& display, Kind kind, const std::string& keysymName = "Alt_R");
    ~KeyboardGrab();
    KeyboardGrab(const KeyboardGrab&) = delete;
    KeyboardGrab& operator=(const KeyboardGrab&) = delete;

    // True when the server granted the grab.
    bool held() const { return held_; }
    // Key events the grabbing client itself received (the grab takes them from everyone else).
    int eventsReceived();

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
    bool held_ = false;
    int received_ = 0;
};

}  // namespace testsupport
