/*
 * Implements the streaming digest over OpenSSL's EVP interface. The constructor creates and
 * initialises an EVP context held in the private Context, update feeds it, and finish reads the
 * result and drops the context, after which every call throws. File hashing opens the path once
 * through RegularFile and reads it in chunks of 1 MiB. The git blob form feeds "blob <size>" and a
 * zero byte before the content, taking the size from that same open file.
 */
#include "Platform/Crypto/Digest.hpp"

#include "Platform/FileSystemError.hpp"
#include "Platform/PrintableError.hpp"
#include "Platform/RegularFile.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <vector>
#include <system_error>
#include <unistd.h>

namespace platform {

struct Digest::Context {
    EVP_MD_CTX* ctx = nullptr;
    // Also runs when the constructor throws after creating the context, so a context whose
    // initialisation failed is still released.
    ~Context() { EVP_MD_CTX_free(ctx); }
};

namespace {

const EVP_MD* mdFor(Digest::Algorithm algorithm) {
    // Any algorithm other than sha256 selects SHA-1.
    return algorithm == Digest::Algorithm::sha256 ? EVP_sha256() : EVP_sha1();
}

[[noreturn]] void throwFileError(const char* what, const std::filesystem::path& file, int error) {
    throw FileSystemError(what, file, std::error_code(error, std::generic_category()));
}

}  // namespace

Digest::Digest(Algorithm algorithm) : algorithm_(algorithm), context_(std::make_unique<Context>()) {
    context_->ctx = EVP_MD_CTX_new();
    if (context_->ctx == nullptr || EVP_DigestInit_ex(context_->ctx, mdFor(algorithm), nullptr) != 1) {
        throw RuntimeError("Cannot initialise the message digest");
    }
}

Digest::~Digest() = default;
// A moved-from digest has no context, so using it throws as it would after finish().
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

Digest Digest::gitBlobSHA1(std::uint64_t size) {
    Digest digest(Algorithm::sha1);
    const std::string header = "blob " + std::to_string(size);
    // For size 12 the header is "blob 12" plus its zero byte, 8 bytes in all.
    digest.update(header.data(), header.size() + 1);  // the terminating zero byte belongs to the header
    return digest;
}

void Digest::update(const void* data, std::size_t size) {
    if (!context_) throw LogicError("Digest used after finish()");
    if (size == 0) return;
    if (EVP_DigestUpdate(context_->ctx, data, size) != 1) throw RuntimeError("Message digest update failed");
}

void Digest::update(std::span<const std::byte> bytes) { update(bytes.data(), bytes.size()); }

void Digest::update(std::string_view text) { update(text.data(), text.size()); }

std::vector<std::uint8_t> Digest::finish() {
    if (!context_) throw LogicError("Digest used after finish()");
    // Sized for the largest digest, then cut to the length OpenSSL reports: 32 bytes for SHA-256,
    // 20 for SHA-1.
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    const int ok = EVP_DigestFinal_ex(context_->ctx, out.data(), &length);
    // The context is dropped before the result is checked, so a failed finish also spends the
    // digest.
    context_.reset();
    if (ok != 1) throw RuntimeError("Message digest finalisation failed");
    out.resize(length);
    return out;
}

std::string Digest::finishHex() {
    const auto bytes = finish();
    return toHex(bytes);
}

std::string Digest::hex(Algorithm algorithm, std::span<const std::byte> bytes) {
    Digest digest(algorithm);
    digest.update(bytes);
    return digest.finishHex();
}

std::string Digest::hex(Algorithm algorithm, std::string_view text) {
    Digest digest(algorithm);
    digest.update(text);
    return digest.finishHex();
}

namespace {

// Feeds the bytes of `file`, from where it stands to its end, into `digest`.
void hashOpenFileInto(Digest& digest, const RegularFile& file, const std::filesystem::path& path) {
    std::vector<std::byte> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(file.descriptor(), buffer.data(), buffer.size());
        if (n < 0) {
            // A read interrupted by a signal is retried instead of failing.
            if (errno == EINTR) continue;
            throwFileError("Cannot read file for hashing", path, errno);
        }
        // A zero-byte read means the end of the file.
        if (n == 0) break;
        digest.update(buffer.data(), static_cast<std::size_t>(n));
    }
}

// The file to hash, opened once: whatever stands at its path (a FIFO, a device) never holds the caller
// up, and anything but a regular file is refused.
RegularFile openForHashing(const std::filesystem::path& file) { return RegularFile::openForReadingAs(file, "Cannot open file for hashing"); }

}  // namespace

void Digest::hashFileInto(Digest& digest, const std::filesystem::path& file) {
    hashOpenFileInto(digest, openForHashing(file), file);
}

std::string Digest::hexOfFile(Algorithm algorithm, const std::filesystem::path& file) {
    Digest digest(algorithm);
    hashFileInto(digest, file);
    return digest.finishHex();
}

std::string Digest::gitBlobSHA1HexOfFile(const std::filesystem::path& file) {
    // The size and the bytes of one open file, never of two files that stood at the path in turn.
    const RegularFile opened = openForHashing(file);
    std::uintmax_t size = 0;
    try {
        // The size comes from the already open descriptor, so the header counts exactly the bytes
        // that hashOpenFileInto will read.
        size = opened.size();
    } catch (const std::filesystem::filesystem_error& error) {
        throw FileSystemError("Cannot read file size for hashing", file, error.code());
    }
    Digest digest = gitBlobSHA1(size);
    hashOpenFileInto(digest, opened, file);
    return digest.finishHex();
}

std::string Digest::toHex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const auto b : bytes) {
        // High nibble first: byte 0x3c becomes "3c".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

}  // namespace platform
