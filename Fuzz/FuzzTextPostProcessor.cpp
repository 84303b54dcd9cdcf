// The text post-processor with the user's replacement rules (and, when the input asks, the brand
// vocabulary).
//
// Property: the result is well-formed UTF-8 and already tidy (tidying it again changes nothing); it
// holds none of the private-use characters that stand in for replaced phrases unless the text or a
// rule's written form brought them; and with one rule and no vocabulary it equals that rule applied by
// replaceWholePhrase and then tidied: the placeholders and the quick pre-check change nothing.
#include "FuzzSupport.hpp"

#include "QuilloCore/TextPostProcessor.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

using namespace quillo;

namespace {

bool isPlaceholderCharacter(UChar32 c) { return (c >= 0xF8E0 && c <= 0xF8E9) || c == 0xF8F0 || c == 0xF8F1; }

bool holdsPlaceholderCharacters(std::string_view text) {
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
        if (isPlaceholderCharacter(unicode.char32At(i))) return true;
    }
    return false;
}

// `text` with white space (the Unicode White_Space property) trimmed from both ends, as UTF-8.
std::string trimmedWhiteSpace(std::string_view text) {
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    int32_t begin = 0, end = unicode.length();
    while (begin < end && u_isUWhiteSpace(unicode.charAt(begin))) ++begin;
    while (end > begin && u_isUWhiteSpace(unicode.charAt(end - 1))) --end;
    std::string out;
    icu::UnicodeString(unicode, begin, end - begin).toUTF8String(out);
    return out;
}

// A rule the processor uses: its phrase is not blank (horizontal white space only).
bool isUsable(const Replacement& rule) {
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(rule.from.data(), static_cast<int32_t>(rule.from.size())));
    for (int32_t i = 0; i < unicode.length(); ++i) {
        const UChar c = unicode.charAt(i);
        if (c != u'\t' && u_charType(c) != U_SPACE_SEPARATOR) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteReader reader(data, size);
    const std::uint8_t choice = reader.byte();
    const bool brandVocabulary = (choice & 1) != 0;
    const std::string text = reader.string(4096);
    std::vector<Replacement> rules;
    while (!reader.empty() && rules.size() < 8) {
        Replacement rule;
        rule.from = reader.string(256);
        rule.to = reader.string(256);
        rules.push_back(std::move(rule));
    }

    const std::string result = TextPostProcessor::process(text, rules, brandVocabulary);
    FUZZ_EXPECT(fuzz::isValidUTF8(result), "the result is not UTF-8");
    FUZZ_EXPECT(TextPostProcessor::collapseSpaces(result) == result, "tidying the result again changes it");

    bool placeholdersBrought = holdsPlaceholderCharacters(text);
    for (const Replacement& rule : rules) placeholdersBrought |= holdsPlaceholderCharacters(rule.to);
    FUZZ_EXPECT(placeholdersBrought || !holdsPlaceholderCharacters(result), "a placeholder leaked into the result");

    // Placeholder characters in the text itself stay literal, so the comparison holds for any text.
    if (rules.size() == 1 && !brandVocabulary && isUsable(rules[0]) &&
        !holdsPlaceholderCharacters(rules[0].from)) {
        const std::string trimmed = trimmedWhiteSpace(text);
        const std::string expected = trimmed.empty() ? std::string()
                                                     : TextPostProcessor::collapseSpaces(TextPostProcessor::replaceWholePhrase(
                                                           trimmed, rules[0].from, rules[0].to));
        FUZZ_EXPECT(result == expected, "one rule gives \"" + result + "\" where replaceWholePhrase gives \"" +
                                            expected + "\"");
    }
    return 0;
}
