#pragma once
// The token rewriter of the Ruradu text normaliser: cuts the cleaned-up text into space-separated tokens
// and replaces each token, or a short run of tokens, by words the speech model can read: numbers and money
// (kept as digits with scale words: "1 million 234 thousand 567"), digit groups read one digit at a time,
// dashed digit groups, e-mail and web addresses, abbreviations, stretched words and the symbols "+" and "@".
// Every pass gives its spoken text or none, and none passes the token on to the next pass; nothing fails.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Murmel/TTS/PocketTts/RuraduScalar.hpp"

namespace murmel {

class RuraduTextRewriter {
public:
    using Token = RuraduScalarSlice;
    using Tokens = std::vector<RuraduScalars>;
    struct Split {
        RuraduScalars body;
        RuraduScalars suffix;
    };
    // A text and the number of tokens it stands for.
    struct Consumed {
        std::string text;
        std::size_t tokens;
    };
    struct NumberWords {
        std::string words;
        RuraduScalars rest;
    };

    // The whole text: tokens at every space (empty ones kept), rewritten, joined with single spaces.
    static std::string rewriteText(RuraduScalarSlice scalars);

    // Token basics and numbers.
    // `suffix`: the longest trailing run of ! ? . : , ; … ; `body`: the rest.
    static Split splitSuffix(Token token);
    // The scalars when all are trailing punctuation (an empty slice qualifies), else none.
    static std::optional<RuraduScalars> suffix(Token token);
    // Hyphens dropped, digits as their names, other scalars as they are, joined by spaces ("0-7A": "zero
    // seven A").
    static std::string spell(Token token);
    static std::optional<NumberWords> numberWords(Token token);
    static std::optional<std::string> numbers(Token token);
    static std::optional<std::string> currency(Token token);
    // Money followed by a scale word token ("$5 million."), from `position` on.
    static std::optional<Consumed> scaled(const Tokens& tokens, std::size_t position);
    // Digit groups read one digit at a time (telephone numbers, codes).
    static std::optional<Consumed> digitRun(const Tokens& tokens, std::size_t position);
    // "ending in -4321": the last digits of a masked number.
    static std::optional<Consumed> endingIn(const std::optional<std::string>& previous, const Tokens& tokens,
                                            std::size_t position);

    // Addresses, abbreviations and symbols.
    static std::optional<std::string> dashedDigits(Token token);
    static std::optional<std::string> emails(Token token);
    static std::optional<std::string> urls(Token token);
    // "www" as "W W W", two ASCII scalars as capitals joined by a hyphen ("uk": "U-K"), else as written.
    static std::string spellShort(Token run);
    static std::optional<std::string> abbreviations(Token token);
    static std::optional<std::string> elongations(Token token);
    // The last resort: slash-separated words, "+" and "@" read; always gives a text.
    static std::string spellSymbols(Token token);

    // The first of numbers, currency, dashedDigits, emails, urls, abbreviations and elongations that gives
    // a text: the single-token passes in their order.
    static std::optional<std::string> firstSingleTokenReading(Token token);
};

// The root-zone top-level domains, uppercase ASCII (internationalised ones in their "XN--" form).
class RuraduTopLevelDomains {
public:
    // Full Unicode uppercasing of the label, then membership; a label with a non-ASCII scalar after
    // uppercasing is never a member.
    static bool contains(RuraduScalarSlice label);
    static std::size_t count();
};

}  // namespace murmel
