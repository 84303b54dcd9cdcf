#include "Murmel/TTS/Shared/BoundedFileRead.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace murmel {

namespace fs = std::filesystem;

BoundedFileRead::Error::Error(Code code, const std::string& description, std::uintmax_t bytes, std::uintmax_t bound)
    : std::runtime_error(description), code_(code), bytes_(bytes), bound_(bound) {}

std::string BoundedFileRead::read(const fs::path& file, std::uintmax_t maxBytes, const std::string& kind) {
    const auto tooLarge = [&](std::uintmax_t bytes) {
        return Error(Error::Code::tooLarge,
                     std::to_string(bytes) + " bytes, more than " + kind + " can take (" + std::to_string(maxBytes) + " bytes at most)",
                     bytes, maxBytes);
    };
    const auto unreadable = [](const std::string& reason) { return Error(Error::Code::unreadable, reason); };
    std::error_code ec;
    const auto status = fs::status(file, ec);
    if (ec) throw unreadable(ec.message());
    if (!fs::is_regular_file(status)) throw unreadable(fs::exists(status) ? "not a regular file" : "No such file or directory");
    const auto size = fs::file_size(file, ec);
    if (ec) throw unreadable(ec.message());
    if (size > maxBytes) throw tooLarge(size);

    std::ifstream in(file, std::ios::binary);
    if (!in) throw unreadable(std::strerror(errno ? errno : EIO));
    // Read to the end, never past the bound: the file may have changed since its size was taken.
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) throw unreadable(std::strerror(errno ? errno : EIO));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (!in.eof()) {
        char chunk[4096];
        while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
            if (bytes.size() + static_cast<std::uintmax_t>(in.gcount()) > maxBytes) throw tooLarge(maxBytes + 1);
            bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
        }
        if (in.bad()) throw unreadable(std::strerror(errno ? errno : EIO));
    }
    return bytes;
}

}  // namespace murmel
