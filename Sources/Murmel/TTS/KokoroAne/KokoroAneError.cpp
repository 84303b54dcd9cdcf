#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"

#include <utility>

namespace murmel {

KokoroAneError::KokoroAneError(Code code, const std::string& description) : std::runtime_error(description), code_(code) {}

KokoroAneError KokoroAneError::modelNotLoaded(std::string name) {
    KokoroAneError error(Code::modelNotLoaded, "KokoroAne model '" + name + "' not loaded. Call initialize() first.");
    error.text_ = std::move(name);
    return error;
}

KokoroAneError KokoroAneError::inputProcessingFailed(std::string message) {
    KokoroAneError error(Code::inputProcessingFailed, "KokoroAne input processing failed: " + message);
    error.text_ = std::move(message);
    return error;
}

}  // namespace murmel
