#pragma once
// A regular file that the program keeps for itself (a cached table, a marker, a lock file), opened once so
// that whatever stands at its path cannot hold the caller up: the open never waits (for the writer of a
// FIFO, for a device), never makes a terminal the controlling one, is closed in programs this one starts,
// and what was opened is checked to be a regular file on the open descriptor itself, never on the path
// again (which another process may have changed meanwhile). Reads and flocks then go to that descriptor.
#include "Platform/FileSystemError.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

namespace platform {

class RegularFile {
public:
    // What stands at a path where a regular file belongs: a folder, a FIFO, a socket, a device, a link.
    class NotRegular : public FileSystemError {
    public:
        NotRegular(const std::string& what, const std::filesystem::path& path, unsigned mode);
        // kindOf(the file's mode): "a FIFO", …
        const std::string& kind() const noexcept { return kind_; }

    private:
        std::string kind_;
    };

    // Opens the regular file at `path` for reading, through a link at the path unless `followLinks` is
    // false (a link is then refused as NotRegular). Throws
    // std::filesystem::filesystem_error with the system's error (no such file, permission denied), and
    // NotRegular ("…: not a regular file but <kind>", with EISDIR for a folder and EINVAL otherwise) for
    // anything but a regular file.
    static RegularFile openForReading(const std::filesystem::path& path, bool followLinks = true);
    // As openForReading (through a link), with `what` at the start of every failure's text. (A name of
    // its own: a string literal would choose the overload with `followLinks`.)
    static RegularFile openForReadingAs(const std::filesystem::path& path, const std::string& what);
    // Opens the lock file at `path` for reading and writing, creating it (mode 0644) when nothing is there,
    // never through a link: a symbolic link at the path is removed (`onLinkRemoved` is told first), so
    // nothing is created or locked where it points, and the file is made in its place. Anything else that
    // is not a regular file (a folder, a FIFO, a socket, a device) stays as it is and is refused
    // (NotRegular). Throws as openForReading, with `what` at the start of the text.
    static RegularFile openForLocking(const std::filesystem::path& path, const std::string& what,
                                      const std::function<void()>& onLinkRemoved = {});
    // No bound on the bytes read (read, readUpTo).
    static constexpr std::uintmax_t unbounded = std::numeric_limits<std::uintmax_t>::max();

    // The whole of the regular file at `path`, read from one open descriptor (openForReading), or the
    // error of opening it; a file of more than `maxBytes` bytes (by its size, or as read) is refused with
    // EFBIG. Throws std::filesystem::filesystem_error.
    static std::string read(const std::filesystem::path& path, std::uintmax_t maxBytes);
    // As read, for a reader that names what the file is to it: every failure is thrown with `what` at
    // the start of its text ("<what>: not a regular file but a FIFO" for NotRegular; `what` alone with
    // the system's error otherwise).
    static std::string read(const std::filesystem::path& path, std::uintmax_t maxBytes, const std::string& what);

    // "a folder", "a FIFO", "a socket", "a character device", "a block device", "a symbolic link" or
    // "a file of an unknown kind" for a file mode (st_mode) that is not a regular file's.
    static std::string kindOf(unsigned mode);
    // Why the file of `error` (thrown by the functions above) could not be read, in words that follow a
    // colon: "not a regular file but a FIFO" (NotRegular), "no such file" when nothing is there, and the
    // system's words otherwise, starting in lower case ("permission denied", "file too large").
    static std::string reasonOf(const std::filesystem::filesystem_error& error);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    int descriptor() const noexcept { return fd_; }
    // Hands the descriptor to the caller, who closes it; the object keeps none.
    int release() noexcept;
    // The open file's size in bytes. Throws std::filesystem::filesystem_error.
    std::uintmax_t size() const;
    // The file's bytes from where the descriptor stands to its end, but never more than `maxBytes` + 1:
    // more than `maxBytes` bytes say that the file is (or has grown) larger than that. Throws
    // std::filesystem::filesystem_error with the system's error.
    std::string readUpTo(std::uintmax_t maxBytes) const;

    // Takes an exclusive advisory lock (flock) on the open file: true once held. When another open file
    // description holds it: false at once unless `wait`; otherwise `onWait` runs once and the lock is
    // tried every 50 ms on platform::Clock::system() until it is free. Throws CancellationError when
    // `cancellation` ends the wait, std::filesystem::filesystem_error ("<what>", the system's error) when
    // the file cannot be locked at all.
    bool lockExclusive(bool wait, const CancellationToken& cancellation, const std::function<void()>& onWait,
                       const std::string& what) const;

private:
    RegularFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    // As readUpTo, into room of `size` bytes (the file's size as last seen): more only if the file grew.
    std::string readFrom(std::uintmax_t maxBytes, std::uintmax_t size) const;
    int fd_ = -1;
    std::filesystem::path path_;
};

}  // namespace platform
