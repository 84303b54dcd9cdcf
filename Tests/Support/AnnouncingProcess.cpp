/*
 * Starts a helper program with the write end of a pipe among its arguments, then reads that pipe
 * one byte at a time until the first line feed, end of file or the deadline. When the constructor
 * returns, exactly one of line_ and failure_ is set. The destructor stops and reaps any process
 * that was forked, whether or not it announced itself.
 */
#include "Support/AnnouncingProcess.hpp"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

AnnouncingProcess::AnnouncingProcess(const std::string& program,
                                     const std::function<std::vector<std::string>(int fd)>& arguments,
                                     std::chrono::seconds timeout, bool quiet) {
    const std::string name = std::filesystem::path(program).filename().string();
    if (!std::filesystem::exists(program)) {
        failure_ = name + " is not installed";
        return;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        failure_ = "pipe failed";
        return;
    }
    // The callback runs before fork and gets the write end's number. The child inherits that same
    // descriptor, so the number it is handed stays valid inside the program.
    std::vector<std::string> argv = arguments(fds[1]);
    // argv[0] is the bare file name, while execv still runs the full path.
    argv.insert(argv.begin(), name);
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        if (quiet) {
            if (int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, STDERR_FILENO);
        }
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        execv(program.c_str(), raw.data());
        // Reached only when execv fails. _exit leaves the child without running the parent's
        // atexit handlers or static destructors.
        _exit(127);
    }
    // The parent's copy of the write end must be closed. Otherwise read would never see end of
    // file, and a program that exits silently would only be noticed at the deadline.
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        failure_ = "fork failed";
        return;
    }
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{fds[0], POLLIN, 0};
        // Polling in 200 ms slices lets the deadline be checked again. A timeout or an interrupted
        // poll just loops.
        if (poll(&pfd, 1, 200) <= 0) continue;
        char c = 0;
        if (read(fds[0], &c, 1) <= 0) break;  // the program exited without announcing itself
        if (c == '\n') {
            close(fds[0]);
            line_ = text;
            return;
        }
        text += c;
    }
    close(fds[0]);
    failure_ = name + " did not announce itself within " + std::to_string(timeout.count()) + " s";
}

// pid_ stays -1 when the constructor failed before fork. waitpid blocks until the program has
// exited after SIGTERM.
AnnouncingProcess::~AnnouncingProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

}  // namespace testsupport
