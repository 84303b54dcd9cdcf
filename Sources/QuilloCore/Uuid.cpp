/*
 * Makes random version-4 identifiers, reads and writes their 36-character text form, and hashes
 * their bytes. The random source sits in a function-local slot guarded by one function-local
 * mutex, so setRandomSource and the constructor may run on any thread. The constructor copies the
 * source under the lock and calls it after releasing it, so a slow source, or one that itself
 * calls setRandomSource, neither holds up other threads nor deadlocks.
 */
#include "QuilloCore/Uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

namespace quillo {
namespace {

// Either case is accepted; -1 marks a non-hex character, which fromString rejects.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Text indices of the four hyphens in the 8-4-4-4-12 layout.
bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

std::mutex& sourceMutex() {
    static std::mutex mutex;
    return mutex;
}

// Empty: the system's source.
Uuid::RandomSource& sourceSlot() {
    // A default-constructed std::function, so the constructor sees it as empty and falls back to
    // getrandom.
    static Uuid::RandomSource source;
    return source;
}

}  // namespace

void Uuid::systemRandomBytes(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        // getrandom may fill fewer bytes than asked, so the loop adds each count and asks for the
        // rest; an interrupted call is retried.
        const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "no random bytes for an identifier");
        }
        filled += static_cast<std::size_t>(n);
    }
}

Uuid::RandomSource Uuid::setRandomSource(RandomSource source) {
    std::lock_guard lock(sourceMutex());
    return std::exchange(sourceSlot(), std::move(source));
}

Uuid::Uuid() {
    RandomSource source;
    {
        std::lock_guard lock(sourceMutex());
        source = sourceSlot();
    }
    if (source) {
        source(bytes_);
    } else {
        systemRandomBytes(bytes_);
    }
    // Keeps the low nibble and forces the high nibble to 4, e.g. 0xAB becomes 0x4B; for byte 8 the
    // top two bits become 10, e.g. 0xFF becomes 0xBF.
    bytes_[6] = static_cast<std::uint8_t>((bytes_[6] & 0x0F) | 0x40);  // version 4
    bytes_[8] = static_cast<std::uint8_t>((bytes_[8] & 0x3F) | 0x80);  // variant 1
}

std::optional<Uuid> Uuid::fromString(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t byte = 0;
    // i steps past each hyphen or over one digit pair, so 32 digits fill exactly 16 bytes and the
    // last pair read is at indices 34 and 35.
    for (std::size_t i = 0; i < text.size();) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0 || isHyphenPosition(i + 1)) return std::nullopt;
        bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::uuidString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[bytes_[i] >> 4];
        out += digits[bytes_[i] & 0x0F];
    }
    return out;
}

}  // namespace quillo

// The 64-bit FNV-1a hash over the 16 bytes, so equal identifiers hash alike.
std::size_t std::hash<quillo::Uuid>::operator()(const quillo::Uuid& id) const noexcept {
    std::size_t h = 1469598103934665603ull;
    for (std::uint8_t b : id.bytes()) h = (h ^ b) * 1099511628211ull;
    return h;
}
