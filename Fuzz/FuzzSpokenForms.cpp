// The spoken-to-written normaliser of the text-normalisation library, through its C interface: the
// whole-text export and the sentence search, on any text.
//
// Property: well-formed UTF-8 gives a result from both exports and invalid UTF-8 gives NULL; the
// sentence result is well-formed UTF-8 whose only white space is single spaces between words; and every
// word of the text without an ASCII letter or digit, which no rule reads, stands in the sentence result in
// its order.
#include "FuzzSupport.hpp"

#include <optional>
#include <string>

#include "text_processing.h"
#include "text/Unicode.hpp"

namespace {

std::optional<std::string> take(char* result) {
    if (result == nullptr) return std::nullopt;
    std::string copy(result);
    nemo_free_string(result);
    return copy;
}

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

    auto whole = take(nemo_normalize(text.c_str()));
    auto sentence = take(nemo_normalize_sentence(text.c_str()));
    if (!fuzz::isValidUTF8(text)) {
        FUZZ_EXPECT(!whole && !sentence, "invalid UTF-8 gave a result");
        return 0;
    }
    FUZZ_EXPECT(whole && sentence, "well-formed text gave NULL");
    FUZZ_EXPECT(fuzz::isValidUTF8(*whole) && fuzz::isValidUTF8(*sentence), "a result is not UTF-8");

    size_t pos = 0;
    bool previousSpace = true;
    while (pos < sentence->size()) {
        char32_t c = tp::text::next(*sentence, pos);
        bool space = tp::text::isWhiteSpace(c);
        FUZZ_EXPECT(!space || (c == ' ' && !previousSpace), "white space other than single spaces in \"" + *sentence + "\"");
        previousSpace = space;
    }
    FUZZ_EXPECT(sentence->empty() || sentence->back() != ' ', "a space ends \"" + *sentence + "\"");

    size_t from = 0;
    for (std::string_view word : tp::text::splitWords(text)) {
        if (hasAsciiAlphanumeric(word)) continue;
        size_t at = sentence->find(word, from);
        FUZZ_EXPECT(at != std::string::npos, "\"" + std::string(word) + "\" lost from \"" + *sentence + "\"");
        from = at + word.size();
    }
    return 0;
}
