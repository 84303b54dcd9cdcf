#pragma once
// The library's errors: every error class derives from one of these, and what() is its description made
// fit to show by the one rule for text that leaves the library (messageText: printable, bounded), so that
// a path, a file's bytes or a server's words quoted in it can neither garble a terminal nor forge a line.
#include "Platform/Text/MessageText.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// An error of the standard class `Standard` (constructible from a string) whose what() is
// messageText(`description`).
template <class Standard>
class PrintableError : public Standard {
public:
    explicit PrintableError(std::string_view description) : Standard(messageText(description)) {}
    explicit PrintableError(const std::string& description) : Standard(messageText(description)) {}
    explicit PrintableError(const char* description) : Standard(messageText(description)) {}
};

using RuntimeError = PrintableError<std::runtime_error>;
using InvalidArgument = PrintableError<std::invalid_argument>;
using OutOfRange = PrintableError<std::out_of_range>;
using LogicError = PrintableError<std::logic_error>;
using LengthError = PrintableError<std::length_error>;

}  // namespace platform
