#pragma once
// A private headless X server for one test: started on a free display number, stopped at the end.
#include "Support/AnnouncingProcess.hpp"

#include <optional>
#include <string>

namespace testsupport {

class XvfbServer {
public:
    // `screen` as Xvfb takes it: width x height x depth.
    explicit XvfbServer(const std::string& screen = "640x480x24");

    // ":N" when the server runs; nothing when Xvfb is missing or did not start (the reason is in
    // failure()).
    const std::optional<std::string>& display() const { return display_; }
    const std::string& failure() const { return process_.failure(); }

private:
    AnnouncingProcess process_;
    std::optional<std::string> display_;
};

}  // namespace testsupport
