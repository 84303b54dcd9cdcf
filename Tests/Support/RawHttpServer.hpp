#pragma once
// A server on 127.0.0.1 at an ephemeral port that answers with bytes written by the test, for answers the
// test hub's HTTP server would never send: a connection closed inside the head, a body that goes on
// past the length it announced. Each connection reads one request head, gets the next scripted answer
// (the last one again once the script is used up) and is closed.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class RawHttpServer {
public:
    struct Answer {
        std::string bytes;             // sent as they are: head, and as much body as the test wants
        std::int64_t fillerBytes = 0;  // then this many more body bytes ('x'), unless the client goes away
    };

    explicit RawHttpServer(std::vector<Answer> script);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    // "http://127.0.0.1:<port>"
    std::string baseURL() const;
    // The request lines received ("GET /path HTTP/1.1"), one per connection, in order.
    std::vector<std::string> requestLines() const;
    // The bytes the server managed to send, over all connections.
    std::int64_t bytesSent() const;

private:
    void serve();

    const std::vector<Answer> script_;
    int listener_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> requestLines_;
    std::int64_t bytesSent_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace testsupport
