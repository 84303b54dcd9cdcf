/*
 * Turns a written amount that starts with a currency sign into spoken words. parse strips an
 * optional rate after a slash and finds the sign. It then tries a scale word, a two-letter scale
 * and a one-letter scale, in that order, before reading a plain amount. scaled reads amounts with
 * a scale, unscaled splits major and minor units, and both say whole numbers through the
 * number-word builders.
 */
#include "tn/en/Money.hpp"

#include "text/Unicode.hpp"
#include "tn/en/NumberWords.hpp"

namespace tp::tn::en::money {

namespace {

// The spoken names of one currency; the one... forms are used only when a count is exactly 1, and
// scaled amounts always take the plural major form.
struct Currency {
    std::string_view sign;
    std::string_view oneMajor;
    std::string_view major;
    std::string_view oneMinor;
    std::string_view minor;
};

// parse takes the first entry whose sign starts the trimmed text.
constexpr Currency kCurrencies[] = {{"US$", "us dollar", "us dollars", "cent", "cents"},
                                    {"$", "dollar", "dollars", "cent", "cents"},
                                    {"\u20ac", "euro", "euros", "cent", "cents"},
                                    {"\u00a3", "pound", "pounds", "penny", "pence"},
                                    {"\u00a5", "yen", "yen", "sen", "sen"},
                                    {"\u20a9", "won", "won", "jeon", "jeon"}};

struct Rate {
    std::string_view written;
    std::string_view spoken;
};
// Matched exactly against the trimmed text after the first slash, so "$15/hr" gives "fifteen
// dollars per hour".
constexpr Rate kRates[] = {{"d", "day"},  {"mo", "month"},   {"yr", "year"},  {"wk", "week"},
                           {"hr", "hour"}, {"sec", "second"}, {"min", "minute"}};

// Only ASCII digits, "." and ",", with at least one digit: a lone "." or "," is no amount.
bool isAmount(std::string_view s) {
    for (char c : s) {
        if (!isDigit(c) && c != '.' && c != ',') return false;
    }
    return hasDigit(s);
}

// Reads an amount that comes before a scale word: "2.5" with "million" gives "two point five
// million dollars". The plural major form is used whatever the value, so "$1 million" is "one
// million dollars".
std::optional<std::string> scaled(std::string_view n, std::string_view scale, const Currency& c) {
    std::string words;
    if (size_t dot = n.find('.'); dot != std::string_view::npos) {
        std::string_view fraction = n.substr(dot + 1);
        auto whole = readI64(n.substr(0, dot));
        if (!whole) return std::nullopt;
        words = number_to_words(*whole);
        // "$5. million" is five million; "$1.2.3m" is no amount.
        if (!fraction.empty()) {
            if (!allDigits(fraction)) return std::nullopt;
            words += " point " + spell_digits(fraction);
        }
    } else {
        // Without a dot the commas are dropped before reading, so "1,500" reads as 1500.
        auto v = readI64(without(n, ','));
        if (!v) return std::nullopt;
        words = number_to_words(*v);
    }
    return words + " " + std::string(scale) + " " + std::string(c.major);
}

// Reads a plain amount. Without a dot it gives major units only; after trailing zeros are cut, one
// or two fraction digits become minor units, and more become a "point" reading in major units.
std::optional<std::string> unscaled(std::string_view n, const Currency& c) {
    size_t dot = n.find('.');
    if (dot == std::string_view::npos) {
        auto v = readI64(without(n, ','));
        if (!v) return std::nullopt;
        return amount_words(*v) + " " + std::string(*v == 1 ? c.oneMajor : c.major);
    }
    std::string whole = without(n.substr(0, dot), ',');
    std::string_view fraction = n.substr(dot + 1);
    if (!fraction.empty() && !allDigits(fraction)) return std::nullopt;  // a second "." or a ","
    // Trailing zeros are cut only to choose the reading, so "5.500" counts as one digit and reads
    // as cents.
    std::string_view trimmed = fraction;
    while (!trimmed.empty() && trimmed.back() == '0') trimmed.remove_suffix(1);
    // Three or more significant digits: "5.125" gives "five point one two five dollars". The uncut
    // fraction is the one spelled, so its trailing zeros are said too.
    if (trimmed.size() > 2) {
        std::string digits = spell_digits(fraction);
        if (whole.empty()) return "point " + digits + " " + std::string(c.major);
        auto v = readI64(whole);
        if (!v) return std::nullopt;
        return amount_words(*v) + " point " + digits + " " + std::string(c.major);
    }
    int64_t cents = 0;
    // One digit is tenths of the major unit ("5.5" gives fifty cents); two digits are read as they
    // stand ("5.05" gives five cents).
    if (trimmed.size() == 1) {
        cents = (trimmed[0] - '0') * 10;
    } else if (trimmed.size() == 2) {
        cents = (trimmed[0] - '0') * 10 + (trimmed[1] - '0');
    }
    // An empty whole part, as in ".75", counts as zero major units.
    int64_t major = 0;
    if (!whole.empty()) {
        auto v = readI64(whole);
        if (!v) return std::nullopt;
        major = *v;
    }
    // When both parts are zero ("0.00" or "0."), the result is "zero" with the plural major form.
    if (major == 0 && cents == 0) return "zero " + std::string(c.major);
    std::string out;
    // Only nonzero parts are said: "1.01" gives "one dollar one cent" and "0.99" gives "ninety
    // nine cents".
    if (major != 0) out = major == 1 ? "one " + std::string(c.oneMajor) : amount_words(major) + " " + std::string(c.major);
    if (cents != 0) {
        append_word(out, cents == 1 ? "one " + std::string(c.oneMinor) : amount_words(cents) + " " + std::string(c.minor));
    }
    return out;
}

}  // namespace

// For 0, negative values and values up to 999 the other builders are used directly. Above that,
// the value minus its last group is said plainly and the last group is appended: 1,234 gives "one
// thousand two hundred and thirty four", and 2,050 gives "two thousand and fifty".
std::string amount_words(int64_t n) {
    if (n <= 0) return number_to_words(n);
    if (n <= 999) return number_to_words_and(static_cast<U128>(n));
    int64_t r = n % 1000;
    std::string w = number_to_words(n - r);
    if (r == 0) return w;
    if (r <= 99) return w + " and " + number_to_words(r);
    return w + " " + number_to_words_and(static_cast<U128>(r));
}

// Readings are tried in a fixed order and the first that reads wins: a rate after a slash, then,
// after the sign, a scale word, a two-letter scale, a one-letter scale and a plain amount.
std::optional<std::string> parse(std::string_view text) {
    std::string_view s = text::trim(text);
    if (s.empty()) return std::nullopt;
    if (size_t slash = s.find('/'); slash != std::string_view::npos) {
        std::string_view unit = text::trim(s.substr(slash + 1));
        for (const Rate& r : kRates) {
            if (r.written != unit) continue;
            if (auto amount = parse(text::trim(s.substr(0, slash)))) return *amount + " per " + std::string(r.spoken);
            // A known rate whose amount does not read ends the rate search, and the whole text,
            // slash included, goes on to the sign check.
            break;
        }
    }
    const Currency* currency = nullptr;
    for (const Currency& c : kCurrencies) {
        if (s.starts_with(c.sign)) {
            currency = &c;
            break;
        }
    }
    if (currency == nullptr) return std::nullopt;
    std::string_view a = text::trim(s.substr(currency->sign.size()));
    if (a.empty()) return std::nullopt;
    // Scale words are tried as whole suffixes. When the part before a suffix is not an amount, the
    // next scale and then the shorter suffix forms are tried.
    static constexpr std::string_view kScales[] = {"trillion", "billion", "million", "thousand"};
    for (std::string_view scale : kScales) {
        if (!a.ends_with(scale)) continue;
        std::string_view n = trimEnd(a.substr(0, a.size() - scale.size()));
        if (!n.empty() && isAmount(n)) return scaled(n, scale, *currency);
    }
    // "$3bn", "$5mn": the abbreviations of billion and million that news text writes.
    if (a.size() > 2) {
        std::string tail = lowerAscii(a.substr(a.size() - 2));
        std::string_view twoLetterScale = tail == "bn" ? "billion" : tail == "mn" ? "million" : "";
        std::string_view n = trimEnd(a.substr(0, a.size() - 2));
        if (!twoLetterScale.empty() && !n.empty() && isAmount(n)) return scaled(n, twoLetterScale, *currency);
    }
    // A single letter in either case: "$2.5M" is "two point five million dollars" and "$5k" is
    // "five thousand dollars".
    char last = toLower(a.back());
    std::string_view letterScale = last == 'b' ? "billion" : last == 'k' ? "thousand" : last == 'm' ? "million"
                                 : last == 't' ? "trillion" : "";
    if (!letterScale.empty()) {
        std::string_view n = trimEnd(a.substr(0, a.size() - 1));
        if (!n.empty() && isAmount(n)) return scaled(n, letterScale, *currency);
    }
    // Anything else after the sign must consist only of digits, dots and commas.
    if (!isAmount(a)) return std::nullopt;
    return unscaled(a, *currency);
}

}  // namespace tp::tn::en::money
