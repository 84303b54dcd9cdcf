#include "itn/en/Money.hpp"

#include <vector>

#include "itn/en/Rules.hpp"
#include "text/Unicode.hpp"

namespace tp::itn::en::money {

namespace {

using spoken::Number;
using spoken::read;

constexpr std::string_view kScales[] = {"trillion", "billion", "million"};

// Splits at every occurrence of `separator`.
std::vector<std::string_view> splitAll(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    size_t from = 0;
    for (size_t at; (at = text.find(separator, from)) != std::string_view::npos; from = at + separator.size()) {
        pieces.push_back(text.substr(from, at - from));
    }
    pieces.push_back(text.substr(from));
    return pieces;
}

// A cents count: "fifty" is 50; a hundred cents or more are no cents of a dollar amount.
std::optional<Number> cents(std::string_view text) {
    spoken::stripStart(text, "and ");
    auto c = read(text);
    if (!c || *c < 0 || *c > 99) return std::nullopt;
    return c;
}

// "three billion won", "ten million yen": the sign, the amount and the scale word.
std::optional<std::string> signAndScale(std::string_view l, std::string_view currency, std::string_view sign,
                                        bool& matched) {
    for (std::string_view s : kScales) {
        std::string ending = " " + std::string(s) + " " + std::string(currency);
        std::string_view rest = l;
        if (!spoken::stripEnding(rest, ending)) continue;
        matched = true;
        auto n = read(rest);
        if (!n) return std::nullopt;
        return std::string(sign) + spoken::digits(*n) + " " + std::string(s);
    }
    return std::nullopt;
}

std::optional<std::string> yuan(std::string_view l, bool& matched) {
    for (std::string_view s : kScales) {
        std::string ending = " " + std::string(s) + " yuan";
        if (!l.ends_with(ending)) continue;
        matched = true;
        std::string_view r = l;
        spoken::stripEnding(r, ending);
        std::string tail = " " + std::string(s) + " yuan";
        if (r.find(" point ") != std::string_view::npos) {
            auto pieces = splitAll(r, " point ");
            if (pieces.size() == 2) {
                auto n = read(pieces[0]);
                auto d = parse_decimal_digits(pieces[1]);
                if (!n || !d || d->empty()) return std::nullopt;
                return spoken::digits(*n) + "." + *d + tail;
            }
        }
        auto n = read(r);
        if (!n) return std::nullopt;
        return spoken::digits(*n) + tail;
    }
    return std::nullopt;
}

// "two point five million dollars", "five Million dollars".
std::optional<std::string> scaledDollars(const spoken::Span& span) {
    std::string_view l = span.lower;
    for (std::string_view s : kScales) {
        std::string ending = " " + std::string(s) + " dollars";
        if (!l.ends_with(ending)) continue;
        std::string_view r = l.substr(0, l.size() - ending.size());
        // The scale word as spoken: the word before the final " dollars".
        std::string spokenScale = span.tail(s.size() + 8).substr(0, s.size());
        if (r.find(" point ") != std::string_view::npos) {
            auto pieces = splitAll(r, " point ");
            if (pieces.size() != 2) return std::nullopt;
            auto n = read(pieces[0]);
            auto d = parse_decimal_digits(pieces[1]);
            if (!n || !d || d->empty()) return std::nullopt;
            return "$" + spoken::digits(*n) + "." + *d + " " + spokenScale;
        }
        auto n = read(r);
        if (!n) return std::nullopt;
        return "$" + spoken::digits(*n) + " " + spokenScale;
    }
    return std::nullopt;
}

// Dollars and cents, with "and" and a cent word: "five dollars and fifty cents".
// Sets `decided` when a separator was followed by a cent word, so the reading without "and" is not tried.
std::optional<std::string> dollarsAndCents(std::string_view l, bool& decided) {
    for (std::string_view separator : {" united states dollars and ", " dollar and ", " dollars and "}) {
        size_t at = l.find(separator);
        if (at == std::string_view::npos) continue;
        std::string_view after = l.substr(at + separator.size());
        if (after.size() < 5 || !(after.ends_with(" cents") || after.ends_with(" cent"))) continue;
        decided = true;
        auto d = read(l.substr(0, at));
        spoken::stripEnding(after, " cents");
        spoken::stripEnding(after, " cent");
        auto c = cents(after);
        if (!d || !c) return std::nullopt;
        return "$" + spoken::digits(*d) + "." + spoken::twoDigits(*c);
    }
    return std::nullopt;
}

// "five dollars fifty", "five dollars fifty cents". A bare count after "dollars" is cents only where the
// words end (`bareCents`); before more words it is a number of what follows ("five dollars two years ago").
std::optional<std::string> dollarsThenCents(std::string_view l, bool bareCents) {
    size_t at = l.find(" dollars ");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view a = l.substr(at + 9);
    // Without a cent word the count after "dollars" is 1 to 99 ("five dollars fifty").
    bool centWord = a.size() >= 6 && a.ends_with(" cents");
    if (centWord) spoken::stripEnding(a, " cents");
    if (!centWord && !bareCents && !a.starts_with("and ")) return std::nullopt;
    auto c = cents(a);
    auto d = read(l.substr(0, at));
    if (!c || !d || (!centWord && *c < 1)) return std::nullopt;
    return "$" + spoken::digits(*d) + "." + spoken::twoDigits(*c);
}

}  // namespace

std::optional<Number> parse_money_number(std::string_view text) {
    auto words = text::splitWords(text);
    if (words.size() >= 2 && words.back() == "hundred") {
        // "twelve hundred" is 1200; "two thousand five hundred" is read as a whole (2500), not as 200500.
        bool larger = false;
        for (size_t i = 0; i + 1 < words.size(); ++i) larger = larger || spoken::isLargeNumberWord(words[i]);
        if (!larger) {
            Number product;
            auto n = read(spoken::join(words, 0, words.size() - 1));
            if (n && !__builtin_mul_overflow(*n, Number(100), &product)) return product;
        }
    }
    if (words.size() >= 2) {
        if (auto f = spoken::digitWord(words[0]); f && *f != '0') {
            auto r = read(spoken::join(words, 1));
            if (r && *r >= 10 && *r <= 99) return (*f - '0') * 100 + *r;
        }
    }
    return read(text);
}

std::optional<std::string> parse_decimal_digits(std::string_view text) {
    std::string out;
    for (std::string_view w : text::splitWords(text)) {
        auto d = spoken::digitWord(w);
        if (!d) return std::nullopt;
        out += *d;
    }
    return out;
}

namespace {

std::optional<std::string> parseMoney(std::string_view input, bool bareCents) {
    // Every reading ends in a currency word, but for dollars followed by cents ("five dollars fifty").
    if (!spoken::sameWordAsAny(spoken::lastWord(input), {"dollar", "dollars", "cent", "cents", "won", "yen", "yuan"}) &&
        !spoken::holds(input, " dollars ")) {
        return std::nullopt;
    }
    spoken::Span span(input);
    std::string_view l = span.lower;
    if (l.empty() || l == "one dollars") return std::nullopt;
    bool currencyMatched = false;
    if (auto r = signAndScale(l, "won", "\u20A9", currencyMatched)) return r;
    if (!currencyMatched) {
        if (auto r = signAndScale(l, "yen", "\u00A5", currencyMatched)) return r;
    }
    if (!currencyMatched) {
        if (auto r = yuan(l, currencyMatched)) return r;
    }
    if (auto r = scaledDollars(span)) return r;
    bool skipBarePoint = false;
    if (l.size() >= 8 && l.ends_with(" dollars") && l.find(" point ") != std::string_view::npos) {
        std::string_view rest = l.substr(0, l.size() - 8);
        size_t at = rest.find(" point ");
        if (at != std::string_view::npos) {
            std::string_view whole = rest.substr(0, at);
            auto d = parse_decimal_digits(rest.substr(at + 7));
            std::optional<Number> n;
            if (!whole.empty()) n = read(whole);
            if (d && !d->empty() && (whole.empty() || n)) return "$" + (n ? spoken::digits(*n) : "") + "." + *d;
        }
        skipBarePoint = true;
    }
    if (!skipBarePoint && l.size() >= 14 && l.starts_with("point ") && l.ends_with(" dollars")) {
        auto d = parse_decimal_digits(l.substr(6, l.size() - 14));
        if (d && !d->empty()) return "$." + *d;
    }
    bool decided = false;
    if (auto r = dollarsAndCents(l, decided)) return r;
    if (!decided) {
        if (auto r = dollarsThenCents(l, bareCents)) return r;
    }
    if (l == "one dollar") return "$1";
    {
        std::string_view rest = l;
        if (spoken::stripEnding(rest, " dollar") || spoken::stripEnding(rest, " dollars")) {
            if (auto n = parse_money_number(rest)) return "$" + spoken::digits(*n);
        }
    }
    if (l == "one cent") return "$0.01";
    if (l.size() >= 6 && l.ends_with(" cents")) {
        std::string_view rest = l;
        spoken::stripEnding(rest, " cents");
        if (auto n = read(rest); n && *n >= 0 && *n <= 99) return "$0." + spoken::twoDigits(*n);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> parse(std::string_view span) { return parseMoney(span, true); }

std::optional<std::string> parse_before_more_words(std::string_view span) { return parseMoney(span, false); }

}  // namespace tp::itn::en::money
