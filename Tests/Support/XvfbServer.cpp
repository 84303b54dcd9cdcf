#include "Support/XvfbServer.hpp"

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

XvfbServer::XvfbServer() {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) {
        failure_ = "Xvfb is not installed";
        return;
    }
    // Pick a display number no other server holds (its lock file is absent).
    int number = 90 + static_cast<int>(getpid() % 400);
    for (int tries = 0; tries < 50; ++tries, ++number) {
        if (!std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) break;
    }
    const std::string name = ":" + std::to_string(number);
    pid_ = fork();
    if (pid_ == 0) {
        execl("/usr/bin/Xvfb", "Xvfb", name.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid_ < 0) {
        failure_ = "fork failed";
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Display* d = XOpenDisplay(name.c_str())) {
            XCloseDisplay(d);
            display_ = name;
            return;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            failure_ = "Xvfb exited at start";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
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
