/*
 * Maps a table file read-only after checking its exact byte size, or copies a float table out of
 * such a mapping. The mapping object becomes the owner of the returned bytes, so its pages stay
 * mapped until the last LFM3AudioBytes copy is gone.
 */
#include "Murmel/LFM3Audio/LFM3AudioTables.hpp"

#include "Murmel/LFM3Audio/LFM3AudioError.hpp"
#include "Platform/FileSystemError.hpp"
#include "Platform/RegularFile.hpp"

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace murmel {
namespace {

struct Mapping {
    void* address = nullptr;
    std::size_t length = 0;
    // Unmaps only a real mapping; a failed mmap leaves MAP_FAILED here, and that is skipped.
    ~Mapping() {
        if (address != nullptr && address != MAP_FAILED) munmap(address, length);
    }
};

[[noreturn]] void systemFailure(const std::filesystem::path& url, const char* what) {
    throw platform::FileSystemError(what, url, std::error_code(errno, std::generic_category()));
}

}  // namespace

LFM3AudioBytes::LFM3AudioBytes(std::vector<std::uint8_t> bytes) {
    // The vector is moved into its shared owner before data() is taken, so the pointer refers to
    // the memory that owner_ keeps alive.
    auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    data_ = owned->data();
    size_ = owned->size();
    owner_ = owned;
}

LFM3AudioBytes::LFM3AudioBytes(const std::uint8_t* data, std::size_t size, std::shared_ptr<const void> owner)
    : data_(data), size_(size), owner_(std::move(owner)) {}

LFM3AudioBytes LFM3AudioTables::mapped(const std::filesystem::path& url, std::int64_t expectedBytes) {
    std::error_code error;
    // An error while checking whether the file exists also counts as a missing file.
    if (!std::filesystem::exists(url, error)) throw LFM3AudioError::modelNotFound(url.filename().string());
    // Opened once and never waited on: a FIFO or a device in the table's place is refused at once.
    const int descriptor = platform::RegularFile::openForReadingAs(url, "cannot open the table").release();
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        // errno is saved across close, which may change it, so the thrown error still reports the
        // fstat failure.
        const int saved = errno;
        ::close(descriptor);
        errno = saved;
        systemFailure(url, "cannot read the table's size");
    }
    const auto actual = static_cast<std::int64_t>(status.st_size);
    if (actual != expectedBytes) {
        ::close(descriptor);
        throw LFM3AudioError::invalidModel(url.filename().string() + " is " + std::to_string(actual) +
                                           " bytes, expected " + std::to_string(expectedBytes));
    }
    // mmap rejects a length of 0, so an expected size of 0 yields owned empty bytes instead of a
    // mapping.
    if (actual == 0) {
        ::close(descriptor);
        return LFM3AudioBytes(std::vector<std::uint8_t>{});
    }
    auto mapping = std::make_shared<Mapping>();
    mapping->length = static_cast<std::size_t>(actual);
    mapping->address = ::mmap(nullptr, mapping->length, PROT_READ, MAP_PRIVATE, descriptor, 0);
    const int saved = errno;
    ::close(descriptor);
    if (mapping->address == MAP_FAILED) {
        errno = saved;
        systemFailure(url, "cannot map the table");
    }
    const auto* bytes = static_cast<const std::uint8_t*>(mapping->address);
    const std::size_t length = mapping->length;
    return LFM3AudioBytes(bytes, length, std::move(mapping));
}

std::vector<float> LFM3AudioTables::float32(const std::filesystem::path& url, std::int64_t count) {
    // The upper bound keeps count × 4 within int64.
    if (count < 0 || count > INT64_MAX / 4) throw LFM3AudioError::invalidModel(url.filename().string() + " value count");
    const LFM3AudioBytes bytes = mapped(url, count * 4);
    std::vector<float> values(static_cast<std::size_t>(count));
    if (count > 0) std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

}  // namespace murmel
