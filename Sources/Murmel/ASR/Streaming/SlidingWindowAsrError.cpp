/*
 * Builds each SlidingWindowAsrError case with its message, the exception it wraps, and a payload
 * string. It also renders any exception, and an error's case with its payload, as text for logs.
 */
#include "Murmel/ASR/Streaming/SlidingWindowAsrError.hpp"

namespace murmel {

// The stored exception is rethrown to reach its what(). A null pointer and non-standard exceptions
// both give "unknown error".
std::string SlidingWindowAsrError::describe(std::exception_ptr error) {
    if (!error) return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

SlidingWindowAsrError SlidingWindowAsrError::streamAlreadyExists(AudioSource source) {
    // The source name is used twice: in the message and as the payload that caseDescription shows.
    return {Code::streamAlreadyExists, "A stream already exists for source: " + std::string(toString(source)), nullptr,
            std::string(toString(source))};
}
SlidingWindowAsrError SlidingWindowAsrError::audioBufferProcessingFailed(std::exception_ptr underlying) {
    // The wrapped error is described once; that text goes into both the message and the payload.
    const auto text = describe(underlying);
    return {Code::audioBufferProcessingFailed, "Audio buffer processing failed: " + text, underlying, text};
}
SlidingWindowAsrError SlidingWindowAsrError::audioConversionFailed(std::exception_ptr underlying) {
    const auto text = describe(underlying);
    return {Code::audioConversionFailed, "Audio conversion failed: " + text, underlying, text};
}
SlidingWindowAsrError SlidingWindowAsrError::modelProcessingFailed(std::exception_ptr underlying) {
    const auto text = describe(underlying);
    return {Code::modelProcessingFailed, "Model processing failed: " + text, underlying, text};
}
SlidingWindowAsrError SlidingWindowAsrError::invalidConfiguration(std::string text) {
    return {Code::invalidConfiguration, "Invalid configuration: " + text, nullptr, text};
}
SlidingWindowAsrError SlidingWindowAsrError::modelsNotLoaded() { return {Code::modelsNotLoaded, "ASR models have not been loaded"}; }
SlidingWindowAsrError SlidingWindowAsrError::bufferOverflow() { return {Code::bufferOverflow, "Audio buffer overflow occurred"}; }

// The names are indexed by the Code value, so their order must match the enum's declaration order.
std::string SlidingWindowAsrError::caseDescription() const {
    static const char* const names[] = {"streamAlreadyExists", "audioBufferProcessingFailed", "audioConversionFailed",
                                        "modelProcessingFailed", "invalidConfiguration", "modelsNotLoaded",
                                        "bufferOverflow"};
    const std::string name = names[static_cast<int>(code_)];
    // modelsNotLoaded and bufferOverflow with an empty payload render as the bare name. Every
    // other case keeps its parentheses even when empty, so invalidConfiguration("") renders as
    // "invalidConfiguration()".
    return payload_.empty() && code_ >= Code::modelsNotLoaded ? name : name + "(" + payload_ + ")";
}

}  // namespace murmel
