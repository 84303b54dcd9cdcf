#pragma once
// The failures of loading and running the speech-enhancement model, each with its fixed description.
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace murmel {

class LocalVqeError : public platform::RuntimeError {
public:
    enum class Code { modelLoadingFailed, lengthMismatch, modelProcessingFailed, notInitialized };

    // "Failed to load LocalVQE model: " + text.
    static LocalVqeError modelLoadingFailed(std::string text);
    // "LocalVQE mic (" + mic + ") and reference (" + reference + ") sample counts differ".
    static LocalVqeError lengthMismatch(std::int64_t mic, std::int64_t reference);
    // "LocalVQE processing failed: " + text.
    static LocalVqeError modelProcessingFailed(std::string text);
    // "LocalVQE not initialized".
    static LocalVqeError notInitialized();

    Code code() const noexcept { return code_; }
    std::string errorDescription() const { return what(); }
    // The text of modelLoadingFailed and modelProcessingFailed; empty otherwise.
    const std::string& text() const noexcept { return text_; }
    // The two sample counts of lengthMismatch; 0 otherwise.
    std::int64_t mic() const noexcept { return mic_; }
    std::int64_t reference() const noexcept { return reference_; }

private:
    LocalVqeError(Code code, std::string text, std::int64_t mic, std::int64_t reference, const std::string& description);

    Code code_;
    std::string text_;
    std::int64_t mic_ = 0;
    std::int64_t reference_ = 0;
};

}  // namespace murmel
