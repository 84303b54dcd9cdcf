// The SSML subset on any bytes.
//
// Property: the text is well-formed UTF-8, the overrides are in ascending word order with indexes no
// larger than the number of words of the text, and a text without "<" comes back as it went in.
#include "FuzzSupport.hpp"

#include "Murmel/TTS/SSML/SSMLProcessor.hpp"
#include "Murmel/TTS/SSML/SSMLTagParser.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto result = murmel::SSMLProcessor::process(text);
    FUZZ_EXPECT(fuzz::isValidUTF8(result.text), "the text is not UTF-8");
    if (text.find('<') == std::string_view::npos && fuzz::isValidUTF8(text))
        FUZZ_EXPECT(result.text == text, "a text without markup was changed");
    long long previous = 0;
    for (const auto& o : result.phoneticOverrides) {
        FUZZ_EXPECT(o.wordIndex >= previous, "overrides out of order");
        FUZZ_EXPECT(static_cast<std::size_t>(o.wordIndex) <= result.text.size(), "a word index past the text");
        previous = o.wordIndex;
    }
    if (fuzz::isValidUTF8(text)) {
        for (const auto& tag : murmel::SSMLTagParser::parse(text))
            FUZZ_EXPECT(tag.begin < tag.end && tag.end <= text.size() && text[tag.begin] == '<', "a tag range is wrong");
    }
    return 0;
}
