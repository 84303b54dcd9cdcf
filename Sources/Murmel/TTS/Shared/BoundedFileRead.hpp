#pragma once
// Reads a small file that an engine keeps beside its models and whose content has a known shape (a voice
// style, a speaker reference, a voice table), so that the shape bounds its size: a file larger than the
// bound is refused by its size alone, before a byte of it is read, and a damaged or foreign file costs
// neither memory nor time. Each engine throws its own error with the description given here.
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace murmel {

class BoundedFileRead {
public:
    BoundedFileRead() = delete;

    // Why a file was not read. The description names the cause, not the file: the caller names it.
    class Error : public platform::RuntimeError {
    public:
        enum class Code {
            unreadable,  // missing, not a regular file, or the system refused the read
            tooLarge,    // more bytes than the bound
        };
        Code code() const noexcept { return code_; }
        // For tooLarge: the bytes found (at least bound + 1 for a file that grew while read) and the bound.
        std::uintmax_t bytes() const noexcept { return bytes_; }
        std::uintmax_t bound() const noexcept { return bound_; }

    private:
        friend class BoundedFileRead;
        Error(Code code, const std::string& description, std::uintmax_t bytes = 0, std::uintmax_t bound = 0);
        Code code_;
        std::uintmax_t bytes_;
        std::uintmax_t bound_;
    };

    // The whole of `file` when it is a regular file of at most `maxBytes` bytes. `kind` names what such a
    // file holds, for the message ("a voice style"). Throws Error: tooLarge ("67108864 bytes, more than a
    // voice style can take (1089536 bytes at most)") when the file is larger, checked before reading and
    // again while reading (a file that grows meanwhile); unreadable with the system's reason otherwise.
    static std::string read(const std::filesystem::path& file, std::uintmax_t maxBytes, const std::string& kind);
};

}  // namespace murmel
