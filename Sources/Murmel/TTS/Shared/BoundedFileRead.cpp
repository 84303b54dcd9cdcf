#include "Murmel/TTS/Shared/BoundedFileRead.hpp"

#include "Platform/PrintableError.hpp"
#include "Platform/RegularFile.hpp"

#include <optional>

namespace murmel {

namespace fs = std::filesystem;

BoundedFileRead::Error::Error(Code code, const std::string& description, std::uintmax_t bytes, std::uintmax_t bound)
    : platform::RuntimeError(description), code_(code), bytes_(bytes), bound_(bound) {}

std::string BoundedFileRead::read(const fs::path& file, std::uintmax_t maxBytes, const std::string& kind) {
    const auto tooLarge = [&](std::uintmax_t bytes) {
        return Error(Error::Code::tooLarge,
                     std::to_string(bytes) + " bytes, more than " + kind + " can take (" + std::to_string(maxBytes) + " bytes at most)",
                     bytes, maxBytes);
    };
    const auto unreadable = [](const std::string& reason) { return Error(Error::Code::unreadable, reason); };
    // One open, checked and read: the path is never looked at again, so nothing put in the file's place
    // meanwhile (a FIFO that would block the read, a larger file) is what gets read.
    std::optional<platform::RegularFile> opened;
    std::uintmax_t size = 0;
    try {
        opened.emplace(platform::RegularFile::openForReading(file));
        size = opened->size();
    } catch (const platform::RegularFile::NotRegular& error) {
        throw unreadable("not a regular file but " + error.kind());
    } catch (const fs::filesystem_error& error) {
        throw unreadable(error.code().message());
    }
    if (size > maxBytes) throw tooLarge(size);

    // Read to the end, never past the bound: the file may have grown since its size was taken.
    std::string bytes;
    try {
        bytes = opened->readUpTo(maxBytes);
    } catch (const fs::filesystem_error& error) {
        throw unreadable(error.code().message());
    }
    if (bytes.size() > maxBytes) throw tooLarge(maxBytes + 1);
    return bytes;
}

}  // namespace murmel
