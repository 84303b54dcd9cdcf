/*
 * Gives the fuzz targets their shared tools. A ByteReader keeps one position that every read
 * advances, so a target gets the same values only by reading them in the same order. scratchFolder
 * makes one mkdtemp folder per process on first call and registers its removal at exit, and
 * freshFolder and the file helpers work beneath it. A broken property goes through fail, which
 * aborts so libFuzzer keeps the input.
 */
#include "FuzzSupport.hpp"

#include "Murmel/Shared/AppLogger.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace fuzz {

// The %.* form prints the view by its length, since it need not end in a null; the flush comes
// first because abort does not flush stdio streams.
void fail(std::string_view what) {
    std::fprintf(stderr, "\n==FUZZ== %.*s\n", static_cast<int>(what.size()), what.data());
    std::fflush(stderr);
    std::abort();
}

// Past the end it gives 0 without moving, so every later read also gives 0.
std::uint8_t ByteReader::byte() { return position_ < bytes_.size() ? bytes_[position_++] : 0; }

// A bound of 0 or 1 reads no byte; above 256 two bytes join high byte first, so 0x01, 0x02 with
// bound 1000 gives 258, and two bytes reach at most 65535 before the modulo.
std::uint32_t ByteReader::below(std::uint32_t bound) {
    if (bound <= 1) return 0;
    std::uint32_t value = byte();
    if (bound > 256) value = (value << 8) | byte();
    return value % bound;
}

std::string ByteReader::string(std::size_t maximumLength) {
    std::string out;
    while (position_ < bytes_.size() && out.size() < maximumLength) {
        const char c = static_cast<char>(bytes_[position_++]);
        if (c == '\\' && position_ < bytes_.size()) {
            if (bytes_[position_] != '\\') break;
            ++position_;
        }
        out.push_back(c);
    }
    return out;
}

std::string ByteReader::rest() {
    std::string out(reinterpret_cast<const char*>(bytes_.data()) + position_, bytes_.size() - position_);
    position_ = bytes_.size();
    return out;
}

namespace {
std::filesystem::path makeScratch() {
    const char* base = std::getenv("TMPDIR");
    // TMPDIR counts only when it is an absolute path; mkdtemp overwrites the XXXXXX of pattern in
    // place, so pattern then names the made folder.
    std::filesystem::path root = base && *base == '/' ? base : "/tmp";
    std::string pattern = (root / "quillo-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a scratch folder under " + root.string());
    return pattern;
}
}  // namespace

const std::filesystem::path& scratchFolder() {
    // Never destroyed: the exit handler that removes the folder runs after the destructors of statics
    // made before it was registered, and a static path here would already be gone by then (every run
    // left its folder behind).
    static const std::filesystem::path* const folder = [] {
        const auto* made = new std::filesystem::path(makeScratch());
        std::atexit([] {
            std::error_code ignored;
            // By now the static is set, so this call returns the same path and makes no new
            // folder.
            std::filesystem::remove_all(scratchFolder(), ignored);
        });
        return made;
    }();
    return *folder;
}

std::filesystem::path freshFolder(const std::string& name) {
    const auto folder = scratchFolder() / name;
    std::error_code ignored;
    // Removal errors are ignored, but create_directories throws when the folder cannot be made.
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder);
    return folder;
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail("cannot write " + path.string());
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t value = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2, value = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, value = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, value = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            value = (value << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // The table holds the least value each length may encode, refusing overlong forms: C0 80
        // decodes to 0, below 0x80; ED A0 80 gives the surrogate 0xD800 and F4 90 80 80 gives
        // 0x110000.
        if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

void quietLogs() {
    murmel::AppLogger::setMinimumLevel(murmel::AppLogger::Level::fault);
    murmel::AppLogger::setMirrorsToConsole(false);
}

}  // namespace fuzz
