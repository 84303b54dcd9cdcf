#pragma once
// A helper program for one test that announces itself with one line on a pipe once it serves (a display
// number, a bus address): started here, waited for with a bound, stopped at the end.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class AnnouncingProcess {
public:
    // Runs `program` with the arguments `arguments(fd)` gives for the pipe's write end `fd`, and waits up
    // to `timeout` for the first line written to it. `quiet` sends the program's standard error to
    // /dev/null.
    AnnouncingProcess(const std::string& program, const std::function<std::vector<std::string>(int fd)>& arguments,
                      std::chrono::seconds timeout, bool quiet = false);
    ~AnnouncingProcess();
    AnnouncingProcess(const AnnouncingProcess&) = delete;
    AnnouncingProcess& operator=(const AnnouncingProcess&) = delete;

    // The announced line without its line feed; nothing when the program is missing, exited or stayed
    // silent (the reason is in failure()).
    const std::optional<std::string>& line() const { return line_; }
    const std::string& failure() const { return failure_; }

private:
    pid_t pid_ = -1;
    std::optional<std::string> line_;
    std::string failure_;
};

}  // namespace testsupport
