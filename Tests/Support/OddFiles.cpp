/*
 * Makes things that are not regular files at a path and runs test calls against them, freeing a
 * call stuck on a FIFO once a time bound has passed. forEachOddFile takes the kinds in
 * oddFileKinds order, clears the path and calls makeOddFile before each check. The two
 * returnsWithout functions run the call on its own thread. When the call has not finished within
 * the bound, they supply the missing end of the FIFO until it returns. They then rethrow whatever
 * the call threw, through get().
 */
#include "Support/OddFiles.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <atomic>
#include <future>
#include <iostream>
#include <thread>
#include <stdexcept>
#include <system_error>

namespace testsupport {

const std::vector<std::string>& oddFileKinds() {
    // These strings must equal the ones makeOddFile compares against, because any other kind makes
    // it throw std::invalid_argument.
    static const std::vector<std::string> kinds{"a FIFO", "a socket", "a folder", "a character device"};
    return kinds;
}

bool makeOddFile(const std::filesystem::path& path, const std::string& kind, std::string& whyNot) {
    int made = -1;
    if (kind == "a FIFO") {
        made = ::mkfifo(path.c_str(), 0600);
    } else if (kind == "a folder") {
        made = ::mkdir(path.c_str(), 0700);
    } else if (kind == "a character device") {
        // Making a character device usually needs privilege; when it is refused, the failure
        // reaches whyNot through errno like the other kinds.
        made = ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3));
    } else if (kind == "a socket") {
        sockaddr_un address{};
        // sun_path must keep a byte for the terminating NUL, which the zeroed address already
        // holds, so a path whose length equals the buffer size is refused too.
        if (path.native().size() >= sizeof address.sun_path) {
            whyNot = "the path is too long for a socket";
            return false;
        }
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.native().size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // bind creates the socket file at the path; when socket() itself failed, made stays -1 and
        // errno is the error from socket().
        made = fd < 0 ? -1 : ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        // close may overwrite errno, so the error from bind or socket is saved and put back for
        // the strerror below.
        const int error = errno;
        if (fd >= 0) ::close(fd);  // the socket file stays
        errno = error;
    } else {
        throw std::invalid_argument("no odd file of the kind " + kind);
    }
    if (made != 0) whyNot = kind + " cannot be made here: " + std::strerror(errno);
    return made == 0;
}

void forEachOddFile(const std::filesystem::path& path, const std::function<void(const std::string& kind)>& check) {
    for (const auto& kind : oddFileKinds()) {
        SCOPED_TRACE(kind);
        // remove_all also clears a folder left by the previous kind, which plain remove could not
        // do once it had contents.
        std::filesystem::remove_all(path);
        std::string whyNot;
        if (!makeOddFile(path, kind, whyNot)) {
            // A kind that cannot be made is reported and skipped rather than failing the test.
            std::cout << "(" << whyNot << ")\n";
            continue;
        }
        check(kind);
    }
}

void replaceWithFifo(const std::filesystem::path& path) {
    std::filesystem::remove(path);
    // std::filesystem::remove deletes a file or an empty folder, and throws on a folder with
    // contents.
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::system_error(errno, std::generic_category(), "mkfifo " + path.string());
}

void releaseFifo(const std::filesystem::path& path) {
    // A non-blocking write-only open fails with ENXIO while no reader has the FIFO open, so this
    // never waits. When a reader is blocked in its open, this open lets it go on, and the
    // immediate close then gives it end of file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
}


bool returnsWithoutAReader(const std::filesystem::path& fifo, const std::function<void()>& call, std::chrono::seconds bound) {
    auto running = std::async(std::launch::async, call);
    // true only when the call finished within the bound; this result alone is returned, whatever
    // happens afterwards.
    const bool returned = running.wait_for(bound) == std::future_status::ready;
    if (!returned) {
        std::atomic<bool> done = false;
        // Opens never wait (the writer waiting in its open goes on at the first), and a reader is closed
        // only once no writer is left, so that none is ever cut off in the middle of a write.
        auto reader = std::async(std::launch::async, [&] {
            // Reopens after each end of file, because the call may open the FIFO for writing
            // again.
            while (!done) {
                const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    char sink[1 << 16];
                    for (;;) {
                        const ssize_t count = ::read(fd, sink, sizeof sink);
                        // Data is thrown away; only the writer's progress matters.
                        if (count > 0) continue;
                        // EAGAIN means a writer holds the FIFO but has nothing buffered, so poll
                        // waits up to 100 ms for more. A read of 0, meaning no writer is left,
                        // breaks out and closes.
                        if (count < 0 && errno == EAGAIN && !done) {
                            pollfd waiting{fd, POLLIN, 0};
                            ::poll(&waiting, 1, 100);
                            continue;
                        }
                        break;
                    }
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        // done is set only after the call returns, so the reader keeps draining for as long as the
        // call might still write.
        running.wait();
        done = true;
        reader.wait();
    }
    // get() rethrows what the call threw, after any helper reader has stopped.
    running.get();
    return returned;
}

bool returnsWithoutAWriter(const std::filesystem::path& fifo, const std::function<void()>& call, std::chrono::seconds bound) {
    auto running = std::async(std::launch::async, call);
    bool returned = running.wait_for(bound) == std::future_status::ready;
    while (running.wait_for(std::chrono::milliseconds(returned ? 0 : 100)) != std::future_status::ready) releaseFifo(fifo);
    running.get();
    return returned;
}

}  // namespace testsupport
