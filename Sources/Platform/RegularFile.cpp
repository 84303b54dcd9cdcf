#include "Platform/RegularFile.hpp"

#include "Platform/FileSystemError.hpp"
#include "Platform/Net/Clock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

namespace {

// Never waits for the other end of a FIFO or for a device, never takes a terminal as the controlling one.
constexpr int regularFileFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::error_code systemError(int error) { return std::error_code(error, std::generic_category()); }

[[noreturn]] void throwNotRegular(const std::string& what, const fs::path& path, unsigned mode) {
    throw RegularFile::NotRegular(what, path, mode);
}

// The open file `fd` when it is a regular file; closed, and refused, otherwise.
int checkedRegular(int fd, const std::string& what, const fs::path& path, std::uintmax_t* size = nullptr) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        throw FileSystemError(what, path, systemError(error));
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        throwNotRegular(what, path, status.st_mode);
    }
    if (size != nullptr) *size = static_cast<std::uintmax_t>(status.st_size);
    return fd;
}

}  // namespace

RegularFile::NotRegular::NotRegular(const std::string& what, const fs::path& path, unsigned mode)
    : FileSystemError(what + ": not a regular file but " + kindOf(mode), path,
                           std::make_error_code(S_ISDIR(mode) ? std::errc::is_a_directory : std::errc::invalid_argument)),
      kind_(kindOf(mode)) {}

std::string RegularFile::kindOf(unsigned mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "a file of an unknown kind";
}

std::string RegularFile::reasonOf(const fs::filesystem_error& error) {
    if (const auto* notRegular = dynamic_cast<const NotRegular*>(&error)) return "not a regular file but " + notRegular->kind();
    if (error.code() == std::errc::no_such_file_or_directory) return "no such file";
    std::string words = error.code().message();
    if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z') words[0] = static_cast<char>(words[0] - 'A' + 'a');
    return words;
}

namespace {

// The regular file at `path` opened for reading, or what failed with `openWhat` (the open) or `readWhat`
// (what stands there) at the start of its text.
int openRegularForReading(const fs::path& path, bool followLinks, const std::string& openWhat, const std::string& readWhat,
                          std::uintmax_t* size = nullptr) {
    const int fd = ::open(path.c_str(), O_RDONLY | regularFileFlags | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        const int error = errno;
        struct stat status {};
        if (error == ELOOP && !followLinks && ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
            throwNotRegular(readWhat, path, status.st_mode);
        }
        // What cannot be opened at all for what it is (a socket: "no such device or address") is named.
        if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) throwNotRegular(readWhat, path, status.st_mode);
        throw FileSystemError(openWhat, path, systemError(error));
    }
    return checkedRegular(fd, readWhat, path, size);
}

}  // namespace

RegularFile RegularFile::openForReading(const fs::path& path, bool followLinks) {
    return RegularFile(openRegularForReading(path, followLinks, "Cannot open the file", "Cannot read the file"), path);
}

RegularFile RegularFile::openForReadingAs(const fs::path& path, const std::string& what) {
    return RegularFile(openRegularForReading(path, true, what, what), path);
}

RegularFile RegularFile::openForLocking(const fs::path& path, const std::string& what, const std::function<void()>& onLinkRemoved) {
    // A few rounds: another process may make or remove a link at the path between the look and the open.
    for (int round = 0;; ++round) {
        const bool lastRound = round >= 3;
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0) {
            if (S_ISLNK(status.st_mode) && !lastRound) {
                if (onLinkRemoved) onLinkRemoved();
                if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw FileSystemError(what, path, systemError(errno));
                continue;
            }
            // Refused before it is opened: opening a device may have effects of its own.
            if (!S_ISREG(status.st_mode)) throwNotRegular(what, path, status.st_mode);
        }
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | regularFileFlags, 0644);
        if (fd >= 0) return RegularFile(checkedRegular(fd, what, path), path);
        const int error = errno;
        // Something else took the path since the look: look again.
        if ((error == ELOOP || error == EISDIR || error == ENXIO) && !lastRound) continue;
        if (error == ELOOP && ::lstat(path.c_str(), &status) == 0) throwNotRegular(what, path, status.st_mode);
        throw FileSystemError(what, path, systemError(error));
    }
}

std::string RegularFile::read(const fs::path& path, std::uintmax_t maxBytes) { return read(path, maxBytes, "Cannot read the file"); }

std::string RegularFile::read(const fs::path& path, std::uintmax_t maxBytes, const std::string& what) {
    // The size the open's own check saw decides before a byte is read.
    std::uintmax_t size = 0;
    const RegularFile file(openRegularForReading(path, true, what, what, &size), path);
    const auto tooLarge = [&] { return FileSystemError(what, path, std::make_error_code(std::errc::file_too_large)); };
    if (size > maxBytes) throw tooLarge();
    std::string bytes;
    try {
        bytes = file.readFrom(maxBytes, size);
    } catch (const fs::filesystem_error& error) {
        if (error.code() == std::errc::file_too_large) throw;
        throw FileSystemError(what, path, error.code());
    }
    if (bytes.size() > maxBytes) throw tooLarge();
    return bytes;
}

std::string RegularFile::readUpTo(std::uintmax_t maxBytes) const {
    struct stat status {};
    return readFrom(maxBytes, ::fstat(fd_, &status) == 0 ? static_cast<std::uintmax_t>(std::max<off_t>(status.st_size, 0)) : 0);
}

std::string RegularFile::readFrom(std::uintmax_t maxBytes, std::uintmax_t size) const {
    // Never more than one byte past the bound: that byte tells that the file is larger.
    const std::uintmax_t limit = maxBytes == unbounded ? maxBytes : maxBytes + 1;
    // Reads into `buffer` until it is full or the file ends; the bytes read.
    const auto fill = [&](char* buffer, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t count = ::read(fd_, buffer + done, size - done);
            if (count < 0) {
                if (errno == EINTR) continue;
                throw FileSystemError("Cannot read the file", path_, systemError(errno));
            }
            if (count == 0) break;
            done += static_cast<std::size_t>(count);
        }
        return done;
    };
    std::string bytes;
    // As much room as the file holds, and no more: most files are read whole by the first reads.
    if (size > 0) {
        const std::uintmax_t expected = std::min(size, limit);
        if (expected > bytes.max_size()) throw FileSystemError("Cannot read the file", path_, systemError(ENOMEM));
        bytes.resize(static_cast<std::size_t>(expected));
        bytes.resize(fill(bytes.data(), bytes.size()));
        // Shorter than its size said (it shrank meanwhile), or as long as the bound allows: done.
        if (bytes.size() < expected || bytes.size() >= limit) return bytes;
    }
    // The file grew since it was measured, or tells no size (a file of the kernel's): read on in pieces
    // from a buffer of its own, and take room only for what arrives.
    char piece[1 << 16];
    for (;;) {
        const std::uintmax_t left = limit - std::min<std::uintmax_t>(limit, bytes.size());
        const std::size_t count = fill(piece, static_cast<std::size_t>(std::min<std::uintmax_t>(left, sizeof piece)));
        // Room for what the file holds by now (and a quarter more while it keeps growing), rather than
        // twice what was read so far.
        struct stat status {};
        if (bytes.size() + count > bytes.capacity() && ::fstat(fd_, &status) == 0) {
            const std::uintmax_t needed = bytes.size() + count;
            const std::uintmax_t now = std::max<std::uintmax_t>(static_cast<std::uintmax_t>(status.st_size), needed + needed / 4);
            const std::uintmax_t room = std::min(now, limit);  // never less than `needed`
            // A string of its own with that room: the string's reserve would double its room instead.
            if (room <= bytes.max_size()) {
                std::string grown;
                grown.reserve(static_cast<std::size_t>(room));
                grown.append(bytes);
                bytes.swap(grown);
            }
        }
        bytes.append(piece, count);
        if (count < sizeof piece || bytes.size() >= limit) return bytes;
    }
}

RegularFile::RegularFile(RegularFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

int RegularFile::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

std::uintmax_t RegularFile::size() const {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) throw FileSystemError("Cannot read the file", path_, systemError(errno));
    return static_cast<std::uintmax_t>(status.st_size);
}

bool RegularFile::lockExclusive(bool wait, const CancellationToken& cancellation, const std::function<void()>& onWait,
                                const std::string& what) const {
    bool announced = false;
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
        const int error = errno;
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK) throw FileSystemError(what, path_, systemError(error));
        if (!wait) return false;
        if (!announced) {
            announced = true;
            if (onWait) onWait();
        }
        Clock::system()->sleep(0.05, cancellation);
    }
}

}  // namespace platform
