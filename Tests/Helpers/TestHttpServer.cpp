// The module behind Support/TestHttpServer.hpp: the interface served by the HTTP server library.
#include "Support/TestHttpServer.hpp"

#include <httplib.h>

#include <chrono>
#include <thread>

namespace {

using namespace testsupport::http;

// Lets handler-supplied body providers write through the library's data sink without seeing the
// library type. It holds only a reference, so it is valid only inside the provider call that
// created it.
class LibrarySink final : public Sink {
public:
    explicit LibrarySink(httplib::DataSink& sink) : sink_(sink) {}
    bool write(const char* data, std::size_t size) override { return sink_.write(data, size); }
    void done() override { sink_.done(); }

private:
    httplib::DataSink& sink_;
};

// Every GET path matches ".*" and goes to serve. serve converts the library request into a Request
// for the handler and copies the handler's Response back.
class LibraryServer final : public Server {
public:
    explicit LibraryServer(Handler handler) : handler_(std::move(handler)) {
        server_.Get(".*", [this](const httplib::Request& in, httplib::Response& out) { serve(in, out); });
    }

    ~LibraryServer() override { stop(); }

    // Binds an ephemeral loopback port and runs the listen loop on its own thread. It then polls
    // is_running up to 500 times at 2 ms, about one second. It returns false only when binding
    // yields no port, not when the poll runs out.
    bool start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) return false;
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return true;
    }

    int port() const override { return port_; }

    // The destructor also calls this. The server is stopped first so that the listen loop returns
    // and the join can finish. The joinable check makes repeated calls harmless.
    void stop() override {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

private:
    void serve(const httplib::Request& in, httplib::Response& out) {
        // Ranges are answered by the handler, not by the server library.
        const_cast<httplib::Request&>(in).ranges.clear();
        Request request{in.method, in.path, in.target, {}, {}};
        // Header names are lower-cased on the way in, so handlers can look them up with lower-case
        // keys whatever case the client sent.
        for (const auto& [name, value] : in.headers) request.headers.emplace(lowerCase(name), value);
        for (const auto& [name, value] : in.params) request.params.emplace(name, value);
        Response response;
        handler_(request, response);
        out.status = response.status;
        for (const auto& [name, value] : response.headers) out.set_header(name, value);
        // The response kind decides how the body is sent. With none, only the status and headers
        // go out. With content, one string is sent. With sized, the provider streams a declared
        // length from given offsets. With chunked, chunked encoding is used. The size hint from
        // the library is not passed on, so the provider decides how much it writes.
        switch (response.kind) {
            case Response::Body::none: break;
            case Response::Body::content: out.set_content(response.content, response.contentType); break;
            case Response::Body::sized:
                out.set_content_provider(response.length, response.contentType,
                                         [provider = response.provider](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                             LibrarySink adapted(sink);
                                             return provider(offset, adapted);
                                         });
                break;
            case Response::Body::chunked:
                out.set_chunked_content_provider(response.contentType,
                                                 [provider = response.provider](std::size_t offset, httplib::DataSink& sink) {
                                                     LibrarySink adapted(sink);
                                                     return provider(offset, adapted);
                                                 });
                break;
        }
    }

    Handler handler_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace

// Has C linkage and default visibility, so it can be found by name. The caller owns the returned
// server. When binding fails, the unique_ptr destroys the server, whose stop finds no thread to
// join, and nullptr is returned.
extern "C" __attribute__((visibility("default"))) Server* quillo_test_http_server_start(const Handler& handler) {
    auto server = std::make_unique<LibraryServer>(handler);
    if (!server->start()) return nullptr;
    return server.release();
}
