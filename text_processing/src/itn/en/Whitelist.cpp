/*
 * Rewrites spoken phrases into written forms in two ways. whitelist::parse rewrites table phrases
 * anywhere in a span, ignoring case and only on whole words. punctuation::parse gives a mark only
 * when the whole span is its spoken name. The whitelist reader first turns away ASCII spans that
 * hold no table phrase even as a substring. It then decodes the span into lower-cased characters
 * with their byte ranges, so a match found by character maps back to the bytes it replaces. Both
 * tables are built on first use and read in their listed order.
 */
#include "itn/en/Whitelist.hpp"

#include <algorithm>
#include <vector>

#include "text/Unicode.hpp"

namespace tp::itn::en::whitelist {

namespace {

// A table row. When `wholeSpan` is set, the phrase must be the whole trimmed span, it is never
// looked for inside a longer one, and its written form is returned with no capitalisation.
struct Replacement {
    std::string_view spoken;
    std::string_view written;
    bool wholeSpan;
};

// "misses" is not here: it is far more often the verb ("he misses her") than the title.
const std::vector<Replacement>& replacements() {
    // Rows are tried in this order, so an earlier row rewrites the text that later rows search.
    static const std::vector<Replacement> table = {
        {"l g a eleven fifty", "LGA 1150", false}, {"p c i e x eight", "PCIe x8", true},
        {"s and p five hundred", "S&P 500", false}, {"seven eleven", "7-eleven", false},
        {"cat five e", "CAT5e", true},             {"c u d n n", "cuDNN", true},
        {"r t x", "RTX", true},                    {"for example", "e.g.", false},
        {"doctor", "dr.", false},                  {"mister", "mr.", false},
        {"saint", "st.", false}};
    return table;
}

// One character of a text: its simple lower-case form and where it stands in the text.
struct Char {
    char32_t lowered;
    size_t begin;
    size_t end;
};

// One Char per decoded code point, with byte offsets into `s`. A non-ASCII character keeps only
// the first code point of its lowered form, so Char indexes stay one per source character.
std::vector<Char> lowerChars(std::string_view s) {
    std::vector<Char> out;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t begin = pos;
        char32_t c = text::next(s, pos);
        char32_t l = c;
        if (c >= 'A' && c <= 'Z') {
            l = c - 'A' + 'a';
        } else if (c >= 0x80) {
            std::string lowered = text::lower(s.substr(begin, pos - begin));
            size_t p = 0;
            l = text::next(lowered, p);
        }
        out.push_back({l, begin, pos});
    }
    return out;
}

// The first occurrence of the (ASCII) phrase as whole words: the characters on either side, when there
// are any, are neither letters nor digits. Returns the index of its first character.
std::optional<size_t> findWord(const std::vector<Char>& chars, std::string_view phrase) {
    if (phrase.size() > chars.size()) return std::nullopt;
    for (size_t i = 0; i + phrase.size() <= chars.size(); ++i) {
        bool match = true;
        for (size_t k = 0; k < phrase.size(); ++k) {
            // The phrase byte is widened as unsigned to compare as a code point, so phrases must
            // be lower-case ASCII.
            if (chars[i + k].lowered != static_cast<unsigned char>(phrase[k])) {
                match = false;
                break;
            }
        }
        if (!match) continue;
        // A match inside a longer word is skipped and the search goes on. In "doctors" the "s"
        // after "doctor" is alphanumeric, so nothing is returned.
        bool startsWord = i == 0 || !text::isAlphanumeric(chars[i - 1].lowered);
        size_t after = i + phrase.size();
        bool endsWord = after == chars.size() || !text::isAlphanumeric(chars[after].lowered);
        if (startsWord && endsWord) return i;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> parse(std::string_view span) {
    std::string lowered = text::lower(span);
    std::string_view key = text::trim(lowered);
    // An ASCII span that holds no phrase of the table is turned away before it is taken apart by character.
    bool ascii = std::all_of(span.begin(), span.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii && std::none_of(replacements().begin(), replacements().end(),
                              [&](const Replacement& r) { return lowered.find(r.spoken) != std::string::npos; })) {
        return std::nullopt;
    }
    auto spanChars = lowerChars(span);
    std::string s(span);
    bool matched = false;
    for (const Replacement& r : replacements()) {
        if (r.wholeSpan) {
            if (key == r.spoken) return std::string(r.written);
            continue;
        }
        if (!findWord(spanChars, r.spoken)) continue;
        matched = true;
        // This is decoded again for each matching row because earlier replacements moved the
        // bytes. Only the first whole-word occurrence in `s` is replaced.
        auto current = lowerChars(s);
        auto at = findWord(current, r.spoken);
        if (!at) continue;
        size_t begin = current[*at].begin;
        // Each phrase byte matched one Char, so the last Char is at index *at + size - 1. Its end
        // offset still covers a multi-byte source character.
        size_t end = current[*at + r.spoken.size() - 1].end;
        std::string written(r.written);
        size_t p = begin;
        // A capital in the text carries over: "Doctor Smith" becomes "Dr. Smith", while "doctor"
        // gives "dr.".
        if (text::isUpperLetter(text::next(s, p)) && !written.empty()) {
            size_t q = 0;
            char32_t first = text::next(written, q);
            std::string capital;
            text::append(capital, text::upper(first));
            written = capital + written.substr(q);
        }
        s.replace(begin, end - begin, written);
    }
    if (!matched) return std::nullopt;
    return s;
}

}  // namespace tp::itn::en::whitelist

namespace tp::itn::en::punctuation {

namespace {

struct Mark {
    std::string_view spoken;
    std::string_view written;
};

// Every spoken name is distinct, so row order does not change the result; "slash" and "forward
// slash" both give "/".
const std::vector<Mark>& marks() {
    static const std::vector<Mark> table = {
        {"exclamation point", "!"}, {"exclamation mark", "!"}, {"question mark", "?"},
        {"open parenthesis", "("},  {"close parenthesis", ")"}, {"left parenthesis", "("},
        {"right parenthesis", ")"}, {"open bracket", "["},      {"close bracket", "]"},
        {"left bracket", "["},      {"right bracket", "]"},     {"open brace", "{"},
        {"close brace", "}"},       {"left brace", "{"},        {"right brace", "}"},
        {"double quote", "\""},     {"single quote", "'"},      {"forward slash", "/"},
        {"back slash", "\\"},       {"period", "."},            {"dot", "."},
        {"comma", ","},             {"colon", ":"},             {"semicolon", ";"},
        {"hyphen", "-"},            {"dash", "-"},              {"ellipsis", "..."},
        {"ampersand", "&"},         {"asterisk", "*"},          {"at sign", "@"},
        {"hash", "#"},              {"percent", "%"},           {"plus", "+"},
        {"equals", "="},            {"tilde", "~"},             {"underscore", "_"},
        {"pipe", "|"},              {"slash", "/"}};
    return table;
}

}  // namespace

// Only the whole lower-cased, trimmed span counts: "a question mark" gives nothing.
std::optional<std::string> parse(std::string_view span) {
    std::string lowered = text::lower(span);
    std::string_view key = text::trim(lowered);
    for (const Mark& m : marks()) {
        if (key == m.spoken) return std::string(m.written);
    }
    return std::nullopt;
}

}  // namespace tp::itn::en::punctuation
