#pragma once
// Streaming message digests (SHA-256, SHA-1) over OpenSSL's libcrypto, with the git blob form of SHA-1
// and lower-case hexadecimal output. Feed any number of chunks, then finish once.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Digest {
public:
    enum class Algorithm { sha256, sha1 };

    explicit Digest(Algorithm algorithm);
    ~Digest();
    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    static Digest sha256() { return Digest(Algorithm::sha256); }
    static Digest sha1() { return Digest(Algorithm::sha1); }
    // SHA-1 already fed with the git blob header "blob <size>\0"; feed exactly `size` content bytes.
    static Digest gitBlobSHA1(std::uint64_t size);

    Algorithm algorithm() const noexcept { return algorithm_; }

    // Adds bytes. Throws std::logic_error after finish().
    void update(std::span<const std::byte> bytes);
    void update(std::string_view text);
    void update(const void* data, std::size_t size);

    // The digest of everything fed so far (32 bytes for SHA-256, 20 for SHA-1); the digest is then spent.
    std::vector<std::uint8_t> finish();
    // finish() as lower-case hexadecimal.
    std::string finishHex();

    // One-shot digests as lower-case hexadecimal.
    static std::string hex(Algorithm algorithm, std::span<const std::byte> bytes);
    static std::string hex(Algorithm algorithm, std::string_view text);
    // The digest of a file's bytes, read in chunks from one open descriptor; throws
    // std::filesystem::filesystem_error when it cannot be opened or read, and for anything that is no
    // regular file (platform::RegularFile::NotRegular), which is refused at once, never waited on.
    static std::string hexOfFile(Algorithm algorithm, const std::filesystem::path& file);
    // The git blob id of a file's bytes ("blob <size>\0" + content, SHA-1); same failures as hexOfFile.
    static std::string gitBlobSHA1HexOfFile(const std::filesystem::path& file);

    // Lower-case hexadecimal of any bytes.
    static std::string toHex(std::span<const std::uint8_t> bytes);

private:
    static void hashFileInto(Digest& digest, const std::filesystem::path& file);

    struct Context;
    Algorithm algorithm_;
    std::unique_ptr<Context> context_;
};

}  // namespace platform
