#include "Platform/AudioIO/MappedFile.hpp"

#include "Platform/DomainError.hpp"
#include "Platform/RegularFile.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace platform {

namespace {
[[noreturn]] void failMapping(const std::filesystem::path& path, int error, const std::string& reason) {
    throw DomainError("POSIX", error, "The file \u201C" + path.filename().string() + "\u201D could not be read: " + reason);
}
}  // namespace

std::shared_ptr<const MappedFile> MappedFile::map(const std::filesystem::path& path) {
    // Opened once, never waiting for the writer of a FIFO or on a device; anything but a regular file is
    // refused, in words that say what stands there.
    std::optional<RegularFile> file;
    std::size_t size = 0;
    try {
        file.emplace(RegularFile::openForReadingAs(path, "Cannot map the file"));
        size = static_cast<std::size_t>(file->size());
    } catch (const std::filesystem::filesystem_error& error) {
        failMapping(path, error.code().value(), RegularFile::reasonOf(error));
    }
    if (size == 0) return std::shared_ptr<const MappedFile>(new MappedFile(nullptr, 0));
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file->descriptor(), 0);
    const int error = errno;
    if (address == MAP_FAILED) failMapping(path, error, std::strerror(error));
    return std::shared_ptr<const MappedFile>(new MappedFile(static_cast<const std::uint8_t*>(address), size));
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

}  // namespace platform
