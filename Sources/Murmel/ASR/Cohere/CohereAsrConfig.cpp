/*
 * Backs the language type with one table row per case, holding its code, English name and decoder
 * token, found by the case's integer value. It also builds the recogniser's errors from a fixed
 * prefix and a message. Lookup by code scans every case in order, and the case list is built once,
 * on first use.
 */
#include "Murmel/ASR/Cohere/CohereAsrConfig.hpp"

#include "Platform/PrintableError.hpp"

namespace murmel {

namespace {

// The table is read by the case's integer value, so the rows must keep the order of Case.
struct CohereLanguageRow {
    const char* code;
    const char* name;
    int tokenId;
};

// In the order of CohereAsrConfig::Language::Case.
constexpr CohereLanguageRow cohereLanguageRows[] = {
    {"en", "English", 62},  {"fr", "French", 69},   {"de", "German", 76},    {"es", "Spanish", 169}, {"it", "Italian", 97},
    {"pt", "Portuguese", 149}, {"nl", "Dutch", 60}, {"pl", "Polish", 148},   {"el", "Greek", 77},    {"ar", "Arabic", 28},
    {"ja", "Japanese", 98}, {"zh", "Chinese", 50},  {"vi", "Vietnamese", 194}, {"ko", "Korean", 110},
};

}  // namespace

using CohereLanguage = CohereAsrConfig::Language;

// An exact, case-sensitive match over allCases in order, so "EN" or "en-US" gives nullopt.
std::optional<CohereLanguage> CohereLanguage::fromRawValue(const std::string& rawValue) {
    for (const auto language : allCases()) {
        if (language.rawValue() == rawValue) return language;
    }
    return std::nullopt;
}

// Built once on first call. It runs from 0 up to korean, so korean must stay the last case for
// every case to be listed.
const std::vector<CohereLanguage>& CohereLanguage::allCases() {
    static const std::vector<CohereLanguage> all = [] {
        std::vector<CohereLanguage> languages;
        for (int i = 0; i <= static_cast<int>(korean); ++i) languages.emplace_back(static_cast<Case>(i));
        return languages;
    }();
    return all;
}

// These index the table directly by value_, so value_ must be one of the 14 listed cases.
std::string CohereLanguage::rawValue() const { return cohereLanguageRows[value_].code; }
std::string CohereLanguage::englishName() const { return cohereLanguageRows[value_].name; }
int CohereLanguage::tokenId() const { return cohereLanguageRows[value_].tokenId; }

std::vector<int> CohereLanguage::promptSequence() const {
    using T = CohereAsrConfig::SpecialTokens;
    // The language token comes twice; for french it is 13764, 7, 4, 16, 69, 69, 5, 9, 11, 13.
    return {T::wordBoundary, T::startOfContext, T::startToken, T::emoUndefined, tokenId(), tokenId(), T::pnc, T::noitn, T::notimestamp, T::nodiarize};
}

// what() gets prefix plus message, while message() keeps the bare text; invalidInput("empty")
// gives "Invalid input: empty" and "empty".
CohereAsrError::CohereAsrError(Code code, const std::string& prefix, std::string message)
    : platform::RuntimeError(prefix + message), code_(code), message_(std::move(message)) {}

CohereAsrError CohereAsrError::modelNotFound(const std::string& message) { return {Code::modelNotFound, "Model not found: ", message}; }
CohereAsrError CohereAsrError::encodingFailed(const std::string& message) { return {Code::encodingFailed, "Encoding failed: ", message}; }
CohereAsrError CohereAsrError::decodingFailed(const std::string& message) { return {Code::decodingFailed, "Decoding failed: ", message}; }
CohereAsrError CohereAsrError::invalidInput(const std::string& message) { return {Code::invalidInput, "Invalid input: ", message}; }
CohereAsrError CohereAsrError::generationFailed(const std::string& message) {
    return {Code::generationFailed, "Generation failed: ", message};
}

}  // namespace murmel
