#pragma once
// A private D-Bus session bus for one test: a dbus-daemon started on its own socket, stopped at the end.
#include "Support/AnnouncingProcess.hpp"

#include <optional>
#include <string>

namespace testsupport {

class PrivateSessionBus {
public:
    PrivateSessionBus();

    // The bus address (for DBUS_SESSION_BUS_ADDRESS) when the daemon runs; nothing when dbus-daemon is
    // missing or did not start (the reason is in failure()).
    const std::optional<std::string>& address() const { return process_.line(); }
    const std::string& failure() const { return process_.failure(); }

private:
    AnnouncingProcess process_;
};

}  // namespace testsupport
