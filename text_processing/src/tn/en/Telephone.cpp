/*
 * Reads telephone numbers aloud. `parse` first tries `vanity` on any text with a dash, then turns
 * away negative numbers and decimals, and then accepts only digits, the separators, and "+". Such
 * text needs at least seven digits and at least one separator. The digits are cut into groups by
 * `split_phone_groups`, and each group is read through `spell_digits`. The groups are joined by
 * commas, and a leading "+" is said as "plus" before the first group.
 */
#include "tn/en/Telephone.hpp"

#include "text/Unicode.hpp"
#include "tn/en/NumberWords.hpp"

namespace tp::tn::en::telephone {

namespace {

bool isSeparator(char c) { return c == ' ' || c == '(' || c == ')' || c == '-' || c == '.'; }

// Number parts said as numbers, word parts as written: "1-800-FLOWERS".
std::optional<std::string> vanity(std::string_view t) {
    // Splits at every dash. "1-800-FLOWERS" gives "1", "800" and "FLOWERS"; fewer than three parts
    // is not a vanity number.
    std::vector<std::string_view> parts;
    size_t from = 0;
    for (size_t dash; (dash = t.find('-', from)) != std::string_view::npos; from = dash + 1) {
        parts.push_back(t.substr(from, dash - from));
    }
    parts.push_back(t.substr(from));
    if (parts.size() < 3) return std::nullopt;
    // Any lower-case letter rejects the text, so hyphenated words are not read as vanity numbers.
    for (char c : t) {
        if (isLower(c)) return std::nullopt;
    }
    bool numbers = false;
    bool words = false;
    for (std::string_view p : parts) {
        if (allDigits(p)) {
            numbers = true;
        } else if (allLetters(p)) {
            words = true;
        } else {
            return std::nullopt;
        }
    }
    // The text needs both kinds of part. All-digit dashed text is left to the grouped digit
    // reading further on.
    if (!numbers || !words) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        bool number = isDigit(parts[i][0]);
        if (number) {
            auto v = readI64(parts[i]);
            if (!v) return std::nullopt;
            out += number_to_words(*v);
        } else {
            out += parts[i];
        }
        // A comma follows a number part and a space follows a word part. So "1-800-FLOWERS" reads
        // as the words of 1, then a comma, then the words of 800, then a comma, then "FLOWERS".
        if (i + 1 < parts.size()) out += number ? ", " : " ";
    }
    return out;
}

// A negative number (-1234567) or a decimal (3.1415926): digits with at most a leading "-" and one "."
// between digits. Read as a telephone number, such a text would lose its sign or its point.
bool isSignedDecimal(std::string_view t) {
    bool negative = t.starts_with('-');
    if (negative) t.remove_prefix(1);
    size_t dot = t.find('.');
    // Without a dot, only a negative number counts: "1234567" goes on and "-1234567" is refused.
    if (dot == std::string_view::npos) return negative && allDigits(t);
    std::string_view whole = t.substr(0, dot);
    // "3.14" and ".5" are decimals. In "555.123.4567" the part after the first dot contains a dot,
    // so it is not a decimal and can still be read as a phone number.
    return (whole.empty() || allDigits(whole)) && allDigits(t.substr(dot + 1));
}

}  // namespace

std::vector<std::string> split_phone_groups(std::string_view text) {
    std::vector<std::string> groups;
    std::string current;
    for (char c : text) {
        if (isDigit(c)) {
            current += c;
        } else if (isSeparator(c) && !current.empty()) {
            groups.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) groups.push_back(std::move(current));
    return groups;
}

std::optional<std::string> parse(std::string_view text) {
    std::string_view t = text::trim(text);
    if (t.empty()) return std::nullopt;
    if (t.find('-') != std::string_view::npos) {
        if (auto r = vanity(t)) return r;
    }
    if (isSignedDecimal(t)) return std::nullopt;
    size_t digits = 0;
    bool separator = false;
    for (char c : t) {
        if (isDigit(c)) {
            ++digits;
        } else if (isSeparator(c)) {
            separator = true;
        } else if (c != '+') {
            return std::nullopt;
        }
    }
    // "(555) 123-4567" has ten digits and separators, so it passes. "1234567" has no separator and
    // is refused.
    if (digits < 7 || !separator) return std::nullopt;
    bool plus = t[0] == '+';
    // Only a "+" at the very start is said. The trimmed rest is what gets grouped.
    auto groups = split_phone_groups(plus ? text::trim(t.substr(1)) : t);
    if (groups.empty()) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < groups.size(); ++i) {
        if (i > 0) out += ", ";
        if (i == 0 && plus) out += "plus ";
        out += spell_digits(groups[i]);
    }
    return out;
}

}  // namespace tp::tn::en::telephone
