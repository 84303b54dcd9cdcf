/*
 * Builds each error case in its factory. The factory composes the full message, passes it to the
 * runtime-error base as the description, and keeps the raw reason and, for a missing model, the
 * location beside it.
 */
#include "Murmel/ASR/AsrModelsError.hpp"

#include "Platform/PrintableError.hpp"

namespace murmel {

AsrModelsError::AsrModelsError(Code code, std::string reason, std::filesystem::path location,
                               const std::string& description)
    : platform::RuntimeError(description), code_(code), reason_(std::move(reason)), location_(std::move(location)) {}

// The model name becomes reason(), so a caller can tell which model was missing without parsing
// the message.
AsrModelsError AsrModelsError::modelNotFound(std::string name, std::filesystem::path location) {
    const std::string description = "ASR model '" + name + "' not found at: " + location.string();
    return AsrModelsError(Code::modelNotFound, std::move(name), std::move(location), description);
}

AsrModelsError AsrModelsError::downloadFailed(std::string reason) {
    const std::string description = "Failed to download ASR models: " + reason;
    // The three cases that carry only a reason pass an empty location, and location() reports that
    // empty path for them.
    return AsrModelsError(Code::downloadFailed, std::move(reason), {}, description);
}

AsrModelsError AsrModelsError::loadingFailed(std::string reason) {
    const std::string description = "Failed to load ASR models: " + reason;
    return AsrModelsError(Code::loadingFailed, std::move(reason), {}, description);
}

AsrModelsError AsrModelsError::modelCompilationFailed(std::string reason) {
    const std::string description =
        "Failed to compile ASR models: " + reason + ". Try deleting the models and re-downloading.";
    return AsrModelsError(Code::modelCompilationFailed, std::move(reason), {}, description);
}

}  // namespace murmel
