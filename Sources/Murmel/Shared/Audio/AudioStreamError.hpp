/*
 * Holds the two strategy enums AudioStream takes and the error it throws; errors carry a Code and
 * compare equal exactly when their codes match.
 */
#pragma once
// Construction failures of AudioStream; what() is the case name.
#include "Platform/PrintableError.hpp"

#include <stdexcept>

namespace murmel {

enum class AudioStreamChunkingStrategy { useFixedSkip, useMostRecent };
enum class AudioStreamStartupStrategy { startSilent, rampUpChunkSize, waitForFullChunk };

class AudioStreamError : public platform::RuntimeError {
public:
    enum class Code { bufferTooSmall, invalidChunkSkip, invalidChunkDuration };

    explicit AudioStreamError(Code code) : platform::RuntimeError(name(code)), code_(code) {}
    Code code() const noexcept { return code_; }
    bool operator==(const AudioStreamError& other) const { return code_ == other.code_; }

private:
    static const char* name(Code code) {
        switch (code) {
            case Code::bufferTooSmall: return "bufferTooSmall";
            case Code::invalidChunkSkip: return "invalidChunkSkip";
            case Code::invalidChunkDuration: return "invalidChunkDuration";
        }
        // Reached only for a value outside the three enumerators, such as one cast from an
        // integer.
        return "AudioStreamError";
    }
    Code code_;
};

}  // namespace murmel
