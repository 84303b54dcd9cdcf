#include "itn/en/Telephone.hpp"

#include <algorithm>
#include <vector>

#include "itn/en/Rules.hpp"
#include "itn/en/SpokenText.hpp"
#include "text/Unicode.hpp"

namespace tp::itn::en::telephone {

namespace {

using spoken::Number;
using spoken::read;

bool isTelephoneWord(std::string_view w) {
    return word_to_digit(w) || w == "double" || w == "triple" || is_teen_word(w) || is_tens_word(w);
}

// One letter a to z other than o (which is always the digit 0).
bool isLetterWord(std::string_view w) { return w.size() == 1 && w[0] >= 'a' && w[0] <= 'z' && w[0] != 'o'; }

bool isNumberWord(std::string_view w) { return word_to_digit(w) || is_teen_word(w) || is_tens_word(w); }

// "double" before a digit word or a number writes it twice ("double twenty" gives 2020); true when the
// two words at `i` were read.
bool readDouble(const std::vector<std::string_view>& words, size_t i, std::string& out) {
    if (words[i] != "double" || i + 1 >= words.size()) return false;
    if (auto d = word_to_digit(words[i + 1])) {
        out += std::string(2, *d);
        return true;
    }
    if (auto v = read(words[i + 1])) {
        out += spoken::digits(*v) + spoken::digits(*v);
        return true;
    }
    return false;
}

// The digits of the words of a spoken telephone number, a country code read first after "plus".
struct Phone {
    bool plus = false;
    std::string code;    // the country code's digits, empty when none was read
    std::string digits;  // the number's own digits
};

// `codeWords`, when not 0, is how many digit words after "plus" the country code has (a comma ended it).
std::optional<Phone> readPhone(std::string_view text, size_t codeWords = 0) {
    Phone phone;
    std::string_view rest = text;
    if (text.size() >= 5 && text.starts_with("plus ")) {
        phone.plus = true;
        auto words = text::splitWords(text.substr(5));
        size_t used = 0;
        if (codeWords > 0 && codeWords <= words.size()) {
            for (size_t i = 0; i < codeWords; ++i) {
                auto d = word_to_digit(words[i]);
                if (!d) return std::nullopt;
                phone.code += *d;
            }
            used = codeWords;
        }
        if (used == 0 && words.size() >= 2 && is_tens_word(words[0])) {
            auto v = read(spoken::join(words, 0, 2));
            if (v && *v >= 10 && *v <= 999) {
                phone.code = spoken::digits(*v);
                used = 2;
            }
        }
        if (used == 0 && !words.empty()) {
            if (auto d = word_to_digit(words[0])) {
                phone.code = std::string(1, *d);
                used = 1;
                if (words.size() >= 2) {
                    if (auto d2 = word_to_digit(words[1])) {
                        phone.code += *d2;
                        used = 2;
                    }
                }
            } else if (is_tens_word(words[0])) {
                phone.code = spoken::digits(*read(words[0]));
                used = 1;
            }
        }
        if (used > 0) {
            // The words after the code, as a view into the text.
            std::string_view after = words[used - 1];
            rest = text.substr(static_cast<size_t>(after.data() + after.size() - text.data()));
        }
    }
    auto digits = parse_digit_sequence_with_double(rest);
    if (!digits) return std::nullopt;
    phone.digits = std::move(*digits);
    return phone;
}

std::string grouped(const std::string& d) {
    size_t n = d.size();
    if (n == 7) return d.substr(0, 3) + "-" + d.substr(3);
    if (n == 10) return d.substr(0, 3) + "-" + d.substr(3, 3) + "-" + d.substr(6);
    if (n == 11) return d.substr(0, 1) + " " + d.substr(1, 3) + "-" + d.substr(4, 3) + "-" + d.substr(7);
    if (n >= 12) return d.substr(0, 3) + " " + d.substr(3, 4) + " " + d.substr(7, n - 11) + " " + d.substr(n - 4);
    if (n == 4 || n == 5 || n == 6 || n == 8 || n == 9) return d.substr(0, 3) + "-" + d.substr(3);
    return d;  // 1 to 3 digits
}

std::optional<std::string> written(const Phone& phone) {
    if (!phone.plus && phone.digits.size() < 3) return std::nullopt;
    std::string body = grouped(phone.digits);
    if (phone.code.empty()) return body;
    return "+" + phone.code + " " + body;
}

// One piece of a dotted number ("one two", "ten", "double five") as its digits.
std::string dottedPiece(std::string_view piece) {
    auto words = text::splitWords(piece);
    std::string out;
    for (size_t i = 0; i < words.size();) {
        std::string_view w = words[i];
        if (readDouble(words, i, out)) {
            i += 2;
            continue;
        }
        if (auto d = word_to_digit(w)) {
            out += *d;
            ++i;
            continue;
        }
        if (i + 1 < words.size()) {
            if (auto v = read(spoken::join(words, i, i + 2))) {
                out += spoken::digits(*v);
                i += 2;
                continue;
            }
        }
        if (auto v = read(w)) out += spoken::digits(*v);
        ++i;
    }
    return out;
}

std::optional<std::string> dotted(std::string_view l) {
    std::string out;
    size_t from = 0;
    while (true) {
        size_t at = l.find(" dot ", from);
        size_t length = at == std::string_view::npos ? std::string_view::npos : at - from;
        std::string piece = dottedPiece(l.substr(from, length));
        if (piece.empty()) return std::nullopt;
        if (!out.empty()) out += '.';
        out += piece;
        if (at == std::string_view::npos) return out;
        from = at + 5;
    }
}

std::optional<std::string> socialSecurity(const spoken::Span& span) {
    std::string_view l = span.lower;
    size_t at = l.find("ssn");
    std::string_view after = text::trim(l.substr(at + 3));
    if (after.starts_with("is ")) after.remove_prefix(3);
    // The digit reader drops words it cannot read: only a number follows the label.
    for (std::string_view w : text::splitWords(after)) {
        if (!isTelephoneWord(w) && w != "dash" && w != "hyphen") return std::nullopt;
    }
    auto digits = parse_digit_sequence_with_double(after);
    if (!digits || digits->size() < 9) return std::nullopt;
    const std::string& d = *digits;
    std::string label = span.text.size() == l.size() ? std::string(span.text.substr(at, 3)) : "ssn";
    std::string before(text::trim(l.substr(0, at)));
    std::string out = before.empty() ? "" : before + " ";
    return out + label + " is " + d.substr(0, 3) + "-" + d.substr(3, 2) + "-" + d.substr(5, 4);
}

// "r t x three zero nine zero" gives "RTX 3090", "one zero two four x seven six eight" gives "1024x768".
std::optional<std::string> modelDesignation(const spoken::Span& span) {
    auto spokenWords = text::splitWords(span.text);
    auto words = text::splitWords(span.lower);
    if (words.size() != spokenWords.size()) return std::nullopt;
    bool lettersAndNumbers = word_to_digit(words[0]).has_value();
    for (std::string_view w : words) {
        lettersAndNumbers = lettersAndNumbers && (isLetterWord(w) || isNumberWord(w));
    }
    std::string out;
    std::string letters;
    bool glue = false;
    bool afterWord = false;  // the last thing written is a word copied as spoken
    auto appendNumber = [&](std::string_view digits) {
        // A number after a copied word stands apart from it: "i phone fifteen" gives "i phone 15".
        if (afterWord) out += ' ';
        out += digits;
        glue = true;
        afterWord = false;
    };
    auto flush = [&] {
        if (letters.empty()) return;
        if (lettersAndNumbers) glue = true;
        // No space before the first thing written: the result never starts with one.
        if (!glue && !out.empty() && out.back() != ' ') out += ' ';
        if (should_uppercase_abbrev(letters)) {
            for (char c : letters) out += static_cast<char>(c - 'a' + 'A');
        } else {
            out += letters;
        }
        if (!glue && letters != "x") out += ' ';
        letters.clear();
        afterWord = false;
    };
    for (size_t i = 0; i < words.size();) {
        std::string_view w = words[i];
        if (isLetterWord(w)) {
            letters += w;
            ++i;
            continue;
        }
        flush();
        bool hasNext = i + 1 < words.size();
        if (hasNext && is_tens_word(w) && is_tens_word(words[i + 1])) {
            appendNumber(spoken::digits(*read(w) / 10 * 1000 + *read(words[i + 1])));
            i += 2;
        } else if (hasNext && is_teen_word(w) && is_tens_word(words[i + 1])) {
            appendNumber(spoken::digits(*read(w) * 100 + *read(words[i + 1])));
            i += 2;
        } else if (auto pair = hasNext && is_tens_word(w) ? read(spoken::join(words, i, i + 2)) : std::nullopt;
                   pair && *pair > *read(w)) {
            appendNumber(spoken::digits(*pair));
            i += 2;
        } else if (auto d = word_to_digit(w)) {
            appendNumber(std::string(1, *d));
            ++i;
        } else if (auto v = read(w); v && *v >= 10 && *v <= 99) {
            appendNumber(spoken::digits(*v));
            ++i;
        } else {
            if (!out.empty() && out.back() != ' ') out += ' ';
            out += spokenWords[i];
            glue = false;
            afterWord = true;
            ++i;
        }
    }
    if (!letters.empty()) {
        if (should_uppercase_abbrev(letters)) {
            for (char c : letters) out += static_cast<char>(c - 'a' + 'A');
        } else {
            out += letters;
        }
    }
    if (out.empty() || out == span.text) return std::nullopt;
    return out;
}

// A recogniser may put a comma between the groups of a spoken number ("five five five, one two three
// four"). The commas are taken out when every group is digit words and the groups have a telephone number's
// shape (3-4, 3-3-4, 1-3-3-4 digits, after an optional "plus" and country code); otherwise the text is
// returned as it is, so a list of counts ("one, two, three") stays a list.
struct Commaless {
    std::string text;
    size_t codeWords = 0;  // the digit words of a country code that a comma ended
};

Commaless withoutGroupCommas(std::string_view lower) {
    if (lower.find(',') == std::string_view::npos) return {std::string(lower)};
    auto words = text::splitWords(lower);
    std::vector<size_t> groups{0};
    size_t first = 0;
    bool plus = !words.empty() && words[0] == "plus";
    if (plus) first = 1;
    for (size_t i = first; i < words.size(); ++i) {
        std::string_view w = words[i];
        bool comma = w.ends_with(',');
        if (comma) w.remove_suffix(1);
        if (!word_to_digit(w) || (comma && i + 1 == words.size())) return {std::string(lower)};
        ++groups.back();
        if (comma) groups.push_back(0);
    }
    size_t codeWords = 0;
    if (plus) {
        if (groups.size() < 2 || groups[0] < 1 || groups[0] > 3) return {std::string(lower)};
        codeWords = groups[0];
        groups.erase(groups.begin());
    }
    static const std::vector<std::vector<size_t>> shapes = {{3, 4}, {3, 3, 4}, {1, 3, 3, 4}};
    if (std::find(shapes.begin(), shapes.end(), groups) == shapes.end()) return {std::string(lower)};
    Commaless out{"", codeWords};
    for (char c : lower) {
        if (c != ',') out.text += c;
    }
    return out;
}

}  // namespace

std::optional<char> word_to_digit(std::string_view word) { return spoken::digitWord(word); }

bool is_teen_word(std::string_view word) { return spoken::isTeenWord(word); }

bool is_tens_word(std::string_view word) { return spoken::isTensWord(word); }

bool should_uppercase_abbrev(std::string_view letters) {
    static constexpr std::string_view abbreviations[] = {"rx", "rtx", "gtx", "amd", "cpu", "gpu", "usb", "hdmi"};
    for (std::string_view a : abbreviations) {
        if (letters == a) return true;
    }
    return false;
}

std::optional<std::string> parse_digit_sequence_with_double(std::string_view text) {
    auto words = text::splitWords(text);
    std::string out;
    for (size_t i = 0; i < words.size();) {
        std::string_view w = words[i];
        bool hasNext = i + 1 < words.size();
        if (readDouble(words, i, out)) {
            i += 2;
            continue;
        }
        if (w == "triple" && hasNext) {
            if (auto d = word_to_digit(words[i + 1])) {
                out += std::string(3, *d);
                i += 2;
                continue;
            }
        }
        if (auto d = word_to_digit(w)) {
            out += *d;
            ++i;
            continue;
        }
        auto v = read(w);
        if (!v) {
            ++i;
            continue;
        }
        if (hasNext) {
            if (auto pair = read(spoken::join(words, i, i + 2)); pair && *pair != *v) {
                out += spoken::digits(*pair);
                i += 2;
                continue;
            }
        }
        out += spoken::digits(*v);
        ++i;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::string> parse_phone_number(std::string_view text) {
    auto phone = readPhone(text);
    if (!phone) return std::nullopt;
    return written(*phone);
}

std::optional<std::string> parse(std::string_view input) {
    spoken::Span span(input);
    Commaless commaless = withoutGroupCommas(span.lower);
    std::string_view l = commaless.text;
    if (l.empty() || l.find(',') != std::string_view::npos || l.find(" point ") != std::string_view::npos) {
        return std::nullopt;
    }
    auto words = text::splitWords(l);
    // The digit readings drop the words they cannot read, so they take only spans of words they read, and
    // of dashes between digits: "my number is five five five one two three four" is left as it is rather
    // than losing "my number is".
    auto onlyDigitWords = [&](bool dots) {
        for (size_t i = 0; i < words.size(); ++i) {
            std::string_view w = words[i];
            bool read = isTelephoneWord(w) || w == "dash" || w == "hyphen" ||
                        (dots ? w == "dot" || spoken::read(w).has_value() : i == 0 && w == "plus");
            if (!read) return false;
        }
        return true;
    };
    if (l.find(" dot ") != std::string_view::npos) return onlyDigitWords(true) ? dotted(l) : std::nullopt;
    if (l.find("ssn") != std::string_view::npos) return socialSecurity(span);
    bool anyLetter = false;
    bool anyNumber = false;
    for (std::string_view w : words) {
        // "a thousand and one" is a number, neither a model name nor a telephone number.
        if (spoken::isLargeNumberWord(w)) return std::nullopt;
        anyLetter = anyLetter || isLetterWord(w);
        anyNumber = anyNumber || isNumberWord(w);
    }
    if (words.size() >= 2 && anyLetter && anyNumber) {
        if (auto r = modelDesignation(span)) return r;
    }
    if (!onlyDigitWords(false)) return std::nullopt;
    auto phone = readPhone(l, commaless.codeWords);
    if (!phone) return std::nullopt;
    return written(*phone);
}

std::optional<std::string> parse_in_sentence(std::string_view input) {
    std::string first = text::lower(spoken::firstWord(input));
    if (!(isTelephoneWord(first) || first == "plus") || !isTelephoneWord(text::lower(spoken::lastWord(input)))) {
        return std::nullopt;
    }
    spoken::Span span(input);
    Commaless commaless = withoutGroupCommas(span.lower);
    const std::string& lower = commaless.text;
    auto words = text::splitWords(lower);
    if (words.empty()) return std::nullopt;
    if (lower.find(" dot ") != std::string::npos) {
        for (std::string_view w : words) {
            if (w != "dot" && !isTelephoneWord(w)) return std::nullopt;
        }
        return dotted(lower);
    }
    bool onlyDigits = true;  // digit words, "double" and "triple" only
    bool repeats = false;
    for (size_t i = words[0] == "plus" ? 1 : 0; i < words.size(); ++i) {
        if (!isTelephoneWord(words[i])) return std::nullopt;
        repeats = repeats || words[i] == "double" || words[i] == "triple";
        onlyDigits = onlyDigits && (word_to_digit(words[i]) || words[i] == "double" || words[i] == "triple");
    }
    auto phone = readPhone(lower, commaless.codeWords);
    if (!phone) return std::nullopt;
    size_t n = phone->digits.size();
    if (phone->plus) return !phone->code.empty() && n >= 7 ? written(*phone) : std::nullopt;
    if (n == 7 || n == 10 || n == 11) return written(*phone);
    // Other runs of spoken digits (a postcode, an order number, "double oh seven") are one number, not
    // cardinals of four words each.
    if (onlyDigits && (n >= 5 || (repeats && n >= 3))) return phone->digits;
    return std::nullopt;
}

}  // namespace tp::itn::en::telephone
