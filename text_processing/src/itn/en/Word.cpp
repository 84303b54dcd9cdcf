// The word rule of the whole-text cascade: letter codes ("b five" is b5) and a number with a mark attached
// to its last word ("twenty five." is "25 .").
#include <vector>

#include "itn/en/Rules.hpp"
#include "itn/en/SpokenText.hpp"
#include "text/Unicode.hpp"

namespace tp::itn::en::word {

namespace {

bool isAsciiPunctuation(char c) {
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

}  // namespace

std::optional<std::string> parse(std::string_view span) {
    auto words = text::splitWords(span);
    if (words.size() >= 2) {
        auto n = spoken::read(words.back());
        bool letters = true;
        for (size_t i = 0; i + 1 < words.size(); ++i) {
            std::string_view w = words[i];
            letters = letters && w.size() == 1 && ((w[0] >= 'a' && w[0] <= 'z') || (w[0] >= 'A' && w[0] <= 'Z'));
        }
        // "a hundred" is a number, not the code a100.
        if (n && letters && !spoken::read(span)) {
            std::string out;
            for (size_t i = 0; i + 1 < words.size(); ++i) out += words[i];
            return out + spoken::digits(*n);
        }
    }
    if (span.size() > 1 && isAsciiPunctuation(span.back())) {
        auto number = cardinal::parse_with_reading(span.substr(0, span.size() - 1), cardinal::words_to_number);
        if (number) return *number + " " + span.back();
    }
    return std::nullopt;
}

}  // namespace tp::itn::en::word
