/*
 * Forks and execs a program with an environment built here, with its standard output on a
 * non-blocking pipe. output(), wait() and kill() drain that pipe into output_. running() reaps the
 * process with a non-blocking waitpid and records its status. Once status_ is set, every query
 * answers from it without calling waitpid again. The destructor kills a live process before
 * closing the pipe.
 */
#include "Support/ChildProcess.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                           bool keepStandardError) {
    // With no arguments, or when pipe fails, nothing is started: pid_ stays -1 and started() is
    // false.
    if (arguments.empty()) return;
    int ends[2];
    if (pipe(ends) != 0) return;
    std::vector<std::string> pairs;
    for (const auto& [name, value] : environment) pairs.push_back(name + "=" + value);
    // A sanitizer build's settings (its suppressions above all) follow the test into the program it starts,
    // whatever private environment the test gives that program.
    for (const char* name : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        // An explicit entry in `environment` wins over the inherited sanitizer setting.
        if (value != nullptr && environment.count(name) == 0) pairs.push_back(std::string(name) + "=" + value);
    }
    // All pointer arrays are built before fork, so the child only calls dup2, open, close, setpgid
    // and execve. The pointers point into `pairs` and `arguments`, which outlive the exec.
    std::vector<char*> envp, argv;
    for (auto& pair : pairs) envp.push_back(pair.data());
    envp.push_back(nullptr);
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(ends[1], STDOUT_FILENO);
        if (!keepStandardError) {
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, STDERR_FILENO);
        }
        close(ends[0]);
        close(ends[1]);
        // Putting the child in its own process group keeps a terminal's Ctrl-C, which goes to the
        // foreground group, from reaching it.
        setpgid(0, 0);
        // execve does not search PATH, so arguments[0] must be a path.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(ends[1]);
    if (pid_ < 0) {
        close(ends[0]);
        return;
    }
    out_ = ends[0];
    // Non-blocking, so drain's read loop ends as soon as the pipe is empty (read returns -1)
    // instead of waiting for the child to exit.
    fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
    if (running()) kill();
    if (out_ >= 0) close(out_);
}

// A child that writes more than the pipe holds stalls until someone drains it. wait() drains every
// 20 ms for that reason.
void ChildProcess::drain() {
    if (out_ < 0) return;
    char buffer[4096];
    ssize_t got;
    while ((got = read(out_, buffer, sizeof buffer)) > 0) output_.append(buffer, static_cast<std::size_t>(got));
}

std::string ChildProcess::output() {
    drain();
    return output_;
}

bool ChildProcess::running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        // A death by signal is recorded as -1.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    // A waitpid error, such as a process already reaped elsewhere, also counts as not running.
    return done == 0;
}

// On timeout the process keeps running and nothing is returned. A later wait or kill can still
// collect it.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        drain();
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    drain();
    return status_;
}

void ChildProcess::kill(int signal) {
    if (!running()) return;
    ::kill(pid_, signal);
    int status = 0;
    // The blocking waitpid reaps the process before its status is recorded. With the default
    // SIGKILL the process always ends.
    waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    drain();
}

}  // namespace testsupport
