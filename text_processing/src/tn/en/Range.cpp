// Ranges of two quantities joined by a hyphen, a plus sign or a lower-case x ($5-$10, 5-10 km, 1990-1995,
// 2+3, 3x4, mid-1990s), and lone tokens of symbols, letters and digits (C#, R&D, mp3).
#include "text/Unicode.hpp"
#include "tn/en/Date.hpp"
#include "tn/en/Measure.hpp"
#include "tn/en/Money.hpp"
#include "tn/en/NumberWords.hpp"
#include "tn/en/Rules.hpp"
#include "tn/en/Telephone.hpp"
#include "tn/en/Time.hpp"

namespace tp::tn::en::range {

namespace {

struct Split {
    std::string_view left;
    std::string_view right;
};

// The trimmed texts before and after the first `c`, or nothing when there is no `c`.
std::optional<Split> splitAt(std::string_view s, char c) {
    size_t at = s.find(c);
    if (at == std::string_view::npos) return std::nullopt;
    return Split{text::trim(s.substr(0, at)), text::trim(s.substr(at + 1))};
}

std::optional<std::string> joined(const std::optional<std::string>& a, std::string_view middle,
                                  const std::optional<std::string>& b) {
    if (!a || !b) return std::nullopt;
    return *a + std::string(middle) + *b;
}

bool startsWithCurrency(std::string_view s) {
    for (std::string_view sign : {"$", "\u00a3", "\u00a5", "\u20a9", "\u20ac"}) {
        if (s.starts_with(sign)) return true;
    }
    return false;
}

// "1980s" or "'80s": digits (after one leading apostrophe) and a final "s".
bool isDecade(std::string_view s) {
    if (!s.ends_with('s')) return false;
    s.remove_suffix(1);
    if (s.starts_with('\'')) s.remove_prefix(1);
    return allDigits(s);
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    std::string_view s = text::trim(text);
    if (s.size() > 3 && s.starts_with("mid-")) {
        auto date = date::parse(s.substr(4));
        if (!date) return std::nullopt;
        return "mid " + *date;
    }
    if (auto plus = splitAt(s, '+'); plus && !plus->left.empty() && !plus->right.empty()) {
        return joined(cardinal::parse(plus->left), " plus ", cardinal::parse(plus->right));
    }
    if (auto times = splitAt(s, 'x'); times && !times->left.empty() && !times->right.empty()) {
        if (auto r = joined(cardinal::parse(times->left), " x ", cardinal::parse(times->right))) return r;
    }
    auto hyphen = splitAt(s, '-');
    if (!hyphen || hyphen->left.empty() || hyphen->right.empty()) return std::nullopt;
    std::string_view l = hyphen->left, r = hyphen->right;
    if (startsWithCurrency(l) && startsWithCurrency(r)) return joined(money::parse(l), " to ", money::parse(r));
    if (auto lt = time::parse(l)) {
        if (auto rt = time::parse(r)) return *lt + " to " + *rt;
    }
    if (auto rm = measure::parse(r)) return joined(cardinal::parse(l), " to ", rm);
    if (isDecade(l) && isDecade(r)) return joined(date::parse(l), " to ", date::parse(r));
    if (l.size() == 4 && allDigits(l) && allDigits(r)) {
        auto right = r.size() == 4 ? std::optional<std::string>(date::verbalize_year(*readU32(r))) : cardinal::parse(r);
        return joined(date::verbalize_year(*readU32(l)), " to ", right);
    }
    // Seven digits or more with separators are a telephone number (555-1234), which the telephone rule
    // reads: as a range of two numbers it would be read before it, by order and by priority alike.
    if (telephone::parse(s)) return std::nullopt;
    return joined(cardinal::parse(l), " - ", cardinal::parse(r));
}

}  // namespace tp::tn::en::range

namespace tp::tn::en::word {

namespace {

struct Symbol {
    std::string_view text;
    std::string_view word;
};
constexpr Symbol kSymbols[] = {
    {"#", "hash"},        {"$", "dollar"},          {"%", "percent"},         {"&", "and"},
    {"*", "asterisk"},    {"+", "plus"},            {"/", "slash"},           {"=", "equal sign"},
    {"@", "at"},          {"^", "circumflex"},      {"_", "underscore"},      {"|", "vertical bar"},
    {"~", "tilde"},       {"\u00a3", "pound"},      {"\u00a5", "yen"},        {"\u00a7", "section"},
    {"\u00a9", "copyright"}, {"\u00ae", "registered trademark"}, {"\u00b0", "degree"}, {"\u00ba", "degree"},
    {"\u20a9", "won"},    {"\u20ac", "euro"},       {"\u2122", "trademark"}};

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    std::string_view t = text::trim(text);
    if (t.empty() || lowerAscii(t) == "and/or") return std::nullopt;
    std::string out;
    bool symbol = false, digit = false, small = false;
    for (size_t i = 0; i < t.size();) {
        char c = t[i];
        size_t j = i + 1;
        if (isLetter(c)) {
            while (j < t.size() && isLetter(t[j])) ++j;
            for (size_t k = i; k < j; ++k) small = small || isLower(t[k]);
            append_word(out, t.substr(i, j - i));
        } else if (isDigit(c)) {
            while (j < t.size() && isDigit(t[j])) ++j;
            digit = true;
            append_word(out, spell_digits(t.substr(i, j - i)));
        } else {
            const Symbol* found = nullptr;
            for (const Symbol& s : kSymbols) {
                if (t.substr(i).starts_with(s.text)) found = &s;
            }
            if (found == nullptr) return std::nullopt;  // white space included
            symbol = true;
            j = i + found->text.size();
            append_word(out, found->word);
        }
        i = j;
    }
    if (!symbol && !(digit && small)) return std::nullopt;
    if (out == t) return std::nullopt;
    return out;
}

}  // namespace tp::tn::en::word
