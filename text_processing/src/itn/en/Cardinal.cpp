/*
 * Reads English number words as an integer of type Number and writes integers back as decimal
 * strings. prepare lower-cases the words and drops "a" and "and" where they may stand.
 * words_to_number then tries a digit-by-digit reading before a grammatical one. The aviation
 * variant also joins tens-and-unit pairs as digit groups. parse_with_reading strips a "minus" or
 * "negative" prefix, runs either reader and formats the result. Every sum and product is
 * overflow-checked, and overflow gives nothing.
 */
#include "itn/en/Cardinal.hpp"

#include <unordered_map>

#include "text/Unicode.hpp"

namespace tp::itn::en::cardinal {

namespace {

using Table = std::unordered_map<std::string_view, Number>;

const Table& ones() {
    static const Table table = {
        {"zero", 0},     {"one", 1},       {"two", 2},        {"three", 3},     {"four", 4},
        {"five", 5},     {"six", 6},       {"seven", 7},      {"eight", 8},     {"nine", 9},
        {"ten", 10},     {"eleven", 11},   {"twelve", 12},    {"thirteen", 13}, {"fourteen", 14},
        {"fifteen", 15}, {"sixteen", 16},  {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19}};
    return table;
}

const Table& tens() {
    static const Table table = {{"twenty", 20}, {"thirty", 30},  {"forty", 40},  {"fifty", 50},
                                {"sixty", 60},  {"seventy", 70}, {"eighty", 80}, {"ninety", 90}};
    return table;
}

// 10^n by repeated multiplication; the largest scale, 10^21, is beyond 64 bits, so Number must be
// wider.
constexpr Number pow10(int n) {
    Number v = 1;
    for (int i = 0; i < n; ++i) v *= 10;
    return v;
}

// "hundred" is both here and in its own branch of the grammatical loop, which tests it first. Its
// entry therefore matters only to plain membership tests such as the aviation reader's.
const Table& scales() {
    static const Table table = {{"hundred", 100},         {"thousand", 1000},       {"lakh", 100000},
                                {"million", 1000000},     {"crore", 10000000},      {"billion", 1000000000},
                                {"trillion", pow10(12)},  {"quadrillion", pow10(15)}, {"quintillion", pow10(18)},
                                {"sextillion", pow10(21)}};
    return table;
}

std::optional<Number> lookup(const Table& table, std::string_view word) {
    auto it = table.find(word);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// True for any word of the ones or tens table, zero included; "and" needs one of these after it.
bool isCountWord(std::string_view word) { return ones().count(word) > 0 || tens().count(word) > 0; }

// Lower-cased words without "a" and "and"; the views point into `storage`. Those two words belong to a
// number only where English puts them: "a" first and before "hundred" or a scale word ("a thousand"),
// "and" after "hundred" or a scale word and before a number word ("one hundred and five"). Anywhere else
// the text is no number ("five and six", "and twenty"), and nothing is returned.
std::optional<std::vector<std::string_view>> prepare(std::string_view text, std::string& storage) {
    storage = text::lower(text);
    auto all = text::splitWords(storage);
    std::vector<std::string_view> words;
    for (size_t i = 0; i < all.size(); ++i) {
        std::string_view w = all[i];
        if (w == "a") {
            // The checks look at the unfiltered words. In "a thousand", "a" is dropped and the
            // grammatical reader turns the bare "thousand" into 1 × 1000.
            if (i != 0 || i + 1 >= all.size() || !is_scale_word(all[i + 1])) return std::nullopt;
        } else if (w == "and") {
            // For "a hundred and five" the kept words are "hundred five": hundred gives 100, and
            // five, allowed after hundred, makes 105.
            if (i == 0 || !is_scale_word(all[i - 1]) || i + 1 >= all.size() || !isCountWord(all[i + 1])) {
                return std::nullopt;
            }
        } else {
            words.push_back(w);
        }
    }
    return words;
}

// The decimal integer of a digit string; nothing beyond the signed 128-bit range.
std::optional<Number> readDigits(std::string_view digits) {
    // Only digits reach here, from single_digit_char or from toDecimal of non-negative groups.
    Number value = 0;
    for (char d : digits) {
        if (__builtin_mul_overflow(value, Number(10), &value)) return std::nullopt;
        if (__builtin_add_overflow(value, Number(d - '0'), &value)) return std::nullopt;
    }
    return value;
}

// Digit-by-digit reading when every one of two or more words is a digit word.
std::optional<std::optional<Number>> digitByDigit(const std::vector<std::string_view>& words) {
    // The outer optional is empty when this is no digit sequence, so the caller falls back. The
    // inner one is empty when the digits overflow, as readDigits gives. Example: "one oh five"
    // becomes "105", then 105.
    if (words.size() < 2) return std::nullopt;
    std::string digits;
    for (std::string_view w : words) {
        auto d = single_digit_char(w);
        if (!d) return std::nullopt;
        digits += *d;
    }
    return readDigits(digits);
}

// Re-joined with single spaces so the words can be read again by words_to_number.
std::string join(const std::vector<std::string_view>& words, size_t from) {
    std::string out;
    for (size_t i = from; i < words.size(); ++i) {
        if (i > from) out += ' ';
        out += words[i];
    }
    return out;
}

}  // namespace

bool is_scale_word(std::string_view word) { return word == "hundred" || scales().count(word) > 0; }

std::optional<char> single_digit_char(std::string_view word) {
    // "o" and "oh" count as zero only in digit-by-digit readings; the ones table lacks them.
    if (word == "o" || word == "oh" || word == "zero") return '0';
    static const std::string_view digits[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    for (int i = 0; i < 9; ++i) {
        if (word == digits[i]) return static_cast<char>('1' + i);
    }
    return std::nullopt;
}

std::optional<Number> grammatical_words_to_number(const std::vector<std::string_view>& words) {
    // Year-style hundreds: "fifteen hundred" is 1500, "twenty hundred" is 2000. "one hundred"
    // fails both lookups and is read by the general loop.
    if (words.size() == 2 && words[1] == "hundred") {
        if (auto v = lookup(ones(), words[0]); v && *v >= 11 && *v <= 19) return *v * 100;
        if (auto v = lookup(tens(), words[0])) return *v * 100;
    }
    if (words.size() >= 2 && words[1] == "hundred") {
        // "nineteen hundred eighty four": the rest is read on its own and added.
        auto rest = [&]() { return words_to_number(join(words, 2)); };
        if (auto v = lookup(ones(), words[0]); v && *v >= 11 && *v <= 99) {
            if (auto r = rest()) {
                Number out;
                if (!__builtin_add_overflow(*v * 100, *r, &out)) return out;
                return std::nullopt;
            }
        }
        if (auto v = lookup(tens(), words[0])) {
            if (auto r = rest()) {
                Number out;
                if (!__builtin_add_overflow(*v * 100, *r, &out)) return out;
                return std::nullopt;
            }
        }
    }
    if (words.empty()) return std::nullopt;
    // total holds finished scale groups; current holds the part below the next scale word. "two
    // million three hundred five": current 2, then total 2000000 and current 0, then 3, 300 and
    // 305, for a total of 2000305.
    Number total = 0;
    Number current = 0;
    bool read = false;
    // Number words follow one another only as English says them: a unit after a tens word ("twenty
    // one"), anything after "hundred" or a scale word. "twenty twenty" or "five twenty" is no cardinal.
    enum class Last { nothing, zero, unit, teen, tens, hundred, scale } last = Last::nothing;
    for (std::string_view w : words) {
        if (auto v = lookup(ones(), w); v || (v = lookup(tens(), w))) {
            // Zero is accepted only as the first word. "five twenty" fails because a tens word
            // after a unit is neither fresh nor a unit after tens.
            Last kind = *v == 0 ? Last::zero : *v < 10 ? Last::unit : *v < 20 ? Last::teen : Last::tens;
            bool fresh = last == Last::nothing || last == Last::hundred || last == Last::scale;
            bool allowed = kind == Last::zero ? last == Last::nothing
                                              : fresh || (kind == Last::unit && last == Last::tens);
            if (!allowed) return std::nullopt;
            last = kind;
            if (__builtin_add_overflow(current, *v, &current)) return std::nullopt;
        } else if (w == "hundred") {
            last = Last::hundred;
            // A current of 0 or 1 counts as 1, so "hundred" and "one hundred" are both 100.
            // "twenty one hundred" gives 21 × 100 = 2100.
            Number base = current <= 1 ? 1 : current;
            if (__builtin_mul_overflow(base, Number(100), &current)) return std::nullopt;
        } else if (auto s = lookup(scales(), w)) {
            last = Last::scale;
            // The same rule applies: "thousand" and "one thousand" both add 1000. current is reset
            // so the next group starts at zero.
            Number group = current <= 1 ? 1 : current;
            Number product;
            if (__builtin_mul_overflow(*s, group, &product)) return std::nullopt;
            if (__builtin_add_overflow(total, product, &total)) return std::nullopt;
            current = 0;
        } else {
            return std::nullopt;
        }
        read = true;
    }
    if (!read) return std::nullopt;
    Number out;
    if (__builtin_add_overflow(total, current, &out)) return std::nullopt;
    return out;
}

std::optional<Number> words_to_number(std::string_view text) {
    std::string storage;
    auto prepared = prepare(text, storage);
    if (!prepared || prepared->empty()) return std::nullopt;
    const auto& words = *prepared;
    // A single word cannot be read digit by digit, which needs two words.
    if (words.size() == 1) return grammatical_words_to_number(words);
    // When every word is a digit word, that result stands even if it overflowed; there is no
    // grammatical retry.
    if (auto digits = digitByDigit(words)) return *digits;
    return grammatical_words_to_number(words);
}

std::optional<Number> words_to_number_aviation(std::string_view text) {
    std::string storage;
    auto prepared = prepare(text, storage);
    if (!prepared || prepared->empty()) return std::nullopt;
    const auto& words = *prepared;
    if (auto digits = digitByDigit(words)) return *digits;
    for (std::string_view w : words) {
        // Any scale word, "hundred" included, sends the whole text to the grammatical reading.
        if (scales().count(w)) return grammatical_words_to_number(words);
    }
    std::vector<Number> groups;
    for (size_t i = 0; i < words.size();) {
        auto tensValue = lookup(tens(), words[i]);
        // A tens word followed by a unit forms one two-digit group. "twenty one twelve" gives
        // groups 21 and 12, then "2112", which is 2112.
        if (tensValue && i + 1 < words.size()) {
            auto unit = lookup(ones(), words[i + 1]);
            if (unit && *unit >= 1 && *unit <= 9) {
                groups.push_back(*tensValue + *unit);
                i += 2;
                continue;
            }
        }
        if (tensValue) {
            groups.push_back(*tensValue);
        } else if (auto one = lookup(ones(), words[i])) {
            groups.push_back(*one);
        } else {
            // One word outside the ones and tens tables makes the whole text a grammatical
            // reading, which then usually fails.
            return grammatical_words_to_number(words);
        }
        ++i;
    }
    // A single group such as "twenty one" reads the same grammatically, and that path also applies
    // the word-order rules.
    if (groups.size() == 1) return grammatical_words_to_number(words);
    std::string digits;
    // Groups are concatenated as written: "one twenty" gives "1" and "20", for 120. "zero twenty"
    // gives "020", whose leading zero readDigits drops, for 20.
    for (Number g : groups) digits += toDecimal(g);
    return readDigits(digits);
}

std::string toDecimal(Number value) {
    if (value == 0) return "0";
    bool negative = value < 0;
    std::string digits;
    while (value != 0) {
        // For a negative value, % gives a negative remainder, so its magnitude is used; the value
        // itself is never negated. -105 yields "501", then "501-", reversed to "-105".
        int d = static_cast<int>(value % 10);
        digits += static_cast<char>('0' + (d < 0 ? -d : d));
        value /= 10;
    }
    if (negative) digits += '-';
    return std::string(digits.rbegin(), digits.rend());
}

std::optional<std::string> parse_with_reading(std::string_view span, Reader reader) {
    std::string_view trimmed = text::trim(span);
    std::string lowered = text::lower(trimmed);
    // "zero" and a single capitalised "Twelve" are returned as written, trimmed but in their
    // original case, not as digits.
    if (lowered == "zero") return std::string(trimmed);
    if (!trimmed.empty() && lowered == "twelve" && trimmed.find(' ') == std::string_view::npos) {
        size_t pos = 0;
        if (text::isUpperLetter(text::next(trimmed, pos))) return std::string(trimmed);
    }
    bool negative = false;
    std::string_view rest = lowered;
    // rest views into lowered, which stays alive while reader runs. "minus twenty one" reads 21
    // and returns "-21".
    if (rest.starts_with("minus ")) {
        negative = true;
        rest.remove_prefix(6);
    } else if (rest.starts_with("negative ")) {
        negative = true;
        rest.remove_prefix(9);
    }
    auto value = reader(rest);
    if (!value) return std::nullopt;
    std::string digits = toDecimal(*value);
    return negative ? "-" + digits : digits;
}

}  // namespace tp::itn::en::cardinal
