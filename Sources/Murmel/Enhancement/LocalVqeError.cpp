/*
 * Builds each error case with its fixed description, which the base class carries as what(), and
 * keeps the case's own fields (text or the two sample counts) beside it.
 */
#include "Murmel/Enhancement/LocalVqeError.hpp"

#include "Platform/PrintableError.hpp"

namespace murmel {

LocalVqeError::LocalVqeError(Code code, std::string text, std::int64_t mic, std::int64_t reference,
                             const std::string& description)
    : platform::RuntimeError(description), code_(code), text_(std::move(text)), mic_(mic), reference_(reference) {}

LocalVqeError LocalVqeError::modelLoadingFailed(std::string text) {
    const std::string description = "Failed to load LocalVQE model: " + text;
    // The description is built before text is moved into the error.
    return LocalVqeError(Code::modelLoadingFailed, std::move(text), 0, 0, description);
}

LocalVqeError LocalVqeError::lengthMismatch(std::int64_t mic, std::int64_t reference) {
    const std::string description = "LocalVQE mic (" + std::to_string(mic) + ") and reference (" +
                                    std::to_string(reference) + ") sample counts differ";
    // Only this case fills the sample counts; the other cases pass 0 and 0.
    return LocalVqeError(Code::lengthMismatch, {}, mic, reference, description);
}

LocalVqeError LocalVqeError::modelProcessingFailed(std::string text) {
    const std::string description = "LocalVQE processing failed: " + text;
    return LocalVqeError(Code::modelProcessingFailed, std::move(text), 0, 0, description);
}

LocalVqeError LocalVqeError::notInitialized() {
    return LocalVqeError(Code::notInitialized, {}, 0, 0, "LocalVQE not initialized");
}

}  // namespace murmel
