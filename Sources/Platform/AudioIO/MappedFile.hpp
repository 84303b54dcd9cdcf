#pragma once
// A whole file mapped read-only into memory; the mapping lives as long as the object.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace platform {

class MappedFile {
public:
    // Maps `path`. Throws DomainError (domain "POSIX", the errno as code) when the file cannot be opened
    // or mapped. An empty file maps to no bytes.
    static std::shared_ptr<const MappedFile> map(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    const std::uint8_t* data_;
    std::size_t size_;
};

}  // namespace platform
