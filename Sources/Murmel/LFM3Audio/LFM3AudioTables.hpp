#pragma once
// The raw tables of a model pack: headerless files of little-endian values whose byte size is checked
// exactly. Large tables stay memory-mapped (pages come from the file on demand); small ones are copied
// out as 32-bit floats.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace murmel {

// Read-only bytes that stay valid while any copy of the value lives: a file mapping or owned memory.
class LFM3AudioBytes {
public:
    LFM3AudioBytes() = default;
    // Owned copy of `bytes`.
    explicit LFM3AudioBytes(std::vector<std::uint8_t> bytes);
    // Memory kept alive by `owner`.
    LFM3AudioBytes(const std::uint8_t* data, std::size_t size, std::shared_ptr<const void> owner);

    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::shared_ptr<const void> owner_;
};

struct LFM3AudioTables {
    // The file's bytes, memory-mapped, after making sure it holds exactly `expectedBytes`. Throws
    // LFM3AudioError::modelNotFound (the file name) when it is missing, invalidModel ("<name> is <n> bytes,
    // expected <m>") for another size, and std::filesystem::filesystem_error when it cannot be mapped.
    static LFM3AudioBytes mapped(const std::filesystem::path& url, std::int64_t expectedBytes);
    // The file read as exactly `count` native 32-bit floats; failures as mapped with 4 × count bytes.
    static std::vector<float> float32(const std::filesystem::path& url, std::int64_t count);
};

}  // namespace murmel
