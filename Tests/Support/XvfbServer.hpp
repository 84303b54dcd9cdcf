#pragma once
// A private headless X server for one test: started on a free display number, stopped at the end.
#include <optional>
#include <string>
#include <sys/types.h>

namespace testsupport {

class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N" when the server runs; nothing when Xvfb is missing or did not start (the reason is in
    // failure()).
    const std::optional<std::string>& display() const { return display_; }
    const std::string& failure() const { return failure_; }

private:
    pid_t pid_ = -1;
    std::optional<std::string> display_;
    std::string failure_;
};

}  // namespace testsupport
