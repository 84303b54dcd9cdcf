/*
 * Builds each ChatterboxError case through a named factory that fills in the code, the payload and
 * an English description. Only the two counting cases set tokens and max; the others leave them 0.
 */
#include "Murmel/TTS/Chatterbox/ChatterboxError.hpp"

#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "Platform/PrintableError.hpp"

namespace murmel {

// The description goes to the base class as the what() text; the other members are the structured
// payload.
ChatterboxError::ChatterboxError(Code code, std::string message, int tokens, int max, const std::string& description)
    : platform::RuntimeError(description), code_(code), message_(std::move(message)), tokens_(tokens), max_(max) {}

ChatterboxError ChatterboxError::downloadFailed(std::string message) {
    const std::string description = "Chatterbox download failed: " + message;
    return ChatterboxError(Code::downloadFailed, std::move(message), 0, 0, description);
}

ChatterboxError ChatterboxError::modelNotFound(std::string message) {
    const std::string description = "Chatterbox model not found: " + message;
    return ChatterboxError(Code::modelNotFound, std::move(message), 0, 0, description);
}

ChatterboxError ChatterboxError::malformedAsset(std::string message) {
    const std::string description = "Chatterbox asset is malformed: " + message;
    return ChatterboxError(Code::malformedAsset, std::move(message), 0, 0, description);
}

// Carries Code::malformedAsset and the whole sentence as its message, so callers cannot tell it
// apart from other malformed assets by its code.
ChatterboxError ChatterboxError::voiceLongerThanContext(int rows, int maxRows, int window) {
    return malformedAsset("the voice's conditioning has " + std::to_string(rows) + " rows, longer than the model's context allows (at most " +
                          std::to_string(maxRows) + " of its " + std::to_string(window) + " prefill positions)");
}

ChatterboxError ChatterboxError::unsupportedLanguage(std::string code) {
    std::string supported;
    // Joined with commas, for instance "ar, da, de" at the start.
    for (const auto& language : ChatterboxConstants::supportedLanguages()) {  // a std::set: ascending
        if (!supported.empty()) supported += ", ";
        supported += language;
    }
    const std::string description = "Chatterbox language '" + code +
                                    "' is not supported by this engine's text front end yet "
                                    "(needs language-specific text preprocessing). Supported: " +
                                    supported;
    // The message is the rejected code itself, not the description.
    return ChatterboxError(Code::unsupportedLanguage, std::move(code), 0, 0, description);
}

ChatterboxError ChatterboxError::textTooLong(int tokens, int max, bool atLeast) {
    // With atLeast, tokens 300 and max 222, this reads "at least 300 BPE tokens but the usable
    // budget is 222".
    const std::string description = std::string("Text tokenizes to ") + (atLeast ? "at least " : "") + std::to_string(tokens) +
                                    " BPE tokens but the usable budget is " + std::to_string(max) +
                                    " (the prefill window minus the voice's conditioning); split the text";
    // The message is empty; the counts travel in tokens and max.
    return ChatterboxError(Code::textTooLong, {}, tokens, max, description);
}

ChatterboxError ChatterboxError::generationTooLong(int tokens, int max) {
    // The budget divided by 25, with one decimal: a max of 450 is shown as 18.0 seconds.
    const std::string seconds = fixedDecimal(static_cast<double>(max) / 25.0, 1);
    const std::string description = "Generated " + std::to_string(tokens) + " speech tokens but the usable budget is " +
                                    std::to_string(max) + " \u2248 " + seconds +
                                    " s of audio (the flow bucket minus the voice's prompt tokens); split the text "
                                    "or load ChatterboxNanoOutputCapacity.extended (Nano only)";
    return ChatterboxError(Code::generationTooLong, {}, tokens, max, description);
}

ChatterboxError ChatterboxError::invalidArgument(std::string name, std::string reason) {
    const std::string description = "Chatterbox invalid argument " + name + ": " + reason;
    // The payload is the argument's name; the reason appears only in the description.
    return ChatterboxError(Code::invalidArgument, std::move(name), 0, 0, description);
}

ChatterboxError ChatterboxError::processingFailed(std::string message) {
    const std::string description = "Chatterbox synthesis failed: " + message;
    // As with the download and model errors, the message keeps just the detail, without the
    // prefix.
    return ChatterboxError(Code::processingFailed, std::move(message), 0, 0, description);
}

}  // namespace murmel
