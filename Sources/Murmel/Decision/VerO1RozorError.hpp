#pragma once
// The failures of the VER-O1-ROZOR option scorer: its loading and validation, and scoring. what() is the
// case's description.
#include "Platform/PrintableError.hpp"

#include <stdexcept>
#include <string>

namespace murmel {

class VerO1RozorError : public platform::RuntimeError {
public:
    enum class Code { invalidOptionCount, emptyOption, invalidModel, invalidOutput, emptyContext };

    // "VER-O1-ROZOR requires 2–32 options; received <count>."
    static VerO1RozorError invalidOptionCount(int count);
    // "VER-O1-ROZOR option <index> is empty."
    static VerO1RozorError emptyOption(int index);
    // "Invalid VER-O1-ROZOR model: " + text
    static VerO1RozorError invalidModel(const std::string& text);
    // "Invalid VER-O1-ROZOR output: " + text
    static VerO1RozorError invalidOutput(const std::string& text);
    // "VER-O1-ROZOR requires a nonempty context."
    static VerO1RozorError emptyContext();

    Code code() const { return code_; }
    int number() const { return number_; }               // the count or index of the first two cases
    const std::string& text() const { return text_; }    // the text of invalidModel and invalidOutput

    // The same case with the same payload.
    bool operator==(const VerO1RozorError& other) const { return code_ == other.code_ && number_ == other.number_ && text_ == other.text_; }

private:
    VerO1RozorError(Code code, int number, std::string text, const std::string& description);

    Code code_;
    int number_ = 0;
    std::string text_;
};

}  // namespace murmel
