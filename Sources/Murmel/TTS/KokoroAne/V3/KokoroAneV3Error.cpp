/*
 * Turns each error code into a printable description of the form code("text") for the
 * runtime-error base. The bare text and the code are kept apart, so callers can branch on code()
 * and read text() without unpicking the description.
 */
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Error.hpp"

#include "Platform/PrintableError.hpp"

namespace murmel {
namespace {

std::string kokoroV3ErrorDescription(KokoroAneV3Error::Code code, const std::string& text) {
    switch (code) {
        case KokoroAneV3Error::Code::invalidInput: return "invalidInput(\"" + text + "\")";
        case KokoroAneV3Error::Code::missingOutput: return "missingOutput(\"" + text + "\")";
        case KokoroAneV3Error::Code::missingModel: return "missingModel(\"" + text + "\")";
    }
    // Reached only when the code holds a value outside the three enumerators; the description is
    // then the text with no wrapper.
    return text;
}

}  // namespace

// The base is initialised before the members. So the description is built from text before text is
// moved into text_, and swapping this order would format an empty string.
KokoroAneV3Error::KokoroAneV3Error(Code code, std::string text)
    : platform::RuntimeError(kokoroV3ErrorDescription(code, text)), code_(code), text_(std::move(text)) {}

KokoroAneV3Error KokoroAneV3Error::invalidInput(std::string message) { return {Code::invalidInput, std::move(message)}; }
KokoroAneV3Error KokoroAneV3Error::missingOutput(std::string name) { return {Code::missingOutput, std::move(name)}; }
KokoroAneV3Error KokoroAneV3Error::missingModel(std::string name) { return {Code::missingModel, std::move(name)}; }

}  // namespace murmel
