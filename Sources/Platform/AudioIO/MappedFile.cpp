#include "Platform/AudioIO/MappedFile.hpp"

#include "Platform/DomainError.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {

namespace {
[[noreturn]] void failMapping(const std::filesystem::path& path, int error) {
    throw DomainError("POSIX", error,
                      "The file \u201C" + path.filename().string() + "\u201D could not be read: " + std::strerror(error));
}
}  // namespace

std::shared_ptr<const MappedFile> MappedFile::map(const std::filesystem::path& path) {
    // Never waits for the writer of a FIFO or on a device: anything but a regular file is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) failMapping(path, errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        failMapping(path, error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        failMapping(path, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size == 0) {
        ::close(fd);
        return std::shared_ptr<const MappedFile>(new MappedFile(nullptr, 0));
    }
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    const int error = errno;
    ::close(fd);
    if (address == MAP_FAILED) failMapping(path, error);
    return std::shared_ptr<const MappedFile>(new MappedFile(static_cast<const std::uint8_t*>(address), size));
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

}  // namespace platform
