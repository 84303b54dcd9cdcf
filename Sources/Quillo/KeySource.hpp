#pragma once
// Where the trigger-key monitor gets the keyboard from: key-down and modifier-flags-changed events of the
// whole desktop, delivered on the main thread, never taken away from the application they are meant for.
#include "Platform/Input/KeyEvent.hpp"

#include <functional>
#include <memory>

namespace quillo {

class KeySource {
public:
    using Handler = std::function<void(const platform::KeyEvent&)>;

    // An installed event monitor; destroying it removes it, after which its handler is never called.
    class Monitor {
    public:
        virtual ~Monitor() = default;
    };

    virtual ~KeySource() = default;

    // Installs a monitor that calls `handler` on the main thread for every key event; null when the
    // system refuses (no display, no input extension).
    virtual std::unique_ptr<Monitor> install(Handler handler) = 0;
};

}  // namespace quillo
