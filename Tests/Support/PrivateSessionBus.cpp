#include "Support/PrivateSessionBus.hpp"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

PrivateSessionBus::PrivateSessionBus() {
    const char* daemon = "/usr/bin/dbus-daemon";
    if (!std::filesystem::exists(daemon)) {
        failure_ = "dbus-daemon is not installed";
        return;
    }
    // The daemon writes its address to the pipe once it accepts connections.
    int fds[2];
    if (pipe(fds) != 0) {
        failure_ = "pipe failed";
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        // Its complaints about resource limits are noise in the test output.
        if (int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, STDERR_FILENO);
        const std::string printAddress = "--print-address=" + std::to_string(fds[1]);
        execl(daemon, "dbus-daemon", "--session", "--nofork", "--nopidfile", printAddress.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        failure_ = "fork failed";
        return;
    }
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{fds[0], POLLIN, 0};
        if (poll(&pfd, 1, 200) <= 0) continue;
        char c = 0;
        if (read(fds[0], &c, 1) <= 0) break;  // the daemon exited without an address
        if (c == '\n') {
            close(fds[0]);
            address_ = line;
            return;
        }
        line += c;
    }
    close(fds[0]);
    failure_ = "dbus-daemon did not print its address within 10 s";
}

PrivateSessionBus::~PrivateSessionBus() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

}  // namespace testsupport
