// The English written-to-spoken cascades of the text-normalisation library on any text: the whole-text
// driver, the sentence search, and the span cascade the search uses.
//
// Property: for well-formed UTF-8 both drivers return well-formed UTF-8 without a NUL byte, the whole-text
// result has no white space at either end, and the span cascade that asks only the rules whose needs a span
// meets gives exactly what trying every rule gives.
#include "FuzzSupport.hpp"

#include "drivers/Drivers.hpp"
#include "drivers/WrittenSpans.hpp"
#include "text/Unicode.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The C interface refuses anything else before a driver sees it.
    if (!fuzz::isValidUTF8(text) || text.find('\0') != std::string_view::npos) return 0;

    const std::string whole = tp::drivers::tn_normalize(text);
    FUZZ_EXPECT(fuzz::isValidUTF8(whole), "the whole-text result is not UTF-8");
    FUZZ_EXPECT(whole.find('\0') == std::string::npos, "the whole-text result holds a NUL byte");
    FUZZ_EXPECT(tp::text::trim(whole) == whole, "the whole-text result has white space at an end");

    const std::string sentence = tp::drivers::tn_normalize_sentence_with_max_span(text, 16);
    FUZZ_EXPECT(fuzz::isValidUTF8(sentence), "the sentence result is not UTF-8");
    FUZZ_EXPECT(sentence.find('\0') == std::string::npos, "the sentence result holds a NUL byte");

    if (size <= 512) {
        const auto facts = tp::drivers::written::factsOf(text);
        FUZZ_EXPECT(tp::drivers::written::parseSpan(text, &facts) == tp::drivers::written::parseSpan(text, nullptr),
                    "asking only the rules a span can feed changed the result");
    }
    return 0;
}
