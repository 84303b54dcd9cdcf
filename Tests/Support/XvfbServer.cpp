#include "Support/XvfbServer.hpp"

namespace testsupport {

// Xvfb chooses a free display itself and writes its number to the pipe once it accepts connections, so
// parallel tests never race for one display. -noreset: the server must not reset (and refuse connections
// for a moment) each time its last client disconnects.
XvfbServer::XvfbServer(const std::string& screen)
    : process_("/usr/bin/Xvfb",
               [screen](int fd) {
                   return std::vector<std::string>{"-displayfd", std::to_string(fd), "-screen", "0", screen,
                                                    "-nolisten", "tcp", "-noreset"};
               },
               std::chrono::seconds(15)) {
    if (process_.line()) display_ = ":" + *process_.line();
}

}  // namespace testsupport
