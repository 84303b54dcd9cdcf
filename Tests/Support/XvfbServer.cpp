#include "Support/XvfbServer.hpp"

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

XvfbServer::XvfbServer() {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) {
        failure_ = "Xvfb is not installed";
        return;
    }
    // Xvfb chooses a free display itself and writes its number to the pipe once it accepts connections,
    // so parallel tests never race for one display. -noreset: the server must not reset (and refuse
    // connections for a moment) each time its last client disconnects.
    int fds[2];
    if (pipe(fds) != 0) {
        failure_ = "pipe failed";
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        failure_ = "fork failed";
        return;
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{fds[0], POLLIN, 0};
        if (poll(&pfd, 1, 200) <= 0) continue;
        char c = 0;
        const ssize_t n = read(fds[0], &c, 1);
        if (n <= 0) break;  // Xvfb exited without naming a display
        if (c == '\n') {
            close(fds[0]);
            display_ = ":" + number;
            return;
        }
        number += c;
    }
    close(fds[0]);
    failure_ = "Xvfb did not accept connections within 10 s";
}

XvfbServer::~XvfbServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

}  // namespace testsupport
