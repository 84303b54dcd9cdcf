#pragma once
// The speech library's face for the text-normalisation library: spoken form to written form ("twenty five
// dollars" to "$25") and back, and the library's custom spoken-to-written rules. The library is opened by
// name at run time; where it is not installed, every operation keeps its input (isNativeAvailable() is
// false), so recognition works the same without it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Murmel/Shared/ASRResult.hpp"

namespace murmel {

class TextNormalizer {
public:
    // The shared instance, which opens "libtext_processing.so.0" through the dynamic loader's search.
    static TextNormalizer& shared();
    TextNormalizer();
    // Opens the library at `libraryPath` (a file path, or a name for the loader to search).
    explicit TextNormalizer(const std::string& libraryPath);
    ~TextNormalizer();
    TextNormalizer(const TextNormalizer&) = delete;
    TextNormalizer& operator=(const TextNormalizer&) = delete;

    // Whether the library was found with all its functions (both directions then work).
    bool isNativeAvailable() const;
    bool isTnAvailable() const { return isNativeAvailable(); }

    // Spoken to written, the whole text as one span; the input when the library gives nothing.
    std::string normalize(const std::string& text) const;
    // Spoken to written by span search, with symbol words that the sentence uses as ordinary words kept.
    std::string normalizeSentence(const std::string& text) const;
    // The same with the longest span in tokens (0 means the library's 16).
    std::string normalizeSentence(const std::string& text, uint32_t maxSpanTokens) const;
    // The result with its text normalised as a sentence; unchanged when the text is. A changed result
    // drops its performance figures and keeps its token timings as they were.
    ASRResult normalize(const ASRResult& result) const;
    // Written to spoken, whole text and by span search.
    std::string tnNormalize(const std::string& text) const;
    std::string tnNormalizeSentence(const std::string& text) const;
    // Written to spoken with the grammars of `language` ("en", "zh", "ja", "fr", "es", "de", "hi"): the
    // library's text, which may equal the input, or nothing when the library is missing or gives NULL
    // (ill-formed UTF-8, another language code, no result from the grammars).
    std::optional<std::string> tnFst(const std::string& text, const std::string& language) const;

    void addRule(const std::string& spoken, const std::string& written) const;
    bool removeRule(const std::string& spoken) const;
    void clearRules() const;
    int64_t ruleCount() const;
    // The library's version ("0.3.0"), or nothing without the library.
    std::optional<std::string> version() const;

private:
    struct Library;
    std::unique_ptr<Library> library_;
};

}  // namespace murmel
