#pragma once
// The SSML subset of synthesis input: phoneme (an explicit pronunciation for a word), sub (a substitute
// text) and say-as (numbers, dates, times and the like in words). Gives the plain text to synthesise and
// one phonetic override per phoneme element. Stateless, callable from any thread, never throws.
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

struct TtsPhoneticOverride {
    // 0-based index of the overridden word in the returned text (words: runs of letters, number
    // characters, apostrophes and emoji).
    long long wordIndex = 0;
    std::vector<std::string> tokens;        // the ph value cut at spaces (one token when it has none)
    std::vector<std::string> scalarTokens;  // every Unicode scalar of the ph value, spaces included
    std::string raw;                        // the ph value as written
    std::string word;                       // the element's content without surrounding white space
    bool operator==(const TtsPhoneticOverride&) const = default;
};

struct SSMLProcessingResult {
    std::string text;
    std::vector<TtsPhoneticOverride> phoneticOverrides;  // ascending by word index
    bool operator==(const SSMLProcessingResult&) const = default;
};

class SSMLProcessor {
public:
    // `text`: UTF-8 (ill-formed bytes read as U+FFFD). Text without "<" comes back unchanged.
    static SSMLProcessingResult process(std::string_view text);
};

}  // namespace murmel
