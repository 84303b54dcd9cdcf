#pragma once
// The error of the Chatterbox engines and their support code: a case, its payload and an English
// description as what().
#include "Platform/PrintableError.hpp"

#include <stdexcept>
#include <string>

namespace murmel {

class ChatterboxError : public platform::RuntimeError {
public:
    enum class Code {
        downloadFailed,
        modelNotFound,
        malformedAsset,
        unsupportedLanguage,
        textTooLong,
        generationTooLong,
        processingFailed,
        invalidArgument,
    };

    // "Chatterbox download failed: " + message.
    static ChatterboxError downloadFailed(std::string message);
    // "Chatterbox model not found: " + message.
    static ChatterboxError modelNotFound(std::string message);
    // "Chatterbox asset is malformed: " + message.
    static ChatterboxError malformedAsset(std::string message);
    // The malformedAsset case for a voice whose `rows` conditioning rows leave no room for text in the
    // prefill window of `window` positions, which holds at most `maxRows` of them: "the voice's
    // conditioning has <rows> rows, longer than the model's context allows (at most <maxRows> of its
    // <window> prefill positions)".
    static ChatterboxError voiceLongerThanContext(int rows, int maxRows, int window);
    // Names the code and lists the supported codes in ascending order.
    static ChatterboxError unsupportedLanguage(std::string code);
    // Text ids (framing ids included) beyond the prefill window left by the voice's conditioning;
    // `atLeast` when `tokens` is the fewest the text could become, found before it was tokenized.
    static ChatterboxError textTooLong(int tokens, int max, bool atLeast = false);
    // Generated speech tokens beyond the flow bucket left by the voice's prompt tokens.
    static ChatterboxError generationTooLong(int tokens, int max);
    // "Chatterbox synthesis failed: " + message.
    static ChatterboxError processingFailed(std::string message);
    // "Chatterbox invalid argument <name>: <reason>": a caller's setting that cannot work, refused before
    // any model runs; message() is the name.
    static ChatterboxError invalidArgument(std::string name, std::string reason);

    Code code() const noexcept { return code_; }
    // The message or language code the case carries; empty for the two counting cases.
    const std::string& message() const noexcept { return message_; }
    int tokens() const noexcept { return tokens_; }
    int max() const noexcept { return max_; }

private:
    ChatterboxError(Code code, std::string message, int tokens, int max, const std::string& description);

    Code code_;
    std::string message_;
    int tokens_;
    int max_;
};

}  // namespace murmel
