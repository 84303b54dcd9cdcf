#pragma once
// The error every synthesis engine shares; each case carries one text.
#include "Platform/PrintableError.hpp"

#include <stdexcept>
#include <string>

namespace murmel {

class TTSError : public platform::RuntimeError {
public:
    enum class Code { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    // "Download failed: " + text.
    static TTSError downloadFailed(std::string text);
    // "Model " + text + " is corrupted".
    static TTSError corruptedModel(std::string text);
    // "Model " + text + " not found".
    static TTSError modelNotFound(std::string text);
    // "Processing failed: " + text.
    static TTSError processingFailed(std::string text);

    Code code() const noexcept { return code_; }
    const std::string& text() const noexcept { return text_; }
    std::string errorDescription() const { return what(); }

private:
    TTSError(Code code, std::string text, const std::string& description);

    Code code_;
    std::string text_;
};

}  // namespace murmel
