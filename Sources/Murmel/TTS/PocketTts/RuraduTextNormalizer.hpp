#pragma once
// Raw English text into text the Ruradu speech model can read aloud: a clean-up pass over the text's
// Unicode scalars (quotation marks, dashes, rating stars, degrees, accented letters, sub- and superscripts,
// Greek letters, mathematical signs, emoji, brackets and pauses), then the token rewriter (numbers, money,
// addresses, abbreviations, symbols), then the removal of closing quotation marks. Stateless, callable from
// any thread, never throws.
#include <string>
#include <string_view>

namespace murmel {

class RuraduTextNormalizer {
public:
    struct Prompt {
        std::string text;
        int framesAfterEos = 3;
    };

    // UTF-8 in and out (ill-formed bytes read as U+FFFD); "" gives "".
    static std::string normalize(std::string_view text);
    // An already normalised text as the model's prompt: single spaces, a capital first letter and a final
    // full stop after a letter or digit; `framesAfterEos` is 3 for fewer than five words, else 1.
    static Prompt prepareTextPrompt(std::string_view text);
};

}  // namespace murmel
