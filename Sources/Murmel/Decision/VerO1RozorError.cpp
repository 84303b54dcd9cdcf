/*
 * Builds each error case with its payload and the description that becomes what(). operator==
 * compares the payload fields, not the description.
 */
#include "Murmel/Decision/VerO1RozorError.hpp"

#include "Platform/PrintableError.hpp"

namespace murmel {

VerO1RozorError::VerO1RozorError(Code code, int number, std::string text, const std::string& description)
    : platform::RuntimeError(description), code_(code), number_(number), text_(std::move(text)) {}

VerO1RozorError VerO1RozorError::invalidOptionCount(int count) {
    return {Code::invalidOptionCount, count, "", "VER-O1-ROZOR requires 2\u201332 options; received " + std::to_string(count) + "."};
}

VerO1RozorError VerO1RozorError::emptyOption(int index) {
    return {Code::emptyOption, index, "", "VER-O1-ROZOR option " + std::to_string(index) + " is empty."};
}

VerO1RozorError VerO1RozorError::invalidModel(const std::string& text) {
    // The text is kept both in text() and inside the description.
    return {Code::invalidModel, 0, text, "Invalid VER-O1-ROZOR model: " + text};
}

VerO1RozorError VerO1RozorError::invalidOutput(const std::string& text) {
    return {Code::invalidOutput, 0, text, "Invalid VER-O1-ROZOR output: " + text};
}

VerO1RozorError VerO1RozorError::emptyContext() { return {Code::emptyContext, 0, "", "VER-O1-ROZOR requires a nonempty context."}; }

}  // namespace murmel
