/*
 * Listens on a loopback port the kernel picks and serves connections one at a time on a background
 * thread, answering each from a fixed script. The constructor binds the socket and then starts
 * serve(). The destructor sets stopping_ under the mutex, joins the thread, and closes the
 * listener. requestLines_ and bytesSent_ are written by the thread and read by the test, both
 * under mutex_.
 */
#include "Support/RawHttpServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace testsupport {

RawHttpServer::RawHttpServer(std::vector<Answer> script) : script_(std::move(script)) {
    // An empty script would make script_.size() - 1 wrap around in serve().
    if (script_.empty()) throw std::invalid_argument("RawHttpServer needs at least one answer");
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("RawHttpServer: no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port left at 0 lets the kernel choose one, which getsockname reads back below.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener_);
        throw std::runtime_error("RawHttpServer: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last, once port_ is set and the listener is ready.
    thread_ = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Returns after at most the 20 ms poll plus any connection in progress, which the socket
    // timeouts bound.
    thread_.join();
    ::close(listener_);
}

std::string RawHttpServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> RawHttpServer::requestLines() const {
    std::lock_guard lock(mutex_);
    return requestLines_;
}

std::int64_t RawHttpServer::bytesSent() const {
    std::lock_guard lock(mutex_);
    return bytesSent_;
}

void RawHttpServer::serve() {
    std::size_t next = 0;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        pollfd waiting{listener_, POLLIN, 0};
        // The short timeout lets the loop see stopping_ soon after it is set.
        if (::poll(&waiting, 1, 20) <= 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        // A client that stops reading must not hold the server forever.
        timeval limit{10, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

        std::string head;
        char buffer[4096];
        // Reads until the blank line that ends the head, or until the peer closes, fails or times
        // out; bytes past the head are ignored.
        while (head.find("\r\n\r\n") == std::string::npos) {
            const auto n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            // Keeps everything up to the first CRLF, the whole of what arrived when there is none,
            // or an empty line when nothing came.
            requestLines_.push_back(head.substr(0, head.find("\r\n")));
        }
        // next saturates at the last answer: a script of two answers serves 0, 1, 1, 1, and so on.
        const Answer& answer = script_[std::min(next++, script_.size() - 1)];
        std::int64_t sent = 0;
        auto send = [&](const char* data, std::size_t size) {
            while (size > 0) {
                // MSG_NOSIGNAL makes a vanished peer an error return instead of a SIGPIPE that
                // would end the process.
                const auto n = ::send(connection, data, size, MSG_NOSIGNAL);
                if (n <= 0) return false;
                // Partial sends are counted too, so bytesSent reports what actually left, even on
                // a failed connection.
                sent += n;
                data += n;
                size -= static_cast<std::size_t>(n);
            }
            return true;
        };
        bool open = send(answer.bytes.data(), answer.bytes.size());
        const std::string filler(64 * 1024, 'x');
        // Filler goes out in 64 KiB chunks, for example 150000 bytes as 65536, 65536 and 18928,
        // and stops once a send fails.
        for (std::int64_t left = answer.fillerBytes; open && left > 0;) {
            const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(filler.size())));
            open = send(filler.data(), chunk);
            left -= static_cast<std::int64_t>(chunk);
        }
        {
            std::lock_guard lock(mutex_);
            bytesSent_ += sent;
        }
        ::shutdown(connection, SHUT_RDWR);
        ::close(connection);
    }
}

}  // namespace testsupport
