/*
 * Builds the engine's errors. Each factory fills in a fixed English message and also stores its
 * raw arguments in typed fields, so callers can switch on code() and read the payload without
 * parsing text. The constructor is private, so these factories are the only way to make one.
 * Fields a case does not set keep their defaults: empty strings, path and list, zero counts, the
 * english variant and a null exception.
 */
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"

#include "Murmel/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "Platform/PrintableError.hpp"

#include <utility>

namespace murmel {

// The description goes to the base class; the code is kept for code().
KokoroAneError::KokoroAneError(Code code, const std::string& description) : platform::RuntimeError(description), code_(code) {}

KokoroAneError KokoroAneError::modelNotLoaded(std::string name) {
    // The message is built before `name` is moved into text_, because the move may leave `name`
    // empty.
    KokoroAneError error(Code::modelNotLoaded, "KokoroAne model '" + name + "' not loaded. Call initialize() first.");
    error.text_ = std::move(name);
    return error;
}

KokoroAneError KokoroAneError::downloadFailed(std::string message) {
    KokoroAneError error(Code::downloadFailed, "KokoroAne download failed: " + message);
    error.text_ = std::move(message);
    return error;
}

KokoroAneError KokoroAneError::vocabMissing(std::filesystem::path location) {
    KokoroAneError error(Code::vocabMissing, "KokoroAne vocab.json not found at " + location.string() + ".");
    error.location_ = std::move(location);
    return error;
}

KokoroAneError KokoroAneError::vocabParseFailed(std::filesystem::path location, std::string reason) {
    KokoroAneError error(Code::vocabParseFailed, "KokoroAne vocab.json at " + location.string() + " is malformed: " + reason);
    error.location_ = std::move(location);
    error.text_ = std::move(reason);
    return error;
}

KokoroAneError KokoroAneError::voicePackMissing(std::filesystem::path location) {
    KokoroAneError error(Code::voicePackMissing, "KokoroAne voice pack not found at " + location.string() + ".");
    error.location_ = std::move(location);
    return error;
}

KokoroAneError KokoroAneError::voiceNotFound(std::string voice, KokoroAneVariant variant, std::vector<std::string> available) {
    std::string names;
    // Joins the names with ", ": {"ef_dora", "em_santa"} gives "ef_dora, em_santa", and an empty
    // list leaves nothing after "Available: ". This is done before `available` is moved away.
    for (std::size_t k = 0; k < available.size(); ++k) names += (k ? ", " : "") + available[k];
    KokoroAneError error(Code::voiceNotFound, "KokoroAne voice '" + voice + "' is not available for the " +
                                                  std::string(rawValue(variant)) + " variant. Available: " + names);
    error.text_ = std::move(voice);
    error.variant_ = variant;
    error.available_ = std::move(available);
    return error;
}

KokoroAneError KokoroAneError::invalidVoicePack(std::string message) {
    KokoroAneError error(Code::invalidVoicePack, "KokoroAne voice pack is invalid: " + message);
    error.text_ = std::move(message);
    return error;
}

KokoroAneError KokoroAneError::phonemeSequenceTooLong(std::int64_t count) {
    // Reports the count against the 510-phoneme limit; only the count is stored, as the limit is a
    // constant.
    KokoroAneError error(Code::phonemeSequenceTooLong, "KokoroAne phoneme sequence has " + std::to_string(count) +
                                                           " characters (max " +
                                                           std::to_string(KokoroAneConstants::maxPhonemeLength) + ").");
    error.count_ = count;
    return error;
}

KokoroAneError KokoroAneError::inputProcessingFailed(std::string message) {
    KokoroAneError error(Code::inputProcessingFailed, "KokoroAne input processing failed: " + message);
    error.text_ = std::move(message);
    return error;
}

KokoroAneError KokoroAneError::acousticFramesExceedCap(std::int64_t have, std::int64_t cap) {
    // Both the frame count and the cap are kept, in count() and cap().
    KokoroAneError error(Code::acousticFramesExceedCap, "KokoroAne PostAlbert produced T_a=" + std::to_string(have) +
                                                            " frames > MAX_FRAMES=" + std::to_string(cap) +
                                                            ". Chunk the input.");
    error.count_ = have;
    error.cap_ = cap;
    return error;
}

KokoroAneError KokoroAneError::predictionFailed(std::string stage, std::exception_ptr underlying) {
    std::string reason = "unknown error";
    // Rethrows the stored exception only to read its what(). A null pointer, or an exception not
    // derived from std::exception, leaves "unknown error".
    try {
        if (underlying) std::rethrow_exception(underlying);
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
    }
    KokoroAneError error(Code::predictionFailed, "KokoroAne stage '" + stage + "' failed: " + reason);
    error.text_ = std::move(stage);
    // The original exception is still kept, so callers can rethrow it themselves.
    error.underlying_ = std::move(underlying);
    return error;
}

KokoroAneError KokoroAneError::unexpectedOutputShape(std::string stage, std::string expected, std::string got) {
    KokoroAneError error(Code::unexpectedOutputShape, "KokoroAne stage '" + stage + "' returned unexpected shape (expected " +
                                                          expected + ", got " + got + ").");
    error.text_ = std::move(stage);
    error.expected_ = std::move(expected);
    error.detail_ = std::move(got);
    return error;
}

KokoroAneError KokoroAneError::nonFiniteModelOutput(std::string stage, std::string output) {
    KokoroAneError error(Code::nonFiniteModelOutput,
                         "KokoroAne stage '" + stage + "' returned non-finite values in '" + output +
                             "'. The CoreML runtime mis-executed the model on this OS (seen on iOS 27 betas).");
    // The stage goes to text() and the output's name to detail().
    error.text_ = std::move(stage);
    error.detail_ = std::move(output);
    return error;
}

KokoroAneError KokoroAneError::audioConversionFailed(std::string message) {
    KokoroAneError error(Code::audioConversionFailed, "KokoroAne audio conversion failed: " + message);
    // The message is kept in text() as well as inside the description.
    error.text_ = std::move(message);
    return error;
}

}  // namespace murmel
