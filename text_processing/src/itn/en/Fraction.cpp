// The fraction rule: "two thirds" is 2/3, "five hundredths" 5/100.
#include <vector>

#include "itn/en/Rules.hpp"
#include "itn/en/SpokenText.hpp"
#include "text/Unicode.hpp"

namespace tp::itn::en::fraction {

namespace {

// pluralOnly marks words accepted only with a trailing "s": "five hundredths" is read, but "one
// hundredth" is not.
struct Denominator {
    std::string_view word;
    int64_t value;
    bool pluralOnly;
};

// Singular forms; "half" and "quarter" have their own plurals and are read apart.
constexpr Denominator kDenominators[] = {
    {"third", 3, false},        {"fourth", 4, false},        {"fifth", 5, false},         {"sixth", 6, false},
    {"seventh", 7, false},      {"eighth", 8, false},        {"ninth", 9, false},         {"tenth", 10, false},
    {"eleventh", 11, false},    {"twelfth", 12, false},      {"thirteenth", 13, false},   {"fourteenth", 14, false},
    {"fifteenth", 15, false},   {"sixteenth", 16, false},    {"seventeenth", 17, false},  {"eighteenth", 18, false},
    {"nineteenth", 19, false},  {"twentieth", 20, false},    {"thirtieth", 30, false},    {"fortieth", 40, false},
    {"fiftieth", 50, false},    {"sixtieth", 60, false},     {"seventieth", 70, false},   {"eightieth", 80, false},
    {"ninetieth", 90, false},   {"hundredth", 100, true},    {"thousandth", 1000, true},  {"millionth", 1000000, true},
    {"billionth", 1000000000, true}};

// A denominator's value and whether its word was plural.
struct Read {
    int64_t value;
    bool plural;
};

std::optional<Read> denominator(std::string_view word) {
    if (word == "half") return Read{2, false};
    if (word == "halves") return Read{2, true};
    if (word == "quarter") return Read{4, false};
    if (word == "quarters") return Read{4, true};
    // A trailing "s" is removed before the table lookup, so "thirds" matches "third" with plural
    // set.
    bool plural = word.ends_with('s');
    if (plural) word.remove_suffix(1);
    for (const Denominator& d : kDenominators) {
        if (word != d.word) continue;
        if (d.pluralOnly && !plural) return std::nullopt;
        return Read{d.value, plural};
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> parse(std::string_view span) {
    // Checks the last word first, before lowering and splitting the whole span.
    if (!denominator(text::lower(spoken::lastWord(span)))) return std::nullopt;
    std::string lowered = text::lower(span);
    auto words = text::splitWords(lowered);
    if (words.size() < 2) return std::nullopt;
    auto d = denominator(words.back());
    if (!d) return std::nullopt;
    // The numerator is every word but the last and must be positive, so "zero thirds" gives
    // nothing.
    auto numerator = spoken::read(spoken::join(words, 0, words.size() - 1));
    if (!numerator || *numerator <= 0) return std::nullopt;
    // A singular denominator needs a numerator of 1: "one third" gives "1/3" and "two third" gives
    // nothing. "five hundredths" gives "5/100".
    if (!d->plural && *numerator != 1) return std::nullopt;
    return spoken::digits(*numerator) + "/" + std::to_string(d->value);
}

}  // namespace tp::itn::en::fraction
