#pragma once
// The application's own failures. Failures of the speech library and of the platform are passed on as
// they are; only the dictation core's own conditions become a QuilloError.
#include "Platform/PrintableError.hpp"

#include <stdexcept>
#include <string>

namespace quillo {

class QuilloError : public platform::RuntimeError {
public:
    enum class Code {
        audioFormat = 0,            // no format converter for the microphone's format; carries a detail text
        modelNotLoaded = 1,         // transcription asked for before a recogniser is held
        microphoneUnavailable = 2,  // the input reports no usable format
    };

    static QuilloError audioFormat(std::string detail);
    static QuilloError modelNotLoaded();
    static QuilloError microphoneUnavailable();

    Code code() const noexcept { return code_; }
    // The detail of audioFormat; "" for the other cases.
    const std::string& detail() const noexcept { return detail_; }
    // The description in the interface language in force at this call. what() holds the description in
    // the language in force when the error was made.
    std::string localizedDescription() const;
    static std::string describe(Code code, const std::string& detail);

    friend bool operator==(const QuilloError& a, const QuilloError& b) {
        return a.code_ == b.code_ && a.detail_ == b.detail_;
    }

private:
    QuilloError(Code code, std::string detail);

    Code code_;
    std::string detail_;
};

}  // namespace quillo
