#pragma once
// Turns the recogniser's raw text into the text the user gets: whole spoken phrases are replaced by their
// written forms (the user's rules first, then, when enabled, the brand vocabulary and its corrections),
// and spaces and punctuation are tidied. Pure functions; safe to call from any thread.
#include "QuilloCore/Replacement.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace quillo {

class TextPostProcessor {
public:
    // The cleaned text. `text` and every rule are UTF-8 (invalid bytes read as U+FFFD); `replacements` are
    // the user's rules in the user's order; `brandVocabulary` adds the built-in rules after them. Never
    // throws for any input.
    static std::string process(std::string_view text, const std::vector<Replacement>& replacements,
                               bool brandVocabulary);

    // `text` with every whole-phrase occurrence of `phrase` replaced by `replacement`, inserted literally.
    // The phrase's words match across any run of white space, in any letter case, with е and ё
    // interchangeable, and never inside a longer run of letters or digits. Unchanged when the phrase has
    // no words.
    static std::string replaceWholePhrase(std::string_view text, std::string_view phrase,
                                          std::string_view replacement);

    // Runs of two or more spaces or tabs become one space, spaces before , . ! ? ; : are removed, and
    // horizontal white space is trimmed from both ends (line breaks stay).
    static std::string collapseSpaces(std::string_view text);
};

}  // namespace quillo
