/*
 * Builds LSEENDError values, each holding a code and a message alongside the description handed to
 * platform::RuntimeError.
 */
#include "Murmel/Diarizer/LSEEND/LSEENDError.hpp"

#include "Platform/PrintableError.hpp"

namespace murmel {

LSEENDError::LSEENDError(Code code, std::string message, const std::string& description)
    : platform::RuntimeError(description), code_(code), message_(std::move(message)) {}

LSEENDError LSEENDError::initializationFailed(std::string message) {
    return {Code::initializationFailed, message, message};
}
LSEENDError LSEENDError::inferenceFailed(std::string message) { return {Code::inferenceFailed, message, message}; }
LSEENDError LSEENDError::invalidInputSize(std::string message) { return {Code::invalidInputSize, message, message}; }
// notInitialized carries an empty message; only its description text says what went wrong.
LSEENDError LSEENDError::notInitialized() { return {Code::notInitialized, {}, "LS-EEND diarizer not initialized"}; }

}  // namespace murmel
