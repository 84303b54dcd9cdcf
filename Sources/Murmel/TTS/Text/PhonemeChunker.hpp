#pragma once
// Splits a long phoneme string into pieces that each fit a synthesis model's input, cutting preferably just
// after a pause-like character so that every piece can be spoken on its own.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace murmel {

class PhonemeChunker {
public:
    // The eight characters "," "." ";" ":" "!" "?" "…" (U+2026) and "—" (U+2014), each as UTF-8.
    static const std::unordered_set<std::string>& defaultBoundaryPunctuation();

    // `text`: UTF-8 phonemes (ill-formed bytes read as U+FFFD). `maxLength`: the largest piece in units,
    // at least 1 (a smaller value is taken as 1). A unit is one character (extended grapheme cluster), or
    // one Unicode scalar when `countsUnicodeScalars` is set. `boundaryPunctuation`: characters after which
    // a cut is preferred, compared as whole characters. Gives the pieces in text order, each trimmed of
    // white space and line breaks, none empty.
    static std::vector<std::string> chunk(std::string_view text, int maxLength,
                                          const std::unordered_set<std::string>& boundaryPunctuation,
                                          bool countsUnicodeScalars);
};

}  // namespace murmel
