#include "Support/PrivateSessionBus.hpp"

namespace testsupport {

// The daemon writes its address to the pipe once it accepts connections; its complaints about resource
// limits are noise in the test output.
PrivateSessionBus::PrivateSessionBus()
    : process_("/usr/bin/dbus-daemon",
               [](int fd) {
                   return std::vector<std::string>{"--session", "--nofork", "--nopidfile",
                                                   "--print-address=" + std::to_string(fd)};
               },
               std::chrono::seconds(10), /*quiet=*/true) {}

}  // namespace testsupport
