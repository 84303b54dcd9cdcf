#include "Support/StaticHttpServer.hpp"

#include "Support/FileContents.hpp"

#include <chrono>
#include <map>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

StaticHttpServer::StaticHttpServer(const std::filesystem::path& folder)
    : log_(std::filesystem::temp_directory_path() / ("quillo-static-http-" + std::to_string(::getpid()) + "-" +
                                                     std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".log")) {
    if (::access("/usr/bin/python3", X_OK) != 0) {
        failure_ = "no /usr/bin/python3";
        return;
    }
    // Port 0: the system picks a free one, and the server names it on its first line.
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c", "exec /usr/bin/python3 -u -m http.server 0 --bind 127.0.0.1 --directory \"$0\" 2>\"$1\"",
                                 folder.string(), log_.string()},
        std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"HOME", folder.string()}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string said = process_->output();
        if (const auto at = said.find(" port "); at != std::string::npos) {
            const auto end = said.find_first_not_of("0123456789", at + 6);
            if (end != std::string::npos && end > at + 6) {
                url_ = "http://127.0.0.1:" + said.substr(at + 6, end - at - 6);
                return;
            }
        }
        // Exit is checked after parsing, so a line written just before the process ended is still
        // read.
        if (!process_->running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    failure_ = "python3 -m http.server did not start: " + process_->output();
}

StaticHttpServer::~StaticHttpServer() {
    // The process is ended first, because it keeps writing to the log until then.
    process_.reset();
    std::error_code ignored;
    std::filesystem::remove(log_, ignored);
}

std::string StaticHttpServer::log() const { return readFile(log_); }

}  // namespace testsupport
