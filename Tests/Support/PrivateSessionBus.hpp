#pragma once
// A private D-Bus session bus for one test: a dbus-daemon started on its own socket, stopped at the end.
#include <optional>
#include <string>
#include <sys/types.h>

namespace testsupport {

class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // The bus address (for DBUS_SESSION_BUS_ADDRESS) when the daemon runs; nothing when dbus-daemon is
    // missing or did not start (the reason is in failure()).
    const std::optional<std::string>& address() const { return address_; }
    const std::string& failure() const { return failure_; }

private:
    pid_t pid_ = -1;
    std::optional<std::string> address_;
    std::string failure_;
};

}  // namespace testsupport
