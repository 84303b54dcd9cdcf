/*
 * Builds the dictation core's own errors: each factory fixes a code and detail, the base class
 * gets the description in the language in force when the error is made, and localizedDescription()
 * reruns describe() so that a later language change shows.
 */
#include "QuilloCore/QuilloError.hpp"

#include "Platform/PrintableError.hpp"
#include "QuilloCore/Localization.hpp"

namespace quillo {

// The base class is initialised first, so describe() reads `detail` before it is moved into
// detail_.
QuilloError::QuilloError(Code code, std::string detail)
    : platform::RuntimeError(describe(code, detail)), code_(code), detail_(std::move(detail)) {}

QuilloError QuilloError::audioFormat(std::string detail) { return QuilloError(Code::audioFormat, std::move(detail)); }

QuilloError QuilloError::modelNotLoaded() { return QuilloError(Code::modelNotLoaded, ""); }

QuilloError QuilloError::microphoneUnavailable() { return QuilloError(Code::microphoneUnavailable, ""); }

std::string QuilloError::localizedDescription() const { return describe(code_, detail_); }

std::string QuilloError::describe(Code code, const std::string& detail) {
    switch (code) {
        case Code::audioFormat: return L("Ошибка аудио: " + detail, "Audio error: " + detail);
        case Code::modelNotLoaded:
            return L("Модель распознавания ещё не загружена", "The speech model isn't loaded yet");
        case Code::microphoneUnavailable: return L("Микрофон недоступен", "Microphone unavailable");
    }
    return "";
}

}  // namespace quillo
