#include "itn/en/SpokenText.hpp"

#include "text/Unicode.hpp"

namespace tp::itn::en::spoken {

Span::Span(std::string_view span) : text(text::trim(span)), lower(text::lower(text)) {}

std::string Span::tail(size_t n) const {
    if (n <= text.size() && n <= lower.size()) {
        std::string_view spoken = text.substr(text.size() - n);
        if (text::lower(spoken) == std::string_view(lower).substr(lower.size() - n)) return std::string(spoken);
    }
    return lower.substr(lower.size() - std::min(n, lower.size()));
}

std::string join(const std::vector<std::string_view>& words, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to && i < words.size(); ++i) {
        if (i > from) out += ' ';
        out += words[i];
    }
    return out;
}

bool stripEnding(std::string_view& text, std::string_view ending) {
    bool stripped = false;
    while (!ending.empty() && text.ends_with(ending)) {
        text.remove_suffix(ending.size());
        stripped = true;
    }
    return stripped;
}

bool stripStart(std::string_view& text, std::string_view start) {
    bool stripped = false;
    while (!start.empty() && text.starts_with(start)) {
        text.remove_prefix(start.size());
        stripped = true;
    }
    return stripped;
}

std::optional<Number> read(std::string_view text) { return cardinal::words_to_number(text); }

std::string twoDigits(Number value) {
    std::string d = digits(value < 0 ? -value : value);
    if (d.size() < 2) d.insert(0, 2 - d.size(), '0');
    return value < 0 ? "-" + d : d;
}

bool isTeenWord(std::string_view w) {
    static constexpr std::string_view teens[] = {"ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                                 "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
    for (std::string_view t : teens) {
        if (w == t) return true;
    }
    return false;
}

bool isTensWord(std::string_view w) {
    static constexpr std::string_view tens[] = {"twenty", "thirty",  "forty",  "fifty",
                                                "sixty",  "seventy", "eighty", "ninety"};
    for (std::string_view t : tens) {
        if (w == t) return true;
    }
    return false;
}

}  // namespace tp::itn::en::spoken
