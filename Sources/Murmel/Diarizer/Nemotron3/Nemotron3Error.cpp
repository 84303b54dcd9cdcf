/*
 * Builds each Nemotron3Error case: the bare message is kept for message(), and the message behind
 * its case's prefix becomes what() through the RuntimeError base.
 */
#include "Murmel/Diarizer/Nemotron3/Nemotron3Error.hpp"

#include "Platform/PrintableError.hpp"

namespace murmel {

// Private, so the three factories are the only way to make one, and each code always carries its
// own prefix.
Nemotron3Error::Nemotron3Error(Code code, std::string message, const std::string& description)
    : platform::RuntimeError(description), code_(code), message_(std::move(message)) {}

Nemotron3Error Nemotron3Error::modelLoadFailed(std::string message) {
    return {Code::modelLoadFailed, message, "Failed to load Nemotron 3 diarization model: " + message};
}
Nemotron3Error Nemotron3Error::inferenceFailed(std::string message) {
    return {Code::inferenceFailed, message, "Nemotron 3 diarization inference failed: " + message};
}
Nemotron3Error Nemotron3Error::invalidState(std::string message) {
    return {Code::invalidState, message, "Invalid Nemotron 3 diarization state: " + message};
}

}  // namespace murmel
