#pragma once
// The HTTP server under TestHub, as a small interface: the server library (with the TLS and compression
// libraries it pulls in) lives in a module that TestHub opens when a test first starts a hub, so that the
// many test processes that never start one do not map it at start. Built into the module
// (Helpers/TestHttpServer.cpp) and into TestSupport alike; only types and inline code here.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testsupport::http {

// Where a body provider writes.
class Sink {
public:
    virtual bool write(const char* data, std::size_t size) = 0;
    virtual void done() = 0;

protected:
    ~Sink() = default;
};

// Writes the body from `offset` on; false closes the connection.
using ContentProvider = std::function<bool(std::size_t offset, Sink& sink)>;

inline std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

struct Request {
    std::string method;
    std::string path;    // decoded, without the query
    std::string target;  // as sent
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::multimap<std::string, std::string> params;   // of the query

    bool has_header(const std::string& name) const { return headers.count(lowerCase(name)) > 0; }
    std::string get_header_value(const std::string& name) const {
        const auto it = headers.find(lowerCase(name));
        return it == headers.end() ? std::string() : it->second;
    }
    bool has_param(const std::string& name) const { return params.count(name) > 0; }
    std::string get_param_value(const std::string& name) const {
        const auto it = params.find(name);
        return it == params.end() ? std::string() : it->second;
    }
};

struct Response {
    enum class Body { none, content, sized, chunked };

    int status = -1;  // left at -1, the server answers as it does to an unhandled request
    std::vector<std::pair<std::string, std::string>> headers;
    Body kind = Body::none;
    std::string content;
    std::string contentType;
    std::size_t length = 0;  // of a sized body
    ContentProvider provider;

    void set_header(const std::string& name, const std::string& value) { headers.emplace_back(name, value); }
    void set_content(std::string body, std::string type) {
        kind = Body::content;
        content = std::move(body);
        contentType = std::move(type);
    }
    void set_content_provider(std::size_t size, std::string type, ContentProvider write) {
        kind = Body::sized;
        length = size;
        contentType = std::move(type);
        provider = std::move(write);
    }
    void set_chunked_content_provider(std::string type, ContentProvider write) {
        kind = Body::chunked;
        contentType = std::move(type);
        provider = std::move(write);
    }
};

using Handler = std::function<void(const Request&, Response&)>;

// A server on 127.0.0.1 at an ephemeral port, answering every GET with the handler on its own threads.
class Server {
public:
    virtual ~Server() = default;
    virtual int port() const = 0;
    // Stops serving and waits for the server's threads.
    virtual void stop() = 0;
};

// What the module exports: a running server, or null when no port could be bound.
using StartFunction = Server* (*)(const Handler& handler);
inline constexpr const char* startFunctionName = "quillo_test_http_server_start";

}  // namespace testsupport::http
