// The spoken-to-written normaliser of the text-normalisation library: the whole-text driver and the
// sentence search behind nemo_normalize and nemo_normalize_sentence, on any well-formed UTF-8 text (the
// exports give NULL for anything else before a driver is reached).
//
// Property: both results are well-formed UTF-8; the sentence result's only white space is single spaces
// between words; and every word of the text without an ASCII letter or digit, which no rule reads, stands
// in the sentence result in its order.
#include "FuzzSupport.hpp"

#include <string>

#include "drivers/Drivers.hpp"
#include "text/Unicode.hpp"

namespace {

bool hasAsciiAlphanumeric(std::string_view word) {
    for (char c : word) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteReader reader(data, size);
    std::string text = reader.string(4096);
    text = text.substr(0, text.find('\0'));  // what a C caller passes

    if (!fuzz::isValidUTF8(text)) return 0;
    const std::string whole = tp::drivers::normalize_inner(text, false);
    const std::string sentence = tp::drivers::normalize_sentence_inner(text, 16, false, false);
    FUZZ_EXPECT(fuzz::isValidUTF8(whole) && fuzz::isValidUTF8(sentence), "a result is not UTF-8");

    size_t pos = 0;
    bool previousSpace = true;
    while (pos < sentence.size()) {
        char32_t c = tp::text::next(sentence, pos);
        bool space = tp::text::isWhiteSpace(c);
        FUZZ_EXPECT(!space || (c == ' ' && !previousSpace), "more than a single space in \"" + sentence + "\"");
        previousSpace = space;
    }
    FUZZ_EXPECT(sentence.empty() || sentence.back() != ' ', "a space ends \"" + sentence + "\"");

    size_t from = 0;
    for (std::string_view word : tp::text::splitWords(text)) {
        if (hasAsciiAlphanumeric(word)) continue;
        size_t at = sentence.find(word, from);
        FUZZ_EXPECT(at != std::string::npos, "\"" + std::string(word) + "\" lost from \"" + sentence + "\"");
        from = at + word.size();
    }
    return 0;
}
