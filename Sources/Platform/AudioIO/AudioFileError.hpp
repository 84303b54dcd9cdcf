#pragma once
// Failures of reading and writing audio files: the file reader's and writer's own error, passed through by
// the converters.
#include "Platform/DomainError.hpp"

#include <string>

namespace platform {

class AudioFileError : public DomainError {
public:
    enum class Code : long {
        openFailed = 1,         // missing, unreadable, or not a container the decoder library knows
        noAudioStream = 2,      // a readable file without any audio in it
        unsupportedFormat = 3,  // audio the decoder library cannot decode
        readFailed = 4,         // damaged data met while reading
        endedEarly = 5,         // the file holds fewer frames than it declares (truncated)
        invalidBuffer = 6,      // a read or write with a buffer whose format is not the processing format
        createFailed = 7,       // the file or its encoder could not be set up (settings, folder, permissions)
        writeFailed = 8,        // encoding or writing failed part-way (disk full, I/O error)
    };

    static constexpr const char* domainName = "AudioFile";

    AudioFileError(Code code, const std::string& description)
        : DomainError(domainName, static_cast<long>(code), description), kind_(code) {}

    Code kind() const noexcept { return kind_; }

private:
    Code kind_;
};

}  // namespace platform
