#include "itn/en/Electronic.hpp"

#include <cstddef>
#include <vector>

#include "itn/en/Rules.hpp"
#include "itn/en/SpokenText.hpp"
#include "text/Unicode.hpp"

namespace tp::itn::en::electronic {

namespace {

using Words = std::vector<std::string_view>;

bool isStopWord(std::string_view w) {
    static constexpr std::string_view stops[] = {
        "or",   "an",   "is",   "in",   "on",    "at",    "to",    "of",    "by",     "as",   "it",    "be",   "do",
        "and",  "the",  "for",  "but",  "not",   "are",   "was",   "has",   "had",    "did",  "may",   "can",  "with",
        "from", "this", "that", "were", "been",  "have",  "does",  "will",  "would",  "could", "might", "shall",
        "should", "if", "so", "then", "when", "unless", "because", "please"};
    for (std::string_view s : stops) {
        if (w == s) return true;
    }
    return false;
}

// Words that stand before "at" as the object of a verb far more often than as a mailbox name ("email me at
// shop dot test"): never a local part on their own.
bool isPronoun(std::string_view w) {
    return w == "me" || w == "us" || w == "him" || w == "her" || w == "them" || w == "you";
}

std::optional<char> domainSeparator(std::string_view w) {
    if (w == "dot") return '.';
    if (w == "dash" || w == "hyphen") return '-';
    if (w == "slash") return '/';
    if (w == "colon") return ':';
    return std::nullopt;
}

std::optional<char> localSeparator(std::string_view w) {
    if (w == "dot") return '.';
    if (w == "underscore") return '_';
    if (w == "dash" || w == "hyphen") return '-';
    return std::nullopt;
}

std::optional<char> digitOf(std::string_view w, bool local) {
    if (w == "zero" || w == "oh" || (local && w == "o")) return '0';
    if (w == "o") return std::nullopt;
    return spoken::digitWord(w);
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiAlnum(char c) { return isAsciiLetter(c) || (c >= '0' && c <= '9'); }

bool onlyLetters(std::string_view w) {
    for (char c : w) {
        if (!isAsciiLetter(c)) return false;
    }
    return !w.empty();
}

// What a word is within one part of an address (the text between two separators).
enum class Item { separator, letter, digit, word };

// One part of an address is one word, optionally after one spelled letter and before digits ("route six
// six", "j doe one"), or a run of spelled letters and digits ("a b c", "x one"). Two words in one part are
// two words of the sentence, not one name.
bool wellFormed(const std::vector<Item>& items) {
    if (items.empty()) return false;
    size_t i = 0;
    while (i < items.size()) {
        if (items[i] == Item::separator) return false;  // a separator at the start or after another
        size_t end = i;
        while (end < items.size() && items[end] != Item::separator) ++end;
        size_t words = 0;
        size_t wordAt = 0;
        for (size_t k = i; k < end; ++k) {
            if (items[k] == Item::word) ++words, wordAt = k;
        }
        if (words > 1) return false;
        if (words == 1) {
            if (wordAt - i > 1 || (wordAt > i && items[i] != Item::letter)) return false;
            for (size_t k = wordAt + 1; k < end; ++k) {
                if (items[k] != Item::digit) return false;
            }
        }
        if (end == items.size()) return true;
        i = end + 1;
        if (i == items.size()) return false;  // a separator at the end
    }
    return true;
}

struct Domain {
    std::string written;  // the address part
    std::string rest;     // the words after it, as spoken
    std::vector<Item> items;
    size_t topLevel = static_cast<size_t>(-1);  // the item after the last dot; none without a dot

    // A host name ends in a named top-level domain: "version two dot one" is a version number, not a host.
    bool namedTopLevel() const {
        return topLevel < items.size() && (items[topLevel] == Item::letter || items[topLevel] == Item::word);
    }
};

Domain convertDomain(const Words& words) {
    Domain d;
    size_t i = 0;
    for (; i < words.size(); ++i) {
        std::string_view w = words[i];
        std::string lw = text::lower(w);
        if (w.size() >= 2 && isStopWord(lw)) break;
        if (auto s = domainSeparator(lw)) {
            d.written += *s;
            d.items.push_back(Item::separator);
            if (*s == '.') d.topLevel = d.items.size();
            continue;
        }
        std::optional<char> c;
        if (w.size() == 1 && isAsciiAlnum(w[0])) {
            c = w[0];
        } else if (auto digit = digitOf(lw, false)) {
            c = digit;
        } else if (w.size() == 1 || !onlyLetters(w)) {
            break;
        } else {
            // A word right after a word is the sentence going on ("acme dot io if it fails"): one part of an
            // address holds one word.
            if (!d.items.empty() && d.items.back() == Item::word) break;
            d.written += w;
            d.items.push_back(Item::word);
            continue;
        }
        bool letter = isAsciiLetter(*c);
        if (letter && i + 1 < words.size()) {
            std::string_view next = words[i + 1];
            std::string ln = text::lower(next);
            bool joinable = next.size() >= 2 && onlyLetters(next) && !domainSeparator(ln) && !isStopWord(ln);
            if (joinable && !digitOf(ln, false)) {
                d.written += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
                d.written += next;
                d.items.push_back(Item::letter);
                d.items.push_back(Item::word);
                ++i;
                continue;
            }
        }
        d.written += *c;
        d.items.push_back(letter ? Item::letter : Item::digit);
    }
    d.rest = spoken::join(words, i);
    return d;
}

std::string withRest(const Domain& d) {
    if (d.rest.empty()) return d.written;
    if (d.written.empty()) return d.rest;
    return d.written + " " + d.rest;
}

struct Address {
    std::string lead;     // words before the address, as spoken
    std::string written;  // the address
    std::string rest;     // words after it, as spoken
    bool wellFormed = false;
};

// The local part: the longest run of words right before "at" that is well formed ("john dot smith",
// "a b c", "j doe one"), so "please send it to john at ..." keeps "please send it to" out of the address.
std::optional<Address> email(const Words& spokenWords, const Words& words) {
    size_t at = 1;
    while (at < words.size() && words[at] != "at") ++at;
    if (at >= words.size()) return std::nullopt;
    bool dotAfter = false;
    for (size_t k = at + 2; k + 1 < words.size(); ++k) dotAfter = dotAfter || words[k] == "dot";
    if (!dotAfter) return std::nullopt;
    std::vector<Item> localItems(at);
    for (size_t k = 0; k < at; ++k) {
        std::string_view w = words[k];
        if (localSeparator(w)) {
            localItems[k] = Item::separator;
        } else if (digitOf(w, true) || (w.size() == 1 && w[0] >= '0' && w[0] <= '9')) {
            localItems[k] = Item::digit;
        } else if (w.size() == 1 && isAsciiLetter(w[0])) {
            localItems[k] = Item::letter;
        } else {
            localItems[k] = Item::word;
        }
    }
    // A mailbox name is a few words: the search looks no further back than 32, so a long text stays quick.
    size_t start = at;
    for (size_t s = at > 32 ? at - 32 : 0; s < at; ++s) {
        bool usable = true;
        for (size_t k = s; k < at; ++k) {
            if (localItems[k] == Item::word && (isStopWord(words[k]) || isPronoun(words[k]))) usable = false;
        }
        auto first = localItems.begin() + static_cast<std::ptrdiff_t>(s);
        if (usable && wellFormed(std::vector<Item>(first, localItems.begin() + static_cast<std::ptrdiff_t>(at)))) {
            start = s;
            break;
        }
    }
    if (start == at) return std::nullopt;
    std::string local;
    bool pendingSpace = false;
    for (size_t k = start; k < at; ++k) {
        std::string_view w = words[k];
        if (auto s = localSeparator(w)) {
            local += *s;
            continue;
        }
        if (pendingSpace) local += ' ';
        pendingSpace = false;
        if (auto d = digitOf(w, true)) {
            local += *d;
        } else {
            local += spokenWords[k];
            pendingSpace = spokenWords[k].size() >= 2 && spokenWords[k].find('.') != std::string_view::npos;
        }
    }
    Domain domain = convertDomain(Words(spokenWords.begin() + static_cast<std::ptrdiff_t>(at) + 1, spokenWords.end()));
    if (domain.written.find('.') == std::string::npos) return std::nullopt;
    Address a;
    a.lead = spoken::join(spokenWords, 0, start);
    a.written = local + "@" + domain.written;
    a.rest = domain.rest;
    a.wellFormed = domain.namedTopLevel() && wellFormed(domain.items);
    return a;
}

std::optional<Address> webAddress(const Words& spokenWords, std::string_view l) {
    struct Prefix {
        std::string_view spoken;
        std::string_view written;
    };
    static constexpr Prefix prefixes[] = {{"h t t p s colon slash slash ", "https://"},
                                          {"h t t p colon slash slash ", "http://"},
                                          {"https colon slash slash ", "https://"},
                                          {"http colon slash slash ", "http://"},
                                          {"w w w dot ", "www."},
                                          {"w w w. ", "www."},
                                          {"w w w . ", "www."}};
    for (const Prefix& p : prefixes) {
        if (l.size() < p.spoken.size() || !l.starts_with(p.spoken)) continue;
        size_t prefixWords = text::splitWords(p.spoken).size();
        if (prefixWords > spokenWords.size()) return std::nullopt;
        auto after = spokenWords.begin() + static_cast<std::ptrdiff_t>(prefixWords);
        Domain domain = convertDomain(Words(after, spokenWords.end()));
        Address a;
        a.written = std::string(p.written) + domain.written;
        a.rest = domain.rest;
        a.wellFormed = !domain.items.empty() && wellFormed(domain.items);
        return a;
    }
    return std::nullopt;
}

std::optional<Address> address(std::string_view input) {
    // Every address holds "dot" or starts with a web prefix.
    bool webPrefix = spoken::sameWordAsAny(spoken::firstWord(input), {"h", "http", "https", "w"});
    if (!webPrefix && !spoken::holds(input, " dot ")) return std::nullopt;
    spoken::Span span(input);
    auto spokenWords = text::splitWords(span.text);
    auto words = text::splitWords(span.lower);
    if (words.empty() || words.size() != spokenWords.size()) return std::nullopt;
    if (auto a = email(spokenWords, words)) return a;
    if (auto a = webAddress(spokenWords, span.lower)) return a;
    if (span.lower.find(" dot ") == std::string::npos) return std::nullopt;
    Domain domain = convertDomain(spokenWords);
    if (domain.written.find('.') == std::string::npos) return std::nullopt;
    Address a;
    a.written = domain.written;
    a.rest = domain.rest;
    // Digits between dots ("one nine two dot one six eight ...") are a dotted number, which the sentence
    // search leaves to the telephone reading ("ten dot four" is 10.4 there, not ten.4).
    bool named = false;
    for (std::string_view w : words) named = named || !(w == "dot" || spoken::digitWord(w) || spoken::read(w));
    a.wellFormed = named && domain.namedTopLevel() && wellFormed(domain.items);
    return a;
}

}  // namespace

std::string parse_domain_part_with_case(std::string_view text) {
    return withRest(convertDomain(text::splitWords(text)));
}

std::optional<std::string> parse(std::string_view span) {
    auto a = address(span);
    if (!a) return std::nullopt;
    std::string out = a->lead;
    if (!out.empty()) out += ' ';
    out += a->written;
    if (!a->rest.empty()) out += " " + a->rest;
    return out;
}

std::optional<std::string> parse_exact(std::string_view span) {
    auto a = address(span);
    if (!a || !a->lead.empty() || !a->rest.empty() || !a->wellFormed) return std::nullopt;
    return a->written;
}

}  // namespace tp::itn::en::electronic
