#pragma once
// A program started by a test with an environment of the test's choosing (nothing inherited), its
// standard output collected in the background; waited for with a bound, or killed. Killed at the end if
// still running.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class ChildProcess {
public:
    // Runs arguments[0] (a path) with exactly `environment`; standard error goes to /dev/null unless
    // `keepStandardError`.
    ChildProcess(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                 bool keepStandardError = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Waits up to `timeout` for the exit; the exit status, -1 when killed by a signal, nothing when still
    // running.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    bool running();
    // Sends `signal` (SIGKILL by default) and reaps the process.
    void kill(int signal = 9);
    // What the program wrote to standard output so far.
    std::string output();
    pid_t pid() const { return pid_; }

private:
    void drain();
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
    std::optional<int> status_;
};

}  // namespace testsupport
