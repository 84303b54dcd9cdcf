#pragma once
// A plain static HTTP server over a folder, as a user would run one (`python3 -m http.server`), on a free
// port of 127.0.0.1; ended with the object.
#include "Support/ChildProcess.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace testsupport {

class StaticHttpServer {
public:
    explicit StaticHttpServer(const std::filesystem::path& folder);
    ~StaticHttpServer();
    StaticHttpServer(const StaticHttpServer&) = delete;
    StaticHttpServer& operator=(const StaticHttpServer&) = delete;

    // "http://127.0.0.1:<port>"; empty when the server did not start, and failure() says why.
    const std::string& url() const { return url_; }
    const std::string& failure() const { return failure_; }
    // What the server logged so far (a line per request, on its standard error).
    std::string log() const;

private:
    std::unique_ptr<ChildProcess> process_;
    std::filesystem::path log_;
    std::string url_;
    std::string failure_;
};

}  // namespace testsupport
